// host.h - the shell as an IOC is to its libraries: it calls the registrars
// that the database definitions name.
#ifndef KEL_SHELL_HOST_H
#define KEL_SHELL_HOST_H

namespace kelshell {

// Registers libCom's own commands, then calls every registrar(name) of the
// database definition files dbds (nullptr-terminated) through the
// pvar_func_<name> pointer of the program's libraries. Prints what fails on
// standard error and returns false.
bool startHost(const char *const *dbds);

} // namespace kelshell

#endif
