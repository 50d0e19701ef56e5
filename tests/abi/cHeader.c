/* The public header as a C program sees it: it compiles without warnings in
 * C99 and later, and a board opened through it answers. */
#include <stdio.h>

#include "erapi.h"
#include "kelsim.h"

int main(void) {
  KelErRegs *pEr = NULL;
  int fd;
  kelsim_reset();
  kelsim_add_node("/dev/kel-c");
  kelsim_poke32(0, (uint32_t)offsetof(KelErRegs, FPGAVersion), 0x05000000u);
  fd = EvrOpen(&pEr, "/dev/kel-c");
  if (fd < 0) {
    printf("open failed\n");
    return 1;
  }
  if (EvrGetFormFactor(pEr) != 5 || EvrEnable(pEr, 1) != (int)EVR_CTRL_MSEN) {
    printf("unexpected answer\n");
    return 1;
  }
  if (EvrClose(fd) != 0 || kelsim_violations() != 0) {
    printf("close failed or bad access\n");
    return 1;
  }
  printf("C program: form factor 5, receiver enabled\n");
  return 0;
}
