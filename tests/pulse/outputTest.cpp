// End to end: the board receives an event whose mapping entry triggers,
// sets or resets a pulse generator, and the generator's output follows as
// its enables allow, on the board clock.
#include "kelsimEvents.h"
#include "kelsimPulse.h"
#include "pulseTests.h"

using namespace kel::test;

namespace {

constexpr int kCode = 0x2A;
constexpr int kGen = 3;
constexpr int kBystander = 4; // obeys everything, named by no entry

class OutputTest : public SimBoard {
protected:
  // The bystander is enabled and obeys trigger, set and reset, so an action sent to the wrong
  // generator would raise its output. The board and mapping RAM 0 are enabled here because the
  // tests rely on received events being acted on.
  void SetUp() override {
    SimBoard::SetUp();
    EvrEnable(pEr, 1);
    EvrMapRamEnable(pEr, 0, 1);
    EvrSetPulseProperties(pEr, kBystander, 0, 1, 1, 1, 1);
  }

  // Uses a peek, so looking at the output adds nothing to the trace.
  int output(int gen) const { return (peek32(PULSE_REG(gen, Control)) & EVR_PULSE_PULSEOUT) ? 1 : 0; }
};

struct Step {
  uint64_t ticks; // board clock advanced by, then
  int out;        // the generator's PULSEOUT
};

struct OutputRow {
  const char *name;
  int neg, mapres, mapset, maptrig, ena;
  int trig, set, clear; // generator named by the entry, or -1
  int delay, width;
  std::vector<Step> steps; // the first right after the event
};

TEST_F(OutputTest, EventActionsDriveTheGeneratorAsItsEnablesAllow) {
  const int g = kGen;
  // In the first row the delay is 3 and the width 2: the output is low at ticks 0 and 2, high at 3
  // and 4, and low again from 5 on. In the last row the set raises the output at once, the pulse
  // of delay 2 and width 1 runs from tick 2 to 3, and its end lowers the output although nothing
  // reset it.
  const OutputRow rows[] = {
      {"trigger: delay, then width",
       0,
       0,
       0,
       1,
       1,
       g,
       -1,
       -1,
       3,
       2,
       {{0, 0}, {2, 0}, {1, 1}, {1, 1}, {1, 0}, {50, 0}}},
      {"trigger without delay", 0, 0, 0, 1, 1, g, -1, -1, 0, 4, {{0, 1}, {3, 1}, {1, 0}}},
      {"trigger without MAPTRIG", 0, 1, 1, 0, 1, g, -1, -1, 0, 4, {{0, 0}, {1, 0}}},
      {"trigger while disabled", 0, 1, 1, 1, 0, g, -1, -1, 0, 4, {{0, 0}, {1, 0}}},
      {"width 0: no pulse", 0, 0, 0, 1, 1, g, -1, -1, 1, 0, {{0, 0}, {1, 0}, {1, 0}}},
      {"negative: low pulse", 1, 0, 0, 1, 1, g, -1, -1, 1, 1, {{0, 1}, {1, 0}, {1, 1}}},
      {"set holds", 0, 0, 1, 0, 1, -1, g, -1, 0, 0, {{0, 1}, {1000, 1}}},
      {"set without MAPSET", 0, 1, 0, 1, 1, -1, g, -1, 0, 0, {{0, 0}}},
      {"set while disabled", 0, 0, 1, 0, 0, -1, g, -1, 0, 0, {{0, 0}}},
      {"set and reset: reset wins", 0, 1, 1, 0, 1, -1, g, g, 0, 0, {{0, 0}}},
      {"set, then the pulse ends it", 0, 0, 1, 1, 1, g, g, -1, 2, 1, {{0, 1}, {2, 1}, {1, 0}}},
  };
  // The board is not reset between rows, so its clock keeps running and the expected time is
  // carried along as a sum.
  uint64_t clock = kelsim_pulse_clock(board);
  for (const OutputRow &r : rows) {
    SCOPED_TRACE(r.name);
    EvrSetPulseParams(pEr, kGen, 1, r.delay, r.width);
    // Disabling the generator lowers an output that the row before may have left high, as after
    // "set holds".
    EvrSetPulseProperties(pEr, kGen, r.neg, 1, 0, 0, 0); // a fresh generator: disabled, output low
    EvrSetPulseProperties(pEr, kGen, r.neg, r.mapres, r.mapset, r.maptrig, r.ena);
    // Removes the generator from all three actions of this event code first. Otherwise a trigger
    // or set entry of an earlier row would still fire in this one.
    EvrClearPulseMap(pEr, 0, kCode, kGen, kGen, kGen);
    EvrSetPulseMap(pEr, 0, kCode, r.trig, r.set, r.clear);
    ASSERT_EQ(kelsim_receive(board, kCode), 1);
    // Each step's ticks count from the step before it, not from the event.
    for (const Step &s : r.steps) {
      kelsim_pulse_advance(board, s.ticks);
      clock += s.ticks;
      EXPECT_EQ(output(kGen), s.out) << "at tick " << clock;
      EXPECT_EQ(output(kBystander), 0);
    }
  }
  // Only the explicit advances move the clock; register accesses and received events take no board
  // time.
  EXPECT_EQ(kelsim_pulse_clock(board), clock);
}

TEST_F(OutputTest, ResetLowersAHeldOutputOnlyWithMAPRES) {
  EvrSetPulseMap(pEr, 0, 1, -1, kGen, -1);
  EvrSetPulseMap(pEr, 0, 2, -1, -1, kGen);
  // The pass without MAPRES comes first and leaves the output high, so the last event 1 of the
  // loop sets an output that is already up, and only the second pass lowers it.
  for (int mapres : {0, 1}) {
    SCOPED_TRACE(mapres);
    EvrSetPulseProperties(pEr, kGen, 0, mapres, 1, 0, 1);
    kelsim_receive(board, 1);
    ASSERT_EQ(output(kGen), 1);
    kelsim_receive(board, 2);
    EXPECT_EQ(output(kGen), mapres ? 0 : 1);
  }
  // Disabling the generator lowers its output as well.
  kelsim_receive(board, 1);
  // The 2s keep polarity and the three mapping flags, so clearing the enable bit is the only
  // change that can lower the output.
  EvrSetPulseProperties(pEr, kGen, 2, 2, 2, 2, 0);
  EXPECT_EQ(output(kGen), 0);
}

TEST_F(OutputTest, DumpShowsThePulseWhileItIsHigh) {
  EvrSetPulseParams(pEr, 0, 1, 5, 10);
  EvrSetPulseProperties(pEr, 0, 0, 0, 0, 1, 1);
  EvrSetPulseMap(pEr, 0, kCode, 0, -1, -1);
  kelsim_receive(board, kCode);
  const char *quiet = "Pulse 00 Presc 00000001 Delay 00000005 Width 0000000a Output 0 MAPTRIG ENA\n";
  const char *high = "Pulse 00 Presc 00000001 Delay 00000005 Width 0000000a Output 1 MAPTRIG ENA\n";
  EXPECT_EQ(printed([&] { EvrDumpPulses(pEr, 1); }), quiet);
  // With delay 5 and width 10 the pulse is high from tick 5 until tick 15, so this advance reaches
  // its first tick and the next one its end. Only the Output digit differs between the two texts.
  kelsim_pulse_advance(board, 5);
  EXPECT_EQ(printed([&] { EvrDumpPulses(pEr, 1); }), high);
  kelsim_pulse_advance(board, 10);
  EXPECT_EQ(printed([&] { EvrDumpPulses(pEr, 1); }), quiet);
}

} // namespace
