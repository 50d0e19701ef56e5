// boards.h - the boards that the shell has open, by name, and the shell's
// interrupt handler, which takes what a board's interrupt brings.
#ifndef KEL_SHELL_BOARDS_H
#define KEL_SHELL_BOARDS_H

#include <cstddef>
#include <cstdint>

#include "erapi.h"

namespace kelshell {

constexpr int kMaxBoards = 8;
constexpr size_t kNameMax = 32;
constexpr size_t kNodeMax = 256;
constexpr size_t kKeptEvents = 64;
constexpr int kEventCodes = 256;

enum class IrqScheme { None, Signal, Descriptor };

// What the interrupt handler has taken from one board since its open.
struct Capture {
  uint32_t interrupts;
  uint64_t events;               // events taken out of the FIFO
  uint64_t perCode[kEventCodes]; // of them, per event code
  FIFOEvent kept[kKeptEvents];   // the last ones, event i at kept[i % kKeptEvents]
  uint32_t fifoFull;             // interrupts that found the FIFO full (events lost)
  uint32_t dataBuffers;          // data buffer interrupts
};

struct Board {
  bool open;
  char name[kNameMax];
  char node[kNodeMax];
  int fd;
  KelErRegs *pEr;
  IrqScheme irq;
  Capture capture;
};

// The shell's lock. The commands run on the shell's thread and the handler
// on the library's interrupt thread; the library takes no lock, so both hold
// this one while they use a board.
class Locked {
public:
  Locked();
  ~Locked();
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
};

// With the lock held:
Board *findBoard(const char *name);
// A free entry, or nullptr when kMaxBoards are open.
Board *freeBoard();
Board &boardAt(int i);
// Gives b's interrupts to the shell's handler.
void assignIrq(Board &b, IrqScheme scheme);
// Waits until the handler has run once more, at most until deadlineNs
// (CLOCK_MONOTONIC); the lock is given up while waiting. False on time-out.
bool awaitHandler(uint64_t deadlineNs);
uint64_t monotonicNs();

} // namespace kelshell

#endif
