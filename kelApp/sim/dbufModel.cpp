// dbufModel.cpp - the board's data buffers and diagnostic counters.
#include "dbufModel.h"

#include <cstddef>
#include <cstring>

#include "board.h"
#include "erapi.h"
#include "kelsimDataBuf.h"

namespace kelsim {

namespace {

constexpr uint32_t reg(size_t off) { return static_cast<uint32_t>(off); }

constexpr uint32_t kIrqFlag = reg(offsetof(KelErRegs, IrqFlag));
constexpr uint32_t kRxControl = reg(offsetof(KelErRegs, DataBufControl));
constexpr uint32_t kTxControl = reg(offsetof(KelErRegs, TxDataBufControl));
constexpr uint32_t kRxBytes = reg(offsetof(KelErRegs, Databuf));
constexpr uint32_t kTxBytes = reg(offsetof(KelErRegs, TxDatabuf));
constexpr uint32_t kDiagCE = reg(offsetof(KelErRegs, DiagCE));
constexpr uint32_t kDiagReset = reg(offsetof(KelErRegs, DiagReset));
constexpr uint32_t kDiagCounter = reg(offsetof(KelErRegs, DiagCounter));
constexpr uint32_t kDiagCounters = 32;

// DataBufControl bits that the receiver itself decides.
constexpr uint32_t kRxState = EVR_DBUF_RXDBSTART | EVR_DBUF_RXDBDONE | EVR_DBUF_RXDBERR | EVR_DBUF_RXDBSIZE;
// The part of kRxState that describes the last buffer. Writes carry it over from the old register
// value, so software cannot set it.
constexpr uint32_t kRxBuffer = EVR_DBUF_RXDBDONE | EVR_DBUF_RXDBERR | EVR_DBUF_RXDBSIZE;
// The size the transmitter reads: bits 11..0 as written.
constexpr uint32_t kTxSize = EVR_TXDBUF_TXDB2K | EVR_TXDBUF_TXDBSIZE;
constexpr uint32_t kTxStart = EVR_TXDBUF_TXDBSEND | EVR_TXDBUF_TXDBENA | EVR_TXDBUF_TXDBMODE;

// True only when the access covers all four bytes of the register. wordBefore relies on this, as
// reg - off would wrap if the access began after the register.
bool writes(uint32_t reg, uint32_t off, unsigned width) { return off <= reg && reg + 4 <= off + width; }

// old holds the bytes that the access replaced, starting at off, most significant byte first.
uint32_t wordBefore(uint32_t reg, uint32_t off, const uint8_t *old) {
  const uint8_t *p = old + (reg - off);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// RXDBSTART acts like a trigger bit and reads back as 0, so that a stop,
// which writes back what it read, never carries it; written with RXDBDONE
// (a restart after a buffer), it wins.
void rxControlWritten(Board &b, uint32_t before) {
  const uint32_t written = get32(b, kRxControl);
  DBufState &d = b.dbuf;
  // Results come from the value before the write, since the register already holds whatever the
  // caller wrote. A write of RXDBDONE without RXDBSTART therefore stops reception but keeps the
  // size and error bits.
  uint32_t buffer = before & kRxBuffer;
  if (!(written & EVR_DBUF_RXDBMODE)) {
    d.receiving = false;
    buffer = 0;
  } else if (written & EVR_DBUF_RXDBSTART) {
    d.receiving = true;
    buffer = 0;
  } else if (written & EVR_DBUF_RXDBDONE) {
    d.receiving = false;
  }
  set32(b, kRxControl, (written & ~kRxState) | buffer);
}

// A size beyond the area sends the whole area.
uint32_t txSize(uint32_t control) {
  const uint32_t size = control & kTxSize;
  return size > kDBufBytes ? kDBufBytes : size;
}

// READY is derived from sending alone, so this also runs after each write of the register to undo
// what the caller put in that bit.
void showReady(Board &b) {
  const uint32_t ready = b.dbuf.sending ? 0 : EVR_TXDBUF_TXDBREADY;
  set32(b, kTxControl, (get32(b, kTxControl) & ~EVR_TXDBUF_TXDBREADY) | ready);
}

void txControlWritten(Board &b) {
  const uint32_t written = get32(b, kTxControl);
  // All three bits must be set, and a start during a transmission is ignored: sends and the
  // captured bytes stay as they were.
  if ((written & kTxStart) == kTxStart && !b.dbuf.sending) {
    DBufState &d = b.dbuf;
    d.sentSize = txSize(written);
    // The bytes are captured at the start, so later writes to TxDatabuf do not alter what
    // kelsim_sent_buffer returns.
    memcpy(d.sent, b.regs + kTxBytes, d.sentSize);
    ++d.sends;
    d.sending = true;
  }
  showReady(b);
}

uint32_t counterOffset(uint32_t idx) { return kDiagCounter + 4 * idx; }

// Writing 0x5 zeroes counters 0 and 2. The written bits stay in the register, and diagAdvance
// refuses to count while they are set.
void diagResetWritten(Board &b) {
  const uint32_t reset = get32(b, kDiagReset);
  for (uint32_t i = 0; i < kDiagCounters; ++i)
    if (reset & (1u << i))
      set32(b, counterOffset(i), 0);
}

} // namespace

// Must follow the zeroing of the registers in resetBoard, because an idle transmitter shows READY
// and a later clear would lose it.
void dbufReset(Board &b) {
  memset(&b.dbuf, 0, sizeof b.dbuf);
  showReady(b);
}

void dbufOnRead(Board &, uint32_t, unsigned) {}

// Runs after the new bytes are in b.regs. Writes to the buffer areas need no action here: the
// transmit bytes are read only when a send starts.
void dbufOnWrite(Board &b, uint32_t off, unsigned width, const uint8_t *old) {
  if (writes(kRxControl, off, width))
    rxControlWritten(b, wordBefore(kRxControl, off, old));
  if (writes(kTxControl, off, width))
    txControlWritten(b);
  if (writes(kDiagReset, off, width))
    diagResetWritten(b);
}

// Refuses the buffer, changing nothing, unless the mode is on, reception has been started and n
// fits the size field.
bool dbufReceive(Board &b, const uint8_t *bytes, uint32_t n, bool bad) {
  const uint32_t control = get32(b, kRxControl);
  if (!(control & EVR_DBUF_RXDBMODE) || !b.dbuf.receiving || n > EVR_DBUF_RXDBSIZE)
    return false;
  // One start takes one buffer; the next needs RXDBSTART again.
  b.dbuf.receiving = false;
  if (n > 0)
    memcpy(b.regs + kRxBytes, bytes, n);
  // n goes straight into the low size bits: 16 good bytes give RXDBDONE with size 16 and no error
  // bit.
  set32(b, kRxControl, (control & ~kRxState) | EVR_DBUF_RXDBDONE | (bad ? EVR_DBUF_RXDBERR : 0) | n);
  // set32 bypasses the write-one-to-clear handling in onWrite, so this raises the flag. The caller
  // must then run irqUpdate.
  set32(b, kIrqFlag, get32(b, kIrqFlag) | EVR_IRQ_DBUF);
  return true;
}

void dbufTransmitDone(Board &b) {
  b.dbuf.sending = false;
  showReady(b);
}

// idx must be below 32 for the shift. The count wraps at 32 bits: 0xFFFFFFFF plus 2 gives 1.
bool diagAdvance(Board &b, uint32_t idx, uint32_t n) {
  const uint32_t bit = 1u << idx;
  if (!(get32(b, kDiagCE) & bit) || (get32(b, kDiagReset) & bit))
    return false;
  set32(b, counterOffset(idx), get32(b, counterOffset(idx)) + n);
  return true;
}

} // namespace kelsim

using namespace kelsim;

extern "C" {

int kelsim_receive_buffer(int n, const uint8_t *bytes, size_t len, int bad) {
  ApiLock lock;
  if (!validBoard(n) || len > EVR_DBUF_RXDBSIZE || (len > 0 && bytes == nullptr))
    return -1;
  Board &b = board(n);
  if (!dbufReceive(b, bytes, static_cast<uint32_t>(len), bad != 0))
    return -1;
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

// Returns the full size sent even if cap is smaller: 100 bytes sent with cap 10 copies 10 and
// returns 100. A null bytes just asks for the size. An empty send returns 0, while -1 means
// nothing was sent or the board is not valid.
int kelsim_sent_buffer(int n, uint8_t *bytes, size_t cap) {
  ApiLock lock;
  if (!validBoard(n) || board(n).dbuf.sends == 0)
    return -1;
  const DBufState &d = board(n).dbuf;
  if (bytes != nullptr && cap > 0)
    memcpy(bytes, d.sent, d.sentSize < cap ? d.sentSize : cap);
  return static_cast<int>(d.sentSize);
}

unsigned kelsim_sent_count(int n) {
  ApiLock lock;
  return validBoard(n) ? board(n).dbuf.sends : 0;
}

// Returns 1 when counted, 0 when the counter is disabled or held in reset, and -1 for a bad board
// or index.
int kelsim_diag_advance(int n, int idx, uint32_t count) {
  ApiLock lock;
  if (!validBoard(n) || idx < 0 || static_cast<uint32_t>(idx) >= kDiagCounters)
    return -1;
  return diagAdvance(board(n), static_cast<uint32_t>(idx), count) ? 1 : 0;
}

} // extern "C"
