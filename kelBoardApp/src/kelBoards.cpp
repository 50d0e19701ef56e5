// kelBoards.cpp - the named boards, their locks, their interrupt enables and
// the interrupt handler that hands each arrival to the board's listeners.
#include "kelBoards.h"

#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include <epicsExit.h>
#include <errlog.h>

namespace {

// Handler assignments told apart per entry: the handler of an open is the
// one of slot opens % kSlots, so that a call of an earlier open's handler
// (one that began before that close, still waiting for the lock) finds
// itself out of date and leaves the board alone.
constexpr unsigned kSlots = 4;

// A function of the board's owners and its argument.
template <class Fn> struct Hook {
  Fn fn;
  void *arg;
};

} // namespace

struct kelBoard {
  // The lock, recursive by hand: a close gives up every hold of its thread
  // while the library closes the descriptor, and takes them back after.
  pthread_mutex_t mutex;
  std::atomic<pthread_t> owner;  // 0: none
  int holds;                     // the owner's, nested
  pthread_cond_t changed;        // served once more, or a close finished
  std::atomic<pthread_t> server; // the thread in the handler now, 0: none
  std::atomic<int> waiting;      // threads waiting for the lock
  bool yielding;                 // the handler waits until they have had it
  bool named;
  bool open;
  bool closing; // closed, the descriptor's close still running
  unsigned opens;
  char name[KEL_BOARD_NAME_MAX];
  char node[KEL_BOARD_NODE_MAX];
  int fd;
  KelErRegs *pEr;
  kelIrqScheme scheme;
  uint32_t listenerSources; // added by kelBoardEnableIrq
  uint32_t consoleSources;  // set by kelBoardSetConsoleIrq
  // The board's IrqEnable at open, and the bits that this program has
  // changed since (restored at close). A guest found another program's
  // enables and leaves the interrupts to it.
  uint32_t foundEnables;
  uint32_t changedEnables;
  bool guest;
  dev_t rdev; // the open node's device number; nodeLock's
  kelBoardCounts counts;
  EvrIrqDeliveryCounts delivery; // the library's, for this open
  bool readFailing;              // a failed read said, none since
  Hook<kelListener> listeners[KEL_MAX_LISTENERS];
  int listenerCount;
  Hook<kelBeforeEvents> beforeEvents[KEL_MAX_LISTENERS];
  int beforeEventsCount;
  Hook<kelAfterServe> afterServe[KEL_MAX_LISTENERS];
  int afterServeCount;
  double clockHz;
  Hook<kelClockWatcher> clockWatchers[KEL_MAX_LISTENERS];
  int clockWatcherCount;
  Hook<kelChangeWatcher> changeWatchers[KEL_MAX_LISTENERS];
  int changeWatcherCount;
};

