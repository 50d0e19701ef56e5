/*
 * handOps.h - every register operation of erapi.h written by hand, the
 * baseline the library is measured against: plain volatile loads and stores
 * of the window with byte swaps, the same accesses in the same order, and
 * the same result for every argument (the same range checks). Each has the
 * type of the library's operation and its name with "hand" in front
 * (handEvrEnable). Built as a shared object of its own (libkelhand.so) with
 * the library's flags, so that a call of either pays the same PLT jump.
 * Little-endian hosts only.
 */
#ifndef KEL_BENCH_HANDOPS_H
#define KEL_BENCH_HANDOPS_H

#include "erapi.h"
#include "opList.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HAND_API __attribute__((visibility("default")))

#define HAND_DECLARE(name, args, state) HAND_API __typeof__(name) hand##name;
KEL_BENCH_OPS(HAND_DECLARE)
#undef HAND_DECLARE

/* Empty, for the cost of a call into a shared object. */
HAND_API void handEmptyCall(void);

#ifdef __cplusplus
}
#endif

#endif /* KEL_BENCH_HANDOPS_H */
