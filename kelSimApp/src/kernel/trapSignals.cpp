// trapSignals.cpp - the trap's two signals kept open and kept the trap's.
//
// A register access faults into the access trap (SIGSEGV, and SIGTRAP for a
// single step). On the real board an access raises no signal, so whatever
// the program does with its signals must leave the trap working:
// - a mask that blocks SIGSEGV or SIGTRAP would let the kernel kill the
//   thread at its next access, and EPICS threads, the library's interrupt
//   threads among them, start with every signal blocked. The calls that set
//   a mask (pthread_sigmask, sigprocmask, the mask of a handler, of a new
//   thread, of a context, a timer's thread) keep the two signals open.
// - a handler of SIGSEGV or SIGTRAP that the program installs (a crash
//   reporter, a runtime's fault handler) would take the accesses. The trap's
//   handlers stay installed; the program's is recorded as the program set it
//   and is called for every fault or trap that is not an access.
// Since the two signals are kept open for real, whether the program has them
// blocked is kept per thread (programBlocked): a fault that is no access
// while the program blocks its signal ends the process, as the kernel's
// forced signal does; the program's handler runs with the mask the kernel
// would give it, and a longjmp out of it leaves that mask.
#include "trapSignals.h"

#include <dlfcn.h>
#include <pthread.h>
#include <setjmp.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace kelsim {

