// Interrupt delivery in both schemes: the road of one event from the link to
// the handler, a long run of interrupts beside busy threads, and the arming.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "irqTests.h"
#include "kelsimEvents.h"

using namespace kel::test;

namespace {

class Delivery : public IrqDelivery, public ::testing::WithParamInterface<const Scheme *> {
protected:
  const Scheme &scheme() const { return *GetParam(); }

  // What the handler's argument is for the n-th call (from 1).
  int expectedArg(size_t n) const { return GetParam() == &kSignalScheme ? SIGIO : static_cast<int>(n); }
};

INSTANTIATE_TEST_SUITE_P(Schemes, Delivery, ::testing::Values(&kSignalScheme, &kDescriptorScheme),
                         schemeName);

// Events stored in the FIFO raise EVENT; the handler takes them out until the
// FIFO reads empty, clears the flag and re-arms.
TEST_P(Delivery, EveryEventReachesTheHandlerOnceAndInOrder) {
  isolated([&] {
    constexpr int kEvents = 300;
    constexpr int kCodes = 20;
    EvrEnable(pEr, 1);
    for (int code = 1; code <= kCodes; ++code)
      EvrSetFIFOEvent(pEr, 0, code, 1);
    EvrMapRamEnable(pEr, 0, 1);
    enableEventInterrupt();
    seen.service = [&](int) {
      FIFOEvent fe;
      while (EvrGetFIFOEvent(pEr, &fe) == 0)
        seen.addEvent(fe);
      EvrClearIrqFlags(pEr, static_cast<int>(EVR_IRQ_EVENT));
      scheme().rearm(fd);
    };
    scheme().assign(pEr, fd, handler<0>);
    // The events arrive one by one while the handler takes them; the
    // timestamp counter advances by one before each.
    for (int i = 0; i < kEvents; ++i) {
      const int code = i % kCodes + 1;
      ASSERT_EQ(kelsim_receive_codes(board, &code, 1, 1), 1);
    }
    ASSERT_TRUE(seen.waitForEvents(kEvents)) << seen.events().size() << " events taken";
    const std::vector<FIFOEvent> events = seen.events();
    ASSERT_EQ(events.size(), size_t{kEvents});
    for (int i = 0; i < kEvents; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(events[i].EventCode, uint32_t(i % kCodes + 1));
      EXPECT_EQ(events[i].TimestampLow, uint32_t(i + 1));
    }
    const std::vector<int> args = seen.args();
    for (size_t n = 1; n <= args.size(); ++n)
      ASSERT_EQ(args[n - 1], expectedArg(n));
    EXPECT_EQ(args.size(), irqState(board).interrupts);
    EXPECT_EQ(seen.thread(), scheme().thread);
    EXPECT_EQ(seen.priority(), 95u);
    EXPECT_EQ(seen.stackSize(), epicsThreadGetStackSize(epicsThreadStackMedium));
    EXPECT_FALSE(seen.overlapped());
  });
}

// Each interrupt is raised as soon as the handler has cleared the last one,
// so that it races the re-arming. Other threads, started before the
// assignment and not blocking SIGIO, work meanwhile, each on a board of its
// own (threads that share a board serialise their calls).
TEST_P(Delivery, TensOfThousandsOfInterruptsNoneLostNoneDoubled) {
  isolated([&] {
    constexpr size_t kInterrupts = 20000;
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (int i = 1; i <= 3; ++i) {
      const std::string node = std::string(kNode) + "-worker" + std::to_string(i);
      ASSERT_GE(kelsim_add_node(node.c_str()), 0);
      KelErRegs *regs = nullptr;
      ASSERT_GE(EvrOpen(&regs, node.c_str()), 0);
      workers.emplace_back([&done, regs] {
        for (int mask = 0; !done; ++mask) {
          EvrIrqEnable(regs, mask & 0x3F);
          EvrGetIrqFlags(regs);
          std::this_thread::yield();
        }
      });
    }
    std::mutex mutex;
    std::condition_variable clearedCv;
    size_t cleared = 0;
    seen.service = [&](int) {
      EvrClearIrqFlags(pEr, static_cast<int>(EVR_IRQ_EVENT));
      {
        std::lock_guard lock(mutex);
        ++cleared;
      }
      clearedCv.notify_one();
      scheme().rearm(fd);
    };
    enableEventInterrupt();
    scheme().assign(pEr, fd, handler<0>);
    for (size_t i = 0; i < kInterrupts; ++i) {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(clearedCv.wait_for(lock, kWait, [&] { return cleared >= i; })) << cleared << " cleared";
      lock.unlock();
      kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
    }
    const bool all = seen.waitForCalls(kInterrupts);
    done = true;
    for (std::thread &w : workers)
      w.join();
    ASSERT_TRUE(all) << seen.args().size() << " calls";
    const std::vector<int> args = seen.args();
    ASSERT_EQ(args.size(), kInterrupts);
    for (size_t n = 1; n <= kInterrupts; ++n)
      ASSERT_EQ(args[n - 1], expectedArg(n)) << "call " << n;
    EXPECT_EQ(irqState(board).interrupts, kInterrupts);
    EXPECT_FALSE(seen.overlapped());
    EXPECT_EQ(seen.thread(), scheme().thread);
  });
}

// The assignment arms once; EvrIrqUnassignHandler does nothing at all; only
// the scheme's re-arming lets a second interrupt through.
TEST_P(Delivery, AssignmentArmsOnceAndOnlyReArmingTakesTheNext) {
  isolated([&] {
    enableEventInterrupt();
    kelsim_calls_clear();
    std::atomic<pid_t> handlerThread{0};
    seen.service = [&](int) { handlerThread = gettid(); };
    scheme().assign(pEr, fd, handler<0>);
    f_owner_ex owner{};
    const std::vector<kelsim_call> fcntls = callsOf(KELSIM_FCNTL);
    const std::vector<kelsim_call> ioctls = callsOf(KELSIM_IOCTL);
    const std::vector<kelsim_call> writes = callsOf(KELSIM_WRITE);
    if (&scheme() == &kSignalScheme) {
      // The library's signal, directed at the assignment's own thread.
      ASSERT_EQ(fcntls.size(), 4u);
      EXPECT_EQ(fcntls[0].flags, F_SETSIG);
      EXPECT_EQ(fcntls[0].prot, SIGRTMAX - 2);
      EXPECT_EQ(fcntls[1].flags, F_SETOWN_EX);
      ASSERT_EQ(fcntl(fd, F_GETOWN_EX, &owner), 0);
      EXPECT_EQ(owner.type, F_OWNER_TID);
      EXPECT_EQ(fcntls[2].flags, F_GETFL);
      EXPECT_EQ(fcntls[3].flags, F_SETFL);
      EXPECT_EQ(fcntls[3].prot, fcntls[2].result | O_ASYNC);
      ASSERT_EQ(ioctls.size(), 1u);
      EXPECT_EQ(ioctls[0].flags, 0xDC01);
      EXPECT_EQ(writes.size(), 0u);
    } else {
      // The thread's own copy of the descriptor.
      ASSERT_EQ(fcntls.size(), 1u);
      EXPECT_EQ(fcntls[0].flags, F_DUPFD_CLOEXEC);
      EXPECT_EQ(ioctls.size(), 0u);
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_EQ(writes[0].len, 4u);
      EXPECT_EQ(writes[0].result, 4);
    }
    EXPECT_TRUE(irqState(board).armed);

    kelsim_calls_clear();
    takeTrace();
    EvrIrqUnassignHandler(0, handler<0>);
    EvrIrqUnassignHandler(-1, nullptr);
    EXPECT_EQ(kelsim_calls(), 0u);
    EXPECT_TRUE(takeTrace().empty());

    kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
    ASSERT_TRUE(seen.waitForCalls(1));
    if (&scheme() == &kSignalScheme) {
      EXPECT_EQ(handlerThread, owner.pid) << "SIGIO went to another thread";
    }
    EvrClearIrqFlags(pEr, static_cast<int>(EVR_IRQ_EVENT));
    kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
    const kelsim_irq_state s = irqState(board);
    EXPECT_EQ(s.interrupts, 1u) << "taken without re-arming";
    EXPECT_FALSE(s.armed);

    scheme().rearm(fd);
    ASSERT_TRUE(seen.waitForCalls(2));
    EXPECT_EQ(seen.args(), (std::vector<int>{expectedArg(1), expectedArg(2)}));
    EXPECT_EQ(irqState(board).interrupts, 2u);
  });
}

} // namespace
