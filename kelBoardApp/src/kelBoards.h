/*
 * kelBoards.h - the named boards of an IOC: one table for the console
 * commands, the records and the interrupt handling, and the one layer that
 * owns each open board: its lock, its interrupt enables, its interrupt
 * thread and its close.
 *
 * A board gets its name when it is opened (the console's "kelOpen"); records
 * and commands find it by that name. A name that an open took stays bound to
 * its entry for the life of the process: a board closed and opened again
 * under the same name is the same kelBoard, so a pointer found once stays
 * valid and never comes to mean another board. An open that fails binds no
 * name. At most KEL_MAX_BOARDS names.
 *
 * One lock per board. The driver library takes no lock, and a board is
 * shared by console commands, records on several scan threads and the
 * interrupt thread: every operation on a board, and every use of its window
 * and descriptor, runs between kelBoardLock and kelBoardUnlock. The lock is
 * recursive: a thread that holds it may call every function here. Three of
 * them give up every hold of the calling thread for a while and take them
 * back before they return: kelBoardClose (while the descriptor closes),
 * kelBoardOpen (while another thread's close of the board ends) and
 * kelBoardAwaitIrq (while it waits). What the caller read of the board
 * before may have changed after them.
 *
 * Interrupts: opening takes the board's interrupts (descriptor scheme unless
 * the signal scheme is asked for). The table's handler, on the library's
 * interrupt thread and with the board's lock held, reads the flags that
 * raised the interrupt, calls the before-events functions when it found
 * EVENT (kelBoardBeforeEvents), and hands each arrival to the board's
 * listeners, in order: the events taken out of the FIFO until it reads empty or
 * KEL_EVENTS_PER_IRQ are taken, oldest first, each as it is taken; then one
 * arrival per other flag found, in the order FF, DBUF, VIO, HB, PULSE. Then
 * it clears those other flags, runs the after-serve functions (below),
 * clears EVENT if it found it, and re-arms. Events left in the FIFO keep
 * EVENT set, so the board interrupts again at once: the handler gives the
 * lock up between two interrupts, and when threads wait for it, lets them
 * have it first (for at most a millisecond an interrupt), so that commands
 * and records of a board whose events come faster than the handler takes
 * them still get their turn. A
 * FIFO found full (FF) is counted as an overflow: events were lost before
 * those taken. The handler clears every flag it found, VIO included; the VIO
 * arrival is how a listener learns of a violation.
 *
 * No single failure of delivery leaves a board deaf. An interrupt whose
 * signal the kernel could not queue (the user's pending signals at
 * RLIMIT_SIGPENDING: it sends plain SIGIO to the library's thread instead)
 * is served by the library's thread once it has had no signal for a second,
 * so at most about a second late (counted as lateServed). A read of the
 * interrupt descriptor that fails is made again by the library (at once,
 * then once a second while it keeps failing), which calls the handler at
 * once to serve the board; the handler counts it (readFailures) and says
 * the first of each run of them in one line of the error log, "<board>: a
 * read of the interrupt descriptor failed (return value <n>[: <reason>]);
 * its interrupts go on".
 *
 * Listeners run on the interrupt thread with the board's lock held, one at
 * a time, in the order they were added. A listener may use the board (its
 * window, e.g. to read a data buffer and start the next reception) and call
 * any function here, the close included (the handler then stops at once),
 * but must not wait for another thread that takes the board's lock (a
 * record's processing): it queues work instead (scanIoRequest, post_event,
 * a callback, or for an after-serve function of its owner).
 *
 * Before it clears EVENT, the handler calls the board's after-serve
 * functions (kelBoardAfterServe), in the order they were added, with every
 * hold of the lock given up, and takes the lock back to clear EVENT and
 * re-arm (unless the board was closed meanwhile): unlike a listener, such a function may wait
 * for threads that take the board's lock, and so process the records that
 * the listeners queued without a hop to another thread. The board
 * interrupts again only once they have returned: what they spend is taken
 * from the FIFO's drain, so that a board whose events come faster than both
 * are done loses them at the FIFO (FF) and nowhere else.
 *
 * Interrupt enables: the table alone writes IrqEnable, and always writes
 * what all asked for: the sources that listeners' owners add with
 * kelBoardEnableIrq (the records' needs), and the console's own sources
 * (kelBoardSetConsoleIrq), with EVR_IRQ_IRQEN while any source is asked for;
 * 0 while none is. Both are kept over closes and written at each open. At
 * close the table puts back the bits of IrqEnable that it changed as it
 * found them at open, and leaves every other bit as it is.
 *
 * One board, two programs: a board whose IrqEnable is not 0 at open (not
 * counting EVR_IRQ_KEPT) has its interrupts enabled by another program (an
 * IOC beside a diagnostic console host). Unless the open is told to take the
 * board over, it opens it as a guest: it writes no enable (kelBoardEnableIrq
 * and kelBoardSetConsoleIrq keep what is asked and return -1), starts no
 * interrupt thread, so its handler never drains the FIFO nor clears a flag,
 * and changes nothing at close. Told to take the board over, it writes the
 * enables as asked and serves the interrupts, and at close puts back the
 * bits it changed: the other program's interrupts come back. A program that
 * ended without closing the board (killed) leaves its enables behind: the
 * next one opens as a guest until told to take the board over.
 *
 * Close: kelBoardClose marks the board closed and puts back the enables it
 * changed with the lock held, then gives the lock up while the library
 * closes the descriptor, and takes it back. So a close never waits with the lock held
 * for an interrupt thread that needs it: the handler, once it has the lock,
 * finds the board closed (or opened again since: each of four opens in turn
 * has a handler of its own) and leaves it alone. A close works from any
 * thread, a listener's included. The library ends the board's interrupt
 * thread (or marks it to end) at that close, and no handler call begins
 * after it; a handler call already running on another thread may return
 * after the close (having found the board closed), and the library keeps
 * the window mapped until it does. At exit (epicsAtExit) every open board
 * is closed the same way.
 */
