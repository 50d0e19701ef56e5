// The road of one event: the library programs the mapping RAM, the board
// receives a sequence of codes, and the library takes the events out of the
// FIFO and the log and reads the counters.
#include "eventTests.h"

using namespace kel::test;

namespace {

// Each test starts with the receiver on and known counters. A test programs the entries, enables a
// RAM, feeds codes with receive and looks at what the FIFO, the log or the counters hold.
class RoadTest : public SimBoard {
protected:
  void SetUp() override {
    SimBoard::SetUp();
    ASSERT_NE(EvrEnable(pEr, 1), 0);
    // Seconds 100 is the 00000064 in the dumps below, and timestamps count from 0.
    kelsim_set_counters(board, 100, 0);
  }

  // The ticks pass before each code is stamped: with 10 ticks the first code carries 10 and the
  // third 30. A failed assertion leaves only this helper, not the test that called it.
  void receive(std::vector<int> codes, uint32_t ticks = 10) {
    ASSERT_GE(kelsim_receive_codes(board, codes.data(), codes.size(), ticks), 0);
  }

  // Reads until the library reports no further event, so the FIFO is empty afterwards and the next
  // call returns only what arrived since.
  std::vector<FIFOEvent> takeFifo() {
    std::vector<FIFOEvent> events;
    for (FIFOEvent fe{}; EvrGetFIFOEvent(pEr, &fe) == 0;)
      events.push_back(fe);
    return events;
  }

  // Unlike takeFifo this removes nothing: the log keeps its entries until it is cleared.
  std::string dumpLog() {
    return printed([&] { return EvrDumpLog(pEr); });
  }
};

struct Taken {
  uint32_t code, seconds, timestamp;
};

void expectEvents(const std::vector<FIFOEvent> &got, const std::vector<Taken> &want) {
  // The sizes must agree before the loop, which indexes want by the length of got.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].EventCode, want[i].code);
    EXPECT_EQ(got[i].TimestampHigh, want[i].seconds);
    EXPECT_EQ(got[i].TimestampLow, want[i].timestamp);
  }
}

// FIFO and log are chosen separately for each code: 0x7D goes to both, 0x01 to the log, 0x02 to
// the FIFO. Codes that go to neither still take their 10 ticks, so the second 0x7D, sixth in the
// sequence, is stamped 60 (0x3c).
TEST_F(RoadTest, SavedAndLoggedEventsCarryTheirCodeAndTime) {
  ASSERT_EQ(EvrSetFIFOEvent(pEr, 0, 0x7D, 1), 0);
  ASSERT_EQ(EvrSetLogEvent(pEr, 0, 0x7D, 1), 0);
  ASSERT_EQ(EvrSetLogEvent(pEr, 0, 0x01, 1), 0);
  ASSERT_EQ(EvrSetFIFOEvent(pEr, 0, 0x02, 1), 0);
  ASSERT_EQ(EvrSetLedEvent(pEr, 0, 0x03, 1), 0);
  EvrMapRamEnable(pEr, 0, 1);
  receive({0x7D, 0x01, 0x02, 0x03, 0x04, 0x7D});
  expectEvents(takeFifo(), {{0x7D, 100, 10}, {0x02, 100, 30}, {0x7D, 100, 60}});
  EXPECT_EQ(EvrGetLogEntries(pEr), 3);
  EXPECT_EQ(dumpLog(), "01 Log Code 0000007d, 00000064:0000000a\n"
                       "02 Log Code 00000001, 00000064:00000014\n"
                       "03 Log Code 0000007d, 00000064:0000003c\n");
  // The log is kept in the board's byte order.
  EXPECT_EQ(peek32(logWord(1, LOGF(EventCode))), 0x01u);
  // The lowest byte of a word is at offset 3, the highest address, so the board is big-endian. The
  // 0x14 below is timestamp 20 of the second event.
  EXPECT_EQ(kelsim_peek8(board, static_cast<uint32_t>(logWord(1, LOGF(EventCode)) + 3)), 0x01);
  EXPECT_EQ(kelsim_peek8(board, static_cast<uint32_t>(logWord(1, LOGF(TimestampLow)) + 3)), 0x14);
  EvrClearLog(pEr);
  EXPECT_EQ(dumpLog(), "");
}

