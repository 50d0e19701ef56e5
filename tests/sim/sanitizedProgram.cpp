// sanitizedProgram.cpp - a program built with a sanitizer, as its user builds
// it, on the simulated board (linked with the simulator or with it
// preloaded): threads that each program a register of their own, and a timer
// whose handler reads the board every 50 us meanwhile. It ends as on a real
// board: no report, every access carried out.
//
//   sanitizedProgram linked|preloaded
#include <dlfcn.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "erapi.h"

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

} // namespace

int main(int argc, char **argv) {
  if (argc != 2)
    return 2;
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
  EvrClose(fd);
  const bool ok = wrong == 0 && !wrongReading;
  printf("%s: %s\n", argv[1], ok ? "as a real board" : "a register read back wrong");
  return ok ? 0 : 1;
}
