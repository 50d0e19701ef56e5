/* boardsFromC.c - the board table used from C, as device support written
 * in C uses it: a listener that counts the arrivals of one event code. */
#include "boardsFromC.h"

static void countCode(void *arg, kelBoard *board, const kelArrival *arrival) {
  kelCodeCount *count = (kelCodeCount *)arg;
  (void)board;
  if (arrival->source == EVR_IRQ_EVENT && arrival->event.EventCode == count->code)
    ++count->arrivals;
}

int kelCountCode(kelBoard *board, kelCodeCount *count) {
  if (kelBoardListen(board, countCode, count) != 0)
    return -1;
  return kelBoardEnableIrq(board, EVR_IRQ_EVENT, NULL);
}
