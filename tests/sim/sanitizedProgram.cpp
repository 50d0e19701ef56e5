// sanitizedProgram.cpp - a program built with a sanitizer, as its user builds
// it, on the simulated board (linked with the simulator or with it
// preloaded): threads that each program a register of their own, and a timer
// whose handler reads the board every 50 us meanwhile; then a thread
// signalled just before each of its accesses while another thread fills the
// board. It ends as on a real board: no report, every access carried out,
// every handler run outside an access.
//
//   sanitizedProgram linked|preloaded
//   sanitizedProgram feed|beside   (preloaded, on the network of KELSIM_NETWORK
//                                   and the boards of KELSIM_SHARED)
//
// feed opens the board first, so that it feeds it, and holds it until its
// standard input ends; beside then opens it too and signals itself just
// before each of its accesses: each handler runs after the access.
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "erapi.h"
#include "sanitizers.h"

namespace {

constexpr char kNode[] = "/dev/kel-sanitized0";
constexpr int kThreads = 4;
constexpr int kRounds = 5000;

KelErRegs *regs;
std::atomic<unsigned> readings;
std::atomic<bool> wrongReading;

void onTimer(int) {
  if (EvrGetFormFactor(regs) != 0)
    wrongReading = true;
  readings.fetch_add(1, std::memory_order_relaxed);
}

// A signal that comes while a thread runs, and that ThreadSanitizer's
// runtime holds back until the thread's next call into it or atomic
// operation, runs its handler after the access that follows, never inside it,
// even when the access waits for another thread's long call of the
// simulator. The signal comes while the thread spins without a call;
// accessing is no atomic, whose operations would run the handler before the
// access. (Without the runtime the handler runs when the signal comes, which
// may be just before or after the access: nothing to tell apart.)
constexpr int kNudges = 200;
std::atomic<int> nudgesReady, nudgesHandled;
volatile sig_atomic_t accessing;
std::atomic<bool> handledInside;

void onNudge(int) {
  if (accessing)
    handledInside = true;
  nudgesHandled.fetch_add(1);
}

bool handlersOutsideAccesses(int board) {
  using Fill = void (*)(int);
  const auto fill = reinterpret_cast<Fill>(dlsym(RTLD_DEFAULT, "kelsim_fill_pattern"));
  if (fill == nullptr)
    return false;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onNudge;
  sigaction(SIGUSR1, &sa, nullptr);
  std::atomic<bool> done{false};
  std::thread holder([&] {
    while (!done) {
      for (int i = 0; i < 10; ++i)
        fill(board);
      usleep(100);
    }
  });
  std::thread nudged([&] {
    for (int i = 1; i <= kNudges; ++i) {
      nudgesReady = i;
      // Long enough for the signal to come, without a call.
      for (int spin = 0; spin < 100000; ++spin)
        asm volatile("" ::: "memory");
      accessing = 1;
      (void)EvrGetFormFactor(regs);
      accessing = 0;
      while (nudgesHandled < i)
        usleep(10);
    }
  });
  for (int i = 1; i <= kNudges; ++i) {
    while (nudgesReady < i)
      sched_yield();
    pthread_kill(nudged.native_handle(), SIGUSR1);
  }
  nudged.join();
  done = true;
  holder.join();
  return !handledInside;
}

// A program that does not feed the board it shares with its feeder looks at
// the link at each access; a signal held back by ThreadSanitizer's runtime
// still runs after the access. The signal is sent by a system call of the
// program's own, which the runtime does not see.
bool besideTheFeeder() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onNudge;
  sigaction(SIGUSR1, &sa, nullptr);
  const long pid = getpid(), tid = syscall(SYS_gettid);
  usleep(200000); // for the simulator's thread of the network to find the generator's file
  for (int i = 1; i <= kNudges; ++i) {
    syscall(SYS_tgkill, pid, tid, SIGUSR1);
    accessing = 1;
    (void)EvrGetFormFactor(regs);
    accessing = 0;
    while (nudgesHandled < i)
      usleep(10);
  }
  return !handledInside;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2)
    return 2;
  if (strcmp(argv[1], "feed") == 0 || strcmp(argv[1], "beside") == 0) {
    const int fd = EvrOpen(&regs, kNode);
    if (fd < 0) {
      perror(kNode);
      return 1;
    }
    if (strcmp(argv[1], "feed") == 0) {
      printf("feeding\n");
      fflush(stdout);
      while (getchar() != EOF) {
      }
      return 0;
    }
    const bool outside = besideTheFeeder();
    printf("beside: %s\n", outside ? "as a real board" : "a handler ran inside an access");
    return outside ? 0 : 1;
  }
  if (strcmp(argv[1], "linked") == 0) {
    auto add = reinterpret_cast<int (*)(const char *)>(dlsym(RTLD_DEFAULT, "kelsim_add_node"));
    if (add == nullptr || add(kNode) < 0)
      return 2;
  }
  const int fd = EvrOpen(&regs, kNode);
  if (fd < 0) {
    perror(kNode);
    return 1;
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onTimer;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &sa, nullptr);
  const struct itimerval every = {{0, 50}, {0, 50}}, off = {};
  setitimer(ITIMER_REAL, &every, nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &wrong] {
      for (int i = 1; i <= kRounds; ++i) {
        EvrSetPrescaler(regs, t, i);
        wrong += EvrGetPrescaler(regs, t) != i;
      }
    });
  for (std::thread &t : threads)
    t.join();
  setitimer(ITIMER_REAL, &off, nullptr);
  using NodeBoard = int (*)(const char *);
  const auto nodeBoard = reinterpret_cast<NodeBoard>(dlsym(RTLD_DEFAULT, "kelsim_node_board"));
  const bool outsideAccesses =
      !kThreadSanitizer || (nodeBoard != nullptr && handlersOutsideAccesses(nodeBoard(kNode)));
  EvrClose(fd);
  const bool ok = wrong == 0 && !wrongReading && outsideAccesses;
  printf("%s: %s\n", argv[1],
         ok                 ? "as a real board"
         : !outsideAccesses ? "a handler ran inside an access"
                            : "a register read back wrong");
  return ok ? 0 : 1;
}
