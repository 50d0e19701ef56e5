// fileId.cpp - the library's lock and the open-file identity.
#include "fileId.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kel {

namespace {

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t changed = PTHREAD_COND_INITIALIZER;

int epollFd = -1;       // created at the first registration
int parentEpollFd = -1; // in a child during its fork handler: the parent's

bool statId(int fd, FileId *id) {
  struct stat st;
  if (fstat(fd, &st) != 0)
    return false;
  *id = {st.st_dev, st.st_ino, st.st_rdev, false};
  return true;
}

int instance() {
  if (epollFd < 0)
    epollFd = epoll_create1(EPOLL_CLOEXEC);
  return epollFd;
}

// EPOLL_CTL_MOD with no events: 0 while fd names the file of the item. A
// delivery thread asks this of the caller's number, which the caller may
// close by hand at any moment: that is what the question is for, and the
// answer is the kernel's either way. It is a raw system call so that a race
// detector does not take it for a use of the descriptor racing its close.
int touch(int ep, int fd) {
  epoll_event ev = {};
  return static_cast<int>(syscall(SYS_epoll_ctl, ep, EPOLL_CTL_MOD, fd, &ev));
}

} // namespace

pthread_mutex_t &libLock() { return lock; }
pthread_cond_t &libChanged() { return changed; }

bool registerFile(int fd, FileId *id, bool *fresh) {
  const int saved = errno;
  FileId st;
  if (!statId(fd, &st))
    return false;
  *fresh = true;
  *id = st;
  const int ep = instance();
  epoll_event ev = {};
  if (ep >= 0 && epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0) {
    id->polled = true;
  } else if (ep >= 0 && errno == EEXIST) {
    id->polled = true;
    *fresh = false;
  }
  errno = saved;
  return true;
}

bool namesFile(int fd, const FileId &id) {
  const int saved = errno;
  bool names;
  if (id.polled) {
    names = epollFd >= 0 && touch(epollFd, fd) == 0;
  } else {
    FileId now;
    names = statId(fd, &now) && now.dev == id.dev && now.ino == id.ino && now.rdev == id.rdev;
  }
  errno = saved;
  return names;
}

bool sameOpenFile(int fd, int other) {
  if (fd == other)
    return true;
  const int saved = errno;
  const long compared = syscall(SYS_kcmp, getpid(), getpid(), KCMP_FILE, fd, other);
  errno = saved;
  return compared == 0;
}

void forgetFile(int fd, const FileId &id) {
  if (!id.polled || epollFd < 0 || !namesFile(fd, id))
    return;
  const int saved = errno;
  epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
  errno = saved;
}

void setParentInstanceAside() {
  parentEpollFd = epollFd;
  epollFd = -1;
}

bool carryOverFile(int fd, const FileId &id) {
  if (!id.polled)
    return namesFile(fd, id);
  const int saved = errno;
  bool carried = false;
  if (parentEpollFd >= 0 && touch(parentEpollFd, fd) == 0) {
    const int ep = instance();
    epoll_event ev = {};
    carried = ep >= 0 && (epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0 || errno == EEXIST);
  }
  errno = saved;
  return carried;
}

void endForkInChild() {
  if (parentEpollFd >= 0)
    close(parentEpollFd);
  parentEpollFd = -1;
  pthread_mutex_init(&lock, nullptr);
  pthread_cond_init(&changed, nullptr);
}

} // namespace kel
