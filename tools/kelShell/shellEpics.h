// shellEpics.h - what a host of the IOC shell needs from EPICS Base's libCom
// beyond the declarations that the library uses (epicsShim.h): running the
// shell, a command's error state, libCom's own commands.
#ifndef KEL_SHELL_EPICS_H
#define KEL_SHELL_EPICS_H

#include "epicsShim.h"

#ifdef KEL_HAVE_EPICS_BASE

#include <libComRegister.h>

#else

extern "C" {
// Runs the script at pathname; a null pathname reads standard input. Non-zero
// when the script stopped on an error ("on error break").
int iocsh(const char *pathname);
// Runs one command line; non-zero on an error.
int iocshCmd(const char *cmd);
// Marks the command that runs now as failed (err non-zero); returns err.
int iocshSetError(int err);
// Registers libCom's own commands (echo, epicsEnvSet, epicsThreadSleep, ...).
void libComRegister(void);
// Waits until the error log has handed out every message queued so far.
void errlogFlush(void);
}

#endif // KEL_HAVE_EPICS_BASE

#endif // KEL_SHELL_EPICS_H
