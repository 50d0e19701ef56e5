// GPIO pins and the universal delay modules behind them: the plain register
// operations, the module switch, and loads shifted into the simulated
// modules bit by bit.
#include <set>

#include "kelsimPulse.h"
#include "pulseTests.h"

using namespace kel::test;

namespace {

using GpioTest = SimBoard;

// Both setters answer with their read-back, not with the argument: 0x123456A5 under the mask
// 0xFF0F is kept, and returned, as 0x5605.
TEST_F(GpioTest, PlainOperationsAnswerWhatTheBoardShows) {
  kelsim_set_keep_mask(board, KOFF(GPIODir), 0x00000FFF);
  EXPECT_EQ(EvrSetGPIODir(pEr, -1), 0x00000FFF);
  kelsim_set_keep_mask(board, KOFF(GPIOOut), 0x0000FF0F);
  EXPECT_EQ(EvrSetGPIOOut(pEr, 0x123456A5), 0x00005605);
  EXPECT_EQ(takeTrace(),
            (std::vector<Access>{W32(KOFF(GPIODir), 0xFFFFFFFF), R32(KOFF(GPIODir), 0x00000FFF),
                                 W32(KOFF(GPIOOut), 0x123456A5), R32(KOFF(GPIOOut), 0x00005605)}));
  // Output pins carry GPIOOut, the others what the outside drives.
  kelsim_gpio_drive(board, 0xFFFF00F0);
  // Direction 0xFFF makes the low 12 pins outputs, so they show 0x605 from GPIOOut and the F0
  // driven from outside is ignored there. Pins 12 to 31 are inputs and show the driven 0xFFFF0,
  // not the 5 that GPIOOut holds in bits 12 to 15.
  EXPECT_EQ(EvrGetGPIOIn(pEr), static_cast<int>(0xFFFF0605));
  EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(KOFF(GPIOIn), 0xFFFF0605)}));
}

TEST_F(GpioTest, GettersAreOneReadOfTheirRegister) {
  const struct {
    int (*get)(volatile KelErRegs *);
    size_t off;
  } rows[] = {{EvrGetGPIOOut, KOFF(GPIOOut)}, {EvrGetGPIODir, KOFF(GPIODir)}};
  for (const auto &r : rows) {
    // Refills all registers for each getter, so reading a wrong one is unlikely to give the
    // expected value; the poke must come after it.
    kelsim_fill_pattern(board);
    poke32(r.off, 0x80000A05);
    takeTrace();
    EXPECT_EQ(r.get(pEr), static_cast<int>(0x80000A05));
    EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(r.off, 0x80000A05)}));
  }
}

// before and after are GPIOOut around the call; dir is the whole word expected in GPIODir.
struct EnableRow {
  int dlymod, enable;
  uint32_t before, dir, after;
};

// The disable pin is 0x8 shifted left by four bits per position: 0x8, 0x80, 0x800. Enable 0 raises
// it and any other value, 5 and -1 included, lowers it, with the remaining output bits kept. The
// direction is written without being read first: 0xFF for positions 0 and 1, 0xFFF for position 2.
TEST_F(GpioTest, EnableSetsTheDirectionThenDrivesTheDisablePin) {
  const EnableRow rows[] = {
      {1, 0, 0x00000000, 0x000000FF, 0x00000080}, {1, 5, 0xFFFFFFFF, 0x000000FF, 0xFFFFFF7F},
      {0, 0, 0x12340000, 0x000000FF, 0x12340008}, {0, 1, 0x00000008, 0x000000FF, 0x00000000},
      {2, 0, 0x00000000, 0x00000FFF, 0x00000800}, {2, -1, 0xFFFFFFFF, 0x00000FFF, 0xFFFFF7FF},
  };
  for (const EnableRow &r : rows) {
    SCOPED_TRACE(testing::Message() << "position " << r.dlymod << " enable " << r.enable);
    poke32(KOFF(GPIOOut), r.before);
    EXPECT_EQ(EvrUnivDlyEnable(pEr, r.dlymod, r.enable), 0);
    EXPECT_EQ(takeTrace(), (std::vector<Access>{W32(KOFF(GPIODir), r.dir), R32(KOFF(GPIOOut), r.before),
                                                W32(KOFF(GPIOOut), r.after)}));
    // The module sees its disable pin, position 2 included.
    EXPECT_EQ(kelsim_univdly_disabled(board, r.dlymod), r.enable == 0);
  }
}

