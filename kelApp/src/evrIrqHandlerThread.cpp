// evrIrqHandlerThread.cpp - the interrupt delivery threads.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <epicsThread.h>
#include <errlog.h>

#include "erapi.h"
#include "fdTables.h"
#include "fileId.h"
#include "mutexGuard.h"

using kel::Delivery;
using kel::deliverySignal;
using kel::libChanged;
using kel::libLock;
using kel::MutexGuard;
using State = kel::DeliveryState;

namespace {

constexpr unsigned int kIrqThreadPriority = 95;

// How often a waiting thread looks whether its caller's number still names
// its file, when no interrupt comes.
constexpr int kIdleCheckMs = 1000;
constexpr timespec kIdleCheck = {kIdleCheckMs / 1000, 0};

unsigned int irqThreadStackSize() { return epicsThreadGetStackSize(epicsThreadStackMedium); }

// The result of the calling thread's last assignment: 0, or why it started
// no thread. Initial-exec: the library needs nothing of the dynamic loader.
__thread int assignResult __attribute__((tls_model("initial-exec")));

// The log line of an assignment that starts no thread (no lock held); err
// 0 for every record in use, EBUSY for a signal-scheme handler of the open
// file (under the number other).
void logRefusal(const char *name, int fd, int err, int other = -1) {
  assignResult = err == 0 ? EAGAIN : err;
  if (err == 0)
    errlogPrintf("%s not started for fd %d: all %d delivery threads in use\n", name, fd,
                 EVR_MAX_FD_IRQ_THREADS);
  else if (err == EBUSY)
    errlogPrintf("%s not started for fd %d: its open file has a signal-scheme handler already (fd %d)\n",
                 name, fd, other);
  else
    errlogPrintf("%s not started for fd %d: %s\n", name, fd, strerror(err));
}

// Whether d's thread may call its handler now (lock held).
bool mayCall(const Delivery &d) { return !d.stopping && kel::namesFile(d.callerFd, d.file); }

// Calls the handler with the lock released; the lock is held again on return.
void callHandler(Delivery &d, int arg) {
  const EvrIrqHandler handler = d.handler;
  d.state = State::kInHandler;
  pthread_mutex_unlock(&libLock());
  if (handler != nullptr)
    handler(arg);
  pthread_mutex_lock(&libLock());
  d.state = State::kWaiting;
  const int window = d.heldWindow;
  d.heldWindow = -1;
  if (window >= 0) {
    pthread_mutex_unlock(&libLock());
    kel::releaseHeldWindow(window);
    pthread_mutex_lock(&libLock());
  }
}

// A line of the EPICS error log, with the lock released meanwhile.
void logUnlocked(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logUnlocked(const char *format, ...) {
  pthread_mutex_unlock(&libLock());
  va_list ap;
  va_start(ap, format);
  errlogVprintf(format, ap);
  va_end(ap);
  pthread_mutex_lock(&libLock());
}

// Whether the kernel has sent plain SIGIO to d's thread, as it does for the
// file's interrupt when it cannot queue the real-time signal (the user's
// pending signals at RLIMIT_SIGPENDING). Such a SIGIO is the thread's own
// (F_OWNER_TID), pending for it alone: the thread's SigPnd, not the
// process's ShdPnd, which holds the program's SIGIO.
bool ownSigioPending(const Delivery &d) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/status", static_cast<int>(d.tid));
  const int saved = errno;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  char status[4096];
  const ssize_t got = fd >= 0 ? read(fd, status, sizeof status - 1) : -1;
  if (fd >= 0)
    close(fd);
  errno = saved;
  if (got <= 0)
    return false;
  status[got] = '\0';
  const char *line = strstr(status, "\nSigPnd:");
  return line != nullptr && (strtoull(line + strlen("\nSigPnd:"), nullptr, 16) >> (SIGIO - 1) & 1) != 0;
}

// Serves an interrupt whose signal the kernel could not queue: the handler
// is called as for one delivered; the first such one of the record is
// logged.
void serveLate(Delivery &d) {
  ++d.counts.lateServed;
  if (!d.lateLogged) {
    d.lateLogged = true;
    logUnlocked("evrIrqHandler for fd %d: the kernel could not queue an interrupt's signal (SIGIO came "
                "instead); it is served late, and any later one alike\n",
                d.callerFd);
  }
  if (mayCall(d))
    callHandler(d, SIGIO);
}

// Records the calling thread as d's (lock held).
void markStarted(Delivery &d) {
  d.thread = pthread_self();
  d.tid = static_cast<pid_t>(syscall(SYS_gettid));
  d.started = true;
  pthread_cond_broadcast(&libChanged());
}

// Gives the record back (lock held, and released here); closes the thread's
// own descriptors after that.
void endThread(Delivery &d) {
  const int copy = d.copy;
  const int wake = d.wake;
  kel::giveBackRecord(d);
  pthread_cond_broadcast(&libChanged());
  pthread_mutex_unlock(&libLock());
  if (copy >= 0)
    close(copy);
  if (wake >= 0)
    close(wake);
}

// Signal scheme ----------------------------------------------------------------

// An assignment's thread. The kernel sends the library's own real-time
// signal for the file to this thread alone (F_SETSIG, F_SETOWN_EX
// F_OWNER_TID); the thread waits for that signal only, so SIGIO, and any
// other signal of the program, stays the program's. A kernel-sent signal
// carries the descriptor it was raised for (si_fd, si_code > 0); the wake-up
// to end is sent by the library (SI_QUEUE).
//
// When the kernel cannot queue the real-time signal (the user's pending
// signals at RLIMIT_SIGPENDING), it sends plain SIGIO to the owner instead:
// the thread blocks SIGIO itself (an EPICS thread starts with it blocked, a
// thread of another start may not), so that the process is not ended by
// SIGIO's default action; it never waits for it (SIGIO is the program's),
// and serves that interrupt at its next look instead.
void signalThread(void *parm) {
  auto &d = *static_cast<Delivery *>(parm);
  sigset_t set, blocked, sigio;
  sigemptyset(&set);
  sigaddset(&set, deliverySignal());
  sigemptyset(&sigio);
  sigaddset(&sigio, SIGIO);
  blocked = set;
  sigaddset(&blocked, SIGIO);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  pthread_mutex_lock(&libLock());
  markStarted(d);
  while (mayCall(d)) {
    pthread_mutex_unlock(&libLock());
    siginfo_t info = {};
    const int sig = sigtimedwait(&set, &info, &kIdleCheck);
    pthread_mutex_lock(&libLock());
    if (!mayCall(d))
      break;
    if (sig == deliverySignal() && info.si_code > 0 && info.si_fd == d.callerFd) {
      callHandler(d, SIGIO);
    } else if (sig < 0 && ownSigioPending(d)) {
      // A signal pending for the thread alone is taken before the
      // process's: this takes the thread's own SIGIO, never the program's.
      constexpr timespec kNow = {0, 0};
      sigtimedwait(&sigio, &info, &kNow);
      serveLate(d);
    }
  }
  endThread(d);
}

// The bare thread of EvrIrqHandlerThreadCreate: no descriptor, so it waits
// for SIGIO that the caller directs at the process, and never ends.
struct SigioThreadStart {
  EvrIrqHandler handler;
  bool waiting;
  pthread_mutex_t lock;
  pthread_cond_t changed;
};

void sigioThread(void *parm) {
  auto *start = static_cast<SigioThreadStart *>(parm);
  const EvrIrqHandler handler = start->handler;
  sigset_t sigio;
  sigemptyset(&sigio);
  sigaddset(&sigio, SIGIO);
  pthread_sigmask(SIG_BLOCK, &sigio, nullptr);
  pthread_mutex_lock(&start->lock);
  start->waiting = true;
  pthread_cond_signal(&start->changed);
  pthread_mutex_unlock(&start->lock);
  for (;;) {
    int sig = 0;
    sigwait(&sigio, &sig);
    if (handler != nullptr)
      handler(sig);
  }
}

// Descriptor scheme ---------------------------------------------------------------

enum class Wait { kReadable, kTimedOut, kStop };

// Waits until the thread's copy is readable, the wait times out, or the
// thread is to end; lock held on return. Backing off, only the end is
// waited for.
Wait awaitInterrupt(Delivery &d, bool backOff) {
  for (;;) {
    pollfd p[2] = {{d.wake, POLLIN, 0}, {d.copy, POLLIN, 0}};
    pthread_mutex_unlock(&libLock());
    const int ready = poll(p, backOff ? 1 : 2, kIdleCheckMs);
    pthread_mutex_lock(&libLock());
    if (!mayCall(d))
      return Wait::kStop;
    if (ready == 0)
      return Wait::kTimedOut;
    if (ready > 0 && p[0].revents != 0) {
      uint64_t count;
      const ssize_t got = read(d.wake, &count, sizeof count);
      (void)got;
    }
    if (ready > 0 && !backOff && p[1].revents != 0)
      return Wait::kReadable;
  }
}

// A read that returned no interrupt: counted; the first of the record is
// logged.
void readFailed(Delivery &d, ssize_t got, int err) {
  ++d.counts.readFailures;
  d.counts.lastReadResult = static_cast<int>(got);
  d.counts.lastReadErrno = got < 0 ? err : 0;
  if (!d.failLogged) {
    d.failLogged = true;
    logUnlocked("Read failed, return value: %d\n", static_cast<int>(got));
  }
}

// An assignment's thread: it reads its own copy of the caller's descriptor,
// so that a number that the caller closes and the system gives to another
// file is never read. A read that fails is made again at once; the second
// failure in a row and each one after it wait a period (kIdleCheckMs)
// before the next read, so that a read that keeps failing costs one read
// and one handler call a period.
void fdThread(void *parm) {
  auto &d = *static_cast<Delivery *>(parm);
  pthread_mutex_lock(&libLock());
  markStarted(d);
  int failedInRow = 0;
  for (bool backOff = false;;) {
    const Wait waited = awaitInterrupt(d, backOff);
    if (waited == Wait::kStop)
      break;
    if (waited == Wait::kTimedOut) {
      backOff = false;
      continue;
    }
    const int copy = d.copy;
    pthread_mutex_unlock(&libLock());
    int value = 0;
    const ssize_t got = read(copy, &value, sizeof value);
    const int err = errno;
    pthread_mutex_lock(&libLock());
    if (!mayCall(d))
      break;
    if (got == sizeof value) {
      failedInRow = 0;
      callHandler(d, value);
    } else if (got >= 0 || err != EINTR) {
      // The read may have taken the interrupt with it: the handler serves
      // the board as for one delivered.
      readFailed(d, got, err);
      backOff = ++failedInRow >= 2;
      if (mayCall(d))
        callHandler(d, 0);
    }
  }
  endThread(d);
}

} // namespace

