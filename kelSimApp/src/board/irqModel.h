// irqModel.h - the board's interrupt line and the kernel driver's interrupt
// delivery: SIGIO at the owner of each open file, blocking 4-byte reads.
#ifndef KELSIM_IRQMODEL_H
#define KELSIM_IRQMODEL_H

#include <atomic>
#include <cstdint>

#include "irqState.h"

namespace kelsim {

struct Board;

// An open file of a node, as the kernel keeps one per open of the device:
// every descriptor that shares it (dup, dup2, F_DUPFD, fork) is the same
// file, and it lasts until the last of them is closed. Its descriptor is one
// end of a socket pair, known by the socket's inode; the driver keeps the
// other end. Board and mode, which calls on the file read without the lock,
// are atomic; every other field is guarded by the model lock.
struct NodeFile {
  uint64_t ino; // 0: free
  std::atomic<int> board;
  int peer;              // the driver's end
  uint32_t seen;         // interrupts counted when its last read returned
  uint32_t blocked;      // its reads waiting now
  std::atomic<int> mode; // O_RDONLY, O_WRONLY or O_RDWR, as opened
  int opener;            // the process that opened it: the one to wake it
  bool read;             // it has read
  bool async;            // O_ASYNC set through fcntl
  bool owned;            // a signal owner set through fcntl
};

// The node layer's open files (node.cpp); the driver walks them with the
// model lock held.
int nodeFileSlots();
NodeFile &nodeFile(int i);

// Told, with the model lock held, what every other process of a shared
// board must learn: that board n took an interrupt, and that this process's
// reads blocked on it changed by delta. The shared boards' file registers
// one; without it the open files of a board are this process's alone.
class IrqListener {
public:
  virtual void interruptTaken(int n) = 0;
  virtual void readsBlocked(int n, int delta) = 0;

protected:
  ~IrqListener() = default;
};
void listenToInterrupts(IrqListener *listener);

void irqReset(Board &b);
// Makes every open file of board b in this process readable and raises its
// signal, for an interrupt taken (model lock held).
void irqDeliver(Board &b);
// Re-evaluates the interrupt line after any change of the board; an armed
// driver takes the interrupt at once. Async-signal-safe.
void irqUpdate(Board &b);

// The driver's side of a call on descriptor fd of open file f. Called
// without the model lock, on the caller's thread (a read may block); each
// takes the lock as it needs.
long driverIoctl(NodeFile &f, int fd, unsigned long request);
long driverRead(NodeFile &f, int fd, void *buf, unsigned long count);
long driverWrite(NodeFile &f, int fd, const void *buf, unsigned long count);

} // namespace kelsim

#endif
