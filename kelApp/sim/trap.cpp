// trap.cpp - the access trap: fault, decode, carry the access out against the
// device behind the window.
//
// Both handlers run with every other signal blocked and call only
// async-signal-safe code: no allocation, no stdio, no locks but the device's.
#include "trap.h"

#include <Zydis/Zydis.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace kelsim {

namespace {

TrapDevice *device;

// Windows ----------------------------------------------------------------------

constexpr int kMaxWindows = 64;

struct Window {
  uintptr_t base;
  size_t mapped;
  size_t reserved;
  int id;
  bool used;
};

Window windows[kMaxWindows];

const Window *findWindow(uintptr_t addr) {
  for (const Window &w : windows)
    if (w.used && addr >= w.base && addr < w.base + w.reserved)
      return &w;
  return nullptr;
}

// The step in progress ----------------------------------------------------------

constexpr int kMaxOps = 4;
constexpr unsigned kMaxWidth = 64;

// One memory operand of the instruction that lies in a window.
struct Operand {
  TrapAccess access;
  uintptr_t ea;
  int greg; // the register that carries its address, -1 if none can
  uint8_t *bytes;
  uint8_t old[kMaxWidth];
};

struct Redirect {
  int greg;
  intptr_t delta;
  bool restore; // false when the instruction itself writes the register
};

struct Step {
  // Thread id, 0 when no step runs. Written inside the device; a thread
  // reads it unlocked only to learn whether the step is its own.
  std::atomic<long> owner;
  Operand ops[kMaxOps];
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

// The memory operands of the instruction that lie in a window, into ops;
// false when one of them cannot be carried out.
bool windowOperands(const ZydisDecodedInstruction &ins, const ZydisDecodedOperand *zops, const greg_t *gregs,
                    Operand *ops, int *nops) {
  *nops = 0;
  for (int i = 0; i < ins.operand_count; ++i) {
    const ZydisDecodedOperand &op = zops[i];
    if (op.type != ZYDIS_OPERAND_TYPE_MEMORY || op.mem.type != ZYDIS_MEMOP_TYPE_MEM)
      continue;
    uintptr_t ea;
    if (!effectiveAddress(op, ins, gregs, &ea))
      continue;
    const Window *w = findWindow(ea);
    if (w == nullptr)
      continue;
    const unsigned width = op.size / 8;
    if (width == 0 || width > kMaxWidth || *nops == kMaxOps)
      return false;
    Operand &o = ops[(*nops)++];
    o.ea = ea;
    o.greg = addressRegister(op);
    const int64_t at = static_cast<int64_t>(ea - w->base);
    o.access = {w->id,
                at,
                width,
                (op.actions & ZYDIS_OPERAND_ACTION_MASK_READ) != 0,
                (op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) != 0,
                at + width > static_cast<int64_t>(w->mapped),
                static_cast<uint32_t>(at),
                width};
  }
  return true;
}

// Hands the operands to the device (reads first: a read-modify-write
// instruction reads before it writes) and keeps the bytes of the writes as
// they were.
void prepareOperands(Operand *ops, int nops) {
  for (int i = 0; i < nops; ++i)
    ops[i].bytes = device->prepare(ops[i].access);
  for (int i = 0; i < nops; ++i)
    if (ops[i].access.write)
      memcpy(ops[i].old, ops[i].bytes, ops[i].access.len);
}

// Points each operand's address register at the device's bytes and sets the
// trap flag for one instruction.
bool startStep(const ZydisDecodedInstruction &ins, const ZydisDecodedOperand *zops, ucontext_t *uc) {
  greg_t *gregs = uc->uc_mcontext.gregs;
  for (int i = 0; i < step.nops; ++i)
    if (step.ops[i].greg < 0)
      return false;
  prepareOperands(step.ops, step.nops);
  step.nredirects = step.nops;
  for (int i = 0; i < step.nops; ++i) {
    const Operand &o = step.ops[i];
    const intptr_t delta = reinterpret_cast<intptr_t>(o.bytes) - static_cast<intptr_t>(o.ea);
    step.redirects[i] = {o.greg, delta, !explicitlyWritten(zops, ins.operand_count, o.greg)};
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
  return true;
}

void onFault(int sig, siginfo_t *info, void *ucv) {
  auto *uc = static_cast<ucontext_t *>(ucv);
  greg_t *gregs = uc->uc_mcontext.gregs;
  if (step.owner == threadId()) {
    // The stepped instruction faulted elsewhere: a real fault.
    step.owner = 0;
    device->leave();
    chain(previousSegv, sig, info, ucv);
    return;
  }
  device->enter();
  if (findWindow(reinterpret_cast<uintptr_t>(info->si_addr)) == nullptr) {
    device->leave();
    chain(previousSegv, sig, info, ucv);
    return;
  }
  ZydisDecodedInstruction ins;
  ZydisDecodedOperand zops[ZYDIS_MAX_OPERAND_COUNT];
  const auto *rip = reinterpret_cast<const void *>(gregs[REG_RIP]);
  if (ZYAN_FAILED(ZydisDecoderDecodeFull(&decoder, rip, ZYDIS_MAX_INSTRUCTION_LENGTH, &ins, zops)) ||
      !windowOperands(ins, zops, gregs, step.ops, &step.nops) || !startStep(ins, zops, uc)) {
    device->leave();
    chain(previousSegv, sig, info, ucv);
  }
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
  for (int i = 0; i < step.nops; ++i)
    if (step.ops[i].access.write)
      device->written(step.ops[i].access, step.ops[i].old);
  uc->uc_sigmask = step.savedMask;
  step.owner.store(0, std::memory_order_relaxed);
  device->leave();
}

} // namespace

bool addWindow(uintptr_t base, size_t mapped, size_t reserved, int id) {
  for (Window &w : windows) {
    if (!w.used) {
      w = {base, mapped, reserved, id, true};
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

void installTrap(TrapDevice &d) {
  device = &d;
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
