// dbufModel.h - the board's data buffers.
#ifndef KELSIM_DBUFMODEL_H
#define KELSIM_DBUFMODEL_H

#include <cstdint>

#include "erapi.h"

namespace kelsim {

struct Board;

constexpr uint32_t kDBufBytes = EVR_DBUF_BYTES;

struct DBufState {
  // Receiver: started, no buffer complete yet.
  bool receiving;
  // Transmitter: busy from a started transmission until the test says the
  // board has sent it.
  bool sending;
  // The last buffer the board took for sending, and how many it took.
  uint8_t sent[kDBufBytes];
  uint32_t sentSize;
  uint32_t sends;
};

void dbufReset(Board &b);
void dbufOnWrite(Board &b, uint32_t off, unsigned width, const uint8_t *old);

// The board receives a buffer of n bytes (0..2047); false when it is not
// receiving (mode off or reception not started) or n is too large.
bool dbufReceive(Board &b, const uint8_t *bytes, uint32_t n, bool bad);
// The transmission in progress has gone out: TXDBREADY again.
void dbufTransmitDone(Board &b);

} // namespace kelsim

#endif