#ifndef KEL_BOARDS_H
#define KEL_BOARDS_H

#include <stddef.h>
#include <stdint.h>

#include <epicsTime.h>

#include "erapi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_MAX_BOARDS 8
#define KEL_BOARD_NAME_MAX 32 /* with the terminating zero */
#define KEL_BOARD_NODE_MAX 256
#define KEL_MAX_LISTENERS 8
/* Events the handler takes out of the FIFO per interrupt at most: a full
 * FIFO of the board. */
#define KEL_EVENTS_PER_IRQ 512

typedef struct kelBoard kelBoard;

typedef enum kelIrqScheme { kelIrqDescriptor, kelIrqSignal } kelIrqScheme;

/* The open board named name, or NULL when none is open under that name. */
kelBoard *kelBoardFind(const char *name);

/*
 * Opens the board at node (a character device: a board's device node)
 * under name (letters, digits, _ and -), maps its window (EvrOpen), writes
 * IrqEnable as all asked (see above) and gives its interrupts to the table's
 * handler by scheme; or, when another program has enabled the board's
 * interrupts and takeOver is 0, opens it as a guest (see above). takeOver
 * non-zero takes the board over. Returns the board, or NULL with a one-line
 * reason in err (errLen bytes, may be 0): a bad name, a name open already,
 * every entry named, a node that is no character device, a node that
 * another board of the table has open (one node, one board: the same
 * device number, whatever the path; the reason names that board and its
 * path), an open that failed, an interrupt thread that the library did not
 * start (every delivery record in use: the open is undone, the name left
 * unbound). An open while another thread closes the board waits until that
 * close has ended (giving up the lock while it waits); on the board's own
 * interrupt thread (a listener) it is refused instead: a handler call does
 * not wait for another thread's close of its board.
 */
kelBoard *kelBoardOpen(const char *name, const char *node, kelIrqScheme scheme, int takeOver, char *err,
                       size_t errLen);

/*
 * Closes the board as described above: closed and the enables it changed
 * put back (see above) under the lock, EvrClose with every hold of the
 * calling thread given up, the holds taken back. Listeners, the sources asked for
 * and the counts stay with the name; an open under the name takes the
 * interrupts again. Returns EvrClose's result, or -1 when the board is not
 * open (closed already, or by another thread meanwhile).
 */
