// evrIrqHandlerThread.cpp - the interrupt delivery threads.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <epicsThread.h>
#include <errlog.h>

#include "erapi.h"

namespace {

constexpr unsigned int kIrqThreadPriority = 95;

unsigned int irqThreadStackSize() { return epicsThreadGetStackSize(epicsThreadStackMedium); }

// Signal scheme ---------------------------------------------------------------

// The waiting threads by kernel thread id. A SIGIO that the kernel hands to
// any other thread is passed on to one of them, thread-directed: it stays
// pending there (the waiters block SIGIO) until their next sigwait.
constexpr unsigned kMaxSignalWaiters = 16;
std::atomic<pid_t> signalWaiters[kMaxSignalWaiters];
std::atomic<unsigned> signalWaiterCount{0};
std::atomic<unsigned> nextSignalWaiter{0};

// Waiting threads started so far; a thread start returns once its thread
// waits, so that an interrupt armed right after it finds a waiter.
pthread_mutex_t waiterLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t waiterStarted = PTHREAD_COND_INITIALIZER;
unsigned waitersStarted = 0;
pthread_once_t sigioActionOnce = PTHREAD_ONCE_INIT;

void passSigioOn(int sig, siginfo_t *, void *) {
  const int savedErrno = errno;
  const unsigned count = signalWaiterCount.load(std::memory_order_acquire);
  if (count > 0) {
    const unsigned i = nextSignalWaiter.fetch_add(1, std::memory_order_relaxed) % count;
    syscall(SYS_tgkill, getpid(), signalWaiters[i].load(std::memory_order_relaxed), sig);
  }
  errno = savedErrno;
}

void installSigioAction() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = passSigioOn;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGIO, &action, nullptr);
}

void registerSignalWaiter() {
  pthread_mutex_lock(&waiterLock);
  const unsigned count = signalWaiterCount.load(std::memory_order_relaxed);
  if (count < kMaxSignalWaiters) {
    signalWaiters[count].store(static_cast<pid_t>(syscall(SYS_gettid)), std::memory_order_relaxed);
    signalWaiterCount.store(count + 1, std::memory_order_release);
  }
  ++waitersStarted;
  pthread_cond_broadcast(&waiterStarted);
  pthread_mutex_unlock(&waiterLock);
}

unsigned signalWaitersStarted() {
  pthread_mutex_lock(&waiterLock);
  const unsigned started = waitersStarted;
  pthread_mutex_unlock(&waiterLock);
  return started;
}

void awaitSignalWaiter(unsigned startedBefore) {
  pthread_mutex_lock(&waiterLock);
  while (waitersStarted == startedBefore)
    pthread_cond_wait(&waiterStarted, &waiterLock);
  pthread_mutex_unlock(&waiterLock);
}

void evrIrqHandlerThread(void *parm) {
  const auto handler = reinterpret_cast<EvrIrqHandler>(parm);
  sigset_t sigio;
  sigemptyset(&sigio);
  sigaddset(&sigio, SIGIO);
  pthread_sigmask(SIG_BLOCK, &sigio, nullptr);
  registerSignalWaiter();
  for (;;) {
    int sig = 0;
    sigwait(&sigio, &sig);
    if (handler != nullptr)
      handler(sig);
  }
}

// Descriptor scheme -------------------------------------------------------------

// The record handed to a descriptor thread.
struct EvrIrqFdStruct {
  int fd;
  void *handler;
};

// One record per assignment; a record is taken before its thread starts and
// given back when the thread ends.
EvrIrqFdStruct evrIrqFdStruct[EVR_MAX_FD_IRQ_THREADS];
std::atomic<bool> evrIrqFdInUse[EVR_MAX_FD_IRQ_THREADS];

EvrIrqFdStruct *takeFdRecord() {
  for (int i = 0; i < EVR_MAX_FD_IRQ_THREADS; ++i) {
    bool free = false;
    if (evrIrqFdInUse[i].compare_exchange_strong(free, true, std::memory_order_acquire))
      return &evrIrqFdStruct[i];
  }
  return nullptr;
}

void giveBackFdRecord(const EvrIrqFdStruct *rec) {
  evrIrqFdInUse[rec - evrIrqFdStruct].store(false, std::memory_order_release);
}

void evrIrqFdHandlerThread(void *parm) {
  const auto *rec = static_cast<const EvrIrqFdStruct *>(parm);
  const auto handler = reinterpret_cast<EvrIrqHandler>(rec->handler);
  for (;;) {
    int value = 0;
    const ssize_t got = read(rec->fd, &value, sizeof value);
    if (got == sizeof value) {
      if (handler != nullptr)
        handler(value);
    } else if (got >= 0 || errno != EINTR) {
      errlogPrintf("Read failed, return value: %d\n", static_cast<int>(got));
      break;
    }
  }
  giveBackFdRecord(rec);
}

} // namespace

EVR_API void EvrIrqHandlerThreadCreate(EvrIrqHandler handler) {
  const unsigned startedBefore = signalWaitersStarted();
  epicsThreadMustCreate("evrIrqHandler", kIrqThreadPriority, irqThreadStackSize(), evrIrqHandlerThread,
                        reinterpret_cast<void *>(handler));
  awaitSignalWaiter(startedBefore);
  pthread_once(&sigioActionOnce, installSigioAction);
}

EVR_API void EvrIrqFdHandlerThreadCreate(int fd, EvrIrqHandler handler) {
  EvrIrqFdStruct *rec = takeFdRecord();
  if (rec == nullptr) {
    errlogPrintf("evrIrqFdHandler not started for fd %d: all %d descriptor threads in use\n", fd,
                 EVR_MAX_FD_IRQ_THREADS);
    return;
  }
  rec->fd = fd;
  rec->handler = reinterpret_cast<void *>(handler);
  epicsThreadMustCreate("evrIrqFdHandler", kIrqThreadPriority, irqThreadStackSize(), evrIrqFdHandlerThread,
                        rec);
}
