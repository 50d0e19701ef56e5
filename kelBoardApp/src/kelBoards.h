/*
 * kelBoards.h - the named boards of an IOC: one table for the console
 * commands, the records and the interrupt handling.
 *
 * A board gets its name when it is opened (the console's "kelOpen"); records
 * and commands find it by that name. A name stays bound to its entry for the
 * life of the process: a board closed and opened again under the same name
 * is the same kelBoard, so a pointer found once stays valid and never comes
 * to mean another board. At most KEL_MAX_BOARDS names.
 *
 * One lock per board. The driver library takes no lock, and a board is
 * shared by console commands, records on several scan threads and the
 * interrupt thread: every operation on a board, and every use of its window
 * and descriptor, runs between kelBoardLock and kelBoardUnlock. The lock is
 * recursive: a thread that holds it may call every function here.
 *
 * Interrupts: opening takes the board's interrupts (descriptor scheme unless
 * the signal scheme is asked for). The table's handler, on the library's
 * interrupt thread and with the board's lock held, reads the flags that
 * raised the interrupt and hands each arrival to the board's listeners, in
 * order: every event taken out of the FIFO until it reads empty, oldest
 * first, each as it is taken; then one arrival per other flag found, in the
 * order FF, DBUF, VIO, HB, PULSE. Then it clears the flags it found and
 * re-arms. A FIFO found full (FF) is counted as an overflow: events were
 * lost before those taken. The handler clears every flag it found, VIO
 * included; the VIO arrival is how a listener learns of a violation.
 *
 * Listeners run on the interrupt thread with the board's lock held, one at
 * a time, in the order they were added. A listener may use the board (its
 * window, e.g. to read a data buffer and start the next reception) and call
 * any function here, the close included (the handler then stops at once),
 * but must not wait for another thread that takes the board's lock (a
 * record's processing): it queues work instead (scanIoRequest, post_event,
 * a callback).
 *
 * The board's interrupt sources are enabled by kelBoardEnableIrq, which a
 * listener's owner calls for the sources its records need.
 */
#ifndef KEL_BOARDS_H
#define KEL_BOARDS_H

#include <stddef.h>
#include <stdint.h>

#include "erapi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_MAX_BOARDS 8
#define KEL_BOARD_NAME_MAX 32 /* with the terminating zero */
#define KEL_BOARD_NODE_MAX 256
#define KEL_MAX_LISTENERS 8

typedef struct kelBoard kelBoard;

typedef enum kelIrqScheme { kelIrqDescriptor, kelIrqSignal } kelIrqScheme;

/* The open board named name, or NULL when none is open under that name. */
kelBoard *kelBoardFind(const char *name);

/*
 * Opens the board at node (a character device: a board's device node)
 * under name (letters, digits, _ and -), maps its window (EvrOpen) and gives
 * its interrupts to the table's handler by scheme. Returns the board, or
 * NULL with a one-line reason in err (errLen bytes, may be 0): a bad name,
 * a name open already, every entry named, a node that is no character
 * device, an open that failed.
 */
kelBoard *kelBoardOpen(const char *name, const char *node, kelIrqScheme scheme, char *err, size_t errLen);

/*
 * Closes the board (EvrClose) with its lock held; listeners stay with the
 * name. Its interrupt thread is not stopped (the library stops none): the
 * handler leaves a closed board alone, and an open under the name starts
 * another. Returns EvrClose's result, or -1 when the board is not open.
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
/* 0..KEL_MAX_BOARDS-1, fixed with the name. */
int kelBoardIndex(const kelBoard *board);
/* The board at index, named or not yet (NULL outside 0..KEL_MAX_BOARDS-1). */
kelBoard *kelBoardAt(int index);

/* What the handler has taken since the board was opened. */
typedef struct kelBoardCounts {
  uint32_t interrupts; /* handler calls that found a flag */
  uint64_t events;     /* events taken out of the FIFO */
  uint32_t overflows;  /* interrupts that found the FIFO full */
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

/*
 * Adds sources (IrqFlag bits of the sources above) to those the board's
 * interrupts come from and writes them, with EVR_IRQ_IRQEN, to IrqEnable
 * (EvrIrqEnable); *enables (when not NULL) gets IrqEnable read back.
 * Returns 0, or -1 while the board is closed: the sources asked for are
 * kept over closes all the same and written at the next open.
 */
int kelBoardEnableIrq(kelBoard *board, uint32_t sources, uint32_t *enables);

/*
 * With the lock held once (not recursively): waits until the handler has
 * served the board once more, at most timeoutSeconds; the lock is given up
 * while waiting. Returns 0 (also on a spurious wake-up: callers wait for
 * their own condition in a loop), or -1 on time-out.
 */
int kelBoardAwaitIrq(kelBoard *board, double timeoutSeconds);

#ifdef __cplusplus
}
#endif

#endif /* KEL_BOARDS_H */
