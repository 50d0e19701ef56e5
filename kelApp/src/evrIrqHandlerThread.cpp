// evrIrqHandlerThread.cpp - the interrupt delivery threads.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <epicsThread.h>
#include <errlog.h>

#include "erapi.h"
#include "fileId.h"
#include "irqThreads.h"
#include "mutexGuard.h"

using kel::FileId;
using kel::MutexGuard;

namespace {

constexpr unsigned int kIrqThreadPriority = 95;

unsigned int irqThreadStackSize() { return epicsThreadGetStackSize(epicsThreadStackMedium); }

// Signal scheme ---------------------------------------------------------------

// Each assignment directs its descriptor's SIGIO at its own thread
// (F_SETOWN_EX, F_OWNER_TID), which blocks SIGIO for itself: no other thread
// ever receives it, a busy handler delays only its own board, and the
// process's SIGIO action stays the caller's.

// What a thread start hands its thread: the handler, and the thread id that
// comes back once the thread waits.
struct SignalThreadStart {
  EvrIrqHandler handler;
  pid_t tid;
  pthread_mutex_t lock;
  pthread_cond_t waiting;
};

void evrIrqHandlerThread(void *parm) {
  auto *start = static_cast<SignalThreadStart *>(parm);
  const EvrIrqHandler handler = start->handler;
  sigset_t sigio;
  sigemptyset(&sigio);
  sigaddset(&sigio, SIGIO);
  pthread_sigmask(SIG_BLOCK, &sigio, nullptr);
  pthread_mutex_lock(&start->lock);
  start->tid = static_cast<pid_t>(syscall(SYS_gettid));
  pthread_cond_signal(&start->waiting);
  pthread_mutex_unlock(&start->lock);
  for (;;) {
    int sig = 0;
    sigwait(&sigio, &sig);
    if (handler != nullptr)
      handler(sig);
  }
}

// Descriptor scheme -------------------------------------------------------------

// The record handed to a descriptor thread. Its fd is the thread's own copy
// of the caller's descriptor, which only the thread closes, when it ends: a
// number that the caller closes and the system gives to another file is
// never read by the thread.
struct EvrIrqFdStruct {
  int fd;
  void *handler;
};

// A descriptor thread: the record, the caller's descriptor by number and by
// the file it names, and the descriptor (an eventfd) that wakes the thread
// from its wait when the caller's descriptor is closed.
struct FdThread {
  FileId file;
  pthread_t self;
  EvrIrqFdStruct rec;
  int callerFd;
  int wake;
  bool inUse;
  bool started;
  bool stopping; // ends at its next look
  bool reading;  // inside a read of the board
};

// One record per assignment; a record is taken before its thread starts and
// given back when the thread ends.
FdThread fdThreads[EVR_MAX_FD_IRQ_THREADS];
pthread_mutex_t fdLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t fdChanged = PTHREAD_COND_INITIALIZER;

FdThread *takeFdRecord() {
  MutexGuard guard(fdLock);
  for (FdThread &t : fdThreads) {
    if (!t.inUse) {
      t = FdThread{};
      t.callerFd = -1;
      t.inUse = true;
      return &t;
    }
  }
  return nullptr;
}

void giveBackFdRecord(FdThread *t) {
  MutexGuard guard(fdLock);
  t->inUse = false;
  pthread_cond_broadcast(&fdChanged);
}

// Waits until the board's descriptor is readable or the thread is told to
// end; true to read.
bool awaitInterrupt(FdThread *t) {
  for (;;) {
    pollfd p[2] = {{t->rec.fd, POLLIN, 0}, {t->wake, POLLIN, 0}};
    const int ready = poll(p, 2, -1);
    MutexGuard guard(fdLock);
    if (t->stopping)
      return false;
    if (ready > 0 && (p[0].revents != 0)) {
      t->reading = true;
      return true;
    }
  }
}

// After a read: false if the thread was told to end meanwhile.
bool readDone(FdThread *t) {
  MutexGuard guard(fdLock);
  t->reading = false;
  return !t->stopping;
}

void evrIrqFdHandlerThread(void *parm) {
  auto *t = static_cast<FdThread *>(parm);
  const auto handler = reinterpret_cast<EvrIrqHandler>(t->rec.handler);
  {
    MutexGuard guard(fdLock);
    t->self = pthread_self();
    t->started = true;
  }
  while (awaitInterrupt(t)) {
    int value = 0;
    const ssize_t got = read(t->rec.fd, &value, sizeof value);
    const int err = errno;
    if (!readDone(t))
      break;
    if (got == sizeof value) {
      if (handler != nullptr)
        handler(value);
    } else if (got >= 0 || err != EINTR) {
      errlogPrintf("Read failed, return value: %d\n", static_cast<int>(got));
      break;
    }
  }
  close(t->rec.fd);
  close(t->wake);
  giveBackFdRecord(t);
}

} // namespace

