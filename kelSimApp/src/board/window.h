// window.h - the window's accesses as the board answers them, its reset
// and its event clock: what the trap and the simulator's calls ask of the
// board model, handed on to each subsystem's model.
#ifndef KELSIM_WINDOW_H
#define KELSIM_WINDOW_H

#include <cstdint>

#include "kelsim.h"

namespace kelsim {

struct Board;

// Fresh board: register file zero, every subsystem at its reset state.
void resetBoard(Board &b);

// The board's event clock runs ticks: the timestamp counter counts them over
// its divider and the pulse generators run (the board clock, in ticks since
// the board was added, is b.pulses.now).
void clockAdvance(Board &b, uint64_t ticks);

// Takes a board left by a process that died holding the model lock to a
// state that its models can go on from.
void makeConsistent(Board &b);

// The trap's two calls around every access of the library. onRead runs
// before the CPU reads bytes [off, off + width) and may change them; onWrite
// after the CPU wrote them, with the bytes as they were before in old.
void onRead(Board &b, uint32_t off, unsigned width);
void onWrite(Board &b, uint32_t off, unsigned width, const uint8_t *old);

// Width rule of the layout: Ok if an access of width bytes at off is of the
// register's own width (GTXMem: any), and aligned; in a data buffer area, a
// single byte in the order of the copy in progress. Changes nothing.
// A flagged check is the kind of its violation.
enum class AccessCheck {
  Ok = 0,
  Misaligned = KELSIM_V_MISALIGNED,
  Width = KELSIM_V_WIDTH,
  Order = KELSIM_V_ORDER
};
AccessCheck checkAccess(const Board &b, uint32_t off, unsigned width, bool write);

} // namespace kelsim

#endif
