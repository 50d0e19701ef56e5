// dbufModel.cpp - the board's data buffers.
#include "dbufModel.h"

#include <cstddef>
#include <cstring>

#include "board.h"
#include "erapi.h"
#include "irqModel.h"
#include "kelsimDataBuf.h"
#include "regs.h"

namespace kelsim {

namespace {

static_assert(kDBufBytes == sizeof(KelErRegs::Databuf) && kDBufBytes == sizeof(KelErRegs::TxDatabuf));

// The areas, in the order of DBufState::copy.
constexpr uint32_t kAreas[] = {REG(Databuf), REG(TxDatabuf)};
// areaOf's result indexes both arrays, so they must match in length.
static_assert(sizeof kAreas / sizeof kAreas[0] == sizeof DBufState::copy / sizeof DBufState::copy[0]);
constexpr int kNoArea = -1;

// DataBufControl bits that the receiver itself decides.
constexpr uint32_t kRxState = EVR_DBUF_RXDBSTART | EVR_DBUF_RXDBDONE | EVR_DBUF_RXDBERR | EVR_DBUF_RXDBSIZE;
constexpr uint32_t kRxBuffer = EVR_DBUF_RXDBDONE | EVR_DBUF_RXDBERR | EVR_DBUF_RXDBSIZE;
// The size the transmitter reads: bits 11..0 as written.
constexpr uint32_t kTxSize = EVR_TXDBUF_TXDB2K | EVR_TXDBUF_TXDBSIZE;
constexpr uint32_t kTxStart = EVR_TXDBUF_TXDBSEND | EVR_TXDBUF_TXDBENA | EVR_TXDBUF_TXDBMODE;

// RXDBSTART acts like a trigger bit and reads back as 0, so that a stop,
// which writes back what it read, never carries it; written with RXDBDONE
// (a restart after a buffer), it wins.
void rxControlWritten(Board &b, uint32_t before) {
  // The register already holds the new word; the status from before the write survives only in the
  // before argument.
  const uint32_t written = get32(b, REG(DataBufControl));
  DBufState &d = b.dbuf;
  uint32_t buffer = before & kRxBuffer;
  // Mode off is tested first, so it ends reception and clears the status even when the same word
  // carries RXDBSTART.
  if (!(written & EVR_DBUF_RXDBMODE)) {
    d.receiving = false;
    buffer = 0;
  } else if (written & EVR_DBUF_RXDBSTART) {
    d.receiving = true;
    buffer = 0;
  } else if (written & EVR_DBUF_RXDBDONE) {
    // Stopping keeps the done, error and size bits of the last buffer, so they can still be read.
    d.receiving = false;
  }
  set32(b, REG(DataBufControl), (written & ~kRxState) | buffer);
}

// A size beyond the area sends the whole area.
uint32_t txSize(uint32_t control) {
  // Twelve bits can ask for up to 4095 bytes; the cap keeps the copy in txControlWritten inside
  // the area.
  const uint32_t size = control & kTxSize;
  return size > kDBufBytes ? kDBufBytes : size;
}

// The area that bytes [off, off + width) reach (no access reaches two).
int areaOf(uint32_t off, unsigned width) {
  for (int i = 0; i < static_cast<int>(sizeof kAreas / sizeof kAreas[0]); ++i)
    if (off < kAreas[i] + kDBufBytes && kAreas[i] < off + width)
      return i;
  return kNoArea;
}

void advanceCopy(Board &b, uint32_t off, unsigned width, bool write) {
  const int i = areaOf(off, width);
  // A one-byte write at offset 5 of an area leaves next at 6 with write true, which dbufInOrder
  // compares with the following access.
  if (i != kNoArea)
    b.dbuf.copy[i] = {off + width - kAreas[i], write};
}

void showReady(Board &b) { setBits(b, REG(TxDataBufControl), EVR_TXDBUF_TXDBREADY, !b.dbuf.sending); }

void txControlWritten(Board &b) {
  const uint32_t written = get32(b, REG(TxDataBufControl));
  // A start during a transmission is ignored, so the buffer going out keeps its bytes and size.
  if ((written & kTxStart) == kTxStart && !b.dbuf.sending) {
    DBufState &d = b.dbuf;
    d.sentSize = txSize(written);
    // A snapshot: later writes to the area don't change what kelsim_sent_buffer returns.
    memcpy(d.sent, b.regs + REG(TxDatabuf), d.sentSize);
    ++d.sends;
    d.sending = true;
  }
  // Needed after every write, since the written word has just replaced the TXDBREADY bit.
  showReady(b);
}

} // namespace

bool dbufArea(uint32_t off, unsigned width) { return areaOf(off, width) != kNoArea; }

bool dbufInOrder(const Board &b, uint32_t off, bool write) {
  // The byte must lie in an area (see dbufArea), as kNoArea is no valid index.
  const int i = areaOf(off, 1);
  const uint32_t at = off - kAreas[i];
  const DBufCopy &c = b.dbuf.copy[i];
  // After reads of offsets 0 and 1, a read of 2 passes, but a write of 2 or a second read of 1
  // does not. Offset 0 starts a new copy at any time.
  return at == 0 || (at == c.next && write == c.write);
}

void dbufReset(Board &b) {
  memset(&b.dbuf, 0, sizeof b.dbuf);
  showReady(b);
}

void dbufOnRead(Board &b, uint32_t off, unsigned width) { advanceCopy(b, off, width, false); }

void dbufOnWrite(Board &b, uint32_t off, unsigned width, const uint8_t *old) {
  advanceCopy(b, off, width, true);
  if (covers(REG(DataBufControl), off, width))
    rxControlWritten(b, before32(REG(DataBufControl), off, old));
  if (covers(REG(TxDataBufControl), off, width))
    txControlWritten(b);
}

bool dbufReceive(Board &b, const uint8_t *bytes, uint32_t n, bool bad) {
  const uint32_t control = get32(b, REG(DataBufControl));
  if (!(control & EVR_DBUF_RXDBMODE) || !b.dbuf.receiving || n > EVR_DBUF_RXDBSIZE)
    return false;
  // One start takes one buffer; the next is refused until RXDBSTART is written again.
  b.dbuf.receiving = false;
  if (n > 0)
    memcpy(b.regs + REG(Databuf), bytes, n);
  // Old status is cleared first, so sizes don't mix: 5 good bytes leave RXDBDONE with size 5, and
  // a bad buffer adds RXDBERR.
  set32(b, REG(DataBufControl), (control & ~kRxState) | EVR_DBUF_RXDBDONE | (bad ? EVR_DBUF_RXDBERR : 0) | n);
  setBits(b, REG(IrqFlag), EVR_IRQ_DBUF, true);
  return true;
}

void dbufTransmitDone(Board &b) {
  b.dbuf.sending = false;
  showReady(b);
}

} // namespace kelsim