int kelBoardClose(kelBoard *board);

void kelBoardLock(kelBoard *board);
void kelBoardUnlock(kelBoard *board);

/* Each of these is read with the lock held. */
int kelBoardIsOpen(const kelBoard *board);
const char *kelBoardName(const kelBoard *board);
const char *kelBoardNode(const kelBoard *board);
/* The mapped window, or NULL while the board is closed. */
volatile KelErRegs *kelBoardRegs(const kelBoard *board);
/* The device descriptor, or -1 while the board is closed. */
int kelBoardFd(const kelBoard *board);
kelIrqScheme kelBoardScheme(const kelBoard *board);
/* Whether the open board is a guest (see above). */
int kelBoardIsGuest(const kelBoard *board);
/* IrqEnable as the last open found it (EVR_IRQ_KEPT left out). */
uint32_t kelBoardFoundEnables(const kelBoard *board);
/* 0..KEL_MAX_BOARDS-1, fixed with the name. */
int kelBoardIndex(const kelBoard *board);
/* The board at index, named or not yet (NULL outside 0..KEL_MAX_BOARDS-1). */
kelBoard *kelBoardAt(int index);

/* What the handler has taken since the name was first opened, kept over
 * closes; read with the lock held. */
typedef struct kelBoardCounts {
  uint32_t interrupts; /* handler calls that found a flag */
  uint64_t events;     /* events taken out of the FIFO */
  uint32_t overflows;  /* interrupts that found the FIFO full */
  uint32_t leftBehind; /* interrupts that took KEL_EVENTS_PER_IRQ events and left more in the FIFO */
  uint32_t violations; /* interrupts that found VIO */
  uint32_t heartbeats; /* interrupts that found HB */
  /* Interrupts whose signal the kernel could not queue, served by the
   * library's delivery thread about a second late (signal scheme); reads of
   * the interrupt descriptor that returned no interrupt (descriptor
   * scheme). Both are counted at the handler's next call. */
  uint32_t lateServed;
  uint32_t readFailures;
  /* When the handler last found VIO and HB (EPICS time; 0 before the
   * first), and HB on the monotonic clock (epicsMonotonicGet, ns). */
  epicsTimeStamp violationSeen;
  epicsTimeStamp heartbeatSeen;
  uint64_t heartbeatMonotonic;
  /* When an interrupt last took events out of the FIFO, on the monotonic
   * clock (ns; 0 before the first): read once per such interrupt, at the
   * end of its drain, not per event. */
  uint64_t eventsMonotonic;
} kelBoardCounts;
kelBoardCounts kelBoardGetCounts(const kelBoard *board);

/* One arrival: source is the IrqFlag bit (EVR_IRQ_EVENT, EVR_IRQ_FF,
 * EVR_IRQ_DBUF, EVR_IRQ_VIO, EVR_IRQ_HB, EVR_IRQ_PULSE); event holds the
 * code and timestamp of an EVR_IRQ_EVENT arrival and is zero otherwise. */
typedef struct kelArrival {
  uint32_t source;
  FIFOEvent event;
} kelArrival;

typedef void (*kelListener)(void *arg, kelBoard *board, const kelArrival *arrival);

/* Adds a listener of the board's arrivals (see above), kept over closes.
 * Returns 0, or -1 when KEL_MAX_LISTENERS are there. */
int kelBoardListen(kelBoard *board, kelListener listener, void *arg);

/* Adds a function that the handler calls once it has found EVENT, before
 * it takes the first event out of the FIFO, as it calls a listener (on the
 * interrupt thread, lock held, the same rules), kept over closes: the
 * thread that deals with the events can be woken while the handler reads
 * them. Returns 0, or -1 when KEL_MAX_LISTENERS are there. */
typedef void (*kelBeforeEvents)(void *arg, kelBoard *board);
int kelBoardBeforeEvents(kelBoard *board, kelBeforeEvents fn, void *arg);

