// erapiEvent.cpp - the event mapping RAM, the event FIFO, the event log and
// the timestamp counters.
#include <cstdio>
#include <type_traits>

#include "erapi.h"
#include "regAccess.h"

using namespace kel;

// Event mapping RAM ----------------------------------------------------------

namespace {

constexpr unsigned kRams = std::extent_v<decltype(KelErRegs::MapRam), 0>;
constexpr unsigned kCodes = std::extent_v<decltype(KelErRegs::MapRam), 1>;
constexpr unsigned kPulseBits = 32;

// The entry of code 0 exists, but no setter writes it: codes 1..255.
constexpr bool validCode(int code) { return static_cast<unsigned>(code) - 1u < kCodes - 1; }

// The setters test ram and code one after the other, each with its own
// return: a single combined test costs the main path a few instructions.
int setAction(volatile KelErRegs *pEr, int ram, int code, uint32_t action, int enable) {
  if (!inRange(ram, kRams))
    return -1;
  if (!validCode(code))
    return -1;
  volatile uint32_t &word = pEr->MapRam[ram][code].IntEvent;
  write32(word, setOrClear(read32(word), action, enable != 0));
  return 0;
}

// Sets (on) or clears bit idx of one pulse word; an idx outside 0..31 leaves
// the word alone.
void changePulseBit(volatile uint32_t &word, int idx, bool on) {
  if (!inRange(idx, kPulseBits))
    return;
  const uint32_t bit = 1u << idx;
  modify32(word, on ? 0 : bit, on ? bit : 0);
}

int changePulseMap(volatile KelErRegs *pEr, int ram, int code, int trig, int set, int clear, bool on) {
  if (!inRange(ram, kRams))
    return -1;
  if (!validCode(code))
    return -1;
  // Through a pointer, the entry's address is worked out once for the three
  // words (through a reference, the compiler works it out for each).
  volatile MapRamItemStruct *const entry = pEr->MapRam[ram] + code;
  changePulseBit(entry->PulseTrigger, trig, on);
  changePulseBit(entry->PulseSet, set, on);
  changePulseBit(entry->PulseClear, clear, on);
  return 0;
}

// One word of an entry; code 0 is read too.
int mapWord(volatile KelErRegs *pEr, int ram, int code, uint32_t MapRamItemStruct::*word) {
  if (!inRange(ram, kRams))
    return -1;
  if (!inRange(code, kCodes))
    return -1;
  return asInt(read32(pEr->MapRam[ram][code].*word));
}

} // namespace

EVR_API int EvrMapRamEnable(volatile KelErRegs *pEr, int ram, int enable) {
  if (!inRange(ram, kRams))
    return -1;
  const uint32_t set = (ram == 1 ? EVR_CTRL_MAPSEL : 0) | (enable == 1 ? EVR_CTRL_MAPENA : 0);
  return asInt(modify32(pEr->Control, EVR_CTRL_MAPSEL | EVR_CTRL_MAPENA, set));
}

EVR_API int EvrSetPulseMap(volatile KelErRegs *pEr, int ram, int code, int trig, int set, int clear) {
  return changePulseMap(pEr, ram, code, trig, set, clear, true);
}

EVR_API int EvrClearPulseMap(volatile KelErRegs *pEr, int ram, int code, int trig, int set, int clear) {
  return changePulseMap(pEr, ram, code, trig, set, clear, false);
}

EVR_API int EvrSetFIFOEvent(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return setAction(pEr, ram, code, EVR_MAP_SAVE, enable);
}

EVR_API int EvrSetLatchEvent(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return setAction(pEr, ram, code, EVR_MAP_LTS, enable);
}

EVR_API int EvrSetLedEvent(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return setAction(pEr, ram, code, EVR_MAP_LED, enable);
}

EVR_API int EvrSetForwardEvent(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return setAction(pEr, ram, code, EVR_MAP_FWD, enable);
}

EVR_API int EvrSetLogEvent(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return setAction(pEr, ram, code, EVR_MAP_LOGEVT, enable);
}

EVR_API int EvrSetLogStopEvent(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return setAction(pEr, ram, code, EVR_MAP_STOPLOG, enable);
}

EVR_API int EvrSetSec0Event(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return setAction(pEr, ram, code, EVR_MAP_SEC0, enable);
}

EVR_API int EvrSetSec1Event(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return setAction(pEr, ram, code, EVR_MAP_SEC1, enable);
}

