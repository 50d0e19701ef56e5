// eventCommands.cpp - the event FIFO and log, the counters and latches, the
// diagnostic counters and the register dumps.

#include "console.h"

namespace kelconsole {

namespace {

// The largest count that kelGetFIFOEvent accepts: a typed 512 passes integerOr, a typed 513 fails
// there, before an event has been taken.
constexpr long long kFifoMax = 512; // the FIFO's depth

// Taking an event removes it from the FIFO, so running the command again shows later events, not
// the same ones. The board is checked before the count: without an open board the || stops there
// and the count is not looked at.
void kelGetFIFOEvent(Call &c) {
  kelBoard *b = c.board(1);
  int count = 0;
  if (!b || !c.integerOr(2, "count", 1, kFifoMax, 1, &count))
    return;
  int taken = 0;
  FIFOEvent e;
  // The limit is tested before the read. The other way round, the last pass would take one more
  // event out and drop it unprinted. taken grows only after a successful read: with count 3 and
  // two events waiting, two lines are printed, the third read returns non-zero and taken stays 2.
  for (; taken < count && EvrGetFIFOEvent(kelBoardRegs(b), &e) == 0; ++taken)
    say("%s: FIFO code 0x%02x at %08x:%08x\n", kelBoardName(b), e.EventCode, e.TimestampHigh, e.TimestampLow);
  // Reached with taken below count only when a read found nothing. If the FIFO held exactly count
  // events, it is now empty but this line is not printed.
  if (taken < count)
    say("%s: FIFO empty\n", kelBoardName(b));
}
constexpr Command kGetFIFOEvent = {
    "kelGetFIFOEvent",
    "board [count]",
    1,
    2,
    kelGetFIFOEvent,
    "Takes up to count events (default 1) out of the FIFO and prints them.",
    "    With interrupts enabled, the board's handler takes the events as they come.\n"};

void kelClearFIFO(Call &c) { clearCommand<&EvrClearFIFO>(c, "FIFO emptied"); }
constexpr Command kClearFIFO = {"kelClearFIFO", "board", 1, 1, kelClearFIFO, "Empties the FIFO.", nullptr};

// An instance of the template already has the signature that Command::run wants, so the dump
// commands need no wrapper. The library function does the printing, and its return value is
// dropped.
constexpr auto kelDumpFIFO = boardCommand<&EvrDumpFIFO>;
constexpr Command kDumpFIFO = {
    "kelDumpFIFO", "board", 1, 1, kelDumpFIFO, "Takes every event out of the FIFO and prints it.", nullptr};

// The two texts look swapped but are not: a non-zero result of this operation means that the log
// is stopped, as in logStateText. Typing 1 therefore normally ends in "running".
void kelLogEnable(Call &c) { switchCommand(c, &EvrEnableLog, "log", "stopped", "running"); }
constexpr Command kLogEnable = {
    "kelLogEnable", "board on", 2, 2, kelLogEnable, "Starts (1) or stops (0) the event log.", nullptr};

void kelClearLog(Call &c) { clearCommand<&EvrClearLog>(c, "log emptied"); }
constexpr Command kClearLog = {"kelClearLog", "board", 1, 1, kelClearLog, "Empties the event log.", nullptr};

// Unlike kelLogEnable, non-zero here means on, so the texts stand in the usual order.
void kelLogStopEvent(Call &c) { switchCommand(c, &EvrEnableLogStopEvent, "stop-log events", "on", "off"); }
constexpr Command kLogStopEvent = {"kelLogStopEvent",
                                   "board on",
                                   2,
                                   2,
                                   kelLogStopEvent,
                                   "Lets events with the logstop action stop the log (1), or not (0).",
                                   nullptr};

const char *logStateText(int state) { return state ? "stopped" : "running"; }
void kelLogState(Call &c) {
  if (kelBoard *b = c.board(1)) {
    // State, entries, start and the stop setting come from separate calls. While the log runs,
    // they can belong to slightly different moments; stop it first for figures that fit together.
    const int state = EvrGetLogState(kelBoardRegs(b));
    const int entries = EvrGetLogEntries(kelBoardRegs(b));
    const int start = EvrGetLogStart(kelBoardRegs(b));
    say("%s: log %s, %d entries from entry %d, stop-log events %s\n", kelBoardName(b), logStateText(state),
        entries, start, onOffText(EvrGetLogStopEvent(kelBoardRegs(b))));
  }
}
constexpr Command kLogState = {"kelLogState",
                               "board",
                               1,
                               1,
                               kelLogState,
                               "Shows whether the log runs, its entries and where they start.",
                               nullptr};

constexpr auto kelDumpLog = boardCommand<&EvrDumpLog>;
constexpr Command kDumpLog = {
    "kelDumpLog", "board", 1, 1, kelDumpLog, "Prints the event log, oldest entry first.", nullptr};

void kelCounters(Call &c) {
  if (kelBoard *b = c.board(1)) {
    // Seconds are read in a statement of their own because C++ leaves the order of evaluating
    // arguments open. The two reads are still no snapshot: if the second changes between them,
    // seconds 5 can be printed with a timestamp that belongs to second 6. kelLatch is the command
    // for a matching pair.
    const auto seconds = static_cast<unsigned>(EvrGetSecondsCounter(kelBoardRegs(b)));
    say("%s: seconds %08x, timestamp %08x\n", kelBoardName(b), seconds,
        static_cast<unsigned>(EvrGetTimestampCounter(kelBoardRegs(b))));
  }
}
constexpr Command kCounters = {
    "kelCounters", "board", 1, 1, kelCounters, "Shows the seconds and timestamp counters.", nullptr};

void kelLatch(Call &c) {
  if (kelBoard *b = c.board(1)) {
    // The timestamp latch must be fetched before the seconds latch, hence the local variable; as
    // two arguments of say() their order would be unspecified. There is no separate latching step
    // here, so what latches the counters happens inside these library calls.
    const auto timestamp = static_cast<unsigned>(EvrGetTimestampLatch(kelBoardRegs(b)));
    say("%s: latched seconds %08x, timestamp %08x\n", kelBoardName(b),
        static_cast<unsigned>(EvrGetSecondsLatch(kelBoardRegs(b))), timestamp);
  }
}
constexpr Command kLatch = {
    "kelLatch", "board", 1, 1, kelLatch, "Latches both counters now and shows the latched values.", nullptr};

void kelDiagEnable(Call &c) {
  switchCommand(c, &EvrEnableDiagCounters, "diagnostic counters", "running", "stopped");
}
constexpr Command kDiagEnable = {"kelDiagEnable",
                                 "board on",
                                 2,
                                 2,
                                 kelDiagEnable,
                                 "Lets the 32 diagnostic counters run (1) or stops them (0).",
                                 nullptr};

void kelDiagClear(Call &c) { clearCommand<&EvrClearDiagCounters>(c, "diagnostic counters cleared"); }
constexpr Command kDiagClear = {
    "kelDiagClear", "board", 1, 1, kelDiagClear, "Clears the diagnostic counters.", nullptr};

void kelDiagShow(Call &c) {
  kelBoard *b = c.board(1);
  if (!b)
    return;
  constexpr int kPerLine = 8;
  // Lines start at counters 0, 8, 16 and 24. The inner loop does not test EVR_DIAG_COUNTERS
  // itself, so that number has to stay a multiple of kPerLine.
  for (int first = 0; first < EVR_DIAG_COUNTERS; first += kPerLine) {
    // Eight 32-bit counters take at most 8 * 11 = 88 characters with their blanks, and the fixed
    // part of the heading 21. With the closing zero that leaves 50 for the board's name.
    // Recalculate this when kPerLine or the format changes.
    char line[160];
    int len = snprintf(line, sizeof line, "%s: DiagCounter[%2d..%2d]", kelBoardName(b), first,
                       first + kPerLine - 1);
    for (int i = first; i < first + kPerLine; ++i)
      len += snprintf(line + len, sizeof line - static_cast<size_t>(len), " %u",
                      EvrGetDiagCounter(kelBoardRegs(b), i));
    say("%s\n", line);
  }
}
constexpr Command kDiagShow = {"kelDiagShow", "board", 1, 1, kelDiagShow, "Shows the 32 diagnostic counters.",
                               nullptr};

constexpr auto kelDumpStatus = boardCommand<&EvrDumpStatus>;
constexpr Command kDumpStatus = {"kelDumpStatus",
                                 "board",
                                 1,
                                 1,
                                 kelDumpStatus,
                                 "Prints Status, Control, IrqFlag and DataBufControl with their flags.",
                                 nullptr};

constexpr auto kelDumpHex = boardCommand<&EvrDumpHex>;
constexpr Command kDumpHex = {
    "kelDumpHex", "board", 1, 1, kelDumpHex, "Prints the registers at 0x000..0x5ff in hexadecimal.", nullptr};

// The order here is the order in help, and a command missing from this list is not registered even
// though its Command exists. The table is not const because group() hands out a writable span of
// its slots, and it has static storage because the spans point into it.
auto table =
    commandTable("FIFO, log, counters and latches:",
                 {kGetFIFOEvent, kClearFIFO, kDumpFIFO, kLogEnable, kClearLog, kLogStopEvent, kLogState,
                  kDumpLog, kCounters, kLatch, kDiagEnable, kDiagClear, kDiagShow, kDumpStatus, kDumpHex});

} // namespace

CommandGroup eventCommands() { return table.group(); }

} // namespace kelconsole
