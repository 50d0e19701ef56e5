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
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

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

struct Case {
  const char *name;
  void (*run)(char **argv);
};

const Case kCases[] = {
    {"start-blocked", startBlocked},
    {"blocked-since-start", blockedSinceStart},
    {"crash-reporter", crashReporterReadsRegisters},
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
