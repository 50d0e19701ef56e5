// irqModel.h - the board's interrupt line and the kernel driver's interrupt
// delivery: SIGIO at the descriptor's owner, blocking 4-byte reads.
#ifndef KELSIM_IRQMODEL_H
#define KELSIM_IRQMODEL_H

#include <cstdint>

namespace kelsim {

struct Board;

// Descriptors of one board that the driver knows (those that armed or read).
constexpr int kIrqMaxFds = 16;

struct IrqReadFault {
  bool pending;
  long result; // 0..3 bytes, or -1 with err
  int err;
};

struct IrqState {
  bool line;           // IRQEN and a flag whose enable is set
  bool armed;          // the next interrupt is taken
  bool unread;         // an interrupt taken that no read has returned yet
  uint32_t interrupts; // interrupts taken since the board was reset
  uint32_t signals;    // SIGIO raised for them
  int fds[kIrqMaxFds];
  int nfds;
  IrqReadFault fault;
  uint32_t blockedReads; // reads waiting now
  uint32_t readerSeq;    // futex word: changes whenever a read blocks
};

void irqReset(Board &b);
void irqOnRead(Board &b, uint32_t off, unsigned width);
void irqOnWrite(Board &b, uint32_t off, unsigned width, const uint8_t *old);
// Re-evaluates the interrupt line after any change of the board; an armed
// driver takes the interrupt at once. Async-signal-safe.
void irqUpdate(Board &b);

// The driver's side of a node descriptor. Called without the model lock, on
// the caller's thread (a read may block); each takes the lock as it needs.
long driverIoctl(int board, int fd, unsigned long request);
long driverRead(int board, int fd, void *buf, unsigned long count);
long driverWrite(int board, int fd, const void *buf, unsigned long count);
void driverClose(int board, int fd);

} // namespace kelsim

#endif
