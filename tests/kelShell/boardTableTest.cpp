// boardTableTest.cpp - the table of named boards as the records use it:
// names bound to their entries, the sources asked for, and the listeners
// that the board's interrupt handler hands each arrival to, in order, with
// the board's lock held.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "boardsFromC.h"
#include "epicsHost.h"
#include "kelsimDataBuf.h"
#include "kelsimIrq.h"
#include "shellTests.h"

namespace kel::test {
namespace {

struct Seen {
  int listener;
  uint32_t source;
  uint32_t code;
  uint32_t timestamp;
  bool operator==(const Seen &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Seen &s) {
  return os << "{" << s.listener << ", " << s.source << ", " << s.code << ", " << s.timestamp << "}";
}

// What the listeners saw, and what they read back from the board.
struct Listened {
  std::vector<Seen> seen;
  std::string buffer; // the data buffer read by the first listener
};

struct Tag {
  Listened *into;
  int listener;
};

// Runs with the board's lock held; takes it once more, as a listener that
// calls back into the table does, and reads the data buffer that arrived.
void listen(void *arg, kelBoard *b, const kelArrival *a) {
  const Tag &tag = *static_cast<Tag *>(arg);
  kelBoardLock(b);
  tag.into->seen.push_back({tag.listener, a->source, a->event.EventCode, a->event.TimestampLow});
  if (a->source == EVR_IRQ_DBUF && tag.listener == 1) {
    char bytes[EVR_DBUF_BYTES] = {};
    const int n = EvrGetDBuf(kelBoardRegs(b), bytes, sizeof bytes);
    tag.into->buffer.assign(bytes, n > 0 ? static_cast<size_t>(n) : 0);
  }
  kelBoardUnlock(b);
}

class BoardTable : public Shell {
protected:
  void SetUp() override {
    Shell::SetUp();
    runAll({"kelMapAction evr0 0 1 fifo 1", "kelMapAction evr0 0 2 fifo 1", "kelMapRamEnable evr0 0 1",
            "kelEnable evr0 1"});
  }

  // The listeners' record, read under the board's lock.
  Listened taken() {
    kelBoardLock(evr0);
    Listened copy = listened;
    kelBoardUnlock(evr0);
    return copy;
  }

  // The table's counts of evr0, read under its lock as the table asks.
  kelBoardCounts counts() {
    kelBoardLock(evr0);
    const kelBoardCounts c = kelBoardGetCounts(evr0);
    kelBoardUnlock(evr0);
    return c;
  }

