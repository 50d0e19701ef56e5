// benchOps.cpp - the time of every register operation on a plain memory
// window, through the library and through the hand-written baseline, side
// by side in one Google Benchmark run.
//
//   benchOps RESULTS [benchmark flags]
//
// Writes "time NAME LIBRARY_NS BASELINE_NS" lines to RESULTS, one per
// operation, and "time call PLT_NS DIRECT_NS" for an empty call. The dumps
// print to /dev/null.
#include <cstdio>
#include <string>

#include "ops.h"
#include "repetitions.h"

using namespace kelbench;

namespace {

PlainWindow window;

template <class Op, bool Lib> void timeOp(benchmark::State &state) {
  window.set(Op::initial);
  volatile KelErRegs *p = window.regs();
  for (auto _ : state) {
    const long r = callOnce<Op, Lib>(p);
    asm volatile("" : : "r"(r) : "memory");
  }
}

template <void (*Call)()> void timeCall(benchmark::State &state) {
  for (auto _ : state) {
    Call();
    asm volatile("" : : : "memory");
  }
}

} // namespace

int main(int argc, char **argv) {
  const char *results = initBenchmarks(&argc, argv);
  if (results == nullptr)
    return 2;
  if (freopen("/dev/null", "w", stdout) == nullptr)
    return 1;

#define KEL_BENCH_REGISTER(name, args, state)                                                                \
  benchmark::RegisterBenchmark("lib/" #name, timeOp<name##Op, true>);                                        \
  benchmark::RegisterBenchmark("hand/" #name, timeOp<name##Op, false>);
  KEL_BENCH_OPS(KEL_BENCH_REGISTER)
#undef KEL_BENCH_REGISTER
  benchmark::RegisterBenchmark("plt/call", timeCall<handEmptyCall>);
  benchmark::RegisterBenchmark("direct/call", timeCall<emptyInProgram>);

  FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  FILE *out = fopen(results, "w");
  if (out == nullptr)
    return 1;
  for (const OpRow &op : kOps)
    fprintf(out, "time %s %.4f %.4f\n", op.name, reporter.fastest(std::string("lib/") + op.name),
            reporter.fastest(std::string("hand/") + op.name));
  fprintf(out, "time call %.4f %.4f\n", reporter.fastest("plt/call"), reporter.fastest("direct/call"));
  return fclose(out) == 0 ? 0 : 1;
}
