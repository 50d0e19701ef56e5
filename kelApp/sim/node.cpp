// node.cpp - the simulated device nodes: the C library's open, mmap, munmap,
// close, fcntl, ioctl, read and write, interposed. A call on a path or a
// descriptor that is no simulated node goes to the C library unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "board.h"
#include "envSequence.h"
#include "kelsim.h"
#include "ring.h"
#include "trap.h"

using namespace kelsim;

namespace {

constexpr int kMaxFd = 4096;
constexpr size_t kCallCap = KELSIM_CALL_LOG;

// Board of each descriptor of a node plus one; 0 for other descriptors.
std::atomic<int> fdBoard[kMaxFd];
// The driver's end of each node descriptor's socket pair.
std::atomic<int> fdPeer[kMaxFd];
// The newest calls of a long run.
Ring<kelsim_call, kCallCap> calls;

template <class F> F realFn(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

using OpenFn = int (*)(const char *, int, ...);
using OpenatFn = int (*)(int, const char *, int, ...);
using MmapFn = void *(*)(void *, size_t, int, int, int, off_t);
using MunmapFn = int (*)(void *, size_t);
using CloseFn = int (*)(int);
using FcntlFn = int (*)(int, int, ...);
using IoctlFn = int (*)(int, unsigned long, ...);
using ReadFn = ssize_t (*)(int, void *, size_t);
using WriteFn = ssize_t (*)(int, const void *, size_t);

struct Real {
  OpenFn open = realFn<OpenFn>("open");
  OpenatFn openat = realFn<OpenatFn>("openat");
  MmapFn mmap = realFn<MmapFn>("mmap");
  MunmapFn munmap = realFn<MunmapFn>("munmap");
  CloseFn close = realFn<CloseFn>("close");
  FcntlFn fcntl = realFn<FcntlFn>("fcntl");
  IoctlFn ioctl = realFn<IoctlFn>("ioctl");
  ReadFn read = realFn<ReadFn>("read");
  WriteFn write = realFn<WriteFn>("write");
};

const Real &real() {
  static const Real r;
  return r;
}

void record(const kelsim_call &c) {
  ApiLock lock;
  calls.push(c);
}

// Closes a descriptor that the simulator made itself (the driver's end of a
// socket pair) through the process's own close, so that a runtime which
// tracks descriptors (ThreadSanitizer's) sees it go.
void closeOwn(int fd) { ::close(fd); }

int boardOfFd(int fd) { return fd >= 0 && fd < kMaxFd ? fdBoard[fd].load() - 1 : -1; }

int boardOfPath(const char *path) {
  if (path == nullptr)
    return -1;
  for (int n = 0; n < KELSIM_MAX_BOARDS; ++n)
    if (board(n).used && strcmp(board(n).path, path) == 0)
      return n;
  return -1;
}

bool hasMode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

// The node's descriptor is a real one, one end of a socket pair, so that
// fcntl (F_SETOWN, O_ASYNC), poll and dup work on it as on a device node; the
// driver model keeps the other end.
int openNode(int n, int flags) {
  kelsim_call c{};
  c.kind = KELSIM_OPEN;
  c.board = n;
  c.flags = flags;
  int fd = -1;
  int err = board(n).refuseErrno;
  if (err == 0) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | ((flags & O_CLOEXEC) ? SOCK_CLOEXEC : 0), 0, sv) != 0) {
      err = errno;
    } else if (sv[0] >= kMaxFd || sv[1] >= kMaxFd) {
      closeOwn(sv[0]);
      closeOwn(sv[1]);
      err = EMFILE;
    } else {
      fd = sv[0];
      fdPeer[fd] = sv[1];
      fdBoard[fd] = n + 1;
    }
  }
  if (fd >= 0)
    environmentNodeOpened();
  c.fd = fd;
  c.result = fd;
  record(c);
  if (fd < 0)
    errno = err;
  return fd;
}

int openPath(const char *path, int flags, mode_t mode) {
  const int n = boardOfPath(path);
  if (n >= 0)
    return openNode(n, flags);
  return real().open(path, flags, mode);
}

int openatPath(int dirfd, const char *path, int flags, mode_t mode) {
  const int n = boardOfPath(path);
  if (n >= 0)
    return openNode(n, flags);
  return real().openat(dirfd, path, flags, mode);
}

void *mapNode(int n, void *addr, size_t len, int prot, int flags, int fd, off_t offset) {
  kelsim_call c{};
  c.kind = KELSIM_MMAP;
  c.board = n;
  c.fd = fd;
  c.flags = flags;
  c.prot = prot;
  c.len = len;
  c.offset = offset;
  void *result = MAP_FAILED;
  int err = 0;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (len == 0 || offset != 0) {
    err = EINVAL;
  } else if (len > board(n).maxMap || len > kWindowBytes) {
    err = ENOMEM;
  } else {
    const size_t reserved = (len + kGuardBytes + page - 1) / page * page;
    void *base = real().mmap(addr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) {
      err = errno;
    } else {
      bool added;
      {
        ApiLock lock;
        added = addWindow(reinterpret_cast<uintptr_t>(base), len, reserved, n);
      }
      if (added) {
        result = base;
      } else {
        real().munmap(base, reserved);
        err = ENOMEM;
      }
    }
  }
  c.addr = result;
  c.result = result == MAP_FAILED ? -1 : 0;
  record(c);
  if (result == MAP_FAILED)
    errno = err;
  return result;
}

