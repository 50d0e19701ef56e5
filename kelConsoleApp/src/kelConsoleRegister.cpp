// kelConsoleRegister.cpp - the console's registrar: an IOC whose database
// definition includes kelConsole.dbd gets the board's console commands.
#include <epicsExport.h>
#include <registryFunction.h>

#include "console.h"

namespace {

void kelConsoleRegister() { kelconsole::registerCommands(); }

} // namespace

extern "C" {
epicsExportRegistrar(kelConsoleRegister);
}
