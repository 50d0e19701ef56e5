// devKelReport.cpp - the boards in dbior's report: the driver entry table
// "drvKel", whose report prints every board named in the board table,
// open or closed, from what the table keeps (kelBoards.h) and, while the
// board is open, what its registers hold.
//
//   level 0: a line per board: its node, open or closed, the interrupt
//            scheme, the handler's interrupts and events, the FIFO
//            overflows (events lost before those taken); of a guest, that
//            another program serves its interrupts
//   level 1: and a line of violations, heartbeats, interrupts that left
//            events in the FIFO, the event clock; of an open board, the
//            receiver and IrqEnable
//   level 2: and the interrupt sources asked for by the records and by
//            the console, when the last violation and heartbeat were seen,
//            and the form factor of an open board
#include <cinttypes>

#define USE_TYPED_DRVET
#include <drvSup.h>
#include <epicsExport.h>
#include <epicsStdio.h>
#include <epicsTime.h>

#include "erapi.h"
#include "kelBoards.h"

namespace devkel {

namespace {

const char *schemeName(kelIrqScheme scheme) { return scheme == kelIrqSignal ? "signal" : "descriptor"; }

// A time the handler noted, as local time; "never" before the first.
const char *seenAt(uint32_t count, const epicsTimeStamp &seen, char *text, size_t len) {
  if (count == 0)
    return "never";
  epicsTimeToStrftime(text, len, "%Y-%m-%d %H:%M:%S.%06f", &seen);
  return text;
}

void reportBoard(kelBoard *b, int level) {
  const kelBoardCounts n = kelBoardGetCounts(b);
  const bool open = kelBoardIsOpen(b) != 0;
  if (open && kelBoardIsGuest(b))
    epicsStdoutPrintf("  %s: %s open as a guest: another program serves its interrupts (IrqEnable %08" PRIx32
                      " at open), this one takes none\n",
                      kelBoardName(b), kelBoardNode(b), kelBoardFoundEnables(b));
  else
    epicsStdoutPrintf("  %s: %s %s, %s scheme, %" PRIu32 " interrupts, %" PRIu64 " events, %" PRIu32
                      " FIFO overflows\n",
                      kelBoardName(b), kelBoardNode(b), open ? "open" : "closed",
                      schemeName(kelBoardScheme(b)), n.interrupts, n.events, n.overflows);
  if (level < 1)
    return;
  volatile KelErRegs *regs = kelBoardRegs(b);
  epicsStdoutPrintf("    %" PRIu32 " violations, %" PRIu32 " heartbeats, events left in the FIFO at %" PRIu32
                    " interrupts, event clock %.0f Hz",
                    n.violations, n.heartbeats, n.leftBehind, kelBoardClockHz(b));
  if (regs != nullptr)
    epicsStdoutPrintf("; receiver %s, IrqEnable %08x", EvrGetEnable(regs) ? "on" : "off",
                      static_cast<unsigned>(EvrGetIrqEnable(regs)));
  epicsStdoutPrintf("\n");
  if (level < 2)
    return;
  const kelBoardIrqRequests asked = kelBoardGetIrqRequests(b);
  char violation[40], heartbeat[40];
  epicsStdoutPrintf("    sources asked by the records %08" PRIx32 ", by the console %08" PRIx32
                    "; last violation %s, last heartbeat %s",
                    asked.listeners, asked.console,
                    seenAt(n.violations, n.violationSeen, violation, sizeof violation),
                    seenAt(n.heartbeats, n.heartbeatSeen, heartbeat, sizeof heartbeat));
  if (regs != nullptr)
    epicsStdoutPrintf("; form factor %d", EvrGetFormFactor(regs));
  epicsStdoutPrintf("\n");
}

long report(int level) {
  int named = 0;
  for (int i = 0; i < KEL_MAX_BOARDS; ++i) {
    kelBoard *b = kelBoardAt(i);
    kelBoardLock(b);
    if (kelBoardName(b)[0] != '\0') {
      reportBoard(b, level);
      ++named;
    }
    kelBoardUnlock(b);
  }
  if (named == 0)
    epicsStdoutPrintf("  no board opened\n");
  return 0;
}

} // namespace

} // namespace devkel

extern "C" {
drvet drvKel = {2, devkel::report, nullptr};
epicsExportAddress(drvet, drvKel);
}
