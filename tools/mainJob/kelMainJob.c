/*
 * The main job: a board's life on the simulated board, as a program linked
 * with the library does it on a real one.
 */
#include <stdio.h>

#include "erapi.h"
#include "kelsim.h"

static const char *const node = "/dev/kel-sim0";

int main(void) {
  KelErRegs *pEr = NULL;
  int fd, formFactor, state;

  kelsim_reset();
  kelsim_add_node(node);
  /* The simulated board's firmware word: form factor 1. */
  kelsim_poke32(0, (uint32_t)offsetof(KelErRegs, FPGAVersion), 0x11000203u);

  fd = EvrOpen(&pEr, node);
  if (fd < 0) {
    printf("cannot open %s\n", node);
    return 1;
  }
  printf("opened %s: descriptor %d\n", node, fd);
  formFactor = EvrGetFormFactor(pEr);
  printf("form factor: %d\n", formFactor);

  state = EvrEnable(pEr, 1);
  printf("receiver enable: 0x%08x (%s)\n", (unsigned)state, state ? "on" : "off");
  state = EvrOutputEnable(pEr, 1);
  printf("outputs enabled; receiver state: 0x%08x\n", (unsigned)state);
  printf("event forwarding: 0x%08x\n", (unsigned)EvrEnableEventForwarding(pEr, 0));
  printf("receive violation: %d\n", EvrGetViolation(pEr, 1));

  if (EvrClose(fd) != 0) {
    printf("close failed\n");
    return 1;
  }
  printf("closed; board accesses flagged by the simulator: %zu\n", kelsim_violations());
  return kelsim_violations() == 0 ? 0 : 1;
}
