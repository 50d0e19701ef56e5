// trap.h - the access trap: windows that fault on every load and store, and
// the device that answers the accesses.
//
// A window is a PROT_NONE reservation that never opens. Each access faults;
// the fault handler decodes the instruction and hands the access to the
// device behind the window. Since the pages never open, no thread can slip an
// access past the device: a second thread faults as well and waits in
// TrapDevice::enter.
#ifndef KELSIM_TRAP_H
#define KELSIM_TRAP_H

#include <cstddef>
#include <cstdint>

namespace kelsim {

// One access of an instruction to a window.
struct TrapAccess {
  int id;         // the window's id (addWindow)
  int64_t at;     // offset of the access from the window's start; may be < 0
  unsigned width; // bytes of the access
  bool read;
  bool write;
  bool beyond; // not wholly inside the window's mapped length
  // The part of the access inside the window's reservation: the device's.
  uint32_t off;
  unsigned len;
};

// What stands behind the windows. Called from the trap's signal handlers:
// async-signal-safe code only.
class TrapDevice {
public:
  // One access at a time, of all threads. false when this thread is inside
  // the device already: the fault is the device's own.
  virtual bool enter() = 0;
  virtual void leave() = 0;
  // The device's bytes [a.off, a.off + a.len), in memory order, ready for the
  // instruction: the device has done what a read of them does.
  virtual uint8_t *prepare(const TrapAccess &a) = 0;
  // After the instruction stored into those bytes; old holds them as they
  // were before.
  virtual void written(const TrapAccess &a, const uint8_t *old) = 0;
  // An access that the trap does not carry out (an instruction it cannot
  // step, bytes beyond the reservation that the process cannot reach): the
  // program takes the fault.
  virtual void refused(const TrapAccess &a) = 0;

protected:
  ~TrapDevice() = default;
};

// Windows (inside TrapDevice::enter), at most kMaxWindows parts. id is handed
// to the device with each access; the device backs the whole reservation
// (the mapped length and what lies behind it up to reserved). prot is the
// program's protection; writable, whether PROT_WRITE may be set.
constexpr int kMaxWindows = 1024;
bool addWindow(uintptr_t base, size_t mapped, size_t reserved, int id, int prot, bool writable);
// Whether [addr, addr + len) overlaps a window.
bool windowsIn(uintptr_t addr, size_t len);
// The parts of windows in [addr, addr + len) are gone (the caller unmaps
// them); false, with nothing changed, if splitting a window leaves no slot.
// *guard, *guardLen: a reservation's guard that no mapped part is left in
// front of, for the caller to unmap too.
bool unmapWindows(uintptr_t addr, size_t len, uintptr_t *guard, size_t *guardLen);
// The program's protection of the windows in [addr, addr + len): 0, or the
// kernel's error (EACCES, ENOMEM).
int protectWindows(uintptr_t addr, size_t len, int prot);
// The window [from, from + len) moved to to by mremap; false if it is no
// whole part of a window. *guard, *guardLen: the guard left behind, for the
// caller to unmap.
bool moveWindow(uintptr_t from, size_t len, uintptr_t to, uintptr_t *guard, size_t *guardLen);
// The end of the window part that holds at (0 if none), and the start of the
// first part at or after at before end (end if none).
uintptr_t windowPartEnd(uintptr_t at);
uintptr_t nextWindowPart(uintptr_t at, uintptr_t end);
int windowCount();
// The window whose reservation holds addr: its id and the offset of addr.
bool windowAt(uintptr_t addr, int *id, uint32_t *off);

// The kernel's copies of user memory that reaches into windows (a write()
// from a window, a read() into one): whether [p, p + len) may overlap one,
// without the device (false: it overlaps none), and whether it does
// (inside TrapDevice::enter).
bool mayOverlapWindow(const void *p, size_t len);
bool overlapsWindow(const void *p, size_t len);
// Copies len bytes between the process's memory at user and the plain buffer
// at buffer, as the kernel does: a window's bytes in aligned 4-byte units
// (bytes at unaligned ends), each one access of the device. Inside
// TrapDevice::enter. false where a byte lies in no mapping (EFAULT).
bool copyFromUser(uint8_t *buffer, const void *user, size_t len);
bool copyToUser(void *user, const uint8_t *buffer, size_t len);
// How many of the len bytes at user lie before the first byte past a
// window's pages (its guard), where the kernel's copy stops. Inside
// TrapDevice::enter.
size_t windowReach(const void *user, size_t len);

// The calling thread, as the trap and the device tell threads apart:
// pthread_self, or the kernel's thread id once the program has started a
// thread that shares its parent's thread area (clone(CLONE_VM)).
uintptr_t threadIdentity();
void threadAreaShared();

// Installs the fault and trap handlers for device's windows.
void installTrap(TrapDevice &device);

} // namespace kelsim

#endif
