// fdTables.cpp - the window table, the delivery records and fork.
#include "fdTables.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include "mutexGuard.h"

namespace kel {

// The windows mapped by the open operations, so that a close, which is given
// only the descriptor, releases exactly what was mapped for it. A caller may
// release a board by hand (close and munmap) and the number may then name
// another file: an entry counts only while its number still names the open
// file that was opened for it. An entry whose board is closed while handlers
// of it still run is held until the last of them returns.
struct WindowSlot {
  void *addr;
  size_t len;
  FileId file;
  int fd;      // kFree, kPending (an open in progress), kHeld, or the descriptor
  int holders; // kHeld: the handlers that still run
};

namespace {

// The window table -----------------------------------------------------------

constexpr int kFree = -1;
constexpr int kPending = -2;
constexpr int kHeld = -3;

WindowSlot windowTable[EVR_MAX_WINDOWS] = {};
bool windowTableReady = false;

// Frees the entries whose descriptor no longer names their file.
void dropReleasedSlots() {
  for (WindowSlot &slot : windowTable)
    if (slot.fd >= 0 && !namesFile(slot.fd, slot.file))
      slot.fd = kFree;
}

WindowSlot *freeSlot() {
  for (WindowSlot &slot : windowTable)
    if (slot.fd == kFree)
      return &slot;
  return nullptr;
}

// The entry of fd's window, or nullptr when fd has none or its entry is stale
// (then freed, its address never released).
WindowSlot *windowOf(int fd) {
  if (!windowTableReady || fd < 0)
    return nullptr;
  for (WindowSlot &slot : windowTable) {
    if (slot.fd != fd)
      continue;
    if (namesFile(fd, slot.file))
      return &slot;
    slot.fd = kFree;
  }
  return nullptr;
}

// The number fd now names a file that no entry of it knew (an open, or an
// assignment, has just registered it): every entry of that number belongs to
// a file released by hand.
void dropStaleWindows(int fd) {
  for (WindowSlot &slot : windowTable)
    if (slot.fd == fd)
      slot.fd = kFree;
}

// In a fork child: the handlers that held windows do not run here, so their
// windows go now; the rest keep their entries while their descriptors still
// name their files.
void windowsAfterFork() {
  if (!windowTableReady)
    return;
  for (WindowSlot &slot : windowTable) {
    if (slot.fd == kHeld) {
      munmap(slot.addr, slot.len);
      slot.fd = kFree;
    } else if (slot.fd >= 0 && !carryOverFile(slot.fd, slot.file)) {
      slot.fd = kFree;
    }
  }
}

// The delivery records -------------------------------------------------------

Delivery deliveries[EVR_MAX_FD_IRQ_THREADS];

// Wakes d's thread from its wait so that it looks at `stopping`.
void wakeThread(const Delivery &d) {
  if (d.signalScheme) {
    if (d.started)
      pthread_sigqueue(d.thread, deliverySignal(), sigval{});
  } else {
    const uint64_t one = 1;
    const ssize_t written = write(d.wake, &one, sizeof one);
    (void)written;
  }
}

void stop(Delivery &d) {
  d.stopping = true;
  wakeThread(d);
}

// Stops the delivery threads of fd (its number and the file it names): no
// handler call begins after this, a waiting thread is woken and ends, and
// the signal scheme's signals of the file stop. Returns how many of them are
// inside their handler on another thread now; each of those holds the
// window of the given window table entry (if window >= 0) and gives it back
// through releaseHeldWindow once its handler returns.
int stopDeliveries(int fd, int window) {
  const pthread_t self = pthread_self();
  int holders = 0;
  bool signalsOff = false;
  const FileId *named = nullptr;
  for (Delivery &d : deliveries) {
    if (d.state == DeliveryState::kFree || d.stopping || d.callerFd != fd || !namesFile(fd, d.file))
      continue;
    if (d.signalScheme && !signalsOff) {
      // While the number still names the file: no signal is raised for it
      // once its thread has gone.
      const int saved = errno;
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_ASYNC);
      errno = saved;
      signalsOff = true;
    }
    stop(d);
    if (d.state == DeliveryState::kInHandler && window >= 0 && !pthread_equal(d.thread, self)) {
      d.heldWindow = window;
      ++holders;
    }
    named = &d.file;
  }
  if (named != nullptr)
    forgetFile(fd, *named);
  return holders;
}

// The same for the delivery records: every record of that number belongs to
// a file released by hand, and its thread ends.
void dropStaleDeliveries(int fd) {
  for (Delivery &d : deliveries)
    if (d.state != DeliveryState::kFree && !d.stopping && d.callerFd == fd)
      stop(d);
}

// In a fork child: none of the threads exist here. Their records go, with
// the child's copies of their descriptors; the parent's stay its threads'.
void deliveriesAfterFork() {
  for (Delivery &d : deliveries) {
    if (d.state == DeliveryState::kFree)
      continue;
    if (d.copy >= 0)
      close(d.copy);
    if (d.wake >= 0)
      close(d.wake);
    d.state = DeliveryState::kFree;
  }
}

// Fork -----------------------------------------------------------------------

pthread_once_t installed = PTHREAD_ONCE_INIT;

// The prepare step takes the lock, so that the child never inherits it held
// by a thread that it does not have.
void beforeFork() { pthread_mutex_lock(&libLock()); }

void afterForkInParent() { pthread_mutex_unlock(&libLock()); }

void afterForkInChild() {
  setParentInstanceAside();
  windowsAfterFork();
  deliveriesAfterFork();
  endForkInChild();
}

void install() { pthread_atfork(beforeFork, afterForkInParent, afterForkInChild); }

} // namespace

