// host.h - the shell as an IOC is to the library: it loads the library,
// calls the registrars that the database definition names, and adds the
// console commands of the board.
#ifndef KEL_SHELL_HOST_H
#define KEL_SHELL_HOST_H

namespace kelshell {

// Registers libCom's own commands, loads the library (dlopen), resolves its
// operations, calls every registrar(name) of the database definition dbd
// through the library's pvar_func_<name>, and registers the console
// commands (those of the simulated board when the simulator is in the
// process). Prints what fails on standard error and returns false.
bool startHost(const char *library, const char *dbd);

} // namespace kelshell

#endif
