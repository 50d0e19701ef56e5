// Diagnostic counters: one enable word for all, a two-store reset, and one
// read per counter; an index outside the bank reads nothing.
#include <climits>

#include "kelsimDiag.h"
#include "simBoard.h"

using namespace kel::test;

namespace {

using CounterTest = SimBoard;

constexpr size_t kCE = KOFF(DiagCE);
constexpr size_t kReset = KOFF(DiagReset);

// Counters are consecutive 32-bit words, so index 31 lies 124 bytes past the first. The index is
// not checked; callers here pass only 0 to 31.
size_t counterOff(int idx) { return KOFF(DiagCounter) + 4 * static_cast<size_t>(idx); }

// One call of the enable function: result is both its return value and, taken as unsigned, the
// word the read-back must show in the trace.
struct EnableRow {
  const char *name;
  int enable;
  uint32_t keep; // the bits of DiagCE that the board takes
  uint32_t written;
  int result;
};

TEST_F(CounterTest, EnableWritesAllOrNothingAndAnswersWithTheReadBack) {
  const EnableRow rows[] = {
      {"on", 1, 0xFFFFFFFF, 0xFFFFFFFF, -1},
      {"on with 2", 2, 0xFFFFFFFF, 0xFFFFFFFF, -1},
      {"on with -1", -1, 0xFFFFFFFF, 0xFFFFFFFF, -1},
      {"off", 0, 0xFFFFFFFF, 0, 0},
      {"board takes the low half", 1, 0x0000FFFF, 0xFFFFFFFF, 0x0000FFFF},
  };
  for (const EnableRow &r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts from a cleared word, so a value left by the row before can't pass for this
    // row's write.
    poke32(kCE, 0);
    kelsim_set_keep_mask(board, kCE, r.keep);
    EXPECT_EQ(EvrEnableDiagCounters(pEr, r.enable), r.result);
    EXPECT_EQ(takeTrace(),
              (std::vector<Access>{W32(kCE, r.written), R32(kCE, static_cast<uint32_t>(r.result))}));
  }
}

// The enable word as the board kept it, in one read.
TEST_F(CounterTest, EnableIsReadBackWhole) {
  kelsim_set_keep_mask(board, kCE, 0x0000FFFF);
  EvrEnableDiagCounters(pEr, 1);
  takeTrace();
  EXPECT_EQ(EvrGetDiagEnable(pEr), 0x0000FFFF);
  EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(kCE, 0x0000FFFF)}));
}

TEST_F(CounterTest, ClearIsTwoStoresThatLeaveResetAtZero) {
  // A nonzero enable word shows that the clear leaves the enables as they were.
  poke32(kCE, 0x12345678);
  EvrClearDiagCounters(pEr);
  EXPECT_EQ(takeTrace(), (std::vector<Access>{W32(kReset, 0xFFFFFFFF), W32(kReset, 0)}));
  EXPECT_EQ(peek32(kReset), 0u);
  EXPECT_EQ(peek32(kCE), 0x12345678u);
}

TEST_F(CounterTest, EachIndexReadsItsOwnCounter) {
  // Each counter gets a distinct value with bit 31 set, such as 0x80001008 for index 1, so a read
  // of the wrong counter shows.
  for (int i = 0; i < EVR_DIAG_COUNTERS; ++i)
    poke32(counterOff(i), 0x80000000u | static_cast<uint32_t>(i * 0x1001 + 7));
  for (int i : {0, 1, 17, 31}) {
    SCOPED_TRACE(i);
    const uint32_t want = peek32(counterOff(i));
    EXPECT_EQ(EvrGetDiagCounter(pEr, i), want);
    EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(counterOff(i), want)}));
  }
}

TEST_F(CounterTest, IndexOutsideTheBankReadsNothing) {
  kelsim_fill_pattern(board);
  // 32 is the first index past the bank; the extremes catch a bounds check that overflows.
  for (int idx : {-1, 32, 33, 64, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(idx);
    EXPECT_EQ(EvrGetDiagCounter(pEr, idx), EVR_DIAG_NOCOUNTER);
    EXPECT_TRUE(takeTrace().empty());
  }
}

// On the board: the counters count only while enabled, and a clear brings
// them to zero and lets them count again.
TEST_F(CounterTest, CountersRunWhileEnabledAndStartAgainAfterAClear) {
  // Counter i advances by n + i, so neighbours differ: after advanceAll(10) counter 5 holds 15.
  const auto advanceAll = [this](uint32_t n) {
    for (int i = 0; i < EVR_DIAG_COUNTERS; ++i)
      kelsim_diag_advance(board, i, n + static_cast<uint32_t>(i));
  };
  EvrEnableDiagCounters(pEr, 0);
  advanceAll(10);
  EXPECT_EQ(EvrGetDiagCounter(pEr, 5), 0u) << "stopped";

  EvrEnableDiagCounters(pEr, 1);
  advanceAll(10);
  for (int i = 0; i < EVR_DIAG_COUNTERS; ++i)
    EXPECT_EQ(EvrGetDiagCounter(pEr, i), 10u + static_cast<uint32_t>(i)) << i;

  EvrClearDiagCounters(pEr);
  for (int i = 0; i < EVR_DIAG_COUNTERS; ++i)
    EXPECT_EQ(EvrGetDiagCounter(pEr, i), 0u) << i;
  advanceAll(3);
  EXPECT_EQ(EvrGetDiagCounter(pEr, 0), 3u) << "counting again after the clear";
  EXPECT_EQ(EvrGetDiagCounter(pEr, 31), 34u);

  // Disabling must hold the counts, not zero them: counter 31 stays at 3 + 31 = 34.
  EvrEnableDiagCounters(pEr, 0);
  advanceAll(100);
  EXPECT_EQ(EvrGetDiagCounter(pEr, 31), 34u) << "held while stopped";
}

} // namespace