// Each row breaks one condition while the entry for code 9 stays programmed. An enable of 2 counts
// as off for the mapping.
TEST_F(RoadTest, NothingHappensWhileReceiverOrMappingIsOff) {
  ASSERT_EQ(EvrSetFIFOEvent(pEr, 0, 9, 1), 0);
  ASSERT_EQ(EvrSetLogEvent(pEr, 0, 9, 1), 0);
  const struct {
    const char *name;
    int receiver, ram, enable;
  } rows[] = {{"receiver off", 0, 0, 1}, {"mapping off", 1, 0, 0}, {"mapping on with 2", 1, 0, 2}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    EvrEnable(pEr, r.receiver);
    EvrMapRamEnable(pEr, r.ram, r.enable);
    EXPECT_EQ(kelsim_receive(board, 9), 0);
    EXPECT_EQ(EvrGetIrqFlags(pEr) & static_cast<int>(EVR_IRQ_EVENT), 0);
    EXPECT_EQ(EvrGetLogEntries(pEr), 0);
  }
  // With both switches on, the same entry works, so the zeros above were due to the switches. The
  // FIFO then holds this one event, hence nothing was kept back from the rows. Its timestamp is 0
  // because kelsim_receive lets no ticks pass.
  EvrEnable(pEr, 1);
  EvrMapRamEnable(pEr, 0, 1);
  EXPECT_EQ(kelsim_receive(board, 9), 1);
  expectEvents(takeFifo(), {{9, 100, 0}});
}

TEST_F(RoadTest, SelectedRamDecidesWhileTheOtherHoldsOtherActions) {
  ASSERT_EQ(EvrSetFIFOEvent(pEr, 0, 5, 1), 0);
  ASSERT_EQ(EvrSetPulseMap(pEr, 0, 5, 0, -1, -1), 0);
  ASSERT_EQ(EvrSetLogEvent(pEr, 1, 5, 1), 0);
  ASSERT_EQ(EvrSetPulseMap(pEr, 1, 5, -1, 7, 30), 0);
  // RAM 1 logs and gives set bit 7 (0x80) and clear bit 30 (0x40000000); RAM 0 saves and gives
  // trigger bit 0. The log count stays 1 in the second row because the entry of the first is still
  // there and RAM 0 adds none.
  const struct {
    int ram;
    size_t fifo, log;
    uint32_t trig, set, clear;
  } rows[] = {{1, 0, 1, 0, 0x80, 0x40000000}, {0, 1, 1, 0x1, 0, 0}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.ram);
    EvrMapRamEnable(pEr, r.ram, 1);
    // Only the running count is wanted here, so the three words are not asked for. One more
    // afterwards means that exactly one event gave pulses.
    const uint32_t before = kelsim_event_pulse_map(board, nullptr, nullptr, nullptr);
    receive({5});
    EXPECT_EQ(takeFifo().size(), r.fifo);
    EXPECT_EQ(EvrGetLogEntries(pEr), static_cast<int>(r.log));
    uint32_t trig = 0, set = 0, clear = 0;
    EXPECT_EQ(kelsim_event_pulse_map(board, &trig, &set, &clear), before + 1);
    EXPECT_EQ(trig, r.trig);
    EXPECT_EQ(set, r.set);
    EXPECT_EQ(clear, r.clear);
  }
}

