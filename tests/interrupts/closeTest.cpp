// Closing a board while its interrupts are delivered, in both schemes: from
// another thread that holds a lock the handler waits for, from inside the
// handler, with an interrupt still pending, after a release by hand, and
// over and over while interrupts come as fast as they can.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "irqTests.h"

using namespace kel::test;

namespace {

// Runs f on a thread of its own; false if it has not returned in time (the
// thread is left behind: the case runs in a process of its own).
template <class F> bool returnsInTime(F f) {
  auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto done = std::make_shared<bool>(false);
  std::thread([state, done, f] {
    f();
    std::lock_guard lock(state->first);
    *done = true;
    state->second.notify_all();
  }).detach();
  std::unique_lock lock(state->first);
  return state->second.wait_for(lock, kWait, [&] { return *done; });
}

int threadsOfProcess() {
  DIR *d = opendir("/proc/self/task");
  int n = 0;
  while (const dirent *e = readdir(d))
    n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// The delivery threads end on their own after a close: waits until the
// process has n threads again.
bool waitForThreads(int n) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (threadsOfProcess() != n) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::yield();
  }
  return true;
}

class Close : public IrqDelivery, public ::testing::WithParamInterface<const Scheme *> {
protected:
  const Scheme &scheme() const { return *GetParam(); }
  int expectedArg(int n) const { return GetParam() == &kSignalScheme ? SIGIO : n; }
};

INSTANTIATE_TEST_SUITE_P(Schemes, Close, ::testing::Values(&kSignalScheme, &kDescriptorScheme), schemeName);

// The caller holds its board lock around EvrClose while its handler, inside
// a call, waits for that lock; a second interrupt is pending meanwhile. The
// close returns at once, the handler finds the window still mapped when it
// goes on, the pending interrupt reaches nobody, and the window goes when
// the handler returns.
TEST_P(Close, FromAnotherThreadHoldingTheLockTheHandlerWaitsFor) {
  isolated([&] {
    std::mutex boardLock;
    std::mutex enteredMutex;
    std::condition_variable enteredCv;
    bool entered = false;
    ThreadEnd end;
    seen.service = [&](int) {
      end.watchThisThread();
      scheme().rearm(fd); // the flag is still raised: the next interrupt is taken at once
      {
        std::lock_guard lock(enteredMutex);
        entered = true;
      }
      enteredCv.notify_all();
      std::lock_guard lock(boardLock);
      EvrGetIrqFlags(pEr);
    };
    enableEventInterrupt();
    std::unique_lock held(boardLock);
    scheme().assign(pEr, fd, handler<0>);
    kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
    {
      std::unique_lock lock(enteredMutex);
      ASSERT_TRUE(enteredCv.wait_for(lock, kWait, [&] { return entered; }));
    }
    EXPECT_EQ(irqState(board).interrupts, 2u);
    int closed = -1;
    const int closing = fd;
    ASSERT_TRUE(returnsInTime([&closed, closing] { closed = EvrClose(closing); })) << "EvrClose hangs";
    fd = -1;
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(fcntl(closing, F_GETFD), -1) << "the caller's number is closed";
    EXPECT_EQ(kelsim_mapped_windows(), 1) << "unmapped under the running handler";
    held.unlock();
    ASSERT_TRUE(end.wait()) << "the thread goes on";
    EXPECT_EQ(seen.args(), std::vector<int>{expectedArg(1)});
    EXPECT_EQ(kelsim_mapped_windows(), 0);
    EXPECT_EQ(kelsim_open_fds(), 0);
  });
}

// A handler may close its own board: its thread ends once the handler has
// returned, without a failed read or another call.
TEST_P(Close, FromInsideTheHandlerEndsItsThread) {
  isolated([&] {
    ErrlogCapture log;
    ThreadEnd end;
    enableEventInterrupt();
    seen.service = [&](int) {
      end.watchThisThread();
      EXPECT_EQ(EvrClose(fd), 0);
      EXPECT_EQ(kelsim_mapped_windows(), 0) << "the closing handler's own window stays";
    };
    scheme().assign(pEr, fd, handler<0>);
    kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
    ASSERT_TRUE(end.wait()) << "the thread goes on";
    fd = -1;
    EXPECT_EQ(kelsim_open_fds(), 0);
    EXPECT_EQ(seen.args(), std::vector<int>{expectedArg(1)});
    EXPECT_TRUE(log.messages().empty());
  });
}

