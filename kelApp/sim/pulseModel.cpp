// pulseModel.cpp - the board's pulse behaviour.
#include "board.h"

namespace kelsim {

void pulseReset(Board &) {}
void pulseOnRead(Board &, uint32_t, unsigned) {}
void pulseOnWrite(Board &, uint32_t, unsigned, const uint8_t *) {}
void pulseMapAction(Board &, uint32_t, uint32_t, uint32_t) {}

} // namespace kelsim