namespace {

kelBoard boards[KEL_MAX_BOARDS];
// Guards naming: which entries are bound to which names. Taken before a
// board's lock, never inside one.
pthread_mutex_t tableLock = PTHREAD_MUTEX_INITIALIZER;
// Guards which node each open board holds (rdev, and the node's path
// beside it): taken inside a board's lock, and nothing inside it.
pthread_mutex_t nodeLock = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t initOnce = PTHREAD_ONCE_INIT;

// Events taken out of the FIFO per interrupt at most: the rest waits for the
// next interrupt, which the board raises at once after the re-arm (EVENT
// stays set while the FIFO holds events), so that the commands and records
// of the board get its lock in between.
constexpr uint64_t kEventsPerIrq = KEL_EVENTS_PER_IRQ;

// The flags handed on after the events, in this order.
constexpr uint32_t kFlagArrivals[] = {EVR_IRQ_FF, EVR_IRQ_DBUF, EVR_IRQ_VIO, EVR_IRQ_HB, EVR_IRQ_PULSE};

void closeAtExit(void *);

void initTable() {
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  for (kelBoard &b : boards) {
    pthread_mutex_init(&b.mutex, nullptr);
    pthread_cond_init(&b.changed, &ca);
    b.fd = -1;
    b.clockHz = KEL_DEFAULT_CLOCK_HZ;
  }
  pthread_condattr_destroy(&ca);
  epicsAtExit(closeAtExit, nullptr);
}

void initOnceTable() { pthread_once(&initOnce, initTable); }

bool ownedHere(const kelBoard &b) {
  return pthread_equal(b.owner.load(std::memory_order_relaxed), pthread_self());
}

void lock(kelBoard &b) {
  if (ownedHere(b)) {
    ++b.holds;
    return;
  }
  b.waiting.fetch_add(1, std::memory_order_relaxed);
  pthread_mutex_lock(&b.mutex);
  b.waiting.fetch_sub(1, std::memory_order_relaxed);
  b.owner.store(pthread_self(), std::memory_order_relaxed);
  b.holds = 1;
}

void unlock(kelBoard &b) {
  if (--b.holds > 0)
    return;
  b.owner.store(pthread_t{}, std::memory_order_relaxed);
  const bool handlerWaits = b.yielding;
  pthread_mutex_unlock(&b.mutex);
  if (handlerWaits)
    pthread_cond_broadcast(&b.changed);
}

// Every hold of this thread, given up around a wait on the mutex (which the
// caller makes): the holds to take back.
int release(kelBoard &b) {
  const int holds = b.holds;
  b.holds = 0;
  b.owner.store(pthread_t{}, std::memory_order_relaxed);
  return holds;
}

void reclaim(kelBoard &b, int holds) {
  b.owner.store(pthread_self(), std::memory_order_relaxed);
  b.holds = holds;
}

// Waits for b.changed with every hold given up, until the deadline or, with
// none, for good: false on time-out.
bool awaitChange(kelBoard &b, const timespec *deadline) {
  const int holds = release(b);
  const int waited = deadline ? pthread_cond_timedwait(&b.changed, &b.mutex, deadline)
                              : pthread_cond_wait(&b.changed, &b.mutex);
  reclaim(b, holds);
  return waited == 0;
}

// The handler's turn given to the threads waiting for the lock, for at most
// kTurnNs: a handler that the board interrupts again at once would
// otherwise take the lock back before they wake.
constexpr long kTurnNs = 1000000;

void yieldTurn(kelBoard &b) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_nsec += kTurnNs;
  if (deadline.tv_nsec >= 1000000000L) {
    ++deadline.tv_sec;
    deadline.tv_nsec -= 1000000000L;
  }
  b.yielding = true;
  while (b.waiting.load(std::memory_order_relaxed) > 0 && awaitChange(b, &deadline)) {
  }
  b.yielding = false;
}