// A board released by hand (munmap and close) while its thread waits: the
// thread ends by itself, without a handler call, and lets go of the file.
TEST_P(Close, ReleaseByHandEndsTheThreadAndReleasesTheFile) {
  isolated([&] {
    ThreadEnd end;
    enableEventInterrupt();
    seen.service = [&](int) { end.watchThisThread(); };
    scheme().assign(pEr, fd, handler<0>);
    kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
    ASSERT_TRUE(seen.waitForCalls(1));
    ASSERT_EQ(munmap(pEr, EVR_MEM_WINDOW), 0);
    ASSERT_EQ(close(fd), 0);
    fd = -1;
    ASSERT_TRUE(end.wait()) << "the thread goes on";
    EXPECT_EQ(kelsim_open_fds(), 0) << "the thread holds the released file";
    EXPECT_EQ(seen.args(), std::vector<int>{expectedArg(1)});
  });
}

// Every close ends its assignment's thread: a hundred reopens leave the
// process with the threads it had.
TEST_P(Close, ReopeningLeavesNoThreadBehind) {
  isolated([&] {
    ErrlogCapture log;
    const int threads = threadsOfProcess();
    for (int i = 0; i < 100; ++i) {
      scheme().assign(pEr, fd, nullptr);
      ASSERT_EQ(EvrClose(fd), 0);
      fd = EvrOpen(&pEr, kNode);
      ASSERT_GE(fd, 0);
    }
    EXPECT_TRUE(waitForThreads(threads)) << threadsOfProcess() << " threads, " << threads << " before";
    EXPECT_TRUE(log.messages().empty());
  });
}

// The board table's way: one lock around the board, taken by the handler
// and held around the close. Interrupts come as fast as the board takes
// them while the board is opened, assigned and closed again and again.
TEST_P(Close, OpenAssignCloseLoopUnderInterruptsNeverDeadlocks) {
  isolated([&] {
    constexpr int kRounds = 100;
    struct {
      std::mutex lock;
      KelErRegs *regs = nullptr;
      int fd = -1;
      bool open = false;
    } current;
    seen.service = [&](int) {
      std::lock_guard lock(current.lock);
      if (!current.open)
        return;
      EvrClearIrqFlags(current.regs, static_cast<int>(EVR_IRQ_EVENT));
      scheme().rearm(current.fd);
    };
    ASSERT_EQ(EvrClose(fd), 0);
    fd = -1;
    const int threads = threadsOfProcess();
    std::atomic<bool> done{false};
    std::thread raiser([&] {
      while (!done) {
        kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
        std::this_thread::yield();
      }
    });
    for (int round = 1; round <= kRounds; ++round) {
      {
        std::lock_guard lock(current.lock);
        current.fd = EvrOpen(&current.regs, kNode);
        EvrIrqEnable(current.regs, static_cast<int>(EVR_IRQ_IRQEN | EVR_IRQ_EVENT));
        scheme().assign(current.regs, current.fd, handler<0>);
        current.open = true;
      }
      if (!seen.waitForCalls(static_cast<size_t>(round))) {
        ADD_FAILURE() << "no interrupt in round " << round;
        break;
      }
      if (!returnsInTime([&] {
            std::lock_guard lock(current.lock);
            current.open = false;
            EXPECT_EQ(EvrClose(current.fd), 0);
          })) {
        ADD_FAILURE() << "EvrClose hangs in round " << round;
        break;
      }
    }
    done = true;
    raiser.join();
    EXPECT_TRUE(waitForThreads(threads)) << threadsOfProcess() << " threads, " << threads << " before";
    EXPECT_EQ(kelsim_mapped_windows(), 0);
    EXPECT_EQ(kelsim_open_fds(), 0);
  });
}

} // namespace
