// eventModel.h - the board's road of one event: the mapping RAM lookup, the
// event FIFO, the event log and the seconds and timestamp counters.
#ifndef KELSIM_EVENTMODEL_H
#define KELSIM_EVENTMODEL_H

#include <cstdint>

namespace kelsim {

struct Board;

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

void eventReset(Board &b);
void eventOnRead(Board &b, uint32_t off, unsigned width);
void eventOnWrite(Board &b, uint32_t off, unsigned width, const uint8_t *old);

// The board receives event code code (0..255). Returns false when the
// receiver or mapping is off and the event causes nothing.
bool eventReceive(Board &b, uint32_t code);
// The board's event clock ran ticks: the timestamp counter counts them over
// its divider, unless it takes the distributed bus.
void timestampClock(Board &b, uint64_t ticks);

} // namespace kelsim

#endif
