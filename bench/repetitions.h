// repetitions.h - what the Google Benchmark programs share: their command
// line (RESULTS, then the benchmark flags) and a reporter that keeps, per
// benchmark, the CPU time per iteration of its fastest repetition (whatever
// else the machine runs can only slow a repetition down), printing nothing
// while the benchmarks run.
#ifndef KEL_BENCH_REPETITIONS_H
#define KEL_BENCH_REPETITIONS_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kelbench {

class FastestReporter : public benchmark::BenchmarkReporter {
public:
  bool ReportContext(const Context &) override { return true; }

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times_[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
  }

  // The fastest repetition's CPU time per iteration in nanoseconds; 0 when
  // the benchmark did not run.
  double fastest(const std::string &name) const {
    const auto it = times_.find(name);
    return it == times_.end() || it->second.empty() ? 0
                                                    : *std::min_element(it->second.begin(), it->second.end());
  }

private:
  std::map<std::string, std::vector<double>> times_;
};

// Takes the results file, the first argument, and hands the others to
// Google Benchmark. nullptr when the command line is not right.
inline const char *initBenchmarks(int *argc, char **argv) {
  if (*argc < 2) {
    fprintf(stderr, "usage: %s RESULTS [benchmark flags]\n", argv[0]);
    return nullptr;
  }
  const char *results = argv[1];
  for (int i = 1; i + 1 < *argc; ++i)
    argv[i] = argv[i + 1];
  --*argc;
  benchmark::Initialize(argc, argv);
  return benchmark::ReportUnrecognizedArguments(*argc, argv) ? nullptr : results;
}

} // namespace kelbench

#endif
