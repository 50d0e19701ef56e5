// netLink.h - the timing network between the event generator (kelGen) and
// the simulated boards: a file that the generator writes and every board's
// process maps. The generator never waits for a board.
#ifndef KELSIM_NETLINK_H
#define KELSIM_NETLINK_H

#include <atomic>
#include <cstdint>

#include "kelsimSequence.h"

namespace kelsim::net {

// The file's layout's version is in the last byte.
constexpr uint64_t kMagic = 0x6b656c6e65743033;
constexpr uint32_t kRing = 1u << 16; // entries kept: 65 ms at one event a tick

// The codes that carry the seconds, as on a real link: during each second the
// generator shifts in the next second's value, most significant bit first,
// and the seconds code at the start of a second loads it (and resets the
// timestamp counter where the mapping RAM says so).
constexpr int kCodeShift0 = 0x70;
constexpr int kCodeShift1 = 0x71;
constexpr int kCodeSecond = 0x7d;
constexpr uint64_t kShiftAt = 500000; // ticks into a second: the first bit
constexpr uint64_t kShiftStep = 10;   // ticks between two bits
constexpr uint64_t kShiftBits = 32;
constexpr uint64_t kTicksPerSecond = KELSIM_SEQ_TICKS_PER_SECOND;

// A link carries one code a frame, a frame a tick. The frames of the seconds
// codes are the generator's own: a code of the sequence due in one of them,
// or in a frame that an earlier code took, goes in the next free frame.
constexpr bool secondsFrame(uint64_t tick) {
  const uint64_t in = tick % kTicksPerSecond;
  return in == 0 ||
         (in >= kShiftAt && in < kShiftAt + kShiftBits * kShiftStep && (in - kShiftAt) % kShiftStep == 0);
}

// Entry i of the stream: seq is i + 1 once it is written, stored last.
struct Entry {
  std::atomic<uint64_t> seq;
  std::atomic<uint64_t> tick; // the generator's time of the code
  std::atomic<uint32_t> code;
  uint32_t pad;
};

// A data buffer on the link: an entry whose code is kBufferCode + slot
// carries the buffer in that slot, whose seq is the entry's.
constexpr uint32_t kBufferCode = 0x100;
constexpr uint32_t kBuffers = 16;
constexpr uint32_t kBufferBytes = 2047;
struct Buffer {
  std::atomic<uint64_t> seq;
  std::atomic<uint32_t> size;
  std::atomic<uint8_t> bytes[kBufferBytes];
};

struct Link {
  std::atomic<uint64_t> magic;    // stored once the file is ready
  std::atomic<uint64_t> runStart; // the first entry of the run, stored before run
  std::atomic<uint64_t> run;      // changes when a generator starts anew
  std::atomic<uint64_t> written;  // entries written
  std::atomic<uint64_t> now;      // the generator's time, in ticks
  // A futex word: changes, and the boards' feeds waiting on it are woken,
  // once entries are written. A feed sleeps on it in between.
  std::atomic<uint32_t> wake;
  uint32_t pad;
  Entry ring[kRing];
  Buffer buffers[kBuffers];
};

} // namespace kelsim::net

#endif
