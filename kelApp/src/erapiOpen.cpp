// erapiOpen.cpp - opening and closing a board, receiver control, the debug level.
#include "erapi.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fdTables.h"
#include "regAccess.h"

using namespace kel;

EVR_API unsigned int erapiDebug = 0;

// Open, close and identification ---------------------------------------------

namespace {

// Fails as the C library would for a null pointer, before anything opens.
int refuseNull() {
  errno = EFAULT;
  return -1;
}

} // namespace

EVR_API int EvrOpenWindow(KelErRegs **pEr, const char *device_name, int mem_window) {
  if (pEr == nullptr || device_name == nullptr)
    return refuseNull();
  WindowSlot *slot = reserveWindowSlot();
  if (slot == nullptr)
    return -1;
  const int fd = open(device_name, O_RDWR);
  if (fd < 0) {
    releaseWindowSlot(slot);
    return -1;
  }
  const size_t len = static_cast<size_t>(mem_window);
  void *addr = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  *pEr = static_cast<KelErRegs *>(addr);
  if (addr == MAP_FAILED || !fillWindowSlot(slot, fd, addr, len)) {
    const int err = errno;
    if (addr != MAP_FAILED)
      munmap(addr, len);
    releaseWindowSlot(slot);
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

EVR_API int EvrOpen(KelErRegs **pEr, const char *device_name) {
  return EvrOpenWindow(pEr, device_name, EVR_MEM_WINDOW);
}

EVR_API int EvrTgOpen(KelErRegs **pEr, const char *device_name) {
  return EvrOpenWindow(pEr, device_name, EVR_TG_MEM_WINDOW);
}

// The length argument is what the caller believes it mapped; the table knows
// what was mapped, and only that is released. Nothing here waits for a
// delivery thread: one whose handler still runs unmaps the window itself when
// its handler returns.
EVR_API int EvrCloseWindow(int fd, int /*mem_window*/) {
  size_t len = 0;
  void *const addr = releaseWindowOf(fd, &len);
  if (addr != nullptr)
    munmap(addr, len);
  return close(fd);
}

EVR_API int EvrClose(int fd) { return EvrCloseWindow(fd, EVR_MEM_WINDOW); }

EVR_API int EvrTgClose(int fd) { return EvrCloseWindow(fd, EVR_TG_MEM_WINDOW); }

EVR_API int EvrGetFormFactor(volatile KelErRegs *pEr) {
  return asInt(fieldGet(EVR_FPGAVERSION_FORMFACTOR, read32(pEr->FPGAVersion)));
}

// Receiver control -----------------------------------------------------------

EVR_API int EvrEnable(volatile KelErRegs *pEr, int state) {
  modify32(pEr->Control, EVR_CTRL_MSEN, state ? EVR_CTRL_MSEN : 0);
  return EvrGetEnable(pEr);
}

EVR_API int EvrGetEnable(volatile KelErRegs *pEr) { return asInt(read32(pEr->Control) & EVR_CTRL_MSEN); }

EVR_API int EvrOutputEnable(volatile KelErRegs *pEr, int state) {
  modify32(pEr->Control, EVR_CTRL_OUTEN, state ? EVR_CTRL_OUTEN : 0);
  return EvrGetEnable(pEr);
}

EVR_API int EvrEnableEventForwarding(volatile KelErRegs *pEr, int enable) {
  modify32(pEr->Control, EVR_CTRL_FWD, enable ? EVR_CTRL_FWD : 0);
  return EvrGetEventForwarding(pEr);
}

EVR_API int EvrGetEventForwarding(volatile KelErRegs *pEr) {
  return asInt(read32(pEr->Control) & EVR_CTRL_FWD);
}

// IrqFlag is write-one-to-clear: VIO alone is written, never a read value.
EVR_API int EvrGetViolation(volatile KelErRegs *pEr, int clear) {
  const int violation = (read32(pEr->IrqFlag) & EVR_IRQ_VIO) ? 1 : 0;
  if (clear && violation)
    write32(pEr->IrqFlag, EVR_IRQ_VIO);
  return violation;
}
