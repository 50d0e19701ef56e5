// pulseModel.h - the board's pulse generators.
#ifndef KELSIM_PULSEMODEL_H
#define KELSIM_PULSEMODEL_H

#include <cstdint>

namespace kelsim {

struct Board;

constexpr unsigned kPulseGenerators = 32;

// One generator's output before NEG: set and reset act on it at once; a
// trigger raises it after Delay ticks and lowers it Width ticks later.
struct PulseGen {
  enum Phase : uint8_t { Idle, Waiting, High };
  bool level;
  Phase phase;
  uint64_t start; // tick at which a triggered pulse rises
  uint64_t end;   // tick at which it falls
};

struct PulseState {
  uint64_t now; // board clock, in ticks
  PulseGen gen[kPulseGenerators];
};

void pulseReset(Board &b);
void pulseOnWrite(Board &b, uint32_t off, unsigned width, const uint8_t *old);
// The actions of a received event's mapping entry, handed to the generators:
// bit n of trig, set and clear names generator n.
void pulseMapAction(Board &b, uint32_t trig, uint32_t set, uint32_t clear);
// The board clock advances ticks (model lock held).
void pulseAdvance(Board &b, uint64_t ticks);

} // namespace kelsim

#endif
