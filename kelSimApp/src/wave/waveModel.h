// waveModel.h - the recorder of the board's outputs: every change of a pulse
// generator's output and of a front-panel, universal or transition-board
// output, at its tick of the board clock.
#ifndef KELSIM_WAVEMODEL_H
#define KELSIM_WAVEMODEL_H

#include <cstdint>

#include "ring.h"

namespace kelsim {

struct Board;

// The signals, in this order: the pulse generators, then the outputs that
// the map registers drive.
constexpr unsigned kWavePulses = 32;
constexpr unsigned kWaveFrontPanel = 16;
constexpr unsigned kWaveUniversal = 32;
constexpr unsigned kWaveTransition = 64;
constexpr unsigned kWaveSignals = kWavePulses + kWaveFrontPanel + kWaveUniversal + kWaveTransition;
constexpr unsigned kWaveKept = 32768; // changes kept per board

struct WaveChange {
  uint64_t tick;
  uint16_t signal;
  uint8_t level;
};

struct WaveState {
  uint64_t levels[(kWaveSignals + 63) / 64]; // as last recorded
  Ring<WaveChange, kWaveKept> changes;
  // Between writes of a generator or an output map, the outputs follow the
  // generators alone: recorded once for these generator outputs.
  uint32_t pulses;
  bool settled;
};

// KELSIM_VCD: the file that kelsim_vcd_write writes when given none.
void setVcdPath(const char *path);

void waveReset(Board &b);
// Records every signal whose level differs from the one last recorded, as
// changed at tick (model lock held).
void waveRecord(Board &b, uint64_t tick);
// The same after a write of a pulse generator or an output map.
void waveMapsWritten(Board &b, uint64_t tick);

} // namespace kelsim

#endif
