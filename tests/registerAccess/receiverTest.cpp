#include "simBoard.h"

using namespace kel::test;

using ReceiverTest = SimBoard;

TEST_F(ReceiverTest, EnableSetsMsenOnly) {
  poke32(KOFF(Control), 0x00000300);
  EXPECT_EQ(EvrEnable(pEr, 5), static_cast<int>(0x80000000));
  EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(KOFF(Control), 0x300), W32(KOFF(Control), 0x80000300),
                                             R32(KOFF(Control), 0x80000300)}));
}
