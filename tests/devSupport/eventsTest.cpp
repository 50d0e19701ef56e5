// Events to records: a timing sequence on the simulated board processes the
// records bound to its codes once per arrival, in order, stamped with the
// board's time of each arrival; the EPICS database event of the code runs
// the records with SCAN "Event", stamped through the event time provider;
// a FIFO overflow and a receive violation process their records.
#include "iocHost.h"

#include <alarm.h>

#include <thread>

#include "devKelBoard.h"
#include "kelsimEvents.h"
#include "kelsimIrq.h"

namespace kel::test {
namespace {

// The IOC on records.db with codes 1 and 2 stored in the FIFO by mapping
// RAM 0 and the receiver on, set up through the console's commands.
class Receiving : public Booted {
public:
  bool start() {
    if (!Booted::start(KEL_TEST_DIR "/records.db"))
      return false;
    for (const char *line : {"kelMapAction evr0 0 1 fifo 1", "kelMapAction evr0 0 2 fifo 1",
                             "kelMapRamEnable evr0 0 1", "kelEnable evr0 1"})
      if (iocshCmd(line) != 0) {
        ADD_FAILURE() << line << " failed";
        return false;
      }
    return true;
  }
};

std::vector<Client::Monitor::Update> of(const std::vector<Client::Monitor::Update> &all,
                                        const std::string &pv) {
  std::vector<Client::Monitor::Update> some;
  for (const auto &u : all)
    if (u.pv == pv)
      some.push_back(u);
  return some;
}

TEST(DeviceSupportEvents, ASequenceProcessesTheBoundRecordsInOrderWithTheBoardsTime) {
  inOwnProcess([] {
    Receiving r;
    ASSERT_TRUE(r.start());
    Client::Monitor m;
    ASSERT_TRUE(r.ca().monitor({"T:Ev1", "T:Ev2"}, m));
    Client::Monitor seen;
    ASSERT_TRUE(r.ca().monitor({"T:Seen1"}, seen));

    // Seconds 1000; each code 250 ticks (250 us) after the one before.
    const int codes[] = {1, 2, 1, 1, 2, 1};
    kelsim_set_counters(r.ioc.board(), 1000, 0);
    ASSERT_EQ(kelsim_receive_codes(r.ioc.board(), codes, std::size(codes), 250), 6);
    ASSERT_TRUE(m.waitFor(2 + std::size(codes)));

    const auto updates = m.updates();
    ASSERT_EQ(updates.size(), 2 + std::size(codes));
    // Per record: one update per arrival, counting up, each stamped with
    // its own arrival's board time.
    struct Expect {
      long count;
      uint32_t ticks;
    };
    const std::vector<Expect> ev1 = {{1, 250}, {2, 750}, {3, 1000}, {4, 1500}};
    const std::vector<Expect> ev2 = {{1, 500}, {2, 1250}};
    for (const auto &[pv, expected] :
         {std::pair{std::string("T:Ev1"), ev1}, std::pair{std::string("T:Ev2"), ev2}}) {
      SCOPED_TRACE(pv);
      const auto got = of(updates, pv);
      ASSERT_EQ(got.size(), expected.size() + 1);
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i + 1].value, expected[i].count);
        EXPECT_EQ(got[i + 1].stamp, boardTime(1000, expected[i].ticks));
        EXPECT_EQ(got[i + 1].severity, NO_ALARM);
      }
    }
    // The database event of code 1 ran T:Seen1 after T:Ev1; TSE 1 gave it
    // the time of the last arrival of code 1.
    ASSERT_TRUE(seen.waitUntil([](const auto &u) { return u.back().value == 4; }));
    EXPECT_EQ(seen.updates().back().stamp, boardTime(1000, 1500));
    EXPECT_EQ(r.ca().get("T:Ev1Processed").value, 4);
  });
}

