// boardCommands.cpp - opening, naming and closing boards; the receiver's
// switches.

#include <cstdio>
#include <cstring>

#include "console.h"

namespace kelconsole {

namespace {

// Runs the commands that open, list and close boards and switch a board's receiver. Commands on an
// open board look it up with c.board(1), which also locks it; the lock is released when the Call
// is destroyed, after the board's readers are told to look again. Opening a board and listing all
// of them have no such Call lock, so those two paths lock and unlock by hand. A Command constant
// joins each function to its word limits and help, and the table at the end gathers them for the
// console.
const char *schemeText(kelIrqScheme s) { return s == kelIrqSignal ? "signal scheme" : "descriptor scheme"; }

// How the board's interrupts are served: by this program's handler, or by
// another program's (a guest open).
void interruptsText(const kelBoard *b, char *text, size_t len) {
  // A guest has no handler of this program, so the enables found at open are shown in place of a
  // scheme.
  if (kelBoardIsGuest(b))
    snprintf(text, len,
             "another program's (IrqEnable %08x at open; none changed here, kelOpen takeover takes them)",
             kelBoardFoundEnables(b));
  else
    snprintf(text, len, "%s", schemeText(kelBoardScheme(b)));
}

// Words 1 and 2 are the board name and the node; the options follow from word 3 in either order,
// so "takeover signal" and "signal takeover" ask for the same open.
void kelOpen(Call &c) {
  kelIrqScheme scheme = kelIrqDescriptor;
  bool schemeGiven = false;
  int takeOver = 0;
  for (int i = 3; c.has(i); ++i) {
    const char *w = c.word(i);
    // Each option is accepted once: after "fd", a following "signal" falls through to the failure
    // below instead of replacing the first choice.
    if (!schemeGiven && (strcmp(w, "fd") == 0 || strcmp(w, "signal") == 0)) {
      scheme = strcmp(w, "signal") == 0 ? kelIrqSignal : kelIrqDescriptor;
      schemeGiven = true;
    } else if (!takeOver && strcmp(w, "takeover") == 0) {
      takeOver = 1;
    } else {
      // The words are all read before kelBoardOpen is called, so a bad option leaves nothing
      // opened.
      c.fail("'%s' is neither a scheme (fd or signal) nor takeover", w);
      return;
    }
  }
  char err[320];
  kelBoard *b = kelBoardOpen(c.word(1), c.word(2), scheme, takeOver, err, sizeof err);
  if (b == nullptr) {
    // The error text goes through "%s", so a percent sign in it, from a path for example, is
    // printed and not read as a format.
    c.fail("%s", err);
    return;
  }
  // The board did not come from c.board(), so the Call's destructor will not unlock it. Any return
  // added between here and kelBoardUnlock must unlock it too. startCapture requires the lock.
  kelBoardLock(b);
  startCapture(b);
  char irq[160];
  interruptsText(b, irq, sizeof irq);
  say("%s: %s open, descriptor %d, form factor %d, interrupts: %s\n", kelBoardName(b), kelBoardNode(b),
      kelBoardFd(b), EvrGetFormFactor(kelBoardRegs(b)), irq);
  kelBoardUnlock(b);
}
constexpr Command kOpen = {
    "kelOpen",
    "board node [scheme] [takeover]",
    2,
    4,
    kelOpen,
    "Opens the board at device node node under the name board; its interrupts go to the handler.",
    "    Maps the register window; every other command names the board. At most 8 board names;\n"
    "    a node (its device number, whatever the path) is one board's.\n"
    "    scheme fd (default): a thread reads the board's descriptor; signal: a thread waits for\n"
    "    the signal the kernel sends for the board's descriptor (the library's own, not SIGIO).\n"
    "    The handler takes the events out of the FIFO (kelIrqShow shows them), counts data\n"
    "    buffers, clears the flags and re-arms. Enable the interrupts with kelIrqEnable.\n"
    "    A board whose interrupts another program has enabled (IrqEnable not 0) is opened as a\n"
    "    guest: no enable changed, no handler, its FIFO left to that program; takeover takes the\n"
    "    board over (its enables and interrupts) and puts back the enables it changed at close.\n"};

// b is used after the close: its name is printed here, and the Call's destructor still calls
// kelBoardChanged and kelBoardUnlock on it. The lock is therefore held across the whole close.
void kelClose(Call &c) {
  kelBoard *b = c.board(1);
  if (!b)
    return;
  // Read before the close, so that the failure message can still give the number that was in use.
  const int fd = kelBoardFd(b);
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
    "Closes the board: puts back the enables it changed, unmaps its window, closes its descriptor.",
    "    The board's interrupt thread ends with the close (a handler call already running finishes\n"
    "    first, and finds the board closed). Its interrupt sources and counts stay with the name.\n"};

// The caller holds the board's lock: kelBoards gets it from c.board() for one board, or takes it
// itself for each one in the list.
void showBoard(const kelBoard *b) {
  char irq[160];
  interruptsText(b, irq, sizeof irq);
  say("%s: %s, descriptor %d, form factor %d, interrupts: %s\n", kelBoardName(b), kelBoardNode(b),
      kelBoardFd(b), EvrGetFormFactor(kelBoardRegs(b)), irq);
}
void kelBoards(Call &c) {
  if (c.has(1)) {
    if (kelBoard *b = c.board(1))
      showBoard(b);
    // Also reached when the name was not an open board; c.board() has then already printed the
    // failure.
    return;
  }
  int open = 0;
  for (int i = 0; i < KEL_MAX_BOARDS; ++i) {
    kelBoard *b = kelBoardAt(i);
    // Locked before the open test, so that the test and the line printed belong to the same state.
    // Closed slots are skipped, and the lock is released before the next slot is taken, so two
    // boards are not held at once.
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
constexpr Command kBoards = {
    "kelBoards", "[board]", 0, 1, kelBoards, "Lists the open boards (or one): node, descriptor, interrupts.",
    nullptr};

void kelEnable(Call &c) { switchCommand(c, &EvrEnable, "receiver", "on", "off"); }
constexpr Command kEnable = {
    "kelEnable", "board on", 2, 2, kelEnable, "Switches the receiver on (1) or off (0): Control MSEN.",
    nullptr};

// Not a switchCommand: what EvrOutputEnable returns is shown as the receiver's state, while the
// outputs' state shown is the one asked for.
void kelOutputEnable(Call &c) {
  kelBoard *b = c.board(1);
  int on = 0;
  if (b && c.onOff(2, "on", &on)) {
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

void kelViolation(Call &c) {
  kelBoard *b = c.board(1);
  int clear = 0;
  // Without a second word clear is 0 and the flag is only read. "(cleared)" needs both the flag
  // seen and clear 1, so clearing when nothing is flagged prints just "no".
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
  // A rate out of range returns before anything is stored. With no second word hz stays 0 only
  // until it is read from the board below, so the division does not use that 0.
  if (!b || (c.has(2) && !c.real(2, "hz", KEL_MIN_CLOCK_HZ, KEL_MAX_CLOCK_HZ, &hz)))
    return;
  if (c.has(2))
    kelBoardSetClockHz(b, hz);
  // Read back after a set too, so the line shows the stored rate. At the default 1000000 Hz a tick
  // is 1e6 / 1000000 = 1 us; at 125000000 Hz it is 0.008 us.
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

// A command missing from this list is neither registered nor shown in help, even if its constant
// exists. The table is not const because group() hands out a writable span of its shell slots.
auto table = commandTable("Boards and the receiver:",
                          {kOpen, kClose, kBoards, kEnable, kOutputEnable, kForward, kViolation, kClockHz});

} // namespace

// The group only points into the table, whose static lifetime keeps the spans valid.
CommandGroup boardCommands() { return table.group(); }

} // namespace kelconsole