class Held {
public:
  explicit Held(kelBoard &b) : b_(b) { lock(b_); }
  ~Held() { unlock(b_); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;

private:
  kelBoard &b_;
};

// Still the open that the handler began to serve: a listener may have
// closed the board (and the lock was given up meanwhile).
bool still(const kelBoard &b, unsigned opened) { return b.open && b.opens == opened; }

// Hands a to the listeners in order, until one of them closes the board.
void hand(kelBoard &b, unsigned opened, const kelArrival &a) {
  for (int i = 0; i < b.listenerCount && still(b, opened); ++i)
    b.listeners[i].fn(b.listeners[i].arg, &b, &a);
}

// What a handler call has served: EVENT when it found it (still to be
// cleared), and the events it took.
struct Served {
  uint32_t event;
  uint64_t taken;
};

// Serves one interrupt of b, its lock held: takes events out of the FIFO
// until it reads empty or kEventsPerIrq are taken, handing each on as it
// comes, then the other flags found, which it clears; EVENT is cleared by
// finish. False when the open it served is no longer the board's (a
// listener may have closed it).
bool serve(kelBoard &b, Served *served) {
  const unsigned opened = b.opens;
  const uint32_t flags = static_cast<uint32_t>(EvrGetIrqFlags(b.pEr)) & EVR_IRQ_SOURCES;
  *served = {flags & EVR_IRQ_EVENT, 0};
  if (flags == 0)
    return true;
  ++b.counts.interrupts;
  if (flags & EVR_IRQ_FF)
    ++b.counts.overflows;
  if (flags & EVR_IRQ_VIO) {
    ++b.counts.violations;
    epicsTimeGetCurrent(&b.counts.violationSeen);
  }
  if (flags & EVR_IRQ_HB) {
    ++b.counts.heartbeats;
    epicsTimeGetCurrent(&b.counts.heartbeatSeen);
    b.counts.heartbeatMonotonic = epicsMonotonicGet();
  }
  uint64_t taken = 0;
  if (flags & EVR_IRQ_EVENT) {
    for (int i = 0; i < b.beforeEventsCount && still(b, opened); ++i)
      b.beforeEvents[i].fn(b.beforeEvents[i].arg, &b);
    kelArrival a = {EVR_IRQ_EVENT, {}};
    while (taken < kEventsPerIrq && still(b, opened) && EvrGetFIFOEvent(b.pEr, &a.event) == 0) {
      ++taken;
      ++b.counts.events;
      hand(b, opened, a);
    }
    if (taken > 0)
      b.counts.eventsMonotonic = epicsMonotonicGet();
  }
  for (uint32_t source : kFlagArrivals)
    if (still(b, opened) && (flags & source))
      hand(b, opened, {source, {}});
  if (!still(b, opened))
    return false;
  served->taken = taken;
  if (const uint32_t others = flags & ~EVR_IRQ_EVENT)
    EvrClearIrqFlags(b.pEr, static_cast<int>(others));
  return true;
}

// Clears EVENT once the events taken are dealt with: the board keeps it set
// while the FIFO holds events.
void finish(kelBoard &b, const Served &served) {
  if (served.event == 0)
    return;
  const auto left = static_cast<uint32_t>(EvrClearIrqFlags(b.pEr, static_cast<int>(served.event)));
  if (served.taken == kEventsPerIrq && (left & EVR_IRQ_EVENT))
    ++b.counts.leftBehind;
}

void rearm(const kelBoard &b) {
  if (b.scheme == kelIrqDescriptor)
    EvrIrqFdHandled(b.fd);
  else
    EvrIrqHandled(b.fd);
}

// The after-serve functions, with every hold of the lock given up; whether
// the open served is still the board's once the lock is back.
bool runAfterServe(kelBoard &b, unsigned opened) {
  const int count = b.afterServeCount;
  if (count == 0)
    return true;
  const int holds = release(b);
  pthread_mutex_unlock(&b.mutex);
  pthread_cond_broadcast(&b.changed); // served once more
  // Entries are only ever added, each before the count that shows it.
  for (int i = 0; i < count; ++i)
    b.afterServe[i].fn(b.afterServe[i].arg, &b);
  b.waiting.fetch_add(1, std::memory_order_relaxed);
  pthread_mutex_lock(&b.mutex);
  b.waiting.fetch_sub(1, std::memory_order_relaxed);
  reclaim(b, holds);
  return still(b, opened);
}

// What the library's delivery thread met since the handler's last call: an
// interrupt served late is counted, a failed read counted and said in one
// line (the first of each run of them).
void noteDelivery(kelBoard &b) {
  EvrIrqDeliveryCounts now;
  if (EvrIrqGetDeliveryCounts(b.fd, &now) != 0)
    return;
  b.counts.lateServed += now.lateServed - b.delivery.lateServed;
  const unsigned failed = now.readFailures - b.delivery.readFailures;
  b.counts.readFailures += failed;
  b.delivery = now;
  if (failed > 0 && !b.readFailing)
    errlogPrintf(
        "%s: a read of the interrupt descriptor failed (return value %d%s%s); its interrupts go on\n", b.name,
        now.lastReadResult, now.lastReadErrno ? ": " : "",
        now.lastReadErrno ? strerror(now.lastReadErrno) : "");
  b.readFailing = failed > 0;
}

// The handler of one assignment: entry N, slot S. Both schemes call it
// alike; it learns nothing from its argument (the 4 bytes read, or SIGIO).
template <int N, unsigned S> void onIrq(int) {
  kelBoard &b = boards[N];
  Held held(b);
  if (b.waiting.load(std::memory_order_relaxed) > 0)
    yieldTurn(b);
  // Another thread's handler call may have given the lock up in a close.
  const pthread_t outer = b.server.exchange(pthread_self(), std::memory_order_relaxed);
  // EVENT's clear and the re-arm wait for the after-serve functions: the
  // board interrupts again once they are done.
  Served served;
  const bool current = b.open && b.opens % kSlots == S;
  if (current)
    noteDelivery(b);
  if (current && serve(b, &served) && runAfterServe(b, b.opens)) {
    finish(b, served);
    rearm(b);
  }
  b.server.store(outer, std::memory_order_relaxed);
  pthread_cond_broadcast(&b.changed);
}

template <int N, size_t... S>
constexpr std::array<EvrIrqHandler, kSlots> slotHandlers(std::index_sequence<S...>) {
  return {onIrq<N, S>...};
}

template <size_t... N> constexpr auto entryHandlers(std::index_sequence<N...>) {
  return std::array<std::array<EvrIrqHandler, kSlots>, sizeof...(N)>{
      slotHandlers<N>(std::make_index_sequence<kSlots>())...};
}

void takeInterrupts(kelBoard &b) {
  static constexpr auto handlers = entryHandlers(std::make_index_sequence<KEL_MAX_BOARDS>());
  const EvrIrqHandler handler = handlers[static_cast<size_t>(&b - boards)][b.opens % kSlots];
  if (b.scheme == kelIrqDescriptor)
    EvrIrqFdAssignHandler(b.fd, handler);
  else
    EvrIrqAssignHandler(b.pEr, b.fd, handler);
}

// IrqEnable as all asked: IRQEN with every source asked for, or nothing. A
// guest writes nothing.
int writeEnables(kelBoard &b) {
  if (b.guest)
    return EvrGetIrqEnable(b.pEr);
  const uint32_t sources = b.listenerSources | b.consoleSources;
  const uint32_t wanted = sources ? EVR_IRQ_IRQEN | sources : 0u;
  b.changedEnables |= (wanted ^ b.foundEnables) & ~EVR_IRQ_KEPT;
  return EvrIrqEnable(b.pEr, static_cast<int>(wanted));
}

// At close: the bits this program changed back as it found them, the rest
// as they are now (another program's).
void restoreEnables(kelBoard &b) {
  if (b.changedEnables == 0)
    return;
  const auto now = static_cast<uint32_t>(EvrGetIrqEnable(b.pEr));
  const uint32_t restored = (now & ~b.changedEnables) | (b.foundEnables & b.changedEnables);
  EvrIrqEnable(b.pEr, static_cast<int>(restored & ~EVR_IRQ_KEPT));
}

// One asker's sources (added to, or replaced), then IrqEnable as all asked.
int ask(kelBoard &b, uint32_t kelBoard::*asked, uint32_t sources, bool add, uint32_t *enables) {
  Held held(b);
  b.*asked = (add ? b.*asked : 0u) | (sources & EVR_IRQ_SOURCES);
  if (!b.open || b.guest)
    return -1;
  const int readBack = writeEnables(b);
  if (enables)
    *enables = static_cast<uint32_t>(readBack);
  return 0;
}

bool validName(const char *name) {
  const size_t len = strlen(name);
  return len > 0 && len < KEL_BOARD_NAME_MAX &&
         strspn(name, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") == len;
}

// The entry bound to name, binding a free one when the name is new (*fresh
// then true); nullptr when every entry is bound to another name.
kelBoard *entryFor(const char *name, bool *fresh) {
  pthread_mutex_lock(&tableLock);
  kelBoard *found = nullptr;
  *fresh = false;
  for (kelBoard &b : boards)
    if (b.named && strcmp(b.name, name) == 0)
      found = &b;
  for (kelBoard &b : boards) {
    if (found == nullptr && !b.named) {
      Held held(b);
      b.named = true;
      snprintf(b.name, sizeof b.name, "%s", name);
      found = &b;
      *fresh = true;
    }
  }
  pthread_mutex_unlock(&tableLock);
  return found;
}

// Unbinds a name that an open bound and that nothing uses: that open
// failed, and no open of the name came between.
void unbind(kelBoard &b) {
  pthread_mutex_lock(&tableLock);
  {
    Held held(b);
    if (!b.open && !b.closing && b.opens == 0 && b.listenerCount == 0 && b.listenerSources == 0 &&
        b.consoleSources == 0) {
      b.named = false;
      b.name[0] = '\0';
    }
  }
  pthread_mutex_unlock(&tableLock);
}

// A board's node is a character device.
bool isCharacterDevice(const char *node, int *err) {
  struct stat st;
  if (stat(node, &st) == 0) {
    *err = 0;
    return S_ISCHR(st.st_mode);
  }
  *err = errno;
  return false;
}

// Puts the reason into err; the open gives no board.
kelBoard *refuse(char *err, size_t errLen, const char *format, ...) __attribute__((format(printf, 3, 4)));
kelBoard *refuse(char *err, size_t errLen, const char *format, ...) {
  if (errLen > 0) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(err, errLen, format, ap);
    va_end(ap);
  }
  return nullptr;
}

// The device number of the open node fd (or, where fstat does not tell,
// of node's path); 0 when neither is a character device.
dev_t deviceOf(int fd, const char *node) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode))
    return st.st_rdev;
  if (stat(node, &st) == 0 && S_ISCHR(st.st_mode))
    return st.st_rdev;
  return 0;
}

