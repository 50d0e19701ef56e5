// eventModel.h - the board's road of one event: the mapping RAM lookup, the
// event FIFO, the event log and the seconds and timestamp counters.
#ifndef KELSIM_EVENTMODEL_H
#define KELSIM_EVENTMODEL_H

#include <cstdint>

#include "eventState.h"

namespace kelsim {

struct Board;

void eventReset(Board &b);
void eventOnRead(Board &b, uint32_t off, unsigned width);
void eventOnWrite(Board &b, uint32_t off, unsigned width, const uint8_t *old);

// Whether code is an event code of the board (0..255).
bool eventCodeValid(int code);

// The board receives event code code (0..255). Returns false when the
// receiver or mapping is off and the event causes nothing.
bool eventReceive(Board &b, uint32_t code);
// The board's event clock ran ticks: the timestamp counter counts them over
// its divider, unless it takes the distributed bus.
void timestampClock(Board &b, uint64_t ticks);

} // namespace kelsim

#endif
