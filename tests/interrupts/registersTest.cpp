// Interrupt flags and enables: each operation's accesses and result, IrqEnable
// bit 30 kept, and the board's interrupt line that these registers drive.
#include "kelsimIrq.h"
#include "simBoard.h"

using namespace kel::test;

namespace {

using IrqRegistersTest = SimBoard;

// One call on a prepared board: the three registers are set from flags, enable and map, call runs
// with arg, then its return value must equal result and its register accesses must equal trace, in
// the same order.
struct RegisterRow {
  const char *name;
  uint32_t flags, enable, map; // the board before the call
  int (*call)(volatile KelErRegs *, int);
  int arg;
  std::vector<Access> trace;
  int result;
};

// The unused int gives the getters the setters' signature, so one function pointer type in the
// table fits both.
int getIrqFlags(volatile KelErRegs *pEr, int) { return EvrGetIrqFlags(pEr); }
int getIrqEnable(volatile KelErRegs *pEr, int) { return EvrGetIrqEnable(pEr); }

// A value with bit 31 set comes out negative, as the library's int results do: 0x8000002A becomes
// -2147483606. Uncast, such a constant would be a narrowing error inside the rows' braces.
int asInt(uint32_t v) { return static_cast<int>(v); }

TEST_F(IrqRegistersTest, EachOperationMakesItsAccessesAndAnswersWithTheRegister) {
  const size_t f = KOFF(IrqFlag), e = KOFF(IrqEnable), m = KOFF(PulseIrqMap);
  const uint32_t all = 0x3F; // DBUF PULSE EVENT HB FF VIO
  // Flags clear where a 1 is written: 0x3F with 0x28 written leaves 0x17. EvrIrqEnable reads first
  // to carry bit 30 over: from 0x4000003F, the argument 0x80000008 is written as 0xC0000008, so
  // the old low bits go and bit 30 stays.
  const RegisterRow rows[] = {
      {"flags, bit 31 reads negative",
       0x8000002A,
       0,
       0,
       getIrqFlags,
       0,
       {R32(f, 0x8000002A)},
       asInt(0x8000002A)},
      {"clear two of six flags", all, 0, 0, EvrClearIrqFlags, 0x28, {W32(f, 0x28), R32(f, 0x17)}, 0x17},
      {"clear nothing", 0x05, 0, 0, EvrClearIrqFlags, 0, {W32(f, 0), R32(f, 0x05)}, 0x05},
      {"clear every bit", all, 0, 0, EvrClearIrqFlags, -1, {W32(f, 0xFFFFFFFF), R32(f, 0)}, 0},
      {"enables", 0, 0xC0000008, 0, getIrqEnable, 0, {R32(e, 0xC0000008)}, asInt(0xC0000008)},
      {"disable all, bit 30 set",
       0,
       0x4000003F | EVR_IRQ_IRQEN,
       0,
       EvrIrqEnable,
       0,
       {R32(e, 0xC000003F), W32(e, 0x40000000), R32(e, 0x40000000)},
       0x40000000},
      {"disable all, bit 30 clear",
       0,
       0x8000003F,
       0,
       EvrIrqEnable,
       0,
       {R32(e, 0x8000003F), W32(e, 0), R32(e, 0)},
       0},
      {"IRQEN and EVENT replace the others",
       0,
       0x4000003F,
       0,
       EvrIrqEnable,
       asInt(EVR_IRQ_IRQEN | EVR_IRQ_EVENT),
       {R32(e, 0x4000003F), W32(e, 0xC0000008), R32(e, 0xC0000008)},
       asInt(0xC0000008)},
      {"mask sets bit 30",
       0,
       0,
       0,
       EvrIrqEnable,
       asInt(EVR_IRQ_KEPT | EVR_IRQ_VIO),
       {R32(e, 0), W32(e, 0x40000001), R32(e, 0x40000001)},
       0x40000001},
      {"pulse map passed through",
       0,
       0,
       0x12345678,
       EvrSetPulseIrqMap,
       asInt(0x80000001),
       {W32(m, 0x80000001), R32(m, 0x80000001)},
       asInt(0x80000001)},
  };
  for (const RegisterRow &r : rows) {
    SCOPED_TRACE(r.name);
    // All three registers are set for every row, so none inherits what the row before it wrote.
    poke32(f, r.flags);
    poke32(e, r.enable);
    poke32(m, r.map);
    EXPECT_EQ(r.call(pEr, r.arg), r.result);
    // Taking the trace also empties it, so the next row compares its own accesses alone.
    EXPECT_EQ(takeTrace(), r.trace);
  }
}

TEST_F(IrqRegistersTest, PulseMapGetterIsOneReadOfTheMap) {
  poke32(KOFF(PulseIrqMap), 0x80000003);
  takeTrace();
  EXPECT_EQ(EvrGetPulseIrqMap(pEr), asInt(0x80000003));
  EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(KOFF(PulseIrqMap), 0x80000003)}));
}

