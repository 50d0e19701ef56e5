// fileId.h - the library's lock, and the identity of the open file behind a
// descriptor.
//
// A descriptor's number outlives its file: a caller may close it by hand and
// the system gives the number to the next file opened. The library's records
// of a descriptor (its window, its delivery threads) are therefore held to
// the open file that the number named when they were made. The identity is
// an item of the library's own epoll instance, registered for the number
// with no events: the kernel keys it by the open file and the number, so an
// EPOLL_CTL_MOD of the number finds it only while that number still names
// that very open file, and the item goes when the file is released. It holds
// no reference: the file's release is the driver's as before. A file that
// epoll refuses (a driver without poll, or no instance or item could be
// made) is known by what fstat gives instead, which every open file of the
// same node shares.
#ifndef KEL_FILEID_H
#define KEL_FILEID_H

#include <pthread.h>
#include <sys/types.h>

namespace kel {

struct FileId {
  dev_t dev;
  ino_t ino;
  dev_t rdev;
  bool polled; // an item of the library's epoll instance; otherwise by fstat
};

// The library's one lock: the window table, the delivery records and the
// epoll instance. It is never held while a caller's handler runs, nor across
// a wait for anything but itself.
pthread_mutex_t &libLock();
// Signalled under libLock whenever a delivery record changes.
pthread_cond_t &libChanged();

// The functions below run with libLock held.

// Registers fd's file and fills *id; false, with errno, when fd is not
// open. *fresh tells whether the file had no item yet: then every record of
// that number that the library still holds names a file that has left it.
bool registerFile(int fd, FileId *id, bool *fresh);

// Whether fd names the file of id now.
bool namesFile(int fd, const FileId &id);

// Whether fd and other are one open file (a dup of each other), as the
// kernel compares them (kcmp); where it cannot, whether they are one number.
bool sameOpenFile(int fd, int other);

// Drops fd's item while fd still names the file of id (before a close).
void forgetFile(int fd, const FileId &id);

// After fork, in the child, with libLock taken by the prepare step: the
// epoll instance is the parent's. First it is set aside; then each identity
// that the child's tables keep is carried over to an instance of the child's
// own; last the parent's is closed and the lock is made anew.
void setParentInstanceAside();
// Carries the identity of fd (as inherited) over; false if fd no longer
// names the file of id.
bool carryOverFile(int fd, const FileId &id);
void endForkInChild();

} // namespace kel

#endif