EVR_API int EvrSetTimestampClockEvent(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return setAction(pEr, ram, code, EVR_MAP_TSCLK, enable);
}

EVR_API int EvrSetResetTimestampEvent(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return setAction(pEr, ram, code, EVR_MAP_RESTS, enable);
}

EVR_API int EvrSetResetPrescalerEvent(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return setAction(pEr, ram, code, EVR_MAP_RESPRSC, enable);
}

EVR_API int EvrSetHeartbeatEvent(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return setAction(pEr, ram, code, EVR_MAP_HB, enable);
}

EVR_API int EvrGetMapIntEvent(volatile KelErRegs *pEr, int ram, int code) {
  return mapWord(pEr, ram, code, &MapRamItemStruct::IntEvent);
}

EVR_API int EvrGetMapPulseTrigger(volatile KelErRegs *pEr, int ram, int code) {
  return mapWord(pEr, ram, code, &MapRamItemStruct::PulseTrigger);
}

EVR_API int EvrGetMapPulseSet(volatile KelErRegs *pEr, int ram, int code) {
  return mapWord(pEr, ram, code, &MapRamItemStruct::PulseSet);
}

EVR_API int EvrGetMapPulseClear(volatile KelErRegs *pEr, int ram, int code) {
  return mapWord(pEr, ram, code, &MapRamItemStruct::PulseClear);
}

EVR_API int EvrDumpMapRam(volatile KelErRegs *pEr, int ram) {
  struct Action {
    uint32_t bit;
    const char *name;
  };
  // LOGEVT is not shown.
  constexpr Action actions[] = {
      {EVR_MAP_SAVE, "SAVE "},       {EVR_MAP_LTS, "LTS "},         {EVR_MAP_LED, "LED "},
      {EVR_MAP_FWD, "FWD "},         {EVR_MAP_STOPLOG, "STOPLOG "}, {EVR_MAP_HB, "HB "},
      {EVR_MAP_RESPRSC, "RESPRSC "}, {EVR_MAP_RESTS, "RESTS "},     {EVR_MAP_TSCLK, "TSCLK "},
      {EVR_MAP_SEC1, "SEC1 "},       {EVR_MAP_SEC0, "SEC0 "},
  };
  if (!inRange(ram, kRams))
    return -1;
  for (unsigned code = 0; code < kCodes; ++code) {
    volatile MapRamItemStruct &entry = pEr->MapRam[ram][code];
    const uint32_t intEvent = read32(entry.IntEvent);
    const uint32_t trig = read32(entry.PulseTrigger);
    const uint32_t set = read32(entry.PulseSet);
    const uint32_t clear = read32(entry.PulseClear);
    if ((intEvent | trig | set | clear) == 0)
      continue;
    printf("Code 0x%02x (%3d): ", code, code);
    for (const Action &a : actions)
      if (intEvent & a.bit)
        printf("%s", a.name);
    if (trig)
      printf("Trig %08x", trig);
    if (set)
      printf("Set %08x", set);
    if (clear)
      printf("Clear %08x", clear);
    putchar('\n');
  }
  return 0;
}

// Event FIFO -----------------------------------------------------------------

// IrqFlag EVENT is the only emptiness test. The board advances the FIFO on
// the reads themselves: code first, then the seconds and timestamp that
// belong to it.
EVR_API int EvrGetFIFOEvent(volatile KelErRegs *pEr, FIFOEvent *fe) {
  if (!(read32(pEr->IrqFlag) & EVR_IRQ_EVENT))
    return -1;
  fe->EventCode = read32(pEr->FIFOEvent);
  fe->TimestampHigh = read32(pEr->FIFOSeconds);
  fe->TimestampLow = read32(pEr->FIFOTimestamp);
  return 0;
}

EVR_API int EvrClearFIFO(volatile KelErRegs *pEr) {
  return asInt(modifyReadBack32(pEr->Control, 0, EVR_CTRL_RSFIFO));
}

EVR_API int EvrDumpFIFO(volatile KelErRegs *pEr) {
  FIFOEvent fe;
  while (EvrGetFIFOEvent(pEr, &fe) == 0)
    printf("FIFO Code %08x, %08x:%08x\n", fe.EventCode, fe.TimestampHigh, fe.TimestampLow);
  return 0;
}

// Event log ------------------------------------------------------------------

namespace {

constexpr unsigned kLogEntries = std::extent_v<decltype(KelErRegs::Log)>;

} // namespace

