// dbufModel.h - the board's dbuf behaviour.
#ifndef KELSIM_DBUFMODEL_H
#define KELSIM_DBUFMODEL_H

#include <cstdint>

namespace kelsim {

struct Board;

struct DBufState {
  int unused;
};

void dbufReset(Board &b);
void dbufOnRead(Board &b, uint32_t off, unsigned width);
void dbufOnWrite(Board &b, uint32_t off, unsigned width, const uint8_t *old);

} // namespace kelsim

#endif
