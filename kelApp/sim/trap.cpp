// trap.cpp - the access trap: fault, decode, redirect to the register file,
// single-step, hand the access to the board model.
//
// Both handlers run with every other signal blocked and call only
// async-signal-safe code: no allocation, no stdio, no locks but the model's
// own spin lock.
#include "trap.h"

#include <Zydis/Zydis.h>
#include <dlfcn.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "board.h"
#include "kelsim.h"

namespace kelsim {

namespace {

// Model lock -------------------------------------------------------------------

std::atomic<int> modelLock{0};

// Windows ----------------------------------------------------------------------

constexpr int kMaxWindows = 64;

struct Window {
  uintptr_t base;
  size_t mapped;
  size_t reserved;
  int board;
  bool used;
};

Window windows[kMaxWindows];

const Window *findWindow(uintptr_t addr) {
  for (const Window &w : windows)
    if (w.used && addr >= w.base && addr < w.base + w.reserved)
      return &w;
  return nullptr;
}

// Trace and violations ---------------------------------------------------------

constexpr size_t kTraceCap = size_t(1) << 18;
constexpr size_t kViolationCap = 256;

kelsim_access trace[kTraceCap];
size_t traceLen = 0;
kelsim_violation violations[kViolationCap];
size_t violationCount = 0;

// The step in progress ----------------------------------------------------------

constexpr int kMaxOps = 4;
constexpr unsigned kMaxWidth = 64;

struct StepOp {
  const Window *win;
  uint32_t off;
  unsigned width;
  bool write;
  uint8_t old[kMaxWidth];
};

struct Redirect {
  int greg;
  intptr_t delta;
  bool restore; // false when the instruction itself writes the register
};

struct Step {
  // Thread id, 0 when no step runs. Written under the model lock; a thread
  // reads it unlocked only to learn whether the step is its own.
  std::atomic<long> owner;
  StepOp ops[kMaxOps];
  int nops;
  Redirect redirects[kMaxOps];
  int nredirects;
  sigset_t savedMask;
};

Step step;
ZydisDecoder decoder;
struct sigaction previousSegv;
struct sigaction previousTrap;

constexpr greg_t kTrapFlag = 0x100;

long threadId() { return syscall(SYS_gettid); }

// Zydis register -> ucontext general register; -1 when it is no GPR.
int gregOf(ZydisRegister reg) {
  switch (ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LONG_64, reg)) {
  case ZYDIS_REGISTER_RAX:
    return REG_RAX;
  case ZYDIS_REGISTER_RBX:
    return REG_RBX;
  case ZYDIS_REGISTER_RCX:
    return REG_RCX;
  case ZYDIS_REGISTER_RDX:
    return REG_RDX;
  case ZYDIS_REGISTER_RSI:
    return REG_RSI;
  case ZYDIS_REGISTER_RDI:
    return REG_RDI;
  case ZYDIS_REGISTER_RBP:
    return REG_RBP;
  case ZYDIS_REGISTER_RSP:
    return REG_RSP;
  case ZYDIS_REGISTER_R8:
    return REG_R8;
  case ZYDIS_REGISTER_R9:
    return REG_R9;
  case ZYDIS_REGISTER_R10:
    return REG_R10;
  case ZYDIS_REGISTER_R11:
    return REG_R11;
  case ZYDIS_REGISTER_R12:
    return REG_R12;
  case ZYDIS_REGISTER_R13:
    return REG_R13;
  case ZYDIS_REGISTER_R14:
    return REG_R14;
  case ZYDIS_REGISTER_R15:
    return REG_R15;
  default:
    return -1;
  }
}

bool effectiveAddress(const ZydisDecodedOperand &op, const ZydisDecodedInstruction &ins, const greg_t *gregs,
                      uintptr_t *ea) {
  if (op.mem.segment == ZYDIS_REGISTER_FS || op.mem.segment == ZYDIS_REGISTER_GS)
    return false;
  uintptr_t a = static_cast<uintptr_t>(op.mem.disp.value);
  if (op.mem.base == ZYDIS_REGISTER_RIP) {
    a += static_cast<uintptr_t>(gregs[REG_RIP]) + ins.length;
  } else if (op.mem.base != ZYDIS_REGISTER_NONE) {
    const int g = gregOf(op.mem.base);
    if (g < 0)
      return false;
    a += static_cast<uintptr_t>(gregs[g]);
  }
  if (op.mem.index != ZYDIS_REGISTER_NONE) {
    const int g = gregOf(op.mem.index);
    if (g < 0)
      return false;
    a += static_cast<uintptr_t>(gregs[g]) * op.mem.scale;
  }
  if (ins.address_width == 32)
    a &= 0xFFFFFFFFu;
  *ea = a;
  return true;
}

// The register that carries the window address of a memory operand.
int addressRegister(const ZydisDecodedOperand &op) {
  if (op.mem.base != ZYDIS_REGISTER_NONE && op.mem.base != ZYDIS_REGISTER_RIP)
    return gregOf(op.mem.base);
  if (op.mem.index != ZYDIS_REGISTER_NONE && op.mem.scale == 1)
    return gregOf(op.mem.index);
  return -1;
}

bool explicitlyWritten(const ZydisDecodedOperand *ops, int n, int greg) {
  for (int i = 0; i < n; ++i)
    if (ops[i].type == ZYDIS_OPERAND_TYPE_REGISTER &&
        ops[i].visibility == ZYDIS_OPERAND_VISIBILITY_EXPLICIT &&
        (ops[i].actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) && gregOf(ops[i].reg.value) == greg)
      return true;
  return false;
}

void chain(const struct sigaction &prev, int sig, siginfo_t *info, void *uc) {
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction)
      prev.sa_sigaction(sig, info, uc);
    return;
  }
  if (prev.sa_handler == SIG_IGN)
    return;
  if (prev.sa_handler != SIG_DFL) {
    prev.sa_handler(sig);
    return;
  }
  // Default action: restore it; the instruction faults again and the
  // process ends as it would have without the trap.
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, nullptr);
}

