// eventModel.h - the board's event behaviour.
#ifndef KELSIM_EVENTMODEL_H
#define KELSIM_EVENTMODEL_H

#include <cstdint>

namespace kelsim {

struct Board;

struct EventState {
  int unused;
};

void eventReset(Board &b);
void eventOnRead(Board &b, uint32_t off, unsigned width);
void eventOnWrite(Board &b, uint32_t off, unsigned width, const uint8_t *old);

} // namespace kelsim

#endif
