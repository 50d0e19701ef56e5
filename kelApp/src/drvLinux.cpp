// drvLinux.cpp - the IOC shell commands and their registrars.
#include <epicsExport.h>
#include <epicsStdio.h>
#include <iocsh.h>

#include "erapi.h"

namespace {

// A command definition; fields that newer EPICS Bases add stay zero.
constexpr iocshFuncDef funcDef(const char *name, int nargs, const iocshArg *const *args) {
  iocshFuncDef def{};
  def.name = name;
  def.nargs = nargs;
  def.arg = args;
  return def;
}

// "evrEEPROMFixup": not supported by this library.
constexpr iocshFuncDef evrEEPROMFixupDef = funcDef("evrEEPROMFixup", 0, nullptr);

void evrEEPROMFixupCall(const iocshArgBuf * /*args*/) {
  epicsStdoutPrintf("ERROR: command %s not supported in Linux.\n", "evrEEPROMFixupCall");
}

// "erapiDebugSet": the debug level.
constexpr iocshArg erapiDebugSetArg0 = {"erapi debug level", iocshArgInt};
constexpr const iocshArg *erapiDebugSetArgs[] = {&erapiDebugSetArg0};
constexpr iocshFuncDef erapiDebugSetDef = funcDef("erapiDebugSet", 1, erapiDebugSetArgs);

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
