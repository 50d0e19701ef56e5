// argumentTest.cpp - bad arguments: a clear message and the usage, the
// command failed for the shell, and no access to the board; help; scripts
// that stop at the first failing command.
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "console.h"
#include "shellTests.h"

namespace kel::test {
namespace {

// One command line that must fail, with the message it must give. Both are literals that live as
// long as the program, so the table copies pointers only.
struct BadLine {
  const char *line;
  // Compared for equality, so it holds the complete line without its newline; the usage that
  // follows it is checked apart.
  const char *message; // the first line on standard error
};

// GoogleTest prints a parameter with this operator when a test is listed or fails. It has to stand
// in BadLine's own namespace to be found, and it shows the command line instead of the struct's
// raw bytes.
std::ostream &operator<<(std::ostream &os, const BadLine &b) { return os << b.line; }

// Many rows sit just past a limit, so they pin both the limit and the wording. Offset 0x40000 is
// 262144, one more than the last allowed 262143; mode 0x0c21 is 3105, one more than 3104, while
// mode 1 is in range and fails only on the bits outside 0x0c20. Rows with -1 or -3 for an unsigned
// value show that a negative number is refused and does not wrap to a large one. A row that
// changes a limit or a name list in the console needs the same change here.
const BadLine kBadLines[] = {
    {"kelEnable evr0", "kelEnable: 2 arguments wanted, 1 given"},
    {"kelEnable evr0 1 1", "kelEnable: 2 arguments wanted, 3 given"},
    {"kelEnable evr0 2", "kelEnable: on: '2' is not 0 or 1"},
    {"kelEnable evr9 1", "kelEnable: no board 'evr9' is open (kelBoards lists them)"},
    {"kelDumpPulses", "kelDumpPulses: at least 1 arguments wanted, 0 given"},
    {"kelDumpPulses evr0 33", "kelDumpPulses: count: '33' is outside 0..32"},
    {"kelSetPulseParams evr0 32 0 0 0", "kelSetPulseParams: pulse: '32' is outside 0..31"},
    {"kelSetPulseParams evr0 -1 0 0 0", "kelSetPulseParams: pulse: '-1' is outside 0..31"},
    {"kelSetPulseParams evr0 1 0 x 0", "kelSetPulseParams: delay: 'x' is no integer"},
    {"kelSetPulseParams evr0 1 0 10z 0", "kelSetPulseParams: delay: '10z' is no integer"},
    {"kelSetPulseParams evr0 1 0 0x100000000 0",
     "kelSetPulseParams: delay: '0x100000000' is outside 0..4294967295"},
    {"kelSetPulseParams evr0 0 0 -3 10", "kelSetPulseParams: delay: '-3' is outside 0..4294967295"},
    {"kelSetPulseParams evr0 0 -1 0 10", "kelSetPulseParams: presc: '-1' is outside 0..4294967295"},
    {"kelSetPulseProperties evr0 0 1 1 1 1 2", "kelSetPulseProperties: enable: '2' is not 0, 1 or - (keep)"},
    {"kelMapAction evr0 0 0 fifo 1", "kelMapAction: code: '0' is outside 1..255"},
    {"kelMapAction evr0 2 1 fifo 1", "kelMapAction: ram: '2' is outside 0..1"},
    {"kelMapAction evr0 0 1 blink 1",
     "kelMapAction: action: 'blink' is not one of fifo latch led forward log logstop sec0 sec1 tsclk rests "
     "resprsc hb"},
    {"kelMapRamEnable evr0 0 5", "kelMapRamEnable: on: '5' is not 0 or 1"},
    {"kelSetPulseMap evr0 0 1 32 -1 -1", "kelSetPulseMap: trig: '32' is outside -1..31"},
    {"kelSetFPOutMap evr0 16 0", "kelSetFPOutMap: output: '16' is outside 0..15"},
    {"kelSetTBOutMap evr0 0 0x10000", "kelSetTBOutMap: map: '0x10000' is outside 0..65535"},
    {"kelIrqEnable evr0 IRQEN|BOGUS", "kelIrqEnable: mask: 'IRQEN|BOGUS' is no number nor names from IRQEN "
                                      "DBUF PULSE EVENT HB FF VIO joined by |"},
    {"kelIrqEnable evr0 IRQEN|", "kelIrqEnable: mask: 'IRQEN|' is no number nor names from IRQEN "
                                 "DBUF PULSE EVENT HB FF VIO joined by |"},
    {"kelIrqFlags evr0 VIO++HB", "kelIrqFlags: clear: 'VIO++HB' is no number nor names from IRQEN "
                                 "DBUF PULSE EVENT HB FF VIO joined by |"},
    {"kelIrqFlags evr0 -1", "kelIrqFlags: clear: '-1' is outside 0..4294967295"},
    {"kelOpen evr1 /dev/kel-sim0 poll", "kelOpen: 'poll' is neither a scheme (fd or signal) nor takeover"},
    {"kelOpen evr1 /dev/kel-sim0 fd signal", "kelOpen: 'signal' is neither a scheme (fd or signal) nor takeover"},
    {"kelGetFIFOEvent evr0 0", "kelGetFIFOEvent: count: '0' is outside 1..512"},
    {"kelOpen evr0 /dev/kel-sim0", "kelOpen: a board 'evr0' is open already"},
    {"kelOpen bad/name /dev/kel-sim0",
     "kelOpen: board: 'bad/name' is no name (letters, digits, _ and -, at most 31)"},
    {"kelOpen evr1 /dev/kel-nothing",
     "kelOpen: /dev/kel-nothing: cannot open and map the board (No such file or directory)"},
    {"kelOpen evr1 /tmp", "kelOpen: /tmp: is no character device (a board's device node)"},
    {"kelOpen evr1 " KEL_SHELL_TEST_DIR "/configure.cmd",
     "kelOpen: " KEL_SHELL_TEST_DIR "/configure.cmd: is no character device (a board's device node)"},
    {"kelOpen evr1 /dev/null", "kelOpen: /dev/null: cannot open and map the board (No such device)"},
    {"kelSimEventFile evr0 /tmp", "kelSimEventFile: file: '/tmp' is a directory"},
    {"kelSimReceive evr0 1 256", "kelSimReceive: code: '256' is outside 0..255"},
    {"kelSimSequence evr0 10 1@0", "kelSimSequence: rates: '0' is no rate above 0 (events per second)"},
    {"kelSimSequence evr0 10 7", "kelSimSequence: rates: '7' is no code@hz item"},
    {"kelSimSequence evr0 10 300@1", "kelSimSequence: rates: '300' is no event code (0..255)"},
    {"kelSimSequence evr0 0 1@1", "kelSimSequence: count: '0' is outside 1..10000000"},
    {"kelSimEventFile evr0 /kel-no-such-file",
     "kelSimEventFile: /kel-no-such-file: No such file or directory"},
    {"kelSimEventFile evr0 /dev/null 0", "kelSimEventFile: hz: '0' is outside 0.001..1000000"},
    {"kelSimEventFile evr0 /dev/null inf", "kelSimEventFile: hz: 'inf' is no number"},
    {"kelSimClock evr0 -5", "kelSimClock: ticks: '-5' is outside 0..4294967295"},
    {"kelSimVcd evr0 -1 /tmp/kel.vcd", "kelSimVcd: ticks: '-1' is outside 0..4294967295"},
    {"kelSimFillFIFO evr0 256", "kelSimFillFIFO: code: '256' is outside 0..255"},
    {"kelSimPeek evr0 0x40000", "kelSimPeek: offset: '0x40000' is outside 0..262143"},
    {"kelSimPeek evr0 0x62", "kelSimPeek: offset: '0x62' is inside a 32-bit register"},
    {"kelSimPeek evr0 0x613", "kelSimPeek: offset: '0x613' is inside a 16-bit register"},
    {"kelSimPeek evr0 0x1800",
     "kelSimPeek: offset: '0x1800' is in a data buffer or GTXMem, which hold bytes, no registers"},
    {"kelSimPoke evr0 0x402 0x10000", "kelSimPoke: value: '0x10000' is outside 0..65535"},
    {"kelSimPoke evr0 0x60 -1", "kelSimPoke: value: '-1' is outside 0..4294967295"},
    {"kelSimDataBuf evr0 hello",
     "kelSimDataBuf: evr0: the board takes no data buffer now (kelDBufReceive starts the reception)"},
    {"kelSimClock evr0 -", "kelSimClock: ticks: '-' is no integer"},
    {"kelClockHz evr0 0.5", "kelClockHz: hz: '0.5' is outside 1..4294967296"},
    {"kelClockHz evr0 4294967297", "kelClockHz: hz: '4294967297' is outside 1..4294967296"},
    {"kelClockHz evr0 inf", "kelClockHz: hz: 'inf' is no number"},
    {"kelClockHz evr0 nan", "kelClockHz: hz: 'nan' is no number"},
    {"kelClockHz evr0 1MHz", "kelClockHz: hz: '1MHz' is no number"},
    {"kelHelp kelNothing", "kelHelp: 'kelNothing' is no command of the board (kelHelp lists them)"},
    {"kelSetExtEvent evr0 16 1 1 0", "kelSetExtEvent: input: '16' is outside 0..15"},
    {"kelSetExtEvent evr0 0 256 1 0", "kelSetExtEvent: code: '256' is outside 0..255"},
    {"kelSetBackEvent evr0 0 -1 1 0", "kelSetBackEvent: code: '-1' is outside 0..255"},
    {"kelSetBackEvent evr0 0 1 2 0", "kelSetBackEvent: edge: '2' is not 0 or 1"},
    {"kelSetBackDBus evr0 0 0x100", "kelSetBackDBus: bits: '0x100' is outside 0..255"},
    {"kelSetInputSens evr0 0 1 x", "kelSetInputSens: level: 'x' is not 0, 1 or - (keep)"},
    {"kelCmlEnable evr0 8 1", "kelCmlEnable: channel: '8' is outside 0..7"},
    {"kelSetCmlMode evr0 0 0x0c21", "kelSetCmlMode: mode: '0x0c21' is outside 0..3104"},
    {"kelSetCmlMode evr0 0 1", "kelSetCmlMode: mode: '1' has bits outside the mode field 0x0c20"},
    {"kelSetFineDelay evr0 0 -1", "kelSetFineDelay: delay: '-1' is outside 0..4294967295"},
    {"kelSetGpioDir evr0 0x100000000", "kelSetGpioDir: dir: '0x100000000' is outside 0..4294967295"},
    {"kelUnivDlyEnable evr0 3 1", "kelUnivDlyEnable: module: '3' is outside 0..2"},
    {"kelUnivDlySetDelay evr0 0 1024 0", "kelUnivDlySetDelay: dly0: '1024' is outside 0..1023"},
    {"kelUnivDlySetDelay evr0 2 0 -1", "kelUnivDlySetDelay: dly1: '-1' is outside 0..1023"},
    {"kelSetPrescalerTrig evr0 16 1", "kelSetPrescalerTrig: prescaler: '16' is outside 0..15"},
    {"kelSetDBusTrig evr0 8 1", "kelSetDBusTrig: bit: '8' is outside 0..7"},
    {"kelFracDiv evr0 -5", "kelFracDiv: word: '-5' is outside 0..4294967295"},
    {"kelPulseIrqMap evr0 1 2", "kelPulseIrqMap: at most 2 arguments wanted, 3 given"},
    {"kelTimestampDBus evr0 yes", "kelTimestampDBus: on: 'yes' is not 0 or 1"},
};

// Joins the fixture, which supplies run, out, err and the open board, with one row of the table as
// the parameter.
class BadArguments : public Shell, public ::testing::WithParamInterface<BadLine> {};

// The checks at the end compare with absolute values, not with a state taken before the command.
// They hold only while the fixture hands over evr0 open, with an empty access trace, an empty FIFO
// and the pulse clock at 0.
TEST_P(BadArguments, AreRefusedWithoutTouchingTheBoard) {
  const BadLine &b = GetParam();
  // The command's name is the text up to the first space: 13 characters of "kelDumpPulses evr0
  // 33". For a line without a space strcspn gives its full length, so the bare "kelDumpPulses" row
  // works too.
  const std::string name(b.line, strcspn(b.line, " "));
  // A result other than 0 is what lets a script stop at this line.
  EXPECT_NE(run(b.line), 0);
  EXPECT_EQ(out, "");
  // If the error text has no newline, find gives npos and substr takes the whole text, so the
  // comparison still works.
  EXPECT_EQ(err.substr(0, err.find('\n')), b.message);
  // Fetches the command's table entry, so the usage expected below comes from the table and need
  // not be repeated in each row. The assertion ends the test before a null entry could be read.
  const kelconsole::Command *cmd = kelconsole::findCommand(name.c_str());
  ASSERT_NE(cmd, nullptr);
  // The newline in front makes the usage start a line of its own after the message, and the one
  // behind makes the argument list end there, so a usage cut short or run on does not match.
  EXPECT_NE(err.find(std::string("\nusage: ") + cmd->name + " " + cmd->args + "\n"), std::string::npos)
      << err;
  EXPECT_EQ(kelsim_trace_len(), 0u) << "the board was accessed";
  // Rows such as kelSimFillFIFO with code 256 and kelSimClock with -5 aim at the simulator's FIFO
  // and clock, so these are checked besides the access trace.
  EXPECT_EQ(kelsim_fifo_count(board), 0u);
  EXPECT_EQ(kelsim_pulse_clock(board), 0u);
  // The one descriptor is that of evr0. A refused kelOpen that had opened its file and not closed
  // it would make it two.
  EXPECT_EQ(kelsim_open_fds(), 1);
}

// Makes one test of each row, so one bad row does not hide the others. No name generator is given,
// so the tests are numbered by position from 0, and a row put in the middle renumbers those after
// it.
INSTANTIATE_TEST_SUITE_P(Shell, BadArguments, ::testing::ValuesIn(kBadLines));

// Help ---------------------------------------------------------------------------------

TEST_F(Shell, EveryCommandIsRegisteredWithItsArgumentsAndListed) {
  ASSERT_EQ(run("kelHelp"), 0) << err;
  // A copy is needed: the later calls of run replace out, while each command is still looked up in
  // this list.
  const std::string list = out;
  // An ASSERT in a lambda returns from the lambda only, so a command that fails here does not keep
  // the loop below from checking the next one.
  auto check = [&](const kelconsole::Command &cmd) {
    const std::string usage = std::string(cmd.name) + " " + cmd.args;
    // This is the shell's own help, which prints the argument names given at registration.
    // Comparing it with the table's usage ties the registered definition to the text that kelHelp
    // shows.
    ASSERT_EQ(run(std::string("help ") + cmd.name), 0) << cmd.name;
    EXPECT_EQ(out, usage + "\n");
    // The summary must follow its usage line directly, indented by four spaces; finding the two
    // apart in the list would not do.
    EXPECT_NE(list.find(usage + "\n    " + cmd.summary + "\n"), std::string::npos) << cmd.name;
  };
  std::set<std::string> names;
  for (const kelconsole::CommandGroup &g : kelconsole::commandGroups()) {
    for (const kelconsole::Command &cmd : g.commands) {
      // Commands of a group marked elsewhere belong to another registrar, whose argument names may
      // differ from the table's, so they skip this check but still count for the duplicate check
      // below.
      if (!g.elsewhere)
        check(cmd);
      // insert reports false in second when the name is in the set already, so a name used twice
      // is caught even when the two entries stand in different groups.
      EXPECT_TRUE(names.insert(cmd.name).second) << cmd.name << " stands in two tables";
    }
  }
}

// This shell has the library's registrar, not the device support's.
TEST_F(Shell, CommandsOfOtherRegistrarsAreExplainedAndListedWhereRegistered) {
  ASSERT_EQ(run("kelHelp"), 0) << err;
  // The newline in front ties the match to the start of a line, so the name inside another
  // command's explanation does not count.
  EXPECT_NE(out.find("\nerapiDebugSet level\n    Sets the library's debug level"), std::string::npos) << out;
  EXPECT_NE(out.find("\nevrEEPROMFixup\n    Not supported on Linux"), std::string::npos) << out;
  // The search covers the whole list, so no other entry's text may mention this name either.
  EXPECT_EQ(out.find("kelTimeConfig"), std::string::npos) << out;
  // Asked for by name, a command that is not registered is still explained and the result is 0;
  // only the note at the end tells the difference.
  ASSERT_EQ(run("kelHelp kelTimeConfig"), 0) << err;
  EXPECT_EQ(out.substr(0, out.find('\n')), "kelTimeConfig board tickHz epoch");
  EXPECT_NE(out.find("(devKel.dbd).\n    Not registered in this IOC.\n"), std::string::npos) << out;
  ASSERT_EQ(run("kelHelp erapiDebugSet"), 0) << err;
  // The counterpart of the check above: the note must be missing for a command that this shell
  // does have.
  EXPECT_EQ(out.find("Not registered"), std::string::npos) << out;
}

// The README's reference is what printReference prints: kelShell -r makes it.
TEST_F(Shell, TheReadmeReferenceIsTheTables) {
  std::ifstream readme(KEL_CONSOLE_README);
  ASSERT_TRUE(readme) << KEL_CONSOLE_README;
  // The extra parentheses around the first iterator keep the line from being parsed as the
  // declaration of a function.
  const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
  // An array and not a pointer, because sizeof is used below to get its length.
  static constexpr char kMarker[] = "<!-- The tables below are printed by kelShell -r. -->\n\n";
  const size_t at = text.find(kMarker);
  // Must end the test: with at equal to npos the sum below would wrap round to a small offset and
  // compare some unrelated part of the README.
  ASSERT_NE(at, std::string::npos) << "no reference marker in " << KEL_CONSOLE_README;
  // The capture redirects the descriptor, while printed text may still wait in stdout's buffer.
  // The flushes on both sides keep earlier output out of the reference and the whole of the
  // reference in it.
  fflush(stdout);
  testing::internal::CaptureStdout();
  kelconsole::printReference();
  fflush(stdout);
  const std::string reference = testing::internal::GetCapturedStdout();
  // sizeof counts the terminating null, hence the minus 1. The substring runs to the end of the
  // file, so nothing may follow the tables in the README.
  EXPECT_EQ(text.substr(at + sizeof kMarker - 1), reference)
      << "update " << KEL_CONSOLE_README << " with kelShell -r";
}

TEST_F(Shell, HelpOfOneCommandExplainsIt) {
  ASSERT_EQ(run("kelHelp kelMapAction"), 0) << err;
  // The full text is compared, line breaks and indentation included, so rewording or rewrapping
  // this table entry means changing it here and in the README as well.
  EXPECT_EQ(out, "kelMapAction board ram code action on\n"
                 "    Sets (1) or clears (0) one action of event code (1..255) in mapping RAM ram.\n"
                 "    Actions: fifo (store in the FIFO), latch (latch the timestamp), led, forward,\n"
                 "    log (store in the log), logstop (stop the log, while stop-log events are on),\n"
                 "    sec0, sec1 (shift a 0 or a 1 into the seconds shift register), tsclk (clock\n"
                 "    the timestamp counter), rests (reset the timestamp counter and load the\n"
                 "    seconds from the shift register), resprsc (reset the prescalers), hb (raise\n"
                 "    the heartbeat flag).\n");
}

TEST_F(Shell, TheLibrarysOwnCommandsAreRegistered) {
  ASSERT_EQ(run("erapiDebugSet 7"), 0) << err;
  EXPECT_EQ(erapiDebug, 7u);
  ASSERT_EQ(run("evrEEPROMFixup"), 0) << err;
  // Although it begins with ERROR, the message arrives on standard output and the command counts
  // as successful, so it would not stop a script.
  EXPECT_EQ(out, "ERROR: command evrEEPROMFixupCall not supported in Linux.\n");
  // The debug level is a global of the process and outlasts the fixture, so it is put back for
  // tests that run later.
  erapiDebug = 0;
}

// Scripts ------------------------------------------------------------------------------

TEST_F(Shell, AScriptConfiguresTheBoard) {
  ASSERT_EQ(script(KEL_SHELL_TEST_DIR "/configure.cmd"), 0) << err;
  // Equality, not a test of single bits: a further bit set in Control by the script or by a
  // command fails here.
  EXPECT_EQ(peek32(KOFF(Control)), EVR_CTRL_MSEN | EVR_CTRL_OUTEN | EVR_CTRL_MAPENA | EVR_CTRL_MAPSEL);
  // Each mapping RAM has 256 items of 16 bytes, one per event code. Code 0x30 in RAM 1 is thus
  // item 256 + 48 = 304, at byte 4864 (0x1300) of MapRam.
  EXPECT_EQ(peek32(KOFF(MapRam) + (256 + 0x30) * 16), EVR_MAP_SAVE | EVR_MAP_LOGEVT);
  // Bit n of PulseSet stands for pulse n, so this is pulse 6, the one whose registers are checked
  // next.
  EXPECT_EQ(peek32(KOFF(MapRam) + (256 + 0x30) * 16 + offsetof(MapRamItemStruct, PulseSet)), 1u << 6);
  // Pulses lie 16 bytes apart, so pulse 6 starts 96 bytes into Pulse.
  EXPECT_EQ(peek32(KOFF(Pulse) + 6 * 16 + offsetof(PulseStruct, Width)), 1000u);
  EXPECT_EQ(peek32(KOFF(Pulse) + 6 * 16), EVR_PULSE_MAPSET | EVR_PULSE_ENA);
  // The output map has 16-bit entries, so output 3 is at byte 6 and is read with a 16-bit access.
  EXPECT_EQ(kelsim_peek16(board, KOFF(UnivOutMap) + 2 * 3), 0x3f);
  EXPECT_EQ(peek32(KOFF(IrqEnable)), EVR_IRQ_IRQEN | EVR_IRQ_EVENT);
}

TEST_F(Shell, AScriptStopsAtItsFirstFailingCommand) {
  EXPECT_NE(script(KEL_SHELL_TEST_DIR "/stops.cmd"), 0);
  // Searches the whole error text, as the message need not be its first line when a script is run.
  EXPECT_NE(err.find("kelSetPulseParams: 5 arguments wanted, 4 given"), std::string::npos) << err;
  EXPECT_EQ(peek32(KOFF(Control)), EVR_CTRL_FWD);                    // the line before the failing one ran
  // This tells something only while pulse 0's delay is 0 on the fixture's board and the script's
  // later line would set another value; keep both true when editing stops.cmd.
  EXPECT_EQ(peek32(KOFF(Pulse) + offsetof(PulseStruct, Delay)), 0u); // the one after it did not
}

} // namespace
} // namespace kel::test
