// outputs.h - the board's outputs: each pulse generator's output and the
// front-panel, universal and transition-board outputs that the map registers
// drive. The models publish them at their tick of the board clock to one
// observer (the waveform recorder), which keeps what it wants of them and
// calls nothing of the board back.
#ifndef KELSIM_OUTPUTS_H
#define KELSIM_OUTPUTS_H

#include <cstdint>

#include "outputState.h"

namespace kelsim {

struct Board;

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
