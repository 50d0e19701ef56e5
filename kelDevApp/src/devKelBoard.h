// devKelBoard.h - the records' side of one named board: the arrivals of each
// event code, the records bound to them, the received data buffer, the
// board's time as EPICS time.
//
// The interrupt handler hands every event taken out of the FIFO to the
// board's listener, which numbers it, notes it as its code's last arrival
// (the time TSE answers) and queues it in the records' queue, or counts it
// lost there when the queue is full; the interrupt thread waits for no
// record. The handler wakes the board's thread ("kelEvents") as it finds
// EVENT, before the FIFO is read (see kExpectNs); it takes the arrivals out in
// order, processes the records bound to the code (SCAN "I/O Intr") once for
// each, and posts the board's database event of the code, "<board>:<code>"
// (and the numbered event <code> when the board is the time source). What
// other threads queue (a violation cleared) and what came before iocInit it
// processes the same way. So every arrival processes each bound record once,
// in order, or is counted as lost at the queue (and once the queue drains
// the code's records are processed once more with the last arrival taken,
// so that its count is every arrival's). The records bound to the codes are
// processed in lots: the locks of all of them are taken once for up to
// kLotEvents arrivals, no arrival is begun once they have been held for
// kLotNs, and before the next lot they are left for kTurnNs to the threads
// that wait for them: a put to one of them waits at most one lot (and the
// processing of its last arrival) once its thread runs within the turn. A record held for
// long (a slow put, a slow link of its lock set) holds up that thread only:
// the handler goes on emptying the FIFO into the queue, and what the queue
// cannot hold is counted there, exactly. A received data buffer is copied
// into a queue of buffers of its own and delivered the same way.
#ifndef KEL_DEV_BOARD_H
#define KEL_DEV_BOARD_H

#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <dbLock.h>
#include <dbScan.h>
#include <epicsMutex.h>
#include <epicsTime.h>

#include "kelBoards.h"

namespace devkel {

constexpr int kEventCodes = 256;
constexpr size_t kQueueDepth = 4096;
constexpr size_t kDataBufferDepth = 16; // received buffers waiting for the records
// A lot: the arrivals processed under one hold of the records' locks.
constexpr size_t kLotEvents = 64;
constexpr uint64_t kLotNs = 500000; // no arrival begun once the lot is this old
// The locks left to the threads that wait for them, between two lots.
constexpr uint64_t kTurnNs = 50000;
// The queue's thread is woken as the handler finds EVENT, before it reads
// the first event out of the FIFO; woken so, it waits this long at most
// without sleeping for that event to be queued (its own wake-up, as long as
// a few FIFO reads, is then done by the time the event comes).
constexpr uint64_t kExpectNs = 50000;

// Board time: the seconds counter counts seconds from the epoch (POSIX
// seconds of the board's second 0), the timestamp counter ticks at tickHz
// and restarts every second. EPICS time of (seconds, ticks):
//   secPastEpoch = seconds + epoch - 631152000 + ticks / tickHz (whole part)
//   nsec         = (ticks modulo tickHz) * 1e9 / tickHz
// so a counter that is not restarted every second still gives the time.
struct TimeBase {
  double tickHz;
  double epoch;
};
inline constexpr TimeBase kDefaultTimeBase = {1000000.0, 0.0}; // 1 MHz, POSIX epoch
// A rate of 0 asks for the board's own (boardTickHz).
inline constexpr double kBoardTickHz = 0;

// Why tickHz and epoch cannot be a board's time base, or nullptr: the rate
// is 0 (the board's) or a finite 1 Hz .. 2^32 Hz (a 32-bit counter
// restarted every second), the epoch a whole POSIX second 0 .. 2^32 - 1.
const char *timeBaseError(double tickHz, double epoch);

// The rate of the timestamp counter by the board's settings: its event
// clock (the table's clockHz) over the divider EvCntPresc (0 counting as
// 1); 0 while the counter is taken from the distributed bus (Control
// DSDBUS), whose rate the board does not know.
double boardTickHz(double clockHz, uint32_t divider, bool fromBus);

// One event as it arrived: code, seconds and timestamp counters.
struct Arrival {
  uint32_t code;
  uint32_t seconds;
  uint32_t ticks;
  uint64_t number; // arrivals of this code so far, this one included
};

// A board's arrivals of every code so far: taken from the FIFO by the
// handler, and of them delivered to the records or lost at the records'
// queue; and the processings of a code's records with its last arrival
// after losses (shown).
struct EventTally {
  uint64_t taken;
  uint64_t delivered;
  uint64_t lost;
  uint64_t shown;
};

// Saturates at the ends of EPICS time.
epicsTimeStamp toEpicsTime(const TimeBase &base, uint32_t seconds, uint32_t ticks);

// The link's time. The link shifts each next second into the board's
// seconds shift register (codes mapped to SEC0 and SEC1) and at the start of
// the second sends the reset code (RESTS: the seconds counter loads the
// register, the timestamp counter restarts). The reset code goes into the
// FIFO too, so the handler sees each reset: it notes the seconds counter as
// it takes it (what the reset loaded) with the monotonic time it took it. The link's seconds are valid from
// the second of two resets in a row whose seconds are one apart and which came at most the window apart, and
// stay valid until a reset comes with other seconds or none comes within the window. Then the link's current
// time is the last reset's second plus the monotonic time since, capped below the next second: no register is
// read for it.
struct LinkReset {
  uint32_t second;    // EPICS second that the reset started
  uint64_t monotonic; // when the handler took it (epicsMonotonicGet, ns)
};
struct LinkClock {
  int code = -1;         // the reset code; -1: the link's time is not used
  uint64_t windowNs = 0; // the longest time between two resets
  LinkReset last = {};
  uint64_t resets = 0;   // taken since the code was set
  bool valid = false;    // the last two resets were one second apart
  bool wasValid = false; // once since the code was set
  // Notes a reset taken at monotonic time now.
  void reset(uint32_t second, uint64_t now);
  // The link's current time at monotonic time now; false while not valid.
  bool current(uint64_t now, epicsTimeStamp *ts) const;
};

enum class Source { Event, Overflow, QueueLoss, DataBuffer, DataBufferLoss, Violation };

// A received data buffer: its size and whether the board flagged it bad.
struct DataBuffer {
  int size;
  bool bad;
  char bytes[EVR_DBUF_BYTES];
};

// A board's lock for one scope; regs() is its window, or nullptr while the
// board is closed.
class Locked {
public:
  explicit Locked(kelBoard *b) : b_(b) { kelBoardLock(b_); }
  ~Locked() { kelBoardUnlock(b_); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
  volatile KelErRegs *regs() const { return kelBoardRegs(b_); }

private:
  kelBoard *b_;
};

class Board {
public:
  // The board of that name, attached to the table's board at first use;
  // nullptr when no board of that name is open.
  static Board *find(const char *name);
  // The board whose arrivals answer TSE: the one kelTimeConfig named last,
  // else the first board attached.
  static Board *timeSource();

