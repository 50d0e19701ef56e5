// debuggee.cpp - a program on the simulated board, for a debugger: it reads
// and writes registers through the library and once itself, passes the
// value it read to reached() (a place for a breakpoint), and ends with 0 if
// every value was the board's.
//
//   debuggee [stepped]
//
// "stepped" adds an access of a form that the trap single-steps.
#include <cstdio>
#include <cstring>

#include "erapi.h"
#include "kelsim.h"

extern "C" __attribute__((noinline)) void reached(int value) { asm volatile("" ::"r"(value) : "memory"); }

// The window, for the debugger to print registers at any place.
KelErRegs *regs;

int main(int argc, char **argv) {
  const char *node = "/dev/kel-debug0";
  const int board = kelsim_add_node(node);
  const int fd = board < 0 ? -1 : EvrOpen(&regs, node);
  if (fd < 0)
    return 2;
  kelsim_poke32(board, offsetof(KelErRegs, SecondsCounter), 4711);
  kelsim_poke16(board, offsetof(KelErRegs, FPOutMap) + 2, 0x3f);
  for (uint32_t i = 0; i < 4; ++i) // a data buffer: bytes in address order
    kelsim_poke8(board, offsetof(KelErRegs, Databuf) + i, static_cast<uint8_t>("abcd"[i]));
  const int formFactor = EvrGetFormFactor(regs); // its first instruction a register load
  const int seconds = EvrGetSecondsCounter(regs);
  const uint32_t raw = *const_cast<volatile uint32_t *>(&regs->SecondsCounter); // an access of main's own
  reached(seconds);
  EvrSetPrescaler(regs, 0, 1000);
  bool ok = formFactor == 0 && seconds == 4711 && raw == __builtin_bswap32(4711) &&
            EvrGetPrescaler(regs, 0) == 1000;
  if (argc > 1 && strcmp(argv[1], "stepped") == 0) {
    asm volatile("orl $0x01000000, (%0)" ::"r"(&regs->Prescaler[0]) : "memory", "cc");
    ok = ok && EvrGetPrescaler(regs, 0) == 1000 + 1;
  }
  EvrClose(fd);
  printf("debuggee: %s\n", ok ? "board values right" : "wrong board values");
  return ok ? 0 : 1;
}
