// console.h - the console commands: their table, the checks of the words
// that a person types, and what the console keeps of each board.
#ifndef KEL_CONSOLE_CONSOLE_H
#define KEL_CONSOLE_CONSOLE_H

#include <cstddef>
#include <cstdint>

#include "kelBoards.h"

namespace kelconsole {

class Call;

// One console command. Every command takes its words as the IOC shell splits
// them (one argument of type iocshArgArgv, named by args, which "help"
// prints) and checks them itself: a command with a bad word prints what is
// wrong and its usage, marks the command as failed and touches no board.
struct Command {
  const char *name;
  const char *args; // the argument names, [optional] ones in brackets
  int minWords;     // words after the name
  int maxWords;     // -1: any number
  void (*run)(Call &call);
  const char *summary; // one line
  const char *detail;  // further lines, or nullptr
};

// Prints n bytes, 16 a line, in hexadecimal and as text.
void showBytes(const uint8_t *bytes, int n);

// The words of one command line and their checks. Each check prints its
// failure and returns false; run() then stops without touching the board.
class Call {
public:
  Call(const Command &cmd, int argc, char **argv) : cmd_(cmd), argc_(argc), argv_(argv) {}
  ~Call() {
    if (held_)
      kelBoardUnlock(held_);
  }
  Call(const Call &) = delete;
  Call &operator=(const Call &) = delete;

  const Command &command() const { return cmd_; }
  int words() const { return argc_ - 1; }
  bool has(int i) const { return i < argc_; }
  const char *word(int i) const { return i < argc_ ? argv_[i] : nullptr; }

  // Word i names an open board; run() holds its lock from here on.
  kelBoard *board(int i);
  // Word i is an integer lo..hi (decimal, 0x hexadecimal, 0 octal).
  bool integer(int i, const char *what, long long lo, long long hi, int *out);
  // As integer, or dflt when the line has no word i.
  bool integerOr(int i, const char *what, long long lo, long long hi, int dflt, int *out);
  // A 32-bit register value: -2147483648..4294967295, stored as its bits.
  bool word32(int i, const char *what, int *out);
  // 0 or 1 (or off, on).
  bool onOff(int i, const char *what, int *out);
  bool onOffOr(int i, const char *what, int dflt, int *out);
  // 0, 1, or - to keep the bit as it is (passed on as 2).
  bool triState(int i, const char *what, int *out);
  // An interrupt mask: a number, or names of IrqFlag bits joined by | or +
  // (IRQEN, DBUF, PULSE, EVENT, HB, FF, VIO).
  bool irqMask(int i, const char *what, int *out);

  // Prints "<command>: <message>" and the usage; the command fails.
  bool fail(const char *format, ...) __attribute__((format(printf, 2, 3)));
  // The library refused what the checks let through.
  bool refused(const char *operation);
  bool failed() const { return failed_; }

private:
  bool wordFail(int i, const char *what, const char *problem);
  const Command &cmd_;
  int argc_;
  char **argv_;
  bool failed_ = false;
  kelBoard *held_ = nullptr; // locked by board()
};

// The tables: the commands for any board, and those of the simulated board
// (registered only when the simulator is in the process).
extern const Command boardCommands[];
extern const size_t boardCommandCount;
extern const Command simCommands[];
extern const size_t simCommandCount;

// Registers the commands with the IOC shell: the board's, "kelHelp", and the
// simulator's when it is in the process.
void registerCommands();

constexpr size_t kKeptEvents = 64;
constexpr int kEventCodes = 256;

// What the console's listener has seen of one board since its open.
struct Capture {
  uint64_t perCode[kEventCodes]; // events per event code
  FIFOEvent kept[kKeptEvents];   // the last ones, event i at kept[i % kKeptEvents]
  uint64_t events;
  uint32_t dataBuffers; // data buffer interrupts
};

// The capture of board b (its lock held), listened for from its first open.
Capture &captureOf(const kelBoard *b);
void startCapture(kelBoard *b);

// Output for the person at the console, through the shell's (redirectable)
// standard output.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Names of the IrqFlag bits set in flags, each followed by a space.
const char *irqNames(uint32_t flags, char *buf, size_t len);

} // namespace kelconsole

#endif
