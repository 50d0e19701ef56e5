// pulseState.h - the pulse generators' state: the board clock and
// each generator's output.
#ifndef KELSIM_PULSESTATE_H
#define KELSIM_PULSESTATE_H

#include <cstdint>

namespace kelsim {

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

} // namespace kelsim

#endif
