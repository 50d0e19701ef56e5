// boardAccess.cpp - the boards behind the access trap: the model lock, the
// checks of each access, the trace and the violations.
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "board.h"
#include "kelsim.h"
#include "ring.h"
#include "sharedBoard.h"
#include "trap.h"
#include "trapSignals.h"
#include "window.h"

namespace kelsim {

namespace {

// Model lock -------------------------------------------------------------------

std::atomic<int> modelLock{0};
// The thread that holds it (pthread_self), 0 when none: a fault of the
// holder is a fault in the simulator's own code.
std::atomic<uintptr_t> lockHolder{0};
// Threads that found the lock taken and wait for it, and the takes of the
// lock so far: a thread that gives way (yieldModel) sees another take it.
std::atomic<int> modelWaiting{0};
std::atomic<uint64_t> modelTakes{0};
// How long the link waits at most for a waiter to take the lock that it
// has handed over (one woken in the kernel takes a while).
constexpr uint64_t kYieldNs = 100000;
// How long a waiter spins for the lock before it sleeps in the kernel:
// beyond what an access or a lot of the link holds it, and beyond what
// waking a thread asleep in the kernel takes (10 to 20 us on a virtual
// machine), so that a register access stalls like a read of a real board
// and neither side waits for the kernel; short enough that a real-time
// waiter spinning on a holder that it preempted does not starve it for long.
constexpr uint64_t kSpinNs = 20000;

uintptr_t self() { return threadIdentity(); }

// Signals blocked in the public API and around fork: all, glibc's own
// cancellation and set-id signals included, so that a thread cannot end
// with the lock held; the synchronous ones stay open, so that a fault in the
// simulator ends the process at once.
void blockForLock(sigset_t *saved) {
  sigset_t all;
  blockAllSignals(&all);
  for (int sig : {SIGSEGV, SIGTRAP, SIGBUS, SIGILL, SIGFPE})
    sigdelset(&all, sig);
  syscall(SYS_rt_sigprocmask, SIG_BLOCK, &all, saved, _NSIG / 8);
}

void restoreMask(const sigset_t *saved) {
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, saved, nullptr, _NSIG / 8);
}

// fork: the child gets a copy of the boards in the state between two
// accesses, and a free lock (its holder, the forking thread, is the child's
// only thread).
sigset_t forkMask;

void beforeFork() {
  sigset_t saved;
  blockForLock(&saved);
  lockModel();
  forkMask = saved;
}

void afterForkInParent() {
  const sigset_t saved = forkMask;
  unlockModel();
  restoreMask(&saved);
}

// Shared boards stay shared with the child, whose copy of the lock is the
// parent's to release.
void afterForkInChild() {
  lockHolder.store(0, std::memory_order_relaxed);
  modelWaiting.store(0, std::memory_order_relaxed);
  if (!sharedBoards())
    modelLock.store(0, std::memory_order_relaxed);
  sharedForkChild();
  restoreMask(&forkMask);
}

// Trace and violations ---------------------------------------------------------

constexpr size_t kViolationCap = 256;

Ring<kelsim_access, KELSIM_TRACE_LEN> trace;
kelsim_violation violations[kViolationCap];
size_t violationCount = 0;

void traceAccess(int boardNo, uint32_t off, unsigned width, bool write, const uint8_t *bytes) {
  kelsim_access a{};
  a.board = boardNo;
  a.off = off;
  a.width = static_cast<uint8_t>(width);
  a.write = write;
  a.value = bigEndian(bytes, width < 8 ? width : 8);
  trace.push(a);
}

void flagViolation(int boardNo, int kind, uint32_t off, unsigned width, bool write) {
  if (violationCount < kViolationCap)
    violations[violationCount] = {boardNo, kind, off, static_cast<uint8_t>(width), write};
  ++violationCount;
}

// The trap's device ----------------------------------------------------------------

class Boards final : public TrapDevice {
public:
  bool enter() override {
    if (lockHolder.load(std::memory_order_relaxed) == self())
      return false;
    lockModel();
    return true;
  }

  void leave() override { unlockModel(); }

  uint8_t *prepare(const TrapAccess &a) override {
    Board &b = board(a.id);
    linkCatchUp(a.id);
    flag(a);
    if (a.read) {
      onRead(b, a.off, a.len);
      traceAccess(a.id, a.off, a.len, false, b.regs + a.off);
    }
    return b.regs + a.off;
  }

  void written(const TrapAccess &a, const uint8_t *old) override {
    Board &b = board(a.id);
    traceAccess(a.id, a.off, a.len, true, b.regs + a.off);
    onWrite(b, a.off, a.len, old);
  }

  void refused(const TrapAccess &a) override { flag(a); }

private:
  // An access below the window has a negative offset: it is flagged at that
  // offset modulo 2^32.
  static void flag(const TrapAccess &a) {
    const uint32_t at = static_cast<uint32_t>(a.at);
    if (a.beyond)
      flagViolation(a.id, KELSIM_V_OUTSIDE, at, a.width, a.write);
    else if (AccessCheck c = checkAccess(board(a.id), at, a.width, a.write); c != AccessCheck::Ok)
      flagViolation(a.id, static_cast<int>(c), at, a.width, a.write);
  }
};

Boards boards;

} // namespace