void onFault(int sig, siginfo_t *info, void *ucv) {
  auto *uc = static_cast<ucontext_t *>(ucv);
  greg_t *gregs = uc->uc_mcontext.gregs;
  if (step.owner == threadId()) {
    // The stepped instruction faulted elsewhere: a real fault.
    step.owner = 0;
    unlockModel();
    chain(previousSegv, sig, info, ucv);
    return;
  }
  lockModel();
  if (findWindow(reinterpret_cast<uintptr_t>(info->si_addr)) == nullptr) {
    unlockModel();
    chain(previousSegv, sig, info, ucv);
    return;
  }
  ZydisDecodedInstruction ins;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  const auto *rip = reinterpret_cast<const void *>(gregs[REG_RIP]);
  if (ZYAN_FAILED(ZydisDecoderDecodeFull(&decoder, rip, ZYDIS_MAX_INSTRUCTION_LENGTH, &ins, ops))) {
    unlockModel();
    chain(previousSegv, sig, info, ucv);
    return;
  }
  step.nops = 0;
  step.nredirects = 0;
  // Reads first: a read-modify-write instruction reads before it writes.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < ins.operand_count; ++i) {
      const ZydisDecodedOperand &op = ops[i];
      if (op.type != ZYDIS_OPERAND_TYPE_MEMORY || op.mem.type != ZYDIS_MEMOP_TYPE_MEM)
        continue;
      const bool reads = op.actions & ZYDIS_OPERAND_ACTION_MASK_READ;
      const bool writes = op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE;
      uintptr_t ea;
      if (!effectiveAddress(op, ins, gregs, &ea))
        continue;
      const Window *w = findWindow(ea);
      if (w == nullptr)
        continue;
      const unsigned width = op.size / 8;
      const uint32_t off = static_cast<uint32_t>(ea - w->base);
      Board &b = board(w->board);
      if (pass == 0) {
        const int g = addressRegister(op);
        if (g < 0 || width == 0 || width > kMaxWidth || step.nredirects == kMaxOps) {
          unlockModel();
          chain(previousSegv, sig, info, ucv);
          return;
        }
        const intptr_t delta = reinterpret_cast<intptr_t>(b.regs) - static_cast<intptr_t>(w->base);
        step.redirects[step.nredirects++] = {g, delta, !explicitlyWritten(ops, ins.operand_count, g)};
        if (off + width > w->mapped)
          flagViolation(w->board, KELSIM_V_OUTSIDE, off, width, writes);
        else if (AccessCheck c = checkAccess(off, width, writes); c != AccessCheck::Ok)
          flagViolation(w->board, c == AccessCheck::Misaligned ? KELSIM_V_MISALIGNED : KELSIM_V_WIDTH, off,
                        width, writes);
        if (reads) {
          onRead(b, off, width);
          traceAccess(w->board, off, width, false, b.regs + off);
        }
      } else if (writes && step.nops < kMaxOps) {
        StepOp &s = step.ops[step.nops++];
        s.win = w;
        s.off = off;
        s.width = width;
        s.write = true;
        memcpy(s.old, b.regs + off, width);
      }
    }
  }
  for (int i = 0; i < step.nredirects; ++i)
    gregs[step.redirects[i].greg] += step.redirects[i].delta;
  step.owner = threadId();
  step.savedMask = uc->uc_sigmask;
  // Nothing may run on this thread between here and the trap but the one
  // instruction: block all but the synchronous signals for the step.
  sigfillset(&uc->uc_sigmask);
  sigdelset(&uc->uc_sigmask, SIGTRAP);
  sigdelset(&uc->uc_sigmask, SIGSEGV);
  sigdelset(&uc->uc_sigmask, SIGBUS);
  sigdelset(&uc->uc_sigmask, SIGILL);
  sigdelset(&uc->uc_sigmask, SIGFPE);
  gregs[REG_EFL] |= kTrapFlag;
}

