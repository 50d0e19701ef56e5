/**
 * @file kelsimEvents.h
 * The simulated board's road of one event: the mapping RAM,
 * the event FIFO, the event log and the seconds and timestamp counters.
 *
 * Receiving. The board acts on a received event code only while Control has
 * MSEN and MAPENA set; then entry [MAPSEL][code] of the mapping RAM decides
 * (code 0 is looked up like any other). Its actions, in this order:
 *   - PulseTrigger, PulseSet and PulseClear are handed to the pulse
 *     generators (see kelsimPulse.h), all three, even when zero;
 *   - SAVE queues code, seconds and timestamp counter in the FIFO;
 *   - LOGEVT writes the same into the log, while the log runs;
 *   - LTS copies both counters into SecondsLatch and TimestampLatch;
 *   - STOPLOG stops the log while Control LOGSE is set (an event that carries
 *     LOGEVT as well is logged first: the log keeps the stop event);
 *   - HB raises IrqFlag HB, which stays until a one is written to it: the
 *     board's heartbeat, raised by each arrival of a code mapped to it;
 *   - SEC0, then SEC1, shift a zero or a one into SecondsShift at bit 0;
 *   - RESTS zeroes the timestamp counter (and restarts its divider) and
 *     loads the seconds counter with SecondsShift; then TSCLK adds one to
 *     the timestamp counter while it takes the distributed bus (below).
 * The event is thus stamped with the counters as they were when it arrived.
 * LED, FWD and RESPRSC have no effect here. Nothing else raises HB: no
 * time-out, no other source.
 *
 * FIFO: KELSIM_FIFO_DEPTH events. IrqFlag EVENT is set exactly while it holds
 * events: a write of one to EVENT clears it only when the FIFO is empty. A
 * read of FIFOEvent takes the oldest event out, shows its code there and puts
 * its seconds and timestamp into FIFOSeconds and FIFOTimestamp, which hold
 * them until the next FIFOEvent read; on an empty FIFO that read leaves the
 * three registers as they are. An event that finds the FIFO full is dropped
 * and raises IrqFlag FF, which stays until a one is written to it. Control
 * RSFIFO empties the FIFO (FF is left as it is).
 *
 * Log: 512 FIFOEvent entries (reserved written 0) in the window in the
 * board's byte order. The next entry written is LogStatus LOGPOS; after entry
 * 511 it is 0 again and LOGWRAP is set. Status LOGSTOP is set while the log is
 * stopped; a fresh board's log runs. Control LOGRST empties it (LogStatus 0;
 * the entries and the running state are left as they are), LOGEN starts it,
 * LOGDIS stops it; of one write the order is LOGRST, LOGEN, LOGDIS.
 *
 * Counters: SecondsCounter changes only as set here or by a received
 * event (RESTS). TimestampEventCounter (32 bits, wrapping) counts one clock,
 * as Control DSDBUS chooses: while DSDBUS is clear, the board's event clock
 * (the board clock of kelsimPulse.h, one tick each) over the divider
 * EvCntPresc: one count every EvCntPresc ticks, a divider of 0 counting as
 * 1 (after a write of a lower divider the next tick counts at once);
 * while DSDBUS is set,
 * the distributed bus's timestamp clock, which the simulated link carries
 * as the codes mapped to TSCLK (the event clock then does not count). RESTS
 * and a write here set it as well. Control LTSLATCH copies both counters
 * into the latches. FracDiv is held as written and changes nothing here.
 *
 * Control trigger bits (LTSLATCH, LOGRST, LOGEN, LOGDIS, RSFIFO) act when
 * written as one; the board clears them at once, so they read back as zero.
 *
 * Every function takes the model lock (see kelsim.h). An unknown board is
 * ignored: setters do nothing, getters return 0, or -1 where stated.
 */
#ifndef KELSIM_EVENTS_H
#define KELSIM_EVENTS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KELSIM_FIFO_DEPTH 512 /**< Events the FIFO holds. */

/* ---- receiving ------------------------------------------------------------ */

/** The board receives event code code (0..255).
 * @param board the board number.
 * @param code the event code.
 * @return 1 if the mapping RAM was consulted, 0 if the receiver or mapping
 * is off, -1 for an unknown board or a code outside 0..255. */
int kelsim_receive(int board, int code);
/** Receives n codes in turn, advancing the board clock by ticks before
 * each (the timestamp counter counts them as above, the pulse generators
 * run).
 * @param board the board number.
 * @param codes the event codes.
 * @param n how many.
 * @param ticks timestamp ticks before each code.
 * @return how many consulted the mapping RAM, or -1 (nothing received)
 * for an unknown board or when any code is outside 0..255. */
int kelsim_receive_codes(int board, const int *codes, size_t n, uint32_t ticks);

/* ---- counters ------------------------------------------------------------- */

/** Sets the seconds and the timestamp counter.
 * @param board the board number.
 * @param seconds SecondsCounter.
 * @param timestamp TimestampEventCounter. */
void kelsim_set_counters(int board, uint32_t seconds, uint32_t timestamp);
/** Adds to the seconds and the timestamp counter (modulo 2^32), the board
 * clock standing.
 * @param board the board number.
 * @param seconds added to SecondsCounter.
 * @param ticks added to TimestampEventCounter. */
void kelsim_advance_counters(int board, uint32_t seconds, uint32_t ticks);

/* ---- FIFO and pulse hand-off ------------------------------------------------ */

/** Events queued in the FIFO.
 * @param board the board number.
 * @return their number. */
size_t kelsim_fifo_count(int board);
/** The pulse words last handed to the generators (any pointer may be NULL).
 * @param board the board number.
 * @param trig receives PulseTrigger.
 * @param set receives PulseSet.
 * @param clear receives PulseClear.
 * @return the number of hand-offs since the board was added. */
uint32_t kelsim_event_pulse_map(int board, uint32_t *trig, uint32_t *set, uint32_t *clear);

#ifdef __cplusplus
}
#endif

#endif /* KELSIM_EVENTS_H */