EVR_API void EvrIrqHandlerThreadCreate(EvrIrqHandler handler) {
  SigioThreadStart start = {handler, false, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER};
  epicsThreadMustCreate("evrIrqHandler", kIrqThreadPriority, irqThreadStackSize(), sigioThread, &start);
  pthread_mutex_lock(&start.lock);
  while (!start.waiting)
    pthread_cond_wait(&start.changed, &start.lock);
  pthread_mutex_unlock(&start.lock);
  pthread_cond_destroy(&start.changed);
  pthread_mutex_destroy(&start.lock);
}

// The descriptor's signal goes to the assignment's own thread alone, and is
// turned on only once that thread waits for it.
EVR_API void EvrIrqAssignHandler(volatile KelErRegs * /*pEr*/, int fd, EvrIrqHandler handler) {
  kel::libInit();
  Delivery *d = nullptr;
  unsigned generation = 0;
  int err = 0;
  int other = -1;
  {
    MutexGuard guard(libLock());
    if (const Delivery *first = kel::signalRecordOf(fd)) {
      err = EBUSY;
      other = first->callerFd;
    } else {
      d = kel::takeRecord(fd, true, handler, &err);
    }
    if (d != nullptr)
      generation = d->generation;
  }
  if (d == nullptr) {
    logRefusal("evrIrqHandler", fd, err, other);
  } else {
    assignResult = 0;
    epicsThreadMustCreate("evrIrqHandler", kIrqThreadPriority, irqThreadStackSize(), signalThread, d);
    MutexGuard guard(libLock());
    // A close of fd meanwhile may have ended the thread and its record may
    // be another assignment's by now.
    auto ours = [&] { return d->state != State::kFree && d->generation == generation; };
    while (ours() && !d->started)
      pthread_cond_wait(&libChanged(), &libLock());
    if (ours() && !d->stopping) {
      const f_owner_ex owner = {F_OWNER_TID, d->tid};
      fcntl(fd, F_SETSIG, deliverySignal());
      fcntl(fd, F_SETOWN_EX, &owner);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_ASYNC);
    }
  }
  EvrIrqHandled(fd);
}

