// benchIrq.cpp - interrupt delivery on the simulated board: the time from
// the board raising an interrupt to the first instruction of the handler,
// for each scheme of the library against a bare loop that waits the same
// way on the same simulated driver.
//
//   benchIrq RESULTS [SAMPLES]
//
// Signal scheme: the library's thread (EvrIrqAssignHandler) against a bare
// thread that blocks SIGIO and waits in sigwait. Descriptor scheme: the
// library's thread (EvrIrqFdAssignHandler) against a bare thread blocked in
// a 4-byte read. Both bare threads are EPICS threads of the library's
// priority and stack size, and re-arm as the library does (ioctl 0xDC01, or
// a write of 1). The main thread blocks SIGIO in every case, so that the
// kernel hands the signal to the waiting thread.
//
// A library thread never ends, so each of the six series runs in a process
// of its own. The parent takes one sample of each in turn, so that whatever
// else the machine does falls on all alike. A sample is the board's
// raise (kelsim_raise_irq_flags) to the handler's first instruction, both
// on CLOCK_MONOTONIC; the child pauses 50 us before each raise so that the
// handler thread is back in its wait.
//
// Busy handler: the library's thread of the same scheme again, in a process
// where a second board's handler is busy (blocked for good in its first
// call) and the main thread does not block SIGIO, as an IOC's main thread:
// an interrupt of the measured board must not wait behind the busy one.
//
// Writes "irq SCHEME BARE_MEDIAN BARE_P99 LIB_MEDIAN LIB_P99" and
// "irqbusy SCHEME IDLE_MEDIAN IDLE_P99 BUSY_MEDIAN BUSY_P99" (ns) to RESULTS
// for the schemes "signal" and "descriptor".
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "erapi.h"
#include "kelsim.h"
#include "kelsimIrq.h"
#include "latency.h"
#include <epicsThread.h>

namespace {

constexpr const char *kNode = "/dev/kel-bench0";
constexpr const char *kBusyNode = "/dev/kel-bench1";
constexpr unsigned kPriority = 95;
constexpr unsigned long kRearmRequest = 0xDC01;
constexpr uint32_t kRearmValue = 1;
constexpr int kWarmUp = 200;
constexpr long kPauseNs = 50000;
constexpr int kTimeoutSeconds = 5;

enum Scheme { Signal, Descriptor };
enum Side { Bare, Library, Busy };

int64_t nowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The child's board and the handshake with its handler thread.
volatile KelErRegs *regs;
int nodeFd;
sem_t ready;
sem_t handled;
int64_t handlerStart;

// The flag cleared with a plain store, outside the measured interval.
void clearEventFlag() { regs->IrqFlag = __builtin_bswap32(EVR_IRQ_EVENT); }

void libraryHandler(int) {
  handlerStart = nowNs();
  EvrClearIrqFlags(regs, EVR_IRQ_EVENT);
  EvrIrqHandled(nodeFd);
  sem_post(&handled);
}

void libraryFdHandler(int) {
  handlerStart = nowNs();
  EvrClearIrqFlags(regs, EVR_IRQ_EVENT);
  EvrIrqFdHandled(nodeFd);
  sem_post(&handled);
}

// The second board's handler: busy from its first call on.
sem_t busyStarted;
sem_t never;

void busyHandler(int) {
  sem_post(&busyStarted);
  while (sem_wait(&never) != 0) {
  }
}

// Opens the second board and makes its handler busy.
bool startBusyBoard(Scheme scheme) {
  const int board = kelsim_add_node(kBusyNode);
  KelErRegs *window = nullptr;
  const int fd = board < 0 ? -1 : EvrOpen(&window, kBusyNode);
  if (fd < 0)
    return false;
  EvrIrqEnable(window, static_cast<int>(EVR_IRQ_IRQEN | EVR_IRQ_EVENT));
  if (scheme == Signal)
    EvrIrqAssignHandler(window, fd, busyHandler);
  else
    EvrIrqFdAssignHandler(fd, busyHandler);
  kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
  return sem_wait(&busyStarted) == 0;
}

void bareSignalThread(void *) {
  sigset_t sigio;
  sigemptyset(&sigio);
  sigaddset(&sigio, SIGIO);
  pthread_sigmask(SIG_BLOCK, &sigio, nullptr);
  sem_post(&ready);
  for (;;) {
    int sig = 0;
    sigwait(&sigio, &sig);
    handlerStart = nowNs();
    clearEventFlag();
    ioctl(nodeFd, kRearmRequest);
    sem_post(&handled);
  }
}

void bareFdThread(void *) {
  sem_post(&ready);
  for (;;) {
    uint32_t count = 0;
    if (read(nodeFd, &count, sizeof count) != sizeof count)
      continue;
    handlerStart = nowNs();
    clearEventFlag();
    const ssize_t written = write(nodeFd, &kRearmValue, sizeof kRearmValue);
    (void)written;
    sem_post(&handled);
  }
}

void startBare(EPICSTHREADFUNC fn) {
  epicsThreadMustCreate("benchIrqBare", kPriority, epicsThreadGetStackSize(epicsThreadStackMedium), fn,
                        nullptr);
  sem_wait(&ready);
}

// The two CPUs the series run on; the same one twice on a machine with one.
int cpus[2];

void chooseCpus() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  int found = 0;
  for (int c = 0; c < CPU_SETSIZE && found < 2; ++c)
    if (CPU_ISSET(c, &allowed))
      cpus[found++] = c;
  if (found == 1)
    cpus[1] = cpus[0];
}

