/**
 * @file kelsimDataBuf.h
 * The simulated board's data buffers, as the tests drive
 * them.
 *
 * Receive: once reception is started (a write with RXDBMODE and RXDBSTART),
 * a buffer that arrives on the link lands in Databuf, first byte at the
 * lowest address; DataBufControl then shows RXDBDONE, the size and RXDBERR
 * for a bad buffer, and IrqFlag raises DBUF; reception then ends until it is
 * started again. RXDBSTART reads back as 0 and wins over RXDBDONE written
 * with it; a start drops the old buffer's state. RXDBDONE written alone stops
 * reception; a write without RXDBMODE resets the receiver.
 *
 * Transmit: TxDataBufControl shows TXDBREADY while the transmitter is idle. A
 * write with TXDBSEND, TXDBENA and TXDBMODE set takes the size from its bits
 * 11..0 (TXDB2K and the size field: 0x800 is 2048, 0x808 is 2056, which
 * sends the 2048 bytes of the area) and as many bytes from TxDatabuf,
 * records them as sent and drops TXDBREADY until kelsim_transmit_done. The
 * other bits, bit 11 included, read back as written.
 *
 * Access: both areas take single bytes, each copy from the area's first byte
 * up in address order, each byte once. A byte at the first byte of an area
 * begins a copy; any other byte must follow the previous access to that area
 * in the same direction. An access of another width is flagged as
 * KELSIM_V_WIDTH, a byte out of that order as KELSIM_V_ORDER (kelsim.h);
 * either is carried out all the same. The calls of this header and the
 * register file calls of kelsim.h are the board's side and are not checked.
 *
 * Every function takes the model lock (see kelsim.h).
 */
#ifndef KELSIM_DATABUF_H
#define KELSIM_DATABUF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A buffer of n bytes (0..2047) arrives; bad non-zero: the board flags it.
 * @param board the board number.
 * @param bytes the buffer.
 * @param n its size.
 * @param bad non-zero: the board flags it bad.
 * @return 0, or -1 when the board is not receiving or n is above 2047
 * (nothing changes then). */
int kelsim_receive_buffer(int board, const uint8_t *bytes, size_t n, int bad);

/** The board has sent the buffer it took: TXDBREADY again.
 * @param board the board number. */
void kelsim_transmit_done(int board);
/** Copies up to cap bytes of the last buffer the board took for sending into
 * bytes.
 * @param board the board number.
 * @param bytes receives the buffer.
 * @param cap capacity of bytes.
 * @return its size, or -1 when it has taken none. */
int kelsim_sent_buffer(int board, uint8_t *bytes, size_t cap);
/** How many buffers the board has taken for sending.
 * @param board the board number.
 * @return their number. */
unsigned kelsim_sent_count(int board);

#ifdef __cplusplus
}
#endif

#endif /* KELSIM_DATABUF_H */