// 517 events go into 512 entries: the last five overwrite entries 0 to 4, which leaves entry 5 as
// the oldest.
TEST_F(RoadTest, WrappedLogPrintsTheLast512OldestFirst) {
  for (int code = 1; code <= 4; ++code)
    ASSERT_EQ(EvrSetLogEvent(pEr, 1, code, 1), 0);
  EvrMapRamEnable(pEr, 1, 1);
  std::vector<int> codes;
  // Codes run 1, 2, 3, 4 and again, so event 5, the oldest kept, has code 5 % 4 + 1 = 2 and
  // timestamp 6.
  for (int i = 0; i < 512 + 5; ++i)
    codes.push_back(i % 4 + 1);
  receive(codes, 1);
  EXPECT_EQ(EvrGetLogStart(pEr), 5);
  EXPECT_EQ(EvrGetLogEntries(pEr), 512);
  const std::vector<std::string> lines = linesOf(dumpLog());
  ASSERT_EQ(lines.size(), 512u);
  // Event i (from 0) arrived at timestamp i + 1.
  EXPECT_EQ(lines[0], "01 Log Code 00000002, 00000064:00000006");
  EXPECT_EQ(lines[506], "1fb Log Code 00000004, 00000064:00000200"); // entry 511
  EXPECT_EQ(lines[507], "1fc Log Code 00000001, 00000064:00000201"); // entry 0
  EXPECT_EQ(lines[511], "200 Log Code 00000001, 00000064:00000205");
}

// Two events more than the FIFO holds: the last two are lost, so the dump ends with timestamp
// 0x200 and not 0x202.
TEST_F(RoadTest, FullFifoKeepsTheOldestAndFlagsTheLoss) {
  ASSERT_EQ(EvrSetFIFOEvent(pEr, 0, 0x30, 1), 0);
  EvrMapRamEnable(pEr, 0, 1);
  receive(std::vector<int>(KELSIM_FIFO_DEPTH + 2, 0x30), 1);
  EXPECT_EQ(EvrGetIrqFlags(pEr) & static_cast<int>(EVR_IRQ_FF | EVR_IRQ_EVENT),
            static_cast<int>(EVR_IRQ_FF | EVR_IRQ_EVENT));
  // The dump takes the events out of the FIFO as it prints them, which is why EVENT is gone
  // afterwards.
  const std::vector<std::string> lines = linesOf(printed([&] { return EvrDumpFIFO(pEr); }));
  ASSERT_EQ(lines.size(), static_cast<size_t>(KELSIM_FIFO_DEPTH));
  EXPECT_EQ(lines.front(), "FIFO Code 00000030, 00000064:00000001");
  EXPECT_EQ(lines.back(), "FIFO Code 00000030, 00000064:00000200");
  // FF stays until it is cleared; EVENT went with the last event.
  EXPECT_EQ(EvrGetIrqFlags(pEr) & static_cast<int>(EVR_IRQ_FF | EVR_IRQ_EVENT), static_cast<int>(EVR_IRQ_FF));
  // Emptied, the FIFO takes events again.
  EvrClearIrqFlags(pEr, static_cast<int>(EVR_IRQ_FF));
  receive({0x30});
  // The lost events used up their ticks as well: 514 + 10 = 524 = 0x20C.
  expectEvents(takeFifo(), {{0x30, 100, 0x20C}});
  EXPECT_EQ(EvrGetIrqFlags(pEr) & static_cast<int>(EVR_IRQ_FF | EVR_IRQ_EVENT), 0);
}

// HB: only a code whose entry of the RAM in use has the heartbeat function
// raises it, and it stays until cleared.
TEST_F(RoadTest, AHeartbeatCodeRaisesHbUntilCleared) {
  // Reading the flags does not clear them, so this can be asked repeatedly.
  const auto hb = [&] { return EvrGetIrqFlags(pEr) & static_cast<int>(EVR_IRQ_HB); };
  // The two RAMs give the function to different codes, so 0x7B must do nothing while RAM 0 is in
  // use and raise HB once RAM 1 is.
  poke32(KOFF(MapRam[0][0x7A].IntEvent), EVR_MAP_HB);
  poke32(KOFF(MapRam[1][0x7B].IntEvent), EVR_MAP_HB);
  EvrMapRamEnable(pEr, 0, 1);
  receive({0x01, 0x7B});
  EXPECT_EQ(hb(), 0);
  receive({0x7A, 0x01});
  EXPECT_EQ(hb(), static_cast<int>(EVR_IRQ_HB));
  EvrClearIrqFlags(pEr, static_cast<int>(EVR_IRQ_HB));
  EXPECT_EQ(hb(), 0);
  EvrMapRamEnable(pEr, 1, 1);
  receive({0x7B});
  EXPECT_EQ(hb(), static_cast<int>(EVR_IRQ_HB));
}