using namespace kelsim;

extern "C" {

int kelsim_receive_buffer(int n, const uint8_t *bytes, size_t len, int bad) {
  ApiLock lock;
  // The length is checked as size_t, before the cast to 32 bits could cut a huge value down to a
  // small one.
  if (!validBoard(n) || len > EVR_DBUF_RXDBSIZE || (len > 0 && bytes == nullptr))
    return -1;
  Board &b = board(n);
  if (!dbufReceive(b, bytes, static_cast<uint32_t>(len), bad != 0))
    return -1;
  // dbufReceive only raises the flag in IrqFlag; the interrupt state is brought up to date here.
  irqUpdate(b);
  return 0;
}

void kelsim_transmit_done(int n) {
  ApiLock lock;
  if (!validBoard(n))
    return;
  dbufTransmitDone(board(n));
  irqUpdate(board(n));
}

int kelsim_sent_buffer(int n, uint8_t *bytes, size_t cap) {
  ApiLock lock;
  if (!validBoard(n) || board(n).dbuf.sends == 0)
    return -1;
  const DBufState &d = board(n).dbuf;
  // With cap 100 and 256 bytes sent, 100 are copied and 256 is returned, so a caller can see that
  // its array was too short.
  if (bytes != nullptr && cap > 0)
    memcpy(bytes, d.sent, d.sentSize < cap ? d.sentSize : cap);
  return static_cast<int>(d.sentSize);
}

unsigned kelsim_sent_count(int n) {
  ApiLock lock;
  return validBoard(n) ? board(n).dbuf.sends : 0;
}

} // extern "C"
