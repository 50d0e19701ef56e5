// irqThreads.h - what the open and close operations and the interrupt
// delivery threads need of each other. Every function here runs with
// libLock() held, unless it says otherwise.
#ifndef KEL_IRQTHREADS_H
#define KEL_IRQTHREADS_H

#include <stddef.h>
#include <sys/types.h>

#include "erapi.h"

namespace kel {

// Stops the delivery threads of fd (its number and the file it names): no
// handler call begins after this, a waiting thread is woken and ends, and
// the signal scheme's signals of the file stop. Returns how many of them are
// inside their handler on another thread now; each of those holds the
// window of the given window table entry (if window >= 0) and gives it back
// through releaseHeldWindow once its handler returns.
int stopDeliveries(int fd, int window);

// The number fd now names a file that no record of it knew (an open, or an
// assignment, has just registered it): every delivery record of that number
// belongs to a file released by hand, and its thread ends.
void dropStaleDeliveries(int fd);
// The same for the window table.
void dropStaleWindows(int fd);

// Gives back one hold of a window table entry, and unmaps the window when
// the last hold goes. Takes libLock itself.
void releaseHeldWindow(int window);

} // namespace kel

#endif
