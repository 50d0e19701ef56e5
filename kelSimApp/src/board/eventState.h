// eventState.h - what the board keeps of its events besides the
// register file: the FIFO and the mapping RAM's pulse hand-off.
#ifndef KELSIM_EVENTSTATE_H
#define KELSIM_EVENTSTATE_H

#include <cstdint>

namespace kelsim {

constexpr unsigned kFifoDepth = 512;

struct FifoEntry {
  uint32_t code;
  uint32_t seconds;
  uint32_t timestamp;
};

// The FIFO lives in the model: the window shows only the event last taken
// out, in FIFOEvent, FIFOSeconds and FIFOTimestamp. The log, its position,
// the counters, the latches and the seconds shift register live in the
// register file itself, so that a poke of a test is the board's state.
struct EventState {
  FifoEntry fifo[kFifoDepth];
  unsigned head;  // oldest event
  unsigned count; // events queued
  // The pulse words of the last entry handed to the generators.
  uint32_t pulseTrig;
  uint32_t pulseSet;
  uint32_t pulseClear;
  uint32_t pulseActions; // hand-offs since the board was reset
  // Event-clock ticks counted towards the timestamp counter's next count.
  uint64_t divided;
};

} // namespace kelsim

#endif
