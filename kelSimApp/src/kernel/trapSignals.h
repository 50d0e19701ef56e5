// trapSignals.h - the trap's two signals (SIGSEGV, SIGTRAP) kept open and
// kept the trap's, whatever the program does with masks and handlers.
#ifndef KELSIM_TRAPSIGNALS_H
#define KELSIM_TRAPSIGNALS_H

#include <signal.h>

namespace kelsim {

// What the trap's handlers take of the stack that an access faults on,
// beyond the kernel's signal frame: they go on on a stack of their own.
constexpr size_t kTrapPrologueBytes = 512;

using TrapHandler = void (*)(int, siginfo_t *, void *);

// Installs the trap's handlers first; what was installed before becomes the
// program's handler.
void installTrapHandlers(TrapHandler fault, TrapHandler trap);

// A fault or trap that is not the trap's: to the program's handler as the
// program set it (SIGSEGV or SIGTRAP), or its default action.
void chainToProgram(int sig, siginfo_t *info, void *uc);

// Every signal, glibc's cancellation and set-id signals included (which
// sigfillset leaves out).
void blockAllSignals(sigset_t *set);

} // namespace kelsim

#endif
