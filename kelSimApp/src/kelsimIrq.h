/**
 * @file kelsimIrq.h
 * The simulated board's interrupt line and its kernel driver's
 * interrupt delivery, as the tests drive them.
 *
 * Line: raised while IrqEnable has IRQEN set and IrqFlag holds a flag of
 * EVR_IRQ_SOURCES (DBUF, PULSE, EVENT, HB, FF, VIO) whose enable bit is set.
 * IrqEnable bit 30 (EVR_IRQ_KEPT) and PulseIrqMap are held as written and
 * change nothing here.
 *
 * Driver: the node's interrupt is armed by ioctl request
 * EVR_IRQ_REARM_REQUEST, 0xDC01 (no argument; any other request fails with
 * ENOTTY) or by a write of the 4-byte value EVR_IRQ_FD_REARM, 1 (any other
 * write fails with EINVAL); a fresh board is not armed.
 * While armed, a raised line is taken at once: the driver disarms, counts
 * the interrupt and makes every open file of the node readable, which raises
 * SIGIO at its F_SETOWN (or F_SETOWN_EX) owner when it has O_ASYNC (the
 * kernel's own signal of the descriptor). An open file is what one open of
 * the node made: all its copies (dup, dup2, F_DUPFD, fork) share it. A read
 * of 4 bytes blocks until an interrupt has been taken since that file's last
 * read returned (or since its open) and then gives the count of interrupts
 * taken so far (host order); a read of another size fails with EINVAL. As a
 * character device's read, it fails at once with EAGAIN when nothing is
 * pending and the file has O_NONBLOCK; a signal whose action lacks
 * SA_RESTART ends it with EINTR (with SA_RESTART it goes on waiting); closing
 * its descriptor does not wake it: it returns at the next interrupt, on the
 * file that it was reading. Every ioctl, read and write is recorded in
 * kelsim_calls().
 *
 * Every function takes the model lock (see kelsim.h). An unknown board is
 * ignored (-1 where a result is given).
 */
#ifndef KELSIM_IRQ_H
#define KELSIM_IRQ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Sets the bits of mask in IrqFlag, as the board's sources do, and lets the
 * line follow.
 * @param board the board number.
 * @param mask the flags raised. */
void kelsim_raise_irq_flags(int board, uint32_t mask);

/** The interrupt line and the driver's state. */
typedef struct kelsim_irq_state {
  int line;               /**< 1 while the line is raised */
  int armed;              /**< 1 while the driver waits for an interrupt */
  uint32_t interrupts;    /**< interrupts taken since the board was added */
  uint32_t signals;       /**< SIGIO raised for them (files with O_ASYNC and an owner) */
  uint32_t blocked_reads; /**< reads of the node waiting now */
} kelsim_irq_state;

/** Reads the line and the driver's state.
 * @param board the board number.
 * @param state receives the state.
 * @return 0, or -1 for an unknown board. */
int kelsim_irq_get_state(int board, kelsim_irq_state *state);

/** The next read of the node that finds no interrupt to return (the one
 * blocked now included) returns result instead of waiting: 1..3 (a short
 * read: the first bytes of the count), 0 (end of file), or -1 failing with
 * errno err (EINTR: an interrupted read).
 * @param board the board number.
 * @param result the read's result.
 * @param err the read's errno when result is -1.
 * @return 0, or -1 for a result outside -1..3. */
int kelsim_irq_fail_read(int board, long result, int err);

/** Waits up to timeout_ms until a read of the node is blocked with nothing
 * left to return: every interrupt taken has been read and no fault waits.
 * @param board the board number.
 * @param timeout_ms the time-out in milliseconds.
 * @return 0, or -1 on time-out. */
int kelsim_irq_wait_reader(int board, int timeout_ms);

/** Waits until the node's readers have caught up: no fault waits, and every
 * open file of the node that has read has read every interrupt taken (a
 * reader that waits for the descriptor to turn readable, as the library's
 * descriptor thread does, included).
 * @param board the board number.
 * @param timeout_ms the time-out in milliseconds.
 * @return 0, or -1 on time-out. */
int kelsim_irq_wait_caught_up(int board, int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif /* KELSIM_IRQ_H */