// Code 0x20 has both the log and the log-stop action. Whether the second has an effect depends on
// the stop-on-event bit in Control.
TEST_F(RoadTest, StopLogEventStopsTheLogOnlyWhileEnabled) {
  ASSERT_EQ(EvrSetLogEvent(pEr, 0, 0x10, 1), 0);
  ASSERT_EQ(EvrSetLogEvent(pEr, 0, 0x20, 1), 0);
  ASSERT_EQ(EvrSetLogStopEvent(pEr, 0, 0x20, 1), 0);
  EvrMapRamEnable(pEr, 0, 1);
  const struct {
    int stopOnEvent;
    int state;
    const char *log;
  } rows[] = {
      {0, 0,
       "01 Log Code 00000010, 00000064:0000000a\n"
       "02 Log Code 00000020, 00000064:00000014\n"
       "03 Log Code 00000010, 00000064:0000001e\n"},
      // The stop event is the last one kept.
      {1, 32,
       "01 Log Code 00000010, 00000064:0000000a\n"
       "02 Log Code 00000020, 00000064:00000014\n"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.stopOnEvent);
    // Both rows need a running, empty log and counters set back, or their timestamps would not
    // start at 10 again.
    EvrEnableLog(pEr, 1);
    EvrClearLog(pEr);
    kelsim_set_counters(board, 100, 0);
    EvrEnableLogStopEvent(pEr, r.stopOnEvent);
    receive({0x10, 0x20, 0x10});
    EXPECT_EQ(EvrGetLogState(pEr), r.state);
    EXPECT_EQ(dumpLog(), r.log);
  }
  // Started again, the log goes on where it stopped.
  EXPECT_EQ(EvrEnableLog(pEr, 1), 0);
  // The counter ran on over the code that the stopped log did not take, so this one is stamped 40
  // (0x28) and not 30. It follows the two entries kept as the third.
  receive({0x10});
  EXPECT_EQ(linesOf(dumpLog()).back(), "03 Log Code 00000010, 00000064:00000028");
  // Stopped by software, it takes nothing.
  EXPECT_EQ(EvrEnableLog(pEr, 0), 32);
  receive({0x10});
  EXPECT_EQ(EvrGetLogEntries(pEr), 3);
}

TEST_F(RoadTest, CounterActionsOfEvents) {
  const int sec0 = 0x70, sec1 = 0x71, rests = 0x7D, tsclk = 0x7C, latch = 0x72;
  poke32(mapWord(0, sec0, MAPF(IntEvent)), EVR_MAP_SEC0);
  poke32(mapWord(0, sec1, MAPF(IntEvent)), EVR_MAP_SEC1);
  poke32(mapWord(0, rests, MAPF(IntEvent)), EVR_MAP_RESTS | EVR_MAP_SAVE);
  poke32(mapWord(0, tsclk, MAPF(IntEvent)), EVR_MAP_TSCLK);
  ASSERT_EQ(EvrSetLatchEvent(pEr, 0, latch, 1), 0);
  EvrMapRamEnable(pEr, 0, 1);
  // Seconds 0b1101 = 13 shifted in during one second, taking effect with
  // the timestamp reset, which is itself stamped with the time before it.
  receive({sec1, sec1, sec0, sec1, rests}, 0);
  expectEvents(takeFifo(), {{rests, 100, 0}});
  EXPECT_EQ(EvrGetSecondsCounter(pEr), 13);
  EXPECT_EQ(EvrGetTimestampCounter(pEr), 0);
  // TSCLK counts only while the counter takes the distributed bus.
  for (const int bus : {0, 1}) {
    SCOPED_TRACE(bus);
    EvrSetTimestampDBus(pEr, bus);
    receive({rests, tsclk, tsclk, tsclk, latch}, 0);
    EXPECT_EQ(EvrGetTimestampCounter(pEr), 3 * bus);
    EXPECT_EQ(EvrGetSecondsLatch(pEr), 13);
    EXPECT_EQ(peek32(KOFF(TimestampLatch)), 3u * bus);
  }
}

} // namespace
