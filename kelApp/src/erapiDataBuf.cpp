// erapiDataBuf.cpp - data buffers: receiving into a caller's memory, sending
// from it.

#include "erapi.h"
#include "regAccess.h"

using namespace kel;

namespace {

// The board sends whole words, at least one.
constexpr int kTxWordBytes = 4;

bool txSizeAccepted(int size) {
  return size % kTxWordBytes == 0 && size <= EVR_DBUF_BYTES && size >= kTxWordBytes;
}

} // namespace

// Receive --------------------------------------------------------------------

EVR_API int EvrGetDBufStatus(volatile KelErRegs *pEr) { return asInt(read32(pEr->DataBufControl)); }

EVR_API int EvrSetDBufMode(volatile KelErRegs *pEr, int enable) {
  write32(pEr->DataBufControl, enable ? EVR_DBUF_RXDBMODE : 0);
  return EvrGetDBufStatus(pEr);
}

// Neither bit is ever cleared here: the board takes a one as the action.
EVR_API int EvrReceiveDBuf(volatile KelErRegs *pEr, int enable) {
  modify32(pEr->DataBufControl, 0, enable ? EVR_DBUF_RXDBSTART : EVR_DBUF_RXDBDONE);
  return EvrGetDBufStatus(pEr);
}

// The status is read once; a bad buffer is copied all the same. The size
// field is at most 2047, so the copy stays inside Databuf.
EVR_API int EvrGetDBuf(volatile KelErRegs *pEr, char *dbuf, int size) {
  const uint32_t stat = read32(pEr->DataBufControl);
  if (!(stat & EVR_DBUF_RXDBMODE) || !(stat & EVR_DBUF_RXDBDONE))
    return -1;
  const int rxsize = asInt(fieldGet(EVR_DBUF_RXDBSIZE, stat));
  if (rxsize > size)
    return -1;
  if (rxsize > 0)
    copyFromBoard(dbuf, pEr->Databuf, static_cast<size_t>(rxsize));
  return (stat & EVR_DBUF_RXDBERR) ? -1 : rxsize;
}

// Transmit -------------------------------------------------------------------

EVR_API int EvrGetTxDBufStatus(volatile KelErRegs *pEr) { return asInt(read32(pEr->TxDataBufControl)); }

EVR_API int EvrSetTxDBufMode(volatile KelErRegs *pEr, int enable) {
  write32(pEr->TxDataBufControl, enable ? EVR_TXDBUF_TXDBMODE : 0);
  return EvrGetTxDBufStatus(pEr);
}

// The bytes go first, then the size with the transmitter enabled, then the
// same word with TXDBSEND: two stores, nothing read between them. The board
// reads bits 11..0 as the size, so TXDB2K left from a 2048-byte send goes
// with the old size.
EVR_API int EvrSendTxDBuf(volatile KelErRegs *pEr, const char *dbuf, int size) {
  const uint32_t stat = read32(pEr->TxDataBufControl);
  if (!(stat & EVR_TXDBUF_TXDBMODE) || !(stat & EVR_TXDBUF_TXDBREADY) || !txSizeAccepted(size))
    return -1;
  copyToBoard(pEr->TxDatabuf, dbuf, static_cast<size_t>(size));
  const uint32_t v = (stat & ~(EVR_TXDBUF_TXDB2K | EVR_TXDBUF_TXDBSIZE | EVR_TXDBUF_TXDBSEND)) |
                     static_cast<uint32_t>(size) | EVR_TXDBUF_TXDBENA;
  write32(pEr->TxDataBufControl, v);
  write32(pEr->TxDataBufControl, v | EVR_TXDBUF_TXDBSEND);
  return size;
}
