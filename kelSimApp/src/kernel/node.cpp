// node.cpp - the simulated device nodes: the C library's open, stat, mmap,
// munmap, close, fcntl, ioctl, read and write, interposed. A call on a path
// or a descriptor that is no simulated node goes to the C library unchanged.
//
// A node's open file is one end of a socket pair, known by the socket's
// inode, not by a descriptor number: every copy of the descriptor, however
// it was made, is the node, and a number that a closed node leaves behind is
// an ordinary number again. The file ends when the kernel releases the
// socket (the last copy closed, by any call): the driver's end then sees the
// hang-up, and the node layer forgets the file at its next look.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board.h"
#include "envSequence.h"
#include "irqModel.h"
#include "kelsim.h"
#include "netFeed.h"
#include "ring.h"
#include "sharedBoard.h"
#include "trap.h"
#include "windowCopies.h"

using namespace kelsim;

namespace {

constexpr size_t kCallCap = KELSIM_CALL_LOG;
constexpr int kMaxNodeFiles = 1024;

// What stat shows of a node: a character device of the board's own number.
constexpr unsigned kNodeMajor = 240;
constexpr mode_t kNodeMode = S_IFCHR | 0666;
constexpr ino_t kNodeInoBase = 0x6b656c00;

// The inode of each open file's socket (0: free), read without the lock;
// the rest of each record is the model lock's.
std::atomic<uint64_t> fileIno[kMaxNodeFiles];
NodeFile files[kMaxNodeFiles];
std::atomic<int> fileTop{0};
std::atomic<int> liveFiles{0};
// The newest calls of a long run.
Ring<kelsim_call, kCallCap> calls;
const time_t loadTime = time(nullptr);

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
using FstatFn = int (*)(int, struct stat *);
using FstatatFn = int (*)(int, const char *, struct stat *, int);
using StatxFn = int (*)(int, const char *, int, unsigned, struct statx *);
using FaccessatFn = int (*)(int, const char *, int, int);
using GetxattrFn = ssize_t (*)(const char *, const char *, void *, size_t);
using ListxattrFn = ssize_t (*)(const char *, char *, size_t);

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
  FstatFn fstat = realFn<FstatFn>("fstat");
  FstatatFn fstatat = realFn<FstatatFn>("fstatat");
  StatxFn statx = realFn<StatxFn>("statx");
  FaccessatFn faccessat = realFn<FaccessatFn>("faccessat");
  GetxattrFn getxattr = realFn<GetxattrFn>("getxattr");
  GetxattrFn lgetxattr = realFn<GetxattrFn>("lgetxattr");
  ListxattrFn listxattr = realFn<ListxattrFn>("listxattr");
  ListxattrFn llistxattr = realFn<ListxattrFn>("llistxattr");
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

// Open files ----------------------------------------------------------------------

// The kernel's identity of the socket behind fd, 0 for any other file. The
// system call itself: fstat is interposed.
uint64_t socketIno(int fd) {
  struct stat st;
  if (fd < 0 || syscall(SYS_fstat, fd, &st) != 0 || !S_ISSOCK(st.st_mode))
    return 0;
  return st.st_ino;
}

// The open file behind fd, or nullptr.
NodeFile *fileOf(int fd) {
  if (liveFiles.load(std::memory_order_acquire) == 0)
    return nullptr;
  const int saved = errno;
  const uint64_t ino = socketIno(fd);
  errno = saved;
  if (ino == 0)
    return nullptr;
  for (int i = 0, top = fileTop.load(std::memory_order_acquire); i < top; ++i)
    if (fileIno[i].load(std::memory_order_acquire) == ino)
      return &files[i];
  return nullptr;
}

// Forgets the files that the kernel has released: their socket is gone, and
// the driver's end shows the hang-up.
void forgetReleasedFiles() {
  int peers[kMaxNodeFiles];
  int released = 0;
  {
    ApiLock lock;
    for (int i = 0, top = fileTop.load(); i < top; ++i) {
      if (fileIno[i].load() == 0)
        continue;
      pollfd p = {files[i].peer, POLLRDHUP, 0};
      if (poll(&p, 1, 0) != 1 || !(p.revents & (POLLHUP | POLLRDHUP)))
        continue;
      peers[released++] = files[i].peer;
      files[i].ino = 0;
      fileIno[i].store(0);
      liveFiles.fetch_sub(1);
    }
  }
  for (int i = 0; i < released; ++i)
    closeOwn(peers[i]);
}

bool addFile(int n, int fd, int peer, int mode) {
  ApiLock lock;
  const int top = fileTop.load();
  int i = 0;
  while (i < top && fileIno[i].load() != 0)
    ++i;
  if (i == kMaxNodeFiles)
    return false;
  NodeFile &f = files[i];
  f.ino = socketIno(fd);
  f.board = n;
  f.peer = peer;
  f.seen = board(n).irq.interrupts;
  f.blocked = 0;
  f.mode = mode;
  f.opener = getpid();
  f.read = f.async = f.owned = false;
  fileIno[i].store(f.ino);
  if (i == top)
    fileTop.store(top + 1);
  liveFiles.fetch_add(1);
  return true;
}

// Paths ------------------------------------------------------------------------------

// Copies path into out with every empty and "." component dropped, as the
// kernel's walk passes over them; *dir tells whether it ended in a slash.
void normalise(const char *path, char *out, size_t cap, bool *dir) {
  size_t len = 0;
  *dir = false;
  for (const char *p = path;;) {
    while (*p == '/')
      ++p;
    if (*p == '\0')
      break;
    const char *end = strchrnul(p, '/');
    const size_t n = static_cast<size_t>(end - p);
    *dir = *end == '/' || (n == 1 && *p == '.');
    if (n == 1 && *p == '.') {
      p = end;
      continue;
    }
    if (len + 1 + n >= cap) {
      len = 0;
      break;
    }
    out[len++] = '/';
    memcpy(out + len, p, n);
    len += n;
    p = end;
  }
  out[len] = '\0';
}

// The directory that a relative path starts from: the working directory, or
// the one that dirfd names.
bool startDirectory(int dirfd, char *out, size_t cap) {
  if (dirfd == AT_FDCWD)
    return getcwd(out, cap) != nullptr;
  char link[32];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
  const ssize_t n = readlink(link, out, cap - 1);
  if (n <= 0)
    return false;
  out[n] = '\0';
  return true;
}

const char *lastComponent(const char *path) {
  const char *end = path + strlen(path);
  while (end > path && (end[-1] == '/' || (end[-1] == '.' && (end - 1 == path || end[-2] == '/'))))
    --end;
  const char *begin = end;
  while (begin > path && begin[-1] != '/')
    --begin;
  return begin;
}

bool sameComponent(const char *a, const char *b) {
  const size_t n = strcspn(a, "/");
  return n == strcspn(b, "/") && strncmp(a, b, n) == 0;
}

// The board whose node path names, from dirfd for a relative path, or -1;
// *dir: the path ends in a slash, as no device node can.
int boardOfPath(int dirfd, const char *path, bool *dir) {
  *dir = false;
  if (path == nullptr || *path == '\0')
    return -1;
  const char *last = lastComponent(path);
  int candidate = -1;
  for (int n = 0; n < KELSIM_MAX_BOARDS && candidate < 0; ++n)
    if (board(n).used && sameComponent(lastComponent(board(n).path), last))
      candidate = n;
  if (candidate < 0)
    return -1;
  char joined[2 * PATH_MAX];
  if (*path == '/') {
    snprintf(joined, sizeof joined, "%s", path);
  } else {
    char start[PATH_MAX];
    if (!startDirectory(dirfd, start, sizeof start))
      return -1;
    snprintf(joined, sizeof joined, "%s/%s", start, path);
  }
  char wanted[2 * PATH_MAX], node[PATH_MAX];
  normalise(joined, wanted, sizeof wanted, dir);
  for (int n = 0; n < KELSIM_MAX_BOARDS; ++n) {
    bool nodeDir;
    if (!board(n).used)
      continue;
    normalise(board(n).path, node, sizeof node, &nodeDir);
    if (strcmp(node, wanted) == 0)
      return n;
  }
  return -1;
}

bool hasMode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

// A node's file carries its board and access mode in the name of its socket
// (an abstract one, unique to it), so that a program that inherits it across
// exec, where the simulator's table of files starts empty, can still map it.
constexpr char kNodeFileName[] = "kelsim-node";

void nameNodeFile(int fd, int n, int mode) {
  static std::atomic<unsigned> serial{0};
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const int len = snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "%s:%d:%d:%d:%u", kNodeFileName,
                           static_cast<int>(getpid()), n, mode, serial.fetch_add(1));
  bind(fd, reinterpret_cast<const sockaddr *>(&a),
       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len));
}

