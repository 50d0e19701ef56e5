// irqCommands.cpp - the interrupt registers, what the board's handler took
// (the console's listener), and the data buffers.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console.h"

namespace kelconsole {

namespace {

// Console commands that set interrupt enables, read and clear interrupt flags, and start, show and
// send data buffers, plus the listener that records what a board's interrupt handler took.
// startCapture hooks onArrival to a board once; onArrival then fills that board's slot in
// captures, and kelIrqShow reads the slot back through captureOf. The other commands keep no state
// here and work on the board directly. Each command is paired with its help in a Command, and
// irqCommands hands the finished table to the registry. Both static arrays are indexed by
// kelBoardIndex.
Capture captures[KEL_MAX_BOARDS];

// Set only once kelBoardListen has returned 0, so a failed registration is tried again at the next
// startCapture.
bool listening[KEL_MAX_BOARDS];

// arg is the board's slot in captures, as passed by startCapture. cap.events is both the running
// total and the next write position of the kept ring, so event number n (from 0) lies in slot n %
// kKeptEvents until a later one overwrites it.
void onArrival(void *arg, kelBoard *, const kelArrival *a) {
  Capture &cap = *static_cast<Capture *>(arg);
  if (a->source == EVR_IRQ_EVENT) {
    // The slot is computed before events is incremented; kelIrqShow depends on the newest event
    // being number events - 1.
    cap.kept[cap.events % kKeptEvents] = a->event;
    // The modulo keeps the index inside perCode whatever the event code field holds.
    ++cap.perCode[a->event.EventCode % kEventCodes];
    ++cap.events;
  } else if (a->source == EVR_IRQ_DBUF) {
    ++cap.dataBuffers;
  }
}

// The bits kelIrqEnable accepts; a mask with any other bit set is refused.
constexpr uint32_t kConsoleMaskBits = EVR_IRQ_IRQEN | EVR_IRQ_SOURCES;

// The names of the sources, blank-separated, or "none".
const char *sourceNames(uint32_t sources, char *buf, size_t len) {
  // Zero is answered before the cut below, which needs a non-empty string: with an empty one,
  // strlen(buf) - 1 would index outside buf.
  if (sources == 0)
    return "none";
  irqNames(sources, buf, len);
  // Drops the blank that irqNames leaves after the last name, since a bracket or semicolon follows
  // here. Where irqNames is printed directly, that blank separates it from the next text.
  buf[strlen(buf) - 1] = '\0';
  return buf;
}

void kelIrqEnable(Call &c) {
  kelBoard *b = c.board(1);
  int mask = 0;
  if (!b || !c.irqMask(2, "mask", &mask))
    return;
  const auto asked = static_cast<uint32_t>(mask);
  // IRQEN alone passes this test, as it is non-zero and within the allowed bits; that is how the
  // console gives up its sources. A mask of 0 or one with a foreign bit stops here, before
  // anything is changed.
  if (asked == 0 || (asked & ~kConsoleMaskBits) != 0) {
    c.fail("mask: '%s' asks for no interrupt source (IRQEN alone: none of the console's)", c.word(2));
    return;
  }
  // A guest board's enables belong to another program, so the command must leave before
  // kelBoardSetConsoleIrq.
  if (kelBoardIsGuest(b)) {
    c.fail("%s: its interrupts are another program's: no enable changed (kelOpen with takeover takes them)",
           kelBoardName(b));
    return;
  }
  uint32_t enables = 0;
  kelBoardSetConsoleIrq(b, asked, &enables);
  // Fetched after the set, so that the console's part shown includes the request just made.
  const kelBoardIrqRequests requests = kelBoardGetIrqRequests(b);
  // Three separate buffers, because all three strings are in use at once in the single say call.
  char names[64], console[64], listeners[64];
  say("%s: interrupt enables %08x: %s(console: %s; records: %s)\n", kelBoardName(b), enables,
      irqNames(enables, names, sizeof names), sourceNames(requests.console, console, sizeof console),
      sourceNames(requests.listeners, listeners, sizeof listeners));
}
constexpr Command kIrqEnable = {
    "kelIrqEnable",
    "board mask",
    2,
    2,
    kelIrqEnable,
    "Sets the console's interrupt sources to mask, e.g. IRQEN|EVENT (or a number).",
    "    Names: IRQEN (interrupts as a whole), DBUF, PULSE, EVENT, HB, FF, VIO. The enables are\n"
    "    the console's sources with those the records ask for, and IRQEN while any is asked for;\n"
    "    the console's sources not named are no longer the console's. IRQEN alone takes back all\n"
    "    of the console's; 0 is refused. Prints the enables set and who asked for which.\n"};

void kelIrqFlags(Call &c) {
  kelBoard *b = c.board(1);
  int mask = 0;
  // The second word is optional, and mask is parsed only when it is given; without it the command
  // only reads.
  if (!b || (c.has(2) && !c.irqMask(2, "clear", &mask)))
    return;
  char names[64];
  if (c.has(2)) {
    // The value returned by the clear is what gets printed, so a flag that is still up afterwards
    // shows as left.
    const auto left = static_cast<uint32_t>(EvrClearIrqFlags(kelBoardRegs(b), mask));
    say("%s: interrupt flags left %08x: %s\n", kelBoardName(b), left, irqNames(left, names, sizeof names));
  } else {
    const auto flags = static_cast<uint32_t>(EvrGetIrqFlags(kelBoardRegs(b)));
    say("%s: interrupt flags %08x: %s\n", kelBoardName(b), flags, irqNames(flags, names, sizeof names));
  }
}
constexpr Command kIrqFlags = {
    "kelIrqFlags",
    "board [clear]",
    1,
    2,
    kelIrqFlags,
    "Shows the interrupt flags; with clear (names or a number) clears those first.",
    nullptr};

void kelIrqShow(Call &c) {
  kelBoard *b = c.board(1);
  int count = 0;
  // The upper limit is the ring's size, so the loop at the end never asks for an event that has
  // been overwritten.
  if (!b || !c.integerOr(2, "count", 0, kKeptEvents, 8, &count))
    return;
  const Capture &cap = captureOf(b);
  const kelBoardCounts counts = kelBoardGetCounts(b);
  say("%s: %u interrupts, %llu events taken by the interrupt handler\n", kelBoardName(b), counts.interrupts,
      static_cast<unsigned long long>(counts.events));
  for (int code = 0; code < kEventCodes; ++code)
    if (cap.perCode[code])
      say("  code 0x%02x: %llu\n", code, static_cast<unsigned long long>(cap.perCode[code]));
  if (counts.overflows)
    say("  FIFO full (events lost) at %u interrupts\n", counts.overflows);
  if (counts.leftBehind)
    say("  events left in the FIFO for the next interrupt at %u interrupts\n", counts.leftBehind);
  if (cap.dataBuffers)
    say("  data buffers: %u\n", cap.dataBuffers);
  if (counts.lateServed)
    say("  interrupts not delivered, served a second late: %u\n", counts.lateServed);
  if (counts.readFailures)
    say("  failed reads of the interrupt descriptor: %u\n", counts.readFailures);
  // The smaller of the events taken and the count asked for. With 5 events and count 8, shown is 5
  // and the loop runs over 0..4; with 100 events it is 8 and the loop runs over 92..99, oldest
  // first.
  const uint64_t shown =
      cap.events < static_cast<uint64_t>(count) ? cap.events : static_cast<uint64_t>(count);
  if (shown > 0)
    say("%s: the last %llu events taken:\n", kelBoardName(b), static_cast<unsigned long long>(shown));
  for (uint64_t i = cap.events - shown; i < cap.events; ++i) {
    const FIFOEvent &e = cap.kept[i % kKeptEvents];
    say("  code 0x%02x at %08x:%08x\n", e.EventCode, e.TimestampHigh, e.TimestampLow);
  }
}
constexpr Command kIrqShow = {
    "kelIrqShow",
    "board [count]",
    1,
    2,
    kelIrqShow,
    "Shows what the interrupt handler took, per event code, and the last count events (default 8).",
    "    Counted since the board's name was first opened, over closes.\n"};

void kelDBufReceive(Call &c) {
  kelBoard *b = c.board(1);
  int on = 0;
  if (!b || !c.onOff(2, "on", &on))
    return;
  // The buffer mode goes on before reception is started. Stopping leaves the mode as it is.
  if (on)
    EvrSetDBufMode(kelBoardRegs(b), 1);
  const auto status = static_cast<uint32_t>(EvrReceiveDBuf(kelBoardRegs(b), on));
  say("%s: data buffer reception %s (DataBufControl %08x)\n", kelBoardName(b), on ? "started" : "stopped",
      status);
}
constexpr Command kDBufReceive = {"kelDBufReceive",
                                  "board on",
                                  2,
                                  2,
                                  kelDBufReceive,
                                  "Starts (1) or stops (0) the reception of a data buffer.",
                                  "    The board takes one buffer, then waits for the next start.\n"};

void kelDBufShow(Call &c) {
  kelBoard *b = c.board(1);
  if (!b)
    return;
  uint8_t bytes[EVR_DBUF_BYTES];
  // Read before the fetch, because the branches below use this status to explain a negative result
  // from EvrGetDBuf.
  const auto status = static_cast<uint32_t>(EvrGetDBufStatus(kelBoardRegs(b)));
  const int n = EvrGetDBuf(kelBoardRegs(b), reinterpret_cast<char *>(bytes), sizeof bytes);
  if (n >= 0) {
    say("%s: data buffer of %d bytes\n", kelBoardName(b), n);
    showBytes(bytes, n);
  } else if ((status & EVR_DBUF_RXDBDONE) && (status & EVR_DBUF_RXDBERR) && (status & EVR_DBUF_RXDBMODE)) {
    // The size comes from the status word because n is negative here. bytes has no initial value,
    // so this branch relies on EvrGetDBuf having filled it even for a buffer flagged bad.
    const int size = static_cast<int>(status & EVR_DBUF_RXDBSIZE);
    say("%s: data buffer of %d bytes, flagged bad by the board\n", kelBoardName(b), size);
    showBytes(bytes, size);
  } else {
    say("%s: no data buffer (DataBufControl %08x)\n", kelBoardName(b), status);
  }
}
constexpr Command kDBufShow = {
    "kelDBufShow", "board", 1, 1, kelDBufShow, "Shows the data buffer received, in hexadecimal and as text.",
    nullptr};

// The transmitter takes whole words: the text is padded with zero bytes to a
// multiple of 4, at least 4.
void kelDBufSend(Call &c) {
  kelBoard *b = c.board(1);
  if (!b)
    return;
  const char *text = c.word(2);
  const size_t len = strlen(text);
  // Must precede the copy, which has no limit of its own and writes into an array of
  // EVR_DBUF_BYTES.
  if (len > EVR_DBUF_BYTES) {
    c.fail("text: %zu bytes, at most %d go in one buffer", len, EVR_DBUF_BYTES);
    return;
  }
  // The zero initialisation supplies the padding bytes after the text.
  char bytes[EVR_DBUF_BYTES] = {};
  std::copy_n(text, len, bytes);
  // Rounds up to whole words: 5 bytes give (5 + 3) / 4 * 4 = 8, 4 stay 4, and an empty text still
  // sends 4.
  const int size = len < 4 ? 4 : static_cast<int>((len + 3) / 4 * 4);
  if (!(static_cast<uint32_t>(EvrGetTxDBufStatus(kelBoardRegs(b))) & EVR_TXDBUF_TXDBMODE))
    EvrSetTxDBufMode(kelBoardRegs(b), 1);
  // Only a return equal to size counts as sent. The status is read anew for the message, so it
  // shows the transmitter after the attempt.
  if (EvrSendTxDBuf(kelBoardRegs(b), bytes, size) != size) {
    c.fail("%s: the transmitter takes no buffer now (TxDataBufControl %08x)", kelBoardName(b),
           static_cast<uint32_t>(EvrGetTxDBufStatus(kelBoardRegs(b))));
    return;
  }
  say("%s: sending a data buffer of %d bytes\n", kelBoardName(b), size);
}
constexpr Command kDBufSend = {
    "kelDBufSend",
    "board text",
    2,
    2,
    kelDBufSend,
    "Sends the bytes of text as a data buffer, padded with zeros to whole words.",
    "    Switches the transmit mode on if it is off; refused while the transmitter is busy.\n"};

// Not const and at namespace scope: registration writes into the table's slots, and the IOC shell
// keeps pointers to them for as long as it runs.
auto table = commandTable("Interrupts and data buffers:",
                          {kIrqEnable, kIrqFlags, kIrqShow, kDBufReceive, kDBufShow, kDBufSend});

} // namespace

// Returns the static slot itself, not a copy, so counts go on across closing and reopening a board
// with the same index.
Capture &captureOf(const kelBoard *b) { return captures[kelBoardIndex(b)]; }

void startCapture(kelBoard *b) {
  const int i = kelBoardIndex(b);
  // Makes repeated calls harmless: a second listener on the same slot would count every arrival
  // twice.
  if (!listening[i])
    listening[i] = kelBoardListen(b, onArrival, &captures[i]) == 0;
}

CommandGroup irqCommands() { return table.group(); }

} // namespace kelconsole
