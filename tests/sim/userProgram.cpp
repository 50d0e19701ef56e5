// userProgram.cpp - a program as a user writes it, run under the preloaded
// simulator (KELSIM_NODES=/dev/kel-user0, KELSIM_FIRMWARE=0x11000203): it
// opens the board through the library and does one thing that a program does
// to a device, named by its argument. It prints one line and ends with 0 when
// the board behaved as a real one would.
//
//   userProgram CASE
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "erapi.h"

namespace {

constexpr const char *kNode = "/dev/kel-user0";
constexpr int kFormFactor = 1; // of KELSIM_FIRMWARE

KelErRegs *regs;
int boardFd = -1;

bool openBoard() {
  boardFd = EvrOpen(&regs, kNode);
  return boardFd >= 0;
}

// Every check of a case: a line naming what went wrong.
const char *failure;

void expect(bool ok, const char *what) {
  if (!ok && failure == nullptr)
    failure = what;
}

bool formFactorRight() { return EvrGetFormFactor(regs) == kFormFactor; }

// Masks and the program's own handlers ----------------------------------------------

void startBlocked(char **argv) {
  // The mask is kept across exec: the new program starts with every signal
  // blocked, SIGSEGV included (set with the system call itself).
  sigset_t all;
  sigfillset(&all);
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, _NSIG / 8);
  char arg[] = "blocked-since-start";
  char *args[] = {argv[0], arg, nullptr};
  execv("/proc/self/exe", args);
  failure = "exec failed";
}

void blockedSinceStart(char **) {
  expect(openBoard() && formFactorRight(), "no access with every signal blocked since the start");
  sigset_t now;
  sigprocmask(SIG_BLOCK, nullptr, &now);
  expect(sigismember(&now, SIGSEGV) == 1, "the program's mask no longer shows SIGSEGV blocked");
}

jmp_buf crashed;
int formFactorInHandler = -1;

void crashReporter(int) {
  formFactorInHandler = EvrGetFormFactor(regs);
  longjmp(crashed, 1); // no mask saved: the handler's mask stays
}

void crashReporterReadsRegisters(char **) {
  expect(openBoard(), "no board");
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = crashReporter;
  sigaction(SIGSEGV, &sa, nullptr);
  void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (setjmp(crashed) == 0)
    (void)*static_cast<volatile int *>(page);
  expect(formFactorInHandler == kFormFactor, "the crash reporter read no register");
  // As the kernel left it: the handler's mask, SIGSEGV blocked, nothing else.
  sigset_t now;
  sigprocmask(SIG_BLOCK, nullptr, &now);
  expect(sigismember(&now, SIGSEGV) == 1 && sigismember(&now, SIGUSR1) == 0,
         "after longjmp the mask is not the handler's");
  expect(formFactorRight(), "no access after longjmp out of the handler");
  munmap(page, 4096);
}

// Stacks -------------------------------------------------------------------------

// A few accesses of the library's and of other forms: loads and stores
// carried out in the handler and one stepped.
bool accessesRight() {
  volatile uint32_t *reg = &regs->Prescaler[0];
  EvrSetPrescaler(regs, 0, 1000);
  asm volatile("orl $0x01000000, (%0)" ::"r"(reg) : "memory", "cc");
  return formFactorRight() && EvrGetPrescaler(regs, 0) == 1001;
}

constexpr uint8_t kUntouched = 0xA5;

bool untouched(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != kUntouched)
      return false;
  return true;
}

void smallAlternateStacks(char **) {
  expect(openBoard(), "no board");
  // Each stack with a guard area below it, where it must not write.
  constexpr size_t kGuard = 8192;
  for (size_t size : {size_t(2048), size_t(4096)}) {
    alignas(16) static uint8_t memory[kGuard + 4096];
    memset(memory, kUntouched, sizeof memory);
    stack_t ss, old;
    memset(&ss, 0, sizeof ss);
    ss.ss_sp = memory + kGuard;
    ss.ss_size = size;
    expect(sigaltstack(&ss, nullptr) == 0, "sigaltstack refused");
    expect(accessesRight(), "accesses wrong on a small alternate stack");
    expect(sigaltstack(nullptr, &old) == 0 && old.ss_sp == ss.ss_sp && old.ss_size == size,
           "sigaltstack does not report the program's stack");
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    expect(untouched(memory, kGuard), "memory below the alternate stack written");
  }
}

// The accesses take no more of the stack they fault on than the kernel's
// frame and the bound of the simulator's manual (512 bytes).
void stackUse(char **) {
  expect(openBoard(), "no board");
  alignas(16) static uint8_t memory[65536];
  memset(memory, kUntouched, sizeof memory);
  stack_t ss;
  memset(&ss, 0, sizeof ss);
  ss.ss_sp = memory;
  ss.ss_size = sizeof memory;
  sigaltstack(&ss, nullptr);
  accessesRight();
  size_t i = 0;
  while (memory[i] == kUntouched)
    ++i;
  ss.ss_flags = SS_DISABLE;
  sigaltstack(&ss, nullptr);
  expect(sizeof memory - i <= getauxval(AT_MINSIGSTKSZ) + 512, "an access takes more stack than its bound");
}

void *onSmallStack(void *) {
  // 6 KiB of the thread's own in use, the accesses below them.
  volatile uint8_t used[6 * 1024];
  memset(const_cast<uint8_t *>(used), 1, sizeof used);
  return reinterpret_cast<void *>(accessesRight() && used[0] == 1);
}

void smallThreadStack(char **) {
  expect(openBoard(), "no board");
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, PTHREAD_STACK_MIN);
  pthread_t t;
  void *ok = nullptr;
  expect(pthread_create(&t, &attr, onSmallStack, nullptr) == 0 && pthread_join(t, &ok) == 0 && ok != nullptr,
         "accesses wrong on a small thread stack");
  pthread_attr_destroy(&attr);
}

struct Case {
  const char *name;
  void (*run)(char **argv);
};

const Case kCases[] = {
    {"start-blocked", startBlocked},
    {"blocked-since-start", blockedSinceStart},
    {"crash-reporter", crashReporterReadsRegisters},
    {"small-alternate-stacks", smallAlternateStacks},
    {"small-thread-stack", smallThreadStack},
    {"stack-use", stackUse},
};

} // namespace

int main(int argc, char **argv) {
  if (argc != 2)
    return 2;
  for (const Case &c : kCases) {
    if (strcmp(c.name, argv[1]) != 0)
      continue;
    c.run(argv);
    if (boardFd >= 0)
      EvrClose(boardFd);
    printf("%s: %s\n", c.name, failure ? failure : "as a real board");
    return failure ? 1 : 0;
  }
  return 2;
}
