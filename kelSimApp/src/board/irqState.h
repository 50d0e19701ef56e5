// irqState.h - the interrupt line's state and the driver's
// reads waiting on it.
#ifndef KELSIM_IRQSTATE_H
#define KELSIM_IRQSTATE_H

#include <cstdint>

namespace kelsim {

struct IrqReadFault {
  bool pending;
  long result; // 0..3 bytes, or -1 with err
  int err;
};

struct IrqState {
  bool line;           // IRQEN and a flag whose enable is set
  bool armed;          // the next interrupt is taken
  uint32_t interrupts; // interrupts taken since the board was reset
  uint32_t signals;    // SIGIO raised for them
  IrqReadFault fault;
  uint32_t blockedReads; // reads waiting now
  uint32_t readerSeq;    // futex word: changes whenever a read is answered or blocks
};

} // namespace kelsim

#endif