// The board and access mode that a node file's socket is named after; false
// for any other descriptor.
bool namedNodeFile(int fd, int *n, int *mode) {
  sockaddr_un a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || a.sun_family != AF_UNIX ||
      len <= offsetof(sockaddr_un, sun_path) + 1 || a.sun_path[0] != '\0')
    return false;
  int pid;
  unsigned serial;
  char prefix[sizeof kNodeFileName] = {};
  memcpy(prefix, a.sun_path + 1, sizeof prefix - 1);
  return strcmp(prefix, kNodeFileName) == 0 &&
         sscanf(a.sun_path + sizeof kNodeFileName, ":%d:%d:%d:%u", &pid, n, mode, &serial) == 4;
}

// The board and access mode of a node's file that this process did not open
// (inherited across exec), from its socket's name; false for any other.
bool inheritedNodeFile(int fd, int *n, int *mode) { return namedNodeFile(fd, n, mode) && validBoard(*n); }

// The node files that the program had when the simulator loaded (inherited
// across exec, or by a spawned child): their driver's end stayed with the
// program that opened them, so their reads, writes and ioctls reach no
// driver here. Known by their socket's inode, as every copy of them is.
constexpr int kMaxInherited = 64;
std::atomic<uint64_t> inheritedIno[kMaxInherited];
std::atomic<bool> inheritedSaid[kMaxInherited];
std::atomic<int> inheritedTop{0};

