// outputState.h - the board's output signals and their levels, and
// what the outputs' model keeps between two writes.
#ifndef KELSIM_OUTPUTSTATE_H
#define KELSIM_OUTPUTSTATE_H

#include <cstdint>

namespace kelsim {

// The signals, in this order: the pulse generators, then the outputs that
// the map registers drive.
constexpr unsigned kOutputPulses = 32;
constexpr unsigned kOutputFrontPanel = 16;
constexpr unsigned kOutputUniversal = 32;
constexpr unsigned kOutputTransition = 64;
constexpr unsigned kOutputSignals = kOutputPulses + kOutputFrontPanel + kOutputUniversal + kOutputTransition;

// A level per signal: signal s is bit s % 64 of word s / 64.
struct OutputLevels {
  uint64_t words[(kOutputSignals + 63) / 64];
  bool level(unsigned s) const { return (words[s / 64] >> (s % 64)) & 1u; }
  void set(unsigned s, bool on) {
    if (on)
      words[s / 64] |= uint64_t{1} << (s % 64);
    else
      words[s / 64] &= ~(uint64_t{1} << (s % 64));
  }
};

// Between writes of a generator or an output map, the outputs follow the
// generators alone: published once for these generator outputs.
struct OutputState {
  uint32_t pulses;
  bool settled;
};

} // namespace kelsim

#endif
