// The signal scheme beside a program's own use of SIGIO and beside threads
// that do not block it: each assignment's signal reaches its own thread
// alone, and the program's SIGIO action, or its own sigwait, keeps its
// signals; an interrupt whose signal the kernel cannot queue is served all
// the same.
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <thread>

#include "irqTests.h"

using namespace kel::test;

namespace {

// The program's own SIGIO action, counting (posted, async-signal-safe).
sem_t programSigio;

void programAction(int) { sem_post(&programSigio); }

bool waitPosted(sem_t *sem) {
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += std::chrono::duration_cast<std::chrono::seconds>(kWait).count();
  while (sem_timedwait(sem, &deadline) != 0)
    if (errno != EINTR)
      return false;
  return true;
}

class SignalScheme : public IrqDelivery {
protected:
  // Installs the program's action; no thread of the process blocks SIGIO.
  static void installProgramAction() {
    sem_init(&programSigio, 0, 0);
    struct sigaction action = {};
    action.sa_handler = programAction;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGIO, &action, nullptr), 0);
  }

  // The program's own pipe, whose read end raises SIGIO at the process, and
  // the board assigned by the signal scheme, its handler re-arming.
  void pipeAndBoard(int pipeFds[2]) {
    ASSERT_EQ(pipe(pipeFds), 0);
    fcntl(pipeFds[0], F_SETOWN, getpid());
    fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_ASYNC | O_NONBLOCK);
    enableEventInterrupt();
    serviceAndRearm(seen, pEr, fd);
    EvrIrqAssignHandler(pEr, fd, handler<0>);
  }

  void serviceAndRearm(Deliveries &d, KelErRegs *regs, int node) {
    d.service = [regs, node](int) {
      EvrClearIrqFlags(regs, static_cast<int>(EVR_IRQ_EVENT));
      EvrIrqHandled(node);
    };
  }
};

// A program that drives a descriptor of its own by SIGIO (a pipe with
// O_ASYNC) keeps its action: every signal of the pipe reaches it, none
// reaches the board's handler, and every board interrupt reaches the
// handler and not the program's action, whichever threads block SIGIO.
TEST_F(SignalScheme, ProgramsOwnSigioActionKeepsItsSignals) {
  isolated([&] {
    constexpr int kRounds = 50;
    installProgramAction();
    std::mutex mutex;
    std::condition_variable stopCv;
    bool stop = false;
    std::vector<std::thread> idle;
    for (int i = 0; i < 4; ++i)
      idle.emplace_back([&] {
        std::unique_lock lock(mutex);
        stopCv.wait(lock, [&] { return stop; });
      });
    int pipeFds[2];
    ASSERT_NO_FATAL_FAILURE(pipeAndBoard(pipeFds));
    for (int round = 1; round <= kRounds; ++round) {
      kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
      ASSERT_TRUE(seen.waitForCalls(static_cast<size_t>(round))) << "board interrupt " << round;
      ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
      ASSERT_TRUE(waitPosted(&programSigio)) << "pipe signal " << round;
      char byte;
      ASSERT_EQ(read(pipeFds[0], &byte, 1), 1);
    }
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    stopCv.notify_all();
    for (std::thread &t : idle)
      t.join();
    EXPECT_EQ(seen.args(), std::vector<int>(kRounds, SIGIO));
    EXPECT_EQ(sem_trywait(&programSigio), -1) << "a board interrupt reached the program's action";
    EXPECT_EQ(irqState(board).signals, uint32_t{kRounds});
    EXPECT_EQ(seen.thread(), "evrIrqHandler");
  });
}

// Two boards, an assignment each, and a main thread that does not block
// SIGIO. While the first board's handler is busy, every interrupt of the
// second reaches the second handler at once, one call each.
TEST_F(SignalScheme, BusyHandlerDelaysNoOtherBoard) {
  isolated([&] {
    constexpr size_t kRounds = 3;
    constexpr const char *kSecondNode = "/dev/kel-sim1";
    installProgramAction();
    const int board1 = kelsim_add_node(kSecondNode);
    KelErRegs *pEr1 = nullptr;
    const int fd1 = EvrOpen(&pEr1, kSecondNode);
    ASSERT_GE(fd1, 0);
    sem_t secondDone;
    sem_init(&secondDone, 0, 0);
    std::atomic<bool> busyTimedOut{false};
    seen.service = [&](int) {
      if (!waitPosted(&secondDone))
        busyTimedOut = true;
    };
    serviceAndRearm(seenToo, pEr1, fd1);
    enableEventInterrupt();
    EvrIrqEnable(pEr1, static_cast<int>(EVR_IRQ_IRQEN | EVR_IRQ_EVENT));
    EvrIrqAssignHandler(pEr, fd, handler<0>);
    EvrIrqAssignHandler(pEr1, fd1, handler<1>);
    kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
    for (size_t round = 1; round <= kRounds; ++round) {
      kelsim_raise_irq_flags(board1, EVR_IRQ_EVENT);
      EXPECT_TRUE(seenToo.waitForCalls(round)) << "second board, round " << round;
    }
    sem_post(&secondDone);
    ASSERT_TRUE(seen.waitForCalls(1));
    EXPECT_FALSE(busyTimedOut) << "the second board waited behind the busy handler";
    EXPECT_EQ(seenToo.args(), std::vector<int>(kRounds, SIGIO));
    EXPECT_EQ(seen.args(), std::vector<int>{SIGIO});
    EXPECT_EQ(sem_trywait(&programSigio), -1) << "a board interrupt reached another thread";
  });
}