namespace kel {

pid_t startSignalThread(EvrIrqHandler handler) {
  SignalThreadStart start = {handler, 0, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER};
  epicsThreadMustCreate("evrIrqHandler", kIrqThreadPriority, irqThreadStackSize(), evrIrqHandlerThread,
                        &start);
  pthread_mutex_lock(&start.lock);
  while (start.tid == 0)
    pthread_cond_wait(&start.waiting, &start.lock);
  pthread_mutex_unlock(&start.lock);
  const pid_t tid = start.tid;
  pthread_cond_destroy(&start.waiting);
  pthread_mutex_destroy(&start.lock);
  return tid;
}

void endFdThreads(int fd) {
  FileId file;
  if (fd < 0 || !kel::fileIdOf(fd, &file))
    return;
  const int savedErrno = errno;
  MutexGuard guard(fdLock);
  const pthread_t self = pthread_self();
  bool ending[EVR_MAX_FD_IRQ_THREADS] = {};
  for (int i = 0; i < EVR_MAX_FD_IRQ_THREADS; ++i) {
    FdThread &t = fdThreads[i];
    if (!t.inUse || t.callerFd != fd || !(t.file == file))
      continue;
    t.stopping = true;
    const uint64_t one = 1;
    const ssize_t written = write(t.wake, &one, sizeof one);
    (void)written;
    ending[i] = !(t.started && pthread_equal(t.self, self));
  }
  for (int i = 0; i < EVR_MAX_FD_IRQ_THREADS; ++i) {
    FdThread &t = fdThreads[i];
    while (ending[i] && t.inUse && !t.reading)
      pthread_cond_wait(&fdChanged, &fdLock);
  }
  errno = savedErrno;
}

} // namespace kel

EVR_API void EvrIrqHandlerThreadCreate(EvrIrqHandler handler) { kel::startSignalThread(handler); }

EVR_API void EvrIrqFdHandlerThreadCreate(int fd, EvrIrqHandler handler) {
  FdThread *t = takeFdRecord();
  if (t == nullptr) {
    errlogPrintf("evrIrqFdHandler not started for fd %d: all %d descriptor threads in use\n", fd,
                 EVR_MAX_FD_IRQ_THREADS);
    return;
  }
  FileId file;
  const int copy = kel::fileIdOf(fd, &file) ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  const int wake = copy >= 0 ? eventfd(0, EFD_CLOEXEC) : -1;
  if (wake < 0) {
    errlogPrintf("evrIrqFdHandler not started for fd %d: %s\n", fd, strerror(errno));
    if (copy >= 0)
      close(copy);
    giveBackFdRecord(t);
    return;
  }
  {
    MutexGuard guard(fdLock);
    t->rec = {copy, reinterpret_cast<void *>(handler)};
    t->callerFd = fd;
    t->file = file;
    t->wake = wake;
  }
  epicsThreadMustCreate("evrIrqFdHandler", kIrqThreadPriority, irqThreadStackSize(), evrIrqFdHandlerThread,
                        t);
}
