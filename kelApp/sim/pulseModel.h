// pulseModel.h - the board's pulse behaviour.
#ifndef KELSIM_PULSEMODEL_H
#define KELSIM_PULSEMODEL_H

#include <cstdint>

namespace kelsim {

struct Board;

struct PulseState {
  int unused;
};

void pulseReset(Board &b);
void pulseOnRead(Board &b, uint32_t off, unsigned width);
void pulseOnWrite(Board &b, uint32_t off, unsigned width, const uint8_t *old);
// The actions of a received event's mapping entry, handed to the generators:
// bit n of trig, set and clear names generator n.
void pulseMapAction(Board &b, uint32_t trig, uint32_t set, uint32_t clear);

} // namespace kelsim

#endif
