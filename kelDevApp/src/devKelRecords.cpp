// devKelRecords.cpp - device support of the board's records: bo, bi,
// longout, longin, int64in, ao, ai, stringin, waveform and aao records with
// INST_IO links "@<board> <function> [arguments]".
//
// Every access to a board runs under the board's lock. A link that names no
// open board, no function of the record type, or an argument out of range
// disables its record at iocInit with one error line naming the record; a
// disabled record processes into LINK INVALID alarm and touches nothing. A
// value out of range puts the record in alarm, touches no register and
// leaves VAL at the value the board holds.
// The typed record support table, which EPICS Base declares for new code.
#define USE_TYPED_RSET

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include <callback.h>
#include <cantProceed.h>
#include <dbDefs.h>
#include <dbEvent.h>
#include <dbLock.h>

#include <alarm.h>
#include <dbAccess.h>
#include <dbScan.h>
#include <dbStaticLib.h>
#include <devSup.h>
#include <errlog.h>
#include <initHooks.h>
#include <menuFtype.h>
#include <menuPini.h>
#include <recGbl.h>

#include <aaoRecord.h>
#include <aiRecord.h>
#include <aoRecord.h>
#include <biRecord.h>
#include <boRecord.h>
#include <int64inRecord.h>
#include <longinRecord.h>
#include <longoutRecord.h>
#include <stringinRecord.h>
#include <waveformRecord.h>

#include <epicsExport.h>
#include <epicsMutex.h>

#include "devKelBoard.h"
#include "devKelFollow.h"
#include "devKelLink.h"