EVR_API int EvrClearLog(volatile KelErRegs *pEr) {
  return asInt(modifyReadBack32(pEr->Control, 0, EVR_CTRL_LOGRST));
}

EVR_API int EvrEnableLog(volatile KelErRegs *pEr, int enable) {
  modify32(pEr->Control, 0, enable ? EVR_CTRL_LOGEN : EVR_CTRL_LOGDIS);
  return EvrGetLogState(pEr);
}

EVR_API int EvrGetLogState(volatile KelErRegs *pEr) {
  return asInt(read32(pEr->Status) & EVR_STATUS_LOGSTOP);
}

EVR_API int EvrEnableLogStopEvent(volatile KelErRegs *pEr, int enable) {
  write32(pEr->Control, setOrClear(read32(pEr->Control), EVR_CTRL_LOGSE, enable != 0));
  return EvrGetLogStopEvent(pEr);
}

EVR_API int EvrGetLogStopEvent(volatile KelErRegs *pEr) {
  return asInt(read32(pEr->Control) & EVR_CTRL_LOGSE);
}

// Before the log wraps, LogStatus is the count itself (not masked to LOGPOS).
EVR_API int EvrGetLogEntries(volatile KelErRegs *pEr) {
  const uint32_t status = read32(pEr->LogStatus);
  return (status & EVR_LOG_LOGWRAP) ? static_cast<int>(kLogEntries) : asInt(status);
}

EVR_API int EvrGetLogStart(volatile KelErRegs *pEr) {
  const uint32_t status = read32(pEr->LogStatus);
  return (status & EVR_LOG_LOGWRAP) ? asInt(fieldGet(EVR_LOG_LOGPOS, status)) : 0;
}

// The log may run while it is printed: the board can move on between the two
// reads of LogStatus and under the loop. The start is a LOGPOS field, the
// count is cut to the log's size and the index wraps, so nothing outside Log
// is read.
EVR_API int EvrDumpLog(volatile KelErRegs *pEr) {
  unsigned pos = static_cast<unsigned>(EvrGetLogStart(pEr));
  int n = EvrGetLogEntries(pEr);
  if (n > static_cast<int>(kLogEntries))
    n = static_cast<int>(kLogEntries);
  for (int j = 1; j <= n; ++j) {
    volatile FIFOEvent &entry = pEr->Log[pos];
    const uint32_t code = read32(entry.EventCode);
    const uint32_t seconds = read32(entry.TimestampHigh);
    const uint32_t timestamp = read32(entry.TimestampLow);
    printf("%02x Log Code %08x, %08x:%08x\n", j, code, seconds, timestamp);
    pos = (pos + 1) % kLogEntries;
  }
  return 0;
}

// Timestamping and clock divider ---------------------------------------------

EVR_API int EvrGetSecondsCounter(volatile KelErRegs *pEr) { return asInt(read32(pEr->SecondsCounter)); }

EVR_API int EvrGetTimestampCounter(volatile KelErRegs *pEr) {
  return asInt(read32(pEr->TimestampEventCounter));
}

// The latch trigger captures both counters; the seconds are read separately
// with EvrGetSecondsLatch.
EVR_API int EvrGetTimestampLatch(volatile KelErRegs *pEr) {
  modify32(pEr->Control, 0, EVR_CTRL_LTSLATCH);
  return asInt(read32(pEr->TimestampLatch));
}

EVR_API int EvrGetSecondsLatch(volatile KelErRegs *pEr) { return asInt(read32(pEr->SecondsLatch)); }

EVR_API int EvrSetTimestampDBus(volatile KelErRegs *pEr, int enable) {
  write32(pEr->Control, setOrClear(read32(pEr->Control), EVR_CTRL_DSDBUS, enable != 0));
  return asInt(read32(pEr->Control));
}

EVR_API int EvrSetTimestampDivider(volatile KelErRegs *pEr, int div) {
  return asInt(writeReadBack32(pEr->EvCntPresc, static_cast<uint32_t>(div)));
}

EVR_API int EvrGetTimestampDivider(volatile KelErRegs *pEr) { return asInt(read32(pEr->EvCntPresc)); }

EVR_API int EvrGetFracDiv(volatile KelErRegs *pEr) { return asInt(read32(pEr->FracDiv)); }

EVR_API int EvrSetFracDiv(volatile KelErRegs *pEr, int fracdiv) {
  return asInt(writeReadBack32(pEr->FracDiv, static_cast<uint32_t>(fracdiv)));
}
