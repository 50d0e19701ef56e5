// boards.cpp - the open boards and the shell's interrupt handler.
#include "boards.h"

#include <pthread.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "ops.h"

namespace kelshell {

namespace {

Board boards[kMaxBoards];
pthread_mutex_t shellLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t handlerRan;
pthread_once_t condOnce = PTHREAD_ONCE_INIT;

constexpr uint32_t kIrqSources =
    EVR_IRQ_DBUF | EVR_IRQ_PULSE | EVR_IRQ_EVENT | EVR_IRQ_HB | EVR_IRQ_FF | EVR_IRQ_VIO;

void initCond() {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&handlerRan, &attr);
  pthread_condattr_destroy(&attr);
}

void record(Capture &c, const FIFOEvent &e) {
  c.kept[c.events % kKeptEvents] = e;
  ++c.perCode[e.EventCode % kEventCodes];
  ++c.events;
}

// Takes what raised the interrupt: the events out of the FIFO until it
// reads empty, then clears the flags it found. Returns false when the board
// showed no flag.
bool service(Board &b) {
  const uint32_t flags = static_cast<uint32_t>(lib.EvrGetIrqFlags(b.pEr)) & kIrqSources;
  if (flags == 0)
    return false;
  Capture &c = b.capture;
  ++c.interrupts;
  if (flags & EVR_IRQ_EVENT) {
    FIFOEvent e;
    while (lib.EvrGetFIFOEvent(b.pEr, &e) == 0)
      record(c, e);
  }
  if (flags & EVR_IRQ_FF)
    ++c.fifoFull;
  if (flags & EVR_IRQ_DBUF)
    ++c.dataBuffers;
  lib.EvrClearIrqFlags(b.pEr, static_cast<int>(flags));
  return true;
}

// Descriptor scheme: one handler per board entry, since the handler learns
// only the 4 bytes read.
template <int N> void onDescriptorIrq(int) {
  Locked locked;
  Board &b = boards[N];
  if (b.open && b.irq == IrqScheme::Descriptor) {
    service(b);
    lib.EvrIrqFdHandled(b.fd);
  }
  pthread_cond_broadcast(&handlerRan);
}

template <size_t... N> constexpr auto descriptorHandlers(std::index_sequence<N...>) {
  return std::array<EvrIrqHandler, sizeof...(N)>{onDescriptorIrq<N>...};
}

// Signal scheme: a SIGIO does not tell which board raised it, so the handler
// serves every board of the scheme and re-arms each.
void onSignalIrq(int) {
  Locked locked;
  for (Board &b : boards) {
    if (b.open && b.irq == IrqScheme::Signal) {
      service(b);
      lib.EvrIrqHandled(b.fd);
    }
  }
  pthread_cond_broadcast(&handlerRan);
}

} // namespace

Locked::Locked() {
  pthread_once(&condOnce, initCond);
  pthread_mutex_lock(&shellLock);
}

Locked::~Locked() { pthread_mutex_unlock(&shellLock); }

Board *findBoard(const char *name) {
  for (Board &b : boards)
    if (b.open && strcmp(b.name, name) == 0)
      return &b;
  return nullptr;
}

Board *freeBoard() {
  for (Board &b : boards)
    if (!b.open)
      return &b;
  return nullptr;
}

Board &boardAt(int i) { return boards[i]; }

void assignIrq(Board &b, IrqScheme scheme) {
  static constexpr auto handlers = descriptorHandlers(std::make_index_sequence<kMaxBoards>());
  b.irq = scheme;
  if (scheme == IrqScheme::Descriptor)
    lib.EvrIrqFdAssignHandler(b.fd, handlers[&b - boards]);
  else
    lib.EvrIrqAssignHandler(b.pEr, b.fd, onSignalIrq);
}

uint64_t monotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

bool awaitHandler(uint64_t deadlineNs) {
  const timespec t = {static_cast<time_t>(deadlineNs / 1000000000u),
                      static_cast<long>(deadlineNs % 1000000000u)};
  return pthread_cond_timedwait(&handlerRan, &shellLock, &t) != ETIMEDOUT;
}

} // namespace kelshell
