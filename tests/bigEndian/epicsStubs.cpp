// The EPICS Base functions that the library names, for a program without
// libCom (the s390x build links statically and has none). The byte-order
// test runs no interrupt thread and no shell command: they do nothing. Their
// signatures come from EPICS Base's headers, so a change there shows here.
#include <epicsStdio.h>
#include <epicsThread.h>
#include <errlog.h>
#include <iocsh.h>

epicsThreadId epicsThreadMustCreate(const char *, unsigned int, unsigned int, EPICSTHREADFUNC, void *) {
  return nullptr;
}
unsigned int epicsThreadGetStackSize(epicsThreadStackSizeClass) { return 0; }
int errlogPrintf(const char *, ...) { return 0; }
int errlogVprintf(const char *, va_list) { return 0; }
int epicsStdoutPrintf(const char *, ...) { return 0; }
void iocshRegister(const iocshFuncDef *, iocshCallFunc) {}
