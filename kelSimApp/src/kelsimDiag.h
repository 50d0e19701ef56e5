/**
 * @file kelsimDiag.h
 * The simulated board's diagnostic counters, as the tests
 * drive them.
 *
 * DiagCounter[0..31] are the board's own: a write of the library changes
 * none of them. Counter i counts while bit i of DiagCE is set and bit i of
 * DiagReset is clear; a write of DiagReset clears the counters whose bit it
 * sets, and they stay at zero until the bit is written back to zero. DiagIn
 * is held as written and changes nothing here.
 *
 * Every function takes the model lock (see kelsim.h).
 */
#ifndef KELSIM_DIAG_H
#define KELSIM_DIAG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Advances diagnostic counter idx (0..31) by n.
 * @param board the board number.
 * @param idx the counter.
 * @param n the count added.
 * @return 1 when it counted, 0 when DiagCE or DiagReset holds it, -1 for a
 * bad board or idx. */
int kelsim_diag_advance(int board, int idx, uint32_t n);

#ifdef __cplusplus
}
#endif

#endif /* KELSIM_DIAG_H */