// Takes rdev for b, or names the open board that holds it in *holder: one
// node, one board. A node whose number is not known is taken unchecked.
bool takeNode(kelBoard &b, dev_t rdev, char *holder, size_t holderLen) {
  pthread_mutex_lock(&nodeLock);
  const kelBoard *held = nullptr;
  for (const kelBoard &other : boards)
    if (rdev != 0 && &other != &b && other.rdev == rdev)
      held = &other;
  if (held != nullptr)
    snprintf(holder, holderLen, "'%s' (%s)", held->name, held->node);
  else
    b.rdev = rdev;
  pthread_mutex_unlock(&nodeLock);
  return held == nullptr;
}

void giveNode(kelBoard &b) {
  pthread_mutex_lock(&nodeLock);
  b.rdev = 0;
  pthread_mutex_unlock(&nodeLock);
}

kelBoard *openEntry(kelBoard &b, const char *node, kelIrqScheme scheme, int takeOver, char *err,
                    size_t errLen) {
  Held held(b);
  if (b.open)
    return refuse(err, errLen, "a board '%s' is open already", b.name);
  // A close on another thread: its end is waited for, except on the board's
  // own interrupt thread (a listener's open), which is refused.
  while (b.closing) {
    if (pthread_equal(b.server.load(std::memory_order_relaxed), pthread_self()))
      return refuse(err, errLen, "the board '%s' is still closing", b.name);
    awaitChange(b, nullptr);
  }
  if (b.open)
    return refuse(err, errLen, "a board '%s' is open already", b.name);
  int statErr = 0;
  if (!isCharacterDevice(node, &statErr)) {
    if (statErr)
      return refuse(err, errLen, "%s: cannot open and map the board (%s)", node, strerror(statErr));
    return refuse(err, errLen, "%s: is no character device (a board's device node)", node);
  }
  KelErRegs *pEr = nullptr;
  errno = 0;
  const int fd = EvrOpen(&pEr, node);
  if (fd < 0)
    return refuse(err, errLen, "%s: cannot open and map the board (%s)", node,
                  errno ? strerror(errno) : "refused");
  char holder[KEL_BOARD_NAME_MAX + KEL_BOARD_NODE_MAX + 8];
  {
    pthread_mutex_lock(&nodeLock);
    snprintf(b.node, sizeof b.node, "%s", node);
    pthread_mutex_unlock(&nodeLock);
  }
  if (!takeNode(b, deviceOf(fd, node), holder, sizeof holder)) {
    EvrClose(fd);
    return refuse(err, errLen, "%s: the board %s has this node open already", node, holder);
  }
  b.fd = fd;
  b.pEr = pEr;
  b.scheme = scheme;
  b.open = true;
  ++b.opens;
  b.delivery = {};
  b.readFailing = false;
  b.foundEnables = static_cast<uint32_t>(EvrGetIrqEnable(pEr)) & ~EVR_IRQ_KEPT;
  b.changedEnables = 0;
  b.guest = b.foundEnables != 0 && !takeOver;
  if (b.guest)
    return &b;
  writeEnables(b);
  takeInterrupts(b);
  if (const int refused = EvrIrqAssignResult()) {
    // No thread takes its interrupts: the open is undone, as if never made.
    kelBoardClose(&b);
    --b.opens;
    if (refused == EAGAIN)
      return refuse(err, errLen, "%s: no interrupt thread for the board (all %d delivery threads in use)",
                    node, EVR_MAX_FD_IRQ_THREADS);
    return refuse(err, errLen, "%s: no interrupt thread for the board (%s)", node, strerror(refused));
  }
  return &b;
}

