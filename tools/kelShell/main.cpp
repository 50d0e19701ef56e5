// kelShell - an IOC shell for the event receiver board.
//
//   kelShell [-l library] [-d dbd] [script]
//
// Loads the driver library and calls the registrars of its database
// definition, as an IOC does, adds the console commands of the board, then
// runs the startup script, or reads commands from the terminal. Exits 0, or
// 1 when the script stopped on an error ("on error break"), 2 when the
// library could not be loaded.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host.h"
#include <errlog.h>
#include <iocsh.h>

#ifndef KEL_SHELL_LIBRARY
#define KEL_SHELL_LIBRARY "libdrvKel.so.1"
#endif
#ifndef KEL_SHELL_DBD
#define KEL_SHELL_DBD "drvKel.dbd"
#endif

namespace {

int usage() {
  fprintf(stderr,
          "usage: kelShell [-l library] [-d dbd] [script]\n"
          "  -l library  the driver library to load (default %s)\n"
          "  -d dbd      the database definition whose registrars are called (default %s)\n"
          "  script      the startup script; without one, commands are read from the terminal\n",
          KEL_SHELL_LIBRARY, KEL_SHELL_DBD);
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  const char *library = KEL_SHELL_LIBRARY;
  const char *dbd = KEL_SHELL_DBD;
  for (int opt; (opt = getopt(argc, argv, "l:d:h")) != -1;) {
    if (opt == 'l')
      library = optarg;
    else if (opt == 'd')
      dbd = optarg;
    else
      return usage();
  }
  if (argc - optind > 1)
    return usage();
  const char *script = optind < argc ? argv[optind] : nullptr;
  setenv("IOCSH_PS1", "kel> ", 0);
  if (!kelshell::startHost(library, dbd))
    return 2;
  const int result = iocsh(script);
  errlogFlush();
  fflush(stdout);
  return result == 0 ? 0 : 1;
}