namespace devkel {

namespace {

// The trigger code of a triggerCode record: the code, and whether the record
// set its trigger bit (a bit that a console command had set stays).
struct TriggerCode {
  int code;
  bool set;
};

// A rate record's last reading: a count, when it was read and the rate
// it gave.
struct Sample {
  uint64_t count;
  uint64_t ns; // epicsMonotonicGet
  bool taken;
  double rate;
};

// What a function is given: the board's window (lock held), the link's
// arguments, the records' side of the board and the record's own state.
struct Context {
  volatile KelErRegs *pEr;
  const int *arg;
  Board *board;
  TriggerCode *trigger;
  Sample *sample;
};

// The interrupt source whose arrivals process a record with SCAN "I/O
// Intr"; None: the function has none. Heartbeat: the function needs HB
// interrupts taken, but its records are scanned (the handler's count is
// read), not processed on each.
enum class Intr { None, Event, Overflow, QueueLoss, DataBuffer, DataBufferLoss, Violation, Heartbeat };

template <class Op> struct Function {
  const char *name;
  int nargs;
  const ArgRange *range[kMaxArgs];
  Op op;
  Intr intr;
};

// Where a value read comes from.
enum class From { Board, Records }; // the registers, or what the records' side counted

// Output functions: write a value; readBack reads the value the board holds
// (a command's: 0, idle) at init, and at each look of the thread that
// follows the board where it reads the registers (from); atInit (may be
// null) readies the board at the record's init, before anything is written.
struct OutOp {
  int lo, hi; // values taken; others put the record in alarm
  void (*write)(const Context &, int value);
  int (*readBack)(const Context &);
  void (*atInit)(const Context &) = nullptr;
  uint32_t only = 0; // when set, the bits a value may have; others put the record in alarm
  From from = From::Board;
};

// Input functions: read a value; time (may be null) gives the board time of
// what was read for TSE -2. A read that does something to the board (a
// latch) has its records processed only when asked: they do not follow the
// board.
struct InOp {
  int (*read)(const Context &);
  bool (*time)(const Context &, epicsTimeStamp *);
  From from = From::Board;
  bool acts = false;
};

using OutFunction = Function<OutOp>;
using InFunction = Function<InOp>;

constexpr int kOff = 0, kOn = 1;
constexpr int kKeep = 2;  // a pulse property left as it is
constexpr int kNone = -1; // a mapping word left alone

// ---- bo -----------------------------------------------------------------------

void mapPulse(const Context &c, int on, int trig, int set, int clear) {
  if (on)
    EvrSetPulseMap(c.pEr, c.arg[0], c.arg[1], trig, set, clear);
  else
    EvrClearPulseMap(c.pEr, c.arg[0], c.arg[1], trig, set, clear);
}

int getEnable(const Context &c) { return EvrGetEnable(c.pEr) != 0; }
int getForwarding(const Context &c) { return EvrGetEventForwarding(c.pEr) != 0; }
int idle(const Context &) { return kOff; }
int control(const Context &c, uint32_t bits) {
  return (static_cast<uint32_t>(EvrGetControl(c.pEr)) & bits) != 0;
}
template <uint32_t Bits> int getControl(const Context &c) { return control(c, Bits); }
// Mapping on with this record's RAM selected.
int getMapRam(const Context &c) {
  return control(c, EVR_CTRL_MAPENA) && control(c, EVR_CTRL_MAPSEL) == (c.arg[0] == 1);
}
template <uint32_t Action> int getMapAction(const Context &c) {
  return (static_cast<uint32_t>(EvrGetMapIntEvent(c.pEr, c.arg[0], c.arg[1])) & Action) != 0;
}
// Generator n's bit in a mapping entry's pulse words.
constexpr uint32_t generatorBit(int n) { return 1u << n; }
// A mapping entry's pulse word: EvrGetMapPulseTrigger, ...Set or ...Clear.
using MapWordGetter = int (*)(volatile KelErRegs *, int ram, int code);
template <MapWordGetter Get> int getPulseMap(const Context &c) {
  return (static_cast<uint32_t>(Get(c.pEr, c.arg[0], c.arg[1])) & generatorBit(c.arg[2])) != 0;
}
template <uint32_t Bit> int getPulseControl(const Context &c) {
  return (static_cast<uint32_t>(EvrGetPulseProperties(c.pEr, c.arg[0])) & Bit) != 0;
}
// One action of entry [ram][code], set by Set, read back at init.
using ActionSetter = int (*)(volatile KelErRegs *, int ram, int code, int enable);
template <ActionSetter Set, uint32_t Action> constexpr OutFunction mapAction(const char *name) {
  return {
      name,
      2,
      {&kRam, &kCode},
      {kOff, kOn, [](const Context &c, int v) { Set(c.pEr, c.arg[0], c.arg[1], v); }, getMapAction<Action>},
      Intr::None};
}
int getDiagEnable(const Context &c) { return EvrGetDiagEnable(c.pEr) != 0; }

// ---- inputs, CML outputs, GPIO, delay modules and trigger masks -----------------

// A bit of an input's FPInMap word.
template <uint32_t Bit> int getInMapBit(const Context &c) {
  return (static_cast<uint32_t>(EvrGetFPInMap(c.pEr, c.arg[0])) & Bit) != 0;
}
// An input's external or backward edge and level enables are set together
// with its code: the code is left alone (-1), the other enable kept.
using InEventSetter = int (*)(volatile KelErRegs *, int ttlin, int code, int edge, int level);
template <InEventSetter Set, uint32_t Edge, uint32_t Level> void setInEdge(const Context &c, int v) {
  Set(c.pEr, c.arg[0], kNone, v, getInMapBit<Level>(c));
}
template <InEventSetter Set, uint32_t Edge, uint32_t Level> void setInLevel(const Context &c, int v) {
  Set(c.pEr, c.arg[0], kNone, getInMapBit<Edge>(c), v);
}
template <InEventSetter Set, uint32_t Edge, uint32_t Level> void setInCode(const Context &c, int v) {
  Set(c.pEr, c.arg[0], v, getInMapBit<Edge>(c), getInMapBit<Level>(c));
}
int getExtCode(const Context &c) { return EvrGetExtEventCode(c.pEr, c.arg[0]); }
int getBackCode(const Context &c) {
  return static_cast<int>((static_cast<uint32_t>(EvrGetFPInMap(c.pEr, c.arg[0])) & EVR_FPIN_BACKEV) >> 8);
}
int getBackDBus(const Context &c) {
  return static_cast<int>((static_cast<uint32_t>(EvrGetFPInMap(c.pEr, c.arg[0])) & EVR_FPIN_BACKDBUS) >> 16);
}
int getCmlEnable(const Context &c) { return (EvrGetCMLControl(c.pEr, c.arg[0]) & EVR_CML_ENA) != 0; }
int getCmlMode(const Context &c) { return EvrGetCMLControl(c.pEr, c.arg[0]) & EVR_CML_MODE; }
int getFineDelay(const Context &c) { return EvrGetFineDelay(c.pEr, c.arg[0]); }
int getGPIOOut(const Context &c) { return EvrGetGPIOOut(c.pEr); }
int getGPIODir(const Context &c) { return EvrGetGPIODir(c.pEr); }
int getFracDiv(const Context &c) { return EvrGetFracDiv(c.pEr); }
int getPrescalerTrig(const Context &c) { return EvrGetPrescalerTrig(c.pEr, c.arg[0]); }
int getDBusTrig(const Context &c) { return EvrGetDBusTrig(c.pEr, c.arg[0]); }
int getPulseIrqMap(const Context &c) { return EvrGetPulseIrqMap(c.pEr); }

// A delay module is on while its pins are outputs and its disable pin is low.
constexpr uint32_t modulePins(int dlymod, uint32_t pins) { return pins << (EVR_UNIVDLY_SPACING * dlymod); }
constexpr uint32_t kModulePins = EVR_UNIVDLY_DIN | EVR_UNIVDLY_SCLK | EVR_UNIVDLY_LCLK | EVR_UNIVDLY_DIS;
int getUnivDlyEnable(const Context &c) {
  const uint32_t pins = modulePins(c.arg[0], kModulePins);
  return (static_cast<uint32_t>(EvrGetGPIODir(c.pEr)) & pins) == pins &&
         (static_cast<uint32_t>(EvrGetGPIOOut(c.pEr)) & modulePins(c.arg[0], EVR_UNIVDLY_DIS)) == 0;
}

// A module's two delays are shifted in together and cannot be read back:
// the records' side keeps the last written of each board's modules, under
// its own lock (the boards' locks are each their own).
constexpr int kUnivDlyMax = 0x3FF; // 10 bits
struct ModuleDelays {
  int delay[2];
};
epicsMutexId delaysLock() {
  static epicsMutexId lock = epicsMutexMustCreate();
  return lock;
}
std::map<std::pair<const Board *, int>, ModuleDelays> &moduleDelays() {
  static std::map<std::pair<const Board *, int>, ModuleDelays> delays;
  return delays;
}
// The delays' lock for one scope (a leaf: nothing is locked inside it).
class DelaysLocked {
public:
  DelaysLocked() {
    if (epicsMutexLock(delaysLock()) != epicsMutexLockOK)
      cantProceed("devKel: the lock of the delay modules' delays failed\n");
  }
  ~DelaysLocked() { epicsMutexUnlock(delaysLock()); }
  DelaysLocked(const DelaysLocked &) = delete;
  DelaysLocked &operator=(const DelaysLocked &) = delete;
};
template <int Which> void setUnivDelay(const Context &c, int v) {
  ModuleDelays both;
  {
    DelaysLocked locked;
    ModuleDelays &d = moduleDelays()[{c.board, c.arg[0]}];
    d.delay[Which] = v;
    both = d;
  }
  EvrUnivDlySetDelay(c.pEr, c.arg[0], both.delay[0], both.delay[1]);
}
template <int Which> int getUnivDelay(const Context &c) {
  DelaysLocked locked;
  const auto it = moduleDelays().find({c.board, c.arg[0]});
  return it == moduleDelays().end() ? 0 : it->second.delay[Which];
}

const OutFunction boFunctions[] = {
    {"enable",
     0,
     {},
     {kOff, kOn, [](const Context &c, int v) { EvrEnable(c.pEr, v); }, getEnable},
     Intr::None},
    {"outputEnable",
     0,
     {},
     {kOff, kOn, [](const Context &c, int v) { EvrOutputEnable(c.pEr, v); }, getControl<EVR_CTRL_OUTEN>},
     Intr::None},
    {"forward",
     0,
     {},
     {kOff, kOn, [](const Context &c, int v) { EvrEnableEventForwarding(c.pEr, v); }, getForwarding},
     Intr::None},
    {"violationClear",
     0,
     {},
     {kOff, kOn,
      [](const Context &c, int v) {
        if (v) {
          EvrGetViolation(c.pEr, 1);
          c.board->clearViolation();
        }
      },
      idle, nullptr, 0, From::Records},
     Intr::None},
    {"mapRam",
     1,
     {&kRam},
     {kOff, kOn, [](const Context &c, int v) { EvrMapRamEnable(c.pEr, c.arg[0], v); }, getMapRam},
     Intr::None},
    mapAction<EvrSetFIFOEvent, EVR_MAP_SAVE>("mapFifo"),
    mapAction<EvrSetLatchEvent, EVR_MAP_LTS>("mapLatch"),
    mapAction<EvrSetLedEvent, EVR_MAP_LED>("mapLed"),
    mapAction<EvrSetForwardEvent, EVR_MAP_FWD>("mapForward"),
    mapAction<EvrSetLogEvent, EVR_MAP_LOGEVT>("mapLog"),
    mapAction<EvrSetLogStopEvent, EVR_MAP_STOPLOG>("mapLogStop"),
    mapAction<EvrSetSec0Event, EVR_MAP_SEC0>("mapSec0"),
    mapAction<EvrSetSec1Event, EVR_MAP_SEC1>("mapSec1"),
    mapAction<EvrSetTimestampClockEvent, EVR_MAP_TSCLK>("mapTsClock"),
    mapAction<EvrSetResetTimestampEvent, EVR_MAP_RESTS>("mapResetTs"),
    mapAction<EvrSetResetPrescalerEvent, EVR_MAP_RESPRSC>("mapResetPresc"),
    // The code raises the board's HB flag.
    mapAction<EvrSetHeartbeatEvent, EVR_MAP_HB>("mapHeartbeat"),
    {"mapTrigger",
     3,
     {&kRam, &kCode, &kPulse},
     {kOff, kOn, [](const Context &c, int v) { mapPulse(c, v, c.arg[2], kNone, kNone); },
      getPulseMap<EvrGetMapPulseTrigger>},
     Intr::None},
    {"mapSet",
     3,
     {&kRam, &kCode, &kPulse},
     {kOff, kOn, [](const Context &c, int v) { mapPulse(c, v, kNone, c.arg[2], kNone); },
      getPulseMap<EvrGetMapPulseSet>},
     Intr::None},
    {"mapReset",
     3,
     {&kRam, &kCode, &kPulse},
     {kOff, kOn, [](const Context &c, int v) { mapPulse(c, v, kNone, kNone, c.arg[2]); },
      getPulseMap<EvrGetMapPulseClear>},
     Intr::None},
    {"pulsePolarity",
     1,
     {&kPulse},
     {kOff, kOn,
      [](const Context &c, int v) { EvrSetPulseProperties(c.pEr, c.arg[0], v, kKeep, kKeep, kKeep, kKeep); },
      getPulseControl<EVR_PULSE_NEG>},
     Intr::None},
    {"pulseMapReset",
     1,
     {&kPulse},
     {kOff, kOn,
      [](const Context &c, int v) { EvrSetPulseProperties(c.pEr, c.arg[0], kKeep, v, kKeep, kKeep, kKeep); },
      getPulseControl<EVR_PULSE_MAPRES>},
     Intr::None},
    {"pulseMapSet",
     1,
     {&kPulse},
     {kOff, kOn,
      [](const Context &c, int v) { EvrSetPulseProperties(c.pEr, c.arg[0], kKeep, kKeep, v, kKeep, kKeep); },
      getPulseControl<EVR_PULSE_MAPSET>},
     Intr::None},
    {"pulseMapTrigger",
     1,
     {&kPulse},
     {kOff, kOn,
      [](const Context &c, int v) { EvrSetPulseProperties(c.pEr, c.arg[0], kKeep, kKeep, kKeep, v, kKeep); },
      getPulseControl<EVR_PULSE_MAPTRIG>},
     Intr::None},
    {"pulseEnable",
     1,
     {&kPulse},
     {kOff, kOn,
      [](const Context &c, int v) { EvrSetPulseProperties(c.pEr, c.arg[0], kKeep, kKeep, kKeep, kKeep, v); },
      getPulseControl<EVR_PULSE_ENA>},
     Intr::None},
    {"prescalerPolarity",
     0,
     {},
     {kOff, kOn, [](const Context &c, int v) { EvrSetPrescalerPolarity(c.pEr, v); },
      getControl<EVR_CTRL_PRSCPOL>},
     Intr::None},
    {"clearFifo",
     0,
     {},
     {kOff, kOn,
      [](const Context &c, int v) {
        if (v)
          EvrClearFIFO(c.pEr);
      },
      idle, nullptr, 0, From::Records},
     Intr::None},
    {"diagEnable",
     0,
     {},
     {kOff, kOn, [](const Context &c, int v) { EvrEnableDiagCounters(c.pEr, v); }, getDiagEnable},
     Intr::None},
    {"diagClear",
     0,
     {},
     {kOff, kOn,
      [](const Context &c, int v) {
        if (v)
          EvrClearDiagCounters(c.pEr);
      },
      idle, nullptr, 0, From::Records},
     Intr::None},
    {"extEdge",
     1,
     {&kInput},
     {kOff, kOn, setInEdge<EvrSetExtEvent, EVR_FPIN_EXTEDGE, EVR_FPIN_EXTLEV>, getInMapBit<EVR_FPIN_EXTEDGE>},
     Intr::None},
    {"extLevel",
     1,
     {&kInput},
     {kOff, kOn, setInLevel<EvrSetExtEvent, EVR_FPIN_EXTEDGE, EVR_FPIN_EXTLEV>, getInMapBit<EVR_FPIN_EXTLEV>},
     Intr::None},
    {"backEdge",
     1,
     {&kInput},
     {kOff, kOn, setInEdge<EvrSetBackEvent, EVR_FPIN_BACKEDGE, EVR_FPIN_BACKLEV>,
      getInMapBit<EVR_FPIN_BACKEDGE>},
     Intr::None},
    {"backLevel",
     1,
     {&kInput},
     {kOff, kOn, setInLevel<EvrSetBackEvent, EVR_FPIN_BACKEDGE, EVR_FPIN_BACKLEV>,
      getInMapBit<EVR_FPIN_BACKLEV>},
     Intr::None},
    {"edgeSensitivity",
     1,
     {&kInput},
     {kOff, kOn, [](const Context &c, int v) { EvrSetExtEdgeSensitivity(c.pEr, c.arg[0], v); },
      getInMapBit<EVR_FPIN_EDGESENS>},
     Intr::None},
    {"levelSensitivity",
     1,
     {&kInput},
     {kOff, kOn, [](const Context &c, int v) { EvrSetExtLevelSensitivity(c.pEr, c.arg[0], v); },
      getInMapBit<EVR_FPIN_LEVSENS>},
     Intr::None},
    {"cmlEnable",
     1,
     {&kCml},
     {kOff, kOn, [](const Context &c, int v) { EvrCMLEnable(c.pEr, c.arg[0], v); }, getCmlEnable},
     Intr::None},
    {"timestampDBus",
     0,
     {},
     {kOff, kOn, [](const Context &c, int v) { EvrSetTimestampDBus(c.pEr, v); }, getControl<EVR_CTRL_DSDBUS>},
     Intr::None},
    {"univDlyEnable",
     1,
     {&kDelayModule},
     {kOff, kOn, [](const Context &c, int v) { EvrUnivDlyEnable(c.pEr, c.arg[0], v); }, getUnivDlyEnable},
     Intr::None},
};

// ---- bi -----------------------------------------------------------------------

// A register word whole: EvrGetStatus, EvrGetControl, EvrGetIrqFlags, EvrGetIrqEnable.
using WordGetter = int (*)(volatile KelErRegs *);
template <WordGetter Get> int registerBit(const Context &c) {
  return (static_cast<uint32_t>(Get(c.pEr)) >> c.arg[0]) & 1u;
}

const InFunction biFunctions[] = {
    {"enable", 0, {}, {getEnable, nullptr}, Intr::None},
    {"forward", 0, {}, {getForwarding, nullptr}, Intr::None},
    // The handler clears VIO when it takes the interrupt, so the violation
    // stays shown until violationClear.
    {"violation",
     0,
     {},
     {[](const Context &c) -> int { return c.board->violationSeen() || EvrGetViolation(c.pEr, 0) != 0; },
      nullptr},
     Intr::Violation},
    {"logStopped",
     0,
     {},
     {[](const Context &c) -> int { return EvrGetLogState(c.pEr) != 0; }, nullptr},
     Intr::None},
    // One bit of a status or interrupt word, as the board holds it.
    {"statusBit", 1, {&kBit}, {registerBit<EvrGetStatus>, nullptr}, Intr::None},
    {"controlBit", 1, {&kBit}, {registerBit<EvrGetControl>, nullptr}, Intr::None},
    {"irqFlagBit", 1, {&kBit}, {registerBit<EvrGetIrqFlags>, nullptr}, Intr::None},
    {"irqEnableBit", 1, {&kBit}, {registerBit<EvrGetIrqEnable>, nullptr}, Intr::None},
    {"extEdge", 1, {&kInput}, {getInMapBit<EVR_FPIN_EXTEDGE>, nullptr}, Intr::None},
    {"extLevel", 1, {&kInput}, {getInMapBit<EVR_FPIN_EXTLEV>, nullptr}, Intr::None},
    {"backEdge", 1, {&kInput}, {getInMapBit<EVR_FPIN_BACKEDGE>, nullptr}, Intr::None},
    {"backLevel", 1, {&kInput}, {getInMapBit<EVR_FPIN_BACKLEV>, nullptr}, Intr::None},
    {"edgeSensitivity", 1, {&kInput}, {getInMapBit<EVR_FPIN_EDGESENS>, nullptr}, Intr::None},
    {"levelSensitivity", 1, {&kInput}, {getInMapBit<EVR_FPIN_LEVSENS>, nullptr}, Intr::None},
    {"cmlEnable", 1, {&kCml}, {getCmlEnable, nullptr}, Intr::None},
    {"univDlyEnable", 1, {&kDelayModule}, {getUnivDlyEnable, nullptr}, Intr::None},
    {"timestampDBus", 0, {}, {getControl<EVR_CTRL_DSDBUS>, nullptr}, Intr::None},
    // The open board is a guest: another program serves its interrupts, and
    // none reaches the records.
    {"guest",
     0,
     {},
     {[](const Context &c) -> int { return kelBoardIsGuest(c.board->tableBoard()) != 0; }, nullptr},
     Intr::None},
};

// ---- longout ------------------------------------------------------------------

// EvrSetPulseParams writes all three timing words: the two not given are
// written back as read.
enum PulseWord { kPresc, kDelay, kWidth };
template <PulseWord W> void setPulseWord(const Context &c, int v) {
  const int p = c.arg[0];
  const int presc = W == kPresc ? v : EvrGetPulsePresc(c.pEr, p);
  const int delay = W == kDelay ? v : EvrGetPulseDelay(c.pEr, p);
  const int width = W == kWidth ? v : EvrGetPulseWidth(c.pEr, p);
  EvrSetPulseParams(c.pEr, p, presc, delay, width);
}

int getPulsePresc(const Context &c) { return EvrGetPulsePresc(c.pEr, c.arg[0]); }
int getPulseDelay(const Context &c) { return EvrGetPulseDelay(c.pEr, c.arg[0]); }
int getPulseWidth(const Context &c) { return EvrGetPulseWidth(c.pEr, c.arg[0]); }
int getPrescaler(const Context &c) { return EvrGetPrescaler(c.pEr, c.arg[0]); }
int getFPOutMap(const Context &c) { return EvrGetFPOutMap(c.pEr, c.arg[0]); }
int getUnivOutMap(const Context &c) { return EvrGetUnivOutMap(c.pEr, c.arg[0]); }
int getTBOutMap(const Context &c) { return EvrGetTBOutMap(c.pEr, c.arg[0]); }
void setFPOutMap(const Context &c, int v) { EvrSetFPOutMap(c.pEr, c.arg[0], v); }
void setUnivOutMap(const Context &c, int v) { EvrSetUnivOutMap(c.pEr, c.arg[0], v); }
void setTBOutMap(const Context &c, int v) { EvrSetTBOutMap(c.pEr, c.arg[0], v); }

constexpr int kMapCodeMax = 0xFFFF;
constexpr int kEventCodeMax = 255;
constexpr int kNoCode = 0;
constexpr int kBusBitsMax = 0xFF;

// The new code's trigger bit is set unless it is set already (then it is
// not the record's: a console command set it), the old code's bit cleared
// if the record set it.
void setTriggerCode(const Context &c, int v) {
  TriggerCode &t = *c.trigger;
  const int ram = c.arg[0], pulse = c.arg[1];
  if (t.set && t.code != v) {
    EvrClearPulseMap(c.pEr, ram, t.code, pulse, kNone, kNone);
    t.set = false;
  }
  if (v != kNoCode && !t.set) {
    t.set = (static_cast<uint32_t>(EvrGetMapPulseTrigger(c.pEr, ram, v)) & generatorBit(pulse)) == 0;
    if (t.set)
      EvrSetPulseMap(c.pEr, ram, v, pulse, kNone, kNone);
  }
  t.code = v;
}
// At init the record has set no code.
int getTriggerCode(const Context &) { return kNoCode; }
// At init the generator's trigger bit is cleared in every code of the RAM,
// a console command's too: a board keeps its RAM over an IOC's restart, and
// the bit that the record set in the run before would stay beside the code
// the record writes now.
void clearTriggers(const Context &c) {
  for (int code = 1; code <= kEventCodeMax; ++code)
    if ((static_cast<uint32_t>(EvrGetMapPulseTrigger(c.pEr, c.arg[0], code)) & generatorBit(c.arg[1])) != 0)
      EvrClearPulseMap(c.pEr, c.arg[0], code, c.arg[1], kNone, kNone);
}

const OutFunction longoutFunctions[] = {
    {"pulsePrescaler", 1, {&kPulse}, {0, INT_MAX, setPulseWord<kPresc>, getPulsePresc}, Intr::None},
    {"pulseDelay", 1, {&kPulse}, {0, INT_MAX, setPulseWord<kDelay>, getPulseDelay}, Intr::None},
    {"pulseWidth", 1, {&kPulse}, {0, INT_MAX, setPulseWord<kWidth>, getPulseWidth}, Intr::None},
    // The event code that triggers the generator through the RAM (0: none).
    {"triggerCode",
     2,
     {&kRam, &kPulse},
     {0, kEventCodeMax, setTriggerCode, getTriggerCode, clearTriggers, 0, From::Records},
     Intr::None},
    {"prescaler",
     1,
     {&kPrescaler},
     {0, INT_MAX, [](const Context &c, int v) { EvrSetPrescaler(c.pEr, c.arg[0], v); }, getPrescaler},
     Intr::None},
    // An output's map code: the groups by the library's names (FP, Univ,
    // TB), and by the lower-case names of the release before (fp, univ, tb).
    {"FPOutMap", 1, {&kFPOut}, {0, kMapCodeMax, setFPOutMap, getFPOutMap}, Intr::None},
    {"UnivOutMap", 1, {&kUnivOut}, {0, kMapCodeMax, setUnivOutMap, getUnivOutMap}, Intr::None},
    {"TBOutMap", 1, {&kTBOut}, {0, kMapCodeMax, setTBOutMap, getTBOutMap}, Intr::None},
    {"fpOutMap", 1, {&kFPOut}, {0, kMapCodeMax, setFPOutMap, getFPOutMap}, Intr::None},
    {"univOutMap", 1, {&kUnivOut}, {0, kMapCodeMax, setUnivOutMap, getUnivOutMap}, Intr::None},
    {"tbOutMap", 1, {&kTBOut}, {0, kMapCodeMax, setTBOutMap, getTBOutMap}, Intr::None},
    {"timestampDivider",
     0,
     {},
     {0, INT_MAX, [](const Context &c, int v) { EvrSetTimestampDivider(c.pEr, v); },
      [](const Context &c) { return EvrGetTimestampDivider(c.pEr); }},
     Intr::None},
    {"extEvent",
     1,
     {&kInput},
     {0, kEventCodeMax, setInCode<EvrSetExtEvent, EVR_FPIN_EXTEDGE, EVR_FPIN_EXTLEV>, getExtCode},
     Intr::None},
    {"backEvent",
     1,
     {&kInput},
     {0, kEventCodeMax, setInCode<EvrSetBackEvent, EVR_FPIN_BACKEDGE, EVR_FPIN_BACKLEV>, getBackCode},
     Intr::None},
    {"backDBus",
     1,
     {&kInput},
     {0, kBusBitsMax, [](const Context &c, int v) { EvrSetBackDBus(c.pEr, c.arg[0], v); }, getBackDBus},
     Intr::None},
    {"cmlMode",
     1,
     {&kCml},
     {0, static_cast<int>(EVR_CML_MODE), [](const Context &c, int v) { EvrSetCMLMode(c.pEr, c.arg[0], v); },
      getCmlMode, nullptr, EVR_CML_MODE},
     Intr::None},
    {"fineDelay",
     1,
     {&kCml},
     {INT_MIN, INT_MAX, [](const Context &c, int v) { EvrSetFineDelay(c.pEr, c.arg[0], v); }, getFineDelay},
     Intr::None},
    {"gpioOut",
     0,
     {},
     {INT_MIN, INT_MAX, [](const Context &c, int v) { EvrSetGPIOOut(c.pEr, v); }, getGPIOOut},
     Intr::None},
    {"gpioDir",
     0,
     {},
     {INT_MIN, INT_MAX, [](const Context &c, int v) { EvrSetGPIODir(c.pEr, v); }, getGPIODir},
     Intr::None},
    {"univDlyDelay0",
     1,
     {&kDelayModule},
     {0, kUnivDlyMax, setUnivDelay<0>, getUnivDelay<0>, nullptr, 0, From::Records},
     Intr::None},
    {"univDlyDelay1",
     1,
     {&kDelayModule},
     {0, kUnivDlyMax, setUnivDelay<1>, getUnivDelay<1>, nullptr, 0, From::Records},
     Intr::None},
    {"fracDiv",
     0,
     {},
     {INT_MIN, INT_MAX, [](const Context &c, int v) { EvrSetFracDiv(c.pEr, v); }, getFracDiv},
     Intr::None},
    {"prescalerTrig",
     1,
     {&kPrescaler},
     {INT_MIN, INT_MAX, [](const Context &c, int v) { EvrSetPrescalerTrig(c.pEr, c.arg[0], v); },
      getPrescalerTrig},
     Intr::None},
    {"dbusTrig",
     1,
     {&kDBusBit},
     {INT_MIN, INT_MAX, [](const Context &c, int v) { EvrSetDBusTrig(c.pEr, c.arg[0], v); }, getDBusTrig},
     Intr::None},
    {"pulseIrqMap",
     0,
     {},
     {INT_MIN, INT_MAX, [](const Context &c, int v) { EvrSetPulseIrqMap(c.pEr, v); }, getPulseIrqMap},
     Intr::None},
};

// ---- longin -------------------------------------------------------------------

// The table's counts of the board, under its lock.
kelBoardCounts tableCounts(const Context &c) {
  Locked board(c.board->tableBoard());
  return kelBoardGetCounts(c.board->tableBoard());
}
// A count of a 64-bit counter as the records show it: its low 32 bits,
// which int64in shows unsigned.
int low32(uint64_t count) { return static_cast<int>(static_cast<uint32_t>(count)); }
bool seenTime(uint32_t count, const epicsTimeStamp &seen, epicsTimeStamp *ts) {
  if (count == 0)
    return false;
  *ts = seen;
  return true;
}
bool violationTime(const Context &c, epicsTimeStamp *ts) {
  const kelBoardCounts n = tableCounts(c);
  return seenTime(n.violations, n.violationSeen, ts);
}
bool heartbeatTime(const Context &c, epicsTimeStamp *ts) {
  const kelBoardCounts n = tableCounts(c);
  return seenTime(n.heartbeats, n.heartbeatSeen, ts);
}

bool deliveredTime(const Context &c, epicsTimeStamp *ts) {
  const Arrival a = c.board->delivered(c.arg[0]);
  if (a.number == 0)
    return false;
  *ts = toEpicsTime(c.board->timeBase(), a.seconds, a.ticks);
  return true;
}

const InFunction longinFunctions[] = {
    {"pulsePrescaler", 1, {&kPulse}, {getPulsePresc, nullptr}, Intr::None},
    {"pulseDelay", 1, {&kPulse}, {getPulseDelay, nullptr}, Intr::None},
    {"pulseWidth", 1, {&kPulse}, {getPulseWidth, nullptr}, Intr::None},
    {"prescaler", 1, {&kPrescaler}, {getPrescaler, nullptr}, Intr::None},
    {"FPOutMap", 1, {&kFPOut}, {getFPOutMap, nullptr}, Intr::None},
    {"UnivOutMap", 1, {&kUnivOut}, {getUnivOutMap, nullptr}, Intr::None},
    {"TBOutMap", 1, {&kTBOut}, {getTBOutMap, nullptr}, Intr::None},
    {"fpOutMap", 1, {&kFPOut}, {getFPOutMap, nullptr}, Intr::None},
    {"univOutMap", 1, {&kUnivOut}, {getUnivOutMap, nullptr}, Intr::None},
    {"tbOutMap", 1, {&kTBOut}, {getTBOutMap, nullptr}, Intr::None},
    // The arrivals of the code up to the one delivered last, those lost at
    // the records' queue included; processed on each delivered one.
    {"event",
     1,
     {&kCode},
     {[](const Context &c) { return low32(c.board->delivered(c.arg[0]).number); }, deliveredTime,
      From::Records},
     Intr::Event},
    {"fifoOverflows",
     0,
     {},
     {[](const Context &c) { return static_cast<int>(c.board->overflows() & INT_MAX); }, nullptr,
      From::Records},
     Intr::Overflow},
    {"queueLost",
     0,
     {},
     {[](const Context &c) { return static_cast<int>(c.board->queueLost() & INT_MAX); }, nullptr,
      From::Records},
     Intr::QueueLoss},
    {"dbufLost",
     0,
     {},
     {[](const Context &c) { return static_cast<int>(c.board->dataBuffersLost() & INT_MAX); }, nullptr,
      From::Records},
     Intr::DataBufferLoss},
    // The table's counts: events taken out of the FIFO; interrupts that
    // found VIO, and HB, stamped with the time of the last.
    {"events",
     0,
     {},
     {[](const Context &c) { return low32(tableCounts(c).events); }, nullptr, From::Records},
     Intr::None},
    {"violations",
     0,
     {},
     {[](const Context &c) { return low32(tableCounts(c).violations); }, violationTime, From::Records},
     Intr::Violation},
    {"heartbeats",
     0,
     {},
     {[](const Context &c) { return low32(tableCounts(c).heartbeats); }, heartbeatTime, From::Records},
     Intr::Heartbeat},
    // The delivery's failures that the handler went on after: interrupts
    // served late (their signal not queued), failed reads of the descriptor.
    {"lateServed",
     0,
     {},
     {[](const Context &c) { return static_cast<int>(tableCounts(c).lateServed); }, nullptr, From::Records},
     Intr::None},
    {"readFailures",
     0,
     {},
     {[](const Context &c) { return static_cast<int>(tableCounts(c).readFailures); }, nullptr, From::Records},
     Intr::None},
    // Whether the IOC's current time is the board's link time: 0 waiting
    // for the link's seconds, 1 the link's, 2 fallen back to the next clock.
    {"timeSource",
     0,
     {},
     {[](const Context &c) { return static_cast<int>(c.board->timeFrom()); }, nullptr, From::Records},
     Intr::None},
    {"status", 0, {}, {[](const Context &c) { return EvrGetStatus(c.pEr); }, nullptr}, Intr::None},
    {"control", 0, {}, {[](const Context &c) { return EvrGetControl(c.pEr); }, nullptr}, Intr::None},
    {"seconds", 0, {}, {[](const Context &c) { return EvrGetSecondsCounter(c.pEr); }, nullptr}, Intr::None},
    {"timestamp",
     0,
     {},
     {[](const Context &c) { return EvrGetTimestampCounter(c.pEr); }, nullptr},
     Intr::None},
    {"latchTimestamp",
     0,
     {},
     {[](const Context &c) { return EvrGetTimestampLatch(c.pEr); }, nullptr, From::Board, true},
     Intr::None},
    {"latchSeconds",
     0,
     {},
     {[](const Context &c) { return EvrGetSecondsLatch(c.pEr); }, nullptr},
     Intr::None},
    {"diagCounter",
     1,
     {&kDiag},
     {[](const Context &c) { return static_cast<int>(EvrGetDiagCounter(c.pEr, c.arg[0])); }, nullptr},
     Intr::None},
    {"irqFlags", 0, {}, {[](const Context &c) { return EvrGetIrqFlags(c.pEr); }, nullptr}, Intr::None},
    {"irqEnable", 0, {}, {[](const Context &c) { return EvrGetIrqEnable(c.pEr); }, nullptr}, Intr::None},
    {"dbufStatus", 0, {}, {[](const Context &c) { return EvrGetDBufStatus(c.pEr); }, nullptr}, Intr::None},
    {"txDbufStatus",
     0,
     {},
     {[](const Context &c) { return EvrGetTxDBufStatus(c.pEr); }, nullptr},
     Intr::None},
    {"formFactor", 0, {}, {[](const Context &c) { return EvrGetFormFactor(c.pEr); }, nullptr}, Intr::None},
    {"extEvent", 1, {&kInput}, {getExtCode, nullptr}, Intr::None},
    {"backEvent", 1, {&kInput}, {getBackCode, nullptr}, Intr::None},
    {"backDBus", 1, {&kInput}, {getBackDBus, nullptr}, Intr::None},
    {"cmlMode", 1, {&kCml}, {getCmlMode, nullptr}, Intr::None},
    {"fineDelay", 1, {&kCml}, {getFineDelay, nullptr}, Intr::None},
    {"gpioIn", 0, {}, {[](const Context &c) { return EvrGetGPIOIn(c.pEr); }, nullptr}, Intr::None},
    {"gpioOut", 0, {}, {getGPIOOut, nullptr}, Intr::None},
    {"gpioDir", 0, {}, {getGPIODir, nullptr}, Intr::None},
    {"fracDiv", 0, {}, {getFracDiv, nullptr}, Intr::None},
    {"prescalerTrig", 1, {&kPrescaler}, {getPrescalerTrig, nullptr}, Intr::None},
    {"dbusTrig", 1, {&kDBusBit}, {getDBusTrig, nullptr}, Intr::None},
    {"pulseIrqMap", 0, {}, {getPulseIrqMap, nullptr}, Intr::None},
};

// ---- ao, ai, stringin: the board in engineering units -------------------------

// The event clock of the table (kelBoardClockHz): set by the record and by
// the console alike.
struct RealOutOp {
  double lo, hi;
  void (*write)(const Context &, double value);
  double (*readBack)(const Context &);
  bool followsClock = false; // its value is the table's clock rate
};
using RealOutFunction = Function<RealOutOp>;

constexpr double kMinLinkWindow = 0.001, kMaxLinkWindow = 86400; // seconds

const RealOutFunction aoFunctions[] = {
    {"clockHz",
     0,
     {},
     {KEL_MIN_CLOCK_HZ, KEL_MAX_CLOCK_HZ,
      [](const Context &c, double hz) { kelBoardSetClockHz(c.board->tableBoard(), hz); },
      [](const Context &c) { return kelBoardClockHz(c.board->tableBoard()); }, true},
     Intr::None},
    // The link's reset code (the argument) and the longest time in seconds
    // between two of its resets, after which the link's time is not valid;
    // the handler takes the resets from the FIFO (event interrupts).
    {"linkTimeWindow",
     1,
     {&kCode},
     {kMinLinkWindow, kMaxLinkWindow,
      [](const Context &c, double seconds) { c.board->setLinkClock(c.arg[0], seconds); },
      [](const Context &c) { return c.board->linkWindow(); }},
     Intr::Event},
};

struct RealInOp {
  double (*read)(const Context &);
};
using RealInFunction = Function<RealInOp>;

constexpr double kNsPerSecond = 1e9;
constexpr double kNever = -1; // none seen yet

// Events taken out of the FIFO per second, over the time since the record
// read last (its scan period); 0 at its first reading. A reading less than
// half a second after the one before (the first scan, at any time after
// the reading of iocInit) keeps the rate and the count of that one, so that
// every rate is of half a second at least.
constexpr uint64_t kShortestRateNs = 500000000;
double eventRate(const Context &c) {
  const uint64_t count = tableCounts(c).events;
  const uint64_t now = epicsMonotonicGet();
  Sample &last = *c.sample;
  if (last.taken && now - last.ns < kShortestRateNs)
    return last.rate;
  const double rate =
      last.taken ? static_cast<double>(count - last.count) * kNsPerSecond / static_cast<double>(now - last.ns)
                 : 0;
  last = {count, now, true, rate};
  return rate;
}

// Seconds since the monotonic stamp of the last of count; -1 before the
// first.
double ageOf(uint64_t count, uint64_t stamp) {
  if (count == 0)
    return kNever;
  return static_cast<double>(epicsMonotonicGet() - stamp) / kNsPerSecond;
}

const RealInFunction aiFunctions[] = {
    {"eventRate", 0, {}, {eventRate}, Intr::None},
    // Since the handler last found HB, and last took events out of the FIFO.
    {"heartbeatAge",
     0,
     {},
     {[](const Context &c) {
       const kelBoardCounts n = tableCounts(c);
       return ageOf(n.heartbeats, n.heartbeatMonotonic);
     }},
     Intr::Heartbeat},
    {"eventAge",
     0,
     {},
     {[](const Context &c) {
       const kelBoardCounts n = tableCounts(c);
       return ageOf(n.events, n.eventsMonotonic);
     }},
     Intr::None},
};

// The last violation's time as text (local time), "none" before the first;
// processed on each violation and its clear.
struct TextInOp {
  void (*read)(const Context &, char *text, size_t len);
};
using TextInFunction = Function<TextInOp>;

const TextInFunction stringinFunctions[] = {
    {"violationTime",
     0,
     {},
     {[](const Context &c, char *text, size_t len) {
       epicsTimeStamp ts;
       if (violationTime(c, &ts))
         epicsTimeToStrftime(text, len, "%Y-%m-%d %H:%M:%S.%06f", &ts);
       else
         snprintf(text, len, "none");
     }},
     Intr::Violation},
    // The module's version, as kelVersion prints it.
    {"version",
     0,
     {},
     {[](const Context &, char *text, size_t len) { snprintf(text, len, "%s", KEL_VERSION); }},
     Intr::None},
};

// ---- waveform and aao: data buffers -------------------------------------------

enum class Dbuf { Receive, Send };
struct DbufOp {
  Dbuf kind;
};
using DbufFunction = Function<DbufOp>;

const DbufFunction waveformFunctions[] = {
    {"dbufReceive", 0, {}, {Dbuf::Receive}, Intr::DataBuffer},
    {"dbufSend", 0, {}, {Dbuf::Send}, Intr::None},
};
const DbufFunction aaoFunctions[] = {
    {"dbufSend", 0, {}, {Dbuf::Send}, Intr::None},
};

// ---- records ------------------------------------------------------------------

// A setpoint of a board's word, bo or longout: shows a value of the board
// without writing it.
struct Setpoint {
  dbCommon *prec;
  void (*show)(dbCommon *prec, int value);
  bool byReadBack = false; // a read-back of its word follows the board for it
};

// The state of one record, in dpvt.
template <class F> struct Pvt {
  Board *board;
  const F *fn;
  int arg[kMaxArgs];
  long held;             // an output's value as the board holds it: written or read back last
  TriggerCode trigger{}; // triggerCode's
  Sample sample{};       // a rate's
  struct ClockFollower *follower = nullptr; // clockHz's
  IOSCANPVT followScan = nullptr;           // a read-back's that follows the board
  std::vector<Setpoint> setpoints{};        // and the setpoints of its word
};

template <class F> Context contextOf(Pvt<F> *p, volatile KelErRegs *pEr) {
  return {pEr, p->arg, p->board, &p->trigger, &p->sample};
}

template <class F> Pvt<F> *pvtOf(void *rec) {
  return static_cast<Pvt<F> *>(static_cast<dbCommon *>(rec)->dpvt);
}

Source sourceOf(Intr i) {
  switch (i) {
  case Intr::Overflow:
    return Source::Overflow;
  case Intr::QueueLoss:
    return Source::QueueLoss;
  case Intr::DataBuffer:
    return Source::DataBuffer;
  case Intr::DataBufferLoss:
    return Source::DataBufferLoss;
  case Intr::Violation:
    return Source::Violation;
  case Intr::Heartbeat: // never asked: it has no source of the records' side
  default:
    return Source::Event;
  }
}

// Disables the record: one line naming it and why. Record support still
// completes its init (an array record gets its array), so puts, gets and
// processing stay safe; processing finds no dpvt (inactive()).
void disable(dbCommon *prec, const char *why) {
  errlogPrintf("devKel: record %s disabled: %s\n", prec->name, why);
  prec->dpvt = nullptr;
}

// A disabled record processes into alarm and touches nothing.
bool inactive(dbCommon *prec) {
  if (prec->dpvt != nullptr)
    return false;
  recGblSetSevr(prec, LINK_ALARM, INVALID_ALARM);
  return true;
}

// The record has the info tag.
bool tagged(const dbCommon *prec, const char *tag) {
  DBENTRY entry;
  dbInitEntry(pdbbase, &entry);
  const bool found = dbFindRecord(&entry, prec->name) == 0 && dbFindInfo(&entry, tag) == 0;
  dbFinishEntry(&entry);
  return found;
}

// The value read at init is the board's: the record starts out of alarm,
// as if processed now.
void definedAtInit(dbCommon *prec) {
  epicsTimeGetCurrent(&prec->time);
  prec->udf = FALSE;
  prec->stat = NO_ALARM;
  prec->sevr = NO_ALARM;
}

// Resolves the record's link against the functions of its type and
// attaches it to its board; nullptr (record disabled) on a bad link.
template <class F, size_t N> Pvt<F> *attach(dbCommon *prec, const DBLINK &link, const F (&functions)[N]) {
  char why[256];
  if (link.type != INST_IO) {
    disable(prec, "its link is not an INST_IO link \"@<board> <function> [arguments]\"");
    return nullptr;
  }
  const char *text = link.value.instio.string;
  Link parsed;
  if (!parseLink(text, &parsed, why, sizeof why)) {
    disable(prec, why);
    return nullptr;
  }
  const F *fn = nullptr;
  for (const F &f : functions)
    if (strcmp(f.name, parsed.function) == 0)
      fn = &f;
  if (fn == nullptr) {
    snprintf(why, sizeof why, "unknown function \"%s\" for a %s record in \"@%s\"", parsed.function,
             prec->rdes->name, text);
    disable(prec, why);
    return nullptr;
  }
  if (!checkArgs(parsed, fn->range, fn->nargs, why, sizeof why)) {
    disable(prec, why);
    return nullptr;
  }
  Board *board = Board::find(parsed.board);
  if (board == nullptr) {
    snprintf(why, sizeof why, "no board \"%s\" is open (link \"@%s\")", parsed.board, text);
    disable(prec, why);
    return nullptr;
  }
  auto *p = new Pvt<F>{board, fn, {}, 0};
  memcpy(p->arg, parsed.arg, sizeof p->arg);
  if (fn->intr == Intr::Heartbeat) {
    Locked locked(board->tableBoard());
    kelBoardEnableIrq(board->tableBoard(), EVR_IRQ_HB, nullptr);
  } else if (fn->intr != Intr::None) {
    board->need(sourceOf(fn->intr));
  }
  prec->dpvt = p;
  return p;
}

// A read-back's value for the thread that follows the board.
int followedValue(void *arg, volatile KelErRegs *pEr) {
  auto *p = static_cast<Pvt<InFunction> *>(arg);
  return p->fn->op.read(contextOf(p, pEr));
}

// A record of a read-back (a value of the registers, read without an
// effect) follows the board.
template <class F> bool follows(Pvt<F> *p) {
  if constexpr (std::is_same_v<F, InFunction>)
    return p->fn->intr == Intr::None && p->fn->op.from == From::Board && !p->fn->op.acts;
  return false;
}

// The setpoints attached at iocInit, each of which follows the board where
// a read-back of its word does.
std::vector<Setpoint> &setpoints() {
  static std::vector<Setpoint> all;
  return all;
}

// The setpoints of the read-back's word: of its board, its function's
// getter (the output's read-back) and its arguments. They follow the board
// through it.
std::vector<Setpoint> setpointsOf(const Pvt<InFunction> *readBack) {
  std::vector<Setpoint> of;
  for (Setpoint &s : setpoints()) {
    const auto *p = static_cast<const Pvt<OutFunction> *>(s.prec->dpvt);
    if (p != nullptr && p->board == readBack->board && p->fn->op.readBack == readBack->fn->op.read &&
        p->fn->nargs == readBack->fn->nargs && std::equal(p->arg, p->arg + p->fn->nargs, readBack->arg)) {
      s.byReadBack = true;
      of.push_back(s);
    }
  }
  return of;
}

// The setpoint shows the board's value, read again under the setpoint's
// lock, so that a write of the record meanwhile is not undone.
void showBoard(const Setpoint &s) {
  dbScanLock(s.prec);
  auto *p = static_cast<Pvt<OutFunction> *>(s.prec->dpvt);
  int value = 0;
  bool read = false;
  {
    Locked board(p->board->tableBoard());
    if (board.regs() != nullptr) {
      value = p->fn->op.readBack(contextOf(p, board.regs()));
      read = true;
    }
  }
  if (read) {
    s.show(s.prec, value);
    p->held = value;
  }
  dbScanUnlock(s.prec);
}

// The look found the read-back's word changed, or read it for the first
// time: each setpoint of the word shows the board's value.
void followSetpoints(void *arg) {
  for (const Setpoint &s : static_cast<Pvt<InFunction> *>(arg)->setpoints)
    showBoard(s);
}

// A setpoint of the board's registers that no read-back follows for it (a
// generator's control bits, a code's mapping actions, the outputs' switch,
// ...) follows the board by itself where its record asks with the info tag
// kelFollow: the look reads its value as its read-back would, and the
// setpoint shows it when it changed.
constexpr const char *kFollowTag = "kelFollow";
int ownValue(void *arg, volatile KelErRegs *pEr) {
  const auto *s = static_cast<const Setpoint *>(arg);
  auto *p = static_cast<Pvt<OutFunction> *>(s->prec->dpvt);
  return p->fn->op.readBack(contextOf(p, pEr));
}
void followOwn(void *arg) { showBoard(*static_cast<const Setpoint *>(arg)); }

// Once the read-backs have taken their setpoints (iocInit's scan lists,
// built after every record's init), the others follow by themselves.
void followTheOthers(initHookState state) {
  if (state != initHookAfterScanInit)
    return;
  for (const Setpoint &s : setpoints()) {
    const auto *p = static_cast<const Pvt<OutFunction> *>(s.prec->dpvt);
    if (!s.byReadBack && p != nullptr && p->fn->op.from == From::Board && tagged(s.prec, kFollowTag))
      followBoard(p->board->tableBoard(), ownValue, new Setpoint(s), followOwn);
  }
}

void addSetpoint(dbCommon *prec, void (*show)(dbCommon *, int)) {
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    initHookRegister(followTheOthers);
  }
  setpoints().push_back({prec, show});
}

template <class F> long ioIntInfo(int detach, dbCommon *prec, IOSCANPVT *scan) {
  auto *p = static_cast<Pvt<F> *>(prec->dpvt);
  if (p == nullptr)
    return S_dev_NoInit;
  if constexpr (std::is_same_v<F, InFunction>) {
    if (follows(p)) {
      if (p->followScan == nullptr) {
        p->setpoints = setpointsOf(p);
        p->followScan = followBoard(p->board->tableBoard(), followedValue, p,
                                    p->setpoints.empty() ? nullptr : followSetpoints);
      }
      *scan = p->followScan;
      return 0;
    }
  }
  switch (p->fn->intr) {
  case Intr::None:
  case Intr::Heartbeat:
    errlogPrintf("devKel: record %s: function %s has no interrupt, SCAN \"I/O Intr\" is refused\n",
                 prec->name, p->fn->name);
    return S_dev_badSignal;
  case Intr::Event:
    *scan = p->board->eventScan(p->arg[0]);
    p->board->bind(p->arg[0], prec, detach == 0);
    break;
  default:
    *scan = p->board->sourceScan(sourceOf(p->fn->intr));
    break;
  }
  return 0;
}

// TSE -2 ("time from device"): the board time of what was read, else now.
void stamp(dbCommon *prec, bool known, const epicsTimeStamp &ts) {
  if (prec->tse != epicsTimeEventDeviceTime)
    return;
  if (known)
    prec->time = ts;
  else
    epicsTimeGetCurrent(&prec->time);
}

// A board closed since iocInit: the record goes into alarm, nothing is
// accessed.
void closed(dbCommon *prec) { recGblSetSevr(prec, COMM_ALARM, INVALID_ALARM); }

// Writes value through the record's function: in range under the board's
// lock, else an alarm and no access. True when written; the record then
// holds value, else it is to show the value held before. A record of TSE
// -2 gets the time of the write.
bool writeOut(dbCommon *prec, Pvt<OutFunction> *p, long value) {
  stamp(prec, false, {});
  if (value < p->fn->op.lo || value > p->fn->op.hi ||
      (p->fn->op.only != 0 && (static_cast<uint32_t>(value) & ~p->fn->op.only) != 0)) {
    recGblSetSevr(prec, WRITE_ALARM, INVALID_ALARM);
    return false;
  }
  Locked board(p->board->tableBoard());
  if (board.regs() == nullptr) {
    closed(prec);
    return false;
  }
  p->fn->op.write(contextOf(p, board.regs()), static_cast<int>(value));
  p->held = value;
  followNow();
  return true;
}

// Reads through an input function into *value, with its board time if it
// has one. False, *value untouched, when the board's registers are to be
// read but the board is closed.
bool readIn(dbCommon *prec, Pvt<InFunction> *p, int *value) {
  if (p->fn->op.from == From::Records) {
    *value = p->fn->op.read(contextOf(p, nullptr));
  } else {
    Locked board(p->board->tableBoard());
    if (board.regs() == nullptr) {
      closed(prec);
      return false;
    }
    *value = p->fn->op.read(contextOf(p, board.regs()));
  }
  epicsTimeStamp ts{};
  const bool known = p->fn->op.time != nullptr && p->fn->op.time(contextOf(p, nullptr), &ts);
  stamp(prec, known, ts);
  return true;
}

// The info tag of an output record that starts with the board's value even
// though it is processed at iocInit (PINI): it writes back the value read,
// or the one a restore put in its place after the records' init.
constexpr const char *kReadBackTag = "kelReadBack";

// An output record starts with the board's value, unless it writes its own
// loaded value at iocInit (PINI without the tag above); false when it does
// not, or the board is closed.
bool readBackAtInit(const dbCommon *prec, Pvt<OutFunction> *p, long *value) {
  if (prec->pini != menuPiniNO && !tagged(prec, kReadBackTag))
    return false;
  Locked board(p->board->tableBoard());
  if (board.regs() == nullptr)
    return false;
  *value = p->fn->op.readBack(contextOf(p, board.regs()));
  return true;
}

// A setpoint that follows the board shows the board's value as a write of
// it would have left the record, posted to its monitors: no write, no
// processing, no alarm.
void stampShown(dbCommon *prec) {
  recGblGetTimeStamp(prec);
  stamp(prec, false, {});
}

void showBo(dbCommon *prec, int value) {
  auto *rec = reinterpret_cast<boRecord *>(prec);
  const epicsEnum16 val = value != 0;
  if (rec->val == val)
    return;
  rec->val = rec->mlst = rec->lalm = val;
  rec->rval = rec->oraw = val != 0 && rec->mask != 0 ? rec->mask : val;
  stampShown(prec);
  db_post_events(prec, &rec->val, DBE_VALUE | DBE_LOG);
  db_post_events(prec, &rec->rval, DBE_VALUE | DBE_LOG);
}

void showLongout(dbCommon *prec, int value) {
  auto *rec = reinterpret_cast<longoutRecord *>(prec);
  if (rec->val == value)
    return;
  rec->val = rec->mlst = rec->alst = value;
  stampShown(prec);
  db_post_events(prec, &rec->val, DBE_VALUE | DBE_LOG);
}

// bo
long boInit(dbCommon *prec) {
  auto *rec = reinterpret_cast<boRecord *>(prec);
  auto *p = attach(prec, rec->out, boFunctions);
  if (p == nullptr)
    return 2; // VAL stays as loaded
  addSetpoint(prec, showBo);
  long value;
  if (!readBackAtInit(prec, p, &value)) {
    p->held = rec->val;
    return 2;
  }
  p->held = value;
  rec->rval = static_cast<epicsUInt32>(value);
  definedAtInit(prec);
  return 0;
}

long boWrite(boRecord *rec) {
  auto *prec = reinterpret_cast<dbCommon *>(rec);
  auto *p = pvtOf<OutFunction>(rec);
  if (inactive(prec) || writeOut(prec, p, rec->rval != 0))
    return 0;
  rec->val = static_cast<epicsEnum16>(p->held);
  rec->rval = static_cast<epicsUInt32>(p->held);
  return 0;
}

// bi
long biInit(dbCommon *prec) {
  attach(prec, reinterpret_cast<biRecord *>(prec)->inp, biFunctions);
  return 0;
}

long biRead(biRecord *rec) {
  auto *prec = reinterpret_cast<dbCommon *>(rec);
  int value;
  if (inactive(prec) || !readIn(prec, pvtOf<InFunction>(rec), &value))
    return 2; // VAL kept
  rec->rval = static_cast<epicsUInt32>(value);
  return 0;
}

// What an output function readies on the board at the record's init.
void readyAtInit(Pvt<OutFunction> *p) {
  if (p->fn->op.atInit == nullptr)
    return;
  Locked board(p->board->tableBoard());
  if (board.regs() != nullptr)
    p->fn->op.atInit(contextOf(p, board.regs()));
}

// longout
long longoutInit(dbCommon *prec) {
  auto *rec = reinterpret_cast<longoutRecord *>(prec);
  auto *p = attach(prec, rec->out, longoutFunctions);
  long value;
  if (p == nullptr)
    return 0;
  addSetpoint(prec, showLongout);
  readyAtInit(p);
  if (!readBackAtInit(prec, p, &value)) {
    p->held = rec->val;
    return 0;
  }
  p->held = rec->val = static_cast<epicsInt32>(value);
  definedAtInit(prec);
  return 0;
}

long longoutWrite(longoutRecord *rec) {
  auto *prec = reinterpret_cast<dbCommon *>(rec);
  auto *p = pvtOf<OutFunction>(rec);
  if (!inactive(prec) && !writeOut(prec, p, rec->val))
    rec->val = static_cast<epicsInt32>(p->held);
  return 0;
}

// longin and int64in: one function table; int64in shows the 32-bit words
// (registers, counters) unsigned.
long longinInit(dbCommon *prec) {
  attach(prec, reinterpret_cast<longinRecord *>(prec)->inp, longinFunctions);
  return 0;
}

long longinRead(longinRecord *rec) {
  auto *prec = reinterpret_cast<dbCommon *>(rec);
  int value;
  if (inactive(prec) || !readIn(prec, pvtOf<InFunction>(rec), &value))
    return 0;
  rec->val = value;
  rec->udf = FALSE;
  return 0;
}

long int64inInit(dbCommon *prec) {
  attach(prec, reinterpret_cast<int64inRecord *>(prec)->inp, longinFunctions);
  return 0;
}

long int64inRead(int64inRecord *rec) {
  auto *prec = reinterpret_cast<dbCommon *>(rec);
  int value;
  if (inactive(prec) || !readIn(prec, pvtOf<InFunction>(rec), &value))
    return 0;
  rec->val = static_cast<uint32_t>(value);
  return 0;
}

// ao: the event clock. A new rate from elsewhere (the console) is put to
// the record as a caput would, so that it shows the rate and its forward
// links convert with it; the put writes the same rate back, which changes
// nothing.
struct ClockFollower {
  epicsCallback cb;
  DBADDR val;
  kelBoard *tb;
  bool writing; // the record sets the rate now; board lock held
};

void followClock(epicsCallback *cb) {
  auto *f = static_cast<ClockFollower *>(cb->user);
  double hz;
  {
    Locked board(f->tb);
    hz = kelBoardClockHz(f->tb);
  }
  dbPutField(&f->val, DBR_DOUBLE, &hz, 1);
}

void onClock(void *arg, kelBoard *, double) {
  auto *f = static_cast<ClockFollower *>(arg);
  if (!f->writing && interruptAccept)
    callbackRequest(&f->cb);
}

// The clock rate's record follows the table's rate; false (the record
// disabled) when it cannot.
bool followTheClock(dbCommon *prec, Pvt<RealOutFunction> *p) {
  auto *f = new ClockFollower{};
  f->tb = p->board->tableBoard();
  char name[PVNAME_STRINGSZ + 4];
  snprintf(name, sizeof name, "%s.VAL", prec->name);
  if (dbNameToAddr(name, &f->val) != 0) {
    delete f;
    delete p;
    disable(prec, "its VAL field has no address");
    return false;
  }
  callbackSetCallback(followClock, &f->cb);
  callbackSetUser(f, &f->cb);
  callbackSetPriority(priorityLow, &f->cb);
  p->follower = f;
  Locked board(f->tb);
  kelBoardWatchClock(f->tb, onClock, f);
  return true;
}

long aoInit(dbCommon *prec) {
  auto *rec = reinterpret_cast<aoRecord *>(prec);
  auto *p = attach(prec, rec->out, aoFunctions);
  if (p == nullptr || (p->fn->op.followsClock && !followTheClock(prec, p)))
    return 2;
  if (prec->pini == menuPiniNO) {
    Locked board(p->board->tableBoard());
    rec->val = p->fn->op.readBack(contextOf(p, nullptr));
    definedAtInit(prec);
  }
  return 2; // no conversion
}

long aoWrite(aoRecord *rec) {
  auto *prec = reinterpret_cast<dbCommon *>(rec);
  auto *p = pvtOf<RealOutFunction>(rec);
  if (inactive(prec))
    return 0;
  const Context c = contextOf(p, nullptr);
  Locked board(p->board->tableBoard());
  if (!(rec->oval >= p->fn->op.lo && rec->oval <= p->fn->op.hi)) {
    recGblSetSevr(prec, WRITE_ALARM, INVALID_ALARM);
  } else if (p->follower != nullptr) {
    p->follower->writing = true;
    p->fn->op.write(c, rec->oval);
    p->follower->writing = false;
  } else {
    p->fn->op.write(c, rec->oval);
  }
  followNow();
  rec->val = rec->oval = p->fn->op.readBack(c);
  return 0;
}

// ai and stringin: what the records' side holds, no lock and no
// conversion; done is what the read routine returns (ai: 2, no conversion).
void store(aiRecord *rec, const RealInOp &op, const Context &c) { rec->val = op.read(c); }
void store(stringinRecord *rec, const TextInOp &op, const Context &c) {
  op.read(c, rec->val, sizeof rec->val);
}

template <class Rec, const auto &Functions> long sideInit(dbCommon *prec) {
  attach(prec, reinterpret_cast<Rec *>(prec)->inp, Functions);
  return 0;
}

template <class Rec, class F, long Done> long sideRead(Rec *rec) {
  auto *prec = reinterpret_cast<dbCommon *>(rec);
  if (inactive(prec))
    return Done;
  auto *p = pvtOf<F>(rec);
  store(rec, p->fn->op, contextOf(p, nullptr));
  rec->udf = FALSE;
  stamp(prec, false, {});
  return Done;
}

// Data buffers: bytes only.
bool bytesOnly(dbCommon *prec, epicsEnum16 ftvl) {
  if (ftvl == menuFtypeCHAR || ftvl == menuFtypeUCHAR)
    return true;
  delete static_cast<Pvt<DbufFunction> *>(prec->dpvt);
  disable(prec, "a data buffer record needs FTVL CHAR or UCHAR");
  return false;
}

// Sends the record's bytes; a send that the board refuses (not ready, bad
// size) puts the record in alarm.
void send(dbCommon *prec, Pvt<DbufFunction> *p, const void *bytes, epicsUInt32 n) {
  int sent;
  stamp(prec, false, {});
  {
    Locked board(p->board->tableBoard());
    if (board.regs() == nullptr) {
      closed(prec);
      return;
    }
    sent = EvrSendTxDBuf(board.regs(), static_cast<const char *>(bytes), static_cast<int>(n));
  }
  if (sent < 0)
    recGblSetSevr(prec, WRITE_ALARM, INVALID_ALARM);
}

void startTransmit(Pvt<DbufFunction> *p) {
  Locked board(p->board->tableBoard());
  if (board.regs() != nullptr &&
      (static_cast<uint32_t>(EvrGetTxDBufStatus(board.regs())) & EVR_TXDBUF_TXDBMODE) == 0)
    EvrSetTxDBufMode(board.regs(), 1);
}

// A data buffer record attached and of bytes; nullptr when disabled.
template <size_t N>
Pvt<DbufFunction> *attachBuffer(dbCommon *prec, const DBLINK &link, const DbufFunction (&functions)[N],
                                epicsEnum16 ftvl) {
  Pvt<DbufFunction> *p = attach(prec, link, functions);
  if (p == nullptr || !bytesOnly(prec, ftvl))
    return nullptr;
  if (p->fn->op.kind == Dbuf::Send)
    startTransmit(p);
  // Nothing received or sent yet: an empty array, no alarm.
  definedAtInit(prec);
  return p;
}

long waveformInit(dbCommon *prec) {
  auto *rec = reinterpret_cast<waveformRecord *>(prec);
  attachBuffer(prec, rec->inp, waveformFunctions, rec->ftvl);
  return 0;
}

// A received buffer: the one delivered to the records last (none yet:
// empty); one the board flagged bad arrives all the same, in alarm.
long waveformRead(waveformRecord *rec) {
  auto *prec = reinterpret_cast<dbCommon *>(rec);
  if (inactive(prec))
    return 0;
  auto *p = pvtOf<DbufFunction>(rec);
  if (p->fn->op.kind == Dbuf::Send) {
    send(prec, p, rec->bptr, rec->nord);
    return 0;
  }
  bool bad = false;
  const int size = p->board->lastDataBuffer(static_cast<char *>(rec->bptr), rec->nelm, &bad);
  if (size < 0) {
    rec->nord = 0;
    stamp(prec, false, {});
    return 0;
  }
  if (bad)
    recGblSetSevr(prec, READ_ALARM, INVALID_ALARM);
  else if (static_cast<epicsUInt32>(size) > rec->nelm)
    recGblSetSevr(prec, READ_ALARM, MINOR_ALARM); // cut to NELM
  rec->nord = static_cast<epicsUInt32>(size) < rec->nelm ? static_cast<epicsUInt32>(size) : rec->nelm;
  stamp(prec, false, {});
  return 0;
}

long aaoInit(dbCommon *prec) {
  auto *rec = reinterpret_cast<aaoRecord *>(prec);
  attachBuffer(prec, rec->out, aaoFunctions, rec->ftvl);
  return 0;
}

long aaoWrite(aaoRecord *rec) {
  auto *prec = reinterpret_cast<dbCommon *>(rec);
  if (!inactive(prec))
    send(prec, pvtOf<DbufFunction>(rec), rec->bptr, rec->nord);
  return 0;
}

// The device support entry tables: the common part and the record type's
// read or write routine.
template <class Rec> struct Dset {
  typed_dset common;
  long (*io)(Rec *);
};

template <class Rec, class F> constexpr Dset<Rec> dsetOf(long (*init)(dbCommon *), long (*io)(Rec *)) {
  return {{5, nullptr, nullptr, init, ioIntInfo<F>}, io};
}

// ai and ao: one entry more, the linear conversion, which they have none of.
template <class Rec> struct RealDset {
  typed_dset common;
  long (*io)(Rec *);
  long (*linconv)(Rec *, int);
};

template <class Rec, class F>
constexpr RealDset<Rec> realDsetOf(long (*init)(dbCommon *), long (*io)(Rec *)) {
  return {{6, nullptr, nullptr, init, ioIntInfo<F>}, io, nullptr};
}

} // namespace

} // namespace devkel

