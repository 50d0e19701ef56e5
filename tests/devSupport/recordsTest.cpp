// A caput to each kind of record makes exactly the register accesses of its
// operation on the simulated board, and its read-back record reads the
// value back; a value out of range puts the record in alarm and touches no
// register.
#include "iocHost.h"

#include <alarm.h>

#include "kelsimEvents.h"
#include "kelsimPulse.h"

namespace kel::test {
namespace {

constexpr uint32_t kControl = KOFF(Control);
constexpr uint32_t kIn = KOFF(FPInMap[2]);
constexpr uint32_t kCml = KOFF(CML[7].Control);

struct PutCase {
  const char *pv;
  double value;
  std::vector<Access> trace;
  const char *readBack = nullptr; // processed and read after the put
  long readBackValue = 0;
};

// In this order on a fresh board (register file zero): each row sees what
// the rows above left.
const std::vector<PutCase> kPuts = {
    {"T:Enable",
     1,
     {R32(kControl, 0), W32(kControl, 0x80000000), R32(kControl, 0x80000000)},
     "T:Enable-RB",
     1},
    {"T:OutputEnable", 1, {R32(kControl, 0x80000000), W32(kControl, 0x88000000), R32(kControl, 0x88000000)}},
    {"T:Forward",
     1,
     {R32(kControl, 0x88000000), W32(kControl, 0xC8000000), R32(kControl, 0xC8000000)},
     "T:Forward-RB",
     1},
    {"T:MapRam", 1, {R32(kControl, 0xC8000000), W32(kControl, 0xC8000300)}},
    {"T:PrescalerPolarity",
     1,
     {R32(kControl, 0xC8000300), W32(kControl, 0xC8008300), R32(kControl, 0xC8008300)}},
    {"T:MapFifo", 1, {R32(KOFF(MapRam[0][14].IntEvent), 0), W32(KOFF(MapRam[0][14].IntEvent), 0x80000000)}},
    {"T:MapLatch",
     1,
     {R32(KOFF(MapRam[1][255].IntEvent), 0), W32(KOFF(MapRam[1][255].IntEvent), 0x40000000)}},
    {"T:MapLog", 1, {R32(KOFF(MapRam[0][1].IntEvent), 0), W32(KOFF(MapRam[0][1].IntEvent), 0x04000000)}},
    {"T:MapTrigger",
     1,
     {R32(KOFF(MapRam[1][255].PulseTrigger), 0), W32(KOFF(MapRam[1][255].PulseTrigger), 0x80000000)}},
    {"T:MapReset", 1, {R32(KOFF(MapRam[0][2].PulseClear), 0), W32(KOFF(MapRam[0][2].PulseClear), 1)}},
    {"T:MapReset", 0, {R32(KOFF(MapRam[0][2].PulseClear), 1), W32(KOFF(MapRam[0][2].PulseClear), 0)}},
    {"T:PulseEnable", 1, {R32(KOFF(Pulse[3].Control), 0), W32(KOFF(Pulse[3].Control), 0x01)}},
    {"T:PulsePolarity", 1, {R32(KOFF(Pulse[31].Control), 0), W32(KOFF(Pulse[31].Control), 0x10)}},
    {"T:DiagClear", 1, {W32(KOFF(DiagReset), 0xFFFFFFFF), W32(KOFF(DiagReset), 0)}},
    {"T:DiagClear", 0, {}},
    {"T:DiagEnable", 1, {W32(KOFF(DiagCE), 0xFFFFFFFF), R32(KOFF(DiagCE), 0xFFFFFFFF)}},
    {"T:ClearFifo", 1, {R32(kControl, 0xC8008300), W32(kControl, 0xC8008308), R32(kControl, 0xC8008300)}},
    {"T:MapLed", 1, {R32(KOFF(MapRam[0][3].IntEvent), 0), W32(KOFF(MapRam[0][3].IntEvent), 0x20000000)}},
    {"T:MapForward",
     1,
     {R32(KOFF(MapRam[0][3].IntEvent), 0x20000000), W32(KOFF(MapRam[0][3].IntEvent), 0x30000000)}},
    {"T:MapLogStop",
     1,
     {R32(KOFF(MapRam[0][3].IntEvent), 0x30000000), W32(KOFF(MapRam[0][3].IntEvent), 0x38000000)}},
    {"T:MapSet", 1, {R32(KOFF(MapRam[0][3].PulseSet), 0), W32(KOFF(MapRam[0][3].PulseSet), 0x80)}},
    // The time functions and the heartbeat of code 5, bits 0..5 of IntEvent.
    {"T:MapSec0", 1, {R32(KOFF(MapRam[0][5].IntEvent), 0x0), W32(KOFF(MapRam[0][5].IntEvent), 0x1)}},
    {"T:MapSec1", 1, {R32(KOFF(MapRam[0][5].IntEvent), 0x1), W32(KOFF(MapRam[0][5].IntEvent), 0x3)}},
    {"T:MapTsClock", 1, {R32(KOFF(MapRam[0][5].IntEvent), 0x3), W32(KOFF(MapRam[0][5].IntEvent), 0x7)}},
    {"T:MapResetTs", 1, {R32(KOFF(MapRam[0][5].IntEvent), 0x7), W32(KOFF(MapRam[0][5].IntEvent), 0xf)}},
    {"T:MapResetPresc", 1, {R32(KOFF(MapRam[0][5].IntEvent), 0xf), W32(KOFF(MapRam[0][5].IntEvent), 0x1f)}},
    {"T:MapHeartbeat", 1, {R32(KOFF(MapRam[0][5].IntEvent), 0x1f), W32(KOFF(MapRam[0][5].IntEvent), 0x3f)}},
    {"T:MapSec0", 0, {R32(KOFF(MapRam[0][5].IntEvent), 0x3f), W32(KOFF(MapRam[0][5].IntEvent), 0x3e)}},
    {"T:PulseMapTrigger", 1, {R32(KOFF(Pulse[4].Control), 0), W32(KOFF(Pulse[4].Control), 0x02)}},
    {"T:PulseMapSet", 1, {R32(KOFF(Pulse[4].Control), 0x02), W32(KOFF(Pulse[4].Control), 0x06)}},
    {"T:PulseMapReset", 1, {R32(KOFF(Pulse[4].Control), 0x06), W32(KOFF(Pulse[4].Control), 0x0E)}},
    {"T:Delay",
     100,
     {R32(KOFF(Pulse[3].Prescaler), 0), R32(KOFF(Pulse[3].Width), 0), W32(KOFF(Pulse[3].Width), 0),
      W32(KOFF(Pulse[3].Delay), 100), W32(KOFF(Pulse[3].Prescaler), 0)},
     "T:Delay-RB",
     100},
    {"T:Width",
     50,
     {R32(KOFF(Pulse[3].Prescaler), 0), R32(KOFF(Pulse[3].Delay), 100), W32(KOFF(Pulse[3].Width), 50),
      W32(KOFF(Pulse[3].Delay), 100), W32(KOFF(Pulse[3].Prescaler), 0)}},
    // The new code's word read first: a trigger bit set already is not the
    // record's to clear.
    {"T:TriggerCode",
     7,
     {R32(KOFF(MapRam[0][7].PulseTrigger), 0), R32(KOFF(MapRam[0][7].PulseTrigger), 0),
      W32(KOFF(MapRam[0][7].PulseTrigger), 0x20)}},
    {"T:TriggerCode",
     9,
     {R32(KOFF(MapRam[0][7].PulseTrigger), 0x20), W32(KOFF(MapRam[0][7].PulseTrigger), 0),
      R32(KOFF(MapRam[0][9].PulseTrigger), 0), R32(KOFF(MapRam[0][9].PulseTrigger), 0),
      W32(KOFF(MapRam[0][9].PulseTrigger), 0x20)}},
    {"T:TriggerCode",
     0,
     {R32(KOFF(MapRam[0][9].PulseTrigger), 0x20), W32(KOFF(MapRam[0][9].PulseTrigger), 0)}},
    {"T:FPMap",
     0x1234,
     {W16(KOFF(FPOutMap[15]), 0x1234), R16(KOFF(FPOutMap[15]), 0x1234)},
     "T:FPMap-RB",
     0x1234},
    {"T:UnivMap",
     0xab,
     {W16(KOFF(UnivOutMap[31]), 0xab), R16(KOFF(UnivOutMap[31]), 0xab)},
     "T:UnivMap-RB",
     0xab},
    {"T:TBMap", 65535, {W16(KOFF(TBOutMap[63]), 0xFFFF), R16(KOFF(TBOutMap[63]), 0xFFFF)}},
    {"T:Prescaler", 10, {W32(KOFF(Prescaler[2]), 10), R32(KOFF(Prescaler[2]), 10)}, "T:Prescaler-RB", 10},
    {"T:TimestampDivider", 125, {W32(KOFF(EvCntPresc), 125), R32(KOFF(EvCntPresc), 125)}},
    {"T:LatchTimestamp.PROC",
     1,
     {R32(kControl, 0xC8008300), W32(kControl, 0xC8008700), R32(KOFF(TimestampLatch), 99)},
     "T:LatchTimestamp",
     99},
    {"T:IrqFlags.PROC", 1, {R32(KOFF(IrqFlag), 0)}, "T:IrqFlags", 0},
    {"T:Seconds.PROC", 1, {R32(KOFF(SecondsCounter), 1234)}, "T:Seconds", 1234},
    {"T:Diag31.PROC", 1, {R32(KOFF(DiagCounter[31]), 0)}, "T:Diag31", 0},
    // An input's enables: the other enable read first, the code kept.
    {"T:ExtEdge",
     1,
     {R32(kIn, 0), R32(kIn, 0), W32(kIn, 0x01000000), R32(kIn, 0x01000000)},
     "T:ExtEdge-RB",
     1},
    {"T:ExtLevel",
     1,
     {R32(kIn, 0x01000000), R32(kIn, 0x01000000), W32(kIn, 0x09000000), R32(kIn, 0x09000000)}},
    {"T:ExtEvent",
     0x41,
     {R32(kIn, 0x09000000), R32(kIn, 0x09000000), R32(kIn, 0x09000000), W32(kIn, 0x09000041),
      R32(kIn, 0x09000041)},
     "T:ExtEvent-RB",
     0x41},
    {"T:BackEvent",
     0x22,
     {R32(kIn, 0x09000041), R32(kIn, 0x09000041), R32(kIn, 0x09000041), W32(kIn, 0x09002241),
      R32(kIn, 0x09002241)},
     "T:BackEvent-RB",
     0x22},
    {"T:BackLevel",
     1,
     {R32(kIn, 0x09002241), R32(kIn, 0x09002241), W32(kIn, 0x19002241), R32(kIn, 0x19002241)}},
    {"T:BackDBus",
     0x11,
     {R32(kIn, 0x19002241), W32(kIn, 0x19112241), R32(kIn, 0x19112241)},
     "T:BackDBus-RB",
     0x11},
    {"T:EdgeSens", 1, {R32(kIn, 0x19112241), W32(kIn, 0x1D112241), R32(kIn, 0x1D112241)}},
    {"T:LevelSens",
     1,
     {R32(kIn, 0x1D112241), W32(kIn, 0x3D112241), R32(kIn, 0x3D112241)},
     "T:LevelSens-RB",
     1},
    {"T:ExtLevel",
     0,
     {R32(kIn, 0x3D112241), R32(kIn, 0x3D112241), W32(kIn, 0x35112241), R32(kIn, 0x35112241)}},
    {"T:CmlEnable", 1, {R16(kCml, 0), W16(kCml, 0x0001), R16(kCml, 0x0001)}, "T:CmlEnable-RB", 1},
    {"T:CmlMode", 0x0C20, {R16(kCml, 0x0001), W16(kCml, 0x0C21), R16(kCml, 0x0C21)}, "T:CmlMode-RB", 0x0C20},
    {"T:FineDelay", 77, {W32(KOFF(FineDelay[7]), 77), R32(KOFF(FineDelay[7]), 77)}, "T:FineDelay-RB", 77},
    {"T:GpioDir", 0x0F, {W32(KOFF(GPIODir), 0x0F), R32(KOFF(GPIODir), 0x0F)}},
    {"T:GpioOut", 0x35, {W32(KOFF(GPIOOut), 0x35), R32(KOFF(GPIOOut), 0x35)}},
    // Output pins show GPIOOut, the inputs what the outside drives (nothing).
    {"T:GpioIn.PROC", 1, {R32(KOFF(GPIOIn), 0x05)}, "T:GpioIn", 0x05},
    {"T:FracDiv",
     0x0891C,
     {W32(KOFF(FracDiv), 0x0891C), R32(KOFF(FracDiv), 0x0891C)},
     "T:FracDiv-RB",
     0x0891C},
    {"T:PrescalerTrig",
     0x5,
     {W32(KOFF(PrescalerTrig[3]), 0x5), R32(KOFF(PrescalerTrig[3]), 0x5)},
     "T:PrescalerTrig-RB",
     0x5},
    {"T:DBusTrig",
     -1,
     {W32(KOFF(DBusTrig[7]), 0xFFFFFFFF), R32(KOFF(DBusTrig[7]), 0xFFFFFFFF)},
     "T:DBusTrig-RB",
     -1},
    {"T:PulseIrqMap", 3, {W32(KOFF(PulseIrqMap), 3), R32(KOFF(PulseIrqMap), 3)}, "T:PulseIrqMap-RB", 3},
};

TEST(DeviceSupport, EachPutMakesTheAccessesOfItsOperation) {
  inOwnProcess([] {
    Booted ioc;
    ASSERT_TRUE(ioc.start(KEL_TEST_DIR "/records.db"));
    Client &ca = ioc.ca();
    kelsim_set_counters(ioc.ioc.board(), 1234, 99);
    for (const PutCase &row : kPuts) {
      SCOPED_TRACE(std::string(row.pv) + " = " + std::to_string(row.value));
      kelsim_trace_clear();
      ASSERT_TRUE(ca.put(row.pv, row.value));
      EXPECT_EQ(takeTrace(), row.trace);
      if (row.readBack != nullptr) {
        ASSERT_TRUE(ca.put(std::string(row.readBack) + ".PROC", 1));
        const Client::Value v = ca.get(row.readBack);
        EXPECT_EQ(v.value, row.readBackValue);
        EXPECT_EQ(v.severity, NO_ALARM);
      }
    }
    EXPECT_EQ(kelsim_violations(), 0u) << describeViolations();
  });
}

struct BadValue {
  const char *pv;
  double value;
};

// A negative width, delay or divisor; an event code above 255 or below 0; a
// map code above 0xffff; bus bits above 255; a CML mode with a bit outside
// the mode field; a delay module's delay outside 10 bits.
const BadValue kBadValues[] = {{"T:Width", -1},        {"T:Delay", -100},     {"T:Prescaler", -1},
                               {"T:TriggerCode", 256}, {"T:TriggerCode", -1}, {"T:FPMap", 65536},
                               {"T:TBMap", -1},        {"T:ExtEvent", 256},   {"T:BackDBus", 256},
                               {"T:CmlMode", 0x0001},  {"T:Dly0", 1024},      {"T:Dly1", -1}};

TEST(DeviceSupport, ValuesOutOfRangeAlarmAndTouchNoRegister) {
  inOwnProcess([] {
    Booted ioc;
    ASSERT_TRUE(ioc.start(KEL_TEST_DIR "/records.db"));
    Client &ca = ioc.ca();
    // Values the board holds, which the refused ones leave in VAL.
    ASSERT_TRUE(ca.put("T:Width", 8));
    ASSERT_TRUE(ca.put("T:TriggerCode", 1));
    for (const BadValue &row : kBadValues) {
      SCOPED_TRACE(std::string(row.pv) + " = " + std::to_string(row.value));
      const long held = ca.get(row.pv).value;
      kelsim_trace_clear();
      ASSERT_TRUE(ca.put(row.pv, row.value));
      EXPECT_EQ(takeTrace(), std::vector<Access>{});
      const Client::Value v = ca.get(row.pv);
      EXPECT_EQ(v.severity, INVALID_ALARM);
      EXPECT_EQ(v.value, held);
    }
    EXPECT_EQ(kelsim_peek32(ioc.ioc.board(), KOFF(MapRam[0][1].PulseTrigger)), 1u << 5);
    // The same record takes a good value again, out of alarm.
    ASSERT_TRUE(ca.put("T:Width", 5));
    EXPECT_EQ(ca.get("T:Width").severity, NO_ALARM);
    EXPECT_EQ(kelsim_peek32(ioc.ioc.board(), KOFF(Pulse[3].Width)), 5u);
  });
}

// A board closed after iocInit: its records go into alarm, keep the values
// they had and touch nothing (counts of the records' side, here after an
// overflow, stay counts, out of alarm); opened again under its name, they
// work again, the counts going on from where they were.
TEST(DeviceSupport, RecordsOfAClosedBoardAlarmAndTouchNothing) {
  inOwnProcess([] {
    Booted ioc;
    ASSERT_TRUE(ioc.start(KEL_TEST_DIR "/records.db"));
    Client &ca = ioc.ca();
    ASSERT_TRUE(ca.put("T:Delay", 40));
    ASSERT_TRUE(ca.put("T:Delay-RB.PROC", 1));
    kelsim_set_counters(ioc.ioc.board(), 1234, 0);
    ASSERT_TRUE(ca.put("T:Seconds.PROC", 1));
    for (const char *line : {"kelMapAction evr0 0 1 fifo 1", "kelMapRamEnable evr0 0 1", "kelEnable evr0 1"})
      ASSERT_EQ(iocshCmd(line), 0) << line;
    // More codes than the FIFO holds: the FIFO's events arrive, the rest
    // are lost and counted as one overflow.
    const std::vector<int> codes(KELSIM_FIFO_DEPTH + 10, 1);
    ASSERT_EQ(kelsim_receive_codes(ioc.ioc.board(), codes.data(), codes.size(), 1),
              static_cast<int>(codes.size()));
    ASSERT_TRUE(awaitHandler("evr0", [](const kelBoardCounts &c) { return c.events == KELSIM_FIFO_DEPTH; }));
    Client::Monitor m;
    ASSERT_TRUE(ca.monitor({"T:Ev1", "T:Overflows"}, m));
    ASSERT_TRUE(m.waitUntil([](const auto &updates) {
      long ev1 = -1, overflows = -1;
      for (const auto &u : updates)
        (u.pv == "T:Ev1" ? ev1 : overflows) = u.value;
      return ev1 == KELSIM_FIFO_DEPTH && overflows == 1;
    }));
    ASSERT_EQ(iocshCmd("kelClose evr0"), 0);
    kelsim_trace_clear();
    // Outputs are put to (the write refused, VAL back to the board's value),
    // inputs processed.
    struct Kept {
      const char *pv, *put;
      long value;
      short severity;
    };
    const Kept kept[] = {{"T:Enable", "T:Enable", 0, INVALID_ALARM},
                         {"T:Delay", "T:Delay", 40, INVALID_ALARM},
                         {"T:Delay-RB", "T:Delay-RB.PROC", 40, INVALID_ALARM},
                         {"T:Seconds", "T:Seconds.PROC", 1234, INVALID_ALARM},
                         {"T:Ev1", "T:Ev1.PROC", KELSIM_FIFO_DEPTH, NO_ALARM},
                         {"T:Overflows", "T:Overflows.PROC", 1, NO_ALARM}};
    for (const Kept &row : kept) {
      SCOPED_TRACE(row.pv);
      ASSERT_TRUE(ca.put(row.put, 1));
      const Client::Value v = ca.get(row.pv);
      EXPECT_EQ(v.severity, row.severity);
      EXPECT_EQ(v.value, row.value);
    }
    EXPECT_EQ(takeTrace(), std::vector<Access>{});
    ASSERT_EQ(iocshCmd((std::string("kelOpen evr0 ") + kNode).c_str()), 0);
    ASSERT_TRUE(ca.put("T:Overflows.PROC", 1));
    EXPECT_EQ(ca.get("T:Overflows").value, 1) << "the overflow count went back at the open";
    kelsim_trace_clear();
    ASSERT_TRUE(ca.put("T:Prescaler", 4));
    EXPECT_EQ(ca.get("T:Prescaler").severity, NO_ALARM);
    EXPECT_EQ(takeTrace(), (std::vector<Access>{W32(KOFF(Prescaler[2]), 4), R32(KOFF(Prescaler[2]), 4)}));
  });
}

// A trigger mapped by a console command stays when the record's code moves
// on; the record's own trigger bits are cleared.
TEST(DeviceSupport, TriggerCodeClearsOnlyTheBitsItSet) {
  inOwnProcess([] {
    Booted ioc;
    ASSERT_TRUE(ioc.start(KEL_TEST_DIR "/records.db"));
    Client &ca = ioc.ca();
    const int board = ioc.ioc.board();
    ASSERT_EQ(iocshCmd("kelSetPulseMap evr0 0 7 5 -1 -1"), 0);
    constexpr uint32_t kPulse5 = 1u << 5;
    for (int code : {7, 9, 0}) {
      SCOPED_TRACE(code);
      ASSERT_TRUE(ca.put("T:TriggerCode", code));
      EXPECT_EQ(kelsim_peek32(board, KOFF(MapRam[0][7].PulseTrigger)), kPulse5);
      EXPECT_EQ(kelsim_peek32(board, KOFF(MapRam[0][9].PulseTrigger)), code == 9 ? kPulse5 : 0u);
    }
  });
}

// Output records of TSE -2 get the time of their write; a register word
// with bit 31 set reads unsigned in an int64in record.
TEST(DeviceSupport, OutputsGetTheTimeOfTheWriteAndWordsReadUnsigned) {
  inOwnProcess([] {
    Booted ioc;
    ASSERT_TRUE(ioc.start(KEL_TEST_DIR "/records.db"));
    Client &ca = ioc.ca();
    epicsTimeStamp before;
    epicsTimeGetCurrent(&before);
    for (const char *pv : {"T:StampedWidth", "T:StampedEnable"}) {
      ASSERT_TRUE(ca.put(pv, 1));
      EXPECT_GE(ca.get(pv).stamp.secPastEpoch, before.secPastEpoch) << pv;
    }
    const uint32_t enables = kelsim_peek32(ioc.ioc.board(), KOFF(IrqEnable));
    ASSERT_NE(enables & EVR_IRQ_IRQEN, 0u);
    ASSERT_TRUE(ca.put("T:IrqEnableWord.PROC", 1));
    chid c = ca.channel("T:IrqEnableWord");
    ASSERT_NE(c, nullptr);
    double word = -1;
    ASSERT_EQ(ca_get(DBR_DOUBLE, c, &word), ECA_NORMAL);
    ASSERT_EQ(ca_pend_io(10.0), ECA_NORMAL);
    EXPECT_EQ(word, static_cast<double>(enables));
  });
}

// A delay module's two delays are loaded together: a put of one loads the
// other as last written, once the module is switched on.
TEST(DeviceSupport, ADelayModulesPutLoadsBothDelays) {
  inOwnProcess([] {
    Booted ioc;
    ASSERT_TRUE(ioc.start(KEL_TEST_DIR "/records.db"));
    Client &ca = ioc.ca();
    const int b = ioc.ioc.board();
    ASSERT_TRUE(ca.put("T:DlyEnable", 1));
    EXPECT_EQ(kelsim_univdly_disabled(b, 1), 0);
    ASSERT_TRUE(ca.put("T:DlyEnable-RB.PROC", 1));
    EXPECT_EQ(ca.get("T:DlyEnable-RB").value, 1);
    ASSERT_TRUE(ca.put("T:Dly0", 0x123));
    ASSERT_TRUE(ca.put("T:Dly1", 0x2A5));
    const size_t n = kelsim_univdly_latches(b, 1);
    ASSERT_EQ(n, 6u);
    kelsim_univdly_latch last{};
    ASSERT_EQ(kelsim_univdly_latch_get(b, 1, n - 2, &last), 0);
    // The word of delays 0x123 and 0x2A5, with the load's marker bits.
    EXPECT_EQ(last.word, 0xA53A92u);
    ASSERT_TRUE(ca.put("T:DlyEnable", 0));
    EXPECT_EQ(kelsim_univdly_disabled(b, 1), 1);
    ASSERT_TRUE(ca.put("T:DlyEnable-RB.PROC", 1));
    EXPECT_EQ(ca.get("T:DlyEnable-RB").value, 0);
  });
}

} // namespace
} // namespace kel::test
