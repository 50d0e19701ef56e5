// irqThreads.h - what the open, close and assignment operations need of the
// interrupt delivery threads.
#ifndef KEL_IRQTHREADS_H
#define KEL_IRQTHREADS_H

#include <sys/types.h>

#include "erapi.h"

namespace kel {

// Starts a signal-scheme thread for handler and returns its kernel thread id
// once it waits for SIGIO.
pid_t startSignalThread(EvrIrqHandler handler);

// Ends the descriptor-scheme threads of fd (its number and the file it
// names) and waits until they have ended; a thread that is blocked in a read
// of the board ends when the read returns, without a handler call, and the
// calling thread's own is not waited for.
void endFdThreads(int fd);

} // namespace kel

#endif
