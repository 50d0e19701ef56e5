// Events to records: a timing sequence on the simulated board processes the
// records bound to its codes once per arrival, in order, stamped with the
// board's time of each arrival; the EPICS database event of the code runs
// the records with SCAN "Event", stamped through the event time provider;
// a FIFO overflow and a receive violation process their records. Two
// boards keep their events and times apart; the time source's times come
// from the handler, and its time base is fixed once the IOC runs. Closes and
// opens of the board while events flow leave its records working.
#include "iocHost.h"

#include <alarm.h>
#include <envDefs.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "devKelBoard.h"
#include "kelsimEvents.h"
#include "kelsimIrq.h"

namespace kel::test {
namespace {

// The IOC on records.db with codes 1 and 2 stored in the FIFO by mapping
// RAM 0 and the receiver on, set up through the console's commands.
bool run(std::initializer_list<const char *> lines) {
  for (const char *line : lines)
    if (iocshCmd(line) != 0) {
      ADD_FAILURE() << line << " failed";
      return false;
    }
  return true;
}

const std::initializer_list<const char *> kReceive = {"kelMapAction evr0 0 1 fifo 1",
                                                      "kelMapAction evr0 0 2 fifo 1",
                                                      "kelMapRamEnable evr0 0 1", "kelEnable evr0 1"};

class Receiving : public Booted {
public:
  bool start() { return Booted::start(KEL_TEST_DIR "/records.db") && run(kReceive); }
  // Receiving already before the IOC runs, when early runs.
  bool start(std::function<void()> early) {
    beforeRunning([early] {
      if (run(kReceive))
        early();
    });
    return start();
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

// The interrupt thread processing the records, Channel Access puts and a
// console command use the board at once, and cleared violations have the
// board's own thread drain the records' queue beside the interrupt thread:
// every arrival processes its record once, in order, none is lost.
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
      EXPECT_TRUE(r.ca().put("T:ViolationClear", 1));
      EXPECT_EQ(iocshCmd("kelCounters evr0"), 0);
    }
    feeder.join();
    Client::Monitor m;
    ASSERT_TRUE(r.ca().monitor({"T:Ev1Processed"}, m));
    EXPECT_TRUE(m.waitUntil([](const auto &u) { return u.back().value >= kBatches * kPerBatch; }));
    EXPECT_EQ(r.ca().get("T:Ev1Processed").value, kBatches * kPerBatch);
    EXPECT_EQ(r.ca().get("T:Ev1").value, kBatches * kPerBatch);
    EXPECT_EQ(r.ca().get("T:Ev1Disorder").value, 0);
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

// While a bound record is held, the arrivals that the handler took are
// waiting for it: the time of code 1 is that of its last arrival taken; the
// records then get every arrival, in order, with its own time.
TEST(DeviceSupportEvents, ACodesTimeIsItsLastArrivalTakenWhileTheRecordsAreHeld) {
  inOwnProcess([] {
    Receiving r;
    ASSERT_TRUE(r.start());
    Client::Monitor m;
    ASSERT_TRUE(r.ca().monitor({"T:Ev1"}, m));
    kelsim_set_counters(r.ioc.board(), 2000, 0);
    {
      HeldRecord held("T:Ev1");
      const int codes[] = {1, 1, 1};
      ASSERT_EQ(kelsim_receive_codes(r.ioc.board(), codes, std::size(codes), 100), 3);
      ASSERT_TRUE(awaitHandler("evr0", [](const kelBoardCounts &c) { return c.events >= 3; }));
      ASSERT_TRUE(r.ca().put("T:Time1.PROC", 1));
      EXPECT_EQ(r.ca().get("T:Time1").stamp, boardTime(2000, 300));
    }
    ASSERT_TRUE(m.waitFor(4));
    const auto updates = m.updates();
    for (size_t i = 1; i < updates.size(); ++i) {
      EXPECT_EQ(updates[i].value, static_cast<long>(i));
      EXPECT_EQ(updates[i].stamp, boardTime(2000, 100 * static_cast<uint32_t>(i)));
    }
  });
}

// More arrivals than the records' queue holds before the IOC runs: those
// lost are counted by the queue's loss record, not as FIFO overflows, and
// the count of the code, once the queue has drained, counts them too.
TEST(DeviceSupportEvents, ArrivalsLostAtTheRecordsQueueAreCountedByTheCodesCount) {
  inOwnProcess([] {
    Receiving r;
    constexpr size_t kSent = devkel::kQueueDepth + 10, kBatch = KELSIM_FIFO_DEPTH / 2;
    ASSERT_TRUE(r.start([&] {
      const std::vector<int> codes(kBatch, 1);
      for (size_t sent = 0; sent < kSent; sent += kBatch) {
        const size_t n = std::min(kBatch, kSent - sent);
        ASSERT_EQ(kelsim_receive_codes(r.ioc.board(), codes.data(), n, 1), static_cast<int>(n));
        ASSERT_TRUE(awaitHandler("evr0", [&](const kelBoardCounts &c) { return c.events >= sent + n; }));
      }
    }));
    Client::Monitor m;
    ASSERT_TRUE(r.ca().monitor({"T:Ev1"}, m));
    ASSERT_TRUE(m.waitUntil([](const auto &u) { return u.back().value == static_cast<long>(kSent); }));
    // Once for each arrival delivered, and once more for the last one taken.
    const long lost = r.ca().get("T:QueueLost").value;
    EXPECT_GT(lost, 0);
    EXPECT_EQ(r.ca().get("T:Overflows").value, 0);
    EXPECT_EQ(r.ca().get("T:Ev1Processed").value, static_cast<long>(kSent) - lost + 1);
  });
}

// The console closes the board and opens it again, in either interrupt
// scheme by turns, while code 1 arrives at 20 kHz (16 codes every 0.8 ms,
// the link's pace; a feed that never lets go of the board would only starve
// the handler) and Channel Access puts to the board's records: no close, open or put hangs,
// a put to the closed board is refused, and after each open the arrivals
// process their record again.
TEST(DeviceSupportEvents, ClosesAndOpensWhileEventsFlowLeaveTheRecordsWorking) {
  inOwnProcess([] {
    Client::Monitor m; // outlives the client, whose updates go on to the end
    Receiving r;
    ASSERT_TRUE(r.start());
    Client &ca = r.ca();
    struct Feed {
      int board;
      std::atomic<bool> done{false};
      std::thread thread{[this] {
        const std::vector<int> codes(16, 1);
        while (!done) {
          kelsim_receive_codes(board, codes.data(), codes.size(), 50);
          std::this_thread::sleep_for(std::chrono::microseconds(800));
        }
      }};
      ~Feed() {
        done = true;
        thread.join();
      }
    } feed{r.ioc.board()};
    ASSERT_TRUE(ca.monitor({"T:Ev1"}, m));
    for (int round = 1; round <= 40; ++round) {
      SCOPED_TRACE(round);
      const std::string open = std::string("kelOpen evr0 ") + kNode + (round % 2 ? " signal" : " fd");
      ASSERT_EQ(iocshCmd("kelClose evr0"), 0);
      ASSERT_TRUE(ca.put("T:Delay", round));
      EXPECT_EQ(ca.get("T:Delay").severity, INVALID_ALARM);
      ASSERT_EQ(iocshCmd(open.c_str()), 0);
      ASSERT_TRUE(ca.put("T:Delay", round));
      EXPECT_EQ(ca.get("T:Delay").severity, NO_ALARM);
      const size_t seen = m.updates().size();
      ASSERT_TRUE(m.waitFor(seen + 1)) << "no arrival processed its record after the open";
    }
  });
}

// A FIFO overflow while the records' queue is full: the overflow record
// counts the interrupt once, as the handler did, and the queue's loss record
// the arrivals lost there.
TEST(DeviceSupportEvents, AnOverflowLostAtTheFullQueueIsCountedOnce) {
  inOwnProcess([] {
    Receiving r;
    constexpr size_t kBatch = KELSIM_FIFO_DEPTH / 2;
    uint64_t taken = 0;
    ASSERT_TRUE(r.start([&] {
      kelBoard *tb = kelBoardFind("evr0");
      const std::vector<int> codes(KELSIM_FIFO_DEPTH + 10, 1);
      for (size_t sent = 0; sent < devkel::kQueueDepth; sent += kBatch) {
        ASSERT_EQ(kelsim_receive_codes(r.ioc.board(), codes.data(), kBatch, 1), static_cast<int>(kBatch));
        ASSERT_TRUE(awaitHandler("evr0", [&](const kelBoardCounts &c) { return c.events >= sent + kBatch; }));
      }
      // Received before the handler can take any: the board drops the rest.
      ASSERT_EQ(kelsim_receive_codes(r.ioc.board(), codes.data(), codes.size(), 1),
                static_cast<int>(codes.size()));
      ASSERT_TRUE(awaitHandler("evr0", [&](const kelBoardCounts &c) {
        return c.events >= devkel::kQueueDepth + KELSIM_FIFO_DEPTH && c.overflows == 1;
      }));
      kelBoardLock(tb);
      taken = kelBoardGetCounts(tb).events;
      kelBoardUnlock(tb);
    }));
    Client::Monitor m;
    ASSERT_TRUE(r.ca().monitor({"T:Ev1"}, m));
    ASSERT_TRUE(m.waitUntil([&](const auto &u) { return u.back().value == static_cast<long>(taken); }));
    // Once for each arrival delivered, and once more for the last one taken.
    const long delivered = r.ca().get("T:Ev1Processed").value - 1;
    EXPECT_EQ(r.ca().get("T:Overflows").value, 1);
    EXPECT_EQ(r.ca().get("T:QueueLost").value, static_cast<long>(taken) - delivered);
  });
}

// A record of the board held for seconds (its lock taken, as a slow put or
// a slow link of its lock set would) while code 1 arrives at 1 kHz: the
// handler goes on emptying the FIFO, which never overflows; every arrival
// processes its record, in order, or is counted lost at the records' queue.
TEST(DeviceSupportEvents, ARecordHeldForSecondsLosesArrivalsOnlyAtTheQueueEachCounted) {
  inOwnProcess([] {
    Receiving r;
    ASSERT_TRUE(r.start());
    constexpr long kRateHz = 1000, kSeconds = 6, kSent = kRateHz * kSeconds;
    {
      HeldRecord held("T:Ev2");
      ASSERT_EQ(kelsim_receive(r.ioc.board(), 2), 1);
      // What is due every millisecond, at most a lot of 64 when late.
      const auto start = std::chrono::steady_clock::now();
      const std::vector<int> codes(64, 1);
      for (long sent = 0; sent < kSent;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        const long n = std::min({static_cast<long>(ms.count()) * kRateHz / 1000 - sent, kSent - sent, 64L});
        if (n <= 0)
          continue;
        ASSERT_EQ(kelsim_receive_codes(r.ioc.board(), codes.data(), static_cast<size_t>(n), 1000), n);
        sent += n;
      }
      ASSERT_TRUE(awaitHandler("evr0", [](const kelBoardCounts &c) { return c.events >= kSent + 1; }));
    }
    Client::Monitor m;
    ASSERT_TRUE(r.ca().monitor({"T:Ev1"}, m));
    ASSERT_TRUE(m.waitUntil([](const auto &u) { return u.back().value == kSent; }));
    kelBoard *tb = kelBoardFind("evr0");
    kelBoardLock(tb);
    const kelBoardCounts counts = kelBoardGetCounts(tb);
    kelBoardUnlock(tb);
    EXPECT_EQ(counts.events, static_cast<uint64_t>(kSent) + 1);
    EXPECT_EQ(counts.overflows, 0u);
    EXPECT_EQ(r.ca().get("T:Overflows").value, 0);
    // The queue was full for the last seconds: the last arrival was lost,
    // and the record was processed once more with it.
    const long lost = r.ca().get("T:QueueLost").value;
    EXPECT_GT(lost, 0);
    EXPECT_EQ(r.ca().get("T:Ev1Processed").value, kSent - lost + 1);
    EXPECT_EQ(r.ca().get("T:Ev1Disorder").value, 0);
    EXPECT_EQ(r.ca().get("T:Ev2").value, 1);
  });
}

// The records of a code are processed in lots, under one hold of their
// locks: a thread that waits for a record's lock while two arrivals wait
// for it gets the lock once both are processed, not between them.
TEST(DeviceSupportEvents, AThreadWaitingForABoundRecordGetsItBetweenLotsNotBetweenArrivals) {
  inOwnProcess([] {
    Receiving r;
    ASSERT_TRUE(r.start());
    long seen = -1;
    std::thread waiter;
    {
      HeldRecord held("T:Ev1");
      const int codes[] = {1, 1};
      ASSERT_EQ(kelsim_receive_codes(r.ioc.board(), codes, std::size(codes), 100), 2);
      ASSERT_TRUE(awaitHandler("evr0", [](const kelBoardCounts &c) { return c.events >= 2; }));
      // Behind the board's thread, which has waited since the first arrival.
      waiter = std::thread([&seen] { seen = HeldRecord("T:Ev1").value(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    waiter.join();
    EXPECT_EQ(seen, 2);
  });
}

// A thread that waits for a bound record's lock while thousands of
// arrivals wait for the records is let in between two lots, not once the
// queue has drained.
TEST(DeviceSupportEvents, AThreadWaitingForABoundRecordIsLetInBeforeTheQueueDrains) {
  inOwnProcess([] {
    Receiving r;
    ASSERT_TRUE(r.start());
    constexpr size_t kSent = 2048, kBatch = KELSIM_FIFO_DEPTH / 2;
    // The waiter gets in at a turn once the system runs it within the turn:
    // a loaded machine may miss every turn of one round now and then, so
    // three rounds; without the turns it never gets in before the queue
    // drains.
    bool gotIn = false;
    for (int round = 0; round < 3 && !gotIn; ++round) {
      SCOPED_TRACE(round);
      const long before = HeldRecord("T:Ev1").value();
      long seen = -1;
      std::thread waiter;
      {
        HeldRecord held("T:Ev1");
        const std::vector<int> codes(kBatch, 1);
        uint64_t taken = 0;
        ASSERT_TRUE(awaitHandler("evr0", [&](const kelBoardCounts &c) {
          taken = c.events;
          return true;
        }));
        for (size_t sent = 0; sent < kSent; sent += kBatch) {
          ASSERT_EQ(kelsim_receive_codes(r.ioc.board(), codes.data(), kBatch, 1), static_cast<int>(kBatch));
          ASSERT_TRUE(awaitHandler(
              "evr0", [&](const kelBoardCounts &c) { return c.events >= taken + sent + kBatch; }));
        }
        waiter = std::thread([&seen] { seen = HeldRecord("T:Ev1").value(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      waiter.join();
      EXPECT_GT(seen, before);
      gotIn = seen < before + static_cast<long>(kSent);
      // The rest of the round processed before the next.
      Client::Monitor m;
      ASSERT_TRUE(r.ca().monitor({"T:Ev1"}, m));
      ASSERT_TRUE(
          m.waitUntil([&](const auto &u) { return u.back().value >= before + static_cast<long>(kSent); }));
    }
    EXPECT_TRUE(gotIn) << "the waiter got the record only once the queue had drained";
  });
}

// A failed read of the board's interrupt descriptor is counted in its
// record, and the events go on arriving.
TEST(DeviceSupportEvents, AFailedReadOfTheInterruptsIsCountedAndEventsGoOn) {
  inOwnProcess([] {
    Receiving r;
    ASSERT_TRUE(r.start());
    const int board = r.ioc.board();
    ASSERT_EQ(kelsim_irq_fail_read(board, -1, EIO), 0);
    ASSERT_EQ(kelsim_irq_wait_caught_up(board, 20000), 0);
    ASSERT_TRUE(r.ca().put("T:ReadFailures.PROC", 1));
    EXPECT_TRUE(r.ca().awaitReal("T:ReadFailures", 1));
    Client::Monitor m;
    ASSERT_TRUE(r.ca().monitor({"T:Ev1"}, m));
    const int codes[] = {1};
    ASSERT_EQ(kelsim_receive_codes(board, codes, 1, 1), 1);
    EXPECT_TRUE(m.waitUntil([](const auto &u) { return u.back().value >= 1; }));
  });
}

// Arrivals lost at the full queue while thousands more wait: the queue's
// loss record shows them between two lots, not once the queue has drained.
TEST(DeviceSupportEvents, ALossAtTheQueueIsShownBeforeTheQueueDrains) {
  inOwnProcess([] {
    Receiving r;
    ASSERT_TRUE(r.start());
    constexpr size_t kBatch = KELSIM_FIFO_DEPTH / 2, kSent = devkel::kQueueDepth + kBatch;
    {
      HeldRecord held("T:Ev1");
      const std::vector<int> codes(kBatch, 1);
      for (size_t sent = 0; sent < kSent; sent += kBatch) {
        ASSERT_EQ(kelsim_receive_codes(r.ioc.board(), codes.data(), kBatch, 1), static_cast<int>(kBatch));
        ASSERT_TRUE(awaitHandler("evr0", [&](const kelBoardCounts &c) { return c.events >= sent + kBatch; }));
      }
    }
    Client::Monitor m;
    ASSERT_TRUE(r.ca().monitor({"T:Ev1"}, m));
    ASSERT_TRUE(m.waitUntil([](const auto &u) { return u.back().value == static_cast<long>(kSent); }));
    EXPECT_GT(r.ca().get("T:QueueLost").value, 0);
    const long seen = r.ca().get("T:LostSeen").value;
    EXPECT_GT(seen, 0);
    EXPECT_LT(seen, static_cast<long>(devkel::kQueueDepth));
  });
}

// Overflows one after another: the overflow record reads the handler's count
// while the handler goes on taking events, and ends with every overflow.
TEST(DeviceSupportEvents, OverflowsAreCountedWhileTheHandlerTakesEvents) {
  inOwnProcess([] {
    Receiving r;
    ASSERT_TRUE(r.start());
    Client::Monitor m;
    ASSERT_TRUE(r.ca().monitor({"T:Overflows"}, m));
    constexpr int kRounds = 8;
    const std::vector<int> codes(KELSIM_FIFO_DEPTH + 10, 1);
    for (int i = 0; i < kRounds; ++i)
      ASSERT_EQ(kelsim_receive_codes(r.ioc.board(), codes.data(), codes.size(), 1),
                static_cast<int>(codes.size()));
    uint32_t overflows = 0;
    ASSERT_TRUE(awaitHandler("evr0", [&](const kelBoardCounts &c) {
      overflows = c.overflows;
      return c.overflows > 0 && kelsim_fifo_count(r.ioc.board()) == 0;
    }));
    ASSERT_TRUE(m.waitUntil([&](const auto &u) { return u.back().value == static_cast<long>(overflows); }));
  });
}

// Before the code's first arrival its time is the EPICS epoch, with no
// error line.
TEST(DeviceSupportEvents, BeforeItsFirstArrivalACodesTimeIsTheEpicsEpoch) {
  inOwnProcess([] {
    ErrlogCapture log;
    Receiving r;
    ASSERT_TRUE(r.start());
    ASSERT_TRUE(r.ca().put("T:Time1.PROC", 1));
    const Client::Value v = r.ca().get("T:Time1");
    EXPECT_EQ(v.stamp, (epicsTimeStamp{0, 0}));
    EXPECT_EQ(v.severity, NO_ALARM);
    for (const std::string &m : log.messages())
      EXPECT_EQ(m.find("T:Time1"), std::string::npos) << m;
  });
}

// Once the IOC runs, kelTimeConfig is refused and the time base stays.
TEST(DeviceSupportEvents, TheTimeBaseStaysOnceTheIocRuns) {
  inOwnProcess([] {
    Receiving r;
    ASSERT_TRUE(r.start());
    EXPECT_NE(iocshCmd("kelTimeConfig evr0 1000000 0"), 0);
    kelsim_set_counters(r.ioc.board(), 1000, 0);
    ASSERT_EQ(kelsim_receive(r.ioc.board(), 1), 1);
    ASSERT_TRUE(awaitHandler("evr0", [](const kelBoardCounts &c) { return c.events >= 1; }));
    ASSERT_TRUE(r.ca().put("T:Time1.PROC", 1));
    EXPECT_EQ(r.ca().get("T:Time1").stamp, boardTime(1000, 0));
  });
}

// Two boards, the templates of code 1 on each: an arrival on one board
// processes that board's records only, with that board's time; the
// numbered database event is the time source's (evr0).
TEST(DeviceSupportEvents, EachBoardsEventsAndTimesStayThatBoards) {
  inOwnProcess([] {
    ErrlogCapture log;
    epicsEnvSet("EPICS_DB_INCLUDE_PATH", KEL_DB_DIR ":" KEL_TEST_DIR);
    Booted b;
    ASSERT_TRUE(b.start(KEL_TEST_DIR "/twoBoards.substitutions", 2));
    ASSERT_TRUE(run(
        {"kelMapRamEnable evr0 0 1", "kelEnable evr0 1", "kelMapRamEnable evr1 0 1", "kelEnable evr1 1"}));
    Client::Monitor m;
    ASSERT_TRUE(b.ca().monitor({"A:Ev1:Seen", "B:Ev1:Seen", "N:Numbered1"}, m));
    // evr1 keeps the default time base: POSIX seconds at 1 MHz.
    kelsim_set_counters(b.ioc.board(1), POSIX_TIME_AT_EPICS_EPOCH + 3000, 0);
    kelsim_advance_counters(b.ioc.board(1), 0, 70);
    ASSERT_EQ(kelsim_receive(b.ioc.board(1), 1), 1);
    ASSERT_TRUE(m.waitUntil([](const auto &u) { return of(u, "B:Ev1:Seen").size() == 2; }));
    kelsim_set_counters(b.ioc.board(0), 5000, 40);
    ASSERT_EQ(kelsim_receive(b.ioc.board(0), 1), 1);
    ASSERT_TRUE(m.waitUntil(
        [](const auto &u) { return of(u, "A:Ev1:Seen").size() == 2 && of(u, "N:Numbered1").size() == 2; }));
    const auto updates = m.updates();
    struct Expect {
      const char *pv;
      epicsTimeStamp stamp;
    };
    for (const Expect &e :
         {Expect{"A:Ev1:Seen", boardTime(5000, 40)}, Expect{"B:Ev1:Seen", boardTime(3000, 70)}}) {
      SCOPED_TRACE(e.pv);
      const auto got = of(updates, e.pv);
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[1].value, 1);
      EXPECT_EQ(got[1].stamp, e.stamp);
      EXPECT_EQ(got[1].severity, NO_ALARM);
    }
    EXPECT_EQ(of(updates, "N:Numbered1").back().value, 1);
    for (const std::string &line : log.messages())
      EXPECT_EQ(line.find("Ev1:Seen"), std::string::npos) << line;
  });
}

void noBeforeEvents(void *, kelBoard *) {}

// A board whose before-events functions are all taken by others: its
// records still get its events, woken as they are queued.
TEST(DeviceSupportEvents, ABoardWithNoRoomForABeforeEventsFunctionStillProcessesItsRecords) {
  inOwnProcess([] {
    epicsEnvSet("EPICS_DB_INCLUDE_PATH", KEL_DB_DIR ":" KEL_TEST_DIR);
    beforeRecordsInit([] {
      kelBoard *evr1 = kelBoardFind("evr1");
      for (int i = 0; i < KEL_MAX_LISTENERS; ++i)
        EXPECT_EQ(kelBoardBeforeEvents(evr1, noBeforeEvents, nullptr), 0);
    });
    Booted b;
    ASSERT_TRUE(b.start(KEL_TEST_DIR "/twoBoards.substitutions", 2));
    ASSERT_TRUE(run({"kelMapRamEnable evr1 0 1", "kelEnable evr1 1"}));
    Client::Monitor m;
    ASSERT_TRUE(b.ca().monitor({"B:Ev1:Seen"}, m));
    const int codes[] = {1, 1, 1};
    ASSERT_EQ(kelsim_receive_codes(b.ioc.board(1), codes, std::size(codes), 100), 3);
    EXPECT_TRUE(m.waitUntil([](const auto &u) { return u.back().value == 3; }));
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
    // Past the end of EPICS time: its end.
    {{1, 4294967295.0}, 0xFFFFFFFFu, 0xFFFFFFFFu, {0xFFFFFFFFu, 999999999u}},
};

TEST(DeviceSupportTime, BoardTimeAsEpicsTime) {
  for (const TimeCase &row : kTimes) {
    SCOPED_TRACE(std::to_string(row.seconds) + " s, " + std::to_string(row.ticks) + " ticks");
    EXPECT_EQ(devkel::toEpicsTime(row.base, row.seconds, row.ticks), row.expected);
  }
}

struct TimeBaseCase {
  double tickHz, epoch;
  const char *refused; // what the reason names; nullptr: taken
};

const TimeBaseCase kTimeBases[] = {
    {INFINITY, 0, "tick rate"},  {NAN, 0, "tick rate"},
    {1e-300, 0, "tick rate"},    {0, 0, nullptr}, // the board's rate
    {-1e6, 0, "tick rate"},      {8589934592.0, 0, "tick rate"},
    {1e6, NAN, "epoch"},         {1e6, INFINITY, "epoch"},
    {1e6, -1, "epoch"},          {1e6, 4294967296.0, "epoch"},
    {1e6, 0.5, "epoch"},         {1, 0, nullptr},
    {125e6, 631152000, nullptr}, {4294967296.0, 4294967295.0, nullptr},
};

TEST(DeviceSupportTime, TimeBasesThatCannotBeABoardsAreRefused) {
  for (const TimeBaseCase &row : kTimeBases) {
    SCOPED_TRACE(std::to_string(row.tickHz) + " Hz, epoch " + std::to_string(row.epoch));
    const char *why = devkel::timeBaseError(row.tickHz, row.epoch);
    if (row.refused == nullptr) {
      EXPECT_EQ(why, nullptr) << why;
      continue;
    }
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::strstr(why, row.refused), nullptr) << why;
  }
}

} // namespace
} // namespace kel::test
