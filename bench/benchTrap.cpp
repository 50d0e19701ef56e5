// benchTrap.cpp - the simulated board's cost per trapped access against the
// floors of the techniques, side by side in one Google Benchmark run.
//
//   benchTrap RESULTS [benchmark flags]
//
// Trapped: accesses to a window of a simulated node.
//   sim: an operation of the library, EvrGetSecondsCounter (one read) and
//     EvrClearDiagCounters (two writes): plain loads and stores, carried out
//     in the fault handler;
//   copied: one read (addl) or write (movnti) of a form that the simulator
//     runs from its copy page;
//   stepped: one read of a form that the simulator single-steps with the
//     trap flag (a call through a pointer on the board), as it did every
//     access before it carried them out itself.
// Floors: the same loads and stores on a PROT_NONE page of this program,
// through the program's own handlers (the simulator's look at the fault
// first and pass it on).
//   open: the SIGSEGV handler opens the page and sets the trap flag, the
//     SIGTRAP handler closes the page again after the single step;
//   redirect: the page never opens: the SIGSEGV handler points the access's
//     address register at a readable copy and sets the trap flag, the SIGTRAP
//     handler points it back;
//   emulate: the SIGSEGV handler does the load or store itself and moves the
//     instruction pointer past it.
// Writes "trap read SIM OPEN REDIRECT EMULATE COPIED STEPPED" and "trap write
// SIM OPEN REDIRECT EMULATE COPIED" (nanoseconds) to RESULTS.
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

// movl (%rdi), %eax and movl %eax, (%rdi) are two bytes long.
constexpr greg_t kMovLength = 2;

void emulateLoad(int, siginfo_t *, void *ucv) {
  gregsOf(ucv)[REG_RAX] = floorCopy[0];
  gregsOf(ucv)[REG_RIP] += kMovLength;
}

void emulateStore(int, siginfo_t *, void *ucv) {
  floorCopy[0] = static_cast<uint32_t>(gregsOf(ucv)[REG_RAX]);
  gregsOf(ucv)[REG_RIP] += kMovLength;
}

void noStep(int, siginfo_t *, void *) {}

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

// Forms that the simulator does not carry out in the handler.
volatile uint32_t *simWord() { return &simWindow->Prescaler[0]; }

void copiedRead(benchmark::State &state) {
  for (auto _ : state) {
    uint32_t value = 0;
    asm volatile("addl (%1), %0" : "+r"(value) : "r"(simWord()) : "memory", "cc");
    benchmark::DoNotOptimize(value);
  }
  kelsim_trace_clear();
}

void copiedWrite(benchmark::State &state) {
  for (auto _ : state)
    asm volatile("movnti %1, (%0)" : : "r"(simWord()), "r"(0u) : "memory");
  kelsim_trace_clear();
}

void nothing() {}

void steppedRead(benchmark::State &state) {
  // The call's target lies on the board (GTXMem is a byte area).
  auto *target = reinterpret_cast<volatile uint64_t *>(simWindow->GTXMem);
  *target = reinterpret_cast<uint64_t>(nothing);
  for (auto _ : state)
    asm volatile("sub $128, %%rsp\n\tcall *(%0)\n\tadd $128, %%rsp"
                 :
                 : "r"(target)
                 : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "memory", "cc");
  kelsim_trace_clear();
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

void emulateRead(benchmark::State &state) {
  FloorHandlers handlers(emulateLoad, noStep);
  for (auto _ : state)
    benchmark::DoNotOptimize(loadThroughRdi(floorWord()));
}

void emulateWrite(benchmark::State &state) {
  FloorHandlers handlers(emulateStore, noStep);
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
  const int fd = kelsim_add_node(kNode) < 0 ? -1 : EvrTgOpen(&regs, kNode);
  floorPage = mmap(nullptr, kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (fd < 0 || floorPage == MAP_FAILED) {
    fprintf(stderr, "cannot open the simulated board or map the page\n");
    return 1;
  }
  simWindow = regs;

  benchmark::RegisterBenchmark("sim/read", simRead);
  benchmark::RegisterBenchmark("open/read", openRead);
  benchmark::RegisterBenchmark("redirect/read", redirectRead);
  benchmark::RegisterBenchmark("emulate/read", emulateRead);
  benchmark::RegisterBenchmark("copied/read", copiedRead);
  benchmark::RegisterBenchmark("stepped/read", steppedRead);
  benchmark::RegisterBenchmark("sim/write", simWrite);
  benchmark::RegisterBenchmark("open/write", openWrite);
  benchmark::RegisterBenchmark("redirect/write", redirectWrite);
  benchmark::RegisterBenchmark("emulate/write", emulateWrite);
  benchmark::RegisterBenchmark("copied/write", copiedWrite);
  FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  EvrCloseWindow(fd, EVR_TG_MEM_WINDOW);
  if (kelsim_violations() != 0) {
    fprintf(stderr, "the simulated board flagged %zu accesses\n", kelsim_violations());
    return 1;
  }

  FILE *out = fopen(results, "w");
  if (out == nullptr)
    return 1;
  for (const char *access : {"read", "write"}) {
    const std::string a = access;
    fprintf(out, "trap %s %.1f %.1f %.1f %.1f %.1f", access, reporter.fastest("sim/" + a),
            reporter.fastest("open/" + a), reporter.fastest("redirect/" + a),
            reporter.fastest("emulate/" + a), reporter.fastest("copied/" + a));
    if (a == "read")
      fprintf(out, " %.1f", reporter.fastest("stepped/read"));
    fputc('\n', out);
  }
  return fclose(out) == 0 ? 0 : 1;
}
