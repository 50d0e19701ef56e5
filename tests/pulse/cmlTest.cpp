// CML outputs and fine delays: read-modify-writes of the 16-bit CML Control
// alone, answered by its read-back; the fine delay written and read back.
#include "pulseTests.h"

using namespace kel::test;

namespace {

using CMLTest = SimBoard;

// One change of a Control word: op is called with arg while the register holds before, and written
// is the value expected on the bus, in the read-back and as the result.
struct ControlRow {
  const char *name;
  int (*op)(volatile KelErRegs *, int channel, int arg);
  int arg;
  uint16_t before;
  uint16_t written;
};

// Enabling clears 0x0006 and sets 0x0001; disabling does the reverse. So 0xFC2E becomes 0xFC29,
// its upper bits untouched. Setting a mode clears 0x0C20 and then ORs in the argument's low 16
// bits: 0x0427 with mode 0x0800 becomes 0x0007, then 0x0807.
TEST_F(CMLTest, ControlChangesAreOneReadOneWriteOneReadOf16Bits) {
  const ControlRow rows[] = {
      {"enable", EvrCMLEnable, 1, 0x0006, 0x0001},
      {"disable", EvrCMLEnable, 0, 0x0001, 0x0006},
      {"enable with -3, mode kept", EvrCMLEnable, -3, 0xFC2E, 0xFC29},
      {"disable, mode kept", EvrCMLEnable, 0, 0x0C21, 0x0C26},
      {"mode 0 keeps the rest", EvrSetCMLMode, 0, 0xFFFF, 0xF3DF},
      {"mode bits replace the field", EvrSetCMLMode, 0x0800, 0x0427, 0x0807},
      {"mode bit 0 sets ENA", EvrSetCMLMode, 0x0421, 0x0006, 0x0427},
      {"mode above bit 15 dropped", EvrSetCMLMode, 0x7FFF0C20, 0x0001, 0x0C21},
  };
  const size_t c = KOFF(CML[7].Control);
  for (const ControlRow &r : rows) {
    SCOPED_TRACE(r.name);
    kelsim_fill_pattern(board);
    // Has to follow the pattern fill, which would otherwise overwrite the starting value.
    poke16(c, r.before);
    EXPECT_EQ(r.op(pEr, 7, r.arg), r.written);
    EXPECT_EQ(takeTrace(), (std::vector<Access>{R16(c, r.before), W16(c, r.written), R16(c, r.written)}));
  }
}

// The 16-bit Control comes back zero-extended, so 0xFC21 stays positive, whereas a fine delay with
// its top bit set comes back as a negative int.
TEST_F(CMLTest, GettersReadTheControlAndTheFineDelay) {
  poke16(KOFF(CML[5].Control), 0xFC21);
  poke32(KOFF(FineDelay[5]), 0x80000007);
  EXPECT_EQ(EvrGetCMLControl(pEr, 5), 0xFC21);
  EXPECT_EQ(EvrGetFineDelay(pEr, 5), static_cast<int>(0x80000007));
  EXPECT_EQ(takeTrace(),
            (std::vector<Access>{R16(KOFF(CML[5].Control), 0xFC21), R32(KOFF(FineDelay[5]), 0x80000007)}));
}

// With a keep mask the register holds only the masked bits of what is written. The results must
// therefore come from the read-back: writing -1 under mask 0x00FFFFFF answers 0x00FFFFFF.
TEST_F(CMLTest, ResultIsWhatTheBoardKept) {
  const size_t c = KOFF(CML[2].Control);
  kelsim_set_keep_mask(board, static_cast<uint32_t>(c), EVR_CML_OFF);
  EXPECT_EQ(EvrCMLEnable(pEr, 2, 1), 0);
  kelsim_set_keep_mask(board, KOFF(FineDelay[2]), 0x00FFFFFF);
  EXPECT_EQ(EvrSetFineDelay(pEr, 2, -1), 0x00FFFFFF);
  takeTrace();
  // Channel 0 has no mask, so all 32 bits must survive the round trip, the sign bit included.
  EXPECT_EQ(EvrSetFineDelay(pEr, 0, static_cast<int>(0x80000001)), static_cast<int>(0x80000001));
  EXPECT_EQ(takeTrace(),
            (std::vector<Access>{W32(KOFF(FineDelay[0]), 0x80000001), R32(KOFF(FineDelay[0]), 0x80000001)}));
}

} // namespace
