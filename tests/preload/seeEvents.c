/*
 * seeEvents - a program that knows the driver library and nothing else: it
 * opens the board at the node given, stores every event code in the FIFO,
 * takes the events with an interrupt handler (descriptor scheme) until it
 * has seen the number asked for, and prints them; meanwhile as many threads
 * as asked for read the board without a pause, as a busy program would.
 *
 *   seeEvents <node> <events> [threads]
 *
 * Exits 0, or 1 when the board cannot be opened or the events do not come
 * within 20 seconds.
 */
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "erapi.h"

#define MAX_EVENTS 1024
#define WAIT_SECONDS 20
#define MAX_THREADS 8

static KelErRegs *pEr;
static int fd;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t arrived;
static FIFOEvent seen[MAX_EVENTS];
static int nseen;
static int fifoFull;
static int closing;
static atomic_int hammering;

static void onInterrupt(int value) {
  int flags;
  FIFOEvent e;
  (void)value;
  pthread_mutex_lock(&lock);
  if (!closing) {
    flags = EvrGetIrqFlags(pEr);
    while (EvrGetFIFOEvent(pEr, &e) == 0)
      if (nseen < MAX_EVENTS)
        seen[nseen++] = e;
    if (flags & EVR_IRQ_FF)
      fifoFull = 1;
    EvrClearIrqFlags(pEr, flags);
    EvrIrqFdHandled(fd);
  }
  pthread_cond_broadcast(&arrived);
  pthread_mutex_unlock(&lock);
}

static void *hammer(void *arg) {
  (void)arg;
  while (atomic_load(&hammering))
    EvrGetFormFactor(pEr);
  return NULL;
}

/* Waits until want events have come; 0, or -1 on time-out. */
static int awaitEvents(int want) {
  struct timespec deadline;
  int result = 0;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += WAIT_SECONDS;
  pthread_mutex_lock(&lock);
  while (nseen < want && result == 0)
    result = pthread_cond_timedwait(&arrived, &lock, &deadline);
  result = nseen >= want ? 0 : -1;
  pthread_mutex_unlock(&lock);
  return result;
}

int main(int argc, char **argv) {
  pthread_condattr_t attr;
  pthread_t threads[MAX_THREADS];
  int want, nthreads, code, i, result;
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: seeEvents <node> <events> [threads]\n");
    return 1;
  }
  want = atoi(argv[2]);
  nthreads = argc == 4 ? atoi(argv[3]) : 0;
  if (nthreads < 0 || nthreads > MAX_THREADS)
    nthreads = MAX_THREADS;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&arrived, &attr);

  fd = EvrOpen(&pEr, argv[1]);
  if (fd < 0) {
    printf("cannot open %s\n", argv[1]);
    return 1;
  }
  printf("form factor %d\n", EvrGetFormFactor(pEr));
  if (want > 0) {
    for (code = 1; code < 256; ++code)
      EvrSetFIFOEvent(pEr, 0, code, 1);
    EvrIrqFdAssignHandler(fd, onInterrupt);
    EvrIrqEnable(pEr, (int)(EVR_IRQ_IRQEN | EVR_IRQ_EVENT | EVR_IRQ_FF));
    EvrMapRamEnable(pEr, 0, 1);
    EvrEnable(pEr, 1);
  }
  atomic_store(&hammering, 1);
  for (i = 0; i < nthreads; ++i)
    pthread_create(&threads[i], NULL, hammer, NULL);
  result = awaitEvents(want);
  atomic_store(&hammering, 0);
  for (i = 0; i < nthreads; ++i)
    pthread_join(threads[i], NULL);
  pthread_mutex_lock(&lock);
  closing = 1;
  EvrEnable(pEr, 0);
  printf("%d events%s%s\n", nseen < want ? nseen : want, result ? ", too late" : "",
         fifoFull ? ", FIFO full" : "");
  for (i = 0; i < want && i < nseen; ++i)
    printf("code %3u at %u:%u\n", seen[i].EventCode, seen[i].TimestampHigh, seen[i].TimestampLow);
  pthread_mutex_unlock(&lock);
  EvrClose(fd);
  return result ? 1 : 0;
}
