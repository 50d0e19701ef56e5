// irqTests.h - the interrupt delivery tests' fixture: a board whose
// interrupts reach a recording handler by one of the two schemes, each case
// in a process of its own (the library's threads never end).
#ifndef KEL_TESTS_IRQTESTS_H
#define KEL_TESTS_IRQTESTS_H

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <functional>

#include "epicsHost.h"
#include "kelsimIrq.h"
#include "simBoard.h"

namespace kel::test {

struct Scheme {
  const char *name;
  const char *thread; // the delivery thread's name
  void (*assign)(KelErRegs *pEr, int fd, EvrIrqHandler handler);
  void (*rearm)(int fd);
};

inline void assignSignal(KelErRegs *pEr, int fd, EvrIrqHandler h) { EvrIrqAssignHandler(pEr, fd, h); }
inline void assignDescriptor(KelErRegs *, int fd, EvrIrqHandler h) { EvrIrqFdAssignHandler(fd, h); }

inline const Scheme kSignalScheme = {"signal", "evrIrqHandler", assignSignal, EvrIrqHandled};
inline const Scheme kDescriptorScheme = {"descriptor", "evrIrqFdHandler", assignDescriptor, EvrIrqFdHandled};

inline void PrintTo(const Scheme *scheme, std::ostream *os) { *os << scheme->name; }

inline std::string schemeName(const ::testing::TestParamInfo<const Scheme *> &info) {
  return info.param->name;
}

// What a handler saw: its arguments in order, the thread it ran on, whether
// two of its calls ever overlapped; and the FIFO events that it took.
class Deliveries {
public:
  // What the handler does with the board before it returns.
  std::function<void(int)> service;

  void handle(int arg) {
    if (inside_.exchange(true))
      overlapped_ = true;
    const char *name = epicsThreadGetNameSelf();
    if (service)
      service(arg);
    inside_ = false;
    std::lock_guard lock(mutex_);
    if (args_.empty()) {
      thread_ = name;
      priority_ = epicsThreadGetPrioritySelf();
      pthread_attr_t attr;
      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &stackSize_);
        pthread_attr_destroy(&attr);
      }
    } else if (thread_ != name) {
      otherThread_ = true;
    }
    args_.push_back(arg);
    changed_.notify_all();
  }

  void addEvent(const FIFOEvent &fe) {
    std::lock_guard lock(mutex_);
    events_.push_back(fe);
    changed_.notify_all();
  }

  // Wait until the handler has been called n times, or has taken n events;
  // false on time-out.
  bool waitForCalls(size_t n) {
    return waitUntil([&] { return args_.size() >= n; });
  }
  bool waitForEvents(size_t n) {
    return waitUntil([&] { return events_.size() >= n; });
  }

  std::vector<int> args() {
    std::lock_guard lock(mutex_);
    return args_;
  }
  std::vector<FIFOEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The thread of the first call, with its priority and stack size; empty
  // if the calls ran on more than one thread.
  std::string thread() {
    std::lock_guard lock(mutex_);
    return otherThread_ ? std::string() : thread_;
  }
  unsigned priority() {
    std::lock_guard lock(mutex_);
    return priority_;
  }
  size_t stackSize() {
    std::lock_guard lock(mutex_);
    return stackSize_;
  }
  bool overlapped() const { return overlapped_; }

private:
  template <class Pred> bool waitUntil(Pred pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, pred);
  }

  std::atomic<bool> inside_{false};
  std::atomic<bool> overlapped_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> args_;
  std::vector<FIFOEvent> events_;
  std::string thread_;
  unsigned priority_ = 0;
  size_t stackSize_ = 0;
  bool otherThread_ = false;
};

// A handler is a plain function: handler<i> reports to deliveries[i].
inline Deliveries *deliveries[2];
template <int I> void handler(int arg) { deliveries[I]->handle(arg); }

// The node's calls of one kind since the last kelsim_calls_clear().
inline std::vector<kelsim_call> callsOf(int kind) {
  std::vector<kelsim_call> found;
  for (size_t i = 0, n = kelsim_calls(); i < n; ++i) {
    kelsim_call c;
    if (kelsim_call_get(i, &c) == 0 && c.kind == kind)
      found.push_back(c);
  }
  return found;
}

// The results of the node's reads, in order.
inline std::vector<long> readResults() {
  std::vector<long> results;
  for (const kelsim_call &c : callsOf(KELSIM_READ))
    results.push_back(c.result);
  return results;
}

// Signals a waiting test when the thread that registered it ends.
class ThreadEnd {
public:
  // Call on the thread whose end is awaited.
  void watchThisThread() { epicsAtThreadExit(&ThreadEnd::ended, this); }
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return ended_; });
  }

private:
  static void ended(void *self) {
    auto *end = static_cast<ThreadEnd *>(self);
    std::lock_guard lock(end->mutex_);
    end->ended_ = true;
    end->changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
};

class IrqDelivery : public SimBoard {
protected:
  void SetUp() override {
    SimBoard::SetUp();
    deliveries[0] = &seen;
    deliveries[1] = &seenToo;
  }

  // Runs body in a process of its own; any access the board flags there
  // fails the case.
  template <class Body> void isolated(Body body) {
    inOwnProcess([&] {
      body();
      EXPECT_EQ(kelsim_violations(), 0u) << describeViolations();
    });
  }

  void enableEventInterrupt() const { EvrIrqEnable(pEr, static_cast<int>(EVR_IRQ_IRQEN | EVR_IRQ_EVENT)); }

  static kelsim_irq_state irqState(int n) {
    kelsim_irq_state s{};
    EXPECT_EQ(kelsim_irq_get_state(n, &s), 0);
    return s;
  }

  Deliveries seen;
  Deliveries seenToo;
};

} // namespace kel::test

#endif