void onTrap(int sig, siginfo_t *info, void *ucv) {
  auto *uc = static_cast<ucontext_t *>(ucv);
  greg_t *gregs = uc->uc_mcontext.gregs;
  if (step.owner != threadId()) {
    chain(previousTrap, sig, info, ucv);
    return;
  }
  gregs[REG_EFL] &= ~kTrapFlag;
  for (int i = 0; i < step.nredirects; ++i)
    if (step.redirects[i].restore)
      gregs[step.redirects[i].greg] -= step.redirects[i].delta;
  for (int i = 0; i < step.nops; ++i) {
    const StepOp &s = step.ops[i];
    Board &b = board(s.win->board);
    traceAccess(s.win->board, s.off, s.width, true, b.regs + s.off);
    onWrite(b, s.off, s.width, s.old);
  }
  uc->uc_sigmask = step.savedMask;
  step.owner.store(0, std::memory_order_relaxed);
  unlockModel();
}

} // namespace

// 0 free, 1 held, 2 held with waiters. A waiter spins briefly, then sleeps in
// the kernel: a real-time thread (the library's interrupt threads run at
// EPICS priority 95) spinning on a holder that it preempted would starve it.
void lockModel() {
  int seen = 0;
  for (int spin = 0; spin < 200; ++spin) {
    seen = 0;
    if (modelLock.compare_exchange_weak(seen, 1, std::memory_order_acquire))
      return;
    __builtin_ia32_pause();
  }
  if (seen != 2)
    seen = modelLock.exchange(2, std::memory_order_acquire);
  while (seen != 0) {
    syscall(SYS_futex, reinterpret_cast<int *>(&modelLock), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    seen = modelLock.exchange(2, std::memory_order_acquire);
  }
}

void unlockModel() {
  if (modelLock.exchange(0, std::memory_order_release) == 2)
    syscall(SYS_futex, reinterpret_cast<int *>(&modelLock), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

ApiLock::ApiLock() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved_);
  lockModel();
}

ApiLock::~ApiLock() {
  unlockModel();
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

bool addWindow(uintptr_t base, size_t mapped, size_t reserved, int boardNo) {
  for (Window &w : windows) {
    if (!w.used) {
      w = {base, mapped, reserved, boardNo, true};
      return true;
    }
  }
  return false;
}

bool removeWindow(uintptr_t base, size_t *reserved) {
  for (Window &w : windows) {
    if (w.used && w.base == base) {
      *reserved = w.reserved;
      w.used = false;
      return true;
    }
  }
  return false;
}

int windowCount() {
  int n = 0;
  for (const Window &w : windows)
    n += w.used;
  return n;
}

void traceAccess(int boardNo, uint32_t off, unsigned width, bool write, const uint8_t *bytes) {
  if (traceLen == kTraceCap)
    return;
  kelsim_access &a = trace[traceLen++];
  a.board = boardNo;
  a.off = off;
  a.width = static_cast<uint8_t>(width);
  a.write = write;
  a.value = 0;
  for (unsigned i = 0; i < width && i < 8; ++i)
    a.value = (a.value << 8) | bytes[i];
}

void flagViolation(int boardNo, int kind, uint32_t off, unsigned width, bool write) {
  if (violationCount < kViolationCap)
    violations[violationCount] = {boardNo, kind, off, static_cast<uint8_t>(width), write};
  ++violationCount;
}

void clearTrace() { traceLen = 0; }
void clearViolations() { violationCount = 0; }

void installTrap() {
  ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_flags = SA_SIGINFO;
  sigfillset(&sa.sa_mask);
  sa.sa_sigaction = onFault;
  sigaction(SIGSEGV, &sa, &previousSegv);
  sa.sa_sigaction = onTrap;
  sigaction(SIGTRAP, &sa, &previousTrap);
}

} // namespace kelsim

// Signal masks ------------------------------------------------------------------
//
// A register access faults into the access trap (SIGSEGV, then SIGTRAP for
// the single step). A thread that blocks those signals would be killed by
// the kernel instead, and EPICS threads, the library's interrupt threads
// among them, start with every signal blocked. On the real board an access
// raises no signal, so the simulator keeps the trap's two signals out of
// every mask a thread sets.

namespace {

using SigmaskFn = int (*)(int, const sigset_t *, sigset_t *);

SigmaskFn realSigmask(const char *name, std::atomic<SigmaskFn> &cache) {
  SigmaskFn fn = cache.load(std::memory_order_acquire);
  if (fn == nullptr) {
    fn = reinterpret_cast<SigmaskFn>(dlsym(RTLD_NEXT, name));
    cache.store(fn, std::memory_order_release);
  }
  return fn;
}

std::atomic<SigmaskFn> realPthreadSigmask{nullptr};
std::atomic<SigmaskFn> realSigprocmask{nullptr};

// Resolved at load, so that a later call (one in a signal handler included)
// needs no dlsym.
__attribute__((constructor)) void resolveSigmask() {
  realSigmask("pthread_sigmask", realPthreadSigmask);
  realSigmask("sigprocmask", realSigprocmask);
}

const sigset_t *withTrapSignals(int how, const sigset_t *set, sigset_t *copy) {
  if (set == nullptr || how == SIG_UNBLOCK)
    return set;
  *copy = *set;
  sigdelset(copy, SIGSEGV);
  sigdelset(copy, SIGTRAP);
  return copy;
}

} // namespace

extern "C" int pthread_sigmask(int how, const sigset_t *set, sigset_t *old) {
  sigset_t copy;
  return realSigmask("pthread_sigmask", realPthreadSigmask)(how, withTrapSignals(how, set, &copy), old);
}

extern "C" int sigprocmask(int how, const sigset_t *set, sigset_t *old) {
  sigset_t copy;
  return realSigmask("sigprocmask", realSigprocmask)(how, withTrapSignals(how, set, &copy), old);
}

// The public trace API ----------------------------------------------------------

using namespace kelsim;

extern "C" size_t kelsim_trace_len(void) {
  ApiLock lock;
  return traceLen;
}

extern "C" int kelsim_trace_get(size_t i, kelsim_access *a) {
  ApiLock lock;
  if (i >= traceLen)
    return -1;
  *a = trace[i];
  return 0;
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
