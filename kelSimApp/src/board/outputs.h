// outputs.h - the board's outputs: each pulse generator's output and the
// front-panel, universal and transition-board outputs that the map registers
// drive. The models publish them at their tick of the board clock to one
// observer (the waveform recorder), which keeps what it wants of them and
// calls nothing of the board back.
#ifndef KELSIM_OUTPUTS_H
#define KELSIM_OUTPUTS_H

#include <cstdint>

namespace kelsim {

struct Board;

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

// Told the outputs of board n as they are at tick whenever one of them may
// have changed. Called with the model lock held, often inside the access
// trap's signal handlers: async-signal-safe, and it touches no board.
class OutputObserver {
public:
  virtual void outputsAt(int n, uint64_t tick, const OutputLevels &levels) = 0;

protected:
  ~OutputObserver() = default;
};

// The one observer of every board's outputs (nullptr: none). Set when the
// simulator loads, before any board changes.
void observeOutputs(OutputObserver *observer);

void outputsReset(Board &b);
// The generators' outputs may have changed at tick: the outputs are
// published when they did (model lock held).
void outputsChanged(Board &b, uint64_t tick);
// A write of a generator or an output map, or of any register by the
// simulator's own calls: the outputs are published at the next change.
void outputsUnsettled(Board &b);

} // namespace kelsim

#endif
