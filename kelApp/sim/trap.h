// trap.h - the access trap and the model lock.
//
// A window handed to the library is a PROT_NONE reservation that never
// opens. Each access of the library faults; the fault handler decodes the
// instruction, lets the board model prepare a read, points the instruction's
// address register at the model's own copy of the window (the board's
// register file), and single-steps it there with the trap flag. The trap
// handler puts the register back and hands a write to the model. Since the
// library's pages never open, no thread can slip an access past the model:
// a second thread faults as well and waits for the model lock.
#ifndef KELSIM_TRAP_H
#define KELSIM_TRAP_H

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace kelsim {

// The model lock: one access, or one call of the public API, at a time. The
// trap holds it from the fault to the end of the single step.
void lockModel();
void unlockModel();

// The public API's guard: all signals blocked, then the model lock.
class ApiLock {
public:
  ApiLock();
  ~ApiLock();
  ApiLock(const ApiLock &) = delete;
  ApiLock &operator=(const ApiLock &) = delete;

private:
  sigset_t saved_;
};

// Windows of the trap (model lock held).
bool addWindow(uintptr_t base, size_t mapped, size_t reserved, int board);
// Removes the window that starts at base; false if there is none.
bool removeWindow(uintptr_t base, size_t *reserved);
int windowCount();
void removeWindowsOf(int board);

// Trace and violations (model lock held).
void traceAccess(int board, uint32_t off, unsigned width, bool write, const uint8_t *bytes);
void flagViolation(int board, int kind, uint32_t off, unsigned width, bool write);
void clearTrace();
void clearViolations();

// Installs the fault and trap handlers (done when the library loads).
void installTrap();

} // namespace kelsim

#endif