namespace {

using SigactionFn = int (*)(int, const struct sigaction *, struct sigaction *);
using SigmaskFn = int (*)(int, const sigset_t *, sigset_t *);
using AttrSigmaskFn = int (*)(pthread_attr_t *, const sigset_t *);
using TimerCreateFn = int (*)(clockid_t, struct sigevent *, timer_t *);
using TimerDeleteFn = int (*)(timer_t);
using SetcontextFn = int (*)(const ucontext_t *);
using SwapcontextFn = int (*)(ucontext_t *, const ucontext_t *);

template <typename Fn> Fn next(std::atomic<Fn> &cache, const char *name) {
  Fn fn = cache.load(std::memory_order_acquire);
  if (fn == nullptr) {
    fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    cache.store(fn, std::memory_order_release);
  }
  return fn;
}

std::atomic<SigactionFn> realSigaction{nullptr};
std::atomic<SigmaskFn> realPthreadSigmask{nullptr};
std::atomic<SigmaskFn> realSigprocmask{nullptr};
std::atomic<AttrSigmaskFn> realAttrSigmask{nullptr};
std::atomic<TimerCreateFn> realTimerCreate{nullptr};
std::atomic<TimerDeleteFn> realTimerDelete{nullptr};
std::atomic<SetcontextFn> realSetcontext{nullptr};
std::atomic<SwapcontextFn> realSwapcontext{nullptr};
using LongjmpFn = void (*)(struct __jmp_buf_tag *, int);
using SigaltstackFn = int (*)(const stack_t *, stack_t *);
std::atomic<SigaltstackFn> realSigaltstack{nullptr};
std::atomic<LongjmpFn> realLongjmp{nullptr};
std::atomic<LongjmpFn> realSiglongjmp{nullptr};

SigactionFn sigactionOfLibc() { return next(realSigaction, "sigaction"); }

// Resolved at load, so that a later call (one in a signal handler included)
// needs no dlsym.
__attribute__((constructor)) void resolveSignalCalls() {
  sigactionOfLibc();
  next(realPthreadSigmask, "pthread_sigmask");
  next(realSigprocmask, "sigprocmask");
  next(realLongjmp, "longjmp");
  next(realSiglongjmp, "siglongjmp");
}

bool isTrapSignal(int sig) { return sig == SIGSEGV || sig == SIGTRAP; }

void keepTrapSignalsOpen(sigset_t *set) {
  sigdelset(set, SIGSEGV);
  sigdelset(set, SIGTRAP);
}

const sigset_t *withTrapSignals(int how, const sigset_t *set, sigset_t *copy) {
  if (set == nullptr || how == SIG_UNBLOCK)
    return set;
  *copy = *set;
  keepTrapSignalsOpen(copy);
  return copy;
}

// The trap's signals that this thread's program has blocked, as bits.
constexpr unsigned kSegvBit = 1;
constexpr unsigned kTrapBit = 2;

__thread unsigned programBlocked __attribute__((tls_model("initial-exec")));

// Inside the program's handlers that chainToProgram called (chainDepth of
// them): the mask the kernel would have given the innermost.
__thread int chainDepth __attribute__((tls_model("initial-exec")));
__thread sigset_t chainedMask __attribute__((tls_model("initial-exec")));

unsigned bitOf(int sig) { return sig == SIGSEGV ? kSegvBit : kTrapBit; }

unsigned trapBitsOf(const sigset_t *set) {
  return (sigismember(set, SIGSEGV) == 1 ? kSegvBit : 0) | (sigismember(set, SIGTRAP) == 1 ? kTrapBit : 0);
}

// What a mask call does to the program's block of the two signals.
void applyToProgramBlock(int how, const sigset_t *set) {
  if (set == nullptr)
    return;
  const unsigned bits = trapBitsOf(set);
  if (how == SIG_BLOCK)
    programBlocked |= bits;
  else if (how == SIG_UNBLOCK)
    programBlocked &= ~bits;
  else if (how == SIG_SETMASK)
    programBlocked = bits;
}

// The mask reported back to the program: the two signals as it blocked them.
void reportProgramBlock(unsigned bits, sigset_t *old) {
  if (old == nullptr)
    return;
  for (int sig : {SIGSEGV, SIGTRAP}) {
    if (bits & bitOf(sig))
      sigaddset(old, sig);
    else
      sigdelset(old, sig);
  }
}

using MaskCall = int (*)(int, const sigset_t *, sigset_t *);

// What a mask call does to a mask.
void applyTo(sigset_t *mask, int how, const sigset_t *set) {
  if (how == SIG_SETMASK) {
    *mask = *set;
    return;
  }
  for (int s = 1; s < _NSIG; ++s) {
    if (sigismember(set, s) != 1)
      continue;
    if (how == SIG_BLOCK)
      sigaddset(mask, s);
    else if (how == SIG_UNBLOCK)
      sigdelset(mask, s);
  }
}

int programMask(MaskCall call, int how, const sigset_t *set, sigset_t *old) {
  sigset_t copy;
  const unsigned before = programBlocked;
  const sigset_t chainedBefore = chainedMask;
  const int r = call(how, withTrapSignals(how, set, &copy), old);
  if (r != 0)
    return r;
  if (chainDepth > 0) {
    if (old != nullptr)
      *old = chainedBefore;
    if (set != nullptr)
      applyTo(&chainedMask, how, withTrapSignals(how, set, &copy));
  }
  applyToProgramBlock(how, set);
  reportProgramBlock(before, old);
  return 0;
}

// A jump out of the program's handlers: the mask that the kernel gave the
// handler stays, unless the jump restores one that sigsetjmp saved.
void leaveProgramHandlers(const struct __jmp_buf_tag *env) {
  if (env->__mask_was_saved)
    programBlocked = trapBitsOf(&env->__saved_mask);
  else if (chainDepth > 0)
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &chainedMask, nullptr, _NSIG / 8);
  chainDepth = 0;
}

// An alternate signal stack too small for the kernel's frame of an access
// and the trap's first calls stays the program's only: the accesses fault on
// the thread's stack instead, where the kernel could deliver no signal on
// the program's stack anyway.
__thread stack_t keptAltStack __attribute__((tls_model("initial-exec")));
__thread bool altStackKept __attribute__((tls_model("initial-exec")));

size_t altStackNeeded() {
  const size_t kernelFrame = getauxval(AT_MINSIGSTKSZ);
  return (kernelFrame != 0 ? kernelFrame : MINSIGSTKSZ) + kTrapPrologueBytes;
}

