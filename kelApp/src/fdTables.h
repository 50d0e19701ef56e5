// fdTables.h - the library's tables of board descriptors: the window table
// (the windows that the open operations mapped) and the delivery records (the
// interrupt assignments and their threads), with the fork handlers that keep
// them sound in a child. The open and close operations and the delivery
// threads call down into them; nothing here calls back up.
//
// Both tables key their entries by descriptor and hold each to the open file
// that the number named when the entry was made (fileId.h). The functions
// here take libLock themselves where they say so; the others run with it
// held.
#ifndef KEL_FDTABLES_H
#define KEL_FDTABLES_H

#include <pthread.h>
#include <stddef.h>
#include <sys/types.h>

#include "erapi.h"
#include "fileId.h"

namespace kel {

// Installs the fork handlers once; every operation that records a
// descriptor calls it first.
void libInit();

// The window table -----------------------------------------------------------

struct WindowSlot;

// A free entry marked pending, or nullptr with errno EMFILE. Takes libLock
// itself.
WindowSlot *reserveWindowSlot();

// Frees an entry that reserveWindowSlot gave. Takes libLock itself.
void releaseWindowSlot(WindowSlot *slot);

// Records the window of the descriptor that the open has just been given;
// false, with errno, if fd is no longer open. Takes libLock itself.
bool fillWindowSlot(WindowSlot *slot, int fd, void *addr, size_t len);

// Before fd's close: stops its delivery threads, forgets its file, and frees
// its window's entry, or holds it while handlers of it still run on other
// threads (the last of them unmaps it). Returns the window to unmap now, its
// length in *len, or nullptr. Takes libLock itself; errno stays as it was.
void *releaseWindowOf(int fd, size_t *len);

// Gives back one hold of a window table entry, and unmaps the window when
// the last hold goes. Takes libLock itself.
void releaseHeldWindow(int window);

// The delivery records -------------------------------------------------------

// The signal that the kernel sends for a board's file in the signal scheme
// (F_SETSIG), and that wakes a signal thread to end. Neither glibc (which
// keeps the lowest two real-time signals) nor EPICS Base uses it.
int deliverySignal();

// One record per assignment of either scheme, taken by the assignment and
// given back by its thread when it ends (or by a fork child, which has none
// of the threads). No handler is called with libLock held; a thread looks at
// `stopping` under the lock before each call.
enum class DeliveryState { kFree, kWaiting, kInHandler };

struct Delivery {
  pthread_t thread;
  EvrIrqHandler handler;
  FileId file;
  DeliveryState state;
  int callerFd;
  unsigned generation; // counts the takes of this record
  pid_t tid;
  int copy;       // descriptor scheme: the thread's own copy of callerFd
  int wake;       // descriptor scheme: an eventfd that ends the thread's wait
  int heldWindow; // a window table entry to give back once the handler returns
  EvrIrqDeliveryCounts counts;
  bool stopping;     // ends at its next look, without a handler call
  bool signalScheme; // otherwise the descriptor scheme
  bool started;      // thread and tid are known
  bool lateLogged;   // the line of an interrupt served late is out
  bool failLogged;   // the line of a failed read is out
};

// Takes a record for fd and registers fd's file; nullptr when fd is not open
// (*err its errno) or every record is in use (*err 0).
Delivery *takeRecord(int fd, bool signalScheme, EvrIrqHandler handler, int *err);

// Gives a record back.
void giveBackRecord(Delivery &d);

// A signal-scheme record of fd's open file, under another number or the
// same: the file has one owner and one signal, so a second assignment would
// take them from the first.
const Delivery *signalRecordOf(int fd);

// The counts of fd's records, summed, into *sum; false when fd has none.
bool deliveryCountsOf(int fd, EvrIrqDeliveryCounts *sum);

} // namespace kel

#endif
