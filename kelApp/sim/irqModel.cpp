// irqModel.cpp - the board's interrupt line and the kernel driver's
// interrupt delivery.
//
// A node's descriptor is one end of a socket pair (node.cpp). Taking an
// interrupt puts one byte into each known descriptor of the board through
// the driver's end: the descriptor turns readable, which wakes a blocked
// read, and the kernel raises SIGIO at its owner when it has O_ASYNC. At most
// one byte waits in a descriptor: the driver drains it before the next.
#include "irqModel.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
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

namespace kelsim {

namespace {

constexpr uint32_t at(size_t off) { return static_cast<uint32_t>(off); }
#define REG(field) at(offsetof(KelErRegs, field))

constexpr uint32_t kIrqSources =
    EVR_IRQ_DBUF | EVR_IRQ_PULSE | EVR_IRQ_EVENT | EVR_IRQ_HB | EVR_IRQ_FF | EVR_IRQ_VIO;
constexpr unsigned long kRearmRequest = 0xDC01;
constexpr uint32_t kRearmValue = 1;
constexpr unsigned long kReadSize = 4;

// Descriptors -------------------------------------------------------------------

void noteFd(IrqState &s, int fd) {
  for (int i = 0; i < s.nfds; ++i)
    if (s.fds[i] == fd)
      return;
  if (s.nfds < kIrqMaxFds)
    s.fds[s.nfds++] = fd;
}

bool forgetFd(IrqState &s, int fd) {
  for (int i = 0; i < s.nfds; ++i) {
    if (s.fds[i] == fd) {
      s.fds[i] = s.fds[--s.nfds];
      return true;
    }
  }
  return false;
}

void drain(int fd) {
  char bytes[64];
  while (recv(fd, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
  }
}

void wake(int fd) {
  const int peer = kelsim_node_peer_fd(fd);
  if (peer < 0)
    return;
  drain(fd);
  const char token = 1;
  send(peer, &token, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void futexWake(uint32_t *word) {
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// True if the kernel raises SIGIO for fd: O_ASYNC and an owner. The real
// fcntl, not the interposed one, which records the call.
bool signals(int fd) {
  const long flags = syscall(SYS_fcntl, fd, F_GETFL);
  return flags >= 0 && (flags & O_ASYNC) && syscall(SYS_fcntl, fd, F_GETOWN) != 0;
}

void take(Board &b) {
  IrqState &s = b.irq;
  s.armed = false;
  s.unread = true;
  ++s.interrupts;
  for (int i = 0; i < s.nfds; ++i) {
    s.signals += signals(s.fds[i]);
    wake(s.fds[i]);
  }
}

void arm(int n, int fd) {
  ApiLock lock;
  Board &b = board(n);
  noteFd(b.irq, fd);
  b.irq.armed = true;
  irqUpdate(b);
}

// The read's answer while the model lock is held: true with *result set, or
// false when the read has to wait.
bool answerRead(IrqState &s, int fd, void *buf, long *result, int *err) {
  noteFd(s, fd);
  if (s.fault.pending) {
    s.fault.pending = false;
    *result = s.fault.result;
    *err = s.fault.err;
    if (*result > 0)
      memcpy(buf, &s.interrupts, static_cast<size_t>(*result));
    return true;
  }
  drain(fd);
  if (!s.unread) {
    ++s.blockedReads;
    ++s.readerSeq;
    futexWake(&s.readerSeq);
    return false;
  }
  s.unread = false;
  memcpy(buf, &s.interrupts, sizeof s.interrupts);
  *result = sizeof s.interrupts;
  return true;
}

} // namespace

void irqReset(Board &b) { memset(&b.irq, 0, sizeof b.irq); }
void irqOnRead(Board &, uint32_t, unsigned) {}
void irqOnWrite(Board &, uint32_t, unsigned, const uint8_t *) {}

void irqUpdate(Board &b) {
  const uint32_t enable = get32(b, REG(IrqEnable));
  b.irq.line = (enable & EVR_IRQ_IRQEN) && (get32(b, REG(IrqFlag)) & enable & kIrqSources);
  if (b.irq.line && b.irq.armed)
    take(b);
}

long driverIoctl(int n, int fd, unsigned long request) {
  if (request != kRearmRequest) {
    errno = ENOTTY;
    return -1;
  }
  arm(n, fd);
  return 0;
}

long driverRead(int n, int fd, void *buf, unsigned long count) {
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
      answered = answerRead(board(n).irq, fd, buf, &result, &err);
    }
    if (answered) {
      errno = err;
      return result;
    }
    pollfd p = {fd, POLLIN, 0};
    const bool gone = poll(&p, 1, -1) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
    {
      ApiLock lock;
      IrqState &s = board(n).irq;
      s.blockedReads -= s.blockedReads > 0; // a board reset forgets them
    }
    if (gone) {
      errno = EBADF;
      return -1;
    }
  }
}

long driverWrite(int n, int fd, const void *buf, unsigned long count) {
  uint32_t value = 0;
  if (count == sizeof value)
    memcpy(&value, buf, sizeof value);
  if (count != sizeof value || value != kRearmValue) {
    errno = EINVAL;
    return -1;
  }
  arm(n, fd);
  return static_cast<long>(count);
}

void driverClose(int n, int fd) {
  ApiLock lock;
  forgetFd(board(n).irq, fd);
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
  set32(b, REG(IrqFlag), get32(b, REG(IrqFlag)) | mask);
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
  return 0;
}

int kelsim_irq_fail_read(int n, long result, int err) {
  ApiLock lock;
  if (!validBoard(n) || result < -1 || result >= static_cast<long>(kReadSize))
    return -1;
  IrqState &s = board(n).irq;
  s.fault = {true, result, result < 0 ? err : 0};
  for (int i = 0; i < s.nfds; ++i)
    wake(s.fds[i]);
  return 0;
}

int kelsim_irq_wait_reader(int n, int timeout_ms) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += (timeout_ms % 1000) * 1000000L;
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
      if (s.blockedReads > 0 && !s.unread && !s.fault.pending)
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
    syscall(SYS_futex, &board(n).irq.readerSeq, FUTEX_WAIT_PRIVATE, seq, &left, nullptr, 0);
  }
}

} // extern "C"
