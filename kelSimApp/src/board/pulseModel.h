// pulseModel.h - the board's pulse generators.
#ifndef KELSIM_PULSEMODEL_H
#define KELSIM_PULSEMODEL_H

#include <cstdint>

#include "pulseState.h"

namespace kelsim {

struct Board;

void pulseReset(Board &b);
void pulseOnWrite(Board &b, uint32_t off, unsigned width, const uint8_t *old);
// The actions of a received event's mapping entry, handed to the generators:
// bit n of trig, set and clear names generator n.
void pulseMapAction(Board &b, uint32_t trig, uint32_t set, uint32_t clear);
// The board clock advances ticks (model lock held).
void pulseAdvance(Board &b, uint64_t ticks);

} // namespace kelsim

#endif
