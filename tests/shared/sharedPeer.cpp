// sharedPeer.cpp - one program of several on one simulated board
// (KELSIM_NODES=/dev/kel-shared0 with KELSIM_SHARED naming the boards' file):
// it opens the board through the library, does what its arguments say and
// prints one line of what it saw.
//
//   sharedPeer set-delay D | get-delay | program-fifo CODE | receive CODE N |
//              drain | wait-irq | hammer | recoveries | program-pulse |
//              advance TICKS | vcd FILE
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "erapi.h"
#include "kelsim.h"
#include "kelsimEvents.h"
#include "kelsimPulse.h"
#include "kelsimShared.h"
#include "kelsimWave.h"

namespace {

constexpr const char *kNode = "/dev/kel-shared0";

int number(const char *word) { return static_cast<int>(strtol(word, nullptr, 0)); }

// Waits for the board's next interrupt: reads the count of interrupts taken.
int waitIrq(volatile KelErRegs *regs, int fd) {
  EvrIrqEnable(regs, static_cast<int>(EVR_IRQ_IRQEN | EVR_IRQ_EVENT));
  const uint32_t rearm = EVR_IRQ_FD_REARM;
  if (write(fd, &rearm, sizeof rearm) != sizeof rearm)
    return 1;
  printf("armed\n");
  fflush(stdout);
  uint32_t count = 0;
  if (read(fd, &count, sizeof count) != sizeof count)
    return 1;
  printf("%u\n", count);
  return 0;
}

// Accesses the board without end, until the program is killed.
[[noreturn]] void hammer(volatile KelErRegs *regs) {
  for (int i = 0;; ++i) {
    EvrSetPulseParams(regs, 1, 1, i & 0xffff, 1);
    if (i == 0) {
      printf("running\n");
      fflush(stdout);
    }
  }
}

} // namespace

int main(int argc, char **argv) {
  KelErRegs *regs = nullptr;
  const int fd = EvrOpen(&regs, kNode);
  const int board = kelsim_node_board(kNode);
  if (fd < 0 || board < 0 || argc < 2) {
    printf("no board\n");
    return 1;
  }
  const char *what = argv[1];
  if (strcmp(what, "set-delay") == 0 && argc == 3)
    return EvrSetPulseParams(regs, 0, 1, number(argv[2]), 10) == 0 ? 0 : 1;
  if (strcmp(what, "get-delay") == 0) {
    printf("%d\n", EvrGetPulseDelay(regs, 0));
    return 0;
  }
  if (strcmp(what, "program-fifo") == 0 && argc == 3) {
    EvrSetFIFOEvent(regs, 0, number(argv[2]), 1);
    EvrMapRamEnable(regs, 0, 1);
    EvrEnable(regs, 1);
    return 0;
  }
  if (strcmp(what, "receive") == 0 && argc == 4) {
    for (int i = 0; i < number(argv[3]); ++i)
      kelsim_receive(board, number(argv[2]));
    return 0;
  }
  if (strcmp(what, "drain") == 0) {
    FIFOEvent fe;
    int n = 0;
    while (EvrGetFIFOEvent(regs, &fe) == 0)
      ++n;
    printf("%d\n", n);
    return 0;
  }
  if (strcmp(what, "wait-irq") == 0)
    return waitIrq(regs, fd);
  if (strcmp(what, "hammer") == 0)
    hammer(regs);
  if (strcmp(what, "recoveries") == 0) {
    printf("%llu\n", static_cast<unsigned long long>(kelsim_shared_recoveries()));
    return 0;
  }
  if (strcmp(what, "program-pulse") == 0) { // 0x11 sets generator 1, 0x12 resets it
    EvrSetPulseMap(regs, 0, 0x11, -1, 1, -1);
    EvrSetPulseMap(regs, 0, 0x12, -1, -1, 1);
    EvrSetPulseProperties(regs, 1, 0, 1, 1, 0, 1);
    EvrMapRamEnable(regs, 0, 1);
    EvrEnable(regs, 1);
    return 0;
  }
  if (strcmp(what, "advance") == 0 && argc == 3) {
    kelsim_pulse_advance(board, static_cast<uint64_t>(number(argv[2])));
    return 0;
  }
  if (strcmp(what, "vcd") == 0 && argc == 3) {
    if (kelsim_vcd_write(board, argv[2], 0) != 0)
      return 1;
    printf("written\n");
    return 0;
  }
  printf("unknown\n");
  return 1;
}