template <class Fn>
int addHook(kelBoard &b, Hook<Fn> (&hooks)[KEL_MAX_LISTENERS], int &count, Hook<Fn> hook) {
  Held held(b);
  if (count == KEL_MAX_LISTENERS)
    return -1;
  hooks[count++] = hook;
  return 0;
}

// At exit every open board is closed as kelBoardClose does it: interrupts
// disabled, the lock given up while the descriptor closes.
void closeAtExit(void *) {
  for (kelBoard &b : boards)
    kelBoardClose(&b);
}

} // namespace

extern "C" {

kelBoard *kelBoardFind(const char *name) {
  initOnceTable();
  for (kelBoard &b : boards) {
    Held held(b);
    if (b.named && b.open && strcmp(b.name, name) == 0)
      return &b;
  }
  return nullptr;
}

kelBoard *kelBoardOpen(const char *name, const char *node, kelIrqScheme scheme, int takeOver, char *err,
                       size_t errLen) {
  initOnceTable();
  if (!validName(name))
    return refuse(err, errLen, "board: '%s' is no name (letters, digits, _ and -, at most %d)", name,
                  KEL_BOARD_NAME_MAX - 1);
  if (strlen(node) >= KEL_BOARD_NODE_MAX)
    return refuse(err, errLen, "node: longer than %d characters", KEL_BOARD_NODE_MAX - 1);
  bool fresh = false;
  kelBoard *b = entryFor(name, &fresh);
  if (b == nullptr)
    return refuse(err, errLen, "all %d board names are taken", KEL_MAX_BOARDS);
  kelBoard *opened = openEntry(*b, node, scheme, takeOver, err, errLen);
  if (opened == nullptr && fresh)
    unbind(*b);
  if (opened != nullptr)
    kelBoardChanged(opened);
  return opened;
}

int kelBoardClose(kelBoard *b) {
  Held held(*b);
  if (!b->open)
    return -1;
  b->open = false;
  b->closing = true;
  restoreEnables(*b);
  giveNode(*b);
  const int fd = b->fd;
  b->fd = -1;
  b->pEr = nullptr;
  pthread_cond_broadcast(&b->changed);
  // The library's close waits for no interrupt thread; the lock is given up
  // all the same, so that a handler call waiting for it gets it, finds the
  // board closed and returns while the descriptor closes.
  const int holds = release(*b);
  pthread_mutex_unlock(&b->mutex);
  const int result = EvrClose(fd);
  pthread_mutex_lock(&b->mutex);
  reclaim(*b, holds);
  b->closing = false;
  pthread_cond_broadcast(&b->changed);
  kelBoardChanged(b);
  return result;
}

void kelBoardLock(kelBoard *b) { lock(*b); }
void kelBoardUnlock(kelBoard *b) { unlock(*b); }

int kelBoardIsOpen(const kelBoard *b) { return b->open; }
const char *kelBoardName(const kelBoard *b) { return b->name; }
const char *kelBoardNode(const kelBoard *b) { return b->node; }
volatile KelErRegs *kelBoardRegs(const kelBoard *b) { return b->open ? b->pEr : nullptr; }
int kelBoardFd(const kelBoard *b) { return b->open ? b->fd : -1; }
kelIrqScheme kelBoardScheme(const kelBoard *b) { return b->scheme; }
int kelBoardIsGuest(const kelBoard *b) { return b->open && b->guest; }
uint32_t kelBoardFoundEnables(const kelBoard *b) { return b->foundEnables; }
int kelBoardIndex(const kelBoard *b) { return static_cast<int>(b - boards); }

kelBoard *kelBoardAt(int index) {
  initOnceTable();
  return index >= 0 && index < KEL_MAX_BOARDS ? &boards[index] : nullptr;
}

kelBoardCounts kelBoardGetCounts(const kelBoard *b) { return b->counts; }

int kelBoardListen(kelBoard *b, kelListener listener, void *arg) {
  return addHook(*b, b->listeners, b->listenerCount, {listener, arg});
}

int kelBoardBeforeEvents(kelBoard *b, kelBeforeEvents fn, void *arg) {
  return addHook(*b, b->beforeEvents, b->beforeEventsCount, {fn, arg});
}

int kelBoardAfterServe(kelBoard *b, kelAfterServe fn, void *arg) {
  return addHook(*b, b->afterServe, b->afterServeCount, {fn, arg});
}

int kelBoardEnableIrq(kelBoard *b, uint32_t sources, uint32_t *enables) {
  return ask(*b, &kelBoard::listenerSources, sources, true, enables);
}

int kelBoardSetConsoleIrq(kelBoard *b, uint32_t sources, uint32_t *enables) {
  return ask(*b, &kelBoard::consoleSources, sources, false, enables);
}

kelBoardIrqRequests kelBoardGetIrqRequests(const kelBoard *b) {
  return {b->listenerSources, b->consoleSources};
}

double kelBoardClockHz(const kelBoard *b) { return b->clockHz; }

int kelBoardSetClockHz(kelBoard *b, double hz) {
  if (!(hz >= KEL_MIN_CLOCK_HZ && hz <= KEL_MAX_CLOCK_HZ))
    return -1;
  Held held(*b);
  if (hz == b->clockHz)
    return 0;
  b->clockHz = hz;
  for (int i = 0; i < b->clockWatcherCount; ++i)
    b->clockWatchers[i].fn(b->clockWatchers[i].arg, b, hz);
  return 0;
}

int kelBoardWatchClock(kelBoard *b, kelClockWatcher watcher, void *arg) {
  return addHook(*b, b->clockWatchers, b->clockWatcherCount, {watcher, arg});
}

void kelBoardChanged(kelBoard *b) {
  Held held(*b);
  for (int i = 0; i < b->changeWatcherCount; ++i)
    b->changeWatchers[i].fn(b->changeWatchers[i].arg, b);
}

int kelBoardWatchChanges(kelBoard *b, kelChangeWatcher watcher, void *arg) {
  return addHook(*b, b->changeWatchers, b->changeWatcherCount, {watcher, arg});
}

int kelBoardAwaitIrq(kelBoard *b, double timeoutSeconds) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  const auto ns = static_cast<long long>(timeoutSeconds * 1e9) + t.tv_nsec;
  t.tv_sec += static_cast<time_t>(ns / 1000000000);
  t.tv_nsec = static_cast<long>(ns % 1000000000);
  return awaitChange(*b, &t) ? 0 : -1;
}

} // extern "C"
