// irqModel.cpp - the board's irq behaviour.
#include "board.h"

#include <cerrno>

namespace kelsim {

void irqReset(Board &) {}
void irqOnRead(Board &, uint32_t, unsigned) {}
void irqOnWrite(Board &, uint32_t, unsigned, const uint8_t *) {}
void irqUpdate(Board &) {}

long driverIoctl(int, int, unsigned long request) {
  if (request == 0xDC01)
    return 0;
  errno = ENOTTY;
  return -1;
}
long driverRead(int, int, void *, unsigned long) { return 0; }
long driverWrite(int, int, const void *, unsigned long count) { return static_cast<long>(count); }
void driverClose(int, int) {}

} // namespace kelsim
