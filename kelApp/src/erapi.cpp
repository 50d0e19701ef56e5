// erapi.cpp - opening and closing a board, receiver control, the debug level.
#include "erapi.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fileId.h"
#include "irqThreads.h"
#include "mutexGuard.h"
#include "regAccess.h"

using namespace kel;

EVR_API unsigned int erapiDebug = 0;

// Open, close and identification ---------------------------------------------

namespace {

// The windows mapped by the open operations, so that a close, which is given
// only the descriptor, releases exactly what was mapped for it. A caller may
// release a board by hand (close and munmap) and the number may then name
// another file: an entry counts only while its number still names the open
// file that was opened for it. An entry whose board is closed while handlers
// of it still run is held until the last of them returns.
struct WindowSlot {
  void *addr;
  size_t len;
  FileId file;
  int fd;      // kFree, kPending (an open in progress), kHeld, or the descriptor
  int holders; // kHeld: the handlers that still run
};

constexpr int kFree = -1;
constexpr int kPending = -2;
constexpr int kHeld = -3;

WindowSlot windowTable[EVR_MAX_WINDOWS] = {};
bool windowTableReady = false;

// Frees the entries whose descriptor no longer names their file.
void dropReleasedSlots() {
  for (WindowSlot &slot : windowTable)
    if (slot.fd >= 0 && !namesFile(slot.fd, slot.file))
      slot.fd = kFree;
}

WindowSlot *freeSlot() {
  for (WindowSlot &slot : windowTable)
    if (slot.fd == kFree)
      return &slot;
  return nullptr;
}

// A free entry marked pending, or nullptr with errno EMFILE.
WindowSlot *reserveSlot() {
  libInit();
  MutexGuard guard(libLock());
  if (!windowTableReady) {
    for (WindowSlot &slot : windowTable)
      slot.fd = kFree;
    windowTableReady = true;
  }
  WindowSlot *slot = freeSlot();
  if (slot == nullptr) {
    dropReleasedSlots();
    slot = freeSlot();
  }
  if (slot == nullptr) {
    errno = EMFILE;
    return nullptr;
  }
  slot->fd = kPending;
  return slot;
}

void releaseSlot(WindowSlot *slot) {
  MutexGuard guard(libLock());
  slot->fd = kFree;
}

// Records the window of the descriptor that the open has just been given;
// false, with errno, if fd is no longer open.
bool fillSlot(WindowSlot *slot, int fd, void *addr, size_t len) {
  MutexGuard guard(libLock());
  FileId file;
  bool fresh = false;
  if (!registerFile(fd, &file, &fresh))
    return false;
  if (fresh) {
    dropStaleWindows(fd);
    dropStaleDeliveries(fd);
  }
  *slot = {addr, len, file, fd, 0};
  return true;
}

// The entry of fd's window, or nullptr when fd has none or its entry is stale
// (then freed, its address never released).
WindowSlot *windowOf(int fd) {
  if (!windowTableReady || fd < 0)
    return nullptr;
  for (WindowSlot &slot : windowTable) {
    if (slot.fd != fd)
      continue;
    if (namesFile(fd, slot.file))
      return &slot;
    slot.fd = kFree;
  }
  return nullptr;
}

// Fails as the C library would for a null pointer, before anything opens.
int refuseNull() {
  errno = EFAULT;
  return -1;
}

} // namespace

namespace kel {

void dropStaleWindows(int fd) {
  for (WindowSlot &slot : windowTable)
    if (slot.fd == fd)
      slot.fd = kFree;
}

void releaseHeldWindow(int window) {
  void *addr = nullptr;
  size_t len = 0;
  {
    MutexGuard guard(libLock());
    WindowSlot &slot = windowTable[window];
    if (slot.fd != kHeld || --slot.holders > 0)
      return;
    addr = slot.addr;
    len = slot.len;
    slot.fd = kFree;
  }
  munmap(addr, len);
}

// In a fork child: the handlers that held windows do not run here, so their
// windows go now; the rest keep their entries while their descriptors still
// name their files.
void windowsAfterFork() {
  if (!windowTableReady)
    return;
  for (WindowSlot &slot : windowTable) {
    if (slot.fd == kHeld) {
      munmap(slot.addr, slot.len);
      slot.fd = kFree;
    } else if (slot.fd >= 0 && !carryOverFile(slot.fd, slot.file)) {
      slot.fd = kFree;
    }
  }
}

} // namespace kel

EVR_API int EvrOpenWindow(KelErRegs **pEr, const char *device_name, int mem_window) {
  if (pEr == nullptr || device_name == nullptr)
    return refuseNull();
  WindowSlot *slot = reserveSlot();
  if (slot == nullptr)
    return -1;
  const int fd = open(device_name, O_RDWR);
  if (fd < 0) {
    releaseSlot(slot);
    return -1;
  }
  const size_t len = static_cast<size_t>(mem_window);
  void *addr = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  *pEr = static_cast<KelErRegs *>(addr);
  if (addr == MAP_FAILED || !fillSlot(slot, fd, addr, len)) {
    const int err = errno;
    if (addr != MAP_FAILED)
      munmap(addr, len);
    releaseSlot(slot);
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
  void *addr = nullptr;
  size_t len = 0;
  {
    const int savedErrno = errno;
    MutexGuard guard(libLock());
    WindowSlot *slot = windowOf(fd);
    const int window = slot != nullptr ? static_cast<int>(slot - windowTable) : -1;
    const int holders = fd >= 0 ? stopDeliveries(fd, window) : 0;
    if (slot != nullptr) {
      forgetFile(fd, slot->file);
      if (holders > 0) {
        slot->fd = kHeld;
        slot->holders = holders;
      } else {
        addr = slot->addr;
        len = slot->len;
        slot->fd = kFree;
      }
    }
    errno = savedErrno;
  }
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