// The interrupt thread, the records' thread, Channel Access puts and a
// console command use the board at once: every arrival processes its
// record once, none is lost.
TEST(DeviceSupportEvents, ArrivalsWhileOthersUseTheBoardAreEachProcessedOnce) {
  inOwnProcess([] {
    Receiving r;
    ASSERT_TRUE(r.start());
    constexpr int kBatches = 30, kPerBatch = 10;
    std::thread feeder([&r] {
      const std::vector<int> codes(kPerBatch, 1);
      for (int i = 0; i < kBatches; ++i)
        kelsim_receive_codes(r.ioc.board(), codes.data(), codes.size(), 100);
    });
    for (int i = 0; i < 20; ++i) {
      EXPECT_TRUE(r.ca().put("T:Delay", i));
      EXPECT_EQ(iocshCmd("kelCounters evr0"), 0);
    }
    feeder.join();
    Client::Monitor m;
    ASSERT_TRUE(r.ca().monitor({"T:Ev1Processed"}, m));
    EXPECT_TRUE(m.waitUntil([](const auto &u) { return u.back().value >= kBatches * kPerBatch; }));
    EXPECT_EQ(r.ca().get("T:Ev1Processed").value, kBatches * kPerBatch);
    EXPECT_EQ(r.ca().get("T:Ev1").value, kBatches * kPerBatch);
    EXPECT_EQ(r.ca().get("T:Overflows").value, 0);
  });
}

TEST(DeviceSupportEvents, AFifoOverflowIsCountedByItsRecord) {
  inOwnProcess([] {
    Receiving r;
    ASSERT_TRUE(r.start());
    Client::Monitor m;
    ASSERT_TRUE(r.ca().monitor({"T:Overflows"}, m));
    // More codes than the FIFO holds, received before the handler can take
    // any: the board drops the rest and raises FF.
    std::vector<int> codes(KELSIM_FIFO_DEPTH + 10, 1);
    ASSERT_EQ(kelsim_receive_codes(r.ioc.board(), codes.data(), codes.size(), 1),
              static_cast<int>(codes.size()));
    ASSERT_TRUE(m.waitFor(2));
    EXPECT_EQ(m.updates()[1].value, 1);
  });
}

TEST(DeviceSupportEvents, AViolationProcessesItsRecordUntilCleared) {
  inOwnProcess([] {
    Receiving r;
    ASSERT_TRUE(r.start());
    Client::Monitor m;
    ASSERT_TRUE(r.ca().monitor({"T:Violation"}, m));
    EXPECT_EQ(m.updates()[0].value, 0);
    kelsim_raise_irq_flags(r.ioc.board(), EVR_IRQ_VIO);
    ASSERT_TRUE(m.waitFor(2));
    EXPECT_EQ(m.updates()[1].value, 1);
    EXPECT_EQ(m.updates()[1].severity, MAJOR_ALARM);
    // The handler has cleared VIO: clearing reads the flag, finds it clear
    // and writes nothing; the violation record then reads it again.
    kelsim_trace_clear();
    ASSERT_TRUE(r.ca().put("T:ViolationClear", 1));
    ASSERT_TRUE(m.waitFor(3));
    EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(KOFF(IrqFlag), 0), R32(KOFF(IrqFlag), 0)}));
    EXPECT_EQ(m.updates()[2].value, 0);
    EXPECT_EQ(m.updates()[2].severity, NO_ALARM);
  });
}

} // namespace
} // namespace kel::test

namespace kel::test {
namespace {

struct TimeCase {
  devkel::TimeBase base;
  uint32_t seconds, ticks;
  epicsTimeStamp expected;
};

// POSIX or EPICS seconds; a 125 MHz and a 1 MHz counter; ticks past a
// whole second carry into the seconds.
const TimeCase kTimes[] = {
    {{1e6, POSIX_TIME_AT_EPICS_EPOCH}, 7, 250, {7, 250000}},
    {{1e6, 0}, POSIX_TIME_AT_EPICS_EPOCH + 7, 999999, {7, 999999000}},
    {{125e6, POSIX_TIME_AT_EPICS_EPOCH}, 100, 125000001, {101, 8}},
    {{1e6, POSIX_TIME_AT_EPICS_EPOCH}, 0, 2500000, {2, 500000000}},
    {{1e6, 0}, 5, 0, {0, 0}}, // before the EPICS epoch: its start
};

TEST(DeviceSupportTime, BoardTimeAsEpicsTime) {
  for (const TimeCase &row : kTimes) {
    SCOPED_TRACE(std::to_string(row.seconds) + " s, " + std::to_string(row.ticks) + " ticks");
    EXPECT_EQ(devkel::toEpicsTime(row.base, row.seconds, row.ticks), row.expected);
  }
}

} // namespace
} // namespace kel::test
