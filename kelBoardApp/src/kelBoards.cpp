// kelBoards.cpp - the named boards, their locks and the interrupt handler
// that hands each arrival to the board's listeners.
#include "kelBoards.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "kelsim.h"

struct kelBoard {
  pthread_mutex_t lock;
  pthread_cond_t served; // the handler has served the board once more
  bool named;
  bool open;
  char name[KEL_BOARD_NAME_MAX];
  char node[KEL_BOARD_NODE_MAX];
  int fd;
  KelErRegs *pEr;
  kelIrqScheme scheme;
  uint32_t sources; // asked for by kelBoardEnableIrq
  kelBoardCounts counts;
  struct {
    kelListener fn;
    void *arg;
  } listeners[KEL_MAX_LISTENERS];
  int listenerCount;
};

namespace {

kelBoard boards[KEL_MAX_BOARDS];
// Guards naming: which entries are bound to which names.
pthread_mutex_t tableLock = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t initOnce = PTHREAD_ONCE_INIT;

// The flags handed on after the events, in this order.
constexpr uint32_t kFlagArrivals[] = {EVR_IRQ_FF, EVR_IRQ_DBUF, EVR_IRQ_VIO, EVR_IRQ_HB, EVR_IRQ_PULSE};

void initTable() {
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_RECURSIVE);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  for (kelBoard &b : boards) {
    pthread_mutex_init(&b.lock, &ma);
    pthread_cond_init(&b.served, &ca);
    b.fd = -1;
  }
  pthread_condattr_destroy(&ca);
  pthread_mutexattr_destroy(&ma);
}

void initOnceTable() { pthread_once(&initOnce, initTable); }

