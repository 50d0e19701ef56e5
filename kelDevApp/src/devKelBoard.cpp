// devKelBoard.cpp - the records' side of a named board: the queue of
// arrivals, its thread, the received data buffer and the board's time.
#include "devKelBoard.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <callback.h>
#include <cantProceed.h>
#include <epicsThread.h>
#include <errlog.h>

namespace devkel {

namespace {

epicsMutexId boardsLock() {
  static epicsMutexId m = epicsMutexMustCreate();
  return m;
}

Board *firstBoard = nullptr;
Board *timeBoard = nullptr;
bool running = false;

class MutexLocked {
public:
  explicit MutexLocked(epicsMutexId m) : m_(m) {
    if (epicsMutexLock(m_) != epicsMutexLockOK)
      cantProceed("devKel: a lock of the records' board state failed\n");
  }
  ~MutexLocked() { epicsMutexUnlock(m_); }
  MutexLocked(const MutexLocked &) = delete;
  MutexLocked &operator=(const MutexLocked &) = delete;

private:
  epicsMutexId m_;
};

constexpr uint32_t kEventCodeMask = 0xFFu; // the code in the FIFOEvent register value

constexpr uint32_t irqSourceOf(Source s) {
  switch (s) {
  case Source::Event:
    return EVR_IRQ_EVENT;
  case Source::Overflow:
    return EVR_IRQ_FF;
  case Source::DataBuffer:
    return EVR_IRQ_DBUF;
  case Source::Violation:
    return EVR_IRQ_VIO;
  }
  return 0;
}

} // namespace

epicsTimeStamp toEpicsTime(const TimeBase &base, uint32_t seconds, uint32_t ticks) {
  // Ticks of a whole second or more (a timestamp counter that no event
  // resets at each second) carry into the seconds.
  const double whole = std::floor(static_cast<double>(ticks) / base.tickHz);
  const double sec = static_cast<double>(seconds) + whole + base.epoch - POSIX_TIME_AT_EPICS_EPOCH;
  const double ns = std::floor((static_cast<double>(ticks) - whole * base.tickHz) * 1e9 / base.tickHz);
  epicsTimeStamp ts;
  ts.secPastEpoch = sec <= 0 ? 0u : static_cast<epicsUInt32>(sec);
  ts.nsec = ns >= 1e9 ? 999999999u : static_cast<epicsUInt32>(ns);
  return ts;
}

Board::Board(kelBoard *tb)
    : tb_(tb), mutex_(epicsMutexMustCreate()), queued_(epicsEventMustCreate(epicsEventEmpty)) {
  for (IOSCANPVT &s : eventScan_)
    scanIoInit(&s);
  scanIoInit(&overflowScan_);
  scanIoInit(&dbufScan_);
  scanIoInit(&violationScan_);
  char name[8];
  for (int c = 0; c < kEventCodes; ++c) {
    snprintf(name, sizeof name, "%d", c);
    dbEvent_[c] = eventNameToHandle(name);
  }
}

Board *Board::find(const char *name) {
  MutexLocked locked(boardsLock());
  kelBoard *tb = kelBoardFind(name);
  if (tb == nullptr)
    return nullptr;
  for (Board *b = firstBoard; b != nullptr; b = b->next_)
    if (b->tb_ == tb)
      return b;
  auto *b = new Board(tb);
  if (kelBoardListen(tb, listener, b) != 0) {
    errlogPrintf("devKel: board %s has no room for another listener\n", name);
    delete b;
    return nullptr;
  }
  Board **end = &firstBoard;
  while (*end != nullptr)
    end = &(*end)->next_;
  *end = b;
  epicsThreadMustCreate("kelEvents", epicsThreadPriorityHigh, epicsThreadGetStackSize(epicsThreadStackMedium),
                        dispatchThread, b);
  return b;
}

Board *Board::timeSource() {
  MutexLocked locked(boardsLock());
  return timeBoard != nullptr ? timeBoard : firstBoard;
}

bool configureTime(const char *name, double tickHz, double epoch) {
  Board *b = Board::find(name);
  if (b == nullptr || !(tickHz > 0))
    return false;
  b->setTimeBase({tickHz, epoch});
  MutexLocked locked(boardsLock());
  timeBoard = b;
  return true;
}

void Board::iocRunning() {
  MutexLocked locked(boardsLock());
  running = true;
  for (Board *b = firstBoard; b != nullptr; b = b->next_)
    epicsEventSignal(b->queued_);
}

IOSCANPVT Board::sourceScan(Source s) {
  switch (s) {
  case Source::Overflow:
    return overflowScan_;
  case Source::DataBuffer:
    return dbufScan_;
  case Source::Violation:
    return violationScan_;
  case Source::Event:
    break;
  }
  return nullptr;
}

void Board::need(Source s) {
  Locked board(tb_);
  kelBoardEnableIrq(tb_, irqSourceOf(s), nullptr);
  if (s == Source::DataBuffer && board.regs() != nullptr) {
    // Receive mode on and reception started: the first buffer lands.
    EvrSetDBufMode(board.regs(), 1);
    EvrReceiveDBuf(board.regs(), 1);
  }
}

Arrival Board::lastArrival(int code) {
  MutexLocked locked(mutex_);
  return last_[code & kEventCodeMask];
}

uint32_t Board::overflows() {
  const uint32_t fifo = kelBoardGetCounts(tb_).overflows;
  MutexLocked locked(mutex_);
  return fifo + queueLost_;
}

bool Board::violationSeen() {
  MutexLocked locked(mutex_);
  return violation_;
}

void Board::clearViolation() {
  {
    MutexLocked locked(mutex_);
    violation_ = false;
  }
  push(Source::Violation, nullptr);
}

int Board::lastDataBuffer(char *bytes, size_t cap, bool *bad) {
  MutexLocked locked(mutex_);
  if (dbufSize_ < 0)
    return -1;
  memcpy(bytes, dbuf_, static_cast<size_t>(dbufSize_) < cap ? static_cast<size_t>(dbufSize_) : cap);
  *bad = dbufBad_;
  return dbufSize_;
}

void Board::setTimeBase(const TimeBase &base) {
  MutexLocked locked(mutex_);
  time_ = base;
}

TimeBase Board::timeBase() {
  MutexLocked locked(mutex_);
  return time_;
}

bool Board::arrivalTime(int code, epicsTimeStamp *ts) {
  MutexLocked locked(mutex_);
  const Arrival &a = code == epicsTimeEventBestTime ? latest_ : last_[code & kEventCodeMask];
  if (a.number == 0)
    return false;
  *ts = toEpicsTime(time_, a.seconds, a.ticks);
  return true;
}

// ---- the interrupt thread's side (board lock held) ----------------------------

void Board::push(Source s, const FIFOEvent *event) {
  MutexLocked locked(mutex_);
  if (count_ == kQueueDepth) {
    ++queueLost_;
    lossToShow_ = true;
    return;
  }
  Item &it = queue_[(head_ + count_) % kQueueDepth];
  it.source = s;
  it.code = event != nullptr ? event->EventCode & kEventCodeMask : 0;
  it.seconds = event != nullptr ? event->TimestampHigh : 0;
  it.ticks = event != nullptr ? event->TimestampLow : 0;
  ++count_;
  epicsEventSignal(queued_);
}

void Board::listener(void *self, kelBoard *board, const kelArrival *a) {
  auto *b = static_cast<Board *>(self);
  switch (a->source) {
  case EVR_IRQ_EVENT:
    b->push(Source::Event, &a->event);
    break;
  case EVR_IRQ_FF:
    b->push(Source::Overflow, nullptr);
    break;
  case EVR_IRQ_DBUF:
    b->dataBuffer(kelBoardRegs(board));
    break;
  case EVR_IRQ_VIO: {
    MutexLocked locked(b->mutex_);
    b->violation_ = true;
  }
    b->push(Source::Violation, nullptr);
    break;
  default:
    break;
  }
}

void Board::dataBuffer(volatile KelErRegs *pEr) {
  char bytes[EVR_DBUF_BYTES];
  const auto status = static_cast<uint32_t>(EvrGetDBufStatus(pEr));
  if ((status & EVR_DBUF_RXDBMODE) == 0 || (status & EVR_DBUF_RXDBDONE) == 0)
    return; // no buffer complete
  const int size = EvrGetDBuf(pEr, bytes, sizeof bytes);
  {
    MutexLocked locked(mutex_);
    dbufBad_ = size < 0;
    dbufSize_ = static_cast<int>(status & EVR_DBUF_RXDBSIZE);
    memcpy(dbuf_, bytes, static_cast<size_t>(dbufSize_));
  }
  // Reception ends with each buffer: start it again for the next one.
  EvrReceiveDBuf(pEr, 1);
  push(Source::DataBuffer, nullptr);
}

// ---- the queue's thread -------------------------------------------------------

void Board::dispatchThread(void *self) { static_cast<Board *>(self)->dispatch(); }

void Board::scanNow(IOSCANPVT scan) {
  for (int prio = NUM_CALLBACK_PRIORITIES - 1; prio >= 0; --prio)
    scanIoImmediate(scan, prio);
}

void Board::dispatch() {
  for (;;) {
    epicsEventMustWait(queued_);
    for (;;) {
      Item it;
      bool lost;
      {
        MutexLocked run(boardsLock());
        if (!running)
          break;
      }
      {
        MutexLocked locked(mutex_);
        if (count_ == 0)
          break;
        lost = lossToShow_;
        lossToShow_ = false;
        it = queue_[head_];
        head_ = (head_ + 1) % kQueueDepth;
        --count_;
        if (it.source == Source::Event) {
          Arrival &a = last_[it.code];
          a = {it.code, it.seconds, it.ticks, a.number + 1};
          latest_ = a;
        }
      }
      if (lost)
        scanNow(overflowScan_);
      switch (it.source) {
      case Source::Event:
        scanNow(eventScan_[it.code]);
        postEvent(dbEvent_[it.code]);
        break;
      case Source::Overflow:
        scanNow(overflowScan_);
        break;
      case Source::DataBuffer:
        scanNow(dbufScan_);
        break;
      case Source::Violation:
        scanNow(violationScan_);
        break;
      }
    }
  }
}

} // namespace devkel