void libInit() { pthread_once(&installed, install); }

// The window table -----------------------------------------------------------

WindowSlot *reserveWindowSlot() {
  libInit();
  MutexGuard guard(libLock());
  if (!windowTableReady) {
    for (WindowSlot &slot : windowTable)
      slot.fd = kFree;
    windowTableReady = true;
  }
  WindowSlot *slot = freeSlot();
  if (slot == nullptr) {
    dropReleasedSlots();
    slot = freeSlot();
  }
  if (slot == nullptr) {
    errno = EMFILE;
    return nullptr;
  }
  slot->fd = kPending;
  return slot;
}

void releaseWindowSlot(WindowSlot *slot) {
  MutexGuard guard(libLock());
  slot->fd = kFree;
}

bool fillWindowSlot(WindowSlot *slot, int fd, void *addr, size_t len) {
  MutexGuard guard(libLock());
  FileId file;
  bool fresh = false;
  if (!registerFile(fd, &file, &fresh))
    return false;
  if (fresh) {
    dropStaleWindows(fd);
    dropStaleDeliveries(fd);
  }
  *slot = {addr, len, file, fd, 0};
  return true;
}

void *releaseWindowOf(int fd, size_t *len) {
  void *addr = nullptr;
  const int savedErrno = errno;
  MutexGuard guard(libLock());
  WindowSlot *slot = windowOf(fd);
  const int window = slot != nullptr ? static_cast<int>(slot - windowTable) : -1;
  const int holders = fd >= 0 ? stopDeliveries(fd, window) : 0;
  if (slot != nullptr) {
    forgetFile(fd, slot->file);
    if (holders > 0) {
      slot->fd = kHeld;
      slot->holders = holders;
    } else {
      addr = slot->addr;
      *len = slot->len;
      slot->fd = kFree;
    }
  }
  errno = savedErrno;
  return addr;
}

void releaseHeldWindow(int window) {
  void *addr = nullptr;
  size_t len = 0;
  {
    MutexGuard guard(libLock());
    WindowSlot &slot = windowTable[window];
    if (slot.fd != kHeld || --slot.holders > 0)
      return;
    addr = slot.addr;
    len = slot.len;
    slot.fd = kFree;
  }
  munmap(addr, len);
}

// The delivery records -------------------------------------------------------

int deliverySignal() { return SIGRTMAX - 2; }

Delivery *takeRecord(int fd, bool signalScheme, EvrIrqHandler handler, int *err) {
  Delivery *free = nullptr;
  for (Delivery &d : deliveries) {
    if (d.state == DeliveryState::kFree) {
      free = &d;
      break;
    }
  }
  *err = 0;
  if (free == nullptr)
    return nullptr;
  FileId file;
  bool fresh = false;
  if (!registerFile(fd, &file, &fresh)) {
    *err = errno;
    return nullptr;
  }
  if (fresh) {
    dropStaleDeliveries(fd);
    dropStaleWindows(fd);
  }
  const unsigned generation = free->generation + 1;
  *free = Delivery{};
  free->state = DeliveryState::kWaiting;
  free->signalScheme = signalScheme;
  free->callerFd = fd;
  free->file = file;
  free->generation = generation;
  free->handler = handler;
  free->copy = -1;
  free->wake = -1;
  free->heldWindow = -1;
  return free;
}

void giveBackRecord(Delivery &d) { d.state = DeliveryState::kFree; }

const Delivery *signalRecordOf(int fd) {
  for (const Delivery &d : deliveries)
    if (d.state != DeliveryState::kFree && d.signalScheme && !d.stopping && namesFile(d.callerFd, d.file) &&
        sameOpenFile(fd, d.callerFd))
      return &d;
  return nullptr;
}

bool deliveryCountsOf(int fd, EvrIrqDeliveryCounts *sum) {
  *sum = {};
  bool found = false;
  for (const Delivery &d : deliveries) {
    if (d.state == DeliveryState::kFree || d.stopping || d.callerFd != fd)
      continue;
    sum->lateServed += d.counts.lateServed;
    sum->readFailures += d.counts.readFailures;
    if (d.counts.readFailures != 0) {
      sum->lastReadResult = d.counts.lastReadResult;
      sum->lastReadErrno = d.counts.lastReadErrno;
    }
    found = true;
  }
  return found;
}

} // namespace kel
