/* boardsFromC.h - a listener of the board table written in C. */
#ifndef KEL_TESTS_BOARDSFROMC_H
#define KEL_TESTS_BOARDSFROMC_H

#include "kelBoards.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kelCodeCount {
  uint32_t code;
  unsigned arrivals; /* read with the board's lock held */
} kelCodeCount;

/* Counts the arrivals of count->code on board from now on, the board's
 * event interrupts enabled. Returns 0, or -1. */
int kelCountCode(kelBoard *board, kelCodeCount *count);

#ifdef __cplusplus
}
#endif

#endif