  kelBoard *tableBoard() const { return tb_; }

  // The scan list of the records bound to an event code or a source. The
  // records of a code join it, but the board's thread processes them itself
  // (bind).
  IOSCANPVT eventScan(int code) { return eventScan_[code]; }
  // Binds a record to an event code, or unbinds it: as it joins or leaves
  // the code's scan list (get_ioint_info), its lock held or before the IOC
  // runs. The records of a code are processed in order of priority, highest
  // first, then of phase, as a scan list orders them.
  void bind(int code, dbCommon *prec, bool bound);
  IOSCANPVT sourceScan(Source s);
  // Enables the interrupt sources that bound records need.
  void need(Source s);

  // The last arrival of code delivered to the records (number 0: none yet);
  // its number counts every arrival taken from the FIFO, those lost at the
  // records' queue too.
  Arrival delivered(int code);
  // Interrupts that found the FIFO full, counted by the table's handler.
  uint32_t overflows();
  // Arrivals of events that found the records' queue full.
  uint32_t queueLost();
  EventTally eventTally();
  // Received data buffers that found the queue of buffers full.
  uint32_t dataBuffersLost();
  // Whether a violation interrupt came since the last clear.
  bool violationSeen();
  // Forgets the violation and processes the violation records again.
  void clearViolation();
  // The data buffer delivered last: copies up to cap bytes, returns the
  // size and whether the board flagged it bad (-1: none yet).
  int lastDataBuffer(char *bytes, size_t cap, bool *bad);

  // The time base asked for (kelTimeConfig; a rate of 0: the board's).
  void setTimeBase(const TimeBase &base);
  // The time base that EPICS time takes: the rate the board's settings
  // give, else the one asked for.
  TimeBase timeBase();
  // Takes the rate of the board's settings, as they are now, into the time
  // base; with report, one line on the error log when the rate asked for
  // is refused (the board's disagrees) or none can be had. Called when the
  // IOC runs, after the records have written the clock and the divider.
  void settleTickRate(bool report);
  // EPICS time of the last arrival of code (-1: best, any code) that the
  // handler took from the FIFO; false when none yet.
  bool arrivalTime(int code, epicsTimeStamp *ts);

  // The link's reset code and the longest time between two of its resets
  // (seconds, > 0); the link's seconds count from the next two resets.
  void setLinkClock(int code, double windowSeconds);
  // The window set, in seconds; 0 while none is.
  double linkWindow();
  // The link's current time (see LinkClock), without a register access;
  // false while the link's seconds are not valid.
  bool linkTime(epicsTimeStamp *ts);
  // Whether the IOC's current time is this board's link time: Link while
  // the board is the time source and its link's seconds are valid;
  // Fallback when they were valid once and are not now; else Waiting.
  enum class TimeFrom { Waiting, Link, Fallback };
  TimeFrom timeFrom();

