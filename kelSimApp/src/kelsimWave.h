/**
 * @file kelsimWave.h
 * The simulated board's outputs as waveforms.
 *
 * The board records every change of each pulse generator's output (as
 * Control PULSEOUT shows it, NEG applied) and of each output that a map
 * register drives: FPOutMap words 0..15, UnivOutMap 0..31, TBOutMap 0..63.
 * The simulator's map codes: 0..31 the output of that pulse generator,
 * 0x3e high, any other code low. A change is recorded at its tick of the
 * board clock: a triggered pulse rises Delay ticks after the trigger's tick
 * and falls Width ticks later, however far a single advance of the clock
 * goes; a set or reset action, a write of Control or of a map register acts
 * at the clock's tick then. The newest 32768 changes of each board are kept.
 */
#ifndef KELSIM_WAVE_H
#define KELSIM_WAVE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Writes the board's recorded outputs as a Value Change Dump.
 * One time unit is one tick of the board clock (1 us); the signals are
 * `pulse0`..`pulse31`, `fp0`..`fp15`, `univ0`..`univ31` and `tb0`..`tb63`
 * in the scope `board<n>`; the dump starts with every level at its start.
 * @param board the board number.
 * @param path the file, made anew; NULL: the file of KELSIM_VCD.
 * @param ticks the window: the last ticks of the board clock up to now;
 *   0: every change kept. When the changes kept begin later than the window,
 *   the dump begins at the oldest kept and says so in a comment.
 * @return 0, or -1 with errno set (EINVAL: no such board, or no path). */
int kelsim_vcd_write(int board, const char *path, uint64_t ticks);

#ifdef __cplusplus
}
#endif

#endif /* KELSIM_WAVE_H */
