// epicsShim.h - the few interfaces of EPICS Base's libCom that the library
// uses: thread creation, the error log and the IOC shell.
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

} // extern "C"

#endif // KEL_HAVE_EPICS_BASE

#endif // KEL_EPICSSHIM_H
