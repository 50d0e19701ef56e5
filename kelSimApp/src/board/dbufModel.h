// dbufModel.h - the board's data buffers.
#ifndef KELSIM_DBUFMODEL_H
#define KELSIM_DBUFMODEL_H

#include <cstdint>

#include "dbufState.h"

namespace kelsim {

struct Board;

// The areas take single bytes, each copy in address order from the area's
// first byte up, each byte once. True if bytes [off, off + width) reach an
// area.
bool dbufArea(uint32_t off, unsigned width);
// True if a byte at off in an area keeps to the copy in progress: it is the
// area's first byte, or follows the previous access there in the same
// direction.
bool dbufInOrder(const Board &b, uint32_t off, bool write);

void dbufReset(Board &b);
void dbufOnRead(Board &b, uint32_t off, unsigned width);
void dbufOnWrite(Board &b, uint32_t off, unsigned width, const uint8_t *old);

// The board receives a buffer of n bytes (0..2047); false when it is not
// receiving (mode off or reception not started) or n is too large.
bool dbufReceive(Board &b, const uint8_t *bytes, uint32_t n, bool bad);
// The transmission in progress has gone out: TXDBREADY again.
void dbufTransmitDone(Board &b);

} // namespace kelsim

#endif
