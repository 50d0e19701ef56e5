// boardTable.h - what the records take from the IOC's table of named boards:
// a board by name, its lock, its register window, and the arrivals and
// interrupts that the table's interrupt handler hands on.
#ifndef KEL_DEV_BOARDTABLE_H
#define KEL_DEV_BOARDTABLE_H

#include <cstdint>

#include "erapi.h"

namespace devkel {

// What the interrupt handler hands on for one board. Called on the
// interrupt thread with the board's lock held: a sink takes what it needs
// from the board and returns at once; it never waits for a record.
class IrqSink {
public:
  virtual void arrival(const FIFOEvent &event) = 0; // one event out of the FIFO
  virtual void overflow() = 0;                      // the FIFO was found full
  virtual void dataBuffer() = 0;                    // IrqFlag DBUF was raised
  virtual void violation() = 0;                     // IrqFlag VIO was raised

protected:
  ~IrqSink() = default;
};

namespace table {

struct Board; // a board of the table, open under its name

// The open board of that name, or nullptr.
Board *find(const char *name);
const char *name(const Board *b);
// The board's one lock, shared with the console and the interrupt handler.
void lock(Board *b);
void unlock(Board *b);
// The window; only while the lock is held.
volatile KelErRegs *regs(Board *b);
// Hands the board's arrivals and interrupts to sink from now on and has the
// handler enable the IrqEnable sources in sources.
void listen(Board *b, IrqSink *sink, uint32_t sources);

} // namespace table

// The lock of a board for one scope.
class Locked {
public:
  explicit Locked(table::Board *b) : b_(b) { table::lock(b_); }
  ~Locked() { table::unlock(b_); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
  volatile KelErRegs *regs() const { return table::regs(b_); }

private:
  table::Board *b_;
};

} // namespace devkel

#endif
