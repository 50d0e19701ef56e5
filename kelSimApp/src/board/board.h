// board.h - the board model: the register file of the window in the board's
// byte order and the behaviour of each register.
//
// Everything here runs with the model lock held, often inside the access
// trap's signal handlers: async-signal-safe code only (no allocation, no
// stdio, no locks of its own).
#ifndef KELSIM_BOARD_H
#define KELSIM_BOARD_H

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dbufState.h"
#include "eventState.h"
#include "gpioState.h"
#include "irqState.h"
#include "kelsim.h"
#include "outputState.h"
#include "pulseState.h"

namespace kelsim {

constexpr uint32_t kWindowBytes = 0x40000;
// Beyond the window: reads zero, every access flagged as outside.
constexpr uint32_t kGuardBytes = 0x10000;
constexpr size_t kMaxKeepMasks = 64;
constexpr size_t kPathMax = 256;

struct KeepMask {
  uint32_t off;
  uint32_t keep;
};

struct Board {
  alignas(4096) uint8_t regs[kWindowBytes + kGuardBytes];
  bool used;
  char path[kPathMax];
  int refuseErrno;
  size_t maxMap;
  KeepMask keep[kMaxKeepMasks];
  size_t nkeep;
  EventState events;
  PulseState pulses;
  GpioState gpio;
  DBufState dbuf;
  IrqState irq;
  OutputState outputs;
};

Board &board(int n);
bool validBoard(int n);
// The number n of board(n).
int boardNumber(const Board &b);
// The boards behind board(n): the process's own, unless a shared file's.
void useBoards(Board *boards);
// Adds a board for a node path; on shared boards, a board of the same path
// that another process added is the one returned, as it is (*added false).
// -1 when no board is left.
int addNode(const char *path, bool *added);

// The model lock: one access of the trap, or one call of the public API, at
// a time. The trap holds it from the fault to the end of the access. A
// waiter spins for it up to 20 us, as the host stalls on a read of a real
// board, and only then sleeps in the kernel.
void lockModel();
void unlockModel();
// Called without the model lock by a thread that takes it again and again
// (the link's feed) once it has given the lock up: when other threads wait
// for it, waits until one of them has taken it (at most 100 us), so that the
// link's next hold comes after that access, as register accesses on a real
// board are never held up for long by the events that its link delivers.
// The link then takes the lock back as soon as the access has given it up.
void yieldModel();
// Whether another thread waits for the model lock (read with it held).
bool modelWanted();
// The monotonic clock in ns, read by a system call of its own, not through
// the C library: a thread inside an access calls nothing that a sanitizer's
// runtime intercepts, since the runtime runs a signal handler that it held
// back at such a call.
uint64_t monotonicNs();
// Whether the calling thread holds the model lock: a call of the C library
// made from inside the simulator (the driver's own socket calls).
bool modelLockHeldHere();

// The signals that the public API's guard blocks, blocked for a scope
// without the lock: a call that takes the lock many times blocks them once.
class ApiSignals {
public:
  ApiSignals();
  ~ApiSignals();
  ApiSignals(const ApiSignals &) = delete;
  ApiSignals &operator=(const ApiSignals &) = delete;

private:
  sigset_t saved_;
};

// The public API's guard: all signals blocked, then the model lock.
class ApiLock : ApiSignals {
public:
  ApiLock() { lockModel(); }
  ~ApiLock() { unlockModel(); }
};

// Installs the access trap with the boards behind its windows (done when the
// simulator loads).
void installTrap();

// Trace and violations (model lock held).
void clearTrace();
void clearViolations();

// Bytes in the board's order, the most significant first (width 1..8).
uint64_t bigEndian(const uint8_t *p, unsigned width);
void setBigEndian(uint8_t *p, unsigned width, uint64_t v);

// Register file access in host order (no trace, no behaviour); inline,
// since every event the board receives makes dozens of them.
inline uint32_t swapped(uint32_t v) { return __builtin_bswap32(v); }
inline uint16_t swapped(uint16_t v) { return __builtin_bswap16(v); }
template <class T> T getReg(const Board &b, uint32_t off) {
  T v;
  memcpy(&v, b.regs + off, sizeof v);
  return swapped(v);
}
template <class T> void setReg(Board &b, uint32_t off, T val) {
  const T v = swapped(val);
  memcpy(b.regs + off, &v, sizeof v);
}
inline uint32_t get32(const Board &b, uint32_t off) { return getReg<uint32_t>(b, off); }
inline void set32(Board &b, uint32_t off, uint32_t val) { setReg(b, off, val); }
inline uint16_t get16(const Board &b, uint32_t off) { return getReg<uint16_t>(b, off); }
inline void set16(Board &b, uint32_t off, uint16_t val) { setReg(b, off, val); }
// Sets (on) or clears bits of the 32-bit register at off.
void setBits(Board &b, uint32_t off, uint32_t bits, bool on);

// The 32-bit register reg as it was before a write at off that covers it;
// old holds the bytes at off as they were.
uint32_t before32(uint32_t reg, uint32_t off, const uint8_t *old);

// A link that runs the clock of its boards on a time of its own (the
// network's) brings board n up to that time, the model lock held: the trap
// calls it before each access of the board, so that the access sees what the
// link has delivered by then and the clock where the link's time is.
using LinkCatchUp = void (*)(int n);
void setLinkCatchUp(LinkCatchUp f);
void linkCatchUp(int n);

} // namespace kelsim

#endif