EVR_API void EvrIrqFdAssignHandler(int fd, EvrIrqHandler handler) {
  EvrIrqFdHandlerThreadCreate(fd, handler);
  EvrIrqFdHandled(fd);
}

EVR_API int EvrIrqAssignResult(void) { return assignResult; }

EVR_API int EvrIrqGetDeliveryCounts(int fd, EvrIrqDeliveryCounts *counts) {
  kel::libInit();
  MutexGuard guard(libLock());
  EvrIrqDeliveryCounts sum;
  const bool found = kel::deliveryCountsOf(fd, &sum);
  if (found && counts != nullptr)
    *counts = sum;
  return found ? 0 : -1;
}

EVR_API void EvrIrqFdHandlerThreadCreate(int fd, EvrIrqHandler handler) {
  kel::libInit();
  Delivery *d;
  int err;
  {
    MutexGuard guard(libLock());
    d = kel::takeRecord(fd, false, handler, &err);
    if (d != nullptr) {
      d->copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      d->wake = d->copy >= 0 ? eventfd(0, EFD_CLOEXEC) : -1;
      if (d->wake < 0) {
        err = errno;
        if (d->copy >= 0)
          close(d->copy);
        kel::giveBackRecord(*d);
        d = nullptr;
      }
    }
  }
  if (d == nullptr) {
    logRefusal("evrIrqFdHandler", fd, err);
    return;
  }
  assignResult = 0;
  epicsThreadMustCreate("evrIrqFdHandler", kIrqThreadPriority, irqThreadStackSize(), fdThread, d);
}