void pinTo(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

bool waitHandled() { return kelbench::waitPosted(handled, kTimeoutSeconds); }

// The child's side: sets up one scheme and side, says it is ready, then
// takes one sample per command byte 's' and writes its latency back, until
// any other byte (or the end of the pipe).
int runSeries(Scheme scheme, Side side, int commands, int results) {
  sigset_t sigio;
  sigemptyset(&sigio);
  sigaddset(&sigio, SIGIO);
  pthread_sigmask(SIG_BLOCK, &sigio, nullptr);
  sem_init(&ready, 0, 0);
  sem_init(&handled, 0, 0);
  sem_init(&busyStarted, 0, 0);
  sem_init(&never, 0, 0);

  kelsim_reset();
  const int board = kelsim_add_node(kNode);
  KelErRegs *window = nullptr;
  nodeFd = board < 0 ? -1 : EvrOpen(&window, kNode);
  if (nodeFd < 0)
    return 1;
  regs = window;
  EvrIrqEnable(regs, static_cast<int>(EVR_IRQ_IRQEN | EVR_IRQ_EVENT));

  // The handler thread inherits the second CPU, the main thread goes to the
  // first: every series runs on the same two CPUs the same way.
  pinTo(cpus[1]);
  if (side == Busy) {
    if (!startBusyBoard(scheme))
      return 1;
    pthread_sigmask(SIG_UNBLOCK, &sigio, nullptr);
  }
  if (side != Bare && scheme == Signal) {
    EvrIrqAssignHandler(regs, nodeFd, libraryHandler);
  } else if (side != Bare) {
    EvrIrqFdAssignHandler(nodeFd, libraryFdHandler);
  } else if (scheme == Signal) {
    startBare(bareSignalThread);
    fcntl(nodeFd, F_SETOWN, getpid());
    fcntl(nodeFd, F_SETFL, fcntl(nodeFd, F_GETFL) | O_ASYNC);
    ioctl(nodeFd, kRearmRequest);
  } else {
    startBare(bareFdThread);
    const ssize_t written = write(nodeFd, &kRearmValue, sizeof kRearmValue);
    (void)written;
  }

  pinTo(cpus[0]);

  const timespec pause = {0, kPauseNs};
  int64_t latency = 0;
  if (write(results, &latency, sizeof latency) != sizeof latency)
    return 1;
  for (char command; read(commands, &command, 1) == 1 && command == 's';) {
    nanosleep(&pause, nullptr);
    const int64_t raised = nowNs();
    kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
    if (!waitHandled()) {
      fprintf(stderr, "benchIrq: no handler call within %d s\n", kTimeoutSeconds);
      return 1;
    }
    latency = handlerStart - raised;
    if (write(results, &latency, sizeof latency) != sizeof latency)
      return 1;
  }
  return 0;
}

// A series' process, driven through two pipes.
struct Series {
  Series(Scheme sch, Side sd) : scheme(sch), side(sd) {}

  Scheme scheme;
  Side side;
  pid_t pid = -1;
  int commands = -1;
  int results = -1;
  std::vector<int64_t> latency;

  bool start() {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0)
      return false;
    fflush(nullptr);
    pid = fork();
    if (pid == 0) {
      close(down[1]);
      close(up[0]);
      _exit(runSeries(scheme, side, down[0], up[1]));
    }
    close(down[0]);
    close(up[1]);
    commands = down[1];
    results = up[0];
    return pid > 0;
  }

  // The ready message, or one sample's latency.
  bool receive(int64_t *value) { return read(results, value, sizeof *value) == sizeof *value; }

  bool sample(bool keep) {
    int64_t value = 0;
    if (write(commands, "s", 1) != 1 || !receive(&value))
      return false;
    if (keep)
      latency.push_back(value);
    return true;
  }

  // Every series' process holds the parent's pipe ends of those started
  // before it, so a series is told to stop rather than left to see the end
  // of its pipe.
  bool stop() {
    const bool told = write(commands, "q", 1) == 1;
    close(commands);
    close(results);
    int status = 0;
    return told && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

// "TAG SCHEME BASE_MEDIAN BASE_P99 MEASURED_MEDIAN MEASURED_P99"
void writeRow(FILE *out, const char *tag, const char *scheme, const std::vector<int64_t> &base,
              const std::vector<int64_t> &measured) {
  fprintf(out, "%s %s %lld %lld %lld %lld\n", tag, scheme,
          static_cast<long long>(kelbench::percentile(base, 0.5)),
          static_cast<long long>(kelbench::percentile(base, 0.99)),
          static_cast<long long>(kelbench::percentile(measured, 0.5)),
          static_cast<long long>(kelbench::percentile(measured, 0.99)));
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s RESULTS [SAMPLES]\n", argv[0]);
    return 2;
  }
  const int samples = argc > 2 ? atoi(argv[2]) : 5000;
  if (samples <= 0)
    return 2;
  chooseCpus();
  Series series[] = {{Signal, Bare},     {Signal, Library},     {Signal, Busy},
                     {Descriptor, Bare}, {Descriptor, Library}, {Descriptor, Busy}};
  constexpr int kSeries = sizeof series / sizeof series[0];
  for (Series &s : series) {
    int64_t ready = 0;
    if (!s.start() || !s.receive(&ready)) {
      fprintf(stderr, "benchIrq: a series did not start\n");
      return 1;
    }
  }
  // Round after round, one sample of each series, the order turned round
  // every other round.
  for (int i = 0; i < kWarmUp + samples; ++i) {
    for (int k = 0; k < kSeries; ++k) {
      Series &s = series[i % 2 ? kSeries - 1 - k : k];
      if (!s.sample(i >= kWarmUp)) {
        fprintf(stderr, "benchIrq: a series failed\n");
        return 1;
      }
    }
  }
  for (Series &s : series)
    if (!s.stop())
      return 1;

  FILE *out = fopen(argv[1], "w");
  if (out == nullptr)
    return 1;
  for (int k = 0; k < kSeries; k += 3) {
    const char *name = series[k].scheme == Signal ? "signal" : "descriptor";
    writeRow(out, "irq", name, series[k].latency, series[k + 1].latency);
    writeRow(out, "irqbusy", name, series[k + 1].latency, series[k + 2].latency);
  }
  return fclose(out) == 0 ? 0 : 1;
}
