// windowCopies.cpp - the kernel's copies of user memory that reaches into a
// window. On the real board the kernel copies device memory for a write()
// from the window or a read() into it; here the window has no pages, so the
// system call would fail with EFAULT. The calls that copy through user
// memory are interposed: the window's part goes through a buffer of the
// simulator's, read or written as the board's (in the kernel's aligned
// 4-byte units), before the call for what the call takes and after it for
// what it gives. A copy stops at the first byte past a window's pages, with
// the short count of the bytes before it. The calls whose copy the kernel
// makes where no buffer can stand in (vmsplice, process_vm_*, POSIX aio)
// print a line naming the limit and fail. Every other call passes untouched.
#include "windowCopies.h"

#include <aio.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "board.h"
#include "trap.h"

namespace kelsim {

namespace {

template <class F> F nextFn(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

// The simulator's buffer for one call: on the stack when small, otherwise
// mapped (both async-signal-safe, as the calls are).
class Bounce {
public:
  explicit Bounce(size_t n) : n_(n), data_(small_) {
    if (n > sizeof small_) {
      void *p = reinterpret_cast<void *>(
          syscall(SYS_mmap, nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, off_t{0}));
      data_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
    }
  }
  ~Bounce() {
    if (data_ != small_ && data_ != nullptr)
      syscall(SYS_munmap, data_, n_);
  }
  Bounce(const Bounce &) = delete;
  Bounce &operator=(const Bounce &) = delete;

  uint8_t *data() const { return data_; }

private:
  size_t n_;
  uint8_t *data_;
  uint8_t small_[4096];
};

// Whether [p, p + len) reaches into a window: most calls learn that it does
// not without the model lock. The simulator's own calls, made with the lock
// held (the driver's socket calls), never copy through a window.
bool inWindow(const void *p, size_t len) {
  if (!mayOverlapWindow(p, len) || modelLockHeldHere())
    return false;
  ApiLock lock;
  return overlapsWindow(p, len);
}

// The bytes of a copy that the kernel carries out: up to the first one past
// a window's pages.
size_t reach(const void *user, size_t len) {
  ApiLock lock;
  return windowReach(user, len);
}

bool fromUser(uint8_t *buffer, const void *user, size_t len) {
  ApiLock lock;
  return copyFromUser(buffer, user, len);
}

bool toUser(void *user, const uint8_t *buffer, size_t len) {
  ApiLock lock;
  return copyToUser(user, buffer, len);
}

ssize_t fault() {
  errno = EFAULT;
  return -1;
}

ssize_t noMemory() {
  errno = ENOMEM;
  return -1;
}

// -1 with the kernel's errno when a copy of n bytes through b cannot be made
// (nothing before the fault, or no memory for the copy), else 0.
ssize_t unusable(size_t n, const Bounce &b) {
  if (n == 0)
    return fault();
  return b.data() == nullptr ? noMemory() : 0;
}

// A call that takes len bytes at buf: given a copy when buf reaches into a
// window. A buffer that runs past the window's pages gives the call the
// bytes before them, and the call's count is short, as the kernel's is.
template <class Call> ssize_t taking(const void *buf, size_t len, Call call) {
  if (!inWindow(buf, len))
    return call(buf, len);
  const size_t n = reach(buf, len);
  Bounce b(n);
  if (const ssize_t refused = unusable(n, b))
    return refused;
  if (!fromUser(b.data(), buf, n))
    return fault();
  return call(b.data(), n);
}

// A call that gives up to len bytes into buf, returning how many.
template <class Call> ssize_t giving(void *buf, size_t len, Call call) {
  if (!inWindow(buf, len))
    return call(buf, len);
  const size_t n = reach(buf, len);
  Bounce b(n);
  if (const ssize_t refused = unusable(n, b))
    return refused;
  const ssize_t r = call(b.data(), n);
  if (r > 0 && !toUser(buf, b.data(), static_cast<size_t>(r)))
    return fault();
  return r;
}

// The bytes of a vector that the kernel copies: its parts up to the first
// byte past a window's pages.
size_t vectorBytes(const struct iovec *iov, int n) {
  size_t total = 0;
  for (int i = 0; i < n; ++i) {
    const size_t part =
        inWindow(iov[i].iov_base, iov[i].iov_len) ? reach(iov[i].iov_base, iov[i].iov_len) : iov[i].iov_len;
    total += part;
    if (part < iov[i].iov_len)
      break;
  }
  return total;
}

bool vectorInWindow(const struct iovec *iov, int n) {
  for (int i = 0; i < n; ++i)
    if (inWindow(iov[i].iov_base, iov[i].iov_len))
      return true;
  return false;
}

using VectorCall = ssize_t (*)(int, const struct iovec *, int);

// The first len bytes of a vector to or from buffer.
bool copyVector(const struct iovec *iov, int n, uint8_t *buffer, size_t len, bool intoVector) {
  size_t at = 0;
  for (int i = 0; i < n && at < len; ++i) {
    const size_t part = len - at < iov[i].iov_len ? len - at : iov[i].iov_len;
    if (!(intoVector ? toUser(iov[i].iov_base, buffer + at, part)
                     : fromUser(buffer + at, iov[i].iov_base, part)))
      return false;
    at += part;
  }
  return true;
}

// A call on a vector of which a part reaches into a window: one buffer of
// the simulator's instead, gathered before a call that takes the bytes, or
// scattered after one that gives them; one call, as the kernel's.
template <bool kGives, class Call> ssize_t throughVector(const struct iovec *iov, int n, Call call) {
  if (n <= 0 || !vectorInWindow(iov, n))
    return call(iov, n);
  const size_t total = vectorBytes(iov, n);
  if (total == 0)
    return fault();
  Bounce b(total);
  if (b.data() == nullptr)
    return noMemory();
  if (!kGives && !copyVector(iov, n, b.data(), total, false))
    return fault();
  const struct iovec one = {b.data(), total};
  const ssize_t r = call(&one, 1);
  if (kGives && r > 0 && !copyVector(iov, n, b.data(), static_cast<size_t>(r), true))
    return fault();
  return r;
}

// A call whose copy the kernel makes where the simulator cannot stand in
// for it (into the pipe's pages of vmsplice, in another process, in a
// request that runs after the call returns): the line that names it, and
// EFAULT.
ssize_t refused(const char *call) {
  char line[192];
  const int n = snprintf(line, sizeof line,
                         "kelsim: %s: the kernel cannot copy a window of the simulated board, which has no "
                         "pages: EFAULT\n",
                         call);
  syscall(SYS_write, 2, line, static_cast<size_t>(n));
  return fault();
}

// A splice offset in a window: the kernel reads it before the call and
// writes it back after, which a copy of it does here.
template <class Call> ssize_t throughOffset(loff_t *off, Call call) {
  if (off == nullptr || !inWindow(off, sizeof *off))
    return call(off);
  loff_t copy;
  if (reach(off, sizeof copy) < sizeof copy ||
      !fromUser(reinterpret_cast<uint8_t *>(&copy), off, sizeof copy))
    return fault();
  const ssize_t r = call(&copy);
  if (r >= 0 && !toUser(off, reinterpret_cast<const uint8_t *>(&copy), sizeof copy))
    return fault();
  return r;
}

// A request of POSIX aio, whose copy runs after the call returns.
template <class Request> int queued(const char *call, Request *request) {
  if (inWindow(const_cast<void *>(request->aio_buf), request->aio_nbytes))
    return static_cast<int>(refused(call));
  return nextFn<int (*)(Request *)>(call)(request);
}

// The system call itself, as the C library's syscall() makes it.
long rawSyscall(long number, const long *a) {
  long r;
  register long a4 asm("r10") = a[3];
  register long a5 asm("r8") = a[4];
  register long a6 asm("r9") = a[5];
  asm volatile("syscall"
               : "=a"(r)
               : "a"(number), "D"(a[0]), "S"(a[1]), "d"(a[2]), "r"(a4), "r"(a5), "r"(a6)
               : "rcx", "r11", "memory");
  if (r < 0 && r > -4096) {
    errno = static_cast<int>(-r);
    return -1;
  }
  return r;
}

// The system calls that copy user memory, made through syscall(): where the
// simulator did not stand in for the copy, a buffer in a window would fail
// with the kernel's silent EFAULT; each says so in one line instead.
enum class Buffer { Flat, Vector, Message };
struct CopyingCall {
  long number;
  const char *name;
  Buffer buffer; // argument 1: the buffer (length in argument 2), a vector
                 // (count in argument 2) or a message
};
constexpr CopyingCall kCopyingCalls[] = {
    {SYS_read, "syscall(SYS_read)", Buffer::Flat},
    {SYS_write, "syscall(SYS_write)", Buffer::Flat},
    {SYS_pread64, "syscall(SYS_pread64)", Buffer::Flat},
    {SYS_pwrite64, "syscall(SYS_pwrite64)", Buffer::Flat},
    {SYS_sendto, "syscall(SYS_sendto)", Buffer::Flat},
    {SYS_recvfrom, "syscall(SYS_recvfrom)", Buffer::Flat},
    {SYS_readv, "syscall(SYS_readv)", Buffer::Vector},
    {SYS_writev, "syscall(SYS_writev)", Buffer::Vector},
    {SYS_preadv, "syscall(SYS_preadv)", Buffer::Vector},
    {SYS_pwritev, "syscall(SYS_pwritev)", Buffer::Vector},
    {SYS_preadv2, "syscall(SYS_preadv2)", Buffer::Vector},
    {SYS_pwritev2, "syscall(SYS_pwritev2)", Buffer::Vector},
    {SYS_vmsplice, "syscall(SYS_vmsplice)", Buffer::Vector},
    {SYS_process_vm_readv, "syscall(SYS_process_vm_readv)", Buffer::Vector},
    {SYS_process_vm_writev, "syscall(SYS_process_vm_writev)", Buffer::Vector},
    {SYS_sendmsg, "syscall(SYS_sendmsg)", Buffer::Message},
    {SYS_recvmsg, "syscall(SYS_recvmsg)", Buffer::Message},
};

bool copiesFromWindow(const CopyingCall &c, const long *a) {
  const int at = 1; // every one's buffer (process_vm's local vector) is its second argument
  switch (c.buffer) {
  case Buffer::Flat:
    return inWindow(reinterpret_cast<const void *>(a[at]), static_cast<size_t>(a[at + 1]));
  case Buffer::Vector:
    return a[at + 1] > 0 &&
           vectorInWindow(reinterpret_cast<const struct iovec *>(a[at]), static_cast<int>(a[at + 1]));
  case Buffer::Message: {
    const auto *msg = reinterpret_cast<const struct msghdr *>(a[at]);
    return msg != nullptr && vectorInWindow(msg->msg_iov, static_cast<int>(msg->msg_iovlen));
  }
  }
  return false;
}

template <class Request>
int listed(const char *call, int mode, Request *const list[], int n, struct sigevent *sig) {
  for (int i = 0; i < n; ++i)
    if (list[i] != nullptr && list[i]->aio_lio_opcode != LIO_NOP &&
        inWindow(const_cast<void *>(list[i]->aio_buf), list[i]->aio_nbytes))
      return static_cast<int>(refused(call));
  return nextFn<int (*)(int, Request *const[], int, struct sigevent *)>(call)(mode, list, n, sig);
}

struct msghdr withVector(const struct msghdr &msg, const struct iovec *iov, int n) {
  struct msghdr copy = msg;
  copy.msg_iov = const_cast<struct iovec *>(iov);
  copy.msg_iovlen = static_cast<size_t>(n);
  return copy;
}

} // namespace

ssize_t readThroughWindows(ReadCall real, int fd, void *buf, size_t count) {
  return giving(buf, count, [&](void *b, size_t n) { return real(fd, b, n); });
}

ssize_t writeThroughWindows(WriteCall real, int fd, const void *buf, size_t count) {
  return taking(buf, count, [&](const void *b, size_t n) { return real(fd, b, n); });
}

} // namespace kelsim

using namespace kelsim;

extern "C" {

ssize_t writev(int fd, const struct iovec *iov, int n) {
  static const auto real = nextFn<VectorCall>("writev");
  return throughVector<false>(iov, n,
                              [&](const struct iovec *one, int count) { return real(fd, one, count); });
}

ssize_t readv(int fd, const struct iovec *iov, int n) {
  static const auto real = nextFn<VectorCall>("readv");
  return throughVector<true>(iov, n,
                             [&](const struct iovec *one, int count) { return real(fd, one, count); });
}

// The positioned forms copy as readv and writev do, at their offset.
ssize_t pwritev(int fd, const struct iovec *iov, int n, off_t at) {
  static const auto real = nextFn<ssize_t (*)(int, const struct iovec *, int, off_t)>("pwritev");
  return throughVector<false>(iov, n,
                              [&](const struct iovec *one, int count) { return real(fd, one, count, at); });
}
ssize_t pwritev64(int fd, const struct iovec *iov, int n, off_t at) __attribute__((alias("pwritev")));

ssize_t preadv(int fd, const struct iovec *iov, int n, off_t at) {
  static const auto real = nextFn<ssize_t (*)(int, const struct iovec *, int, off_t)>("preadv");
  return throughVector<true>(iov, n,
                             [&](const struct iovec *one, int count) { return real(fd, one, count, at); });
}
ssize_t preadv64(int fd, const struct iovec *iov, int n, off_t at) __attribute__((alias("preadv")));

ssize_t pwritev2(int fd, const struct iovec *iov, int n, off_t at, int flags) {
  static const auto real = nextFn<ssize_t (*)(int, const struct iovec *, int, off_t, int)>("pwritev2");
  return throughVector<false>(
      iov, n, [&](const struct iovec *one, int count) { return real(fd, one, count, at, flags); });
}
ssize_t pwritev64v2(int fd, const struct iovec *iov, int n, off_t at, int flags)
    __attribute__((alias("pwritev2")));

ssize_t preadv2(int fd, const struct iovec *iov, int n, off_t at, int flags) {
  static const auto real = nextFn<ssize_t (*)(int, const struct iovec *, int, off_t, int)>("preadv2");
  return throughVector<true>(
      iov, n, [&](const struct iovec *one, int count) { return real(fd, one, count, at, flags); });
}
ssize_t preadv64v2(int fd, const struct iovec *iov, int n, off_t at, int flags)
    __attribute__((alias("preadv2")));

ssize_t sendmsg(int fd, const struct msghdr *msg, int flags) {
  static const auto real = nextFn<ssize_t (*)(int, const struct msghdr *, int)>("sendmsg");
  return throughVector<false>(msg->msg_iov, static_cast<int>(msg->msg_iovlen),
                              [&](const struct iovec *one, int count) {
                                const struct msghdr copy = withVector(*msg, one, count);
                                return real(fd, &copy, flags);
                              });
}

ssize_t recvmsg(int fd, struct msghdr *msg, int flags) {
  static const auto real = nextFn<ssize_t (*)(int, struct msghdr *, int)>("recvmsg");
  return throughVector<true>(msg->msg_iov, static_cast<int>(msg->msg_iovlen),
                             [&](const struct iovec *one, int count) {
                               struct msghdr copy = withVector(*msg, one, count);
                               const ssize_t r = real(fd, &copy, flags);
                               msg->msg_controllen = copy.msg_controllen;
                               msg->msg_flags = copy.msg_flags;
                               msg->msg_namelen = copy.msg_namelen;
                               return r;
                             });
}

ssize_t send(int fd, const void *buf, size_t len, int flags) {
  static const auto real = nextFn<ssize_t (*)(int, const void *, size_t, int)>("send");
  return taking(buf, len, [&](const void *b, size_t n) { return real(fd, b, n, flags); });
}

ssize_t sendto(int fd, const void *buf, size_t len, int flags, const struct sockaddr *to, socklen_t tolen) {
  static const auto real =
      nextFn<ssize_t (*)(int, const void *, size_t, int, const struct sockaddr *, socklen_t)>("sendto");
  return taking(buf, len, [&](const void *b, size_t n) { return real(fd, b, n, flags, to, tolen); });
}

ssize_t recv(int fd, void *buf, size_t len, int flags) {
  static const auto real = nextFn<ssize_t (*)(int, void *, size_t, int)>("recv");
  return giving(buf, len, [&](void *b, size_t n) { return real(fd, b, n, flags); });
}

ssize_t recvfrom(int fd, void *buf, size_t len, int flags, struct sockaddr *from, socklen_t *fromlen) {
  static const auto real =
      nextFn<ssize_t (*)(int, void *, size_t, int, struct sockaddr *, socklen_t *)>("recvfrom");
  return giving(buf, len, [&](void *b, size_t n) { return real(fd, b, n, flags, from, fromlen); });
}

ssize_t pwrite(int fd, const void *buf, size_t len, off_t at) {
  static const auto real = nextFn<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
  return taking(buf, len, [&](const void *b, size_t n) { return real(fd, b, n, at); });
}
ssize_t pwrite64(int fd, const void *buf, size_t len, off_t at) __attribute__((alias("pwrite")));

ssize_t pread(int fd, void *buf, size_t len, off_t at) {
  static const auto real = nextFn<ssize_t (*)(int, void *, size_t, off_t)>("pread");
  return giving(buf, len, [&](void *b, size_t n) { return real(fd, b, n, at); });
}
ssize_t pread64(int fd, void *buf, size_t len, off_t at) __attribute__((alias("pread")));

ssize_t vmsplice(int fd, const struct iovec *iov, size_t n, unsigned flags) {
  static const auto real = nextFn<ssize_t (*)(int, const struct iovec *, size_t, unsigned)>("vmsplice");
  return vectorInWindow(iov, static_cast<int>(n)) ? refused("vmsplice") : real(fd, iov, n, flags);
}

// Only the local vector is this process's: the remote one is seen by the
// other process's kernel view, not here.
using VmCall = ssize_t (*)(pid_t, const struct iovec *, unsigned long, const struct iovec *, unsigned long,
                           unsigned long);

ssize_t process_vm_readv(pid_t pid, const struct iovec *local, unsigned long n, const struct iovec *remote,
                         unsigned long m, unsigned long flags) {
  static const auto real = nextFn<VmCall>("process_vm_readv");
  return vectorInWindow(local, static_cast<int>(n)) ? refused("process_vm_readv")
                                                    : real(pid, local, n, remote, m, flags);
}

ssize_t process_vm_writev(pid_t pid, const struct iovec *local, unsigned long n, const struct iovec *remote,
                          unsigned long m, unsigned long flags) {
  static const auto real = nextFn<VmCall>("process_vm_writev");
  return vectorInWindow(local, static_cast<int>(n)) ? refused("process_vm_writev")
                                                    : real(pid, local, n, remote, m, flags);
}

ssize_t splice(int in, loff_t *inAt, int out, loff_t *outAt, size_t len, unsigned flags) {
  static const auto real = nextFn<ssize_t (*)(int, loff_t *, int, loff_t *, size_t, unsigned)>("splice");
  return throughOffset(inAt, [&](loff_t *i) {
    return throughOffset(outAt, [&](loff_t *o) { return real(in, i, out, o, len, flags); });
  });
}

// Six arguments taken whatever the call passed, as the C library's syscall()
// takes them: reads past the caller's arguments, which no sanitizer checks.
__attribute__((no_sanitize("address", "thread", "undefined"))) long syscall(long number, ...) noexcept {
  long a[6];
  va_list args;
  va_start(args, number);
  for (long &arg : a)
    arg = va_arg(args, long);
  va_end(args);
  for (const CopyingCall &c : kCopyingCalls)
    if (c.number == number && copiesFromWindow(c, a))
      return refused(c.name);
  return rawSyscall(number, a);
}

int lio_listio(int mode, struct aiocb *const list[], int n, struct sigevent *sig) {
  return listed("lio_listio", mode, list, n, sig);
}
int lio_listio64(int mode, struct aiocb64 *const list[], int n, struct sigevent *sig) {
  return listed("lio_listio64", mode, list, n, sig);
}

int aio_read(struct aiocb *request) { return queued("aio_read", request); }
int aio_write(struct aiocb *request) { return queued("aio_write", request); }
int aio_read64(struct aiocb64 *request) { return queued("aio_read64", request); }
int aio_write64(struct aiocb64 *request) { return queued("aio_write64", request); }

// stdio writes a large block from the caller's memory itself, with a write
// of its own that is not interposed.
size_t fwrite(const void *buf, size_t size, size_t n, FILE *f) {
  static const auto real = nextFn<size_t (*)(const void *, size_t, size_t, FILE *)>("fwrite");
  if (size == 0 || n == 0 || !inWindow(buf, size * n))
    return real(buf, size, n, f);
  // The call's count in bytes, the caller's in items.
  const ssize_t r = taking(buf, size * n, [&](const void *b, size_t bytes) {
    return static_cast<ssize_t>(real(b, size, bytes / size, f) * size);
  });
  return r < 0 ? 0 : static_cast<size_t>(r) / size;
}

size_t fread(void *buf, size_t size, size_t n, FILE *f) {
  static const auto real = nextFn<size_t (*)(void *, size_t, size_t, FILE *)>("fread");
  if (size == 0 || n == 0 || !inWindow(buf, size * n))
    return real(buf, size, n, f);
  // What the call gives, in items; the copy into the window in bytes.
  size_t items = 0;
  const ssize_t r = giving(buf, size * n, [&](void *b, size_t bytes) {
    items = real(b, size, bytes / size, f);
    return static_cast<ssize_t>(items * size);
  });
  return r < 0 ? 0 : items;
}

} // extern "C"