class Held {
public:
  explicit Held(kelBoard &b) : b_(b) { pthread_mutex_lock(&b_.lock); }
  ~Held() { pthread_mutex_unlock(&b_.lock); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;

private:
  kelBoard &b_;
};

void hand(kelBoard &b, const kelArrival &a) {
  for (int i = 0; i < b.listenerCount; ++i)
    b.listeners[i].fn(b.listeners[i].arg, &b, &a);
}

// Serves one interrupt of b, its lock held: takes the events out of the FIFO
// until it reads empty, handing each on as it comes, then the other flags
// found, which it clears. A listener may close the board: serving stops
// there. Re-arming is the caller's, by the board's scheme, while b is open.
void serve(kelBoard &b) {
  const uint32_t flags = static_cast<uint32_t>(EvrGetIrqFlags(b.pEr)) & EVR_IRQ_SOURCES;
  if (flags == 0)
    return;
  ++b.counts.interrupts;
  if (flags & EVR_IRQ_FF)
    ++b.counts.overflows;
  if (flags & EVR_IRQ_EVENT) {
    kelArrival a = {EVR_IRQ_EVENT, {}};
    while (b.open && EvrGetFIFOEvent(b.pEr, &a.event) == 0) {
      ++b.counts.events;
      hand(b, a);
    }
  }
  for (uint32_t source : kFlagArrivals)
    if (b.open && (flags & source))
      hand(b, {source, {}});
  if (b.open)
    EvrClearIrqFlags(b.pEr, static_cast<int>(flags));
}

// Descriptor scheme: one handler per entry, since the handler learns only
// the 4 bytes read.
template <int N> void onDescriptorIrq(int) {
  kelBoard &b = boards[N];
  Held held(b);
  if (b.open && b.scheme == kelIrqDescriptor)
    serve(b);
  if (b.open && b.scheme == kelIrqDescriptor)
    EvrIrqFdHandled(b.fd);
  pthread_cond_broadcast(&b.served);
}

template <size_t... N> constexpr auto descriptorHandlers(std::index_sequence<N...>) {
  return std::array<EvrIrqHandler, sizeof...(N)>{onDescriptorIrq<N>...};
}

// Signal scheme: a SIGIO does not tell which board raised it, so the handler
// serves every board of the scheme and re-arms each.
void onSignalIrq(int) {
  for (kelBoard &b : boards) {
    Held held(b);
    if (b.open && b.scheme == kelIrqSignal)
      serve(b);
    if (b.open && b.scheme == kelIrqSignal)
      EvrIrqHandled(b.fd);
    pthread_cond_broadcast(&b.served);
  }
}

void takeInterrupts(kelBoard &b) {
  static constexpr auto handlers = descriptorHandlers(std::make_index_sequence<KEL_MAX_BOARDS>());
  if (b.scheme == kelIrqDescriptor)
    EvrIrqFdAssignHandler(b.fd, handlers[static_cast<size_t>(&b - boards)]);
  else
    EvrIrqAssignHandler(b.pEr, b.fd, onSignalIrq);
}

bool validName(const char *name) {
  const size_t len = strlen(name);
  return len > 0 && len < KEL_BOARD_NAME_MAX &&
         strspn(name, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") == len;
}

// The entry bound to name, binding a free one when the name is new; nullptr
// when every entry is bound to another name.
kelBoard *entryFor(const char *name) {
  pthread_mutex_lock(&tableLock);
  kelBoard *found = nullptr;
  for (kelBoard &b : boards)
    if (b.named && strcmp(b.name, name) == 0)
      found = &b;
  for (kelBoard &b : boards) {
    if (found == nullptr && !b.named) {
      Held held(b);
      b.named = true;
      snprintf(b.name, sizeof b.name, "%s", name);
      found = &b;
    }
  }
  pthread_mutex_unlock(&tableLock);
  return found;
}

// The simulated board's list of nodes, when the simulator is in the process
// (linked, or loaded with LD_PRELOAD); nullptr otherwise.
decltype(&kelsim_node_board) simNodeBoard() {
  static const auto found =
      reinterpret_cast<decltype(&kelsim_node_board)>(dlsym(RTLD_DEFAULT, "kelsim_node_board"));
  return found;
}

// A board's node is a character device. The simulated board's nodes exist
// only for the simulator in the process, which may not answer stat: its own
// list of nodes then says.
bool isCharacterDevice(const char *node, int *err) {
  struct stat st;
  if (stat(node, &st) == 0) {
    *err = 0;
    return S_ISCHR(st.st_mode);
  }
  *err = errno;
  if (simNodeBoard() != nullptr && simNodeBoard()(node) >= 0) {
    *err = 0;
    return true;
  }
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

kelBoard *kelBoardOpen(const char *name, const char *node, kelIrqScheme scheme, char *err, size_t errLen) {
  initOnceTable();
  if (!validName(name))
    return refuse(err, errLen, "board: '%s' is no name (letters, digits, _ and -, at most %d)", name,
                  KEL_BOARD_NAME_MAX - 1);
  if (strlen(node) >= KEL_BOARD_NODE_MAX)
    return refuse(err, errLen, "node: longer than %d characters", KEL_BOARD_NODE_MAX - 1);
  kelBoard *b = entryFor(name);
  if (b == nullptr)
    return refuse(err, errLen, "all %d board names are taken", KEL_MAX_BOARDS);
  Held held(*b);
  if (b->open)
    return refuse(err, errLen, "a board '%s' is open already", name);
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
  snprintf(b->node, sizeof b->node, "%s", node);
  b->fd = fd;
  b->pEr = pEr;
  b->scheme = scheme;
  b->counts = {};
  b->open = true;
  takeInterrupts(*b);
  if (b->sources)
    EvrIrqEnable(b->pEr, static_cast<int>(EVR_IRQ_IRQEN | b->sources));
  return b;
}

int kelBoardClose(kelBoard *b) {
  Held held(*b);
  if (!b->open)
    return -1;
  const int result = EvrClose(b->fd);
  b->open = false;
  b->fd = -1;
  b->pEr = nullptr;
  pthread_cond_broadcast(&b->served);
  return result;
}

void kelBoardLock(kelBoard *b) { pthread_mutex_lock(&b->lock); }
void kelBoardUnlock(kelBoard *b) { pthread_mutex_unlock(&b->lock); }

int kelBoardIsOpen(const kelBoard *b) { return b->open; }
const char *kelBoardName(const kelBoard *b) { return b->name; }
const char *kelBoardNode(const kelBoard *b) { return b->node; }
volatile KelErRegs *kelBoardRegs(const kelBoard *b) { return b->open ? b->pEr : nullptr; }
int kelBoardFd(const kelBoard *b) { return b->open ? b->fd : -1; }
kelIrqScheme kelBoardScheme(const kelBoard *b) { return b->scheme; }
int kelBoardIndex(const kelBoard *b) { return static_cast<int>(b - boards); }

kelBoard *kelBoardAt(int index) {
  initOnceTable();
  return index >= 0 && index < KEL_MAX_BOARDS ? &boards[index] : nullptr;
}

kelBoardCounts kelBoardGetCounts(const kelBoard *b) { return b->counts; }

int kelBoardListen(kelBoard *b, kelListener listener, void *arg) {
  Held held(*b);
  if (b->listenerCount == KEL_MAX_LISTENERS)
    return -1;
  b->listeners[b->listenerCount++] = {listener, arg};
  return 0;
}

int kelBoardEnableIrq(kelBoard *b, uint32_t sources, uint32_t *enables) {
  Held held(*b);
  b->sources |= sources & EVR_IRQ_SOURCES;
  if (!b->open)
    return -1;
  const int readBack = EvrIrqEnable(b->pEr, static_cast<int>(EVR_IRQ_IRQEN | b->sources));
  if (enables)
    *enables = static_cast<uint32_t>(readBack);
  return 0;
}

int kelBoardAwaitIrq(kelBoard *b, double timeoutSeconds) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  const auto ns = static_cast<long long>(timeoutSeconds * 1e9) + t.tv_nsec;
  t.tv_sec += static_cast<time_t>(ns / 1000000000);
  t.tv_nsec = static_cast<long>(ns % 1000000000);
  return pthread_cond_timedwait(&b->served, &b->lock, &t) == 0 ? 0 : -1;
}

} // extern "C"
