// waveModel.h - the recorder of the board's outputs: every change of a pulse
// generator's output and of a front-panel, universal or transition-board
// output, at its tick of the board clock, as the board publishes them.
#ifndef KELSIM_WAVEMODEL_H
#define KELSIM_WAVEMODEL_H

#include <cstdint>

#include "outputs.h"
#include "ring.h"

namespace kelsim {

constexpr unsigned kWaveKept = 32768; // changes kept per board

struct WaveChange {
  uint64_t tick;
  uint16_t signal;
  uint8_t level;
};

// One board's record: a zeroed one is a fresh record.
struct WaveState {
  OutputLevels levels; // as last recorded
  Ring<WaveChange, kWaveKept> changes;
};

// Registers the recorder as the observer of the boards' outputs (done when
// the simulator loads).
void installWaveRecorder();
// The records of the boards, in board order: the process's own, unless a
// shared file's.
void useWaveRecords(WaveState *records);
// Board n's record starts anew (model lock held).
void waveReset(int n);

// KELSIM_VCD: the file that kelsim_vcd_write writes when given none.
void setVcdPath(const char *path);

} // namespace kelsim

#endif
