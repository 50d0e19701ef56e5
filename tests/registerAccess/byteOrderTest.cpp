// Byte order of the window: the bytes in the board's memory against the
// register values the library hands out, on a trapped window.
#include "simBoard.h"

using namespace kel::test;

namespace {

using ByteOrderTest = SimBoard;

TEST_F(ByteOrderTest, RegisterBytesReadBigEndian) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78};
  for (unsigned i = 0; i < 4; ++i)
    kelsim_poke8(board, static_cast<uint32_t>(KOFF(FPGAVersion) + i), bytes[i]);
  EXPECT_EQ(EvrGetFormFactor(pEr), 2);
  EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(KOFF(FPGAVersion), 0x12345678)}));
}

TEST_F(ByteOrderTest, ABitChangesOnlyTheByteItLivesIn) {
  // MSEN (bit 31) lives in the byte at 0x004; VIO (bit 0 of IrqFlag) in the
  // byte at 0x00B. The word written differs from the word read only there.
  kelsim_fill_pattern(board); // Control reads 0xf4f5f6f7: MSEN set
  EvrEnable(pEr, 0);
  const std::vector<Access> rows = takeTrace();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], R32(KOFF(Control), 0xf4f5f6f7u));
  EXPECT_EQ(rows[1], W32(KOFF(Control), 0x74f5f6f7u));

  poke32(KOFF(IrqFlag), 0x01);
  EvrGetViolation(pEr, 1);
  EXPECT_EQ(takeTrace().back(), W32(KOFF(IrqFlag), 0x01));
  EXPECT_EQ(kelsim_peek8(board, 0x00B), 0x00);
}

TEST_F(ByteOrderTest, EveryOtherRegisterOfThePatternIsUntouched) {
  kelsim_fill_pattern(board);
  // Control without the pattern's trigger bits, which the board would act on
  // when they are written back.
  poke32(KOFF(Control), 0);
  EvrEnable(pEr, 1);
  EvrOutputEnable(pEr, 1);
  EvrEnableEventForwarding(pEr, 1);
  for (uint32_t off = 0; off < EVR_TG_MEM_WINDOW; ++off) {
    if (off >= KOFF(Control) && off < KOFF(Control) + 4)
      continue;
    ASSERT_EQ(kelsim_peek8(board, off), 0xf0 | (off & 0xf)) << std::hex << off;
  }
}

} // namespace