// A process may start with the two signals blocked (a parent's mask kept
// across exec): they are the program's, and opened for the trap.
__attribute__((constructor)) void openTrapSignalsAtLoad() {
  sigset_t now, open;
  syscall(SYS_rt_sigprocmask, SIG_BLOCK, nullptr, &now, _NSIG / 8);
  programBlocked = trapBitsOf(&now);
  sigemptyset(&open);
  sigaddset(&open, SIGSEGV);
  sigaddset(&open, SIGTRAP);
  syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &open, nullptr, _NSIG / 8);
}

// The program's handlers of the trap's signals. A handler reads the copy that
// current names; the program writes the other one and switches.
struct ProgramHandlers {
  struct sigaction segv;
  struct sigaction trap;
};

ProgramHandlers programHandlers[2];
std::atomic<int> current{0};
std::atomic<bool> changing{false};
std::atomic<bool> installed{false};

struct sigaction &handlerIn(ProgramHandlers &h, int sig) {
  return sig == SIGSEGV ? h.segv : h.trap;
}

struct sigaction programHandler(int sig) {
  return handlerIn(programHandlers[current.load(std::memory_order_acquire)], sig);
}

void setProgramHandler(int sig, const struct sigaction *act, struct sigaction *old) {
  // No handler of this thread may come in while it holds the change.
  sigset_t all, saved;
  blockAllSignals(&all);
  syscall(SYS_rt_sigprocmask, SIG_BLOCK, &all, &saved, _NSIG / 8);
  while (changing.exchange(true, std::memory_order_acquire))
    __builtin_ia32_pause();
  const int now = current.load(std::memory_order_relaxed);
  if (old != nullptr)
    *old = handlerIn(programHandlers[now], sig);
  if (act != nullptr) {
    programHandlers[1 - now] = programHandlers[now];
    struct sigaction &h = handlerIn(programHandlers[1 - now], sig);
    h = *act;
    current.store(1 - now, std::memory_order_release);
  }
  changing.store(false, std::memory_order_release);
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &saved, nullptr, _NSIG / 8);
}

// The default action of sig for this process, with the signal as the
// kernel gave it: held while the handler runs and delivered as it returns,
// in the context that took it, so that the core names the kernel's code and
// address and the crashing instruction innermost.
void dieOf(int sig, const siginfo_t *info) {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigactionOfLibc()(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  syscall(SYS_rt_sigprocmask, SIG_BLOCK, &only, nullptr, _NSIG / 8);
  siginfo_t again = *info;
  syscall(SYS_rt_tgsigqueueinfo, getpid(), syscall(SYS_gettid), sig, &again);
}

// A thread of a SIGEV_THREAD timer: glibc starts it with every signal
// blocked.
struct TimerThread {
  void (*fn)(union sigval);
  union sigval value;
  timer_t timer;
  TimerThread *next;
};

pthread_mutex_t timerThreadsLock = PTHREAD_MUTEX_INITIALIZER;
TimerThread *timerThreads;

void startTimerThread(union sigval v) {
  const auto *t = static_cast<const TimerThread *>(v.sival_ptr);
  sigset_t open;
  sigemptyset(&open);
  sigaddset(&open, SIGSEGV);
  sigaddset(&open, SIGTRAP);
  syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &open, nullptr, _NSIG / 8);
  t->fn(t->value);
}

} // namespace

void blockAllSignals(sigset_t *set) {
  sigfillset(set);
  // glibc keeps its cancellation (32) and set-id (33) signals out of every
  // set it fills, and sigaddset refuses them.
  for (int sig : {32, 33})
    set->__val[(sig - 1) / (8 * sizeof set->__val[0])] |= 1ul << ((sig - 1) % (8 * sizeof set->__val[0]));
}

