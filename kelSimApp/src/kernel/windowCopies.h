// windowCopies.h - the calls in which the kernel copies user memory, when
// that memory reaches into a window: the copy goes through a buffer of the
// simulator's, and the window's part is the board's.
#ifndef KELSIM_WINDOWCOPIES_H
#define KELSIM_WINDOWCOPIES_H

#include <sys/types.h>

namespace kelsim {

using ReadCall = ssize_t (*)(int, void *, size_t);
using WriteCall = ssize_t (*)(int, const void *, size_t);

// read and write of a descriptor that is no node.
ssize_t readThroughWindows(ReadCall real, int fd, void *buf, size_t count);
ssize_t writeThroughWindows(WriteCall real, int fd, const void *buf, size_t count);

} // namespace kelsim

#endif
