// devKel.cpp - the registrar of the board's device support: the board's
// time as EPICS time, the shell command that sets its time base, and the
// one that prints the module's version.
//
// The event time provider answers a record's TSE: an event code 1..255 gets
// the board time of that code's last arrival, as the interrupt handler took
// it from the FIFO; TSE -1 (best time) the last arrival of any code. Until
// the code has arrived it answers the EPICS epoch (time 0): a time older
// than any arrival's, which EPICS lets the first arrival replace. The
// answers come from one board, the time source: the one kelTimeConfig
// named, else the first board that records name.
//
// The current time provider ("devKel link", above the OS clock) answers
// the IOC's current time with the time source's link time (devKelBoard.h,
// LinkClock) while its link's seconds are valid, and no time otherwise, so
// that EPICS takes the next provider (the OS clock). It reads no register.
#include <cstdio>

#include <epicsExport.h>
#include <epicsStdio.h>
#include <epicsTime.h>
#include <generalTimeSup.h>
#include <initHooks.h>
#include <iocsh.h>

#include "devKelBoard.h"
#include "devKelNames.h"

namespace devkel {

namespace {

// Ahead of the IOC's own clocks, behind a site's dedicated time sources.
constexpr int kTimeProviderPriority = 50;

int boardTime(epicsTimeStamp *ts, int event) {
  if (event != epicsTimeEventBestTime && (event < 1 || event >= kEventCodes))
    return S_time_noProvider;
  Board *b = Board::timeSource();
  if (b == nullptr)
    return S_time_noProvider;
  if (!b->arrivalTime(event, ts))
    *ts = {0, 0};
  return epicsTimeOK;
}

int linkTime(epicsTimeStamp *ts) {
  Board *b = Board::timeSource();
  if (b == nullptr || !b->linkTime(ts))
    return S_time_noProvider;
  return epicsTimeOK;
}

void onInitHook(initHookState state) {
  if (state == initHookAfterInitDatabase)
    applyNames();
  if (state == initHookAfterIocRunning)
    Board::iocRunning();
}

// "kelTimeConfig board tickHz epoch": the rate of the board's timestamp
// counter and the POSIX time of the board's second 0 (0: the seconds counter
// counts POSIX seconds; 631152000: EPICS seconds). A rate of 0 takes the
// board's: its event clock over its divider, as they are when the IOC
// runs; a rate given is refused then, with one line, where the board's
// differs, and used where the board has none (the counter taken from the
// distributed bus). EPICS time of a board
// time (seconds, ticks): seconds + epoch - 631152000 EPICS seconds and
// ticks * 1e9 / tickHz nanoseconds, whole seconds of ticks carried into the
// seconds (devKelBoard.h). Makes the board the time source. Refused once
// the IOC runs: EPICS never gives a record a time of an event number older
// than one it gave, so a time base moved back would freeze those times.
constexpr iocshArg timeArg0 = {"board", iocshArgString};
constexpr iocshArg timeArg1 = {"tick rate in Hz (0: the board's)", iocshArgDouble};
constexpr iocshArg timeArg2 = {"POSIX time of second 0", iocshArgDouble};
constexpr const iocshArg *timeArgs[] = {&timeArg0, &timeArg1, &timeArg2};

iocshFuncDef timeConfigDef() {
  iocshFuncDef def{};
  def.name = "kelTimeConfig";
  def.nargs = 3;
  def.arg = timeArgs;
  return def;
}
const iocshFuncDef kTimeConfigDef = timeConfigDef();

void timeConfigCall(const iocshArgBuf *args) {
  const char *board = args[0].sval != nullptr ? args[0].sval : "";
  if (const char *why = configureTime(board, args[1].dval, args[2].dval)) {
    epicsStdoutPrintf("kelTimeConfig: board \"%s\", tick rate %g Hz, epoch %g refused: %s\n", board,
                      args[1].dval, args[2].dval, why);
    iocshSetError(1);
    return;
  }
  if (args[1].dval == kBoardTickHz)
    epicsStdoutPrintf("kelTimeConfig: board %s ticks at its event clock over its divider, second 0 at POSIX "
                      "time %.0f\n",
                      board, args[2].dval);
  else
    epicsStdoutPrintf("kelTimeConfig: board %s ticks at %g Hz, second 0 at POSIX time %.0f\n", board,
                      args[1].dval, args[2].dval);
}

// "kelVersion": the module's version, as the Version record reads it.
iocshFuncDef versionDef() {
  iocshFuncDef def{};
  def.name = "kelVersion";
  return def;
}
const iocshFuncDef kVersionDef = versionDef();

void versionCall(const iocshArgBuf *) { epicsStdoutPrintf("drvKel %s\n", KEL_VERSION); }

void devKelRegister() {
  static bool done = false;
  if (done)
    return;
  done = true;
  iocshRegister(&kTimeConfigDef, timeConfigCall);
  iocshRegister(&kVersionDef, versionCall);
  generalTimeRegisterEventProvider("devKel", kTimeProviderPriority, boardTime);
  generalTimeRegisterCurrentProvider("devKel link", kTimeProviderPriority, linkTime);
  initHookRegister(onInitHook);
}

} // namespace

} // namespace devkel

extern "C" {
using devkel::devKelRegister;
epicsExportRegistrar(devKelRegister);
}
