// The seconds and timestamp counters, their latch, the distributed-bus
// switch and the two clock dividers.
#include "eventTests.h"
#include "kelsimPulse.h"

using namespace kel::test;

namespace {

using TimestampTest = SimBoard;

TEST_F(TimestampTest, GettersAreOneReadOfTheirRegister) {
  const struct {
    const char *name;
    int (*fn)(volatile KelErRegs *);
    size_t reg;
  } rows[] = {
      {"seconds", EvrGetSecondsCounter, KOFF(SecondsCounter)},
      {"timestamp", EvrGetTimestampCounter, KOFF(TimestampEventCounter)},
      {"seconds latch", EvrGetSecondsLatch, KOFF(SecondsLatch)},
      {"fractional divider", EvrGetFracDiv, KOFF(FracDiv)},
      {"timestamp divider", EvrGetTimestampDivider, KOFF(EvCntPresc)},
  };
  kelsim_fill_pattern(board);
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // Bit 31 set comes back negative.
    poke32(r.reg, 0x80000001);
    EXPECT_EQ(r.fn(pEr), static_cast<int>(0x80000001));
    EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(r.reg, 0x80000001)}));
  }
}

TEST_F(TimestampTest, LatchTriggerCapturesBothCountersBeforeTheRead) {
  const uint32_t before = EVR_CTRL_MSEN | EVR_CTRL_DSDBUS | EVR_CTRL_MAPENA;
  poke32(KOFF(Control), before);
  kelsim_set_counters(board, 1000, 0x12345678);
  poke32(KOFF(TimestampLatch), 0xDEADBEEF);
  poke32(KOFF(SecondsLatch), 0xDEADBEEF);
  EXPECT_EQ(EvrGetTimestampLatch(pEr), 0x12345678);
  // One write with the trigger set, the latch read after it; the library
  // never writes the trigger back to zero.
  EXPECT_EQ(takeTrace(),
            (std::vector<Access>{R32(KOFF(Control), before), W32(KOFF(Control), before | EVR_CTRL_LTSLATCH),
                                 R32(KOFF(TimestampLatch), 0x12345678)}));
  // The seconds of the same latch, while the counters run on.
  kelsim_advance_counters(board, 1, 10);
  EXPECT_EQ(EvrGetSecondsLatch(pEr), 1000);
  EXPECT_EQ(EvrGetSecondsCounter(pEr), 1001);
  EXPECT_EQ(EvrGetTimestampCounter(pEr), 0x12345682);
  for (const Access &a : takeTrace())
    EXPECT_FALSE(a.write);
}

// The counter counts the board's event clock over its divider (0 counting
// as 1); the reset code zeroes it and restarts the divider. Taken from the
// distributed bus it counts the codes mapped to TSCLK instead.
TEST_F(TimestampTest, TheCounterCountsTheEventClockOverItsDivider) {
  const int rests = 0x7d, tsclk = 0x7c;
  const struct {
    int divider, bus;
    int clocked, afterReset, afterTsclk; // 10 ticks; the reset, 7 ticks; two TSCLK
  } rows[] = {
      {0, 0, 10, 7, 7}, {1, 0, 10, 7, 7}, {3, 0, 3, 2, 2}, {4, 0, 2, 1, 1}, {1, 1, 0, 0, 2},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << "divider " << r.divider << " bus " << r.bus);
    kelsim_board_reset(board);
    poke32(mapWord(0, rests, MAPF(IntEvent)), EVR_MAP_RESTS);
    poke32(mapWord(0, tsclk, MAPF(IntEvent)), EVR_MAP_TSCLK);
    EvrMapRamEnable(pEr, 0, 1);
    EvrEnable(pEr, 1);
    EvrSetTimestampDivider(pEr, r.divider);
    EvrSetTimestampDBus(pEr, r.bus);
    kelsim_pulse_advance(board, 10);
    EXPECT_EQ(EvrGetTimestampCounter(pEr), r.clocked);
    kelsim_receive(board, rests);
    kelsim_pulse_advance(board, 7);
    EXPECT_EQ(EvrGetTimestampCounter(pEr), r.afterReset);
    kelsim_receive(board, tsclk);
    kelsim_receive(board, tsclk);
    EXPECT_EQ(EvrGetTimestampCounter(pEr), r.afterTsclk);
  }
  // A lower divider: the next tick counts, then every divider ticks.
  kelsim_board_reset(board);
  EvrSetTimestampDivider(pEr, 8);
  kelsim_pulse_advance(board, 6);
  EvrSetTimestampDivider(pEr, 2);
  kelsim_pulse_advance(board, 1);
  EXPECT_EQ(EvrGetTimestampCounter(pEr), 1);
  kelsim_pulse_advance(board, 3);
  EXPECT_EQ(EvrGetTimestampCounter(pEr), 2);
}

TEST_F(TimestampTest, DBusSwitchChangesOnlyItsBit) {
  const struct {
    uint32_t before;
    int enable;
    uint32_t written;
  } rows[] = {
      {0x00000000, 1, EVR_CTRL_DSDBUS},
      {0x8000BB10, 5, 0x8000FB10},
      {0xFFFFFFFF & ~0x000004E8u, 0, 0xFFFFBFFF & ~0x000004E8u},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.before << " enable " << r.enable);
    poke32(KOFF(Control), r.before);
    EXPECT_EQ(EvrSetTimestampDBus(pEr, r.enable), static_cast<int>(r.written));
    EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(KOFF(Control), r.before), W32(KOFF(Control), r.written),
                                                R32(KOFF(Control), r.written)}));
  }
}

TEST_F(TimestampTest, DividersAreWrittenUnchangedAndReadBack) {
  const struct {
    const char *name;
    int (*fn)(volatile KelErRegs *, int);
    size_t reg;
  } rows[] = {
      {"timestamp divider", EvrSetTimestampDivider, KOFF(EvCntPresc)},
      {"fractional divider", EvrSetFracDiv, KOFF(FracDiv)},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.fn(pEr, -5), -5);
    EXPECT_EQ(takeTrace(), (std::vector<Access>{W32(r.reg, 0xFFFFFFFB), R32(r.reg, 0xFFFFFFFB)}));
    // The result is what the board kept, not the argument.
    kelsim_set_keep_mask(board, static_cast<uint32_t>(r.reg), 0x0000FFFF);
    EXPECT_EQ(r.fn(pEr, 0x12340042), static_cast<int>(0xFFFF0042));
    takeTrace();
  }
  EXPECT_EQ(EvrGetFracDiv(pEr), static_cast<int>(0xFFFF0042));
}

} // namespace