// ThreadSanitizer's runtime, where the program has one, is told of the model
// lock: the simulator's work under it (the decoder's memset, which goes
// through the runtime's interceptor) is ordered, not reported as a race of
// the program's, whose report would run inside the access.
extern "C" void __tsan_acquire(void *addr) __attribute__((weak));
extern "C" void __tsan_release(void *addr) __attribute__((weak));

namespace {

void toldAcquired() {
  if (__tsan_acquire != nullptr)
    __tsan_acquire(&modelLock);
}

void toldReleased() {
  if (__tsan_release != nullptr)
    __tsan_release(&modelLock);
}

// The process's own lock: 0 free, 1 held, 2 held with waiters asleep. On
// shared boards, the file's.
bool tryTakeLock() {
  if (sharedBoards())
    return sharedTryLock();
  int seen = 0;
  return modelLock.load(std::memory_order_relaxed) == 0 &&
         modelLock.compare_exchange_strong(seen, 1, std::memory_order_acquire);
}

// A waiter spins for kSpinNs at most, the clock read every few tries. It
// tries only while no thread of the process is known to hold the lock, so
// that it does not pull the lock's line from a holder about to give it up.
bool spinForLock() {
  const uint64_t start = monotonicNs();
  do {
    for (int spin = 0; spin < 32; ++spin) {
      __builtin_ia32_pause();
      if (lockHolder.load(std::memory_order_relaxed) == 0 && tryTakeLock())
        return true;
    }
  } while (monotonicNs() - start < kSpinNs);
  return false;
}

// Then it sleeps in the kernel: a real-time thread (the library's interrupt
// threads run at EPICS priority 95) spinning on a holder that it preempted
// would starve it.
void sleepForLock() {
  if (sharedBoards()) {
    sharedLock();
    return;
  }
  int seen = modelLock.exchange(2, std::memory_order_acquire);
  while (seen != 0) {
    syscall(SYS_futex, reinterpret_cast<int *>(&modelLock), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    seen = modelLock.exchange(2, std::memory_order_acquire);
  }
}

} // namespace

uint64_t monotonicNs() {
  timespec t;
  syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

void lockModel() {
  if (!tryTakeLock()) {
    modelWaiting.fetch_add(1, std::memory_order_relaxed);
    if (!spinForLock())
      sleepForLock();
    modelWaiting.fetch_sub(1, std::memory_order_relaxed);
  }
  lockHolder.store(self(), std::memory_order_relaxed);
  modelTakes.fetch_add(1, std::memory_order_relaxed);
  toldAcquired();
}

bool modelWanted() { return modelWaiting.load(std::memory_order_relaxed) > 0; }

void yieldModel() {
  if (modelWaiting.load(std::memory_order_relaxed) == 0)
    return;
  const uint64_t takes = modelTakes.load(std::memory_order_relaxed);
  const uint64_t start = monotonicNs();
  // Until a waiter has taken it: one spinning takes it at once, one asleep
  // in the kernel once woken, meanwhile the processor is given up.
  for (uint64_t now = start; modelTakes.load(std::memory_order_relaxed) == takes &&
                             modelWaiting.load(std::memory_order_relaxed) > 0 && now - start < kYieldNs;
       now = monotonicNs()) {
    for (int spin = 0; spin < 32 && modelTakes.load(std::memory_order_relaxed) == takes; ++spin)
      __builtin_ia32_pause();
    if (modelTakes.load(std::memory_order_relaxed) == takes)
      sched_yield();
  }
}

void unlockModel() {
  toldReleased();
  lockHolder.store(0, std::memory_order_relaxed);
  if (sharedBoards()) {
    sharedUnlock();
    return;
  }
  if (modelLock.exchange(0, std::memory_order_release) == 2)
    syscall(SYS_futex, reinterpret_cast<int *>(&modelLock), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool modelLockHeldHere() { return lockHolder.load(std::memory_order_relaxed) == self(); }

ApiSignals::ApiSignals() { blockForLock(&saved_); }
ApiSignals::~ApiSignals() { restoreMask(&saved_); }

void installTrap() {
  installTrap(boards);
  pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
}

void clearTrace() { trace.clear(); }
void clearViolations() { violationCount = 0; }

} // namespace kelsim

// The public trace API ----------------------------------------------------------

using namespace kelsim;

extern "C" size_t kelsim_trace_len(void) {
  ApiLock lock;
  return trace.size();
}

extern "C" int kelsim_trace_get(size_t i, kelsim_access *a) {
  ApiLock lock;
  if (i >= trace.size())
    return -1;
  *a = trace.at(i);
  return 0;
}

extern "C" uint64_t kelsim_trace_dropped(void) {
  ApiLock lock;
  return trace.dropped();
}

extern "C" void kelsim_trace_clear(void) {
  ApiLock lock;
  clearTrace();
}

extern "C" size_t kelsim_violations(void) {
  ApiLock lock;
  return violationCount;
}

extern "C" int kelsim_violation_get(size_t i, kelsim_violation *v) {
  ApiLock lock;
  if (i >= violationCount || i >= kViolationCap)
    return -1;
  *v = violations[i];
  return 0;
}

extern "C" void kelsim_violations_clear(void) {
  ApiLock lock;
  clearViolations();
}