typedef void (*kelAfterServe)(void *arg, kelBoard *board);

/* Adds an after-serve function of the board (see above), kept over closes.
 * Returns 0, or -1 when KEL_MAX_LISTENERS are there. */
int kelBoardAfterServe(kelBoard *board, kelAfterServe fn, void *arg);

/*
 * Adds sources (IrqFlag bits of EVR_IRQ_SOURCES; other bits are ignored) to
 * those the listeners ask for, and writes IrqEnable as all asked
 * (EvrIrqEnable); *enables (when not NULL) gets IrqEnable read back. A
 * listener's sources are never taken back. Returns 0, or -1 while the board
 * is closed or a guest (nothing written): the sources asked for are kept
 * over closes all the same and written at the next open.
 */
int kelBoardEnableIrq(kelBoard *board, uint32_t sources, uint32_t *enables);

/*
 * The console's own sources: replaces what the console asked for before
 * with sources (EVR_IRQ_SOURCES bits; 0 asks for none), and writes
 * IrqEnable as all asked. Results as for kelBoardEnableIrq.
 */
int kelBoardSetConsoleIrq(kelBoard *board, uint32_t sources, uint32_t *enables);

/* The sources asked for, read with the lock held. */
typedef struct kelBoardIrqRequests {
  uint32_t listeners; /* by kelBoardEnableIrq */
  uint32_t console;   /* by kelBoardSetConsoleIrq */
} kelBoardIrqRequests;
kelBoardIrqRequests kelBoardGetIrqRequests(const kelBoard *board);

/*
 * The board's event clock in Hz: the rate that its timestamp counter and
 * pulse generators count at, for those who convert ticks into time (the
 * console's kelClockHz, the records). Kept with the name over closes, and
 * KEL_DEFAULT_CLOCK_HZ until set. Read and set with the lock held.
 */
#define KEL_DEFAULT_CLOCK_HZ 1000000.0
#define KEL_MIN_CLOCK_HZ 1.0
#define KEL_MAX_CLOCK_HZ 4294967296.0 /* a 32-bit counter restarted every second */
double kelBoardClockHz(const kelBoard *board);
/* Sets the rate: a finite KEL_MIN_CLOCK_HZ..KEL_MAX_CLOCK_HZ, else -1 and
 * the rate kept. A new rate (not the one held) is handed to the clock
 * watchers, on the calling thread, lock held, in the order they were added;
 * like listeners they must not wait for another thread that takes the lock.
 * Returns 0. */
int kelBoardSetClockHz(kelBoard *board, double hz);
typedef void (*kelClockWatcher)(void *arg, kelBoard *board, double hz);
/* Adds a watcher of the rate, kept over closes; -1 when KEL_MAX_LISTENERS
 * are there. */
int kelBoardWatchClock(kelBoard *board, kelClockWatcher watcher, void *arg);

/*
 * Changes of the board's registers that the board's readers should look at
 * now: whoever writes through the table tells it (the console after each
 * command on the board, the records after each write), and the table
 * itself at an open and a close. The change watchers are called on the calling thread,
 * lock held, in the order they were added; they must not wait for another
 * thread that takes the lock (the records' side only wakes a thread of its
 * own). Writes by other programs on the board and resets tell nobody: their
 * readers look at the board from time to time as well.
 */
void kelBoardChanged(kelBoard *board);
typedef void (*kelChangeWatcher)(void *arg, kelBoard *board);
/* Adds a change watcher, kept over closes; -1 when KEL_MAX_LISTENERS are
 * there. */
int kelBoardWatchChanges(kelBoard *board, kelChangeWatcher watcher, void *arg);

/*
 * With the lock held: waits until the handler has served the board once
 * more or a close has finished, at most timeoutSeconds; every hold of the
 * calling thread is given up while waiting. Returns 0 (also on a spurious
 * wake-up: callers wait for their own condition in a loop), or -1 on
 * time-out.
 */
int kelBoardAwaitIrq(kelBoard *board, double timeoutSeconds);

#ifdef __cplusplus
}
#endif

#endif /* KEL_BOARDS_H */
