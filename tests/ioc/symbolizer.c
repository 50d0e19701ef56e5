/*
 * symbolizer.c - the sanitizers' symbolizer for a program that has the
 * simulated board preloaded. The sanitizer starts its symbolizer with the
 * program's environment, LD_PRELOAD included, and a preloaded simulator
 * built with the sanitizer loads only into a program that carries the
 * sanitizer's runtime: this program does (it is built like the rest), and
 * runs the real symbolizer without LD_PRELOAD.
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv) {
  (void)argc;
  unsetenv("LD_PRELOAD");
  argv[0] = (char *)KEL_SYMBOLIZER;
  execv(KEL_SYMBOLIZER, argv);
  perror(KEL_SYMBOLIZER);
  return 127;
}
