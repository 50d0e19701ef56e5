// The public header in a pedantic C++ program.
#include <cstdio>

#include "erapi.h"

static_assert(sizeof(KelErRegs) == EVR_TG_MEM_WINDOW, "window size");

int main() {
  KelErRegs *regs = nullptr;
  // No node: the open fails and leaves the pointer alone.
  const int fd = EvrOpen(&regs, "/nonexistent/kel-node");
  std::printf("C++ program: open of a missing node gives %d\n", fd);
  return fd == -1 && regs == nullptr ? 0 : 1;
}
