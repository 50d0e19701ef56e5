// drvLinux.cpp - the IOC shell commands and their registrars.
#include "epicsShim.h"
#include "erapi.h"

namespace {

// "evrEEPROMFixup": not supported by this library.
const iocshFuncDef evrEEPROMFixupDef = {.name = "evrEEPROMFixup", .nargs = 0, .arg = nullptr};

void evrEEPROMFixupCall(const iocshArgBuf * /*args*/) {
  epicsStdoutPrintf("ERROR: command %s not supported in Linux.\n", "evrEEPROMFixupCall");
}

// "erapiDebugSet": the debug level.
const iocshArg erapiDebugSetArg0 = {.name = "erapi debug level", .type = iocshArgInt};
const iocshArg *const erapiDebugSetArgs[] = {&erapiDebugSetArg0};
const iocshFuncDef erapiDebugSetDef = {.name = "erapiDebugSet", .nargs = 1, .arg = erapiDebugSetArgs};

void erapiDebugSetCall(const iocshArgBuf *args) {
  if (args != nullptr)
    erapiDebug = static_cast<unsigned int>(args[0].ival);
}

void drvKelRegister() {
  iocshRegister(&evrEEPROMFixupDef, evrEEPROMFixupCall);
  iocshRegister(&erapiDebugSetDef, erapiDebugSetCall);
}

void evrEEPROMFixupRegister() { iocshRegister(&evrEEPROMFixupDef, evrEEPROMFixupCall); }

} // namespace

// The registrars, reached by an IOC's registration code through these
// pointers (the names behind pvar_func_ are those of its drvKel.dbd).
extern "C" {
EVR_API REGISTRAR pvar_func_drvKelRegister = drvKelRegister;
EVR_API REGISTRAR pvar_func_evrEEPROMFixupRegister = evrEEPROMFixupRegister;
}
