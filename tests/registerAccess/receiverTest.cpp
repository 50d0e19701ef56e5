// Receiver control: each setter changes its one Control bit by a
// read-modify-write and answers with its getter; the violation flag is read
// and cleared by writing VIO alone.
#include "simBoard.h"

using namespace kel::test;

namespace {

using ReceiverTest = SimBoard;

// The mask makes the three bits under test start at zero, so each row adds back only the one it
// needs. Nearly all other bits are ones, so a setter that dropped a neighbour would show in the
// written word.
constexpr uint32_t kOthers = 0x17FFFFFF & ~(EVR_CTRL_MSEN | EVR_CTRL_FWD | EVR_CTRL_OUTEN);
// The board acts on a trigger bit written as one and clears it at once.
constexpr uint32_t kTriggers =
    EVR_CTRL_LTSLATCH | EVR_CTRL_LOGRST | EVR_CTRL_LOGEN | EVR_CTRL_LOGDIS | EVR_CTRL_RSFIFO;

struct SetterRow {
  const char *name;
  int (*setter)(volatile KelErRegs *, int);
  uint32_t bit;
  int arg;
  uint32_t before;
  int result; // the getter's answer after the write
};

TEST_F(ReceiverTest, SettersChangeOneBitAndAnswerWithTheirGetter) {
  const int msen = static_cast<int>(EVR_CTRL_MSEN);
  // The output rows expect the MSEN bit, not OUTEN: switching outputs on answers 0 while the
  // receiver is off. Results are bits in place, so an enabled receiver is a negative int, not 1.
  // The row with 5 shows that the argument counts as zero or nonzero.
  const SetterRow rows[] = {
      {"enable", EvrEnable, EVR_CTRL_MSEN, 1, kOthers, msen},
      {"enable with 5", EvrEnable, EVR_CTRL_MSEN, 5, kOthers, msen},
      {"disable", EvrEnable, EVR_CTRL_MSEN, 0, kOthers | EVR_CTRL_MSEN, 0},
      {"outputs on, receiver off", EvrOutputEnable, EVR_CTRL_OUTEN, 1, kOthers, 0},
      {"outputs on, receiver on", EvrOutputEnable, EVR_CTRL_OUTEN, 1, kOthers | EVR_CTRL_MSEN, msen},
      {"outputs off", EvrOutputEnable, EVR_CTRL_OUTEN, 0, kOthers | EVR_CTRL_OUTEN, 0},
      {"forwarding on", EvrEnableEventForwarding, EVR_CTRL_FWD, 1, kOthers, static_cast<int>(EVR_CTRL_FWD)},
      {"forwarding off", EvrEnableEventForwarding, EVR_CTRL_FWD, 0, kOthers | EVR_CTRL_FWD, 0},
  };
  for (const SetterRow &r : rows) {
    SCOPED_TRACE(r.name);
    // Trigger bits that the board still shows are written back as read.
    poke32(KOFF(Control), r.before);
    const uint32_t written = r.arg ? (r.before | r.bit) : (r.before & ~r.bit);
    EXPECT_EQ(r.setter(pEr, r.arg), r.result);
    // The write still carries the trigger bits, but the getter's read comes after the board has
    // dropped them, so the two words differ.
    const uint32_t after = written & ~kTriggers;
    EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(KOFF(Control), r.before), W32(KOFF(Control), written),
                                                R32(KOFF(Control), after)}));
  }
}

TEST_F(ReceiverTest, GettersAreOneReadOfTheBitInPlace) {
  poke32(KOFF(Control), 0xFFFFFFFF);
  EXPECT_EQ(EvrGetEnable(pEr), static_cast<int>(0x80000000));
  EXPECT_EQ(EvrGetEventForwarding(pEr), 0x40000000);
  poke32(KOFF(Control), ~(EVR_CTRL_MSEN | EVR_CTRL_FWD));
  EXPECT_EQ(EvrGetEnable(pEr), 0);
  EXPECT_EQ(EvrGetEventForwarding(pEr), 0);
  // Four getter calls and four accesses: no getter reads twice or writes.
  EXPECT_EQ(takeTrace().size(), 4u);
}

struct ViolationRow {
  const char *name;
  uint32_t flags;
  int clear;
  int result;
  std::vector<Access> trace;
  uint32_t flagsAfter;
};

TEST_F(ReceiverTest, ViolationIsReadAndClearedAlone) {
  const size_t f = KOFF(IrqFlag);
  // A flag written as one is cleared, so 0x3F with VIO written leaves 0x3E; writing back the whole
  // value read would lose the other flags too. With VIO not set, no write follows even when
  // clearing is asked for.
  const ViolationRow rows[] = {
      {"set, clear", 0x3F, 1, 1, {R32(f, 0x3F), W32(f, EVR_IRQ_VIO)}, 0x3E},
      {"set, clear with 7", 0x01, 7, 1, {R32(f, 0x01), W32(f, EVR_IRQ_VIO)}, 0x00},
      {"set, keep", 0x3F, 0, 1, {R32(f, 0x3F)}, 0x3F},
      {"clear flag, clear asked", 0x3E, 1, 0, {R32(f, 0x3E)}, 0x3E},
  };
  for (const ViolationRow &r : rows) {
    SCOPED_TRACE(r.name);
    poke32(f, r.flags);
    EXPECT_EQ(EvrGetViolation(pEr, r.clear), r.result);
    EXPECT_EQ(takeTrace(), r.trace);
    EXPECT_EQ(peek32(f), r.flagsAfter);
  }
}

TEST_F(ReceiverTest, FormFactorIsBits27To24OfTheVersion) {
  const struct {
    uint32_t version;
    // For 0x12345678 the low four bits of the top byte 0x12 give 2; 0xF0000000 gives 0 because
    // bits 31 to 28 are left out.
    int formFactor;
  } rows[] = {{0x12345678, 2}, {0x0F000000, 15}, {0xF0000000, 0}, {0x00FFFFFF, 0}};
  for (const auto &r : rows) {
    poke32(KOFF(FPGAVersion), r.version);
    EXPECT_EQ(EvrGetFormFactor(pEr), r.formFactor) << std::hex << r.version;
    EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(KOFF(FPGAVersion), r.version)}));
  }
}

} // namespace
