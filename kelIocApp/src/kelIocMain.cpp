/* kelIocMain.cpp - the example IOC's main: runs the startup script given,
 * then reads commands from standard input until its end. */

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "epicsExit.h"
#include "epicsThread.h"
#include "iocsh.h"

int main(int argc, char *argv[]) {
  if (argc >= 2) {
    iocsh(argv[1]);
    epicsThreadSleep(.2);
  }
  iocsh(NULL);
  epicsExit(0);
  return (0);
}