// Records a call that the driver model answered with result, keeping the
// errno it left.
long recordDriverCall(int kind, int n, int fd, int flags, size_t len, long result) {
  const int err = errno;
  kelsim_call c{};
  c.kind = kind;
  c.board = n;
  c.fd = fd;
  c.flags = flags;
  c.len = len;
  c.result = result;
  record(c);
  errno = err;
  return result;
}

} // namespace

// Interposed entry points --------------------------------------------------------

extern "C" {

int open(const char *path, int flags, ...) {
  mode_t mode = 0;
  if (hasMode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  return openPath(path, flags, mode);
}

// On 64-bit Linux the 64-bit entry points are the same calls.
int open64(const char *path, int flags, ...) __attribute__((alias("open")));

int __open_2(const char *path, int flags) { return openPath(path, flags, 0); }
int __open64_2(const char *path, int flags) __attribute__((alias("__open_2")));

int openat(int dirfd, const char *path, int flags, ...) {
  mode_t mode = 0;
  if (hasMode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  return openatPath(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) __attribute__((alias("openat")));

int __openat_2(int dirfd, const char *path, int flags) { return openatPath(dirfd, path, flags, 0); }
int __openat64_2(int dirfd, const char *path, int flags) __attribute__((alias("__openat_2")));

void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset) {
  const int n = boardOfFd(fd);
  if (n >= 0 && !(flags & MAP_ANONYMOUS))
    return mapNode(n, addr, len, prot, flags, fd, offset);
  return real().mmap(addr, len, prot, flags, fd, offset);
}

void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off_t offset) {
  return mmap(addr, len, prot, flags, fd, offset);
}

int munmap(void *addr, size_t len) {
  size_t reserved = 0;
  bool window;
  {
    ApiLock lock;
    window = removeWindow(reinterpret_cast<uintptr_t>(addr), &reserved);
  }
  if (!window)
    return real().munmap(addr, len);
  // The whole reservation goes with the window; the length asked for is
  // recorded for the tests.
  const int r = real().munmap(addr, reserved);
  kelsim_call c{};
  c.kind = KELSIM_MUNMAP;
  c.board = -1;
  c.len = len;
  c.addr = addr;
  c.result = r;
  record(c);
  return r;
}

int close(int fd) {
  const int n = boardOfFd(fd);
  if (n < 0)
    return real().close(fd);
  driverClose(n, fd);
  fdBoard[fd] = 0;
  // The node's end first: closing the peer while the node's end is open
  // would raise SIGIO (hang-up) at its owner.
  const int peer = fdPeer[fd];
  const int r = real().close(fd);
  closeOwn(peer);
  kelsim_call c{};
  c.kind = KELSIM_CLOSE;
  c.board = n;
  c.fd = fd;
  c.result = r;
  record(c);
  return r;
}

int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  const int r = real().fcntl(fd, cmd, arg);
  const int n = boardOfFd(fd);
  if (n >= 0) {
    kelsim_call c{};
    c.kind = KELSIM_FCNTL;
    c.board = n;
    c.fd = fd;
    c.flags = cmd;
    c.prot = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    c.result = r;
    record(c);
  }
  return r;
}

int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  return fcntl(fd, cmd, arg);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  const int n = boardOfFd(fd);
  if (n < 0)
    return real().ioctl(fd, request, arg);
  return static_cast<int>(
      recordDriverCall(KELSIM_IOCTL, n, fd, static_cast<int>(request), 0, driverIoctl(n, fd, request)));
}

ssize_t read(int fd, void *buf, size_t count) {
  const int n = boardOfFd(fd);
  if (n < 0)
    return real().read(fd, buf, count);
  return recordDriverCall(KELSIM_READ, n, fd, 0, count, driverRead(n, fd, buf, count));
}

ssize_t write(int fd, const void *buf, size_t count) {
  const int n = boardOfFd(fd);
  if (n < 0)
    return real().write(fd, buf, count);
  return recordDriverCall(KELSIM_WRITE, n, fd, 0, count, driverWrite(n, fd, buf, count));
}

// The public node API ------------------------------------------------------------

size_t kelsim_calls(void) {
  ApiLock lock;
  return calls.size();
}

uint64_t kelsim_calls_dropped(void) {
  ApiLock lock;
  return calls.dropped();
}

int kelsim_call_get(size_t i, kelsim_call *call) {
  ApiLock lock;
  if (i >= calls.size())
    return -1;
  *call = calls.at(i);
  return 0;
}

void kelsim_calls_clear(void) {
  ApiLock lock;
  calls.clear();
}

int kelsim_node_peer_fd(int fd) { return boardOfFd(fd) >= 0 ? fdPeer[fd].load() : -1; }

int kelsim_open_fds(void) {
  int count = 0;
  for (auto &b : fdBoard)
    count += b.load() > 0;
  return count;
}

int kelsim_mapped_windows(void) {
  ApiLock lock;
  return windowCount();
}

} // extern "C"
