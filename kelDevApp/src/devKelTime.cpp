// devKelTime.cpp - times in microseconds over the board's timing words: ao
// and ai records of DTYP "Kel time".
//
// An ao takes a time and writes the nearest whole number of steps through
// its OUT link into the record of the word (a pulse generator's delay or
// width), which writes the board; an ai reads the word's record through its
// INP link, as the 32-bit word the board holds (unsigned), and shows it in
// microseconds. The step is named by the record's info tag kelStep:
//
//   "<board> tick"            one tick of the board's event clock
//   "<board> pulseStep <n>"   one step of pulse generator n: its prescaler
//                             word p of ticks (a word of 0 counts as 1)
//
// and is taken from the board table's clock rate and the board's prescaler
// word at each processing, so that a time follows both as they are now.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <alarm.h>
#include <dbAccess.h>
#include <dbEvent.h>
#include <dbLock.h>
#include <dbStaticLib.h>
#include <devSup.h>
#include <errlog.h>
#include <recGbl.h>

#include <aiRecord.h>
#include <aoRecord.h>

#include <epicsExport.h>

#include "devKelBoard.h"
#include "devKelFollow.h"
#include "devKelLink.h"
#include "devKelTime.h"

namespace devkel {

namespace {

constexpr const char *kStepTag = "kelStep";
constexpr double kMicrosecondsPerSecond = 1e6;
constexpr double kMaxSteps = 2147483647; // a timing word the records take

enum class Step { Tick, Pulse };

struct StepFunction {
  const char *name;
  Step step;
  int nargs;
  const ArgRange *range[kMaxArgs];
};

const StepFunction kSteps[] = {
    {"tick", Step::Tick, 0, {}},
    {"pulseStep", Step::Pulse, 1, {&kPulse}},
};

// The state of one record, in dpvt; an ao's word: the word's record as it
// was written or followed last, with the steps in a microsecond then.
struct TimePvt {
  Board *board;
  Step step;
  int pulse;
  epicsUInt32 word = 0;
  double perUs = 0;
  bool seen = false;
  DBADDR target{}; // an ao's word's record, read without processing it
};

// A record that cannot be attached: one line naming it and why; it then
// processes into LINK INVALID alarm and touches nothing.
void disable(dbCommon *prec, const char *why) {
  errlogPrintf("devKel: record %s disabled: %s\n", prec->name, why);
  prec->dpvt = nullptr;
}

// The record's kelStep tag into text; false when it has none.
bool stepTag(dbCommon *prec, char *text, size_t len) {
  DBENTRY entry;
  dbInitEntry(pdbbase, &entry);
  bool found = dbFindRecord(&entry, prec->name) == 0 && dbFindInfo(&entry, kStepTag) == 0;
  if (found)
    snprintf(text, len, "%s", dbGetInfoString(&entry));
  dbFinishEntry(&entry);
  return found;
}

long timeInit(dbCommon *prec) {
  char text[128], why[320];
  if (!stepTag(prec, text, sizeof text)) {
    disable(prec, "it has no info tag kelStep, \"<board> tick\" or \"<board> pulseStep <n>\"");
    return 0;
  }
  Link parsed;
  if (!parseLink(text, &parsed, why, sizeof why)) {
    disable(prec, why);
    return 0;
  }
  const StepFunction *fn = nullptr;
  for (const StepFunction &f : kSteps)
    if (strcmp(f.name, parsed.function) == 0)
      fn = &f;
  if (fn == nullptr) {
    snprintf(why, sizeof why, "unknown step \"%s\" in its kelStep tag \"%s\"", parsed.function, text);
    disable(prec, why);
    return 0;
  }
  if (!checkArgs(parsed, fn->range, fn->nargs, why, sizeof why)) {
    disable(prec, why);
    return 0;
  }
  Board *board = Board::find(parsed.board);
  if (board == nullptr) {
    snprintf(why, sizeof why, "no board \"%s\" is open (kelStep tag \"%s\")", parsed.board, text);
    disable(prec, why);
    return 0;
  }
  prec->dpvt = new TimePvt{board, fn->step, fn->nargs > 0 ? parsed.arg[0] : 0};
  return 0;
}

// Steps of the record's kind in one microsecond, now; false while the board
// is closed.
bool stepsPerMicrosecond(const TimePvt &t, double *perUs) {
  Locked board(t.board->tableBoard());
  if (board.regs() == nullptr)
    return false;
  double ticks = 1;
  if (t.step == Step::Pulse) {
    const auto word = static_cast<uint32_t>(EvrGetPulsePresc(board.regs(), t.pulse));
    ticks = word > 1 ? word : 1;
  }
  *perUs = kelBoardClockHz(t.board->tableBoard()) / (kMicrosecondsPerSecond * ticks);
  return true;
}

// A processing that finds the record disabled, or its board closed, ends
// in alarm; false then.
bool usable(dbCommon *prec, double *perUs) {
  auto *t = static_cast<TimePvt *>(prec->dpvt);
  if (t == nullptr) {
    recGblSetSevr(prec, LINK_ALARM, INVALID_ALARM);
    return false;
  }
  if (!stepsPerMicrosecond(*t, perUs)) {
    recGblSetSevr(prec, COMM_ALARM, INVALID_ALARM);
    return false;
  }
  return true;
}

long aoTimeWrite(aoRecord *rec) {
  auto *prec = reinterpret_cast<dbCommon *>(rec);
  double perUs;
  if (!usable(prec, &perUs))
    return 0;
  const double steps = nearestWhole(rec->oval * perUs);
  if (!(steps >= 0)) {
    recGblSetSevr(prec, LOLO_ALARM, INVALID_ALARM);
    return 0;
  }
  if (steps > kMaxSteps) {
    recGblSetSevr(prec, HIHI_ALARM, INVALID_ALARM);
    return 0;
  }
  rec->rval = static_cast<epicsInt32>(steps);
  if (dbPutLink(&rec->out, DBR_LONG, &rec->rval, 1) != 0) {
    recGblSetSevr(prec, LINK_ALARM, INVALID_ALARM);
    return 0;
  }
  auto *t = static_cast<TimePvt *>(prec->dpvt);
  t->word = static_cast<epicsUInt32>(rec->rval);
  t->perUs = perUs;
  t->seen = true;
  return 0;
}

// An ao follows its word's record and its step: a new word there (written
// as ticks, as the other form of the time, or followed from the board), a
// new prescaler word of its step or a new clock makes its time the word's,
// posted to its monitors; nothing is written. A time refused, which changed
// neither, stays as asked.
void followWord(void *arg) {
  auto *rec = static_cast<aoRecord *>(arg);
  auto *prec = reinterpret_cast<dbCommon *>(rec);
  dbScanLock(prec);
  auto *t = static_cast<TimePvt *>(prec->dpvt);
  epicsUInt32 word;
  double perUs;
  if (dbGet(&t->target, DBR_ULONG, &word, nullptr, nullptr, nullptr) == 0 &&
      stepsPerMicrosecond(*t, &perUs)) {
    if (t->seen && (word != t->word || perUs != t->perUs)) {
      rec->val = rec->oval = rec->pval = rec->mlst = rec->alst = static_cast<double>(word) / perUs;
      recGblGetTimeStamp(prec);
      db_post_events(prec, &rec->val, DBE_VALUE | DBE_LOG);
    }
    t->word = word;
    t->perUs = perUs;
    t->seen = true;
  }
  dbScanUnlock(prec);
}

long aiTimeRead(aiRecord *rec) {
  auto *prec = reinterpret_cast<dbCommon *>(rec);
  constexpr long kNoConversion = 2;
  epicsUInt32 word;
  if (dbGetLink(&rec->inp, DBR_ULONG, &word, nullptr, nullptr) != 0) {
    recGblSetSevr(prec, LINK_ALARM, INVALID_ALARM);
    return kNoConversion;
  }
  double perUs;
  if (!usable(prec, &perUs))
    return kNoConversion;
  rec->val = static_cast<double>(word) / perUs;
  rec->udf = FALSE;
  return kNoConversion;
}

long aoTimeInit(dbCommon *prec) {
  timeInit(prec);
  auto *t = static_cast<TimePvt *>(prec->dpvt);
  auto *rec = reinterpret_cast<aoRecord *>(prec);
  // A word's record in this IOC is followed; one of another (a Channel
  // Access link) is not.
  if (t != nullptr && rec->out.type == DB_LINK &&
      dbNameToAddr(rec->out.value.pv_link.pvname, &t->target) == 0)
    followSetpoint(followWord, prec);
  return 2; // VAL as loaded, no conversion
}

template <class Rec> struct TimeDset {
  typed_dset common;
  long (*io)(Rec *);
  long (*linconv)(Rec *, int);
};

} // namespace

// The product of a decimal time and a rate misses an exact half by a few
// units in its last place (0.145 us at 100 MHz gives 14.499999999999998):
// within four of them of a half, it counts as the half.
double nearestWhole(double x) {
  const double whole = std::trunc(x);
  if (std::fabs(std::fabs(x - whole) - 0.5) <= 4 * DBL_EPSILON * std::fabs(x))
    return whole + std::copysign(1.0, x);
  return std::round(x);
}

} // namespace devkel

extern "C" {
devkel::TimeDset<aoRecord> devAoKelTime = {
    {6, nullptr, nullptr, devkel::aoTimeInit, nullptr}, devkel::aoTimeWrite, nullptr};
devkel::TimeDset<aiRecord> devAiKelTime = {
    {6, nullptr, nullptr, devkel::timeInit, nullptr}, devkel::aiTimeRead, nullptr};
}
epicsExportAddress(dset, devAoKelTime);
epicsExportAddress(dset, devAiKelTime);