void installTrapHandlers(TrapHandler fault, TrapHandler trap) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  // On the program's alternate stack if it has one, so that a stack
  // overflow still reaches the program's handler.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  // Every signal blocked but the trap's own: the program's handler that the
  // trap calls may access the board.
  blockAllSignals(&sa.sa_mask);
  keepTrapSignalsOpen(&sa.sa_mask);
  ProgramHandlers &before = programHandlers[0];
  sa.sa_sigaction = fault;
  sigactionOfLibc()(SIGSEGV, &sa, &before.segv);
  sa.sa_sigaction = trap;
  sigactionOfLibc()(SIGTRAP, &sa, &before.trap);
  installed.store(true, std::memory_order_release);
}

void chainToProgram(int sig, siginfo_t *info, void *uc) {
  const struct sigaction h = programHandler(sig);
  const bool withInfo = (h.sa_flags & SA_SIGINFO) != 0;
  const auto *fn = withInfo ? reinterpret_cast<const void *>(h.sa_sigaction)
                            : reinterpret_cast<const void *>(h.sa_handler);
  // The kernel delivers a fault or trap even when ignored: by default action.
  const bool fromKernel = info->si_code > 0;
  if (fn == reinterpret_cast<const void *>(SIG_IGN) && !fromKernel)
    return;
  if (fn == reinterpret_cast<const void *>(SIG_DFL) || fn == reinterpret_cast<const void *>(SIG_IGN)) {
    dieOf(sig, info);
    return;
  }
  // The kernel forces a fault on a thread that blocks it: default action.
  if (fromKernel && (programBlocked & bitOf(sig))) {
    dieOf(sig, info);
    return;
  }
  if (h.sa_flags & SA_RESETHAND) {
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    setProgramHandler(sig, &dfl, nullptr);
  }
  // The mask the kernel gives the handler: the interrupted one, its sa_mask
  // and the signal itself. The handler runs with the trap's mask (every
  // signal blocked but the trap's two), which differs only for signals that
  // arrive while it runs: the kernel's is set when it leaves by longjmp, and
  // reported to the mask calls while it runs.
  const unsigned before = programBlocked;
  const int depthBefore = chainDepth;
  const sigset_t maskBefore = chainedMask;
  sigset_t mask = static_cast<ucontext_t *>(uc)->uc_sigmask;
  for (int s = 1; s < _NSIG; ++s)
    if (sigismember(&h.sa_mask, s) == 1)
      sigaddset(&mask, s);
  programBlocked |= trapBitsOf(&h.sa_mask) | ((h.sa_flags & SA_NODEFER) ? 0 : bitOf(sig));
  keepTrapSignalsOpen(&mask);
  chainedMask = mask;
  chainDepth = depthBefore + 1;
  if (withInfo)
    h.sa_sigaction(sig, info, uc);
  else
    h.sa_handler(sig);
  chainDepth = depthBefore;
  chainedMask = maskBefore;
  programBlocked = before;
}

} // namespace kelsim

using namespace kelsim;

