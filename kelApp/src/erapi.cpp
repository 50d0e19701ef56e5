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
// another file: an entry counts only while its number still names the file
// that was opened for it, compared by the identity fstat gives.
struct WindowSlot {
  int fd; // kFree, kPending (an open in progress), or the descriptor
  FileId file;
  void *addr;
  size_t len;
};

constexpr int kFree = -1;
constexpr int kPending = -2;

WindowSlot windowTable[EVR_MAX_WINDOWS] = {};
bool windowTableReady = false;
pthread_mutex_t windowLock = PTHREAD_MUTEX_INITIALIZER;

// Frees the entries whose descriptor no longer names their file (lock held).
void dropStaleSlots() {
  const int savedErrno = errno;
  for (WindowSlot &slot : windowTable)
    if (slot.fd >= 0 && !namesFile(slot.fd, slot.file))
      slot.fd = kFree;
  errno = savedErrno;
}

WindowSlot *freeSlot() {
  for (WindowSlot &slot : windowTable)
    if (slot.fd == kFree)
      return &slot;
  return nullptr;
}

// A free entry marked pending, or nullptr with errno EMFILE.
WindowSlot *reserveSlot() {
  MutexGuard guard(windowLock);
  if (!windowTableReady) {
    for (WindowSlot &slot : windowTable)
      slot.fd = kFree;
    windowTableReady = true;
  }
  WindowSlot *slot = freeSlot();
  if (slot == nullptr) {
    dropStaleSlots();
    slot = freeSlot();
  }
  if (slot == nullptr) {
    errno = EMFILE;
    return nullptr;
  }
  slot->fd = kPending;
  return slot;
}

// The open has just been given fd, so any other entry of that number is a
// file that is gone.
void fillSlot(WindowSlot *slot, int fd, const FileId &file, void *addr, size_t len) {
  MutexGuard guard(windowLock);
  for (WindowSlot &other : windowTable)
    if (other.fd == fd)
      other.fd = kFree;
  *slot = {fd, file, addr, len};
}

void releaseSlot(WindowSlot *slot) {
  MutexGuard guard(windowLock);
  slot->fd = kFree;
}

// Takes the window of fd out of the table; false if fd has none, or if its
// entry is stale (then dropped, its address never released).
bool takeWindow(int fd, void **addr, size_t *len) {
  MutexGuard guard(windowLock);
  if (!windowTableReady || fd < 0)
    return false;
  for (WindowSlot &slot : windowTable) {
    if (slot.fd != fd)
      continue;
    slot.fd = kFree;
    if (!namesFile(fd, slot.file))
      return false;
    *addr = slot.addr;
    *len = slot.len;
    return true;
  }
  return false;
}

// Fails as the C library would for a null pointer, before anything opens.
int refuseNull() {
  errno = EFAULT;
  return -1;
}

} // namespace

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
  FileId file;
  const size_t len = static_cast<size_t>(mem_window);
  void *addr =
      fileIdOf(fd, &file) ? mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  *pEr = static_cast<KelErRegs *>(addr);
  if (addr == MAP_FAILED) {
    const int err = errno;
    releaseSlot(slot);
    close(fd);
    errno = err;
    return -1;
  }
  fillSlot(slot, fd, file, addr, len);
  return fd;
}

EVR_API int EvrOpen(KelErRegs **pEr, const char *device_name) {
  return EvrOpenWindow(pEr, device_name, EVR_MEM_WINDOW);
}

EVR_API int EvrTgOpen(KelErRegs **pEr, const char *device_name) {
  return EvrOpenWindow(pEr, device_name, EVR_TG_MEM_WINDOW);
}

// The length argument is what the caller believes it mapped; the table knows
// what was mapped, and only that is released.
EVR_API int EvrCloseWindow(int fd, int /*mem_window*/) {
  endFdThreads(fd);
  void *addr = nullptr;
  size_t len = 0;
  if (takeWindow(fd, &addr, &len))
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
