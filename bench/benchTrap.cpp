// benchTrap.cpp - the simulated board's cost per trapped access against the
// floor of the technique, side by side in one Google Benchmark run.
//
//   benchTrap RESULTS [benchmark flags]
//
// Trapped: an operation of the library on a window of a simulated node,
// EvrGetSecondsCounter (one read) and EvrClearDiagCounters (two writes).
// Floors: the same loads and stores on a PROT_NONE page of this program,
// with the simulator's own handlers set aside while they run.
//   open: the SIGSEGV handler opens the page and sets the trap flag, the
//     SIGTRAP handler closes the page again after the single step;
//   redirect: as the simulator does it, the page never opens: the SIGSEGV
//     handler points the access's address register at a readable copy and
//     sets the trap flag, the SIGTRAP handler points it back. It lacks only
//     the simulator's decoding, board model and trace.
// Writes "trap read SIM_NS OPEN_NS REDIRECT_NS" and the same for "write"
// to RESULTS.
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "erapi.h"
#include "kelsim.h"
#include "repetitions.h"

using namespace kelbench;

namespace {

constexpr const char *kNode = "/dev/kel-bench0";
constexpr greg_t kTrapFlag = 0x100;
constexpr size_t kPage = 4096;

volatile KelErRegs *simWindow;
void *floorPage;
alignas(kPage) uint32_t floorCopy[kPage / sizeof(uint32_t)];

greg_t *gregsOf(void *ucv) { return static_cast<ucontext_t *>(ucv)->uc_mcontext.gregs; }

void openAndStep(int, siginfo_t *, void *ucv) {
  mprotect(floorPage, kPage, PROT_READ | PROT_WRITE);
  gregsOf(ucv)[REG_EFL] |= kTrapFlag;
}

void closeAfterStep(int, siginfo_t *, void *ucv) {
  mprotect(floorPage, kPage, PROT_NONE);
  gregsOf(ucv)[REG_EFL] &= ~kTrapFlag;
}

// The redirected accesses below carry their address in rdi.
greg_t copyDelta() { return reinterpret_cast<greg_t>(floorCopy) - reinterpret_cast<greg_t>(floorPage); }

void redirectAndStep(int, siginfo_t *, void *ucv) {
  gregsOf(ucv)[REG_RDI] += copyDelta();
  gregsOf(ucv)[REG_EFL] |= kTrapFlag;
}

void restoreAfterStep(int, siginfo_t *, void *ucv) {
  gregsOf(ucv)[REG_RDI] -= copyDelta();
  gregsOf(ucv)[REG_EFL] &= ~kTrapFlag;
}

uint32_t loadThroughRdi(volatile uint32_t *word) {
  uint32_t value;
  asm volatile("movl (%1), %0" : "=a"(value) : "D"(word) : "memory");
  return value;
}

void storeThroughRdi(volatile uint32_t *word, uint32_t value) {
  asm volatile("movl %1, (%0)" : : "D"(word), "a"(value) : "memory");
}

using Handler = void (*)(int, siginfo_t *, void *);

// A floor's two handlers for the lifetime of the object; the simulator's
// come back after it.
class FloorHandlers {
public:
  FloorHandlers(Handler fault, Handler step) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = fault;
    sigaction(SIGSEGV, &sa, &segv_);
    sa.sa_sigaction = step;
    sigaction(SIGTRAP, &sa, &trap_);
  }
  ~FloorHandlers() {
    sigaction(SIGSEGV, &segv_, nullptr);
    sigaction(SIGTRAP, &trap_, nullptr);
  }
  FloorHandlers(const FloorHandlers &) = delete;
  FloorHandlers &operator=(const FloorHandlers &) = delete;

private:
  struct sigaction segv_;
  struct sigaction trap_;
};

void simRead(benchmark::State &state) {
  kelsim_trace_clear();
  for (auto _ : state)
    benchmark::DoNotOptimize(EvrGetSecondsCounter(simWindow));
}

void simWrite(benchmark::State &state) {
  kelsim_trace_clear();
  for (auto _ : state)
    EvrClearDiagCounters(simWindow);
}

volatile uint32_t *floorWord() { return static_cast<volatile uint32_t *>(floorPage); }

void openRead(benchmark::State &state) {
  FloorHandlers handlers(openAndStep, closeAfterStep);
  for (auto _ : state) {
    const uint32_t value = *floorWord();
    benchmark::DoNotOptimize(value);
  }
}

void openWrite(benchmark::State &state) {
  FloorHandlers handlers(openAndStep, closeAfterStep);
  for (auto _ : state) {
    *floorWord() = 0xFFFFFFFFu;
    *floorWord() = 0;
  }
}

void redirectRead(benchmark::State &state) {
  FloorHandlers handlers(redirectAndStep, restoreAfterStep);
  for (auto _ : state)
    benchmark::DoNotOptimize(loadThroughRdi(floorWord()));
}

void redirectWrite(benchmark::State &state) {
  FloorHandlers handlers(redirectAndStep, restoreAfterStep);
  for (auto _ : state) {
    storeThroughRdi(floorWord(), 0xFFFFFFFFu);
    storeThroughRdi(floorWord(), 0);
  }
}

} // namespace

int main(int argc, char **argv) {
  const char *results = initBenchmarks(&argc, argv);
  if (results == nullptr)
    return 2;

  kelsim_reset();
  KelErRegs *regs = nullptr;
  const int fd = kelsim_add_node(kNode) < 0 ? -1 : EvrOpen(&regs, kNode);
  floorPage = mmap(nullptr, kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (fd < 0 || floorPage == MAP_FAILED) {
    fprintf(stderr, "cannot open the simulated board or map the page\n");
    return 1;
  }
  simWindow = regs;

  benchmark::RegisterBenchmark("sim/read", simRead);
  benchmark::RegisterBenchmark("open/read", openRead);
  benchmark::RegisterBenchmark("redirect/read", redirectRead);
  benchmark::RegisterBenchmark("sim/write", simWrite);
  benchmark::RegisterBenchmark("open/write", openWrite);
  benchmark::RegisterBenchmark("redirect/write", redirectWrite);
  FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  EvrClose(fd);
  if (kelsim_violations() != 0) {
    fprintf(stderr, "the simulated board flagged %zu accesses\n", kelsim_violations());
    return 1;
  }

  FILE *out = fopen(results, "w");
  if (out == nullptr)
    return 1;
  for (const char *access : {"read", "write"}) {
    const std::string a = access;
    fprintf(out, "trap %s %.1f %.1f %.1f\n", access, reporter.fastest("sim/" + a),
            reporter.fastest("open/" + a), reporter.fastest("redirect/" + a));
  }
  return fclose(out) == 0 ? 0 : 1;
}