  // Called when the IOC runs: the queue's thread starts processing.
  static void iocRunning();

private:
  explicit Board(kelBoard *tb);
  // The table's listener: on the interrupt thread, the board's lock held.
  static void listener(void *self, kelBoard *board, const kelArrival *arrival);
  // The table's before-events function: wakes the queue's thread early.
  static void beforeEvents(void *self, kelBoard *board);
  void event(const FIFOEvent &event, volatile KelErRegs *pEr);
  void dataBuffer(volatile KelErRegs *pEr);
  void push(Source s, const Arrival &arrival = {});
  void queue(Source s, const Arrival &arrival); // mutex_ held
  // A new event clock: once the IOC runs, one line says that the event
  // times keep their rate.
  static void clockChanged(void *self, kelBoard *board, double hz);
  static void dispatchThread(void *self);
  void drain();
  // Whether the queue's thread, finding nothing queued, is to stay awake for
  // an event that the handler is reading (mutex_ held): *until is when it
  // sleeps, *seen the items queued so far.
  bool expecting(uint64_t *until, uint32_t *seen) const;
  void awaitQueued(uint64_t until, uint32_t seen) const;
  // An arrival for the records: one from the queue, or the last one taken
  // of a code, shown once the queue has drained after a loss.
  struct Delivery {
    Arrival arrival;
    bool shown;
  };
  size_t runLot(const Delivery *lot, size_t i, size_t n);
  void processQueued();
  bool eventQueued(bool *loss);
  static void giveTurn();
  // Takes the locks of every record bound, once the bindings are as the
  // lot's lists hold them.
  void lockRecords();
  void unlockRecords();
  // Notes the arrival delivered; false when the bindings changed meanwhile.
  bool take(const Delivery &d);
  // Processes the records of an arrival of code and posts its events.
  void deliver(uint32_t code);
  static void scanNow(IOSCANPVT scan);

  struct Item {
    Source source;
    Arrival arrival; // of an event
  };

  kelBoard *tb_;
  Board *next_ = nullptr;
  IOSCANPVT eventScan_[kEventCodes] = {};
  IOSCANPVT overflowScan_ = nullptr, queueLossScan_ = nullptr, dbufScan_ = nullptr, dbufLossScan_ = nullptr,
            violationScan_ = nullptr;
  EVENTPVT boardEvent_[kEventCodes] = {}; // "<board>:<code>"
  EVENTPVT numberedEvent_[kEventCodes] = {};

  epicsMutexId mutex_; // the state below; a leaf: nothing is locked inside it
  // Posted when an item is queued while the queue's thread waits (idle_),
  // by other threads when they queue one, and when the IOC runs: the queue's
  // thread drains what is queued then.
  sem_t queued_;
  bool idle_ = false; // the queue's thread found the queue empty and waits
  // Set by beforeEvents, 0 once an item is queued: see kExpectNs.
  uint64_t expectUntil_ = 0;
  std::atomic<uint32_t> queuedItems_{0}; // items queued (or lost) so far
  Item queue_[kQueueDepth];
  size_t head_ = 0, count_ = 0;
  uint32_t queueLost_ = 0; // arrivals of events
  EventTally tally_ = {};
  bool overflowToShow_ = false;         // an overflow lost at the full queue: its records process
  bool queueLossToShow_ = false;        // arrivals lost at the full queue: their records process
  bool eventsLost_ = false;             // and, when the queue drains, the records of their codes
  Arrival taken_[kEventCodes] = {};     // by the handler
  Arrival latest_ = {};                 // by the handler, of any code
  Arrival delivered_[kEventCodes] = {}; // to the records
  bool violation_ = false;
  DataBuffer dbufs_[kDataBufferDepth] = {}; // received, waiting for the records
  size_t dbufHead_ = 0, dbufCount_ = 0;
  uint32_t dbufLost_ = 0;
  bool dbufLossToShow_ = false;
  DataBuffer shown_ = {-1, false, {}}; // delivered last
  TimeBase asked_ = {kBoardTickHz, kDefaultTimeBase.epoch};
  std::vector<dbCommon *> bound_[kEventCodes]; // by bind
  bool boundChanged_ = false;
  // The queue's thread's own: the records bound as of the lot, and the
  // locker of all of them (nullptr: none, or no memory for it).
  std::vector<dbCommon *> lotBound_[kEventCodes];
  dbLocker *locker_ = nullptr;
  TimeBase time_ = kDefaultTimeBase;

  // The link's clock, read by every current-time call: a lock of its own,
  // a leaf taken inside mutex_ by the handler and alone by the callers.
  epicsMutexId linkMutex_;
  LinkClock link_;
};

// Names the time base of a board and makes it the time source; before
// iocInit only, since EPICS never gives a record of TSE 1..255 or -1 a time
// older than one it gave before. Returns why it is refused, or nullptr.
const char *configureTime(const char *board, double tickHz, double epoch);

} // namespace devkel

#endif
