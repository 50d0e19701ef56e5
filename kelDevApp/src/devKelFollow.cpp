// devKelFollow.cpp - the thread that follows the boards for their records.
#include "devKelFollow.h"

#include <atomic>

#include <dbAccess.h>
#include <epicsEvent.h>
#include <epicsThread.h>

namespace devkel {

namespace {

struct Follower {
  kelBoard *board;
  FollowRead read;
  void *arg;
  FollowSetpoint changed;
  IOSCANPVT scan;
  int last;    // the value of the open board read last
  bool looked; // a value was read since iocInit
  bool valued; // and a value of the open board
  bool open;   // the board was open at the last look
  Follower *next;
};

struct Setpoint {
  FollowSetpoint fn;
  void *arg;
  Setpoint *next;
};

// Pushed at the head and never removed, so that the thread walks them
// without a lock: a record's scan settings may change under its lock, which
// the setpoints' followers take.
std::atomic<Follower *> followers{nullptr};
std::atomic<Setpoint *> setpoints{nullptr};

template <class T> void push(std::atomic<T *> &head, T *node) {
  node->next = head.load(std::memory_order_relaxed);
  while (
      !head.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

epicsEventId wake() {
  static epicsEventId e = epicsEventMustCreate(epicsEventEmpty);
  return e;
}

// What a look finds: whether the record is to be processed for what the
// board shows now, and whether the value is new: the first of the open
// board since iocInit, or another than at the last look that read one.
struct Found {
  bool process;
  bool changed;
};

Found find(Follower &f) {
  kelBoardLock(f.board);
  volatile KelErRegs *pEr = kelBoardRegs(f.board);
  Found found{false, false};
  if (pEr == nullptr) {
    found.process = f.open || !f.looked;
    f.open = false;
  } else {
    const int value = f.read(f.arg, pEr);
    found.changed = !f.valued || value != f.last;
    found.process = !f.open || !f.looked || found.changed;
    f.last = value;
    f.valued = true;
    f.open = true;
  }
  f.looked = true;
  kelBoardUnlock(f.board);
  return found;
}

void look() {
  for (Follower *f = followers.load(std::memory_order_acquire); f != nullptr; f = f->next) {
    const Found found = find(*f);
    if (found.process)
      scanIoRequest(f->scan);
    if (found.changed && f->changed != nullptr)
      f->changed(f->arg);
  }
  for (Setpoint *s = setpoints.load(std::memory_order_acquire); s != nullptr; s = s->next)
    s->fn(s->arg);
}

void followThread(void *) {
  for (;;) {
    epicsEventWaitWithTimeout(wake(), kFollowSeconds);
    if (interruptAccept)
      look();
  }
}

void startOnce() {
  static std::atomic<bool> started{false};
  if (!started.exchange(true))
    epicsThreadMustCreate("kelFollow", epicsThreadPriorityMedium,
                          epicsThreadGetStackSize(epicsThreadStackMedium), followThread, nullptr);
}

void onChange(void *, kelBoard *) { followNow(); }

} // namespace

IOSCANPVT followBoard(kelBoard *board, FollowRead read, void *arg, FollowSetpoint changed) {
  auto *f = new Follower{board, read, arg, changed, nullptr, 0, false, false, false, nullptr};
  scanIoInit(&f->scan);
  // One watcher a board: the first follower of the board adds it.
  bool watched = false;
  for (Follower *g = followers.load(std::memory_order_acquire); g != nullptr; g = g->next)
    watched |= g->board == board;
  if (!watched) {
    kelBoardLock(board);
    kelBoardWatchChanges(board, onChange, nullptr);
    kelBoardUnlock(board);
  }
  push(followers, f);
  startOnce();
  return f->scan;
}

void followSetpoint(FollowSetpoint fn, void *arg) {
  push(setpoints, new Setpoint{fn, arg, nullptr});
  startOnce();
}

void followNow() { epicsEventSignal(wake()); }

} // namespace devkel
