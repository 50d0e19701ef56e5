// dbufModel.cpp - the board's dbuf behaviour.
#include "board.h"

namespace kelsim {

void dbufReset(Board &) {}
void dbufOnRead(Board &, uint32_t, unsigned) {}
void dbufOnWrite(Board &, uint32_t, unsigned, const uint8_t *) {}

} // namespace kelsim