extern "C" {

int pthread_sigmask(int how, const sigset_t *set, sigset_t *old) {
  return programMask(next(realPthreadSigmask, "pthread_sigmask"), how, set, old);
}

int sigprocmask(int how, const sigset_t *set, sigset_t *old) {
  return programMask(next(realSigprocmask, "sigprocmask"), how, set, old);
}

// A jump that restores a mask saved by sigsetjmp restores the program's
// block of the two signals too; one that saved none leaves it, as it leaves
// the mask.
__attribute__((noreturn)) void longjmp(struct __jmp_buf_tag env[1], int value) noexcept {
  leaveProgramHandlers(env);
  next(realLongjmp, "longjmp")(env, value);
  __builtin_unreachable();
}

__attribute__((noreturn)) void siglongjmp(struct __jmp_buf_tag env[1], int value) noexcept {
  leaveProgramHandlers(env);
  next(realSiglongjmp, "siglongjmp")(env, value);
  __builtin_unreachable();
}

int sigaction(int sig, const struct sigaction *act, struct sigaction *old) {
  if (isTrapSignal(sig) && installed.load(std::memory_order_acquire)) {
    setProgramHandler(sig, act, old);
    return 0;
  }
  if (act == nullptr)
    return sigactionOfLibc()(sig, act, old);
  struct sigaction copy = *act;
  keepTrapSignalsOpen(&copy.sa_mask);
  return sigactionOfLibc()(sig, &copy, old);
}

// glibc's signal does not go through sigaction.
sighandler_t signal(int sig, sighandler_t handler) {
  struct sigaction sa, old;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sa.sa_flags = SA_RESTART;
  if (sigaction(sig, &sa, &old) != 0)
    return SIG_ERR;
  return old.sa_handler; // one union with sa_sigaction
}

int sigaltstack(const stack_t *ss, stack_t *old) {
  const SigaltstackFn call = next(realSigaltstack, "sigaltstack");
  stack_t before;
  if (altStackKept) {
    before = keptAltStack;
    const auto sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const auto low = reinterpret_cast<uintptr_t>(before.ss_sp);
    before.ss_flags = sp >= low && sp < low + before.ss_size ? SS_ONSTACK : 0;
  } else if (call(nullptr, &before) != 0) {
    return -1;
  }
  if (ss != nullptr) {
    // The kernel checks the stack first.
    if (call(ss, nullptr) != 0)
      return -1;
    altStackKept = !(ss->ss_flags & SS_DISABLE) && ss->ss_size < altStackNeeded();
    if (altStackKept) {
      keptAltStack = *ss;
      stack_t off;
      memset(&off, 0, sizeof off);
      off.ss_flags = SS_DISABLE;
      call(&off, nullptr);
    }
  }
  if (old != nullptr)
    *old = before;
  return 0;
}

int pthread_attr_setsigmask_np(pthread_attr_t *attr, const sigset_t *set) {
  sigset_t copy;
  return next(realAttrSigmask, "pthread_attr_setsigmask_np")(attr, withTrapSignals(SIG_SETMASK, set, &copy));
}

int timer_create(clockid_t clock, struct sigevent *ev, timer_t *timer) {
  if (ev == nullptr || ev->sigev_notify != SIGEV_THREAD)
    return next(realTimerCreate, "timer_create")(clock, ev, timer);
  auto *t = static_cast<TimerThread *>(malloc(sizeof(TimerThread)));
  if (t == nullptr) {
    errno = EAGAIN;
    return -1;
  }
  t->fn = ev->sigev_notify_function;
  t->value = ev->sigev_value;
  struct sigevent mine = *ev;
  mine.sigev_notify_function = startTimerThread;
  mine.sigev_value.sival_ptr = t;
  const int r = next(realTimerCreate, "timer_create")(clock, &mine, timer);
  if (r != 0) {
    free(t);
    return r;
  }
  t->timer = *timer;
  pthread_mutex_lock(&timerThreadsLock);
  t->next = timerThreads;
  timerThreads = t;
  pthread_mutex_unlock(&timerThreadsLock);
  return 0;
}

int timer_delete(timer_t timer) {
  const int r = next(realTimerDelete, "timer_delete")(timer);
  if (r != 0)
    return r;
  pthread_mutex_lock(&timerThreadsLock);
  for (TimerThread **p = &timerThreads; *p != nullptr; p = &(*p)->next) {
    if ((*p)->timer == timer) {
      TimerThread *t = *p;
      *p = t->next;
      free(t);
      break;
    }
  }
  pthread_mutex_unlock(&timerThreadsLock);
  return 0;
}

// A context's mask is set by a system call of the C library: it is kept
// open in the context itself.
int setcontext(const ucontext_t *uc) {
  keepTrapSignalsOpen(const_cast<sigset_t *>(&uc->uc_sigmask));
  return next(realSetcontext, "setcontext")(uc);
}

int swapcontext(ucontext_t *from, const ucontext_t *to) {
  keepTrapSignalsOpen(const_cast<sigset_t *>(&to->uc_sigmask));
  return next(realSwapcontext, "swapcontext")(from, to);
}

} // extern "C"
