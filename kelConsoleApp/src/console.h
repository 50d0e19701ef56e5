// console.h - the console commands: what a command is, its table, the
// checks of the words that a person types, and the helpers that the
// commands of every subsystem share.
#ifndef KEL_CONSOLE_CONSOLE_H
#define KEL_CONSOLE_CONSOLE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "kelBoards.h"
#include <iocsh.h>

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

// What the IOC shell keeps of one registered command.
struct IocshSlot {
  iocshArg arg;
  const iocshArg *args[1];
  iocshFuncDef def;
};

// The commands of one subsystem under their heading, as help and the
// reference list them, with one IOC shell slot per command: a table holds
// exactly the commands it is given, none can be left out at registration.
struct CommandGroup {
  const char *heading;
  std::span<const Command> commands;
  std::span<IocshSlot> slots;
  bool simOnly;   // registered only when the simulated board is in the process
  bool elsewhere; // registered by the module's other registrars: help only
};

template <size_t N> struct CommandTable {
  static_assert(N > 0, "a table without commands");
  const char *heading;
  bool simOnly;
  std::array<Command, N> commands;
  std::array<IocshSlot, N> slots{};
  bool elsewhere = false;
  CommandGroup group() { return {heading, commands, slots, simOnly, elsewhere}; }
};

template <size_t N>
constexpr CommandTable<N> commandTable(const char *heading, const Command (&commands)[N],
                                       bool simOnly = false) {
  return {heading, simOnly, std::to_array(commands)};
}

// The help of commands that another registrar of the module registers (its
// run is nullptr): the console lists and explains them where the IOC has
// them, and registers none.
template <size_t N> constexpr CommandTable<N> helpTable(const char *heading, const Command (&commands)[N]) {
  return {heading, false, std::to_array(commands), {}, true};
}

// The groups, in the order of help: help itself, boards and the receiver,
// mapping RAM, pulse generators and outputs, inputs, CML outputs, GPIO and
// trigger masks, FIFO and log, interrupts and data buffers, the simulated
// board, the commands of the library and the device support.
CommandGroup helpCommands();
CommandGroup boardCommands();
CommandGroup mapRamCommands();
CommandGroup pulseCommands();
CommandGroup ioCommands();
CommandGroup eventCommands();
CommandGroup irqCommands();
CommandGroup simCommands();
CommandGroup otherCommands();

// Every group, in that order.
std::span<const CommandGroup> commandGroups();
// The command called name, or nullptr; *group receives its group when
// group is not nullptr.
const Command *findCommand(const char *name, const CommandGroup **group = nullptr);

// Registers the commands with the IOC shell, those of the simulated board
// when it is in the process; once.
void registerCommands();

// Prints the commands as the reference of the console's README: a table of
// each group under its heading.
void printReference();

// The words of one command line and their checks. Each check prints its
// failure and returns false; run() then stops without touching the board.
class Call {
public:
  Call(const Command &cmd, int argc, char **argv) : cmd_(cmd), argc_(argc), argv_(argv) {}
  // A command that took a board tells its readers to look at it again.
  ~Call() {
    if (held_) {
      kelBoardChanged(held_);
      kelBoardUnlock(held_);
    }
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
  // Word i is a finite number lo..hi (a fraction or an exponent allowed).
  bool real(int i, const char *what, double lo, double hi, double *out);
  // A 32-bit register value or count: 0..4294967295, stored as its bits.
  bool word32(int i, const char *what, int *out);
  // 0 or 1 (or off, on).
  bool onOff(int i, const char *what, int *out);
  bool onOffOr(int i, const char *what, int dflt, int *out);
  // 0, 1, or - to keep the bit as it is (passed on as 2).
  bool triState(int i, const char *what, int *out);
  // A path to read, which must not be a directory.
  bool filePath(int i, const char *what);
  // An interrupt mask: a number, or names of IrqFlag bits joined by | or +
  // (IRQEN, DBUF, PULSE, EVENT, HB, FF, VIO), none empty.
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

// Output for the person at the console, through the shell's (redirectable)
// standard output.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Names of the IrqFlag bits set in flags, each followed by a space.
const char *irqNames(uint32_t flags, char *buf, size_t len);
// Prints n bytes, 16 a line, in hexadecimal and as text.
void showBytes(const uint8_t *bytes, int n);
inline const char *onOffText(int v) { return v ? "on" : "off"; }

// Ranges of the board.
constexpr long long kRams = std::extent_v<decltype(KelErRegs::MapRam), 0>;
constexpr long long kCodes = std::extent_v<decltype(KelErRegs::MapRam), 1>;
constexpr long long kPulses = std::extent_v<decltype(KelErRegs::Pulse)>;

// Commands of one board and one switch: sets the switch and shows what the
// operation returns, isText when it returns non-zero, elseText when 0.
void switchCommand(Call &c, decltype(&EvrEnable) op, const char *what, const char *isText,
                   const char *elseText);

// Commands of the board alone: the operation, and done shown when given.
template <auto Op> void boardCommand(Call &c) {
  if (kelBoard *b = c.board(1))
    Op(kelBoardRegs(b));
}
template <auto Op> void clearCommand(Call &c, const char *done) {
  if (kelBoard *b = c.board(1)) {
    Op(kelBoardRegs(b));
    say("%s: %s\n", kelBoardName(b), done);
  }
}

// What the console's listener has seen of each board.
constexpr size_t kKeptEvents = 64;
constexpr int kEventCodes = 256;
struct Capture {
  uint64_t perCode[kEventCodes]; // events per event code
  FIFOEvent kept[kKeptEvents];   // the last ones, event i at kept[i % kKeptEvents]
  uint64_t events;
  uint32_t dataBuffers; // data buffer interrupts
};
// The capture of board b (its lock held), listened for from the first open
// of its name, kept over closes as the table's counts are.
Capture &captureOf(const kelBoard *b);
// Starts b's capture at the first open of its name; b's lock held.
void startCapture(kelBoard *b);

} // namespace kelconsole

#endif