// The setters answer with what the board reads back, not with their argument.
TEST_F(IrqRegistersTest, SettersReturnTheReadBack) {
  // Bits outside the mask are lost on a write: 0x7FFF0001 reads back as 0x00000001, and IrqEnable
  // drops HB.
  kelsim_set_keep_mask(board, KOFF(PulseIrqMap), 0x0000FFFF);
  kelsim_set_keep_mask(board, KOFF(IrqEnable), ~EVR_IRQ_HB);
  EXPECT_EQ(EvrSetPulseIrqMap(pEr, 0x7FFF0001), 0x00000001);
  EXPECT_EQ(EvrIrqEnable(pEr, asInt(EVR_IRQ_IRQEN | EVR_IRQ_HB | EVR_IRQ_FF)),
            asInt(EVR_IRQ_IRQEN | EVR_IRQ_FF));
}

struct LineRow {
  const char *name;
  uint32_t enable;
  uint32_t flags;
  bool line;
};

// The line that the delivery tests rely on: IRQEN and a flag whose enable is
// set; bits 30 and 31 are no sources.
TEST_F(IrqRegistersTest, LineFollowsIrqenTheEnablesAndTheFlags) {
  const LineRow rows[] = {
      {"event enabled", EVR_IRQ_IRQEN | EVR_IRQ_EVENT, EVR_IRQ_EVENT, true},
      {"every source enabled, violation", EVR_IRQ_IRQEN | 0x3F, EVR_IRQ_VIO, true},
      {"pulse", EVR_IRQ_IRQEN | EVR_IRQ_PULSE, EVR_IRQ_PULSE | EVR_IRQ_HB, true},
      {"no IRQEN", 0x3F, EVR_IRQ_EVENT, false},
      {"flag not enabled", EVR_IRQ_IRQEN | EVR_IRQ_DBUF, EVR_IRQ_EVENT, false},
      {"bits 30 and 31 alone", EVR_IRQ_IRQEN | EVR_IRQ_KEPT, 0xC0000000, false},
      {"nothing pending", EVR_IRQ_IRQEN | 0x3F, 0, false},
  };
  for (const LineRow &r : rows) {
    SCOPED_TRACE(r.name);
    // A flag left raised could drive the line under the new row's enables.
    EvrClearIrqFlags(pEr, -1);
    EvrIrqEnable(pEr, static_cast<int>(r.enable));
    kelsim_raise_irq_flags(board, r.flags);
    kelsim_irq_state s;
    // s has no initial value, so a failed call must end the test before s.line is read.
    ASSERT_EQ(kelsim_irq_get_state(board, &s), 0);
    EXPECT_EQ(s.line, r.line);
    EvrClearIrqFlags(pEr, static_cast<int>(r.flags));
    ASSERT_EQ(kelsim_irq_get_state(board, &s), 0);
    EXPECT_FALSE(s.line) << "the clear drops the line";
  }
  // The last row's argument lacks bit 30; the row before it set the bit, and EvrIrqEnable carried
  // it over. Without a row that passes EVR_IRQ_KEPT this check would have nothing to find.
  EXPECT_EQ(peek32(KOFF(IrqEnable)) & EVR_IRQ_KEPT, EVR_IRQ_KEPT) << "bit 30 as the last write left it";
}

} // namespace
