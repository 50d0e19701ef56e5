// irqModel.cpp - the board's interrupt line and the kernel driver's
// interrupt delivery.
//
// A node's open file is one end of a socket pair (node.cpp). Taking an
// interrupt puts one byte into every open file of the board through the
// driver's end: the file turns readable, which wakes a blocked read, and the
// kernel raises SIGIO at its owner when it has O_ASYNC. A read blocks in the
// kernel on its own socket, so it behaves as a character device's read: a
// close of its descriptor does not wake it, O_NONBLOCK gives EAGAIN, a
// signal ends it with EINTR unless its action has SA_RESTART.
#include "irqModel.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "board.h"
#include "erapi.h"
#include "kelsim.h"
#include "kelsimIrq.h"
#include "regs.h"

namespace kelsim {

namespace {

constexpr unsigned long kReadSize = sizeof(uint32_t);

// Open files ---------------------------------------------------------------------

int numberOf(const Board &b) { return static_cast<int>(&b - &board(0)); }

IrqListener *listener = nullptr;

template <class F> void forEachFile(int n, F f) {
  for (int i = 0, top = nodeFileSlots(); i < top; ++i) {
    NodeFile &file = nodeFile(i);
    if (file.ino != 0 && file.board == n)
      f(file);
  }
}

// The bytes that made the file readable; the interrupts themselves are
// counted by the board.
void drain(int fd) {
  char bytes[64];
  while (recv(fd, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
  }
}

void wake(const NodeFile &f) {
  const char token = 1;
  send(f.peer, &token, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void futexWake(uint32_t *word) { syscall(SYS_futex, word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0); }

void take(Board &b) {
  b.irq.armed = false;
  ++b.irq.interrupts;
  irqDeliver(b);
  if (listener != nullptr)
    listener->interruptTaken(numberOf(b));
}

// Arming does not take back what a reading file has to read: an interrupt
// taken and not yet read, or a fault, keeps it readable.
void arm(const NodeFile &f, int fd) {
  ApiLock lock;
  drain(fd);
  Board &b = board(f.board);
  if (f.read && (b.irq.fault.pending || f.seen != b.irq.interrupts))
    wake(f);
  b.irq.armed = true;
  irqUpdate(b);
}

// The read's answer while the model lock is held: true with *result set, or
// false when the read has to wait. An interrupt not yet read comes before a
// fault, which waits for the read that finds none.
bool answerRead(IrqState &s, NodeFile &f, int fd, void *buf, long *result, int *err) {
  drain(fd);
  f.read = true;
  ++s.readerSeq;
  futexWake(&s.readerSeq);
  if (f.seen != s.interrupts) {
    f.seen = s.interrupts;
    memcpy(buf, &s.interrupts, sizeof s.interrupts);
    *result = sizeof s.interrupts;
    if (s.fault.pending)
      wake(f);
    return true;
  }
  if (s.fault.pending) {
    s.fault.pending = false;
    *result = s.fault.result;
    *err = s.fault.err;
    if (*result > 0)
      memcpy(buf, &s.interrupts, static_cast<size_t>(*result));
    return true;
  }
  ++f.blocked;
  ++s.blockedReads;
  if (listener != nullptr)
    listener->readsBlocked(f.board, 1);
  return false;
}

} // namespace

void listenToInterrupts(IrqListener *l) { listener = l; }

void irqReset(Board &b) {
  memset(&b.irq, 0, sizeof b.irq);
  forEachFile(numberOf(b), [](NodeFile &f) {
    f.seen = 0;
    f.blocked = 0;
  });
}

// A file that a child of fork inherited is the one file of its opener, which
// wakes it while it runs: one wake, one signal, per interrupt and file.
void irqDeliver(Board &b) {
  IrqState &s = b.irq;
  const int self = getpid();
  const int saved = errno;
  forEachFile(numberOf(b), [&](NodeFile &f) {
    if (f.opener != self && (kill(f.opener, 0) == 0 || errno != ESRCH))
      return;
    s.signals += f.async && f.owned;
    wake(f);
  });
  errno = saved;
}

void irqUpdate(Board &b) {
  const uint32_t enable = get32(b, REG(IrqEnable));
  b.irq.line = (enable & EVR_IRQ_IRQEN) && (get32(b, REG(IrqFlag)) & enable & EVR_IRQ_SOURCES);
  if (b.irq.line && b.irq.armed)
    take(b);
}

long driverIoctl(NodeFile &f, int fd, unsigned long request) {
  if (request != EVR_IRQ_REARM_REQUEST) {
    errno = ENOTTY;
    return -1;
  }
  arm(f, fd);
  return 0;
}

long driverRead(NodeFile &f, int fd, void *buf, unsigned long count) {
  if (count != kReadSize) {
    errno = EINVAL;
    return -1;
  }
  for (;;) {
    long result = 0;
    int err = 0;
    bool answered;
    {
      ApiLock lock;
      answered = answerRead(board(f.board).irq, f, fd, buf, &result, &err);
    }
    if (answered) {
      errno = err;
      return result;
    }
    // Waits in the kernel for the driver's byte, as the file's flags and
    // the signal actions say.
    char token;
    const ssize_t got = recv(fd, &token, 1, MSG_PEEK);
    err = errno;
    {
      ApiLock lock;
      IrqState &s = board(f.board).irq;
      s.blockedReads -= s.blockedReads > 0; // a board reset forgets them
      f.blocked -= f.blocked > 0;
      if (listener != nullptr)
        listener->readsBlocked(f.board, -1);
    }
    if (got <= 0) {
      errno = err;
      return got;
    }
  }
}

long driverWrite(NodeFile &f, int fd, const void *buf, unsigned long count) {
  uint32_t value = 0;
  if (count == sizeof value)
    memcpy(&value, buf, sizeof value);
  if (count != sizeof value || value != EVR_IRQ_FD_REARM) {
    errno = EINVAL;
    return -1;
  }
  arm(f, fd);
  return static_cast<long>(count);
}

// Waits until done(state, caught up) holds for board n, or the time is out:
// 0, or -1. Caught up: no fault waits, and every open file of the board that
// has read, or reads now, has read every interrupt taken.
template <class Done> int waitUntil(int n, int timeoutMs, Done done) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += (timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    ++deadline.tv_sec;
    deadline.tv_nsec -= 1000000000L;
  }
  for (;;) {
    uint32_t seq;
    {
      ApiLock lock;
      if (!validBoard(n))
        return -1;
      const IrqState &s = board(n).irq;
      bool caughtUp = !s.fault.pending;
      forEachFile(n, [&](const NodeFile &f) { caughtUp &= !f.read || f.seen == s.interrupts; });
      if (done(s, caughtUp))
        return 0;
      seq = s.readerSeq;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left = {deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      --left.tv_sec;
      left.tv_nsec += 1000000000L;
    }
    if (left.tv_sec < 0)
      return -1;
    syscall(SYS_futex, &board(n).irq.readerSeq, FUTEX_WAIT, seq, &left, nullptr, 0);
  }
}

} // namespace kelsim

// The test API ------------------------------------------------------------------

using namespace kelsim;

extern "C" {

void kelsim_raise_irq_flags(int n, uint32_t mask) {
  ApiLock lock;
  if (!validBoard(n))
    return;
  Board &b = board(n);
  setBits(b, REG(IrqFlag), mask, true);
  irqUpdate(b);
}

int kelsim_irq_get_state(int n, kelsim_irq_state *state) {
  ApiLock lock;
  if (!validBoard(n) || state == nullptr)
    return -1;
  const IrqState &s = board(n).irq;
  state->line = s.line;
  state->armed = s.armed;
  state->interrupts = s.interrupts;
  state->signals = s.signals;
  state->blocked_reads = s.blockedReads;
  return 0;
}

int kelsim_irq_fail_read(int n, long result, int err) {
  ApiLock lock;
  if (!validBoard(n) || result < -1 || result >= static_cast<long>(kReadSize))
    return -1;
  IrqState &s = board(n).irq;
  s.fault = {true, result, result < 0 ? err : 0};
  forEachFile(n, wake);
  return 0;
}

int kelsim_irq_wait_reader(int n, int timeout_ms) {
  return waitUntil(n, timeout_ms,
                   [](const IrqState &s, bool caughtUp) { return s.blockedReads > 0 && caughtUp; });
}

int kelsim_irq_wait_caught_up(int n, int timeout_ms) {
  return waitUntil(n, timeout_ms, [](const IrqState &, bool caughtUp) { return caughtUp; });
}

} // extern "C"
