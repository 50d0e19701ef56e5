// devKelBoard.cpp - the records' side of a named board: the queue of
// arrivals, its drain, the received data buffer and the board's time.
#include "devKelBoard.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <callback.h>
#include <cantProceed.h>
#include <dbAccess.h>
#include <dbCommon.h>
#include <epicsThread.h>
#include <epicsTime.h>
#include <errlog.h>

namespace devkel {

namespace {

epicsMutexId boardsLock() {
  static epicsMutexId m = epicsMutexMustCreate();
  return m;
}

Board *firstBoard = nullptr;
// The one kelTimeConfig named, else the first attached: read by every
// current-time call, without a lock.
std::atomic<Board *> timeBoard{nullptr};
std::atomic<bool> running{false};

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

// Staying awake for an event pays where another processor runs the handler
// meanwhile; on a single one it would only hold the handler up. Looked at
// once, on the first interrupt: the processors that the interrupt thread's
// affinity allows (the process's, unless a site pinned that thread alone).
bool awakeWorthwhile() {
  static const bool worthwhile = [] {
    cpu_set_t cpus;
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) > 1 : epicsThreadGetCPUs() > 1;
  }();
  return worthwhile;
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

constexpr uint32_t irqSourceOf(Source s) {
  switch (s) {
  case Source::Event:
    return EVR_IRQ_EVENT;
  case Source::Overflow:
    return EVR_IRQ_FF;
  case Source::DataBuffer:
  case Source::DataBufferLoss:
    return EVR_IRQ_DBUF;
  case Source::Violation:
    return EVR_IRQ_VIO;
  case Source::QueueLoss: // a loss of the records' side, no interrupt of its own
    break;
  }
  return 0;
}

} // namespace

// A time base's limits: a 32-bit counter restarted every second counts at
// most 2^32 ticks a second; the epoch is a POSIX second of 32 bits.
constexpr double kMinTickHz = 1.0;
constexpr double kMaxTickHz = 4294967296.0;
constexpr double kMaxEpoch = 4294967295.0;
constexpr double kLastEpicsSecond = 4294967295.0;

const char *timeBaseError(double tickHz, double epoch) {
  if (tickHz != kBoardTickHz && !(tickHz >= kMinTickHz && tickHz <= kMaxTickHz))
    return "the tick rate is not 0 (the board's) or a number of Hz from 1 to 4294967296";
  if (!(epoch >= 0 && epoch <= kMaxEpoch) || epoch != std::floor(epoch))
    return "the epoch is not a whole POSIX second from 0 to 4294967295";
  return nullptr;
}

double boardTickHz(double clockHz, uint32_t divider, bool fromBus) {
  if (fromBus)
    return kBoardTickHz;
  return clockHz / (divider > 1 ? divider : 1);
}

epicsTimeStamp toEpicsTime(const TimeBase &base, uint32_t seconds, uint32_t ticks) {
  // Ticks of a whole second or more (a timestamp counter that no event
  // resets at each second) carry into the seconds.
  const double whole = std::floor(static_cast<double>(ticks) / base.tickHz);
  const double sec = static_cast<double>(seconds) + whole + base.epoch - POSIX_TIME_AT_EPICS_EPOCH;
  const double ns = std::floor((static_cast<double>(ticks) - whole * base.tickHz) * 1e9 / base.tickHz);
  epicsTimeStamp ts;
  if (sec < 0)
    return {0, 0};
  if (sec > kLastEpicsSecond)
    return {static_cast<epicsUInt32>(kLastEpicsSecond), 999999999u};
  ts.secPastEpoch = static_cast<epicsUInt32>(sec);
  ts.nsec = ns >= 1e9 ? 999999999u : static_cast<epicsUInt32>(ns);
  return ts;
}

constexpr uint32_t kNsPerSecond = 1000000000u;
constexpr uint64_t kLastNsOfSecond = kNsPerSecond - 1;

void LinkClock::reset(uint32_t second, uint64_t now) {
  valid = resets != 0 && second == last.second + 1 && now - last.monotonic <= windowNs;
  wasValid = wasValid || valid;
  last = {second, now};
  ++resets;
}

bool LinkClock::current(uint64_t now, epicsTimeStamp *ts) const {
  if (!valid || now - last.monotonic > windowNs)
    return false;
  const uint64_t since = now - last.monotonic;
  *ts = {last.second, static_cast<epicsUInt32>(since < kLastNsOfSecond ? since : kLastNsOfSecond)};
  return true;
}

Board::Board(kelBoard *tb) : tb_(tb), mutex_(epicsMutexMustCreate()), linkMutex_(epicsMutexMustCreate()) {
  sem_init(&queued_, 0, 0);
  for (IOSCANPVT &s : eventScan_)
    scanIoInit(&s);
  scanIoInit(&overflowScan_);
  scanIoInit(&queueLossScan_);
  scanIoInit(&dbufScan_);
  scanIoInit(&dbufLossScan_);
  scanIoInit(&violationScan_);
  char board[KEL_BOARD_NAME_MAX];
  {
    Locked locked(tb_);
    snprintf(board, sizeof board, "%s", kelBoardName(tb_));
  }
  char name[KEL_BOARD_NAME_MAX + 8];
  for (int c = 0; c < kEventCodes; ++c) {
    snprintf(name, sizeof name, "%s:%d", board, c);
    boardEvent_[c] = eventNameToHandle(name);
    snprintf(name, sizeof name, "%d", c);
    numberedEvent_[c] = eventNameToHandle(name);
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
  // The listener stays, with b: without the early wake-up the queue's
  // thread is woken by the first item queued.
  kelBoardBeforeEvents(tb, beforeEvents, b);
  Board **end = &firstBoard;
  while (*end != nullptr)
    end = &(*end)->next_;
  *end = b;
  {
    Locked board(tb);
    kelBoardWatchClock(tb, clockChanged, b);
  }
  Board *none = nullptr;
  timeBoard.compare_exchange_strong(none, b);
  b->settleTickRate(false);
  epicsThreadMustCreate("kelEvents", epicsThreadPriorityHigh, epicsThreadGetStackSize(epicsThreadStackMedium),
                        dispatchThread, b);
  return b;
}

Board *Board::timeSource() { return timeBoard.load(); }

const char *configureTime(const char *name, double tickHz, double epoch) {
  if (const char *why = timeBaseError(tickHz, epoch))
    return why;
  {
    MutexLocked locked(boardsLock());
    if (running.load())
      return "the IOC runs: a time base is set before iocInit";
  }
  Board *b = Board::find(name);
  if (b == nullptr)
    return "no board of that name is open";
  b->setTimeBase({tickHz, epoch});
  timeBoard.store(b);
  return nullptr;
}

void Board::clockChanged(void *self, kelBoard *board, double hz) {
  auto *b = static_cast<Board *>(self);
  if (!running.load())
    return;
  MutexLocked locked(b->mutex_);
  errlogPrintf("devKel: board %s: event clock now %g Hz: event times keep %g Hz until the IOC restarts\n",
               kelBoardName(board), hz, b->time_.tickHz);
}

void Board::iocRunning() {
  MutexLocked locked(boardsLock());
  for (Board *b = firstBoard; b != nullptr; b = b->next_)
    b->settleTickRate(true);
  running.store(true);
  for (Board *b = firstBoard; b != nullptr; b = b->next_)
    sem_post(&b->queued_);
}

IOSCANPVT Board::sourceScan(Source s) {
  switch (s) {
  case Source::Overflow:
    return overflowScan_;
  case Source::QueueLoss:
    return queueLossScan_;
  case Source::DataBuffer:
    return dbufScan_;
  case Source::DataBufferLoss:
    return dbufLossScan_;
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

Arrival Board::delivered(int code) {
  MutexLocked locked(mutex_);
  return delivered_[code & kEventCodeMask];
}

uint32_t Board::overflows() {
  Locked board(tb_); // the handler counts under the board's lock
  return kelBoardGetCounts(tb_).overflows;
}

uint32_t Board::queueLost() {
  MutexLocked locked(mutex_);
  return queueLost_;
}

EventTally Board::eventTally() {
  MutexLocked locked(mutex_);
  return tally_;
}

uint32_t Board::dataBuffersLost() {
  MutexLocked locked(mutex_);
  return dbufLost_;
}

bool Board::violationSeen() {
  MutexLocked locked(mutex_);
  return violation_;
}

void Board::clearViolation() {
  MutexLocked locked(mutex_);
  violation_ = false;
  queue(Source::Violation, {});
}

int Board::lastDataBuffer(char *bytes, size_t cap, bool *bad) {
  MutexLocked locked(mutex_);
  if (shown_.size < 0)
    return -1;
  const auto size = static_cast<size_t>(shown_.size);
  memcpy(bytes, shown_.bytes, size < cap ? size : cap);
  *bad = shown_.bad;
  return shown_.size;
}

void Board::setTimeBase(const TimeBase &base) {
  {
    MutexLocked locked(mutex_);
    asked_ = base;
  }
  settleTickRate(false);
}

void Board::settleTickRate(bool report) {
  Locked board(tb_);
  volatile KelErRegs *pEr = board.regs();
  const double clockHz = kelBoardClockHz(tb_);
  const uint32_t divider = pEr != nullptr ? static_cast<uint32_t>(EvrGetTimestampDivider(pEr)) : 0;
  const bool fromBus = pEr != nullptr && (static_cast<uint32_t>(EvrGetControl(pEr)) & EVR_CTRL_DSDBUS) != 0;
  const double own = boardTickHz(clockHz, divider, fromBus);
  MutexLocked locked(mutex_);
  const double asked = asked_.tickHz;
  time_.epoch = asked_.epoch;
  if (own != kBoardTickHz)
    time_.tickHz = own;
  else if (asked != kBoardTickHz)
    time_.tickHz = asked;
  else
    time_.tickHz = boardTickHz(clockHz, divider, false);
  if (!report)
    return;
  if (own != kBoardTickHz && asked != kBoardTickHz && asked != own)
    errlogPrintf(
        "devKel: board %s: kelTimeConfig's tick rate %g Hz refused: the timestamp counter ticks at %g "
        "Hz (event clock %g Hz over EvCntPresc %u), which event times take\n",
        kelBoardName(tb_), asked, own, clockHz, divider);
  else if (own == kBoardTickHz && asked == kBoardTickHz)
    errlogPrintf("devKel: board %s: the timestamp counter counts the distributed bus, whose rate only "
                 "kelTimeConfig can give: event times take the event clock over EvCntPresc, %g Hz\n",
                 kelBoardName(tb_), time_.tickHz);
}

TimeBase Board::timeBase() {
  MutexLocked locked(mutex_);
  return time_;
}

bool Board::arrivalTime(int code, epicsTimeStamp *ts) {
  MutexLocked locked(mutex_);
  const Arrival &a = code == epicsTimeEventBestTime ? latest_ : taken_[code & kEventCodeMask];
  if (a.number == 0)
    return false;
  *ts = toEpicsTime(time_, a.seconds, a.ticks);
  return true;
}

void Board::setLinkClock(int code, double windowSeconds) {
  MutexLocked locked(linkMutex_);
  link_ = {};
  link_.code = code;
  link_.windowNs = static_cast<uint64_t>(windowSeconds * kNsPerSecond);
}

double Board::linkWindow() {
  MutexLocked locked(linkMutex_);
  return static_cast<double>(link_.windowNs) / kNsPerSecond;
}

bool Board::linkTime(epicsTimeStamp *ts) {
  const uint64_t now = epicsMonotonicGet();
  MutexLocked locked(linkMutex_);
  return link_.current(now, ts);
}

Board::TimeFrom Board::timeFrom() {
  const uint64_t now = epicsMonotonicGet();
  const bool source = timeSource() == this;
  MutexLocked locked(linkMutex_);
  epicsTimeStamp ts;
  if (source && link_.current(now, &ts))
    return TimeFrom::Link;
  return link_.wasValid ? TimeFrom::Fallback : TimeFrom::Waiting;
}

// ---- the interrupt thread's side (board lock held) ----------------------------

void Board::push(Source s, const Arrival &arrival) {
  MutexLocked locked(mutex_);
  queue(s, arrival);
}

// Queues the item, or counts it lost, and wakes the queue's thread if it
// waits.
void Board::queue(Source s, const Arrival &arrival) {
  if (count_ == kQueueDepth) {
    // An overflow lost here is counted by the handler already, and a
    // violation stays flagged: only lost arrivals count.
    if (s == Source::Event) {
      ++queueLost_;
      ++tally_.lost;
      eventsLost_ = true;
      queueLossToShow_ = true;
    } else if (s == Source::Overflow) {
      overflowToShow_ = true;
    }
  } else {
    queue_[(head_ + count_) % kQueueDepth] = {s, arrival};
    ++count_;
  }
  expectUntil_ = 0;
  queuedItems_.fetch_add(1, std::memory_order_release);
  if (idle_) {
    idle_ = false;
    sem_post(&queued_);
  }
}

void Board::listener(void *self, kelBoard *board, const kelArrival *a) {
  auto *b = static_cast<Board *>(self);
  switch (a->source) {
  case EVR_IRQ_EVENT:
    b->event(a->event, kelBoardRegs(board));
    break;
  case EVR_IRQ_FF:
    b->push(Source::Overflow);
    break;
  case EVR_IRQ_DBUF:
    b->dataBuffer(kelBoardRegs(board));
    break;
  case EVR_IRQ_VIO: {
    MutexLocked locked(b->mutex_);
    b->violation_ = true;
  }
    b->push(Source::Violation);
    break;
  default:
    break;
  }
}

void Board::beforeEvents(void *self, kelBoard *) {
  auto *b = static_cast<Board *>(self);
  if (!awakeWorthwhile())
    return;
  MutexLocked locked(b->mutex_);
  b->expectUntil_ = epicsMonotonicGet() + kExpectNs;
  if (b->idle_) {
    b->idle_ = false;
    sem_post(&b->queued_);
  }
}

// Numbered and timed as the handler takes it from the FIFO, whether or not
// the records' queue has room for it.
void Board::event(const FIFOEvent &e, volatile KelErRegs *pEr) {
  const uint32_t code = e.EventCode & kEventCodeMask;
  MutexLocked locked(mutex_);
  Arrival &taken = taken_[code];
  taken = {code, e.TimestampHigh, e.TimestampLow, taken.number + 1};
  latest_ = taken;
  ++tally_.taken;
  queue(Source::Event, taken);
  MutexLocked link(linkMutex_);
  // The reset's second is what the seconds counter loaded at it, read as
  // the handler takes the reset: the FIFO entry's stamp may be the counters
  // before the reset, whose seconds are the last ones loaded, stale after a
  // link that started anew.
  if (static_cast<int>(code) == link_.code && pEr != nullptr)
    link_.reset(toEpicsTime(time_, static_cast<uint32_t>(EvrGetSecondsCounter(pEr)), 0).secPastEpoch,
                epicsMonotonicGet());
}

void Board::dataBuffer(volatile KelErRegs *pEr) {
  const auto status = static_cast<uint32_t>(EvrGetDBufStatus(pEr));
  if ((status & EVR_DBUF_RXDBMODE) == 0 || (status & EVR_DBUF_RXDBDONE) == 0)
    return; // no buffer complete
  DataBuffer buffer;
  buffer.bad = EvrGetDBuf(pEr, buffer.bytes, sizeof buffer.bytes) < 0;
  buffer.size = static_cast<int>(status & EVR_DBUF_RXDBSIZE);
  // Reception ends with each buffer: start it again for the next one.
  EvrReceiveDBuf(pEr, 1);
  MutexLocked locked(mutex_);
  if (dbufCount_ == kDataBufferDepth || count_ == kQueueDepth) {
    ++dbufLost_;
    dbufLossToShow_ = true;
  } else {
    dbufs_[(dbufHead_ + dbufCount_) % kDataBufferDepth] = buffer;
    ++dbufCount_;
    queue(Source::DataBuffer, {});
  }
}

// ---- the queue's drain ----------------------------------------------------------

// The queue's thread: woken when an item is queued while it waits, and when
// the IOC runs.
void Board::dispatchThread(void *self) {
  auto *b = static_cast<Board *>(self);
  for (;;) {
    while (sem_wait(&b->queued_) != 0) {
    }
    b->drain();
  }
}

bool Board::expecting(uint64_t *until, uint32_t *seen) const {
  if (expectUntil_ == 0 || epicsMonotonicGet() >= expectUntil_)
    return false;
  *until = expectUntil_;
  *seen = queuedItems_.load(std::memory_order_relaxed);
  return true;
}

void Board::awaitQueued(uint64_t until, uint32_t seen) const {
  while (queuedItems_.load(std::memory_order_acquire) == seen && epicsMonotonicGet() < until)
    relax();
}

void Board::scanNow(IOSCANPVT scan) {
  for (int prio = NUM_CALLBACK_PRIORITIES - 1; prio >= 0; --prio)
    scanIoImmediate(scan, prio);
}

void Board::deliver(uint32_t code) {
  if (interruptAccept)
    for (dbCommon *prec : lotBound_[code]) {
      if (locker_ == nullptr)
        dbScanLock(prec);
      dbProcess(prec);
      if (locker_ == nullptr)
        dbScanUnlock(prec);
    }
  postEvent(boardEvent_[code]);
  if (timeSource() == this)
    postEvent(numberedEvent_[code]);
}

void Board::bind(int code, dbCommon *prec, bool bound) {
  MutexLocked locked(mutex_);
  std::vector<dbCommon *> &records = bound_[code & kEventCodeMask];
  records.erase(std::remove(records.begin(), records.end(), prec), records.end());
  if (bound)
    records.insert(std::find_if(records.begin(), records.end(),
                                [prec](const dbCommon *r) {
                                  return r->prio < prec->prio ||
                                         (r->prio == prec->prio && r->phas > prec->phas);
                                }),
                   prec);
  boundChanged_ = true;
}

// A record is bound or unbound with its lock held: once every lock is
// taken and the lists are still as bound, they stay so for the lot. A
// record bound anew meanwhile joins the next lot.
void Board::lockRecords() {
  for (;;) {
    bool rebind;
    {
      MutexLocked locked(mutex_);
      rebind = boundChanged_;
      boundChanged_ = false;
      if (rebind)
        for (int c = 0; c < kEventCodes; ++c)
          lotBound_[c] = bound_[c];
    }
    if (rebind) {
      std::vector<dbCommon *> all;
      for (const std::vector<dbCommon *> &records : lotBound_)
        all.insert(all.end(), records.begin(), records.end());
      if (locker_ != nullptr)
        dbLockerFree(locker_);
      locker_ = all.empty() ? nullptr : dbLockerAlloc(all.data(), all.size(), 0);
    }
    if (locker_ != nullptr)
      dbScanLockMany(locker_);
    {
      MutexLocked locked(mutex_);
      if (!boundChanged_)
        return;
    }
    unlockRecords();
  }
}

void Board::unlockRecords() {
  if (locker_ != nullptr)
    dbScanUnlockMany(locker_);
}

bool Board::take(const Delivery &d) {
  MutexLocked locked(mutex_);
  if (boundChanged_)
    return false;
  delivered_[d.arrival.code] = d.arrival;
  ++(d.shown ? tally_.shown : tally_.delivered);
  return true;
}

// Processes lot[i..n) with the records' locks held, until the lot is
// kLotNs old or the bindings change: where it stopped.
size_t Board::runLot(const Delivery *lot, size_t i, size_t n) {
  const uint64_t start = epicsMonotonicGet();
  while (i < n && take(lot[i])) {
    deliver(lot[i].arrival.code);
    ++i;
    if (epicsMonotonicGet() - start >= kLotNs)
      break;
  }
  return i;
}

// Whether events wait at the queue's head; *loss: whether a loss waits to be
// shown.
bool Board::eventQueued(bool *loss) {
  MutexLocked locked(mutex_);
  *loss = overflowToShow_ || queueLossToShow_ || dbufLossToShow_;
  return count_ != 0 && queue_[head_].source == Source::Event;
}

// A mutex given up is not handed to the thread that waits for it: the one
// that gave it up takes it again first unless it waits a while.
void Board::giveTurn() { epicsThreadSleep(kTurnNs * 1e-9); }

// The events at the queue's head, in lots: with the records' locks taken,
// up to kLotEvents of them are taken out of the queue and processed; what a
// lot did not begin, the next one does first, after a turn of the threads
// that wait for the locks (puts, scans). A loss to show ends the lots once
// a lot is done, so that its records are processed while events still flood
// in, and the drain comes back.
void Board::processQueued() {
  Delivery lot[kLotEvents];
  size_t begun = 0, n = 0;
  for (;;) {
    lockRecords();
    if (begun == n) {
      begun = n = 0;
      MutexLocked locked(mutex_);
      for (; n < kLotEvents && count_ != 0 && queue_[head_].source == Source::Event; --count_) {
        lot[n++] = {queue_[head_].arrival, false};
        head_ = (head_ + 1) % kQueueDepth;
      }
    }
    if (n != 0)
      begun = runLot(lot, begun, n);
    unlockRecords();
    bool loss = false;
    if (begun == n && !eventQueued(&loss))
      return;
    giveTurn();
    if (begun == n && loss)
      return;
  }
}

// Drains the queue until it finds it empty, and then waits to be woken:
// every item is processed once, in order of arrival.
void Board::drain() {
  if (!running.load())
    return;
  Delivery shown[kEventCodes];
  for (;;) {
    Item other{};
    bool events, haveOther = false, overflowLost, queueLost, dbufLost, awake = false;
    uint64_t until = 0;
    uint32_t seen = 0;
    size_t nShown = 0;
    {
      MutexLocked locked(mutex_);
      overflowLost = overflowToShow_;
      queueLost = queueLossToShow_;
      dbufLost = dbufLossToShow_;
      overflowToShow_ = queueLossToShow_ = dbufLossToShow_ = false;
      events = count_ != 0 && queue_[head_].source == Source::Event;
      if (!events && count_ != 0) {
        other = queue_[head_];
        haveOther = true;
        head_ = (head_ + 1) % kQueueDepth;
        --count_;
      }
      if (haveOther && other.source == Source::DataBuffer) {
        shown_ = dbufs_[dbufHead_];
        dbufHead_ = (dbufHead_ + 1) % kDataBufferDepth;
        --dbufCount_;
      }
      if (!events && !haveOther && eventsLost_) {
        // Drained after arrivals were lost: the records of their codes get
        // the last one taken, so that the count shows every arrival.
        eventsLost_ = false;
        for (uint32_t c = 0; c < kEventCodes; ++c)
          if (taken_[c].number > delivered_[c].number)
            shown[nShown++] = {taken_[c], true};
      }
      if (!events && !haveOther && nShown == 0 && !overflowLost && !queueLost && !dbufLost) {
        if (!expecting(&until, &seen)) {
          idle_ = true;
          return;
        }
        awake = true;
      }
    }
    if (awake) {
      awaitQueued(until, seen);
      continue;
    }
    if (overflowLost)
      scanNow(overflowScan_);
    if (queueLost)
      scanNow(queueLossScan_);
    if (dbufLost)
      scanNow(dbufLossScan_);
    if (events)
      processQueued();
    for (size_t i = 0; i < nShown;) {
      lockRecords();
      i = runLot(shown, i, std::min(nShown, i + kLotEvents));
      unlockRecords();
      if (i < nShown)
        giveTurn();
    }
    if (!haveOther)
      continue;
    switch (other.source) {
    case Source::Overflow:
      scanNow(overflowScan_);
      break;
    case Source::DataBuffer:
      scanNow(dbufScan_);
      break;
    case Source::Violation:
      scanNow(violationScan_);
      break;
    case Source::Event:
    case Source::QueueLoss:
    case Source::DataBufferLoss:
      break;
    }
  }
}

} // namespace devkel