  Listened listened;
  Tag first{&listened, 1}, second{&listened, 2};
};

TEST_F(BoardTable, ListenersGetEveryEventInOrderThenTheFlags) {
  ASSERT_EQ(kelBoardListen(evr0, listen, &first), 0);
  ASSERT_EQ(kelBoardListen(evr0, listen, &second), 0);
  uint32_t enables = 0;
  ASSERT_EQ(kelBoardEnableIrq(evr0, EVR_IRQ_EVENT | EVR_IRQ_DBUF, &enables), 0);
  EXPECT_EQ(enables, EVR_IRQ_IRQEN | EVR_IRQ_EVENT | EVR_IRQ_DBUF);
  runAll({"kelSimReceive evr0 1 2 1", "kelDBufReceive evr0 1", "kelSimDataBuf evr0 abcd"});
  const Listened l = taken();
  EXPECT_EQ(l.seen, (std::vector<Seen>{{1, EVR_IRQ_EVENT, 1, 0},
                                       {2, EVR_IRQ_EVENT, 1, 0},
                                       {1, EVR_IRQ_EVENT, 2, 1},
                                       {2, EVR_IRQ_EVENT, 2, 1},
                                       {1, EVR_IRQ_EVENT, 1, 2},
                                       {2, EVR_IRQ_EVENT, 1, 2},
                                       {1, EVR_IRQ_DBUF, 0, 0},
                                       {2, EVR_IRQ_DBUF, 0, 0}}));
  EXPECT_EQ(l.buffer, "abcd");
  const kelBoardCounts c = counts();
  EXPECT_EQ(c.events, 3u);
  EXPECT_EQ(c.overflows, 0u);
  EXPECT_EQ(peek32(KOFF(IrqFlag)) & (EVR_IRQ_EVENT | EVR_IRQ_DBUF), 0u) << "the handler clears what it found";
}

TEST_F(BoardTable, AFullFifoIsCountedAfterTheEventsTaken) {
  ASSERT_EQ(kelBoardListen(evr0, listen, &first), 0);
  // Events pile up unseen until the FIFO is full: only FF interrupts.
  ASSERT_EQ(kelBoardEnableIrq(evr0, EVR_IRQ_FF, nullptr), 0);
  ASSERT_EQ(run("kelSimSequence evr0 600 1@1000"), 0) << err;
  const Listened l = taken();
  ASSERT_EQ(l.seen.size(), 513u);
  EXPECT_EQ(l.seen[511], (Seen{1, EVR_IRQ_EVENT, 1, 511000}));
  EXPECT_EQ(l.seen[512].source, EVR_IRQ_FF);
  EXPECT_EQ(counts().overflows, 1u);
}

// A before-events function of the board: notes how many events the FIFO
// holds as it is called.
struct BeforeEvents {
  Listened *into;
  int board;
};

void noteFifo(void *arg, kelBoard *b) {
  const BeforeEvents &before = *static_cast<BeforeEvents *>(arg);
  kelBoardLock(b);
  before.into->seen.push_back({0, 0, static_cast<uint32_t>(kelsim_fifo_count(before.board)), 0});
  kelBoardUnlock(b);
}

// Called once per interrupt that found EVENT, before its first event is
// taken out of the FIFO; not for an interrupt of other flags.
TEST_F(BoardTable, BeforeEventsFunctionsRunBeforeTheFirstEventIsTaken) {
  BeforeEvents before{&listened, board};
  ASSERT_EQ(kelBoardListen(evr0, listen, &first), 0);
  ASSERT_EQ(kelBoardBeforeEvents(evr0, noteFifo, &before), 0);
  ASSERT_EQ(kelBoardEnableIrq(evr0, EVR_IRQ_DBUF, nullptr), 0);
  const int codes[] = {1, 2, 1};
  ASSERT_EQ(kelsim_receive_codes(board, codes, 3, 1), 3);
  ASSERT_EQ(kelBoardEnableIrq(evr0, EVR_IRQ_EVENT, nullptr), 0);
  runAll({"kelDBufReceive evr0 1", "kelSimDataBuf evr0 abcd"});
  const Listened l = taken();
  ASSERT_EQ(l.seen.size(), 5u);
  EXPECT_EQ(l.seen[0], (Seen{0, 0, 3, 0})) << "called once, with the three events still in the FIFO";
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(l.seen[i].code, static_cast<uint32_t>(codes[i - 1]));
  EXPECT_EQ(l.seen[4].source, EVR_IRQ_DBUF);
}

// An interrupt that takes events stamps its drain on the monotonic clock;
// one that takes none (VIO alone) leaves the stamp as it was.
TEST_F(BoardTable, AnInterruptThatTakesEventsStampsItsDrain) {
  ASSERT_EQ(kelBoardEnableIrq(evr0, EVR_IRQ_EVENT | EVR_IRQ_VIO, nullptr), 0);
  EXPECT_EQ(counts().eventsMonotonic, 0u);
  const uint64_t before = epicsMonotonicGet();
  runAll({"kelSimReceive evr0 1 2"});
  const uint64_t after = epicsMonotonicGet();
  const kelBoardCounts drained = counts();
  ASSERT_EQ(drained.events, 2u);
  EXPECT_GE(drained.eventsMonotonic, before);
  EXPECT_LE(drained.eventsMonotonic, after);
  kelsim_raise_irq_flags(board, EVR_IRQ_VIO);
  kelBoardLock(evr0);
  bool served = true;
  while (served && kelBoardGetCounts(evr0).violations == 0)
    served = kelBoardAwaitIrq(evr0, 5) == 0;
  const kelBoardCounts later = kelBoardGetCounts(evr0);
  kelBoardUnlock(evr0);
  ASSERT_TRUE(served);
  EXPECT_EQ(later.eventsMonotonic, drained.eventsMonotonic);
}

TEST_F(BoardTable, SourcesAskedForAreKeptOverACloseAndWrittenAtTheNextOpen) {
  uint32_t enables = 0;
  ASSERT_EQ(kelBoardEnableIrq(evr0, EVR_IRQ_EVENT, &enables), 0);
  EXPECT_EQ(enables, EVR_IRQ_IRQEN | EVR_IRQ_EVENT);
  ASSERT_EQ(kelBoardEnableIrq(evr0, EVR_IRQ_VIO | EVR_IRQ_IRQEN, &enables), 0);
  EXPECT_EQ(enables, EVR_IRQ_IRQEN | EVR_IRQ_EVENT | EVR_IRQ_VIO);
  kelBoard *before = evr0;
  ASSERT_EQ(run("kelClose evr0"), 0) << err;
  EXPECT_EQ(kelBoardFind("evr0"), nullptr);
  EXPECT_EQ(kelBoardEnableIrq(before, EVR_IRQ_DBUF, &enables), -1) << "a closed board has no window";
  poke32(KOFF(IrqEnable), 0);
  ASSERT_EQ(run("kelOpen evr0 /dev/kel-sim0"), 0) << err;
  evr0 = kelBoardFind("evr0");
  EXPECT_EQ(evr0, before) << "a name keeps its entry";
  EXPECT_EQ(peek32(KOFF(IrqEnable)), EVR_IRQ_IRQEN | EVR_IRQ_EVENT | EVR_IRQ_VIO | EVR_IRQ_DBUF);
}

// An after-serve function that waits for another thread to take the
// board's lock, as a record's processing does.
struct AfterServe {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false; // the function waits
  bool read = false;   // the other thread has had the lock
  bool timedOut = false;
};

void awaitAnother(void *arg, kelBoard *) {
  auto &a = *static_cast<AfterServe *>(arg);
  std::unique_lock lock(a.mutex);
  if (a.read)
    return;
  a.inside = true;
  a.changed.notify_all();
  a.timedOut = !a.changed.wait_for(lock, std::chrono::seconds(5), [&] { return a.read; });
}

// It runs once the events are handed on, with the lock given up; the board
// is re-armed after it.
TEST_F(BoardTable, AnAfterServeFunctionMayWaitForAThreadThatTakesTheLock) {
  AfterServe after;
  ASSERT_EQ(kelBoardListen(evr0, listen, &first), 0);
  ASSERT_EQ(kelBoardAfterServe(evr0, awaitAnother, &after), 0);
  ASSERT_EQ(kelBoardEnableIrq(evr0, EVR_IRQ_EVENT, nullptr), 0);
  const int codes[] = {1, 2};
  ASSERT_EQ(kelsim_receive_codes(board, codes, 2, 1), 2);
  {
    std::unique_lock lock(after.mutex);
    ASSERT_TRUE(after.changed.wait_for(lock, std::chrono::seconds(5), [&] { return after.inside; }));
  }
  EXPECT_EQ(taken().seen.size(), 2u) << "the events are handed on before";
  {
    std::lock_guard lock(after.mutex);
    after.read = true;
    after.changed.notify_all();
  }
  EXPECT_EQ(run("kelSimReceive evr0 1"), 0) << err << "re-armed after it";
  EXPECT_EQ(taken().seen.size(), 3u);
  std::lock_guard lock(after.mutex);
  EXPECT_FALSE(after.timedOut) << "the lock was given up";
}

// A listener that closes the board on code 2: neither it nor the listener
// after it sees anything after that.
void closeOnTwo(void *arg, kelBoard *b, const kelArrival *a) {
  listen(arg, b, a);
  if (a->event.EventCode == 2)
    kelBoardClose(b);
}

TEST_F(BoardTable, AListenerMayCloseTheBoard) {
  ASSERT_EQ(kelBoardListen(evr0, closeOnTwo, &first), 0);
  ASSERT_EQ(kelBoardListen(evr0, listen, &second), 0);
  ASSERT_EQ(kelBoardEnableIrq(evr0, EVR_IRQ_EVENT, nullptr), 0);
  ASSERT_EQ(run("kelSimReceive evr0 1 2 1"), 0) << err;
  EXPECT_EQ(kelBoardFind("evr0"), nullptr);
  EXPECT_EQ(
      listened.seen,
      (std::vector<Seen>{{1, EVR_IRQ_EVENT, 1, 0}, {2, EVR_IRQ_EVENT, 1, 0}, {1, EVR_IRQ_EVENT, 2, 1}}));
  EXPECT_EQ(openFdsDownTo(0), 0);
}

TEST_F(BoardTable, AListenerWrittenInCCountsItsCode) {
  kelCodeCount count = {2, 0};
  ASSERT_EQ(kelCountCode(evr0, &count), 0);
  ASSERT_EQ(run("kelSimReceive evr0 2 1 2 2"), 0) << err;
  kelBoardLock(evr0);
  EXPECT_EQ(count.arrivals, 3u);
  kelBoardUnlock(evr0);
}

// A read of the interrupt descriptor that fails: the board's interrupts go
// on, the failure is counted, and the first of a run is said in one line.
TEST_F(BoardTable, AFailedReadIsCountedSaidOnceAndServingGoesOn) {
  ASSERT_EQ(kelBoardListen(evr0, listen, &first), 0);
  ASSERT_EQ(kelBoardEnableIrq(evr0, EVR_IRQ_EVENT, nullptr), 0);
  ErrlogCapture log;
  for (int fault = 0; fault < 2; ++fault) {
    ASSERT_EQ(kelsim_irq_fail_read(board, -1, EIO), 0);
    ASSERT_EQ(kelsim_irq_wait_caught_up(board, 20000), 0) << "fault " << fault << " not read";
  }
  ASSERT_EQ(run("kelSimReceive evr0 1 2"), 0) << err;
  ASSERT_EQ(run("kelSimReceive evr0 1"), 0) << err;
  EXPECT_EQ(taken().seen.size(), 3u);
  EXPECT_EQ(counts().readFailures, 2u);
  const std::vector<std::string> lines = log.messages();
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(),
                 "evr0: a read of the interrupt descriptor failed (return value -1: Input/output error); "
                 "its interrupts go on\n"),
      1)
      << ::testing::PrintToString(lines);
}

// With every delivery record of the library in use (evr0 has one) no
// interrupt thread starts for a board: its open fails with one line, binds
// no name and leaves no file open.
TEST_F(BoardTable, AnOpenThatGetsNoInterruptThreadFails) {
  inOwnProcess([&] {
    constexpr const char *kThirdNode = "/dev/kel-sim2";
    ASSERT_GE(kelsim_add_node(kSecondNode), 0);
    ASSERT_GE(kelsim_add_node(kThirdNode), 0);
    KelErRegs *pEr = nullptr;
    const int fd = EvrOpen(&pEr, kSecondNode);
    ASSERT_GE(fd, 0);
    for (int i = 1; i < EVR_MAX_FD_IRQ_THREADS; ++i)
      EvrIrqFdHandlerThreadCreate(fd, nullptr);
    ASSERT_EQ(EvrIrqAssignResult(), 0);
    EXPECT_NE(run(std::string("kelOpen evr2 ") + kThirdNode), 0);
    EXPECT_EQ(err.substr(0, err.find('\n')),
              "kelOpen: /dev/kel-sim2: no interrupt thread for the board (all 64 delivery threads in use)");
    EXPECT_EQ(kelBoardFind("evr2"), nullptr);
    EXPECT_EQ(kelsim_open_fds(), 2) << "the refused open left its file open";
    kelBoardLock(kelBoardAt(1));
    EXPECT_STREQ(kelBoardName(kelBoardAt(1)), "") << "the name is bound";
    kelBoardUnlock(kelBoardAt(1));
  });
}

TEST_F(BoardTable, EveryNameTakesAnEntryForGood) {
  ASSERT_GE(kelsim_add_node(kSecondNode), 0);
  for (int i = 1; i < KEL_MAX_BOARDS; ++i) {
    const std::string name = "evr" + std::to_string(i);
    ASSERT_EQ(run("kelOpen " + name + " " + kSecondNode), 0) << err;
    ASSERT_EQ(run("kelClose " + name), 0) << err;
  }
  EXPECT_NE(run(std::string("kelOpen other ") + kSecondNode), 0);
  EXPECT_EQ(err.substr(0, err.find('\n')), "kelOpen: all 8 board names are taken");
  EXPECT_EQ(openFdsDownTo(1), 1);
}

} // namespace
} // namespace kel::test
