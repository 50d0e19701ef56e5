// epicsShim.h - the few interfaces of EPICS Base's libCom that the library
// uses (thread creation, the error log, the IOC shell), and those that the
// project's host programs (the shell host, the tests) use besides.
//
// The symbols are never linked into the library: the IOC (or test host) that
// loads it provides them. A build against a full EPICS Base installation
// (KEL_HAVE_EPICS_BASE) takes the real headers; otherwise these declarations,
// which follow the ABI of EPICS Base 3.14 up to 7.0.3, stand in for them.
#ifndef KEL_EPICSSHIM_H
#define KEL_EPICSSHIM_H

#ifdef KEL_HAVE_EPICS_BASE

#include <epicsExport.h>
#include <epicsStdio.h>
#include <epicsThread.h>
#include <errlog.h>
#include <iocsh.h>
#include <epicsExit.h>
#include <libComRegister.h>

#else

extern "C" {

// Registrars: the host calls the function that pvar_func_<name> points to.
typedef void (*REGISTRAR)(void);

// Threads.
typedef void (*EPICSTHREADFUNC)(void *parm);
typedef struct epicsThreadOSD *epicsThreadId;
typedef enum { epicsThreadStackSmall, epicsThreadStackMedium, epicsThreadStackBig } epicsThreadStackSizeClass;

epicsThreadId epicsThreadMustCreate(const char *name, unsigned int priority, unsigned int stackSize,
                                    EPICSTHREADFUNC funptr, void *parm);
unsigned int epicsThreadGetStackSize(epicsThreadStackSizeClass size);

// Error log and the shell's standard output.
int errlogPrintf(const char *pformat, ...) __attribute__((format(printf, 1, 2)));
int epicsStdoutPrintf(const char *pformat, ...) __attribute__((format(printf, 1, 2)));

// IOC shell.
typedef enum {
  iocshArgInt,
  iocshArgDouble,
  iocshArgString,
  iocshArgPdbbase,
  iocshArgArgv,
  iocshArgPersistentString
} iocshArgType;

typedef union iocshArgBuf {
  int ival;
  double dval;
  char *sval;
  void *vval;
  struct {
    int ac;
    char **av;
  } aval;
} iocshArgBuf;

typedef struct iocshArg {
  const char *name;
  iocshArgType type;
} iocshArg;

typedef struct iocshFuncDef {
  const char *name;
  int nargs;
  const iocshArg *const *arg;
} iocshFuncDef;

typedef void (*iocshCallFunc)(const iocshArgBuf *argBuf);

void iocshRegister(const iocshFuncDef *piocshFuncDef, iocshCallFunc func);

// For host programs only; the library itself calls none of these.

// Runs the script at pathname; a null pathname reads standard input. Non-zero
// when the script stopped on an error ("on error break").
int iocsh(const char *pathname);
// Runs one command line; non-zero on an error.
int iocshCmd(const char *cmd);
// Marks the command that runs now as failed (err non-zero); returns err.
int iocshSetError(int err);
// Registers libCom's own commands (echo, epicsEnvSet, epicsThreadSleep, ...).
void libComRegister(void);

typedef void (*errlogListener)(void *pPrivate, const char *message);
void errlogAddListener(errlogListener listener, void *pPrivate);
int errlogRemoveListeners(errlogListener listener, void *pPrivate);
// Waits until the error log has handed out every message queued so far.
void errlogFlush(void);

typedef void (*epicsExitFunc)(void *arg);
int epicsAtThreadExit(epicsExitFunc func, void *arg);
const char *epicsThreadGetNameSelf(void);
unsigned int epicsThreadGetPrioritySelf(void);

} // extern "C"

#endif // KEL_HAVE_EPICS_BASE

#endif // KEL_EPICSSHIM_H
