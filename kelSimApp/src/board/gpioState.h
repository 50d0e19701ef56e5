// gpioState.h - the GPIO pins' state and the universal delay
// modules' shift registers and latches.
#ifndef KELSIM_GPIOSTATE_H
#define KELSIM_GPIOSTATE_H

#include <cstddef>
#include <cstdint>

#include "erapi.h"

namespace kelsim {

constexpr unsigned kDelayModules = EVR_UNIVDLY_MODULES;
constexpr size_t kMaxLatches = 64;

struct DelayLatch {
  uint32_t word;   // the last 24 bits shifted in, the first one in bit 23
  uint32_t shifts; // rising shift clocks since the previous latch
  uint32_t pins;   // levels of all pins at the latch
};

// A module at one position: a shift register clocked by its sclk pin and a
// latch clocked by its lclk pin.
struct DelayModule {
  uint32_t shift;
  uint32_t shifts;
  DelayLatch latch[kMaxLatches];
  size_t latches; // all latches seen; the first kMaxLatches are kept
};

struct GpioState {
  uint32_t pins;     // levels on the pins now, GPIOIn
  uint32_t external; // levels driven from outside, seen on input pins
  DelayModule module[kDelayModules];
};

} // namespace kelsim

#endif
