// boardLifeTest.cpp - a board's life in the table while events flow: closes
// and opens from the console and from a listener in both interrupt schemes,
// the bounded drain that leaves the board's lock to the commands, the one
// owner of IrqEnable, names of failed opens, counts over closes, and the
// process's exit.
#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kelsimIrq.h"
#include "shellTests.h"
#include <epicsExit.h>

namespace kel::test {
namespace {

constexpr double kHang = 60; // seconds: work not done by then is taken for a deadlock

// Feeds code 1 to the board at hz, a batch every millisecond, as a link
// does, until it goes out of scope.
class Feed {
public:
  Feed(int board, double hz)
      : board_(board), perMs_(std::max<size_t>(1, static_cast<size_t>(hz / 1000))),
        thread_([this] { run(); }) {}
  ~Feed() {
    stop_ = true;
    thread_.join();
  }
  Feed(const Feed &) = delete;
  Feed &operator=(const Feed &) = delete;

private:
  void run() {
    const std::vector<int> codes(perMs_, 1);
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!stop_) {
      kelsim_receive_codes(board_, codes.data(), codes.size(), 1);
      next.tv_nsec += 1000000;
      if (next.tv_nsec >= 1000000000) {
        ++next.tv_sec;
        next.tv_nsec -= 1000000000;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
  }

  int board_;
  size_t perMs_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Runs work on a thread of its own. Work that has not ended after kHang
// seconds is deadlocked: the test fails and the process ends, since its
// threads can no longer be joined.
void mustEnd(const char *what, const std::function<void()> &work) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread t([&] {
    work();
    std::lock_guard<std::mutex> g(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m);
  if (!cv.wait_for(lock, std::chrono::duration<double>(kHang), [&] { return done; })) {
    ADD_FAILURE() << what << ": not done after " << kHang << " s (deadlock)";
    fflush(stdout);
    fflush(stderr);
    std::_Exit(1);
  }
  lock.unlock();
  t.join();
}

// Threads of the process whose name starts with prefix.
int threadsNamed(const std::string &prefix) {
  int n = 0;
  DIR *dir = opendir("/proc/self/task");
  if (dir == nullptr)
    return -1;
  while (const dirent *e = readdir(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    if (e->d_name[0] != '.' && std::getline(comm, name) && name.rfind(prefix, 0) == 0)
      ++n;
  }
  closedir(dir);
  return n;
}

int interruptThreadsDownTo(int most) {
  return downTo(most, [] { return threadsNamed("evrIrq"); });
}

// Waits, the board's lock held, until the handler has taken `events` in
// all; false after kHang seconds.
bool handlerTook(kelBoard *b, uint64_t events) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kHang);
  kelBoardLock(b);
  while (kelBoardGetCounts(b).events < events && std::chrono::steady_clock::now() < end)
    kelBoardAwaitIrq(b, 1);
  const bool took = kelBoardGetCounts(b).events >= events;
  kelBoardUnlock(b);
  return took;
}

uint64_t eventsTaken(kelBoard *b) {
  kelBoardLock(b);
  const uint64_t n = kelBoardGetCounts(b).events;
  kelBoardUnlock(b);
  return n;
}

std::string openLine(kelIrqScheme scheme) {
  return std::string("kelOpen evr0 ") + kNode + (scheme == kelIrqSignal ? " signal" : "");
}

// Code 1 goes into the FIFO; the console asks for the event and full-FIFO
// interrupts.
class Flowing : public Shell {
protected:
  void SetUp() override {
    Shell::SetUp();
    runAll({"kelMapAction evr0 0 1 fifo 1", "kelMapAction evr0 0 2 fifo 1", "kelMapRamEnable evr0 0 1",
            "kelEnable evr0 1", "kelIrqEnable evr0 IRQEN|EVENT|FF"});
  }

  void reopenIn(kelIrqScheme scheme) { runAll({"kelClose evr0", openLine(scheme).c_str()}); }
};

// Close and open again while events flow ----------------------------------------------------------

struct Flow {
  const char *name;
  kelIrqScheme scheme;
  double hz;
  int cycles;
};
std::ostream &operator<<(std::ostream &os, const Flow &f) { return os << f.name; }

const Flow kFlows[] = {
    {"Descriptor1kHz", kelIrqDescriptor, 1000, 300},
    {"Descriptor20kHz", kelIrqDescriptor, 20000, 300},
    {"Signal1kHz", kelIrqSignal, 1000, 300},
    {"Signal20kHz", kelIrqSignal, 20000, 300},
};

class CloseWhileEventsFlow : public Flowing, public ::testing::WithParamInterface<Flow> {};

TEST_P(CloseWhileEventsFlow, FromTheConsole) {
  const Flow &f = GetParam();
  reopenIn(f.scheme);
  Feed feed(board, f.hz);
  const std::string open = openLine(f.scheme);
  mustEnd("kelClose and kelOpen", [&] {
    for (int i = 0; i < f.cycles; ++i) {
      if (iocshCmd("kelClose evr0") != 0 || iocshCmd(open.c_str()) != 0) {
        ADD_FAILURE() << "cycle " << i;
        return;
      }
    }
  });
  EXPECT_TRUE(handlerTook(evr0, eventsTaken(evr0) + 100)) << "the last open takes events";
  EXPECT_EQ(openFdsDownTo(1), 1);
  EXPECT_EQ(kelsim_mapped_windows(), 1);
}

// Closes the board at the count-th event after it is armed.
struct Closer {
  int count = 0; // under the board's lock
  int closes = 0;
};

void closeAtCount(void *arg, kelBoard *b, const kelArrival *a) {
  auto &c = *static_cast<Closer *>(arg);
  if (a->source == EVR_IRQ_EVENT && c.count > 0 && --c.count == 0) {
    EXPECT_EQ(kelBoardClose(b), 0);
    ++c.closes;
  }
}

TEST_P(CloseWhileEventsFlow, FromAListener) {
  const Flow &f = GetParam();
  reopenIn(f.scheme);
  // A listener stays with the name for the life of the process.
  static Closer closer;
  static const int listening = kelBoardListen(evr0, closeAtCount, &closer);
  ASSERT_EQ(listening, 0);
  closer.closes = 0;
  Feed feed(board, f.hz);
  const std::string open = openLine(f.scheme);
  constexpr int kCloses = 20;
  mustEnd("a close by a listener", [&] {
    for (int i = 0; i < kCloses; ++i) {
      kelBoardLock(evr0);
      closer.count = 50;
      while (kelBoardIsOpen(evr0))
        kelBoardAwaitIrq(evr0, 1);
      kelBoardUnlock(evr0);
      if (iocshCmd(open.c_str()) != 0) {
        ADD_FAILURE() << "open " << i;
        return;
      }
    }
  });
  kelBoardLock(evr0);
  EXPECT_EQ(closer.closes, kCloses);
  kelBoardUnlock(evr0);
  EXPECT_EQ(openFdsDownTo(1), 1);
}

INSTANTIATE_TEST_SUITE_P(Shell, CloseWhileEventsFlow, ::testing::ValuesIn(kFlows),
                         [](const auto &info) { return std::string(info.param.name); });

// With the signal scheme too, a close ends the board's interrupt thread.
class Reopens : public Flowing, public ::testing::WithParamInterface<kelIrqScheme> {};

TEST_P(Reopens, LeaveOneInterruptThread) {
  reopenIn(GetParam());
  for (int i = 0; i < 100; ++i)
    reopenIn(GetParam());
  EXPECT_EQ(interruptThreadsDownTo(1), 1);
}

INSTANTIATE_TEST_SUITE_P(Shell, Reopens, ::testing::Values(kelIrqDescriptor, kelIrqSignal),
                         [](const auto &info) {
                           return std::string(info.param == kelIrqSignal ? "Signal" : "Fd");
                         });

// Events faster than the handler takes them --------------------------------------------------------

TEST_F(Flowing, CommandsAreAnsweredWhileEventsOutrunTheHandler) {
  Feed feed(board, 100000);
  ASSERT_TRUE(handlerTook(evr0, 1000));
  mustEnd("commands at 100 kHz", [&] {
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(iocshCmd("kelCounters evr0"), 0);
  });
  EXPECT_TRUE(handlerTook(evr0, eventsTaken(evr0) + 1000)) << "the handler goes on taking events";
}

// Events that arrive while the handler drains a full FIFO.
struct LateEvents {
  explicit LateEvents(int b) : board(b) {}
  int board;
  bool sent = false;
  std::vector<uint32_t> codes;
};

void receiveTwoLate(void *arg, kelBoard *, const kelArrival *a) {
  auto &late = *static_cast<LateEvents *>(arg);
  if (a->source != EVR_IRQ_EVENT)
    return;
  late.codes.push_back(a->event.EventCode);
  if (!late.sent) {
    late.sent = true;
    const int twos[] = {2, 2, 2};
    kelsim_receive_codes(late.board, twos, 3, 1);
  }
}

TEST_F(Flowing, OneInterruptTakesAFullFifoAndLeavesTheRestForTheNext) {
  runAll({"kelIrqEnable evr0 IRQEN"});
  kelBoardLock(evr0);
  const kelBoardCounts before = kelBoardGetCounts(evr0);
  kelBoardUnlock(evr0);
  const std::vector<int> ones(KEL_EVENTS_PER_IRQ - 2, 1);
  ASSERT_EQ(kelsim_receive_codes(board, ones.data(), ones.size(), 1), static_cast<int>(ones.size()));
  static LateEvents late(board);
  ASSERT_EQ(kelBoardListen(evr0, receiveTwoLate, &late), 0);
  runAll({"kelIrqEnable evr0 IRQEN|EVENT"});
  ASSERT_TRUE(handlerTook(evr0, before.events + KEL_EVENTS_PER_IRQ + 1));
  kelBoardLock(evr0);
  const kelBoardCounts counts = kelBoardGetCounts(evr0);
  EXPECT_EQ(counts.interrupts - before.interrupts, 2u);
  EXPECT_EQ(counts.leftBehind - before.leftBehind, 1u);
  std::vector<uint32_t> want(KEL_EVENTS_PER_IRQ - 2, 1);
  want.insert(want.end(), {2, 2, 2});
  EXPECT_EQ(late.codes, want);
  kelBoardUnlock(evr0);
  ASSERT_EQ(run("kelIrqShow evr0 0"), 0) << err;
  EXPECT_NE(out.find("  events left in the FIFO for the next interrupt at " +
                     std::to_string(counts.leftBehind) + " interrupts\n"),
            std::string::npos)
      << out;
}

// One owner of IrqEnable ----------------------------------------------------------------------------

struct IrqOwner {
  const char *name;
  const char *console;     // a console line before the records ask, or nullptr
  uint32_t records;        // what the records ask for (kelBoardEnableIrq), or 0
  const char *consoleThen; // a console line after, or nullptr
  bool thenFails;
  uint32_t enables; // IrqEnable then, and after a close and an open
  const char *said; // what the last console line printed, or nullptr
};
std::ostream &operator<<(std::ostream &os, const IrqOwner &r) { return os << r.name; }

constexpr uint32_t kRecordSources = EVR_IRQ_FF | EVR_IRQ_DBUF | EVR_IRQ_VIO;

const IrqOwner kIrqOwners[] = {
    {"RecordsKeepWhatTheConsoleAsked", "kelIrqEnable evr0 IRQEN|HB|PULSE|EVENT", kRecordSources, nullptr,
     false, EVR_IRQ_IRQEN | EVR_IRQ_HB | EVR_IRQ_PULSE | EVR_IRQ_EVENT | kRecordSources, nullptr},
    {"TheConsoleKeepsWhatTheRecordsAsked", nullptr, kRecordSources, "kelIrqEnable evr0 IRQEN|EVENT", false,
     EVR_IRQ_IRQEN | EVR_IRQ_EVENT | kRecordSources,
     "evr0: interrupt enables 8000002b: IRQEN DBUF EVENT FF VIO (console: EVENT; records: DBUF FF VIO)\n"},
    {"TheConsoleReplacesOnlyItsOwn", "kelIrqEnable evr0 IRQEN|HB|EVENT", EVR_IRQ_VIO,
     "kelIrqEnable evr0 PULSE", false, EVR_IRQ_IRQEN | EVR_IRQ_PULSE | EVR_IRQ_VIO,
     "evr0: interrupt enables 80000011: IRQEN PULSE VIO (console: PULSE; records: VIO)\n"},
    {"IrqenAloneTakesBackTheConsoles", "kelIrqEnable evr0 IRQEN|EVENT", 0, "kelIrqEnable evr0 IRQEN", false,
     0, "evr0: interrupt enables 00000000: (console: none; records: none)\n"},
    {"AnEmptyMaskIsRefused", "kelIrqEnable evr0 IRQEN|EVENT", 0, "kelIrqEnable evr0 0", true,
     EVR_IRQ_IRQEN | EVR_IRQ_EVENT, nullptr},
    {"ABitOfNoSourceIsRefused", nullptr, EVR_IRQ_VIO, "kelIrqEnable evr0 0x40000008", true,
     EVR_IRQ_IRQEN | EVR_IRQ_VIO, nullptr},
};

class IrqEnableOwner : public Shell, public ::testing::WithParamInterface<IrqOwner> {};

TEST_P(IrqEnableOwner, IsWhatAllAsked) {
  const IrqOwner &r = GetParam();
  if (r.console)
    runAll({r.console});
  if (r.records) {
    ASSERT_EQ(kelBoardEnableIrq(evr0, r.records, nullptr), 0);
  }
  if (r.consoleThen) {
    ASSERT_EQ(run(r.consoleThen) != 0, r.thenFails) << err;
  }
  if (r.thenFails) {
    EXPECT_EQ(err.substr(0, err.find('\n')),
              std::string("kelIrqEnable: mask: '") + (r.consoleThen + strlen("kelIrqEnable evr0 ")) +
                  "' asks for no interrupt source (IRQEN alone: none of the console's)");
  }
  if (r.said) {
    EXPECT_EQ(out, r.said);
  }
  EXPECT_EQ(peek32(KOFF(IrqEnable)), r.enables);
  poke32(KOFF(IrqEnable), 0);
  runAll({"kelClose evr0", "kelOpen evr0 /dev/kel-sim0"});
  EXPECT_EQ(peek32(KOFF(IrqEnable)), r.enables) << "after a close and an open";
}

INSTANTIATE_TEST_SUITE_P(Shell, IrqEnableOwner, ::testing::ValuesIn(kIrqOwners),
                         [](const auto &info) { return std::string(info.param.name); });

// One node, one board; a board that another program's interrupts use ----------------------------------

TEST_F(Shell, ASecondNameForAnOpenNodeIsRefusedWhateverThePath) {
  for (const char *path : {"/dev/kel-sim0", "/dev//kel-sim0", "/dev/./kel-sim0"}) {
    EXPECT_NE(run(std::string("kelOpen evr1 ") + path), 0) << path;
    EXPECT_EQ(err.substr(0, err.find('\n')),
              std::string("kelOpen: ") + path +
                  ": the board 'evr0' (/dev/kel-sim0) has this node open already");
  }
  EXPECT_EQ(kelsim_open_fds(), 1) << "a refused open left its file open";
  runAll({"kelClose evr0", "kelOpen evr1 /dev//kel-sim0", "kelClose evr1", "kelOpen evr0 /dev/kel-sim0"});
}

// IrqEnable not 0 at open, as another program left it (set here on the
// board): a guest changes no enable, leaves the FIFO's events and changes
// nothing at close; a take-over serves the board and at close puts back
// only the bits it changed (VIO, which the other program sets meanwhile,
// stays).
struct SharedRow {
  const char *name;
  const char *open;
  bool takesOver;
  uint32_t during; // IrqEnable after the console asks for IRQEN|EVENT
};

void PrintTo(const SharedRow &row, std::ostream *os) { *os << row.name; }

constexpr uint32_t kFound = EVR_IRQ_IRQEN | EVR_IRQ_HB;

constexpr SharedRow kSharedRows[] = {
    {"Guest", "kelOpen evr0 /dev/kel-sim0", false, kFound},
    {"TakeOver", "kelOpen evr0 /dev/kel-sim0 fd takeover", true, EVR_IRQ_IRQEN | EVR_IRQ_EVENT},
    {"TakeOverBySignal", "kelOpen evr0 /dev/kel-sim0 takeover signal", true, EVR_IRQ_IRQEN | EVR_IRQ_EVENT},
};

class AnotherProgramsBoard : public Shell, public ::testing::WithParamInterface<SharedRow> {};

TEST_P(AnotherProgramsBoard, IsLeftAsFoundUnlessTakenOver) {
  const SharedRow &r = GetParam();
  runAll({"kelMapAction evr0 0 1 fifo 1", "kelMapRamEnable evr0 0 1", "kelEnable evr0 1", "kelClose evr0"});
  poke32(KOFF(IrqEnable), kFound);
  ASSERT_EQ(run(r.open), 0) << err;
  EXPECT_EQ(out.find("interrupts: another program's (IrqEnable 80000004 at open") != std::string::npos,
            !r.takesOver)
      << out;
  EXPECT_EQ(run("kelIrqEnable evr0 IRQEN|EVENT") == 0, r.takesOver) << err;
  EXPECT_EQ(peek32(KOFF(IrqEnable)), r.during);
  poke32(KOFF(IrqEnable), peek32(KOFF(IrqEnable)) | EVR_IRQ_VIO);
  ASSERT_EQ(run("kelSimReceive evr0 1 1"), 0) << err;
  kelBoardLock(evr0);
  const uint64_t taken = kelBoardGetCounts(evr0).events;
  kelBoardUnlock(evr0);
  EXPECT_EQ(taken, r.takesOver ? 2u : 0u);
  EXPECT_EQ(kelsim_fifo_count(board), r.takesOver ? 0u : 2u);
  ASSERT_EQ(run("kelClose evr0"), 0) << err;
  EXPECT_EQ(peek32(KOFF(IrqEnable)), kFound | EVR_IRQ_VIO);
  poke32(KOFF(IrqEnable), 0);
  runAll({"kelOpen evr0 /dev/kel-sim0", "kelIrqEnable evr0 IRQEN"});
}

INSTANTIATE_TEST_SUITE_P(Shell, AnotherProgramsBoard, ::testing::ValuesIn(kSharedRows),
                         [](const auto &info) { return std::string(info.param.name); });

// Names and counts ------------------------------------------------------------------------------------

TEST_F(Shell, FailedOpensLeaveTheirNamesFree) {
  for (int i = 0; i < KEL_MAX_BOARDS; ++i) {
    const std::string name = "typo" + std::to_string(i);
    EXPECT_NE(run("kelOpen " + name + " /dev/kel-nothing"), 0);
    EXPECT_NE(run("kelOpen " + name + "x /tmp"), 0);
  }
  ASSERT_GE(kelsim_add_node(kSecondNode), 0);
  ASSERT_EQ(run(std::string("kelOpen evr1 ") + kSecondNode), 0) << err;
  EXPECT_EQ(run("kelClose evr1"), 0) << err;
}

TEST_F(Flowing, CountsStayWithTheNameOverACloseAndAnOpen) {
  runAll({"kelIrqEnable evr0 IRQEN|FF"});
  kelBoardLock(evr0);
  const kelBoardCounts before = kelBoardGetCounts(evr0);
  kelBoardUnlock(evr0);
  ASSERT_EQ(run("kelSimSequence evr0 600 1@1000"), 0) << err;
  reopenIn(kelIrqDescriptor);
  kelBoardLock(evr0);
  const kelBoardCounts counts = kelBoardGetCounts(evr0);
  kelBoardUnlock(evr0);
  EXPECT_EQ(counts.events - before.events, 512u);
  EXPECT_EQ(counts.overflows - before.overflows, 1u);
  ASSERT_EQ(run("kelIrqShow evr0 0"), 0) << err;
  EXPECT_EQ(out.substr(0, out.find('\n')), "evr0: " + std::to_string(counts.interrupts) + " interrupts, " +
                                               std::to_string(counts.events) +
                                               " events taken by the interrupt handler");
  EXPECT_NE(out.find("  FIFO full (events lost) at " + std::to_string(counts.overflows) + " interrupts\n"),
            std::string::npos)
      << out;
}

// Exit ---------------------------------------------------------------------------------------------

// The board whose close at exit is checked, in a process that ends.
std::atomic<int> exitingBoard{-1};

// Checks, after the table's exit handler has run (this one is queued before
// it, when the program starts), that the board was closed: its interrupts
// disabled, its descriptor closed, its interrupt thread ended.
void checkAtExit(void *) {
  const int b = exitingBoard.load();
  if (b < 0)
    return;
  const uint32_t enables = kelsim_peek32(b, KOFF(IrqEnable));
  const int threads = interruptThreadsDownTo(0);
  const int fds = openFdsDownTo(0);
  fprintf(stderr, "at exit: IrqEnable %08x, %d descriptors open, %d interrupt threads\n", enables, fds,
          threads);
  // The feed still runs: the rest of the exit is not this test's.
  _exit(enables == 0 && fds == 0 && threads == 0 ? 0 : 3);
}
[[maybe_unused]] const int exitCheckQueued = epicsAtExit(checkAtExit, nullptr);

struct Ending {
  const char *name;
  kelIrqScheme scheme;
  void (*end)(int);
};
std::ostream &operator<<(std::ostream &os, const Ending &e) { return os << e.name; }

const Ending kEndings[] = {
    {"ExitFd", kelIrqDescriptor, exit},
    {"EpicsExitFd", kelIrqDescriptor, epicsExit},
    {"ExitSignal", kelIrqSignal, exit},
};

class ExitWhileEventsFlow : public Flowing, public ::testing::WithParamInterface<Ending> {};

TEST_P(ExitWhileEventsFlow, ClosesTheBoard) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Ending &e = GetParam();
  EXPECT_EXIT(
      {
        reopenIn(e.scheme);
        auto *feed = new Feed(board, 20000);
        (void)feed;
        if (!handlerTook(evr0, 1000))
          _exit(4);
        exitingBoard = board;
        e.end(0);
      },
      ::testing::ExitedWithCode(0), "at exit: IrqEnable 00000000, 0 descriptors open, 0 interrupt threads");
}

INSTANTIATE_TEST_SUITE_P(Shell, ExitWhileEventsFlow, ::testing::ValuesIn(kEndings),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kel::test
