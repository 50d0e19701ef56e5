// The event FIFO: taking events out one at a time, emptying it, the dump.
#include "eventTests.h"

using namespace kel::test;

namespace {

// A board whose mapping RAM 0 saves every code received.
class FifoTest : public SimBoard {
protected:
  void SetUp() override {
    SimBoard::SetUp();
    for (size_t code = 0; code < 256; ++code)
      poke32(mapWord(0, static_cast<int>(code), MAPF(IntEvent)), EVR_MAP_SAVE);
    poke32(KOFF(Control), EVR_CTRL_MSEN | EVR_CTRL_MAPENA);
  }

  void receive(int code, uint32_t seconds, uint32_t timestamp) {
    kelsim_set_counters(board, seconds, timestamp);
    ASSERT_EQ(kelsim_receive(board, code), 1);
  }
};

constexpr FIFOEvent kUntouched = {0x11111111, 0x22222222, 0x33333333, 0x44444444};

TEST_F(FifoTest, EmptyFifoReadsOnlyTheFlag) {
  // Whatever the FIFO registers hold, EVENT clear is the answer.
  poke32(KOFF(IrqFlag), ~EVR_IRQ_EVENT);
  poke32(KOFF(FIFOEvent), 0x7D);
  FIFOEvent fe = kUntouched;
  EXPECT_EQ(EvrGetFIFOEvent(pEr, &fe), -1);
  EXPECT_EQ(fe, kUntouched);
  EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(KOFF(IrqFlag), ~EVR_IRQ_EVENT)}));
}

TEST_F(FifoTest, ReadTakesTheOldestEventInCodeSecondsTimestampOrder) {
  receive(0x7D, 0x80000001, 0x0000FFFF);
  receive(0x01, 0x80000001, 0x00010000);
  takeTrace();
  FIFOEvent fe = kUntouched;
  ASSERT_EQ(EvrGetFIFOEvent(pEr, &fe), 0);
  EXPECT_EQ(fe, (FIFOEvent{0x80000001, 0x0000FFFF, 0x7D, kUntouched.reserved}));
  EXPECT_EQ(takeTrace(),
            (std::vector<Access>{R32(KOFF(IrqFlag), EVR_IRQ_EVENT), R32(KOFF(FIFOEvent), 0x7D),
                                 R32(KOFF(FIFOSeconds), 0x80000001), R32(KOFF(FIFOTimestamp), 0x0000FFFF)}));
  ASSERT_EQ(EvrGetFIFOEvent(pEr, &fe), 0);
  EXPECT_EQ(fe, (FIFOEvent{0x80000001, 0x00010000, 0x01, kUntouched.reserved}));
  // The flag dropped by itself with the last event; nothing was written.
  EXPECT_EQ(EvrGetFIFOEvent(pEr, &fe), -1);
  for (const Access &a : takeTrace())
    EXPECT_FALSE(a.write);
}

TEST_F(FifoTest, DumpTakesEveryEventOutOldestFirst) {
  int result = -1;
  EXPECT_EQ(printed([&] { return EvrDumpFIFO(pEr); }, &result), "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(takeTrace().size(), 1u);

  receive(0x7D, 0x00000010, 0x00000001);
  receive(0xFF, 0x00000010, 0xFFFFFFFF);
  receive(0x00, 0xFFFFFFFF, 0x00000000);
  EXPECT_EQ(printed([&] { return EvrDumpFIFO(pEr); }, &result), "FIFO Code 0000007d, 00000010:00000001\n"
                                                                "FIFO Code 000000ff, 00000010:ffffffff\n"
                                                                "FIFO Code 00000000, ffffffff:00000000\n");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(peek32(KOFF(IrqFlag)) & EVR_IRQ_EVENT, 0u);
  EXPECT_EQ(kelsim_fifo_count(board), 0u);
}

TEST_F(FifoTest, ClearSetsTheStrobeAndReturnsControlReadBack) {
  receive(0x10, 1, 2);
  receive(0x11, 1, 3);
  // Every other bit written back as read, a trigger that the board still
  // shows included; the board then clears the triggers.
  const uint32_t before = EVR_CTRL_MSEN | EVR_CTRL_MAPENA | EVR_CTRL_LOGSE | EVR_CTRL_LOGEN | 0x00FF0000;
  poke32(KOFF(Control), before);
  takeTrace();
  const uint32_t after = before & ~EVR_CTRL_LOGEN;
  EXPECT_EQ(EvrClearFIFO(pEr), static_cast<int>(after));
  EXPECT_EQ(takeTrace(),
            (std::vector<Access>{R32(KOFF(Control), before), W32(KOFF(Control), before | EVR_CTRL_RSFIFO),
                                 R32(KOFF(Control), after)}));
  FIFOEvent fe = kUntouched;
  EXPECT_EQ(EvrGetFIFOEvent(pEr, &fe), -1);
  EXPECT_EQ(fe, kUntouched);
  // The FIFO fills again from empty.
  receive(0x12, 5, 6);
  ASSERT_EQ(EvrGetFIFOEvent(pEr, &fe), 0);
  EXPECT_EQ(fe.EventCode, 0x12u);
}

TEST_F(FifoTest, FlagFollowsTheFifoNotAClearOfIt) {
  receive(0x20, 0, 0);
  // A handler that clears EVENT while events are queued does not hide them.
  EXPECT_EQ(EvrClearIrqFlags(pEr, static_cast<int>(EVR_IRQ_EVENT)) & static_cast<int>(EVR_IRQ_EVENT),
            static_cast<int>(EVR_IRQ_EVENT));
  FIFOEvent fe;
  ASSERT_EQ(EvrGetFIFOEvent(pEr, &fe), 0);
  EXPECT_EQ(EvrGetIrqFlags(pEr) & static_cast<int>(EVR_IRQ_EVENT), 0);
}

} // namespace
