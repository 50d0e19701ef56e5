// kelShell - an IOC shell for the event receiver board.
//
//   kelShell [-d dbd]... [script]
//   kelShell -r
//   kelShell -h | --help
//
// Calls the registrars of the database definitions, as an IOC's
// registration does (by default those of the driver library and the
// console: the library's commands and the board's console commands), then
// runs the startup script, or reads commands from the terminal. Exits 0, or
// 1 when the script stopped on an error ("on error break"), 2 when a
// registrar could not be called or the script is a directory. -r prints the console's reference (the
// tables of its README) and exits.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console.h"
#include "host.h"
#include <epicsExport.h>
#include <errlog.h>
#include <iocsh.h>

#ifndef KEL_SHELL_DBDS
#define KEL_SHELL_DBDS "drvKel.dbd", "kelConsole.dbd"
#endif

// The registrars of the default database definitions, named here so that
// the linker keeps their libraries in the program.
extern "C" REGISTRAR pvar_func_drvKelRegister;
extern "C" REGISTRAR pvar_func_kelConsoleRegister;

namespace {

[[gnu::used]] const REGISTRAR *const kLinked[] = {&pvar_func_drvKelRegister, &pvar_func_kelConsoleRegister};

// The usage: on standard output, exit 0, when asked for (-h, --help); else
// on standard error, exit 2.
int usage(bool asked) {
  fprintf(asked ? stdout : stderr,
          "usage: kelShell [-d dbd]... [script] | kelShell -r | kelShell -h\n"
          "  -d dbd     a database definition whose registrars are called (default: the driver\n"
          "             library's and the console's)\n"
          "  script     the startup script; without one, commands are read from the terminal\n"
          "  -r         prints the reference of the console commands\n"
          "  -h, --help prints this\n");
  return asked ? 0 : 2;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<const char *> dbds;
  static const option kLong[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
  for (int opt; (opt = getopt_long(argc, argv, "d:rh", kLong, nullptr)) != -1;) {
    if (opt == 'd') {
      dbds.push_back(optarg);
    } else if (opt == 'r') {
      kelconsole::printReference();
      return 0;
    } else {
      return usage(opt == 'h');
    }
  }
  if (argc - optind > 1)
    return usage(false);
  if (dbds.empty())
    dbds = {KEL_SHELL_DBDS};
  dbds.push_back(nullptr);
  const char *script = optind < argc ? argv[optind] : nullptr;
  struct stat st;
  // The IOC shell would read a directory as an empty script.
  if (script && stat(script, &st) == 0 && S_ISDIR(st.st_mode)) {
    fprintf(stderr, "kelShell: %s: the script is a directory\n", script);
    return 2;
  }
  setenv("IOCSH_PS1", "kel> ", 0);
  if (!kelshell::startHost(dbds.data()))
    return 2;
  const int result = iocsh(script);
  errlogFlush();
  fflush(stdout);
  return result == 0 ? 0 : 1;
}