__attribute__((constructor)) void markInheritedNodeFiles() {
  const long dir = syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return;
  alignas(8) char entries[4096];
  for (long got; (got = syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0;) {
    for (long at = 0; at < got;) {
      const auto *e = reinterpret_cast<const struct dirent64 *>(entries + at);
      at += e->d_reclen;
      const int fd = atoi(e->d_name);
      int n, mode;
      const uint64_t ino = fd == dir || e->d_name[0] == '.' ? 0 : socketIno(fd);
      if (ino != 0 && inheritedTop.load() < kMaxInherited && namedNodeFile(fd, &n, &mode))
        inheritedIno[inheritedTop.fetch_add(1)].store(ino);
    }
  }
  syscall(SYS_close, dir);
}

// A read, write or ioctl of an inherited node file: ENXIO, and at the first
// of its file the line that names the limit. false for any other descriptor,
// which costs nothing while the program inherited none.
bool inheritedRefused(int fd, const char *call) {
  const int top = inheritedTop.load(std::memory_order_acquire);
  if (top == 0)
    return false;
  const int saved = errno;
  const uint64_t ino = socketIno(fd);
  errno = saved;
  for (int i = 0; ino != 0 && i < top; ++i) {
    if (inheritedIno[i].load() != ino)
      continue;
    if (!inheritedSaid[i].exchange(true)) {
      char line[256];
      const int len = snprintf(line, sizeof line,
                               "kelsim: %s: a node's file inherited across exec reaches no driver of the "
                               "simulated board (its reads and interrupts stay with the program that opened "
                               "it); open the node again: ENXIO\n",
                               call);
      syscall(SYS_write, 2, line, static_cast<size_t>(len));
    }
    errno = ENXIO;
    return true;
  }
  return false;
}

void *windowFile(int n);

void nodeStat(int n, struct stat *st);

// The kernel's check of a node's permission bits against the caller's
// credentials at the call (a program may have changed them since the boards
// were mapped): the owner's, the group's (its own or a supplementary one) or
// the others' bits; root may read and write any node. 0 or EACCES.
int nodePermission(int n, int want, bool effective) {
  struct stat st;
  nodeStat(n, &st);
  const uid_t uid = effective ? geteuid() : getuid();
  const gid_t gid = effective ? getegid() : getgid();
  if (uid == 0)
    return (want & X_OK) && !(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) ? EACCES : 0;
  int shift = 0;
  if (uid == st.st_uid) {
    shift = 6;
  } else {
    bool member = gid == st.st_gid;
    // Few groups on the stack, as open may be called from a signal handler.
    gid_t few[64];
    std::vector<gid_t> many;
    const int count = member ? 0 : getgroups(0, nullptr);
    if (count > 64)
      many.resize(static_cast<size_t>(count));
    gid_t *groups = many.empty() ? few : many.data();
    const int got = count > 0 ? getgroups(count, groups) : 0;
    for (int g = 0; g < got && !member; ++g)
      member = groups[g] == st.st_gid;
    shift = member ? 3 : 0;
  }
  const int granted = static_cast<int>((st.st_mode >> shift) & 07);
  return (want & ~granted & (R_OK | W_OK | X_OK)) != 0 ? EACCES : 0;
}

int accessOfFlags(int flags) {
  const int acc = flags & O_ACCMODE;
  return acc == O_RDONLY ? R_OK : acc == O_WRONLY ? W_OK : R_OK | W_OK;
}

// The node's descriptor is a real one, one end of a socket pair, so that
// fcntl (F_SETOWN, O_ASYNC, O_NONBLOCK), poll, dup and blocking reads work on
// it as on a device node; the driver model keeps the other end.
int openNode(int n, int flags) {
  forgetReleasedFiles();
  kelsim_call c{};
  c.kind = KELSIM_OPEN;
  c.board = n;
  c.flags = flags;
  int fd = -1;
  int err = board(n).refuseErrno;
  if (err == 0 && (flags & O_DIRECTORY))
    err = ENOTDIR;
  else if (err == 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
    err = EEXIST;
  else if (err == 0)
    err = nodePermission(n, accessOfFlags(flags), true);
  if (err == 0) {
    // The file of its windows while a descriptor is free: a mapping later
    // needs none.
    (void)windowFile(n);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      err = errno;
    } else {
      if (!(flags & O_CLOEXEC))
        syscall(SYS_fcntl, sv[0], F_SETFD, 0);
      if (flags & O_NONBLOCK)
        syscall(SYS_fcntl, sv[0], F_SETFL, O_NONBLOCK);
      nameNodeFile(sv[0], n, flags & O_ACCMODE);
      if (addFile(n, sv[0], sv[1], flags & O_ACCMODE)) {
        fd = sv[0];
      } else {
        closeOwn(sv[0]);
        closeOwn(sv[1]);
        err = ENFILE;
      }
    }
  }
  if (fd >= 0) {
    environmentNodeOpened();
    sharedNodeOpened(n);
    netNodeOpened();
  }
  c.fd = fd;
  c.result = fd;
  record(c);
  if (fd < 0)
    errno = err;
  return fd;
}

int refuse(int err) {
  errno = err;
  return -1;
}

// ENOMEM of a call that needs one more window part than the simulator holds,
// with the line that names the limit.
int windowsFull(const char *call) {
  char line[128];
  const int n =
      snprintf(line, sizeof line,
               "kelsim: %s: at most %d windows or parts of windows of the simulated board: ENOMEM\n", call,
               kMaxWindows);
  syscall(SYS_write, 2, line, static_cast<size_t>(n));
  return ENOMEM;
}

int openPath(int dirfd, const char *path, int flags, mode_t mode) {
  bool dir;
  const int n = boardOfPath(dirfd, path, &dir);
  if (n >= 0)
    return dir ? refuse(ENOTDIR) : openNode(n, flags);
  return dirfd == AT_FDCWD ? real().open(path, flags, mode) : real().openat(dirfd, path, flags, mode);
}

// What the kernel's stat shows of the device node of board n.
void nodeStat(int n, struct stat *st) {
  memset(st, 0, sizeof *st);
  st->st_dev = makedev(0, 5);
  st->st_ino = kNodeInoBase + static_cast<ino_t>(n);
  st->st_mode = kNodeMode;
  st->st_nlink = 1;
  // A shared board's node is as its file: the user's own, or its group's.
  mode_t perm = st->st_mode & 0777;
  sharedNodeOwner(&st->st_uid, &st->st_gid, &perm);
  st->st_mode = S_IFCHR | perm;
  st->st_rdev = makedev(kNodeMajor, static_cast<unsigned>(n));
  st->st_blksize = 4096;
  st->st_atim.tv_sec = st->st_mtim.tv_sec = st->st_ctim.tv_sec = loadTime;
}

void nodeStatx(int n, struct statx *sx) {
  struct stat st;
  nodeStat(n, &st);
  memset(sx, 0, sizeof *sx);
  sx->stx_mask = STATX_BASIC_STATS;
  sx->stx_blksize = static_cast<uint32_t>(st.st_blksize);
  sx->stx_nlink = static_cast<uint32_t>(st.st_nlink);
  sx->stx_mode = static_cast<uint16_t>(st.st_mode);
  sx->stx_uid = st.st_uid;
  sx->stx_gid = st.st_gid;
  sx->stx_ino = st.st_ino;
  sx->stx_rdev_major = major(st.st_rdev);
  sx->stx_rdev_minor = minor(st.st_rdev);
  sx->stx_dev_major = major(st.st_dev);
  sx->stx_dev_minor = minor(st.st_dev);
  sx->stx_atime.tv_sec = sx->stx_mtime.tv_sec = sx->stx_ctime.tv_sec = sx->stx_btime.tv_sec = loadTime;
}

// The board that a stat-like call on (dirfd, path, flags) names: the path's
// node, or with AT_EMPTY_PATH and an empty path the node file of dirfd; -1
// for none. *err: the kernel's error for a node path ending in a slash.
int boardToStat(int dirfd, const char *path, int flags, int *err) {
  *err = 0;
  if ((flags & AT_EMPTY_PATH) && path != nullptr && *path == '\0') {
    const NodeFile *f = fileOf(dirfd);
    return f ? f->board.load() : -1;
  }
  bool dir;
  const int n = boardOfPath(dirfd, path, &dir);
  if (n >= 0 && dir)
    *err = ENOTDIR;
  return n;
}

// A window's reservation: a shared mapping of an empty file of its own, named
// after the node, that never opens. The process's accesses fault (SIGSEGV);
// a debugger's read of it finds no page behind it ("Cannot access memory"),
// as it finds none behind a device's memory; /proc/self/maps names the node.
// The file is mapped once per node path, a page that no access opens, and
// each window is a new mapping of it (mremap of length 0), so that a mapping
// takes no descriptor of the program, as a device's does not.
struct WindowFile {
  char path[kPathMax];
  void *page;
};
WindowFile windowFiles[2 * KELSIM_MAX_BOARDS];
unsigned windowFilesMade;

void *windowFile(int n) {
  ApiLock lock;
  const char *path = board(n).path;
  for (const WindowFile &f : windowFiles)
    if (f.page != nullptr && strcmp(f.path, path) == 0)
      return f.page;
  char name[kPathMax + 8];
  snprintf(name, sizeof name, "kelsim:%s", path);
  const int fd = static_cast<int>(syscall(SYS_memfd_create, name, MFD_CLOEXEC));
  if (fd < 0)
    return MAP_FAILED;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void *p =
      reinterpret_cast<void *>(syscall(SYS_mmap, nullptr, page, static_cast<unsigned long>(PROT_NONE),
                                       static_cast<unsigned long>(MAP_SHARED), static_cast<long>(fd), 0L));
  const int err = errno;
  syscall(SYS_close, fd);
  errno = err;
  if (p == MAP_FAILED)
    return MAP_FAILED;
  // The oldest of another path gives way; its windows keep their file.
  WindowFile &f = windowFiles[windowFilesMade++ % (sizeof windowFiles / sizeof windowFiles[0])];
  if (f.page != nullptr)
    syscall(SYS_munmap, f.page, page);
  snprintf(f.path, sizeof f.path, "%s", path);
  f.page = p;
  return p;
}

void *reserveWindow(int n, void *addr, size_t reserved, int fixed) {
  void *file = windowFile(n);
  if (file == MAP_FAILED)
    return MAP_FAILED;
  // The place, as the kernel chooses it for the call's address and flags.
  void *base =
      real().mmap(addr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | fixed, -1, 0);
  if (base == MAP_FAILED)
    return MAP_FAILED;
  void *w = reinterpret_cast<void *>(syscall(
      SYS_mremap, file, 0UL, reserved, static_cast<unsigned long>(MREMAP_MAYMOVE | MREMAP_FIXED), base));
  if (w == MAP_FAILED) {
    const int err = errno;
    real().munmap(base, reserved);
    errno = err;
  }
  return w;
}

size_t pageRounded(size_t len) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (len + page - 1) / page * page;
}

