// commandTest.cpp - each console command's effect on the board, checked
// through the simulator's register file or through the library; what the
// read and dump commands print; the data buffer and simulator commands.
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "kelsimDataBuf.h"
#include "kelsimDiag.h"
#include "kelsimPulse.h"
#include "shellTests.h"

namespace kel::test {
namespace {

// Effects ---------------------------------------------------------------------

struct Effect {
  // Becomes the last part of the test's name, so it must be unique within the table and hold
  // letters, digits or underscores alone, as GoogleTest demands.
  const char *name;
  std::function<void(Shell &)> before; // may be empty
  std::vector<const char *> lines;     // each must succeed
  // Sees the output of the last command only: run() replaces out at each call, so a case with
  // three lines can compare just the third one's text.
  std::function<void(Shell &)> check;
};

// Lets GoogleTest print a failing case by its name instead of as raw bytes.
std::ostream &operator<<(std::ostream &os, const Effect &e) { return os << e.name; }

// Reads one 32-bit word of a mapping RAM entry. A RAM has 256 entries of 16 bytes, one per event
// code: RAM 1, code 0x20 lies (256 + 32) * 16 = 4608 bytes into MapRam, plus the field's offset.
uint32_t mapWord(const Shell &s, int ram, int code, size_t field) {
  return s.peek32(KOFF(MapRam) + (static_cast<size_t>(ram) * 256 + static_cast<size_t>(code)) * 16 + field);
}
// Byte offsets of the four words of an entry, taken from the library's struct so that the tests
// follow its layout.
constexpr size_t kIntEvent = offsetof(MapRamItemStruct, IntEvent);
constexpr size_t kTrig = offsetof(MapRamItemStruct, PulseTrigger);
constexpr size_t kSet = offsetof(MapRamItemStruct, PulseSet);
constexpr size_t kClear = offsetof(MapRamItemStruct, PulseClear);

// Window offset of a field of one pulse generator, 16 bytes to a generator: generator 31, field 8
// is 31 * 16 + 8 = 504 bytes into Pulse.
size_t pulseReg(int pulse, size_t field) { return KOFF(Pulse) + static_cast<size_t>(pulse) * 16 + field; }

// One case per command or group of commands. Most checks compare a whole register, not one bit, so
// a command that disturbs a neighbouring bit fails too. State that must survive a command is poked
// in beforehand.
const Effect kEffects[] = {
    {"EnableSetsMsen",
     {},
     {"kelEnable evr0 1"},
     [](Shell &s) { EXPECT_EQ(s.peek32(KOFF(Control)), EVR_CTRL_MSEN); }},
    {"EnableOffClearsMsen",
     [](Shell &s) { s.poke32(KOFF(Control), EVR_CTRL_MSEN | EVR_CTRL_MAPENA); },
     {"kelEnable evr0 off"},
     [](Shell &s) { EXPECT_EQ(s.peek32(KOFF(Control)), EVR_CTRL_MAPENA); }},
    {"OutputEnableSetsOuten",
     {},
     {"kelOutputEnable evr0 1"},
     [](Shell &s) { EXPECT_EQ(s.peek32(KOFF(Control)), EVR_CTRL_OUTEN); }},
    {"ForwardSetsFwd",
     {},
     {"kelForward evr0 on"},
     [](Shell &s) { EXPECT_EQ(s.peek32(KOFF(Control)), EVR_CTRL_FWD); }},
    {"ViolationClearsVioAlone",
     [](Shell &s) { s.poke32(KOFF(IrqFlag), EVR_IRQ_VIO | EVR_IRQ_HB); },
     {"kelViolation evr0 1"},
     [](Shell &s) {
       // HB was raised beside VIO and has to be left standing; with VIO alone in the register, a
       // command that wiped every flag would pass.
       EXPECT_EQ(s.peek32(KOFF(IrqFlag)), EVR_IRQ_HB);
       EXPECT_EQ(s.out, "evr0: receive violation: yes (cleared)\n");
     }},
    {"MapRamEnableSelectsAndEnables",
     {},
     {"kelMapRamEnable evr0 1 1"},
     [](Shell &s) { EXPECT_EQ(s.peek32(KOFF(Control)), EVR_CTRL_MAPSEL | EVR_CTRL_MAPENA); }},
    {"MapActionsSetTheirBits",
     {},
     {"kelMapAction evr0 1 0x20 fifo 1", "kelMapAction evr0 1 0x21 latch 1", "kelMapAction evr0 1 0x22 led 1",
      "kelMapAction evr0 1 0x23 forward 1", "kelMapAction evr0 1 0x24 log 1",
      "kelMapAction evr0 1 0x25 logstop 1", "kelMapAction evr0 1 0x26 sec0 1",
      "kelMapAction evr0 1 0x27 sec1 1", "kelMapAction evr0 1 0x28 tsclk 1",
      "kelMapAction evr0 1 0x29 rests 1", "kelMapAction evr0 1 0x2a resprsc 1",
      "kelMapAction evr0 1 0x2b hb 1"},
     [](Shell &s) {
       // Paired by position with the command lines above: bits[i] belongs to code 0x20 + i. A new
       // action needs its line, its bit and a higher loop bound together.
       const uint32_t bits[] = {EVR_MAP_SAVE,   EVR_MAP_LTS,     EVR_MAP_LED,     EVR_MAP_FWD,
                                EVR_MAP_LOGEVT, EVR_MAP_STOPLOG, EVR_MAP_SEC0,    EVR_MAP_SEC1,
                                EVR_MAP_TSCLK,  EVR_MAP_RESTS,   EVR_MAP_RESPRSC, EVR_MAP_HB};
       for (int i = 0; i < 12; ++i)
         EXPECT_EQ(mapWord(s, 1, 0x20 + i, kIntEvent), bits[i]) << "code " << 0x20 + i;
       // The same code in the other RAM stays empty, which shows that the RAM argument is
       // honoured.
       EXPECT_EQ(mapWord(s, 0, 0x20, kIntEvent), 0u);
     }},
    {"MapActionOffClearsItsBitAlone",
     [](Shell &s) { s.poke32(KOFF(MapRam) + 255 * 16, EVR_MAP_SAVE | EVR_MAP_LOGEVT); },
     {"kelMapAction evr0 0 255 fifo 0"},
     [](Shell &s) { EXPECT_EQ(mapWord(s, 0, 255, kIntEvent), EVR_MAP_LOGEVT); }},
    {"SetPulseMapSetsTheGeneratorsNamed",
     {},
     {"kelSetPulseMap evr0 0 5 3 -1 31"},
     [](Shell &s) {
       // The three numbers after the code are the generators to trigger, set and clear, and -1
       // leaves one out. So 3 gives bit 3 of the trigger word, the set word stays 0, and 31 gives
       // the top bit of the clear word.
       EXPECT_EQ(mapWord(s, 0, 5, kTrig), 1u << 3);
       EXPECT_EQ(mapWord(s, 0, 5, kSet), 0u);
       EXPECT_EQ(mapWord(s, 0, 5, kClear), 1u << 31);
     }},
    {"ClearPulseMapClearsTheGeneratorsNamed",
     [](Shell &s) {
       // Generators 0 and 1 are both mapped in both words, so that removing one of them shows
       // whether the other is kept.
       s.poke32(KOFF(MapRam) + 7 * 16 + kTrig, 0x3);
       s.poke32(KOFF(MapRam) + 7 * 16 + kSet, 0x3);
     },
     {"kelClearPulseMap evr0 0 7 0 1 -1"},
     [](Shell &s) {
       // Trigger loses generator 0 (0x3 becomes 0x2) and set loses generator 1 (0x3 becomes 0x1).
       EXPECT_EQ(mapWord(s, 0, 7, kTrig), 0x2u);
       EXPECT_EQ(mapWord(s, 0, 7, kSet), 0x1u);
     }},
    {"PulseParamsReadBackThroughTheLibrary",
     {},
     {"kelSetPulseParams evr0 7 1 0xffffffff 100"},
     [](Shell &s) {
       EXPECT_EQ(EvrGetPulsePresc(s.window(), 7), 1);
       // The library returns the delay as a signed int, so 0xffffffff reads as -1 here, while the
       // command prints the same 32 bits unsigned, as 4294967295.
       EXPECT_EQ(EvrGetPulseDelay(s.window(), 7), -1);
       EXPECT_EQ(EvrGetPulseWidth(s.window(), 7), 100);
       EXPECT_EQ(s.out, "evr0: pulse 7: presc 1, delay 4294967295, width 100\n");
     }},
    {"PulsePropertiesKeepWhatIsDashed",
     [](Shell &s) { s.poke32(pulseReg(2, 0), EVR_PULSE_MAPRES | EVR_PULSE_MAPSET); },
     {"kelSetPulseProperties evr0 2 1 - 0 1 1"},
     [](Shell &s) {
       // PULSEOUT shows the output's present level, not a setting, and is masked off. Of the five
       // arguments, 1 sets NEG, the dash keeps the MAPRES poked before, 0 drops MAPSET, and the
       // last two set MAPTRIG and ENA.
       EXPECT_EQ(s.peek32(pulseReg(2, 0)) & ~EVR_PULSE_PULSEOUT,
                 EVR_PULSE_NEG | EVR_PULSE_MAPRES | EVR_PULSE_MAPTRIG | EVR_PULSE_ENA);
     }},
    {"OutputMapsOfTheThreeTables",
     {},
     {"kelSetFPOutMap evr0 15 0xabcd", "kelSetUnivOutMap evr0 31 0x1234", "kelSetTBOutMap evr0 63 65535"},
     [](Shell &s) {
       // Output map entries are 16 bits wide, so output 15 is at byte 30 and, below, output 31 at
       // byte 62.
       EXPECT_EQ(s.peek16(KOFF(FPOutMap) + 30), 0xabcd);
       EXPECT_EQ(s.peek16(KOFF(UnivOutMap) + 62), 0x1234);
       EXPECT_EQ(EvrGetTBOutMap(s.window(), 63), 0xffff);
       EXPECT_EQ(s.out, "evr0: TB output 63 map 0xffff\n");
     }},
    {"InputEventsKeepTheOtherFields",
     [](Shell &s) { s.poke32(KOFF(FPInMap[15]), EVR_FPIN_EDGESENS); },
     {"kelSetExtEvent evr0 15 0x41 1 0", "kelSetBackEvent evr0 15 0x22 0 1", "kelSetBackDBus evr0 15 0x11",
      "kelSetInputSens evr0 15 - 1"},
     [](Shell &s) {
       // The four commands share one word: external code 0x41 in the low byte, backward code 0x22
       // above it, then the bus bits 0x11. The top byte holds the enables and sensitivities, among
       // them EDGESENS, which the dash in kelSetInputSens left as it was poked.
       EXPECT_EQ(s.peek32(KOFF(FPInMap[15])), 0x35112241u);
       EXPECT_EQ(s.out,
                 "evr0: input 15: external 0x41 (edge on, level off), backward 0x22 (edge off, level on), "
                 "bus bits 0x11, edge sensitivity on, level sensitivity on\n");
     }},
    {"CmlOutputModeAndFineDelay",
     {},
     {"kelCmlEnable evr0 7 1", "kelSetCmlMode evr0 7 0x0820", "kelSetFineDelay evr0 7 0x80000001"},
     [](Shell &s) {
       // Setting the mode must not switch the output off: 0x0820 is stored with the enable bit of
       // the earlier command kept, giving 0x0821.
       EXPECT_EQ(s.peek16(KOFF(CML[7].Control)), 0x0821);
       EXPECT_EQ(s.peek32(KOFF(FineDelay[7])), 0x80000001u);
       EXPECT_EQ(s.out, "evr0: channel 7 fine delay 0x80000001\n");
     }},
    {"GpioPins",
     [](Shell &s) { kelsim_gpio_drive(s.board, 0xFFFFFF00u); },
     {"kelSetGpioDir evr0 0xff", "kelSetGpioOut evr0 0x5a"},
     [](Shell &s) {
       EXPECT_EQ(s.peek32(KOFF(GPIODir)), 0xFFu);
       // The low eight pins are outputs and read back what is driven on them, 0x5a; the other 24
       // read the level the simulator drives from outside, hence 0xffffff5a.
       EXPECT_EQ(s.out, "evr0: GPIO directions 0x000000ff, outputs 0x0000005a, inputs 0xffffff5a\n");
     }},
    {"DelayModuleOnAndLoaded",
     {},
     {"kelUnivDlyEnable evr0 1 1", "kelUnivDlySetDelay evr0 1 0x123 0x2a5"},
     [](Shell &s) {
       EXPECT_EQ(kelsim_univdly_disabled(s.board, 1), 0);
       kelsim_univdly_latch load{};
       // Checked before the fetch below, which needs the latch at index 1 to exist.
       ASSERT_EQ(kelsim_univdly_latches(s.board, 1), 3u);
       ASSERT_EQ(kelsim_univdly_latch_get(s.board, 1, 1, &load), 0);
       EXPECT_EQ(load.word, 0xA53A92u);
       // The delays were given in hexadecimal and are printed in decimal: 0x123 is 291 and 0x2a5
       // is 677.
       EXPECT_EQ(s.out, "evr0: delay module 1 loaded with delays 291 and 677\n");
     }},
    {"TriggerMasksAndBoardWords",
     {},
     {"kelSetPrescalerTrig evr0 15 0xffffffff", "kelSetDBusTrig evr0 7 5", "kelFracDiv evr0 0x0891c",
      "kelTimestampDBus evr0 1", "kelPulseIrqMap evr0 3", "kelFracDiv evr0"},
     [](Shell &s) {
       EXPECT_EQ(s.peek32(KOFF(PrescalerTrig[15])), 0xFFFFFFFFu);
       EXPECT_EQ(s.peek32(KOFF(DBusTrig[7])), 5u);
       EXPECT_EQ(s.peek32(KOFF(Control)), EVR_CTRL_DSDBUS);
       EXPECT_EQ(s.peek32(KOFF(PulseIrqMap)), 3u);
       // The last command names no value, so it shows the divider set three commands earlier.
       EXPECT_EQ(s.out, "evr0: fractional divider 0x0000891c\n");
     }},
    {"ClearFifoEmptiesIt",
     [](Shell &s) {
       // An event reaches the FIFO only with the receiver on, mapping enabled and the code's SAVE
       // bit set. MAPSEL is left clear, so RAM 0 is the one in use and the entry for code 9 is
       // written there.
       s.poke32(KOFF(Control), EVR_CTRL_MSEN | EVR_CTRL_MAPENA);
       s.poke32(KOFF(MapRam) + 9 * 16, EVR_MAP_SAVE);
       // Without an event in it the FIFO would be empty from the start and the check would prove
       // nothing.
       kelsim_receive(s.board, 9);
     },
     {"kelClearFIFO evr0"},
     [](Shell &s) { EXPECT_EQ(kelsim_fifo_count(s.board), 0u); }},
    {"LogEnableOffStopsTheLog",
     {},
     {"kelLogEnable evr0 0"},
     [](Shell &s) {
       EXPECT_EQ(s.peek32(KOFF(Status)), EVR_STATUS_LOGSTOP);
       EXPECT_EQ(s.out, "evr0: log stopped\n");
     }},
    {"ClearLogEmptiesIt",
     [](Shell &s) { s.poke32(KOFF(LogStatus), EVR_LOG_LOGWRAP | 7); },
     {"kelClearLog evr0"},
     [](Shell &s) { EXPECT_EQ(EvrGetLogEntries(s.window()), 0); }},
    {"LogStopEventSetsLogse",
     {},
     {"kelLogStopEvent evr0 1"},
     [](Shell &s) { EXPECT_EQ(s.peek32(KOFF(Control)), EVR_CTRL_LOGSE); }},
    {"DiagEnableRunsEveryCounter",
     {},
     {"kelDiagEnable evr0 1"},
     [](Shell &s) {
       EXPECT_EQ(s.peek32(KOFF(DiagCE)), 0xFFFFFFFFu);
       EXPECT_EQ(s.out, "evr0: diagnostic counters running\n");
     }},
    {"DiagClearClearsTheCounters",
     [](Shell &s) {
       s.poke32(KOFF(DiagCE), 0xFFFFFFFFu);
       // Brings counter 4 to 9 after the counters are enabled, so that the 0 read later can only
       // come from the clear.
       kelsim_diag_advance(s.board, 4, 9);
     },
     {"kelDiagClear evr0"},
     [](Shell &s) { EXPECT_EQ(EvrGetDiagCounter(s.window(), 4), 0u); }},
    {"IrqEnableByNames",
     {},
     {"kelIrqEnable evr0 IRQEN|dbuf+VIO"},
     [](Shell &s) { EXPECT_EQ(s.peek32(KOFF(IrqEnable)), EVR_IRQ_IRQEN | EVR_IRQ_DBUF | EVR_IRQ_VIO); }},
    {"IrqEnableByNumber",
     {},
     {"kelIrqEnable evr0 0x80000008"},
     [](Shell &s) {
       EXPECT_EQ(s.peek32(KOFF(IrqEnable)), EVR_IRQ_IRQEN | EVR_IRQ_EVENT);
       // The enables are reported by who asked for them: the console's own set is kept apart from
       // the one asked for by the records.
       EXPECT_EQ(s.out, "evr0: interrupt enables 80000008: IRQEN EVENT (console: EVENT; records: none)\n");
     }},
    {"IrqFlagsClearsTheNamedOnes",
     [](Shell &s) { s.poke32(KOFF(IrqFlag), EVR_IRQ_VIO | EVR_IRQ_HB); },
     {"kelIrqFlags evr0 VIO"},
     [](Shell &s) {
       EXPECT_EQ(s.peek32(KOFF(IrqFlag)), EVR_IRQ_HB);
       // The blank after HB belongs to the text: a blank follows each flag name printed.
       EXPECT_EQ(s.out, "evr0: interrupt flags left 00000004: HB \n");
     }},
    {"DBufReceiveLetsABufferIn",
     {},
     {"kelDBufReceive evr0 1"},
     [](Shell &s) {
       EXPECT_NE(s.peek32(KOFF(DataBufControl)) & EVR_DBUF_RXDBMODE, 0u);
       const uint8_t bytes[] = {1, 2, 3, 4};
       EXPECT_EQ(kelsim_receive_buffer(s.board, bytes, sizeof bytes, 0), 0);
     }},
    {"SimViolationRaisesVio",
     {},
     {"kelSimViolation evr0"},
     [](Shell &s) {
       EXPECT_EQ(s.peek32(KOFF(IrqFlag)), EVR_IRQ_VIO);
       EXPECT_EQ(s.out, "evr0: a receive violation on the link (IrqFlag VIO)\n");
     }},
    {"SimPokeStoresAsTheBoardsOwnAndActsNot",
     {},
     {"kelSimPoke evr0 0x60 4711", "kelSimPoke evr0 0x482 0xabcd", "kelSimPoke evr0 8 1"},
     [](Shell &s) {
       // Has to come first: the library reads below go through the window and would themselves
       // appear in the trace.
       EXPECT_EQ(kelsim_trace_len(), 0u) << "the window was accessed";
       EXPECT_EQ(EvrGetSecondsCounter(s.window()), 4711);
       EXPECT_EQ(EvrGetTBOutMap(s.window(), 1), 0xabcd);
       EXPECT_EQ(s.peek32(KOFF(IrqFlag)), EVR_IRQ_VIO);
       EXPECT_EQ(s.out, "evr0: register 0x0008 (32-bit) set to 0x00000001 (1)\n");
     }},
    {"SecondBoardOpensAndCloses",
     [](Shell &) { ASSERT_GE(kelsim_add_node(kSecondNode), 0); },
     {"kelOpen evr1 /dev/kel-sim1", "kelClose evr1"},
     [](Shell &s) {
       // What remains is the file and the window of evr0, opened by the fixture; evr1 has given
       // back both of its own.
       EXPECT_EQ(kelsim_open_fds(), 1);
       EXPECT_EQ(kelsim_mapped_windows(), 1);
       EXPECT_EQ(kelBoardFind("evr1"), nullptr);
       EXPECT_EQ(s.out, "evr1: closed\n");
     }},
};

class CommandEffect : public Shell, public ::testing::WithParamInterface<Effect> {};

TEST_P(CommandEffect, Applies) {
  const Effect &e = GetParam();
  // An empty std::function throws when called, so a case without preparation is skipped here.
  if (e.before)
    e.before(*this);
  for (const char *line : e.lines)
    ASSERT_EQ(run(line), 0) << line << ": " << err;
  // A command that returns 0 but still writes a complaint fails the case.
  EXPECT_EQ(err, "");
  e.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Shell, CommandEffect, ::testing::ValuesIn(kEffects),
                         [](const auto &info) { return std::string(info.param.name); });

// What the read commands print -----------------------------------------------------

struct Printout {
  const char *name;
  std::function<void(Shell &)> before;
  const char *line;
  // Compared with the whole output, blanks at line ends and newlines included.
  const char *expected;
};

std::ostream &operator<<(std::ostream &os, const Printout &p) { return os << p.name; }

// Leaves one event in the FIFO: code 5, stamped 00000012:00000345. The counters are set before the
// event arrives because it is stamped from them on arrival.
void oneSavedEvent(Shell &s) {
  s.poke32(KOFF(Control), EVR_CTRL_MSEN | EVR_CTRL_MAPENA);
  s.poke32(KOFF(MapRam) + 5 * 16, EVR_MAP_SAVE);
  kelsim_set_counters(s.board, 0x12, 0x345);
  kelsim_receive(s.board, 5);
}

const Printout kPrintouts[] = {
    {"Counters", [](Shell &s) { kelsim_set_counters(s.board, 0x12, 0x345); }, "kelCounters evr0",
     "evr0: seconds 00000012, timestamp 00000345\n"},
    {"Latch", [](Shell &s) { kelsim_set_counters(s.board, 0x12, 0x345); }, "kelLatch evr0",
     "evr0: latched seconds 00000012, timestamp 00000345\n"},
    {"LogState", [](Shell &s) { s.poke32(KOFF(LogStatus), EVR_LOG_LOGWRAP | 7); }, "kelLogState evr0",
     "evr0: log running, 512 entries from entry 7, stop-log events off\n"},
    {"FifoEvents", oneSavedEvent, "kelGetFIFOEvent evr0 2",
     "evr0: FIFO code 0x05 at 00000012:00000345\nevr0: FIFO empty\n"},
    {"IrqFlags", [](Shell &s) { s.poke32(KOFF(IrqFlag), 0x80000009u); }, "kelIrqFlags evr0",
     "evr0: interrupt flags 80000009: IRQEN EVENT VIO \n"},
    {"DiagCounters",
     [](Shell &s) {
       s.poke32(KOFF(DiagCE), 0xFFFFFFFFu);
       // Adds 7 to counter 9, which is the second number of the second printed row.
       kelsim_diag_advance(s.board, 9, 7);
     },
     "kelDiagShow evr0",
     "evr0: DiagCounter[ 0.. 7] 0 0 0 0 0 0 0 0\nevr0: DiagCounter[ 8..15] 0 7 0 0 0 0 0 0\n"
     "evr0: DiagCounter[16..23] 0 0 0 0 0 0 0 0\nevr0: DiagCounter[24..31] 0 0 0 0 0 0 0 0\n"},
    {"ViolationNone", {}, "kelViolation evr0", "evr0: receive violation: no\n"},
    {"SimPeek32", [](Shell &s) { s.poke32(KOFF(SecondsCounter), 4711); }, "kelSimPeek evr0 0x60",
     "evr0: register 0x0060 (32-bit) holds 0x00001267 (4711)\n"},
    {"SimPeek16OfACmlOutput", [](Shell &s) { kelsim_poke16(s.board, KOFF(CML) + 32 + 0x12, 0xbeef); },
     "kelSimPeek evr0 0x632", "evr0: register 0x0632 (16-bit) holds 0xbeef (48879)\n"},
    {"ClockHzShown", [](Shell &s) { kelBoardSetClockHz(s.evr0, 125e6); }, "kelClockHz evr0",
     "evr0: event clock 125000000 Hz, one tick 0.008 us\n"},
    {"ClockHzSet", [](Shell &s) { kelBoardSetClockHz(s.evr0, 1e6); }, "kelClockHz evr0 2.5e6",
     "evr0: event clock 2500000 Hz, one tick 0.4 us\n"},
    {"NoDataBuffer", {}, "kelDBufShow evr0", "evr0: no data buffer (DataBufControl 00000000)\n"},
    {"MapRamDump", [](Shell &s) { s.poke32(KOFF(MapRam) + 16 * 256 + 3 * 16, EVR_MAP_SAVE); },
     "kelDumpMapRam evr0 1", "Code 0x03 (  3): SAVE \n"},
    {"FifoDump", oneSavedEvent, "kelDumpFIFO evr0", "FIFO Code 00000005, 00000012:00000345\n"},
    {"OutMapDumps", {}, "kelDumpTBOutMap evr0 2", "TBOut[0] 00\nTBOut[1] 00\n"},
    {"PulseDump", [](Shell &s) { s.poke32(pulseReg(0, 0), EVR_PULSE_ENA); }, "kelDumpPulses evr0 1",
     "Pulse 00 Presc 00000000 Delay 00000000 Width 00000000 Output 0 ENA\n"},
};

class CommandPrints : public Shell, public ::testing::WithParamInterface<Printout> {};

TEST_P(CommandPrints, WhatItRead) {
  const Printout &p = GetParam();
  if (p.before)
    p.before(*this);
  ASSERT_EQ(run(p.line), 0) << err;
  EXPECT_EQ(out, p.expected);
}

INSTANTIATE_TEST_SUITE_P(Shell, CommandPrints, ::testing::ValuesIn(kPrintouts),
                         [](const auto &info) { return std::string(info.param.name); });

// Every dump command prints what the library's dump prints.
struct Dump {
  const char *line;
  // The library call that the command stands for, with the count the command uses when its line
  // gives none, such as 32 pulses or 64 TB outputs.
  std::function<void(volatile KelErRegs *)> direct;
};

// Each dump is made twice, once by the command and once by the library, so a dump that changes
// what it prints cannot be listed here.
TEST_F(Shell, EveryDumpCommandPrintsTheLibrarysDump) {
  poke32(KOFF(Control), EVR_CTRL_MSEN | EVR_CTRL_MAPENA | EVR_CTRL_MAPSEL);
  poke32(KOFF(IrqFlag), EVR_IRQ_HB);
  // MAPSEL selects RAM 1, so the entry is written past the 16 * 256 bytes of RAM 0, at code 1.
  // LOGEVT sends the event received next into the log, which gives the log dump something to
  // print.
  poke32(KOFF(MapRam) + 16 * 256 + 16, EVR_MAP_LOGEVT | EVR_MAP_LTS);
  kelsim_receive(board, 1);
  kelsim_poke16(board, KOFF(FPOutMap) + 4, 0x3f);
  kelsim_poke16(board, KOFF(UnivOutMap) + 62, 0x101);
  poke32(pulseReg(31, 8), 0x1234);
  const Dump dumps[] = {
      {"kelDumpStatus evr0", [](volatile KelErRegs *p) { EvrDumpStatus(p); }},
      {"kelDumpHex evr0", [](volatile KelErRegs *p) { EvrDumpHex(p); }},
      {"kelDumpMapRam evr0 1", [](volatile KelErRegs *p) { EvrDumpMapRam(p, 1); }},
      {"kelDumpPulses evr0", [](volatile KelErRegs *p) { EvrDumpPulses(p, 32); }},
      {"kelDumpFPOutMap evr0", [](volatile KelErRegs *p) { EvrDumpFPOutMap(p, 32); }},
      {"kelDumpUnivOutMap evr0", [](volatile KelErRegs *p) { EvrDumpUnivOutMap(p, 32); }},
      {"kelDumpTBOutMap evr0", [](volatile KelErRegs *p) { EvrDumpTBOutMap(p, 64); }},
      {"kelDumpLog evr0", [](volatile KelErRegs *p) { EvrDumpLog(p); }},
  };
  for (const Dump &d : dumps) {
    ASSERT_EQ(run(d.line), 0) << d.line << ": " << err;
    // The capture redirects the descriptor under stdout; text still in the stdio buffer would
    // otherwise end up in the library's output.
    fflush(stdout);
    testing::internal::CaptureStdout();
    d.direct(window());
    fflush(stdout);
    const std::string direct = testing::internal::GetCapturedStdout();
    // Two empty texts would compare equal, so the library must have printed something.
    EXPECT_FALSE(direct.empty()) << d.line;
    EXPECT_EQ(out, direct) << d.line;
  }
}

// Data buffers ----------------------------------------------------------------------------

TEST_F(Shell, ADataBufferArrivesAndIsShown) {
  // Receiving is enabled first, since the board takes a buffer only then. The quotes keep the
  // comma and the blank inside one argument.
  runAll({"kelDBufReceive evr0 1", "kelSimDataBuf evr0 \"hello, board\""});
  char bytes[16] = {};
  EXPECT_EQ(EvrGetDBuf(window(), bytes, sizeof bytes), 12);
  EXPECT_STREQ(bytes, "hello, board");
  ASSERT_EQ(run("kelDBufShow evr0"), 0) << err;
  // The buffer has already been read through the library above: reading does not use it up.
  EXPECT_EQ(out, "evr0: data buffer of 12 bytes\n"
                 "  0000: 68 65 6c 6c 6f 2c 20 62 6f 61 72 64             |hello, board|\n");
}

TEST_F(Shell, ADataBufferIsSentPaddedToWholeWords) {
  ASSERT_EQ(run("kelDBufSend evr0 hello"), 0) << err;
  // Five bytes are rounded up to the next multiple of four, 8, and the rest is filled with zeros.
  EXPECT_EQ(out, "evr0: sending a data buffer of 8 bytes\n");
  uint8_t sent[16] = {};
  ASSERT_EQ(kelsim_sent_buffer(board, sent, sizeof sent), 8);
  // memcmp, because a string comparison would stop at the first padding zero.
  EXPECT_EQ(memcmp(sent, "hello\0\0\0", 8), 0);
  // Busy until the board has sent it: refused, nothing written.
  kelsim_trace_clear();
  EXPECT_NE(run("kelDBufSend evr0 again"), 0);
  EXPECT_NE(err.find("the transmitter takes no buffer now"), std::string::npos) << err;
  for (const Access &a : takeTrace())
    EXPECT_FALSE(a.write) << "a refused send writes nothing";
  // This command completes the transmission and frees the transmitter; looking at the bytes with
  // kelsim_sent_buffer above did not. The send that follows succeeds only because of it.
  ASSERT_EQ(run("kelSimSent evr0"), 0) << err;
  EXPECT_EQ(out, "evr0: the board sent a data buffer of 8 bytes\n"
                 "  0000: 68 65 6c 6c 6f 00 00 00                         |hello...|\n");
  EXPECT_EQ(run("kelDBufSend evr0 again"), 0) << err;
}

TEST_F(Shell, ABadDataBufferIsShownAsBad) {
  runAll({"kelDBufReceive evr0 1", "kelSimDataBuf evr0 xyz 1"});
  ASSERT_EQ(run("kelDBufShow evr0"), 0) << err;
  // A bad buffer is not an error of the command: it returns 0 and shows the bytes with the flag.
  // The length is 3, as received data is not padded.
  EXPECT_EQ(out, "evr0: data buffer of 3 bytes, flagged bad by the board\n"
                 "  0000: 78 79 7a                                        |xyz|\n");
}

// The simulated board's link --------------------------------------------------------------

// The FIFO's events as (code, timestamp) pairs, taken out through the library.
std::vector<std::pair<uint32_t, uint32_t>> takeFifo(volatile KelErRegs *pEr) {
  std::vector<std::pair<uint32_t, uint32_t>> events;
  FIFOEvent e;
  // Ends when the library reports an empty FIFO, so the events are gone afterwards. It suits only
  // tests without event interrupts, where no handler takes them first.
  while (EvrGetFIFOEvent(pEr, &e) == 0)
    events.emplace_back(e.EventCode, e.TimestampLow);
  return events;
}

using Events = std::vector<std::pair<uint32_t, uint32_t>>;

class ShellSimLink : public Shell {
protected:
  void SetUp() override {
    Shell::SetUp();
    // Codes 1 and 2 go into the FIFO and code 3 does not; tests below depend on that difference.
    runAll({"kelMapAction evr0 0 1 fifo 1", "kelMapAction evr0 0 2 fifo 1", "kelMapRamEnable evr0 0 1",
            "kelEnable evr0 1"});
  }
};

TEST_F(ShellSimLink, ReceiveTakesCodesOneTickApart) {
  ASSERT_EQ(run("kelSimReceive evr0 1 2 3 1"), 0) << err;
  EXPECT_EQ(out, "evr0: 4 events received\n");
  // Code 3 is not saved but still takes its tick, so the last event is stamped 3, and the command
  // counts four events where the FIFO holds three.
  EXPECT_EQ(takeFifo(window()), (Events{{1, 0}, {2, 1}, {1, 3}}));
}

// Codes due at the same time come on consecutive ticks, in order.
TEST_F(ShellSimLink, SequenceMergesTheRatesInTime) {
  ASSERT_EQ(run("kelSimSequence evr0 6 1@300 2@100"), 0) << err;
  // At 1,000,000 ticks a second, 300 Hz is due at 0, 3333, 6667 and 10000, and 100 Hz at 0 and
  // 10000. Code 2 is moved one tick on at both meetings, to 1 and 10001.
  EXPECT_EQ(takeFifo(window()), (Events{{1, 0}, {2, 1}, {1, 3333}, {1, 6667}, {1, 10000}, {2, 10001}}));
  EXPECT_EQ(kelsim_pulse_clock(board), 10001u);
  EXPECT_EQ(out, "evr0: 6/6 events received\nevr0: board clock at 10001 ticks\n");
}

TEST_F(ShellSimLink, EventFileArrivesAtItsRate) {
  char path[] = "/tmp/kelShellCodesXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Covers what the reader must accept: comment lines, a comma or a blank between codes, decimal
  // and hexadecimal, and a comment after codes.
  const char text[] = "# two codes a line\n1, 2\n0x02 1 # and the last\n";
  ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  close(fd);
  const int result = run(std::string("kelSimEventFile evr0 ") + path + " 100");
  // Removed before the result is asserted, so that a failing run leaves no file behind.
  unlink(path);
  ASSERT_EQ(result, 0) << err;
  // A rate of 100 Hz puts the codes 10000 ticks apart.
  EXPECT_EQ(takeFifo(window()), (Events{{1, 0}, {2, 10000}, {2, 20000}, {1, 30000}}));
}

TEST_F(ShellSimLink, FillFifoFillsItAndLosesOneMore) {
  // Takes one of the 512 places, so the fill of 512 events finds room for 511 and loses its last.
  ASSERT_EQ(run("kelSimReceive evr0 2"), 0) << err;
  ASSERT_EQ(run("kelSimFillFIFO evr0 1"), 0) << err;
  EXPECT_EQ(out, "evr0: 512 events of code 0x01 received: the FIFO full (512 events), the last one lost "
                 "(IrqFlag FF)\n");
  EXPECT_EQ(kelsim_fifo_count(board), size_t{KELSIM_FIFO_DEPTH});
  EXPECT_EQ(peek32(KOFF(IrqFlag)), EVR_IRQ_EVENT | EVR_IRQ_FF);
  const Events events = takeFifo(window());
  ASSERT_EQ(events.size(), size_t{KELSIM_FIFO_DEPTH});
  // One tick apart, the first at the start of the fill.
  EXPECT_EQ(events[1], (Events::value_type{1, 0}));
  // The 511 events that fit are stamped 0 to 510, which is the depth less 2.
  EXPECT_EQ(events.back(), (Events::value_type{1, KELSIM_FIFO_DEPTH - 2}));
}

TEST_F(ShellSimLink, FillFifoRefusesACodeThatTheFifoDoesNotTake) {
  EXPECT_NE(run("kelSimFillFIFO evr0 3"), 0);
  EXPECT_EQ(
      err.substr(0, err.find('\n')),
      "kelSimFillFIFO: evr0: code 0x03 does not go into the FIFO (receiver, mapping or its fifo action off)");
  // The refusal comes before any event is received, so neither the FIFO nor the flags have
  // changed.
  EXPECT_EQ(kelsim_fifo_count(board), 0u);
  EXPECT_EQ(peek32(KOFF(IrqFlag)), 0u);
}

TEST_F(ShellSimLink, ClockAdvancesCountersAndPulses) {
  // Code 1 triggers generator 4 at tick 0; with delay 10 and width 50 its output is on from tick
  // 10 to tick 60.
  runAll({"kelSetPulseMap evr0 0 1 4 -1 -1", "kelSetPulseParams evr0 4 0 10 50",
          "kelSetPulseProperties evr0 4 0 0 0 1 1", "kelSimReceive evr0 1"});
  EXPECT_EQ(EvrGetPulseDelay(window(), 4), 10);
  ASSERT_EQ(run("kelSimClock evr0 20"), 0) << err;
  EXPECT_EQ(out, "evr0: board clock at 20 ticks\n");
  EXPECT_NE(peek32(pulseReg(4, 0)) & EVR_PULSE_PULSEOUT, 0u);
  EXPECT_EQ(EvrGetTimestampCounter(window()), 20);
  // The argument is an advance, not a target: 20 + 50 = 70, past the end of the pulse at 60.
  ASSERT_EQ(run("kelSimClock evr0 50"), 0) << err;
  EXPECT_EQ(peek32(pulseReg(4, 0)) & EVR_PULSE_PULSEOUT, 0u);
}

// ShellInterrupts -----------------------------------------------------------------------------------

class ShellInterrupts : public ShellSimLink {
protected:
  void SetUp() override {
    ShellSimLink::SetUp();
    // From here on the interrupt handler empties the FIFO, so these tests look at its counts and
    // not at the FIFO's contents.
    runAll({"kelIrqEnable evr0 IRQEN|EVENT|DBUF"});
  }
};

TEST_F(ShellInterrupts, DescriptorHandlerTakesEveryEventOfASequence) {
  ASSERT_EQ(run("kelSimSequence evr0 120 1@300 2@100"), 0) << err;
  // Progress comes every 50 events and at the end. The last event is the 90th of code 1, due at 89
  // * 1000000 / 300 = 296667 ticks, which is the 000486db printed as the last stamp below.
  EXPECT_EQ(out, "evr0: 50/120 events received, 50 taken by the interrupt handler\n"
                 "evr0: 100/120 events received, 100 taken by the interrupt handler\n"
                 "evr0: 120/120 events received, 120 taken by the interrupt handler\n"
                 "evr0: board clock at 296667 ticks\n");
  EXPECT_EQ(kelsim_fifo_count(board), 0u);
  ASSERT_EQ(run("kelIrqShow evr0 2"), 0) << err;
  // One interrupt a progress line: the handler waits for the shell's lock.
  EXPECT_EQ(out, "evr0: 3 interrupts, 120 events taken by the interrupt handler\n"
                 "  code 0x01: 90\n"
                 "  code 0x02: 30\n"
                 "evr0: the last 2 events taken:\n"
                 "  code 0x01 at 00000000:000479d5\n"
                 "  code 0x01 at 00000000:000486db\n");
}

// What the alarms of the records stand on: the handler takes the full FIFO
// and counts the loss; it takes the violation.
TEST_F(ShellInterrupts, TheHandlerTakesAFullFifoAndAViolation) {
  runAll({"kelIrqEnable evr0 IRQEN|EVENT|FF|VIO", "kelSimFillFIFO evr0 2", "kelSimViolation evr0"});
  const kelBoardCounts counts = kelBoardGetCounts(evr0);
  // The fill sends one event more than the FIFO holds: 512 are taken and the lost one appears only
  // as an overflow.
  EXPECT_EQ(counts.events, uint64_t{KELSIM_FIFO_DEPTH});
  EXPECT_EQ(counts.overflows, 1u);
  EXPECT_EQ(kelsim_fifo_count(board), 0u);
  EXPECT_EQ(peek32(KOFF(IrqFlag)), 0u);
}

TEST_F(ShellInterrupts, SignalHandlerTakesEventsAndDataBuffers) {
  // The interrupt scheme is chosen when the board is opened, so evr0 has to be closed and opened
  // again with the word signal.
  runAll({"kelClose evr0", "kelOpen evr0 /dev/kel-sim0 signal", "kelIrqEnable evr0 IRQEN|EVENT|DBUF",
          "kelSimReceive evr0 2 2 1", "kelDBufReceive evr0 1", "kelSimDataBuf evr0 abc"});
  EXPECT_EQ(peek32(KOFF(IrqFlag)) & (EVR_IRQ_EVENT | EVR_IRQ_DBUF), 0u);
  ASSERT_EQ(run("kelIrqShow evr0 0"), 0) << err;
  // One interrupt took the three events and the other the data buffer. A count of 0 leaves out the
  // list of the last events.
  EXPECT_EQ(out, "evr0: 2 interrupts, 3 events taken by the interrupt handler\n"
                 "  code 0x01: 1\n"
                 "  code 0x02: 2\n"
                 "  data buffers: 1\n");
}

TEST_F(ShellInterrupts, OpenTakesTheInterruptsByTheDescriptorScheme) {
  ASSERT_EQ(run("kelBoards evr0"), 0);
  // The fixture's open names no scheme, which makes the descriptor scheme the default.
  EXPECT_NE(out.find("interrupts: descriptor scheme"), std::string::npos) << out;
  ASSERT_EQ(run("kelSimReceive evr0 1"), 0) << err;
  ASSERT_EQ(run("kelIrqShow evr0 1"), 0) << err;
  EXPECT_EQ(out, "evr0: 1 interrupts, 1 events taken by the interrupt handler\n"
                 "  code 0x01: 1\n"
                 "evr0: the last 1 events taken:\n"
                 "  code 0x01 at 00000000:00000000\n");
}

} // namespace
} // namespace kel::test
