// eventTests.h - helpers shared by the tests of event decoding and capture.
#ifndef KEL_TESTS_EVENTTESTS_H
#define KEL_TESTS_EVENTTESTS_H

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "kelsimEvents.h"
#include "simBoard.h"

// FIFOEvent is the library's C record, in the global namespace.
inline bool operator==(const FIFOEvent &a, const FIFOEvent &b) {
  return a.TimestampHigh == b.TimestampHigh && a.TimestampLow == b.TimestampLow &&
         a.EventCode == b.EventCode && a.reserved == b.reserved;
}

inline void PrintTo(const FIFOEvent &e, std::ostream *os) {
  char buf[80];
  snprintf(buf, sizeof buf, "{%08x:%08x code %08x reserved %08x}", e.TimestampHigh, e.TimestampLow,
           e.EventCode, e.reserved);
  *os << buf;
}

namespace kel::test {

inline size_t mapWord(int ram, int code, size_t field) {
  return KOFF(MapRam) +
         (static_cast<size_t>(ram) * 256 + static_cast<size_t>(code)) * sizeof(MapRamItemStruct) + field;
}

inline size_t logWord(unsigned entry, size_t field) { return KOFF(Log) + entry * sizeof(FIFOEvent) + field; }

#define MAPF(field) offsetof(MapRamItemStruct, field)
#define LOGF(field) offsetof(FIFOEvent, field)

} // namespace kel::test

#endif
