// fork in a process whose boards deliver interrupts: the child closes and
// opens boards as any process would, the parent's threads go on untouched,
// and a fork while another thread is inside the library leaves the child
// usable.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <thread>

#include "irqTests.h"

using namespace kel::test;

namespace {

constexpr unsigned kChildSeconds = 20;

// Runs child in a forked process that the alarm ends if it hangs; true if
// child returned true there.
template <class F> bool inChild(F child) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(kChildSeconds);
    _exit(child() ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool openAndClose(const char *node) {
  KelErRegs *regs = nullptr;
  const int fd = EvrOpen(&regs, node);
  return fd >= 0 && EvrClose(fd) == 0;
}

double cpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class Fork : public IrqDelivery, public ::testing::WithParamInterface<const Scheme *> {
protected:
  const Scheme &scheme() const { return *GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Schemes, Fork, ::testing::Values(&kSignalScheme, &kDescriptorScheme), schemeName);

// The child inherits the board and none of the threads: its EvrClose
// returns, and it opens and closes the board again. Meanwhile the parent's
// thread uses no processor time of its own (it waits, it does not spin)
// while the parent's main thread runs, and it still takes interrupts.
TEST_P(Fork, ChildClosesTheBoardAndTheParentsThreadGoesOn) {
  isolated([&] {
    std::atomic<clockid_t> threadClock{};
    seen.service = [&](int) {
      clockid_t clock;
      if (pthread_getcpuclockid(pthread_self(), &clock) == 0)
        threadClock = clock;
      EvrClearIrqFlags(pEr, static_cast<int>(EVR_IRQ_EVENT));
      scheme().rearm(fd);
    };
    enableEventInterrupt();
    scheme().assign(pEr, fd, handler<0>);
    kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
    ASSERT_TRUE(seen.waitForCalls(1));
    const int boardFd = fd;
    EXPECT_TRUE(inChild([boardFd] { return EvrClose(boardFd) == 0 && openAndClose(kNode); }));

    constexpr double kBusy = 0.2;
    const double waited = cpuSeconds(threadClock);
    const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    while (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start < kBusy) {
    }
    EXPECT_LT(cpuSeconds(threadClock) - waited, kBusy / 4) << "the parent's thread spins";

    kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
    EXPECT_TRUE(seen.waitForCalls(2)) << "the parent's thread takes no more interrupts";
  });
}

// The prepare step of fork waits for the library's lock, so no child finds
// it held by a thread that the child does not have. With the window table
// full, an open looks at every entry under the lock before it refuses, so
// the busy thread holds the lock most of the time.
TEST_F(IrqDelivery, ForkWhileAnotherThreadIsInsideTheLibraryLeavesTheChildUsable) {
  isolated([&] {
    std::vector<int> fds = {fd};
    while (fds.size() < EVR_MAX_WINDOWS) {
      KelErRegs *regs = nullptr;
      fds.push_back(EvrOpen(&regs, kNode));
      ASSERT_GE(fds.back(), 0);
    }
    std::atomic<bool> done{false};
    std::atomic<int> opened{0};
    std::thread busy([&] {
      while (!done) {
        KelErRegs *regs = nullptr;
        opened += EvrOpen(&regs, kNode) >= 0;
      }
    });
    const int last = fds.back();
    for (int i = 0; i < 50; ++i) {
      if (!inChild([last] { return EvrClose(last) == 0 && openAndClose(kNode); })) {
        ADD_FAILURE() << "child " << i << " hangs or fails";
        break;
      }
    }
    done = true;
    busy.join();
    EXPECT_EQ(opened, 0) << "the table took more than its entries";
    fds.pop_back();
    for (int open : fds)
      EXPECT_EQ(EvrClose(open), 0);
    EXPECT_EQ(EvrClose(last), 0);
    fd = -1;
  });
}

} // namespace
