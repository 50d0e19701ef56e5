// The signal scheme in a process whose threads were started before the
// assignment and do not block SIGIO: the kernel hands SIGIO to them, and
// every interrupt still reaches the handler.
#include <pthread.h>
#include <semaphore.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <thread>

#include "irqTests.h"

using namespace kel::test;

namespace {

// The library's SIGIO action, and how often it ran on a thread that does
// not wait for SIGIO (posted, async-signal-safe, to caught).
struct sigaction libraryAction;
std::atomic<int> caughtElsewhere{0};
sem_t caught;

void countingAction(int sig, siginfo_t *info, void *uc) {
  ++caughtElsewhere;
  libraryAction.sa_sigaction(sig, info, uc);
  sem_post(&caught);
}

bool waitCaught() {
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += std::chrono::duration_cast<std::chrono::seconds>(kWait).count();
  while (sem_timedwait(&caught, &deadline) != 0)
    if (errno != EINTR)
      return false;
  return true;
}

void countSigioCaughtElsewhere() {
  sigaction(SIGIO, nullptr, &libraryAction);
  ASSERT_TRUE(libraryAction.sa_flags & SA_SIGINFO) << "no SIGIO action of the library";
  struct sigaction counting = libraryAction;
  counting.sa_sigaction = countingAction;
  sigaction(SIGIO, &counting, nullptr);
}

// Whether the main thread blocks SIGIO (the others never do).
class SignalScheme : public IrqDelivery, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(MainThread, SignalScheme, ::testing::Bool(), [](const auto &info) {
  return std::string(info.param ? "blocksSigio" : "takesSigio");
});

TEST_P(SignalScheme, SigioTakenByAnyOtherThreadReachesTheHandler) {
  isolated([&] {
    constexpr int kInterrupts = 200;
    std::mutex mutex;
    std::condition_variable stopCv;
    bool stop = false;
    std::vector<std::thread> idle;
    for (int i = 0; i < 4; ++i)
      idle.emplace_back([&] {
        std::unique_lock lock(mutex);
        stopCv.wait(lock, [&] { return stop; });
      });
    if (GetParam()) {
      sigset_t sigio;
      sigemptyset(&sigio);
      sigaddset(&sigio, SIGIO);
      pthread_sigmask(SIG_BLOCK, &sigio, nullptr);
    }
    // Each call raises the next interrupt and re-arms, and returns only once
    // that SIGIO has been caught: it comes while the waiting thread is busy
    // and blocks it, so another thread takes it.
    int raised = 1;
    sem_init(&caught, 0, 0);
    seen.service = [&](int) {
      EvrClearIrqFlags(pEr, static_cast<int>(EVR_IRQ_EVENT));
      const bool more = raised < kInterrupts;
      if (more) {
        ++raised;
        kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
      }
      EvrIrqHandled(fd);
      if (more) {
        EXPECT_TRUE(waitCaught()) << "SIGIO " << raised << " not caught";
      }
    };
    enableEventInterrupt();
    EvrIrqAssignHandler(pEr, fd, handler<0>);
    countSigioCaughtElsewhere();
    kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
    const bool all = seen.waitForCalls(kInterrupts);
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    stopCv.notify_all();
    for (std::thread &t : idle)
      t.join();
    ASSERT_TRUE(all) << seen.args().size() << " calls";
    EXPECT_EQ(seen.args(), std::vector<int>(kInterrupts, SIGIO));
    EXPECT_GE(caughtElsewhere.load(), kInterrupts - 1);
    EXPECT_EQ(irqState(board).signals, uint32_t{kInterrupts});
    EXPECT_EQ(seen.thread(), "evrIrqHandler");
  });
}

} // namespace
