// irqModel.h - the board's irq behaviour.
#ifndef KELSIM_IRQMODEL_H
#define KELSIM_IRQMODEL_H

#include <cstdint>


namespace kelsim {

struct Board;

struct IrqState {
  int unused;
};

void irqReset(Board &b);
void irqOnRead(Board &b, uint32_t off, unsigned width);
void irqOnWrite(Board &b, uint32_t off, unsigned width, const uint8_t *old);
// Re-evaluates the interrupt line after any change of the board.
void irqUpdate(Board &b);

// The driver's side of a node descriptor. Called without the model lock, on
// the caller's thread (a read may block); each takes the lock as it needs.
long driverIoctl(int board, int fd, unsigned long request);
long driverRead(int board, int fd, void *buf, unsigned long count);
long driverWrite(int board, int fd, const void *buf, unsigned long count);
void driverClose(int board, int fd);

} // namespace kelsim

#endif
