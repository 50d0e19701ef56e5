/**
 * @file kelsimPulse.h
 * The simulated board's pulse generators, GPIO pins and
 * universal delay modules.
 *
 * Pulse generators. Each generator has an output that set and reset actions
 * raise and lower at once and that a trigger action raises Delay steps of
 * its prescaler later and lowers Width steps after that, a step being
 * Prescaler ticks of the board clock (a Prescaler of 0 counts as 1; the
 * three words are read at the trigger; a Width of 0 gives no pulse; a new
 * trigger restarts the pulse). A generator takes the trigger, set or reset action of a
 * received event only while its Control has ENA and MAPTRIG, MAPSET or
 * MAPRES set. Of one event's actions on one generator the set comes first,
 * then the reset, then the trigger. Clearing ENA stops a pulse and lowers
 * the output. Control PULSEOUT shows the output, inverted while NEG is set;
 * a write to Control never changes PULSEOUT itself. The board clock is the
 * board's event clock (kelsimEvents.h): it stands still until a test or
 * the link advances it.
 *
 * GPIO pins. A pin whose GPIODir bit is set carries the GPIOOut bit; any
 * other pin the level driven from outside (0 unless set here). GPIOIn shows
 * the levels on the pins.
 *
 * Universal delay modules, at positions 0, 1 and 2 on pins 4 * position
 * + 0..3 (din, sclk, lclk, disable). A rising level on sclk shifts the level
 * of din in at bit 0; a rising level on lclk latches the last 24 bits shifted
 * in. Every latch is recorded with the levels of all pins at that moment.
 *
 * Every function takes the model lock (see kelsim.h); an unknown board or
 * position is ignored (getters return 0, or -1 where stated).
 */
#ifndef KELSIM_PULSE_H
#define KELSIM_PULSE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- pulse generators -------------------------------------------------------- */

/** Advances the board clock (the event clock) by ticks: pulses rise and
 * fall on the way, and the timestamp counter counts the ticks as
 * kelsimEvents.h says.
 * @param board the board number.
 * @param ticks the clock ticks. */
void kelsim_pulse_advance(int board, uint64_t ticks);
/** The board clock.
 * @param board the board number.
 * @return ticks since the board was added. */
uint64_t kelsim_pulse_clock(int board);

/* ---- GPIO pins ---------------------------------------------------------------- */

/** Sets the levels that the outside drives; they show on the input pins.
 * @param board the board number.
 * @param levels a bit per pin. */
void kelsim_gpio_drive(int board, uint32_t levels);

/* ---- universal delay modules ------------------------------------------------------ */

/** One latch of a delay module. */
typedef struct kelsim_univdly_latch {
  uint32_t word;   /**< the 24 bits latched, the first shifted in at bit 23 */
  uint32_t shifts; /**< rising sclk levels since the previous latch */
  uint32_t pins;   /**< levels of all GPIO pins at the latch */
  int disabled;    /**< 1 if the module's disable pin was high */
} kelsim_univdly_latch;

/** Latches of module dlymod since the board was added (the first 64 are kept).
 * @param board the board number.
 * @param dlymod the module position.
 * @return their number. */
size_t kelsim_univdly_latches(int board, int dlymod);
/** Latch i of module dlymod, oldest first.
 * @param board the board number.
 * @param dlymod the module position.
 * @param i the index.
 * @param latch receives the latch.
 * @return 0, or -1 if there is none. */
int kelsim_univdly_latch_get(int board, int dlymod, size_t i, kelsim_univdly_latch *latch);
/** Reads the disable pin of module dlymod.
 * @param board the board number.
 * @param dlymod the module position.
 * @return 1 if it is high now, else 0. */
int kelsim_univdly_disabled(int board, int dlymod);

#ifdef __cplusplus
}
#endif

#endif /* KELSIM_PULSE_H */
