// pulseTests.h - helpers shared by the tests of pulse generation and outputs.
#ifndef KEL_TESTS_PULSETESTS_H
#define KEL_TESTS_PULSETESTS_H

#include <algorithm>
#include <cstdio>
#include <string>

#include "simBoard.h"

namespace kel::test {

// Offset of a register of pulse block n, n known only at run time.
#define PULSE_REG(n, field) (KOFF(Pulse) + sizeof(PulseStruct) * (n) + offsetof(PulseStruct, field))

// One past the highest byte that the accesses of a trace touched.
inline size_t highestByte(const std::vector<Access> &trace) {
  size_t top = 0;
  for (const Access &a : trace)
    top = std::max(top, static_cast<size_t>(a.off) + a.width);
  return top;
}

} // namespace kel::test

#endif
