// dbufState.h - the data buffers' state besides the register
// file: reception, transmission and the copies in progress.
#ifndef KELSIM_DBUFSTATE_H
#define KELSIM_DBUFSTATE_H

#include <cstdint>

#include "erapi.h"

namespace kelsim {

constexpr uint32_t kDBufBytes = EVR_DBUF_BYTES;

// Where the copy in progress over an area goes on: the byte after the last
// one accessed there (0: none begun), and that access's direction.
struct DBufCopy {
  uint32_t next;
  bool write;
};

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
  // The copies over Databuf and TxDatabuf.
  DBufCopy copy[2];
};

} // namespace kelsim

#endif
