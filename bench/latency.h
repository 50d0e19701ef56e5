// latency.h - what the latency benchmarks share: a wait for a semaphore that
// the measured thread posts, bounded in time, and the percentiles of the
// samples.
#ifndef KEL_BENCH_LATENCY_H
#define KEL_BENCH_LATENCY_H

#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace kelbench {

// Waits at most seconds for a post of s; false on time-out.
inline bool waitPosted(sem_t &s, int seconds) {
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += seconds;
  while (sem_timedwait(&s, &deadline) != 0)
    if (errno != EINTR)
      return false;
  return true;
}

// The q-quantile (0 < q <= 1) of the samples by nearest rank.
inline int64_t percentile(std::vector<int64_t> v, double q) {
  std::sort(v.begin(), v.end());
  const size_t rank = static_cast<size_t>(q * static_cast<double>(v.size()) + 0.999999);
  return v[std::min(v.size(), std::max<size_t>(rank, 1)) - 1];
}

} // namespace kelbench

#endif