// Copies out every latch the simulated module has recorded so far, oldest first. The record grows
// over a test, so callers note the count before a load and look only at the entries after it.
std::vector<kelsim_univdly_latch> latches(int board, int dlymod) {
  std::vector<kelsim_univdly_latch> all(kelsim_univdly_latches(board, dlymod));
  for (size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(kelsim_univdly_latch_get(board, dlymod, i, &all[i]), 0);
  return all;
}

class DelayLoadTest : public SimBoard, public testing::WithParamInterface<int> {};

// Each delay is cut to 10 bits and spread over the 24-bit word. The low 4 bits of dly0 go to bits
// 12-15 and its upper 6 to bits 0-5; the low 8 bits of dly1 go to bits 16-23 and its upper 2 to
// bits 8-9. So 0x123 gives 0x3012, 0x2A5 gives 0xA50200, and together they make 0xA53212.
TEST_P(DelayLoadTest, LoadReachesTheModuleAsTheWordItsMarkedTwinAndTheWordAgain) {
  const int pos = GetParam();
  const struct {
    int dly0, dly1;
    uint32_t word;
  } rows[] = {
      {0x123, 0x2A5, 0xA53212}, {0x3FF, 0, 0x00F03F},     {0, 0x3FF, 0xFF0300},
      {0, 0, 0x000000},         {0x7FF, 0x400, 0x00F03F}, {-1, -1, 0xFFF33F},
  };
  // Makes the pins outputs and lowers the disable pin, without which the load would not reach the
  // module as an enabled one.
  ASSERT_EQ(EvrUnivDlyEnable(pEr, pos, 1), 0);
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.dly0 << " " << r.dly1);
    const size_t seen = kelsim_univdly_latches(board, pos);
    takeTrace();
    EXPECT_EQ(EvrUnivDlySetDelay(pEr, pos, r.dly0, r.dly1), 0);
    const std::vector<Access> trace = takeTrace();
    // One read of GPIOOut followed by 222 writes: the register is read once and every later pin
    // state is worked out from that value. The read gives 0 for each row because a load leaves the
    // serial pins low again.
    ASSERT_EQ(trace.size(), 223u);
    EXPECT_EQ(trace[0], R32(KOFF(GPIOOut), 0));
    for (size_t i = 1; i < trace.size(); ++i)
      ASSERT_TRUE(trace[i].write && trace[i].off == KOFF(GPIOOut) && trace[i].width == 4) << i;
    const std::vector<kelsim_univdly_latch> got = latches(board, pos);
    ASSERT_EQ(got.size(), seen + 3);
    // The twin differs by 0x880, two bits that neither delay field uses, so the mark cannot alter
    // a delay.
    const uint32_t words[] = {r.word, r.word | 0x880, r.word};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(got[seen + i].word, words[i]) << i;
      EXPECT_EQ(got[seen + i].shifts, 24u) << i;
      EXPECT_EQ(got[seen + i].disabled, 0) << i;
    }
  }
  // The pins of all positions share one register, so a wrong shift would show up as latches in
  // another module.
  for (int other = 0; other < 3; ++other) {
    if (other != pos) {
      EXPECT_EQ(kelsim_univdly_latches(board, other), 0u) << other;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPosition, DelayLoadTest, testing::Values(0, 1, 2));

// With every other pin low, the values written are the serial pins themselves. Bits 0 and 1 may be
// high together (3), but bit 2 is only ever raised alone (4); 5, 6 and 7 must not occur.
TEST_F(GpioTest, LoadFromAllLowDrivesOnlyTheFiveSerialValues) {
  EvrSetGPIODir(pEr, 0xFF);
  EvrSetGPIOOut(pEr, 0);
  takeTrace();
  EvrUnivDlySetDelay(pEr, 0, 0x2AA, 0x155);
  std::set<uint64_t> values;
  for (const Access &a : takeTrace())
    if (a.write)
      values.insert(a.value);
  EXPECT_EQ(values, (std::set<uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(peek32(KOFF(GPIOOut)), 0u);
}

struct KeptPinsRow {
  const char *name;
  int pos;
  uint32_t dir, before;
  uint32_t base; // every write is base plus the position's serial pins
};

// Loads for positions 0 and 1 clear 0x77, so 0xA5A5A5FF becomes 0xA5A5A588; a load for position 2
// clears 0x777, so 0xF77 becomes 0x800. Everything else, disable pins included, must stay the same
// in every write.
TEST_F(GpioTest, LoadKeepsEveryOtherPinAndLowersTheSerialPins) {
  const KeptPinsRow rows[] = {
      // Positions 0 and 1 lower the serial pins of both and keep bits 8-10.
      {"position 0", 0, 0xFF, 0xA5A5A5FF, 0xA5A5A588},
      {"position 1", 1, 0xFF, 0x5A5A5A77, 0x5A5A5A00},
      // Position 2 also lowers its own, so a load starting with its clock
      // high still shifts 24 bits.
      {"position 2", 2, 0xFFF, 0x00000F77, 0x00000800},
  };
  for (const KeptPinsRow &r : rows) {
    SCOPED_TRACE(r.name);
    EvrSetGPIODir(pEr, static_cast<int>(r.dir));
    EvrSetGPIOOut(pEr, static_cast<int>(r.before));
    const size_t seen = kelsim_univdly_latches(board, r.pos);
    takeTrace();
    EvrUnivDlySetDelay(pEr, r.pos, 0x123, 0x2A5);
    const uint32_t serial = (EVR_UNIVDLY_DIN | EVR_UNIVDLY_SCLK | EVR_UNIVDLY_LCLK) << (4 * r.pos);
    const std::vector<Access> trace = takeTrace();
    // Starts at 1 because the first access is the read, which still shows the serial pins as they
    // were before.
    for (size_t i = 1; i < trace.size(); ++i)
      ASSERT_EQ(trace[i].value & ~uint64_t{serial}, r.base) << i;
    EXPECT_EQ(trace.back().value, r.base);
    const std::vector<kelsim_univdly_latch> got = latches(board, r.pos);
    ASSERT_EQ(got.size(), seen + 3);
    // The middle latch is the marked word, 0xA53212 with 0x880 added, which makes 0xA53A92.
    const kelsim_univdly_latch &second = got[seen + 1];
    EXPECT_EQ(second.word, 0xA53A92u);
    EXPECT_EQ(second.shifts, 24u);
    // The module sees only pins that are outputs, hence the mask with dir: for position 0 that
    // leaves 0x88.
    EXPECT_EQ(second.pins & ~serial, r.base & r.dir);
    // Positions 0 and 2 start with their disable pin high and still latch all three words, so a
    // load neither needs an enabled module nor enables it.
    EXPECT_EQ(second.disabled, (r.base & (EVR_UNIVDLY_DIS << (4 * r.pos))) != 0);
  }
}

// Direction 0x0F leaves pins 4 to 7 as inputs, so nothing written for position 1 arrives. The same
// load at position 0 gives the usual three latches, which shows that the direction alone made the
// difference.
TEST_F(GpioTest, LoadDoesNotReachAModuleWhosePinsAreInputs) {
  EvrSetGPIODir(pEr, 0x0F);
  EvrUnivDlySetDelay(pEr, 1, 0x123, 0x2A5);
  EXPECT_EQ(kelsim_univdly_latches(board, 1), 0u);
  EvrUnivDlySetDelay(pEr, 0, 0x123, 0x2A5);
  EXPECT_EQ(kelsim_univdly_latches(board, 0), 3u);
}

} // namespace
