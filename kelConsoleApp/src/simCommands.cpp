// simCommands.cpp - the console commands of the simulated board: what
// arrives on its link (events, sequences of events, data buffers) and its
// clock. Registered only when the simulator is in the process.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "simOps.h"

namespace kelconsole {

namespace {

// Inclusive upper bound of an event code, as the range checks of kelSimReceive and kelSimFillFIFO
// use it: 255 passes, 256 is refused.
constexpr long long kMaxCode = 255;
// Stays well inside an int, which is what the count of kelSimSequence is read into.
constexpr long long kMaxSequence = 10000000;
// Room for 65536 codes; kelSimEventFile sizes the buffer it hands to the file reader with it.
constexpr size_t kMaxFileCodes = 1u << 16;
constexpr long kChunk = 50;           // events between two progress lines
// Limits one wait, not a whole command: settle starts a new wait on each pass, and feed calls
// settle once per chunk.
constexpr double kHandlerTimeout = 5; // seconds, for the handler to take them
constexpr double kDefaultHz = 1000;

// The simulated board behind b, or -1 (with the failure printed).
int simBoard(Call &c, const kelBoard *b) {
  // The number found here selects the board in the simulator calls that follow, so it has to be
  // tested for -1 before any of them.
  const int n = sim.kelsim_node_board(kelBoardNode(b));
  if (n < 0)
    c.fail("%s: %s is no simulated board", kelBoardName(b), kelBoardNode(b));
  return n;
}

// The board of word 1 and its simulated board's number, or -1 (with the
// failure printed).
int simBoardOf(Call &c, kelBoard **b) {
  *b = c.board(1);
  // Both failures, no such board and a board that is not simulated, end in -1, so callers test
  // only the sign. After a result of 0 or more, *b is not null.
  return *b ? simBoard(c, *b) : -1;
}

// Waits until the handler has taken what the board raised (its interrupt
// line is low again), so that what follows sees it; or until a listener has
// closed the board. A guest has no handler: another program's takes it.
void settle(kelBoard *b, int n) {
  kelsim_irq_state state;
  // The state is read afresh on each pass: the end of one wait does not prove the line low, as
  // another source may have raised it meanwhile. If the line is low at the start, for instance
  // because nothing enabled was raised, there is no wait at all.
  while (!kelBoardIsGuest(b) && kelBoardIsOpen(b) && sim.kelsim_irq_get_state(n, &state) == 0 && state.line) {
    // Running out of time prints a line and returns, but does not fail the command: the caller
    // goes on and reports what it did.
    if (kelBoardAwaitIrq(b, kHandlerTimeout) != 0) {
      say("%s: the interrupt handler has not taken what the board raised (%zu events wait in the FIFO)\n",
          kelBoardName(b), sim.kelsim_fifo_count(n));
      return;
    }
  }
}

// Feeds count events of seq to the board (fewer if seq ends first), with a
// progress line every kChunk events.
void feed(kelBoard *b, int n, kelsim_sequence &seq, long count) {
  const bool tty = isatty(STDOUT_FILENO);
  // Taken before the first event, so that the difference shown later counts from the start of this
  // command and not from the opening of the board.
  const uint64_t takenBefore = kelBoardGetCounts(b).events;
  constexpr uint32_t kEventIrq = EVR_IRQ_IRQEN | EVR_IRQ_EVENT;
  // Both bits must be set, the master enable and the event source; a test for nonzero would pass
  // with just one of them. Read once, before the loop, so a change during the feed does not alter
  // the progress lines.
  const bool handlerTakes = !kelBoardIsGuest(b) && (static_cast<uint32_t>(EvrGetIrqEnable(kelBoardRegs(b))) &
                                                    kEventIrq) == kEventIrq;
  // With count 120 the passes ask for 50, 50 and 20 events, giving three progress lines.
  for (long received = 0; received < count;) {
    const long chunk = std::min(kChunk, count - received);
    // The same seq goes into each call, so each chunk goes on where the last one stopped.
    const long got = sim.kelsim_seq_receive(n, &seq, static_cast<size_t>(chunk));
    // Also what ends the loop when the sequence runs out early: received would no longer grow and
    // the condition above would stay true for good.
    if (got <= 0)
      break;
    received += got;
    // Comes before the counts are read below, so that the figure for the handler includes this
    // chunk.
    settle(b, n);
    char taken[64] = "";
    if (handlerTakes)
      snprintf(taken, sizeof taken, ", %llu taken by the interrupt handler",
               static_cast<unsigned long long>(kelBoardGetCounts(b).events - takenBefore));
    // On a terminal the carriage return makes each line overwrite the last; in a file or pipe each
    // one gets its own line.
    say(tty ? "\r%s: %ld/%ld events received%s" : "%s: %ld/%ld events received%s\n", kelBoardName(b),
        received, count, taken);
  }
  // The overwritten progress line has no newline of its own; without this one the clock line would
  // be printed onto it.
  if (tty)
    say("\n");
  say("%s: board clock at %llu ticks\n", kelBoardName(b),
      static_cast<unsigned long long>(sim.kelsim_pulse_clock(n)));
}

// Like the other commands here, it checks its words and finds the simulated board before it
// changes anything, so a wrong last code means that none of the codes is received.
void kelSimReceive(Call &c) {
  kelBoard *b = c.board(1);
  if (!b)
    return;
  // Word 1 is the board and the codes start at word 2, so word i goes to index i - 2. With a board
  // and two codes, words() is 3, the vector holds 2, and words 2 and 3 fill indexes 0 and 1.
  std::vector<int> codes(static_cast<size_t>(c.words() - 1));
  for (int i = 2; i <= c.words(); ++i)
    if (!c.integer(i, "code", 0, kMaxCode, &codes[static_cast<size_t>(i - 2)]))
      return;
  const int n = simBoard(c, b);
  if (n < 0)
    return;
  kelsim_sequence seq;
  // A rate equal to the ticks per second puts the codes one tick apart.
  sim.kelsim_seq_list(&seq, codes.data(), codes.size(), KELSIM_SEQ_TICKS_PER_SECOND);
  const long got = sim.kelsim_seq_receive(n, &seq, codes.size());
  settle(b, n);
  say("%s: %ld events received\n", kelBoardName(b), got);
}
constexpr Command kSimReceive = {"kelSimReceive",
                                 "board code [code...]",
                                 2,
                                 -1,
                                 kelSimReceive,
                                 "Simulated board: receives the event codes (0..255), one board tick apart.",
                                 nullptr};

void kelSimSequence(Call &c) {
  kelBoard *b = c.board(1);
  int count = 0;
  if (!b || !c.integer(2, "count", 1, kMaxSequence, &count))
    return;
  std::string rates;
  // Joins the words into one list with a comma after each: 0x01@100 0x0a@10 becomes
  // "0x01@100,0x0a@10,".
  for (int i = 3; i <= c.words(); ++i)
    rates += std::string(c.word(i)) + ",";
  kelsim_sequence seq;
  char err[160];
  if (sim.kelsim_seq_rates(&seq, rates.c_str(), err, sizeof err) != 0) {
    c.fail("rates: %s", err);
    return;
  }
  const int n = simBoard(c, b);
  if (n >= 0)
    feed(b, n, seq, count);
}
constexpr Command kSimSequence = {
    "kelSimSequence",
    "board count code@hz [code@hz...]",
    3,
    -1,
    kelSimSequence,
    "Simulated board: receives count events of codes at their rates, e.g. 0x01@100 0x0a@10.",
    "    Code c at hz is due at k/hz seconds, k = 0, 1, ...; one code a tick: a code due at a\n"
    "    tick that an earlier one took comes at the next free tick. The board's clock advances\n"
    "    1000000 ticks a second of the sequence (the timestamp counter counts them over its\n"
    "    divider), which runs as fast as the board takes it. A progress line every 50 events;\n"
    "    with interrupts enabled, each waits until the handler has taken what arrived.\n"};

void kelSimEventFile(Call &c) {
  kelBoard *b = c.board(1);
  if (!b)
    return;
  double hz = kDefaultHz;
  // The rate is read only if word 3 is there; otherwise hz keeps its default. A bad rate is
  // reported before the file is looked at.
  if ((c.has(3) && !c.real(3, "hz", KELSIM_SEQ_MIN_HZ, KELSIM_SEQ_MAX_HZ, &hz)) || !c.filePath(2, "file"))
    return;
  std::vector<int> codes(kMaxFileCodes);
  char err[320];
  const long count = sim.kelsim_read_codes(c.word(2), codes.data(), codes.size(), err, sizeof err);
  if (count < 0) {
    c.fail("%s", err);
    return;
  }
  const int n = simBoard(c, b);
  if (n < 0)
    return;
  kelsim_sequence seq;
  // Passes the number of codes read, not codes.size(): the rest of the vector is zeros, which
  // would arrive as events of code 0.
  sim.kelsim_seq_list(&seq, codes.data(), static_cast<size_t>(count), hz);
  feed(b, n, seq, count);
}
constexpr Command kSimEventFile = {
    "kelSimEventFile",
    "board file [hz]",
    2,
    3,
    kelSimEventFile,
    "Simulated board: receives the codes of file, hz a second (0.001..1000000, default 1000).",
    "    The file holds codes 0..255 separated by blanks, commas or lines; # starts a comment.\n"
    "    Progress and time as for kelSimSequence.\n"};

void kelSimDataBuf(Call &c) {
  kelBoard *b = c.board(1);
  int bad = 0;
  if (!b || !c.onOffOr(3, "bad", 0, &bad))
    return;
  const char *text = c.word(2);
  const size_t len = strlen(text);
  // The length leaves out the terminating null, which is not sent either. An empty text passes
  // this check with length 0.
  if (len >= EVR_DBUF_BYTES) {
    c.fail("text: %zu bytes, at most %d arrive in one buffer", len, EVR_DBUF_BYTES - 1);
    return;
  }
  const int n = simBoard(c, b);
  if (n < 0)
    return;
  if (sim.kelsim_receive_buffer(n, reinterpret_cast<const uint8_t *>(text), len, bad) != 0) {
    c.fail("%s: the board takes no data buffer now (kelDBufReceive starts the reception)", kelBoardName(b));
    return;
  }
  settle(b, n);
  say("%s: a data buffer of %zu bytes arrived%s\n", kelBoardName(b), len, bad ? ", flagged bad" : "");
}
constexpr Command kSimDataBuf = {
    "kelSimDataBuf",
    "board text [bad]",
    2,
    3,
    kelSimDataBuf,
    "Simulated board: a data buffer with the bytes of text arrives; bad 1 flags it bad.",
    "    The board must be receiving (kelDBufReceive board 1).\n"};

// What the board sent on its link; the transmitter is then ready again.
void kelSimSent(Call &c) {
  kelBoard *b = nullptr;
  const int n = simBoardOf(c, &b);
  if (n < 0)
    return;
  uint8_t bytes[EVR_DBUF_BYTES];
  const int size = sim.kelsim_sent_buffer(n, bytes, sizeof bytes);
  if (size < 0) {
    say("%s: the board has sent no data buffer\n", kelBoardName(b));
    return;
  }
  say("%s: the board sent a data buffer of %d bytes\n", kelBoardName(b), size);
  showBytes(bytes, size);
  // Only after the bytes have been copied out and shown. When nothing was sent, the return above
  // leaves the transmitter as it is.
  sim.kelsim_transmit_done(n);
}
constexpr Command kSimSent = {
    "kelSimSent",
    "board",
    1,
    1,
    kelSimSent,
    "Simulated board: shows the data buffer the board sent; its transmitter is then ready again.",
    nullptr};

// The board of word 1 and a count of ticks in word 2: the simulated board's
// number, or -1 (with the failure printed).
int simBoardAndTicks(Call &c, kelBoard **b, int *ticks) {
  *b = c.board(1);
  if (!*b || !c.word32(2, "ticks", ticks))
    return -1;
  return simBoard(c, *b);
}

void kelSimClock(Call &c) {
  kelBoard *b = nullptr;
  int ticks = 0;
  const int n = simBoardAndTicks(c, &b, &ticks);
  if (n < 0)
    return;
  // The int carries the 32 bits of the word; the cast reads them as unsigned again, so a pattern
  // held as -1 means 4294967295 ticks.
  const auto t = static_cast<uint32_t>(ticks);
  sim.kelsim_pulse_advance(n, t);
  settle(b, n);
  say("%s: board clock at %llu ticks\n", kelBoardName(b),
      static_cast<unsigned long long>(sim.kelsim_pulse_clock(n)));
}
constexpr Command kSimClock = {
    "kelSimClock",
    "board ticks",
    2,
    2,
    kelSimClock,
    "Simulated board: the board clock advances by ticks.",
    "    Pulse generators rise and fall on the way; the timestamp counter counts the ticks over\n"
    "    its divider.\n"};

// The board's outputs of the last ticks as a Value Change Dump.
void kelSimVcd(Call &c) {
  kelBoard *b = nullptr;
  int ticks = 0;
  const int n = simBoardAndTicks(c, &b, &ticks);
  if (n < 0)
    return;
  // A file named on the command line wins over the environment variable.
  const char *path = c.has(3) ? c.word(3) : getenv("KELSIM_VCD");
  if (path == nullptr) {
    c.fail("no file: name one, or set KELSIM_VCD");
    return;
  }
  if (sim.kelsim_vcd_write(n, path, static_cast<uint32_t>(ticks)) != 0) {
    c.fail("%s: %s", path, strerror(errno));
    return;
  }
  say("%s: outputs of the last %u ticks up to tick %llu written to %s\n", kelBoardName(b),
      static_cast<uint32_t>(ticks), static_cast<unsigned long long>(sim.kelsim_pulse_clock(n)), path);
}
constexpr Command kSimVcd = {
    "kelSimVcd",
    "board ticks [file]",
    2,
    3,
    kelSimVcd,
    "Simulated board: writes its outputs of the last ticks (0: all it kept) as a Value Change Dump.",
    "    The file (default: KELSIM_VCD) shows each pulse generator and each mapped output, a time\n"
    "    unit a tick of the board clock.\n"};

void kelSimViolation(Call &c) {
  kelBoard *b = nullptr;
  const int n = simBoardOf(c, &b);
  if (n < 0)
    return;
  // Sets the flag whether or not VIO is enabled; if it is not, the line stays low on its account
  // and settle has nothing to wait for.
  sim.kelsim_raise_irq_flags(n, EVR_IRQ_VIO);
  settle(b, n);
  say("%s: a receive violation on the link (IrqFlag VIO)\n", kelBoardName(b));
}
constexpr Command kSimViolation = {
    "kelSimViolation",
    "board",
    1,
    1,
    kelSimViolation,
    "Simulated board: a receive violation on the link raises IrqFlag VIO.",
    "    It interrupts while VIO is enabled; kelViolation shows and clears the flag.\n"};

// Code arrives, one tick apart, until the FIFO is full and one more arrival
// finds it full. The board's lock is held throughout, so that the handler
// takes nothing out meanwhile.
void kelSimFillFIFO(Call &c) {
  kelBoard *b = c.board(1);
  int code = 0;
  if (!b || !c.integer(2, "code", 0, kMaxCode, &code))
    return;
  const int n = simBoard(c, b);
  if (n < 0)
    return;
  // One code more than the FIFO holds: enough to fill it from empty and still have the one that
  // gets lost.
  const std::vector<int> codes(KELSIM_FIFO_DEPTH + 1, code);
  kelsim_sequence seq;
  sim.kelsim_seq_list(&seq, codes.data(), codes.size(), KELSIM_SEQ_TICKS_PER_SECOND);
  long received = 0;
  // If the FIFO holds h events at the start, the loop sends KELSIM_FIFO_DEPTH - h of them and the
  // call after it one more. A FIFO already full skips the loop, and a single event is received.
  for (size_t held = sim.kelsim_fifo_count(n); held < KELSIM_FIFO_DEPTH;) {
    // One event at a time, so that each can be checked for having gone in.
    received += sim.kelsim_seq_receive(n, &seq, 1);
    const size_t now = sim.kelsim_fifo_count(n);
    // A count that has not grown means the code is not stored. Without this exit the loop would
    // use up the sequence and then spin, as held would never reach the depth.
    if (now <= held) {
      settle(b, n);
      c.fail("%s: code 0x%02x does not go into the FIFO (receiver, mapping or its fifo action off)",
             kelBoardName(b), code);
      return;
    }
    held = now;
  }
  // The FIFO is full here, so this is the event that is lost.
  received += sim.kelsim_seq_receive(n, &seq, 1);
  settle(b, n);
  say("%s: %ld events of code 0x%02x received: the FIFO full (%d events), the last one lost (IrqFlag FF)\n",
      kelBoardName(b), received, code, KELSIM_FIFO_DEPTH);
}
constexpr Command kSimFillFIFO = {
    "kelSimFillFIFO",
    "board code",
    2,
    2,
    kelSimFillFIFO,
    "Simulated board: code arrives until the FIFO is full, and once more: lost, it raises IrqFlag FF.",
    "    The code's fifo action, mapping and the receiver must be on. The interrupt handler takes\n"
    "    nothing out meanwhile; it then finds the FIFO full and counts the loss (kelIrqShow).\n"};

// Where a register of the window lies and how wide it is. The data buffers
// and GTXMem are byte strings, no registers.
struct Area {
  size_t first, end; // offsets, end excluded
  int width;         // bytes; 0: no register
};
constexpr size_t kCmlBytes = sizeof(CMLStruct);
// The 16-bit fields of one CML element: from TrigPos up to, but not including, SamplePos.
constexpr size_t kCml16First = offsetof(CMLStruct, TrigPos), kCml16End = offsetof(CMLStruct, SamplePos);
// Lists only the exceptions: an offset in none of these rows, and not in a 16-bit CML field, is
// taken as part of a 32-bit register. A new 16-bit register or byte area in KelErRegs needs a row
// here, or registerAt gives it width 4.
constexpr Area kAreas[] = {
    {offsetof(KelErRegs, FPOutMap), offsetof(KelErRegs, FPInMap), 2},
    {offsetof(KelErRegs, Databuf), offsetof(KelErRegs, DiagIn), 0},
    {offsetof(KelErRegs, TxDatabuf), offsetof(KelErRegs, Log), 0},
    {offsetof(KelErRegs, GTXMem), sizeof(KelErRegs), 0},
};

// The width of the register at word i, or 0 (with the failure printed).
int registerAt(Call &c, int i, int *off) {
  if (!c.integer(i, "offset", 0, sizeof(KelErRegs) - 1, off))
    return 0;
  const auto at = static_cast<size_t>(*off);
  int width = 4;
  for (const Area &a : kAreas)
    if (at >= a.first && at < a.end)
      width = a.width;
  // For an offset below CML this unsigned subtraction wraps to a huge number; the condition below
  // rules that case out.
  const size_t cml = at - offsetof(KelErRegs, CML);
  // The remainder gives the place within one CML element, so a single pair of bounds serves all
  // the elements of the array.
  if (at >= offsetof(KelErRegs, CML) && cml < sizeof(KelErRegs::CML) && cml % kCmlBytes >= kCml16First &&
      cml % kCmlBytes < kCml16End)
    width = 2;
  // Zero has to be ruled out first, as the next test divides by the width.
  if (width == 0)
    c.fail("offset: '%s' is in a data buffer or GTXMem, which hold bytes, no registers", c.word(i));
  else if (at % static_cast<size_t>(width) != 0)
    c.fail("offset: '%s' is inside a %d-bit register", c.word(i), 8 * width);
  else
    return width;
  return 0;
}

void showRegister(const kelBoard *b, int off, int width, uint32_t value, const char *what) {
  // Two hex digits a byte, padded with zeros: the value 255 shows as 0x00ff for a 16-bit register
  // and as 0x000000ff for a 32-bit one.
  say("%s: register 0x%04x (%d-bit) %s 0x%0*x (%u)\n", kelBoardName(b), off, 8 * width, what, 2 * width,
      value, value);
}

void kelSimPeek(Call &c) {
  kelBoard *b = c.board(1);
  int off = 0;
  // A failure passes down the chain: no board gives width 0, width 0 gives -1, and the one test
  // below catches them all without a second message.
  const int width = b ? registerAt(c, 2, &off) : 0;
  const int n = width ? simBoard(c, b) : -1;
  if (n < 0)
    return;
  const auto at = static_cast<uint32_t>(off);
  showRegister(b, off, width, width == 2 ? sim.kelsim_peek16(n, at) : sim.kelsim_peek32(n, at), "holds");
}
constexpr Command kSimPeek = {
    "kelSimPeek",
    "board offset",
    2,
    2,
    kelSimPeek,
    "Simulated board: shows the register at offset in the window, without acting as a read does.",
    "    A read of FIFOEvent would take an event: this one takes none. 16-bit registers (the output\n"
    "    maps, the CML outputs' 16-bit fields) at even offsets, the others at multiples of 4.\n"};

void kelSimPoke(Call &c) {
  kelBoard *b = c.board(1);
  int off = 0, value = 0;
  const int width = b ? registerAt(c, 2, &off) : 0;
  // The width found for the offset sets the range, so the cast to 16 bits below cannot cut off
  // part of a value.
  if (!width || !c.integer(3, "value", 0, width == 2 ? 0xFFFF : UINT32_MAX, &value))
    return;
  const int n = simBoard(c, b);
  if (n < 0)
    return;
  const auto at = static_cast<uint32_t>(off);
  // Brings back the unsigned value from the int it was read into; the upper half of the 32-bit
  // range does not fit a positive int.
  const auto v = static_cast<uint32_t>(value);
  if (width == 2)
    sim.kelsim_poke16(n, at, static_cast<uint16_t>(v));
  else
    sim.kelsim_poke32(n, at, v);
  // Shows the value that was given; the register is not read back.
  showRegister(b, off, width, v, "set to");
}
constexpr Command kSimPoke = {
    "kelSimPoke",
    "board offset value",
    3,
    3,
    kelSimPoke,
    "Simulated board: stores value in the register at offset, as the board's own state.",
    "    Any register, the board's own too (Status, the counters): the value lies there as if the\n"
    "    board had put it, and nothing acts on it (no interrupt, no pulse, no trigger bit).\n"
    "    Offsets as for kelSimPeek; a 16-bit register takes 0..0xffff.\n"};

// A new command needs its entry in this list as well as its Command constant.
auto table = commandTable("The simulated board only (registered when the simulator is in the process):",
                          {kSimReceive, kSimSequence, kSimEventFile, kSimDataBuf, kSimSent, kSimClock,
                           kSimVcd, kSimViolation, kSimFillFIFO, kSimPeek, kSimPoke},
                          true);

} // namespace

// The one name here with external linkage; the handlers and their table stay in the unnamed
// namespace.
CommandGroup simCommands() { return table.group(); }

} // namespace kelconsole
