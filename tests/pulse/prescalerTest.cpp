// Prescalers and trigger masks: the polarity bit by a read-modify-write of
// Control, the divisors and masks written and answered by their read-back.
#include "pulseTests.h"

using namespace kel::test;

namespace {

using PrescalerTest = SimBoard;

TEST_F(PrescalerTest, PolaritySetsOrClearsOnlyItsControlBit) {
  // Any nonzero polarity sets bit 15 and 0 clears it, so 0xC7FF7F17 becomes 0xC7FFFF17. The result
  // is the bit in its place, 0x8000, and not 1.
  const struct {
    uint32_t before;
    int polarity;
    uint32_t written;
    int result;
  } rows[] = {
      {0x00000000, 5, EVR_CTRL_PRSCPOL, 0x8000},
      {0xC7FF7F17, 1, 0xC7FFFF17, 0x8000},
      {0xFFFFFFFF & ~EVR_CTRL_RSFIFO, 0, 0xFFFF7FF7, 0},
      {EVR_CTRL_PRSCPOL, -1, EVR_CTRL_PRSCPOL, 0x8000},
  };
  const size_t c = KOFF(Control);
  for (const auto &r : rows) {
    SCOPED_TRACE(r.before);
    poke32(c, r.before);
    EXPECT_EQ(EvrSetPrescalerPolarity(pEr, r.polarity), r.result);
    const std::vector<Access> trace = takeTrace();
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0], R32(c, r.before));
    EXPECT_EQ(trace[1], W32(c, r.written));
    // Only the register of the last read is compared, so a Control value that differs from the
    // word written would pass here.
    EXPECT_EQ(trace[2].off, c);
  }
}

struct SetterRow {
  const char *name;
  int (*set)(volatile KelErRegs *, int, int);
  size_t off; // register of index 3
};

TEST_F(PrescalerTest, SettersAnswerWhatTheBoardHolds) {
  const SetterRow rows[] = {{"divisor", EvrSetPrescaler, KOFF(Prescaler[3])},
                            {"prescaler mask", EvrSetPrescalerTrig, KOFF(PrescalerTrig[3])},
                            {"bus bit mask", EvrSetDBusTrig, KOFF(DBusTrig[3])}};
  for (const SetterRow &r : rows) {
    SCOPED_TRACE(r.name);
    // The setter returns the register as an int, so all bits set reads as -1. That is the stored
    // value and not an error.
    EXPECT_EQ(r.set(pEr, 3, -1), -1);
    EXPECT_EQ(takeTrace(), (std::vector<Access>{W32(r.off, 0xFFFFFFFF), R32(r.off, 0xFFFFFFFF)}));
    // A board that keeps only some bits shows them, not the argument.
    kelsim_set_keep_mask(board, static_cast<uint32_t>(r.off), 0x0000FFFF);
    // Clears the ones left by the call above, so the 0x5678 below can come only from the new
    // write, cut by the mask from 0x12345678.
    poke32(r.off, 0);
    EXPECT_EQ(r.set(pEr, 3, 0x12345678), 0x5678);
    EXPECT_EQ(takeTrace(), (std::vector<Access>{W32(r.off, 0x12345678), R32(r.off, 0x5678)}));
  }
}

TEST_F(PrescalerTest, GetterReadsTheDivisor) {
  // Indices 15 and 0 are the two ends used here, and the trace checks the address of each. As with
  // the setters, -1 is a plain register value.
  poke32(KOFF(Prescaler[15]), 0xFFFFFFFF);
  EXPECT_EQ(EvrGetPrescaler(pEr, 15), -1);
  poke32(KOFF(Prescaler[0]), 0x0001E848);
  EXPECT_EQ(EvrGetPrescaler(pEr, 0), 125000);
  EXPECT_EQ(takeTrace(),
            (std::vector<Access>{R32(KOFF(Prescaler[15]), 0xFFFFFFFF), R32(KOFF(Prescaler[0]), 125000)}));
}

} // namespace
