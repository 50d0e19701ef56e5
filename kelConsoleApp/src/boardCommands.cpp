// boardCommands.cpp - opening, naming and closing boards; the receiver's
// switches.

#include <cstring>

#include "console.h"

namespace kelconsole {

namespace {

// Anything other than kelIrqSignal is shown as the descriptor scheme.
const char *schemeText(kelIrqScheme s) { return s == kelIrqSignal ? "signal scheme" : "descriptor scheme"; }

// Words 1 and 2 are used without a has() test because the command declares at least 2 words and
// dispatch checks the count before running it.
void kelOpen(Call &c) {
  kelIrqScheme scheme = kelIrqDescriptor;
  if (c.has(3) && strcmp(c.word(3), "signal") == 0)
    scheme = kelIrqSignal;
  else if (c.has(3) && strcmp(c.word(3), "fd") != 0) {
    c.fail("scheme: '%s' is not fd or signal", c.word(3));
    return;
  }
  char err[320];
  kelBoard *b = kelBoardOpen(c.word(1), c.word(2), scheme, err, sizeof err);
  if (b == nullptr) {
    c.fail("%s", err);
    return;
  }
  // This board comes from kelBoardOpen and not from Call::board, so the lock is taken here and
  // must be given back at the end by hand.
  kelBoardLock(b);
  // Clears what was captured under an earlier opening and makes sure the capture listens to this
  // board.
  startCapture(b);
  say("%s: %s open, descriptor %d, form factor %d, interrupts: %s\n", kelBoardName(b), kelBoardNode(b),
      kelBoardFd(b), EvrGetFormFactor(kelBoardRegs(b)), schemeText(scheme));
  kelBoardUnlock(b);
}
// The two numbers are the least and the greatest count of words after the command name; here the
// scheme may be left out.
constexpr Command kOpen = {
    "kelOpen",
    "board node [scheme]",
    2,
    3,
    kelOpen,
    "Opens the board at device node node under the name board; its interrupts go to the handler.",
    "    Maps the register window; every other command names the board. At most 8 board names.\n"
    "    scheme fd (default): a thread reads the board's descriptor; signal: a thread waits for\n"
    "    the signal the kernel sends for the board's descriptor (the library's own, not SIGIO).\n"
    "    The handler takes the events out of the FIFO (kelIrqShow shows them), counts data\n"
    "    buffers, clears the flags and re-arms. Enable the interrupts with kelIrqEnable.\n"};

void kelClose(Call &c) {
  kelBoard *b = c.board(1);
  if (!b)
    return;
  // The descriptor is read before the close because the failure message still names it afterwards.
  const int fd = kelBoardFd(b);
  // The board's name is asked for after this call on both paths, so the kelBoard object has to
  // outlive its close.
  if (kelBoardClose(b) != 0) {
    c.fail("%s: the close of descriptor %d failed", kelBoardName(b), fd);
    return;
  }
  say("%s: closed\n", kelBoardName(b));
}
constexpr Command kClose = {
    "kelClose",
    "board",
    1,
    1,
    kelClose,
    "Closes the board: disables its interrupts, unmaps its window and closes its descriptor.",
    "    The board's interrupt thread ends with the close (a handler call already running finishes\n"
    "    first, and finds the board closed). Its interrupt sources and counts stay with the name.\n"};

// Expects the caller to hold the board's lock: kelBoards gets it from Call::board for one board
// and takes it itself in the loop.
void showBoard(const kelBoard *b) {
  say("%s: %s, descriptor %d, form factor %d, interrupts: %s\n", kelBoardName(b), kelBoardNode(b),
      kelBoardFd(b), EvrGetFormFactor(kelBoardRegs(b)), schemeText(kelBoardScheme(b)));
}
void kelBoards(Call &c) {
  if (c.has(1)) {
    if (kelBoard *b = c.board(1))
      showBoard(b);
    return;
  }
  int open = 0;
  // Goes through all board places and holds one lock at a time. Whether a place is open is asked
  // under its lock, so the board cannot be found open and then shown half closed.
  for (int i = 0; i < KEL_MAX_BOARDS; ++i) {
    kelBoard *b = kelBoardAt(i);
    kelBoardLock(b);
    if (kelBoardIsOpen(b)) {
      showBoard(b);
      ++open;
    }
    kelBoardUnlock(b);
  }
  if (open == 0)
    say("no board open\n");
}
// With a least count of 0, the command alone is valid and lists every open board.
constexpr Command kBoards = {
    "kelBoards", "[board]", 0, 1, kelBoards, "Lists the open boards (or one): node, descriptor, interrupts.",
    nullptr};

// The text shown follows the value EvrEnable returns, not the word that was typed.
void kelEnable(Call &c) { switchCommand(c, &EvrEnable, "receiver", "on", "off"); }
constexpr Command kEnable = {
    "kelEnable", "board on", 2, 2, kelEnable, "Switches the receiver on (1) or off (0): Control MSEN.",
    nullptr};

void kelOutputEnable(Call &c) {
  kelBoard *b = c.board(1);
  int on = 0;
  if (b && c.onOff(2, "on", &on)) {
    // The result is reported as the state of the receiver, while the outputs are shown as they
    // were requested.
    const int receiver = EvrOutputEnable(kelBoardRegs(b), on);
    say("%s: outputs %s (receiver %s)\n", kelBoardName(b), onOffText(on), onOffText(receiver));
  }
}
constexpr Command kOutputEnable = {"kelOutputEnable",
                                   "board on",
                                   2,
                                   2,
                                   kelOutputEnable,
                                   "Switches the outputs on (1) or off (0): Control OUTEN.",
                                   nullptr};

void kelForward(Call &c) { switchCommand(c, &EvrEnableEventForwarding, "event forwarding", "on", "off"); }
constexpr Command kForward = {
    "kelForward", "board on", 2, 2, kelForward, "Switches event forwarding on (1) or off (0): Control FWD.",
    nullptr};

// Without the second word clear stays 0 and the flag is just read. "(cleared)" needs both a
// violation and clear 1, so clearing when none was flagged prints a plain "no".
void kelViolation(Call &c) {
  kelBoard *b = c.board(1);
  int clear = 0;
  if (b && c.onOffOr(2, "clear", 0, &clear)) {
    const int seen = EvrGetViolation(kelBoardRegs(b), clear);
    say("%s: receive violation: %s%s\n", kelBoardName(b), seen ? "yes" : "no",
        seen && clear ? " (cleared)" : "");
  }
}
constexpr Command kViolation = {"kelViolation",
                                "board [clear]",
                                1,
                                2,
                                kelViolation,
                                "Shows whether a receive violation is flagged; clear 1 clears it.",
                                nullptr};

void kelClockHz(Call &c) {
  kelBoard *b = c.board(1);
  double hz = 0;
  // The rate is optional, but once given it must pass the range check before anything is set; a
  // bad one ends the command without showing the old rate.
  if (!b || (c.has(2) && !c.real(2, "hz", KEL_MIN_CLOCK_HZ, KEL_MAX_CLOCK_HZ, &hz)))
    return;
  if (c.has(2))
    kelBoardSetClockHz(b, hz);
  // Reads the rate back, so both forms of the command print what the board object holds. At
  // 1000000 Hz one tick is 1e6 / 1e6 = 1 us.
  hz = kelBoardClockHz(b);
  say("%s: event clock %.17g Hz, one tick %.9g us\n", kelBoardName(b), hz, 1e6 / hz);
}
constexpr Command kClockHz = {
    "kelClockHz",
    "board [hz]",
    1,
    2,
    kelClockHz,
    "Shows the board's event clock in Hz, or sets it (1..4294967296; default 1000000).",
    "    The rate that the timestamp counter and the pulse generators count at: the records that\n"
    "    give times in microseconds and rates in hertz convert with it, and take a new rate at once\n"
    "    (the board's ClockHz record shows it). Nothing on the board changes. Kept over closes.\n"
    "    A board's ClockHz record writes its rate at iocInit, over one set before: set the rate\n"
    "    there, or with this command once the IOC runs.\n"};

// A new command needs its constant in this list too; defining it above does not put it in the
// group that boardCommands returns.
auto table = commandTable("Boards and the receiver:",
                          {kOpen, kClose, kBoards, kEnable, kOutputEnable, kForward, kViolation, kClockHz});

} // namespace

CommandGroup boardCommands() { return table.group(); }

} // namespace kelconsole
