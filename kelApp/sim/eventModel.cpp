// eventModel.cpp - the board's event behaviour.
#include "board.h"

namespace kelsim {

void eventReset(Board &) {}
void eventOnRead(Board &, uint32_t, unsigned) {}
void eventOnWrite(Board &, uint32_t, unsigned, const uint8_t *) {}

} // namespace kelsim
