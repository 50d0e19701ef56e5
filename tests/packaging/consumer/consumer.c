/*
 * consumer - a tiny program built against the installed library: opens the
 * board at the node given, switches its receiver on and off, closes it.
 */
#include <stdio.h>

#include "erapi.h"

int main(int argc, char **argv) {
  KelErRegs *pEr = NULL;
  int fd;
  if (argc != 2) {
    fprintf(stderr, "usage: consumer <node>\n");
    return 1;
  }
  fd = EvrOpen(&pEr, argv[1]);
  if (fd < 0) {
    printf("cannot open %s\n", argv[1]);
    return 1;
  }
  printf("form factor %d\n", EvrGetFormFactor(pEr));
  printf("receiver %s\n", EvrEnable(pEr, 1) ? "on" : "off");
  printf("receiver %s\n", EvrEnable(pEr, 0) ? "on" : "off");
  return EvrClose(fd) == 0 ? 0 : 1;
}
