// simCommands.cpp - the console commands of the simulated board: what
// arrives on its link (events, sequences of events, data buffers) and its
// clock. Registered only when the simulator is in the process.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "simOps.h"

namespace kelconsole {

namespace {

constexpr long long kMaxCode = 255;
constexpr long long kMaxSequence = 10000000;
constexpr size_t kMaxFileCodes = 1u << 16;
constexpr long kChunk = 50;           // events between two progress lines
constexpr double kHandlerTimeout = 5; // seconds, for the handler to take them
constexpr double kDefaultHz = 1000;

// The simulated board behind b, or -1 (with the failure printed).
int simBoard(Call &c, const kelBoard *b) {
  const int n = sim.kelsim_node_board(kelBoardNode(b));
  if (n < 0)
    c.fail("%s: %s is no simulated board", kelBoardName(b), kelBoardNode(b));
  return n;
}

// Waits until the handler has taken what the board raised (its interrupt
// line is low again), so that what follows sees it; or until a listener has
// closed the board. A guest has no handler: another program's takes it.
void settle(kelBoard *b, int n) {
  kelsim_irq_state state;
  while (!kelBoardIsGuest(b) && kelBoardIsOpen(b) && sim.kelsim_irq_get_state(n, &state) == 0 && state.line) {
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
  const uint64_t takenBefore = kelBoardGetCounts(b).events;
  constexpr uint32_t kEventIrq = EVR_IRQ_IRQEN | EVR_IRQ_EVENT;
  const bool handlerTakes = !kelBoardIsGuest(b) && (static_cast<uint32_t>(EvrGetIrqEnable(kelBoardRegs(b))) &
                                                    kEventIrq) == kEventIrq;
  for (long received = 0; received < count;) {
    const long chunk = std::min(kChunk, count - received);
    const long got = sim.kelsim_seq_receive(n, &seq, static_cast<size_t>(chunk));
    if (got <= 0)
      break;
    received += got;
    settle(b, n);
    char taken[64] = "";
    if (handlerTakes)
      snprintf(taken, sizeof taken, ", %llu taken by the interrupt handler",
               static_cast<unsigned long long>(kelBoardGetCounts(b).events - takenBefore));
    say(tty ? "\r%s: %ld/%ld events received%s" : "%s: %ld/%ld events received%s\n", kelBoardName(b),
        received, count, taken);
  }
  if (tty)
    say("\n");
  say("%s: board clock at %llu ticks\n", kelBoardName(b),
      static_cast<unsigned long long>(sim.kelsim_pulse_clock(n)));
}

void kelSimReceive(Call &c) {
  kelBoard *b = c.board(1);
  if (!b)
    return;
  std::vector<int> codes(static_cast<size_t>(c.words() - 1));
  for (int i = 2; i <= c.words(); ++i)
    if (!c.integer(i, "code", 0, kMaxCode, &codes[static_cast<size_t>(i - 2)]))
      return;
  const int n = simBoard(c, b);
  if (n < 0)
    return;
  kelsim_sequence seq;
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
    "    Code c at hz arrives at k/hz seconds, k = 0, 1, ...; the board's clock and timestamp\n"
    "    counter advance 1000000 ticks a second of the sequence, which runs as fast as the board\n"
    "    takes it. A progress line every 50 events; with interrupts enabled, each waits until\n"
    "    the handler has taken what arrived.\n"};

void kelSimEventFile(Call &c) {
  kelBoard *b = c.board(1);
  if (!b)
    return;
  double hz = kDefaultHz;
  if (c.has(3)) {
    char *end = nullptr;
    hz = strtod(c.word(3), &end);
    if (end == c.word(3) || *end != '\0' || !(hz > 0)) {
      c.fail("hz: '%s' is no rate above 0", c.word(3));
      return;
    }
  }
  if (!c.filePath(2, "file"))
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
  sim.kelsim_seq_list(&seq, codes.data(), static_cast<size_t>(count), hz);
  feed(b, n, seq, count);
}
constexpr Command kSimEventFile = {
    "kelSimEventFile",
    "board file [hz]",
    2,
    3,
    kelSimEventFile,
    "Simulated board: receives the codes of file, hz a second (default 1000).",
    "    The file holds codes 0..255 separated by blanks, commas or lines; # starts a comment.\n"
    "    Progress and time as for kelSimSequence.\n"};

void kelSimDataBuf(Call &c) {
  kelBoard *b = c.board(1);
  int bad = 0;
  if (!b || !c.onOffOr(3, "bad", 0, &bad))
    return;
  const char *text = c.word(2);
  const size_t len = strlen(text);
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
  kelBoard *b = c.board(1);
  if (!b)
    return;
  const int n = simBoard(c, b);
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
  const auto t = static_cast<uint32_t>(ticks);
  sim.kelsim_advance_counters(n, 0, t);
  sim.kelsim_pulse_advance(n, t);
  settle(b, n);
  say("%s: board clock at %llu ticks\n", kelBoardName(b),
      static_cast<unsigned long long>(sim.kelsim_pulse_clock(n)));
}
constexpr Command kSimClock = {"kelSimClock",
                               "board ticks",
                               2,
                               2,
                               kelSimClock,
                               "Simulated board: the board clock and timestamp counter advance by ticks.",
                               "    Pulse generators rise and fall on the way.\n"};

// The board's outputs of the last ticks as a Value Change Dump.
void kelSimVcd(Call &c) {
  kelBoard *b = nullptr;
  int ticks = 0;
  const int n = simBoardAndTicks(c, &b, &ticks);
  if (n < 0)
    return;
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

auto table =
    commandTable("The simulated board only (registered when the simulator is in the process):",
                 {kSimReceive, kSimSequence, kSimEventFile, kSimDataBuf, kSimSent, kSimClock, kSimVcd}, true);

} // namespace

CommandGroup simCommands() { return table.group(); }

} // namespace kelconsole