using devkel::dsetOf;
using devkel::InFunction;
using devkel::OutFunction;

extern "C" {
devkel::Dset<boRecord> devBoKel = dsetOf<boRecord, OutFunction>(devkel::boInit, devkel::boWrite);
devkel::Dset<biRecord> devBiKel = dsetOf<biRecord, InFunction>(devkel::biInit, devkel::biRead);
devkel::Dset<longoutRecord> devLoKel =
    dsetOf<longoutRecord, OutFunction>(devkel::longoutInit, devkel::longoutWrite);
devkel::Dset<longinRecord> devLiKel =
    dsetOf<longinRecord, InFunction>(devkel::longinInit, devkel::longinRead);
devkel::Dset<int64inRecord> devI64inKel =
    dsetOf<int64inRecord, InFunction>(devkel::int64inInit, devkel::int64inRead);
devkel::RealDset<aoRecord> devAoKel =
    devkel::realDsetOf<aoRecord, devkel::RealOutFunction>(devkel::aoInit, devkel::aoWrite);
devkel::RealDset<aiRecord> devAiKel = devkel::realDsetOf<aiRecord, devkel::RealInFunction>(
    devkel::sideInit<aiRecord, devkel::aiFunctions>, devkel::sideRead<aiRecord, devkel::RealInFunction, 2>);
devkel::Dset<stringinRecord> devSiKel = dsetOf<stringinRecord, devkel::TextInFunction>(
    devkel::sideInit<stringinRecord, devkel::stringinFunctions>,
    devkel::sideRead<stringinRecord, devkel::TextInFunction, 0>);
devkel::Dset<waveformRecord> devWfKel =
    dsetOf<waveformRecord, devkel::DbufFunction>(devkel::waveformInit, devkel::waveformRead);
devkel::Dset<aaoRecord> devAaoKel =
    dsetOf<aaoRecord, devkel::DbufFunction>(devkel::aaoInit, devkel::aaoWrite);
}
epicsExportAddress(dset, devBoKel);
epicsExportAddress(dset, devBiKel);
epicsExportAddress(dset, devLoKel);
epicsExportAddress(dset, devLiKel);
epicsExportAddress(dset, devI64inKel);
epicsExportAddress(dset, devAoKel);
epicsExportAddress(dset, devAiKel);
epicsExportAddress(dset, devSiKel);
epicsExportAddress(dset, devWfKel);
epicsExportAddress(dset, devAaoKel);