// A program that blocks SIGIO in every thread and takes it in a thread of
// its own with sigwait gets every SIGIO of its own descriptor, one by one,
// while a board's handler takes every board interrupt.
TEST_F(SignalScheme, ProgramsSigwaitThreadGetsEverySigioOfItsOwn) {
  isolated([&] {
    constexpr int kRounds = 200;
    sigset_t sigio;
    sigemptyset(&sigio);
    sigaddset(&sigio, SIGIO);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &sigio, nullptr), 0);
    int pipeFds[2];
    ASSERT_NO_FATAL_FAILURE(pipeAndBoard(pipeFds));
    // Started after the assignment: the kernel looks for a thread to take a
    // process-directed signal from the one that took the last, in the order
    // the threads started, and finds the board's first.
    std::mutex mutex;
    std::condition_variable gotCv;
    int got = 0;
    bool stop = false;
    std::thread waiter([&] {
      for (;;) {
        int sig = 0;
        sigwait(&sigio, &sig);
        std::lock_guard lock(mutex);
        if (stop)
          return;
        ++got;
        gotCv.notify_all();
      }
    });
    for (int round = 1; round <= kRounds; ++round) {
      kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
      if (!seen.waitForCalls(static_cast<size_t>(round))) {
        ADD_FAILURE() << "board interrupt " << round << " not handled";
        break;
      }
      ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
      std::unique_lock lock(mutex);
      if (!gotCv.wait_for(lock, kWait, [&] { return got >= round; })) {
        ADD_FAILURE() << "the program got " << got << " of " << round;
        break;
      }
      lock.unlock();
      char byte;
      ASSERT_EQ(read(pipeFds[0], &byte, 1), 1);
    }
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    pthread_kill(waiter.native_handle(), SIGIO);
    waiter.join();
    EXPECT_EQ(got, kRounds);
    EXPECT_EQ(seen.args(), std::vector<int>(kRounds, SIGIO));
  });
}

// A second signal-scheme assignment on the board's open file, under the
// same number or a copy of it, is refused with one line: the file has one
// signal owner, and the first handler keeps every interrupt.
struct SecondRow {
  const char *name;
  bool copy; // a dup of the descriptor
};

void PrintTo(const SecondRow &row, std::ostream *os) { *os << row.name; }

class SecondAssignment : public SignalScheme, public ::testing::WithParamInterface<SecondRow> {};

INSTANTIATE_TEST_SUITE_P(OnOneFile, SecondAssignment,
                         ::testing::Values(SecondRow{"sameNumber", false}, SecondRow{"copy", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(SecondAssignment, IsRefusedAndTheFirstKeepsEveryInterrupt) {
  isolated([&] {
    constexpr size_t kRounds = 3;
    ErrlogCapture log;
    enableEventInterrupt();
    serviceAndRearm(seen, pEr, fd);
    EvrIrqAssignHandler(pEr, fd, handler<0>);
    ASSERT_EQ(EvrIrqAssignResult(), 0);
    const int second = GetParam().copy ? dup(fd) : fd;
    ASSERT_GE(second, 0);
    serviceAndRearm(seenToo, pEr, second);
    EvrIrqAssignHandler(pEr, second, handler<1>);
    EXPECT_EQ(EvrIrqAssignResult(), EBUSY);
    for (size_t round = 1; round <= kRounds; ++round) {
      kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
      ASSERT_TRUE(seen.waitForCalls(round)) << "interrupt " << round;
    }
    EXPECT_TRUE(seenToo.args().empty());
    char line[160];
    snprintf(
        line, sizeof line,
        "evrIrqHandler not started for fd %d: its open file has a signal-scheme handler already (fd %d)\n",
        second, fd);
    EXPECT_EQ(log.messages(), std::vector<std::string>{line});
  });
}

// With the user's pending signals at RLIMIT_SIGPENDING (here the process's
// limit set to 0 by prlimit) the kernel sends plain SIGIO for the board's
// file instead of the library's signal, to the board's thread alone. Every
// interrupt is served all the same, at the thread's look a second later,
// and the program's own SIGIO stays the program's; the first says so in
// one line.
TEST_F(SignalScheme, InterruptWhoseSignalCannotBeQueuedIsServedLate) {
  isolated([&] {
    constexpr size_t kRounds = 2;
    ErrlogCapture log;
    rlimit limit;
    ASSERT_EQ(prlimit(0, RLIMIT_SIGPENDING, nullptr, &limit), 0);
    limit.rlim_cur = 0;
    ASSERT_EQ(prlimit(0, RLIMIT_SIGPENDING, &limit, nullptr), 0);
    installProgramAction();
    int pipeFds[2];
    ASSERT_NO_FATAL_FAILURE(pipeAndBoard(pipeFds));
    for (size_t round = 1; round <= kRounds; ++round) {
      kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
      ASSERT_TRUE(seen.waitForCalls(round)) << "interrupt " << round << " not served";
      ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
      ASSERT_TRUE(waitPosted(&programSigio)) << "the program's SIGIO " << round;
      char byte;
      ASSERT_EQ(read(pipeFds[0], &byte, 1), 1);
    }
    EXPECT_EQ(sem_trywait(&programSigio), -1) << "a board interrupt reached the program's action";
    EXPECT_EQ(irqState(board).interrupts, uint32_t{kRounds});
    EXPECT_EQ(seen.args(), std::vector<int>(kRounds, SIGIO));
    EvrIrqDeliveryCounts counts;
    ASSERT_EQ(EvrIrqGetDeliveryCounts(fd, &counts), 0);
    EXPECT_EQ(counts.lateServed, kRounds);
    char line[160];
    snprintf(
        line, sizeof line,
        "evrIrqHandler for fd %d: the kernel could not queue an interrupt's signal (SIGIO came instead); it "
        "is served late, and any later one alike\n",
        fd);
    EXPECT_EQ(log.messages(), std::vector<std::string>{line});
  });
}

} // namespace
