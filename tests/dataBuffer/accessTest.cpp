// The board's rule for its data buffer areas: single bytes, each copy from
// the area's first byte up in address order, each byte once. Accesses made
// through the window as a program would make them; the board flags every
// other width and every byte out of that order.
#include <vector>

#include "simBoard.h"

using namespace kel::test;

namespace {

constexpr size_t kRx = KOFF(Databuf);
constexpr size_t kTx = KOFF(TxDatabuf);

struct Step {
  size_t off;
  unsigned width;
  bool write;
};

Step R(size_t off, unsigned width = 1) { return {off, width, false}; }
Step W(size_t off, unsigned width = 1) { return {off, width, true}; }

struct Flag {
  int kind;
  size_t step; // the access flagged
};

struct RuleRow {
  const char *name;
  std::vector<Step> steps;
  std::vector<Flag> flags;
};

template <typename T> void touch(volatile uint8_t *p, bool write, uint64_t value) {
  auto *q = reinterpret_cast<volatile T *>(p);
  if (write)
    *q = static_cast<T>(value);
  else
    (void)*q;
}

class AccessRuleTest : public SimBoard {
protected:
  // One load or store of the step's width through the window; a store
  // writes bytes of its own, which the board takes all the same.
  void run(const Step &s) const {
    volatile uint8_t *p = reinterpret_cast<volatile uint8_t *>(pEr) + s.off;
    const uint64_t value = 0x0102030405060708ull + s.off;
    if (s.width == 1)
      touch<uint8_t>(p, s.write, value);
    else if (s.width == 4)
      touch<uint32_t>(p, s.write, value);
    else
      touch<uint64_t>(p, s.write, value);
  }
};

TEST_F(AccessRuleTest, OtherWidthsAndBytesOutOfOrderAreFlagged) {
  const RuleRow rows[] = {
      {"a copy in order, then another from the first byte",
       {R(kRx), R(kRx + 1), R(kRx + 2), R(kRx), R(kRx + 1)},
       {}},
      {"copies of both areas interleaved, a register read between bytes",
       {W(kTx), R(kRx), W(kTx + 1), R(KOFF(DataBufControl), 4), R(kRx + 1)},
       {}},
      {"an 8-byte store", {W(kTx, 8)}, {{KELSIM_V_WIDTH, 0}}},
      {"an 8-byte load", {R(kRx, 8)}, {{KELSIM_V_WIDTH, 0}}},
      {"a 12-byte copy as two overlapping 8-byte stores",
       {W(kTx, 8), W(kTx + 4, 8)},
       {{KELSIM_V_WIDTH, 0}, {KELSIM_V_WIDTH, 1}}},
      {"a 32-bit load inside the area", {R(kRx + 4, 4)}, {{KELSIM_V_WIDTH, 0}}},
      {"a byte skipped", {R(kRx), R(kRx + 1), R(kRx + 3)}, {{KELSIM_V_ORDER, 2}}},
      {"a byte twice", {W(kTx), W(kTx + 1), W(kTx + 1)}, {{KELSIM_V_ORDER, 2}}},
      // Flagged where the order breaks; the copy goes on from there.
      {"a copy begun past the first byte", {R(kRx + 5), R(kRx + 6)}, {{KELSIM_V_ORDER, 0}}},
      {"downwards from the last byte",
       {W(kTx + 2047), W(kTx + 2046)},
       {{KELSIM_V_ORDER, 0}, {KELSIM_V_ORDER, 1}}},
      {"the direction changed within a copy", {W(kTx), R(kTx + 1)}, {{KELSIM_V_ORDER, 1}}},
      {"a copy taken up in the other area", {R(kRx), R(kTx + 1)}, {{KELSIM_V_ORDER, 1}}},
  };
  for (const RuleRow &r : rows) {
    SCOPED_TRACE(r.name);
    kelsim_board_reset(board);
    kelsim_violations_clear();
    for (const Step &s : r.steps)
      run(s);
    std::vector<kelsim_violation> want;
    for (const Flag &f : r.flags) {
      const Step &s = r.steps[f.step];
      want.push_back({board, f.kind, static_cast<uint32_t>(s.off), static_cast<uint8_t>(s.width), s.write});
    }
    ASSERT_EQ(kelsim_violations(), want.size()) << describeViolations();
    for (size_t i = 0; i < want.size(); ++i) {
      kelsim_violation v;
      ASSERT_EQ(kelsim_violation_get(i, &v), 0);
      EXPECT_EQ(v.kind, want[i].kind) << i;
      EXPECT_EQ(v.off, want[i].off) << i;
      EXPECT_EQ(v.width, want[i].width) << i;
      EXPECT_EQ(v.write, want[i].write) << i;
    }
  }
  kelsim_violations_clear();
}

} // namespace