// The windows in [addr, addr + len) forgotten before the range is unmapped
// or mapped over; false if a window that it splits leaves no slot. A guard
// left alone behind its window is unmapped too.
bool forgetWindows(void *addr, size_t len) {
  uintptr_t guard = 0;
  size_t guardLen = 0;
  bool ok;
  {
    ApiLock lock;
    ok = unmapWindows(reinterpret_cast<uintptr_t>(addr), pageRounded(len), &guard, &guardLen);
  }
  if (ok && guardLen != 0)
    real().munmap(reinterpret_cast<void *>(guard), guardLen);
  return ok;
}

void *mapNode(int n, int mode, void *addr, size_t len, int prot, int flags, int fd, off_t offset) {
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
  if (mode == O_WRONLY || ((flags & MAP_SHARED) && (prot & PROT_WRITE) && mode == O_RDONLY)) {
    err = EACCES;
  } else if (len == 0 || offset != 0) {
    err = EINVAL;
  } else if (len > board(n).maxMap || len > kWindowBytes) {
    err = ENOMEM;
  } else {
    // At a fixed place the mapping is the length asked for, no guard behind
    // it, and it replaces what was there, windows too.
    const bool fixed = flags & (MAP_FIXED | MAP_FIXED_NOREPLACE);
    const size_t reserved = (len + (fixed ? 0 : kGuardBytes) + page - 1) / page * page;
    if ((flags & MAP_FIXED) && !forgetWindows(addr, reserved))
      err = windowsFull("mmap");
    void *base =
        err != 0 ? MAP_FAILED : reserveWindow(n, addr, reserved, flags & (MAP_FIXED | MAP_FIXED_NOREPLACE));
    if (base == MAP_FAILED) {
      err = err != 0 ? err : errno;
    } else {
      bool added;
      {
        ApiLock lock;
        added = addWindow(reinterpret_cast<uintptr_t>(base), len, reserved, n, prot,
                          mode == O_RDWR || !(flags & MAP_SHARED));
      }
      if (added) {
        result = base;
      } else {
        real().munmap(base, reserved);
        err = windowsFull("mmap");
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

// A call on (dirfd, path): answered by answer(board) for a node, passed on
// by pass() for anything else.
template <class Pass, class Answer>
int onNodePath(int dirfd, const char *path, int flags, Pass pass, Answer answer) {
  int err;
  const int n = boardToStat(dirfd, path, flags, &err);
  using Result = decltype(pass());
  if (n < 0)
    return pass();
  return err != 0 ? Result{refuse(err)} : Result{answer(n)};
}

int fillStat(int n, struct stat *st) {
  nodeStat(n, st);
  return 0;
}

int statAt(int dirfd, const char *path, struct stat *st, int flags) {
  return onNodePath(
      dirfd, path, flags, [&] { return real().fstatat(dirfd, path, st, flags); },
      [&](int n) { return fillStat(n, st); });
}

int statFd(int fd, struct stat *st) {
  const NodeFile *f = fileOf(fd);
  return f == nullptr ? real().fstat(fd, st) : fillStat(f->board, st);
}

int accessAt(int dirfd, const char *path, int mode, int flags) {
  return onNodePath(
      dirfd, path, flags, [&] { return real().faccessat(dirfd, path, mode, flags); },
      [&](int n) {
        const int err = nodePermission(n, mode, flags & AT_EACCESS);
        return err != 0 ? refuse(err) : 0;
      });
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
  return openPath(AT_FDCWD, path, flags, mode);
}

// On 64-bit Linux the 64-bit entry points are the same calls.
int open64(const char *path, int flags, ...) __attribute__((alias("open")));

int __open_2(const char *path, int flags) { return openPath(AT_FDCWD, path, flags, 0); }
int __open64_2(const char *path, int flags) __attribute__((alias("__open_2")));

int openat(int dirfd, const char *path, int flags, ...) {
  mode_t mode = 0;
  if (hasMode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  return openPath(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) __attribute__((alias("openat")));

int __openat_2(int dirfd, const char *path, int flags) { return openPath(dirfd, path, flags, 0); }
int __openat64_2(int dirfd, const char *path, int flags) __attribute__((alias("__openat_2")));

// Every stat entry point goes to these two, never to another entry point:
// a runtime that interposes them too (ThreadSanitizer's fstat calls
// __fxstat) would go round in circles.
int stat(const char *path, struct stat *st) { return statAt(AT_FDCWD, path, st, 0); }
int stat64(const char *path, struct stat64 *st) __attribute__((alias("stat")));
// A node is no symbolic link: lstat sees what stat sees.
int lstat(const char *path, struct stat *st) { return statAt(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW); }
int lstat64(const char *path, struct stat64 *st) __attribute__((alias("lstat")));
int fstat(int fd, struct stat *st) { return statFd(fd, st); }
int fstat64(int fd, struct stat64 *st) __attribute__((alias("fstat")));
int fstatat(int dirfd, const char *path, struct stat *st, int flags) {
  return statAt(dirfd, path, st, flags);
}
int fstatat64(int dirfd, const char *path, struct stat64 *st, int flags) __attribute__((alias("fstatat")));

int statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *sx) {
  return onNodePath(
      dirfd, path, flags, [&] { return real().statx(dirfd, path, flags, mask, sx); },
      [&](int n) {
        nodeStatx(n, sx);
        return 0;
      });
}

// Programs built against a C library before 2.33 call these.
int __xstat(int, const char *path, struct stat *st) { return statAt(AT_FDCWD, path, st, 0); }
int __xstat64(int, const char *path, struct stat64 *st) __attribute__((alias("__xstat")));
int __lxstat(int, const char *path, struct stat *st) {
  return statAt(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
}
int __lxstat64(int, const char *path, struct stat64 *st) __attribute__((alias("__lxstat")));
int __fxstat(int, int fd, struct stat *st) { return statFd(fd, st); }
int __fxstat64(int, int fd, struct stat64 *st) __attribute__((alias("__fxstat")));
int __fxstatat(int, int dirfd, const char *path, struct stat *st, int flags) {
  return statAt(dirfd, path, st, flags);
}
int __fxstatat64(int, int dirfd, const char *path, struct stat64 *st, int flags)
    __attribute__((alias("__fxstatat")));

// Anyone may read and write a node; nothing executes it.
int faccessat(int dirfd, const char *path, int mode, int flags) { return accessAt(dirfd, path, mode, flags); }

int access(const char *path, int mode) { return accessAt(AT_FDCWD, path, mode, 0); }

// A device node carries no extended attributes (ls asks for its ACL).
ssize_t getxattr(const char *path, const char *name, void *value, size_t size) {
  return onNodePath(
      AT_FDCWD, path, 0, [&] { return real().getxattr(path, name, value, size); },
      [](int) { return refuse(ENODATA); });
}

ssize_t lgetxattr(const char *path, const char *name, void *value, size_t size) {
  return onNodePath(
      AT_FDCWD, path, 0, [&] { return real().lgetxattr(path, name, value, size); },
      [](int) { return refuse(ENODATA); });
}

ssize_t listxattr(const char *path, char *list, size_t size) {
  return onNodePath(
      AT_FDCWD, path, 0, [&] { return real().listxattr(path, list, size); }, [](int) { return 0; });
}

ssize_t llistxattr(const char *path, char *list, size_t size) {
  return onNodePath(
      AT_FDCWD, path, 0, [&] { return real().llistxattr(path, list, size); }, [](int) { return 0; });
}

void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset) {
  const NodeFile *f = (flags & MAP_ANONYMOUS) ? nullptr : fileOf(fd);
  if (f != nullptr)
    return mapNode(f->board, f->mode, addr, len, prot, flags, fd, offset);
  if (int n, mode; !(flags & MAP_ANONYMOUS) && socketIno(fd) != 0 && inheritedNodeFile(fd, &n, &mode))
    return mapNode(n, mode, addr, len, prot, flags, fd, offset);
  return real().mmap(addr, len, prot, flags, fd, offset);
}

void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off_t offset) {
  return mmap(addr, len, prot, flags, fd, offset);
}

// A range that touches no window, or a call that the simulator's own work
// makes through a runtime's interceptor (a sanitizer's report, while this
// thread holds the model lock), needs no look at the windows.
static bool notOnWindows(const void *addr, size_t len) {
  return modelLockHeldHere() || !mayOverlapWindow(addr, len == 0 ? 1 : len);
}

// A window unmapped in part keeps the rest, as a device's mapping does.
int munmap(void *addr, size_t len) {
  if (notOnWindows(addr, len))
    return real().munmap(addr, len);
  const auto at = reinterpret_cast<uintptr_t>(addr);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  bool window;
  {
    ApiLock lock;
    window = at % page == 0 && windowsIn(at, pageRounded(len));
  }
  if (!window)
    return real().munmap(addr, len);
  const int r = forgetWindows(addr, len) ? real().munmap(addr, len) : refuse(windowsFull("munmap"));
  const int err = errno;
  kelsim_call c{};
  c.kind = KELSIM_MUNMAP;
  c.board = -1;
  c.len = len;
  c.addr = addr;
  c.result = r;
  record(c);
  errno = err;
  return r;
}

// The window never opens: the program's protection of it is the trap's to
// check; what lies between windows gets it for real.
int mprotect(void *addr, size_t len, int prot) {
  static const auto realMprotect = realFn<int (*)(void *, size_t, int)>("mprotect");
  if (notOnWindows(addr, len))
    return realMprotect(addr, len, prot);
  const auto at = reinterpret_cast<uintptr_t>(addr);
  const uintptr_t end = at + pageRounded(len);
  int err = 0;
  {
    ApiLock lock;
    if (at % static_cast<size_t>(sysconf(_SC_PAGESIZE)) != 0 || !windowsIn(at, end - at))
      err = -1;
    else
      err = protectWindows(at, end - at, prot);
  }
  if (err < 0)
    return realMprotect(addr, len, prot);
  if (err != 0)
    return refuse(err == ENOMEM ? windowsFull("mprotect") : err);
  ApiLock lock;
  for (uintptr_t p = at; p < end;) {
    if (const uintptr_t partEnd = windowPartEnd(p); partEnd != 0) {
      p = partEnd;
      continue;
    }
    const uintptr_t next = nextWindowPart(p, end);
    if (realMprotect(reinterpret_cast<void *>(p), next - p, prot) != 0)
      return -1;
    p = next;
  }
  return 0;
}

// A device's mapping may move and shrink, never grow.
void *mremap(void *old, size_t oldLen, size_t newLen, int flags, ...) {
  static const auto realMremap = realFn<void *(*)(void *, size_t, size_t, int, ...)>("mremap");
  void *to = nullptr;
  if (flags & MREMAP_FIXED) {
    va_list ap;
    va_start(ap, flags);
    to = va_arg(ap, void *);
    va_end(ap);
  }
  bool window = false;
  if (!notOnWindows(old, oldLen)) {
    ApiLock lock;
    window = windowsIn(reinterpret_cast<uintptr_t>(old), oldLen);
  }
  if (!window)
    return realMremap(old, oldLen, newLen, flags, to);
  if (newLen > oldLen || (flags & MREMAP_DONTUNMAP)) {
    errno = newLen > oldLen ? EFAULT : EINVAL;
    return MAP_FAILED;
  }
  const size_t keep = pageRounded(newLen);
  if (keep < pageRounded(oldLen) &&
      munmap(static_cast<uint8_t *>(old) + keep, pageRounded(oldLen) - keep) != 0)
    return MAP_FAILED;
  if (!(flags & MREMAP_FIXED))
    return old;
  uintptr_t guard = 0;
  size_t guardLen = 0;
  void *moved;
  {
    ApiLock lock;
    moved = realMremap(old, keep, keep, flags, to);
    if (moved != MAP_FAILED && !moveWindow(reinterpret_cast<uintptr_t>(old), keep,
                                           reinterpret_cast<uintptr_t>(moved), &guard, &guardLen)) {
      // Not a whole part of a window: the kernel moved it, the trap cannot
      // follow.
      static const char line[] = "kelsim: mremap moved part of a window: accesses there fault\n";
      syscall(SYS_write, 2, line, sizeof line - 1);
    }
  }
  if (guardLen != 0)
    real().munmap(reinterpret_cast<void *>(guard), guardLen);
  return moved;
}

// Closing one descriptor of a node ends its file only if it was the last.
int close(int fd) {
  const NodeFile *f = fileOf(fd);
  if (f == nullptr)
    return real().close(fd);
  const int n = f->board;
  const int r = real().close(fd);
  const int err = errno;
  kelsim_call c{};
  c.kind = KELSIM_CLOSE;
  c.board = n;
  c.fd = fd;
  c.result = r;
  record(c);
  forgetReleasedFiles();
  errno = err;
  return r;
}

int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  const int r = real().fcntl(fd, cmd, arg);
  NodeFile *f = fileOf(fd);
  if (f != nullptr) {
    const int err = errno;
    const long value = static_cast<long>(reinterpret_cast<intptr_t>(arg));
    {
      ApiLock lock;
      if (r >= 0 && cmd == F_SETFL)
        f->async = (value & O_ASYNC) != 0;
      else if (r >= 0 && cmd == F_SETOWN)
        f->owned = value != 0;
      else if (r >= 0 && cmd == F_SETOWN_EX)
        f->owned = static_cast<const f_owner_ex *>(arg)->pid != 0;
    }
    kelsim_call c{};
    c.kind = KELSIM_FCNTL;
    c.board = f->board;
    c.fd = fd;
    c.flags = cmd;
    c.prot = static_cast<int>(value);
    c.result = r;
    record(c);
    errno = err;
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
  NodeFile *f = fileOf(fd);
  if (f == nullptr)
    return inheritedRefused(fd, "ioctl") ? -1 : real().ioctl(fd, request, arg);
  return static_cast<int>(recordDriverCall(KELSIM_IOCTL, f->board, fd, static_cast<int>(request), 0,
                                           driverIoctl(*f, fd, request)));
}

ssize_t read(int fd, void *buf, size_t count) {
  NodeFile *f = fileOf(fd);
  if (f == nullptr)
    return inheritedRefused(fd, "read") ? -1 : readThroughWindows(real().read, fd, buf, count);
  if (f->mode == O_WRONLY)
    return refuse(EBADF);
  return recordDriverCall(KELSIM_READ, f->board, fd, 0, count, driverRead(*f, fd, buf, count));
}

ssize_t write(int fd, const void *buf, size_t count) {
  NodeFile *f = fileOf(fd);
  if (f == nullptr)
    return inheritedRefused(fd, "write") ? -1 : writeThroughWindows(real().write, fd, buf, count);
  if (f->mode == O_RDONLY)
    return refuse(EBADF);
  return recordDriverCall(KELSIM_WRITE, f->board, fd, 0, count, driverWrite(*f, fd, buf, count));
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

int kelsim_node_peer_fd(int fd) {
  const NodeFile *f = fileOf(fd);
  return f ? f->peer : -1;
}

int kelsim_open_fds(void) {
  forgetReleasedFiles();
  return liveFiles.load();
}

int kelsim_mapped_windows(void) {
  ApiLock lock;
  return windowCount();
}

} // extern "C"

namespace kelsim {

int nodeFileSlots() { return fileTop.load(std::memory_order_acquire); }

NodeFile &nodeFile(int i) { return files[i]; }

} // namespace kelsim
