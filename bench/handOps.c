/*
 * handOps.c - the register operations written by hand (see handOps.h). Each
 * register access is spelled out: a volatile load or store of the window
 * and __builtin_bswap32 or __builtin_bswap16, the data buffers a volatile
 * byte at a time. The dumps print with the library's printf calls, so that
 * they differ only around them.
 */
#include "handOps.h"

#include <stdio.h>

/* The cast folds the lower bound into the one comparison: a ram of -1 becomes 4294967295 and
   fails, so just 0 and 1 pass. */
#define RAM_OK(ram) ((unsigned)(ram) < 2u)
/* Accepts 1 to 255. Code 0 wraps to 4294967295 when 1u is subtracted and fails, and 256 gives 255
   and fails too. The getters take code 0 as well, through mapEntry. */
#define CODE_OK(code) ((unsigned)(code)-1u < 255u)

/* ---- identification and receiver control ---------------------------------- */

/* A level bit of Control set (on non-zero) or cleared, the others as read. */
static inline void controlLevel(volatile KelErRegs *pEr, uint32_t bit, int on) {
  /* The masks are in host order and the window holds the opposite byte order, so a value is
     swapped after the load and again before the store. The bit is cleared first, which lets both
     outcomes below start from the same word. */
  uint32_t c = __builtin_bswap32(pEr->Control) & ~bit;
  pEr->Control = __builtin_bswap32(on ? c | bit : c);
}

/* The field is masked in host order, then moved down 24 bits, so the result is a small number and
   not a flag in place. */
int handEvrGetFormFactor(volatile KelErRegs *pEr) {
  return (int)((__builtin_bswap32(pEr->FPGAVersion) & EVR_FPGAVERSION_FORMFACTOR) >> 24);
}

/* Costs a read, a write and a second read. The result is the bit as the register shows it after
   the write, in its own position, so test it against zero and not against 1. */
int handEvrEnable(volatile KelErRegs *pEr, int state) {
  controlLevel(pEr, EVR_CTRL_MSEN, state);
  return (int)(__builtin_bswap32(pEr->Control) & EVR_CTRL_MSEN);
}

int handEvrGetEnable(volatile KelErRegs *pEr) {
  return (int)(__builtin_bswap32(pEr->Control) & EVR_CTRL_MSEN);
}

int handEvrOutputEnable(volatile KelErRegs *pEr, int state) {
  controlLevel(pEr, EVR_CTRL_OUTEN, state);
  return (int)(__builtin_bswap32(pEr->Control) & EVR_CTRL_MSEN);
}

int handEvrEnableEventForwarding(volatile KelErRegs *pEr, int enable) {
  controlLevel(pEr, EVR_CTRL_FWD, enable);
  return (int)(__builtin_bswap32(pEr->Control) & EVR_CTRL_FWD);
}

int handEvrGetEventForwarding(volatile KelErRegs *pEr) {
  return (int)(__builtin_bswap32(pEr->Control) & EVR_CTRL_FWD);
}

/* Returns 1 or 0 for the flag as it stood before any clearing. The write happens only if clear is
   non-zero and the flag was seen, so a call that finds no violation is a single read. */
int handEvrGetViolation(volatile KelErRegs *pEr, int clear) {
  int v = (__builtin_bswap32(pEr->IrqFlag) & EVR_IRQ_VIO) != 0;
  if (clear && v)
    pEr->IrqFlag = __builtin_bswap32(EVR_IRQ_VIO);
  return v;
}

/* ---- event mapping RAM ------------------------------------------------------- */

int handEvrMapRamEnable(volatile KelErRegs *pEr, int ram, int enable) {
  if (!RAM_OK(ram))
    return -1;
  /* Both bits are dropped first, so ram 0 and a disabled map need no branch of their own. */
  uint32_t c = __builtin_bswap32(pEr->Control) & ~(EVR_CTRL_MAPSEL | EVR_CTRL_MAPENA);
  if (ram == 1)
    c |= EVR_CTRL_MAPSEL;
  /* Only the value 1 enables. An enable of 2 leaves the map disabled, unlike the functions built
     on controlLevel, where any non-zero argument sets the bit. */
  if (enable == 1)
    c |= EVR_CTRL_MAPENA;
  pEr->Control = __builtin_bswap32(c);
  /* This is the word just computed, not a read back, so it does not show whether the register took
     it. An extra read here would change the access sequence that checkOps compares. */
  return (int)c;
}

/* The three numbers are independent, and one outside 0 to 31 leaves its word untouched. A trig of
   3 with set and clear at -1 costs one read and one write and ORs 0x8 into PulseTrigger. Such
   skipped numbers still return 0; only a bad ram or code gives -1. */
int handEvrSetPulseMap(volatile KelErRegs *pEr, int ram, int code, int trig, int set, int clear) {
  if (!RAM_OK(ram) || !CODE_OK(code))
    return -1;
  volatile MapRamItemStruct *e = &pEr->MapRam[ram][code];
  /* The range test also guards the shift, which C leaves undefined for a 32-bit value at 32 or
     more. */
  if ((unsigned)trig < 32u)
    e->PulseTrigger = __builtin_bswap32(__builtin_bswap32(e->PulseTrigger) | 1u << trig);
  if ((unsigned)set < 32u)
    e->PulseSet = __builtin_bswap32(__builtin_bswap32(e->PulseSet) | 1u << set);
  if ((unsigned)clear < 32u)
    e->PulseClear = __builtin_bswap32(__builtin_bswap32(e->PulseClear) | 1u << clear);
  return 0;
}

/* Mirror of handEvrSetPulseMap with the same range rules: it removes the named bits and keeps the
   rest. A trig of 3 ANDs PulseTrigger with 0xFFFFFFF7. Passing numbers outside 0 to 31 does not
   clear a whole word. */
int handEvrClearPulseMap(volatile KelErRegs *pEr, int ram, int code, int trig, int set, int clear) {
  if (!RAM_OK(ram) || !CODE_OK(code))
    return -1;
  volatile MapRamItemStruct *e = &pEr->MapRam[ram][code];
  if ((unsigned)trig < 32u)
    e->PulseTrigger = __builtin_bswap32(__builtin_bswap32(e->PulseTrigger) & ~(1u << trig));
  if ((unsigned)set < 32u)
    e->PulseSet = __builtin_bswap32(__builtin_bswap32(e->PulseSet) & ~(1u << set));
  if ((unsigned)clear < 32u)
    e->PulseClear = __builtin_bswap32(__builtin_bswap32(e->PulseClear) & ~(1u << clear));
  return 0;
}

/* One IntEvent bit of entry [ram][code], set or cleared. */
static inline int intEventBit(volatile KelErRegs *pEr, int ram, int code, uint32_t bit, int enable) {
  /* Code 0 is refused here, although handEvrGetMapIntEvent can read that entry. */
  if (!RAM_OK(ram) || !CODE_OK(code))
    return -1;
  volatile uint32_t *w = &pEr->MapRam[ram][code].IntEvent;
  /* The word is loaded once and stored once, even when the bit already has the wanted value.
     Skipping the redundant store would change the access count. */
  uint32_t v = __builtin_bswap32(*w);
  *w = __builtin_bswap32(enable ? v | bit : v & ~bit);
  return 0;
}

/* This and the similar setters below differ just in the bit they hand to intEventBit. Any non-zero
   enable sets it, the entry's other actions stay as read, and the result is 0, or -1 for a bad ram
   or code. */
int handEvrSetFIFOEvent(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return intEventBit(pEr, ram, code, EVR_MAP_SAVE, enable);
}
int handEvrSetLatchEvent(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return intEventBit(pEr, ram, code, EVR_MAP_LTS, enable);
}
int handEvrSetLedEvent(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return intEventBit(pEr, ram, code, EVR_MAP_LED, enable);
}
int handEvrSetForwardEvent(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return intEventBit(pEr, ram, code, EVR_MAP_FWD, enable);
}
int handEvrSetLogEvent(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return intEventBit(pEr, ram, code, EVR_MAP_LOGEVT, enable);
}
int handEvrSetLogStopEvent(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return intEventBit(pEr, ram, code, EVR_MAP_STOPLOG, enable);
}
int handEvrSetSec0Event(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return intEventBit(pEr, ram, code, EVR_MAP_SEC0, enable);
}
int handEvrSetSec1Event(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return intEventBit(pEr, ram, code, EVR_MAP_SEC1, enable);
}
int handEvrSetTimestampClockEvent(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return intEventBit(pEr, ram, code, EVR_MAP_TSCLK, enable);
}
int handEvrSetResetTimestampEvent(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return intEventBit(pEr, ram, code, EVR_MAP_RESTS, enable);
}
int handEvrSetResetPrescalerEvent(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return intEventBit(pEr, ram, code, EVR_MAP_RESPRSC, enable);
}
int handEvrSetHeartbeatEvent(volatile KelErRegs *pEr, int ram, int code, int enable) {
  return intEventBit(pEr, ram, code, EVR_MAP_HB, enable);
}

/* Entry [ram][code] for the getters, code 0 too; NULL if out of range. */
static inline volatile MapRamItemStruct *mapEntry(volatile KelErRegs *pEr, int ram, int code) {
  /* The && binds tighter than the ?:, so both tests form the condition. Only an address is
     computed here; the register is not read until the caller dereferences it. */
  return RAM_OK(ram) && (unsigned)code < 256u ? &pEr->MapRam[ram][code] : NULL;
}
/* A bad index gives -1 without touching the window. A word of 0xFFFFFFFF also converts to -1, so
   the result alone does not prove that the index was bad. */
int handEvrGetMapIntEvent(volatile KelErRegs *pEr, int ram, int code) {
  volatile MapRamItemStruct *e = mapEntry(pEr, ram, code);
  return e ? (int)__builtin_bswap32(e->IntEvent) : -1;
}
int handEvrGetMapPulseTrigger(volatile KelErRegs *pEr, int ram, int code) {
  volatile MapRamItemStruct *e = mapEntry(pEr, ram, code);
  return e ? (int)__builtin_bswap32(e->PulseTrigger) : -1;
}
int handEvrGetMapPulseSet(volatile KelErRegs *pEr, int ram, int code) {
  volatile MapRamItemStruct *e = mapEntry(pEr, ram, code);
  return e ? (int)__builtin_bswap32(e->PulseSet) : -1;
}
int handEvrGetMapPulseClear(volatile KelErRegs *pEr, int ram, int code) {
  volatile MapRamItemStruct *e = mapEntry(pEr, ram, code);
  return e ? (int)__builtin_bswap32(e->PulseClear) : -1;
}

int handEvrDumpMapRam(volatile KelErRegs *pEr, int ram) {
  /* The order of this table is the order in which the names are printed, and checkOps compares the
     printed bytes, so rows cannot be rearranged freely. */
  static const struct {
    uint32_t bit;
    const char *name;
  } actions[] = {{EVR_MAP_SAVE, "SAVE "},       {EVR_MAP_LTS, "LTS "},         {EVR_MAP_LED, "LED "},
                 {EVR_MAP_FWD, "FWD "},         {EVR_MAP_STOPLOG, "STOPLOG "}, {EVR_MAP_HB, "HB "},
                 {EVR_MAP_RESPRSC, "RESPRSC "}, {EVR_MAP_RESTS, "RESTS "},     {EVR_MAP_TSCLK, "TSCLK "},
                 {EVR_MAP_SEC1, "SEC1 "},       {EVR_MAP_SEC0, "SEC0 "}};
  if (!RAM_OK(ram))
    return -1;
  for (unsigned code = 0; code < 256; ++code) {
    volatile MapRamItemStruct *e = &pEr->MapRam[ram][code];
    /* The four words are loaded before anything is tested, once each. The test and the printed
       values therefore come from the same loads, and a dump makes 256 * 4 = 1024 reads however
       many entries are empty. */
    uint32_t ev = __builtin_bswap32(e->IntEvent);
    uint32_t trig = __builtin_bswap32(e->PulseTrigger);
    uint32_t set = __builtin_bswap32(e->PulseSet);
    uint32_t clear = __builtin_bswap32(e->PulseClear);
    /* An entry with no bits set in any of its words prints no line, so a cleared RAM dumps as
       nothing and still returns 0. */
    if ((ev | trig | set | clear) == 0)
      continue;
    printf("Code 0x%02x (%3d): ", code, code);
    for (unsigned i = 0; i < sizeof actions / sizeof actions[0]; ++i)
      if (ev & actions[i].bit)
        printf("%s", actions[i].name);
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

/* ---- pulse generators, prescalers, triggers --------------------------------- */

int handEvrSetPulseParams(volatile KelErRegs *pEr, int pulse, int presc, int delay, int width) {
  /* A negative pulse becomes a large unsigned number, so this one test refuses both ends of the
     range before the index is used. */
  if ((unsigned)pulse >= 32u)
    return -1;
  /* The stores go out as Width, Delay, Prescaler, which is not the parameter order. They are
     volatile, so the compiler keeps this sequence, and checkOps reports a difference if they are
     reordered. */
  pEr->Pulse[pulse].Width = __builtin_bswap32((uint32_t)width);
  pEr->Pulse[pulse].Delay = __builtin_bswap32((uint32_t)delay);
  pEr->Pulse[pulse].Prescaler = __builtin_bswap32((uint32_t)presc);
  return 0;
}

int handEvrGetPulsePresc(volatile KelErRegs *pEr, int pulse) {
  return (unsigned)pulse < 32u ? (int)__builtin_bswap32(pEr->Pulse[pulse].Prescaler) : -1;
}
int handEvrGetPulseDelay(volatile KelErRegs *pEr, int pulse) {
  return (unsigned)pulse < 32u ? (int)__builtin_bswap32(pEr->Pulse[pulse].Delay) : -1;
}
int handEvrGetPulseWidth(volatile KelErRegs *pEr, int pulse) {
  return (unsigned)pulse < 32u ? (int)__builtin_bswap32(pEr->Pulse[pulse].Width) : -1;
}

/* Tri-state: 0 clears, 1 sets, anything else keeps. */
static inline uint32_t triState(uint32_t v, uint32_t bit, int arg) {
  /* Reads as two nested choices: with arg 0 the bit goes, with 1 it comes, and with -1 or 2 the
     word passes through unchanged. */
  return arg == 0 ? v & ~bit : arg == 1 ? v | bit : v;
}

/* Lets a caller change one property alone: polarity, the three map arguments at -1 and enable at 1
   sets EVR_PULSE_ENA and keeps the other bits as read. */
int handEvrSetPulseProperties(volatile KelErRegs *pEr, int pulse, int polarity, int map_reset_ena,
                              int map_set_ena, int map_trigger_ena, int enable) {
  if ((unsigned)pulse >= 32u)
    return -1;
  /* The changes collect in this local copy and reach the register in one store, so the generator
     never sees a half-changed set of properties. */
  uint32_t c = __builtin_bswap32(pEr->Pulse[pulse].Control);
  c = triState(c, EVR_PULSE_NEG, polarity);
  c = triState(c, EVR_PULSE_MAPRES, map_reset_ena);
  c = triState(c, EVR_PULSE_MAPSET, map_set_ena);
  c = triState(c, EVR_PULSE_MAPTRIG, map_trigger_ena);
  c = triState(c, EVR_PULSE_ENA, enable);
  pEr->Pulse[pulse].Control = __builtin_bswap32(c);
  return 0;
}

int handEvrGetPulseProperties(volatile KelErRegs *pEr, int pulse) {
  return (unsigned)pulse < 32u ? (int)__builtin_bswap32(pEr->Pulse[pulse].Control) : -1;
}

void handEvrDumpPulses(volatile KelErRegs *pEr, int pulses) {
  static const struct {
    uint32_t bit;
    const char *name;
  } flags[] = {{EVR_PULSE_NEG, " NEG"},
               {EVR_PULSE_MAPRES, " MAPRES"},
               {EVR_PULSE_MAPSET, " MAPSET"},
               {EVR_PULSE_MAPTRIG, " MAPTRIG"},
               {EVR_PULSE_ENA, " ENA"}};
  /* Larger counts are cut to the 32 generators. Zero or a negative count skips the loop and prints
     nothing. */
  if (pulses > 32)
    pulses = 32;
  for (int i = 0; i < pulses; ++i) {
    volatile PulseStruct *ps = &pEr->Pulse[i];
    uint32_t presc = __builtin_bswap32(ps->Prescaler);
    uint32_t delay = __builtin_bswap32(ps->Delay);
    uint32_t width = __builtin_bswap32(ps->Width);
    printf("Pulse %02x Presc %08x Delay %08x Width %08x", (unsigned)i, presc, delay, width);
    uint32_t c = __builtin_bswap32(ps->Control);
    /* The shift brings bit 7 down to bit 0, so a set output flag prints as 1. */
    printf(" Output %d", (int)((c & EVR_PULSE_PULSEOUT) >> 7));
    for (unsigned f = 0; f < sizeof flags / sizeof flags[0]; ++f)
      if (c & flags[f].bit)
        printf("%s", flags[f].name);
    putchar('\n');
  }
}

/* Returns the masked bit in place after reading Control again, so a set polarity is non-zero but
   not necessarily 1. */
int handEvrSetPrescalerPolarity(volatile KelErRegs *pEr, int polarity) {
  controlLevel(pEr, EVR_CTRL_PRSCPOL, polarity);
  return (int)(__builtin_bswap32(pEr->Control) & EVR_CTRL_PRSCPOL);
}

/* The divider is stored whole and then loaded again. The second load is a real bus access, so the
   result is what the board holds and may differ from div if the register does not keep all the
   bits. */
int handEvrSetPrescaler(volatile KelErRegs *pEr, int presc, int div) {
  if ((unsigned)presc >= 16u)
    return -1;
  pEr->Prescaler[presc] = __builtin_bswap32((uint32_t)div);
  return (int)__builtin_bswap32(pEr->Prescaler[presc]);
}

int handEvrGetPrescaler(volatile KelErRegs *pEr, int presc) {
  return (unsigned)presc < 16u ? (int)__builtin_bswap32(pEr->Prescaler[presc]) : -1;
}

/* Same pattern as handEvrSetPrescaler: the whole trigger word is replaced, so a caller who wants
   to add one trigger must first fetch the old word with handEvrGetPrescalerTrig. */
int handEvrSetPrescalerTrig(volatile KelErRegs *pEr, int prescaler, int trigs) {
  if ((unsigned)prescaler >= 16u)
    return -1;
  pEr->PrescalerTrig[prescaler] = __builtin_bswap32((uint32_t)trigs);
  return (int)__builtin_bswap32(pEr->PrescalerTrig[prescaler]);
}

int handEvrGetPrescalerTrig(volatile KelErRegs *pEr, int prescaler) {
  return (unsigned)prescaler < 16u ? (int)__builtin_bswap32(pEr->PrescalerTrig[prescaler]) : -1;
}

/* Replaces the complete trigger word of one of eight bus bits; earlier triggers are not merged in. */
int handEvrSetDBusTrig(volatile KelErRegs *pEr, int dbus, int trigs) {
  if ((unsigned)dbus >= 8u)
    return -1;
  pEr->DBusTrig[dbus] = __builtin_bswap32((uint32_t)trigs);
  return (int)__builtin_bswap32(pEr->DBusTrig[dbus]);
}

int handEvrGetDBusTrig(volatile KelErRegs *pEr, int dbus) {
  return (unsigned)dbus < 8u ? (int)__builtin_bswap32(pEr->DBusTrig[dbus]) : -1;
}

/* ---- output maps -------------------------------------------------------------- */

/* Word output of a map table of words words: written, then read back. */
static inline int mapSet(volatile uint16_t *table, unsigned words, int output, int map) {
  if ((unsigned)output >= words)
    return -1;
  /* The table holds 16-bit words, so the access and the swap are both 16 bits wide. The cast keeps
     the low half of map: 0x12345 is stored as 0x2345, and that is also what a faithful read back
     returns. */
  table[output] = __builtin_bswap16((uint16_t)map);
  return __builtin_bswap16(table[output]);
}

/* A valid word is 0 to 65535 when returned as int, so here -1 can only mean an output out of
   range. */
static inline int mapGet(const volatile uint16_t *table, unsigned words, int output) {
  return (unsigned)output < words ? __builtin_bswap16(table[output]) : -1;
}

/* words caps outputs so that the loop stays inside the table. A negative outputs prints nothing,
   because the loop index is signed too. */
static inline void mapDump(const volatile uint16_t *table, int words, int outputs, const char *label) {
  if (outputs > words)
    outputs = words;
  for (int i = 0; i < outputs; ++i)
    printf("%s[%d] %02x\n", label, i, (unsigned)__builtin_bswap16(table[i]));
}

int handEvrSetFPOutMap(volatile KelErRegs *pEr, int output, int map) {
  return mapSet(pEr->FPOutMap, 16, output, map);
}
int handEvrGetFPOutMap(volatile KelErRegs *pEr, int output) { return mapGet(pEr->FPOutMap, 16, output); }
void handEvrDumpFPOutMap(volatile KelErRegs *pEr, int outputs) {
  mapDump(pEr->FPOutMap, 32, outputs, "FPOut");
}

int handEvrSetUnivOutMap(volatile KelErRegs *pEr, int output, int map) {
  return mapSet(pEr->UnivOutMap, 32, output, map);
}
int handEvrGetUnivOutMap(volatile KelErRegs *pEr, int output) { return mapGet(pEr->UnivOutMap, 32, output); }
void handEvrDumpUnivOutMap(volatile KelErRegs *pEr, int outputs) {
  mapDump(pEr->UnivOutMap, 32, outputs, "UnivOut");
}

int handEvrSetTBOutMap(volatile KelErRegs *pEr, int output, int map) {
  return mapSet(pEr->TBOutMap, 64, output, map);
}
int handEvrGetTBOutMap(volatile KelErRegs *pEr, int output) { return mapGet(pEr->TBOutMap, 64, output); }
void handEvrDumpTBOutMap(volatile KelErRegs *pEr, int outputs) {
  mapDump(pEr->TBOutMap, 64, outputs, "TBOut");
}

/* ---- external inputs ------------------------------------------------------------ */

/* FPInMap[ttlin]: the bits of clr replaced by those of set, then the word
 * read again; 0 when it reads as written. */
static inline int inMap(volatile KelErRegs *pEr, int ttlin, uint32_t clr, uint32_t set) {
  /* Bits of set are ORed in without being checked against clr, so callers must keep set within the
     field they clear. With clr 0xFF, set 0x12 and a register of 0x0134, the word written is
     0x0112. */
  uint32_t w = (__builtin_bswap32(pEr->FPInMap[ttlin]) & ~clr) | set;
  pEr->FPInMap[ttlin] = __builtin_bswap32(w);
  /* The comparison covers the whole word, not just the changed field, so any bit that reads back
     differently gives -1. */
  return __builtin_bswap32(pEr->FPInMap[ttlin]) == w ? 0 : -1;
}

/* Unlike a bad ttlin, a code outside 0 to 255 does not refuse the call: the old code stays and the
   edge and level enables are still rewritten. */
int handEvrSetExtEvent(volatile KelErRegs *pEr, int ttlin, int code, int edge_enable, int level_enable) {
  if ((unsigned)ttlin >= 16u)
    return -1;
  int codeOk = (unsigned)code < 256u;
  /* The enables are always in the clear mask, so a zero argument switches them off. The code field
     joins the mask only for a valid code; clearing it otherwise would replace the old code with 0. */
  uint32_t clr = (codeOk ? EVR_FPIN_EXTEV : 0) | EVR_FPIN_EXTEDGE | EVR_FPIN_EXTLEV;
  uint32_t set = (codeOk ? (uint32_t)code : 0) | (edge_enable ? EVR_FPIN_EXTEDGE : 0) |
                 (level_enable ? EVR_FPIN_EXTLEV : 0);
  return inMap(pEr, ttlin, clr, set);
}

/* Masks out the code field alone; handEvrGetFPInMap returns the same register whole. */
int handEvrGetExtEventCode(volatile KelErRegs *pEr, int ttlin) {
  return (unsigned)ttlin < 16u ? (int)(__builtin_bswap32(pEr->FPInMap[ttlin]) & EVR_FPIN_EXTEV) : -1;
}

int handEvrGetFPInMap(volatile KelErRegs *pEr, int ttlin) {
  return (unsigned)ttlin < 16u ? (int)__builtin_bswap32(pEr->FPInMap[ttlin]) : -1;
}

int handEvrSetBackEvent(volatile KelErRegs *pEr, int ttlin, int code, int edge_enable, int level_enable) {
  if ((unsigned)ttlin >= 16u)
    return -1;
  int codeOk = (unsigned)code < 256u;
  uint32_t clr = (codeOk ? EVR_FPIN_BACKEV : 0) | EVR_FPIN_BACKEDGE | EVR_FPIN_BACKLEV;
  /* The back event code sits one byte higher than the external one, so code 0x12 goes in as
     0x1200. An invalid code contributes nothing, and clr then leaves the old one in place. */
  uint32_t set = (codeOk ? (uint32_t)code << 8 : 0) | (edge_enable ? EVR_FPIN_BACKEDGE : 0) |
                 (level_enable ? EVR_FPIN_BACKLEV : 0);
  return inMap(pEr, ttlin, clr, set);
}

/* A dbus outside 0 to 255 refuses the call before any access, in contrast to the event codes
   above, which are merely skipped. */
int handEvrSetBackDBus(volatile KelErRegs *pEr, int ttlin, int dbus) {
  if ((unsigned)ttlin >= 16u || (unsigned)dbus >= 256u)
    return -1;
  /* The mask moves up 16 bits: a dbus of 0x05 is written as 0x50000 and replaces the former mask. */
  return inMap(pEr, ttlin, EVR_FPIN_BACKDBUS, (uint32_t)dbus << 16);
}

int handEvrSetExtEdgeSensitivity(volatile KelErRegs *pEr, int ttlin, int edge) {
  if ((unsigned)ttlin >= 16u)
    return -1;
  /* The same bit serves as the clear mask and as the value, so the register's other fields,
     including the event codes, survive. */
  return inMap(pEr, ttlin, EVR_FPIN_EDGESENS, edge ? EVR_FPIN_EDGESENS : 0);
}

int handEvrSetExtLevelSensitivity(volatile KelErRegs *pEr, int ttlin, int level) {
  if ((unsigned)ttlin >= 16u)
    return -1;
  return inMap(pEr, ttlin, EVR_FPIN_LEVSENS, level ? EVR_FPIN_LEVSENS : 0);
}

/* ---- CML outputs, fine delay, GPIO and delay modules ---------------------------- */

int handEvrCMLEnable(volatile KelErRegs *pEr, int channel, int state) {
  if ((unsigned)channel >= 8u)
    return -1;
  /* Both bits are cleared so that the next line can set exactly one of them; enabled and off are
     never written together. The cast is needed because ~ works on a promoted int and would carry
     high bits along. */
  uint16_t c = __builtin_bswap16(pEr->CML[channel].Control) & (uint16_t) ~(EVR_CML_OFF | EVR_CML_ENA);
  pEr->CML[channel].Control = __builtin_bswap16(c | (state ? EVR_CML_ENA : EVR_CML_OFF));
  return __builtin_bswap16(pEr->CML[channel].Control);
}

int handEvrSetCMLMode(volatile KelErRegs *pEr, int channel, int mode) {
  if ((unsigned)channel >= 8u)
    return -1;
  uint16_t c = __builtin_bswap16(pEr->CML[channel].Control) & (uint16_t)~EVR_CML_MODE;
  /* mode is ORed in as passed, neither shifted nor masked, so it must already be in the position
     of EVR_CML_MODE. Bits outside that field would be set in Control too. */
  pEr->CML[channel].Control = __builtin_bswap16(c | (uint16_t)mode);
  return __builtin_bswap16(pEr->CML[channel].Control);
}

int handEvrGetCMLControl(volatile KelErRegs *pEr, int channel) {
  return (unsigned)channel < 8u ? __builtin_bswap16(pEr->CML[channel].Control) : -1;
}

int handEvrSetFineDelay(volatile KelErRegs *pEr, int channel, int delay) {
  if ((unsigned)channel >= 8u)
    return -1;
  pEr->FineDelay[channel] = __builtin_bswap32((uint32_t)delay);
  return (int)__builtin_bswap32(pEr->FineDelay[channel]);
}

int handEvrGetFineDelay(volatile KelErRegs *pEr, int channel) {
  return (unsigned)channel < 8u ? (int)__builtin_bswap32(pEr->FineDelay[channel]) : -1;
}

int handEvrGetGPIOIn(volatile KelErRegs *pEr) { return (int)__builtin_bswap32(pEr->GPIOIn); }

/* Replaces the whole output word, including the lines that handEvrUnivDlyEnable and
   handEvrUnivDlySetDelay drive for the delay modules. */
int handEvrSetGPIOOut(volatile KelErRegs *pEr, int dout) {
  pEr->GPIOOut = __builtin_bswap32((uint32_t)dout);
  return (int)__builtin_bswap32(pEr->GPIOOut);
}

int handEvrGetGPIOOut(volatile KelErRegs *pEr) { return (int)__builtin_bswap32(pEr->GPIOOut); }

int handEvrSetGPIODir(volatile KelErRegs *pEr, int dir) {
  pEr->GPIODir = __builtin_bswap32((uint32_t)dir);
  return (int)__builtin_bswap32(pEr->GPIODir);
}

int handEvrGetGPIODir(volatile KelErRegs *pEr) { return (int)__builtin_bswap32(pEr->GPIODir); }

int handEvrUnivDlyEnable(volatile KelErRegs *pEr, int dlymod, int enable) {
  if ((unsigned)dlymod >= 3u)
    return -1;
  /* Each module has its own group of four GPIO lines, so the mask moves by 0, 4 or 8 bits for
     modules 0, 1 and 2. */
  uint32_t dis = EVR_UNIVDLY_DIS << (4 * dlymod);
  /* The direction register is overwritten, not merged: modules 0 and 1 share one setting and
     module 2 has another. A direction set earlier with handEvrSetGPIODir is lost. */
  pEr->GPIODir = __builtin_bswap32(dlymod == 2 ? EVR_UNIVDLY_DIR_UPPER : EVR_UNIVDLY_DIR_LOWER);
  uint32_t o = __builtin_bswap32(pEr->GPIOOut) & ~dis;
  /* The line is a disable, so enabling a module means leaving the bit at 0. */
  pEr->GPIOOut = __builtin_bswap32(enable ? o : o | dis);
  return 0;
}

/* One 24-bit word into the module, top bit first, then the latch pulse. */
static inline void shiftOut(volatile uint32_t *out, uint32_t base, uint32_t din, uint32_t sclk, uint32_t lclk,
                            uint32_t word) {
  /* The loop ends when the single bit is shifted out past bit 0, after 24 rounds. Each round puts
     the data out with the clock low, raises the clock and lowers it again. With the latch pulse
     that makes 24 * 3 + 2 = 74 stores and no read; each value is built from base, so the unrelated
     outputs hold still. */
  for (uint32_t bit = 1u << 23; bit != 0; bit >>= 1) {
    uint32_t d = base | ((word & bit) ? din : 0);
    *out = __builtin_bswap32(d);
    *out = __builtin_bswap32(d | sclk);
    *out = __builtin_bswap32(d);
  }
  *out = __builtin_bswap32(base | lclk);
  *out = __builtin_bswap32(base);
}

int handEvrUnivDlySetDelay(volatile KelErRegs *pEr, int dlymod, int dly0, int dly1) {
  if ((unsigned)dlymod >= 3u)
    return -1;
  unsigned sh = 4u * (unsigned)dlymod;
  /* Delays are cut to 10 bits without an error: 0x400 acts as 0. */
  uint32_t d0 = (uint32_t)dly0 & 0x3FFu, d1 = (uint32_t)dly1 & 0x3FFu;
  /* Each delay is split into two pieces. With d0 = 0x2A5 and d1 = 0x13C the parts are 0x3C0000,
     0x5000, 0x100 and 0x2A, giving 0x3C512A. The pieces never reach bits 7 and 11, which the
     second transfer below uses. */
  uint32_t word = (d1 & 0xFFu) << 16 | (d0 & 0xFu) << 12 | (d1 >> 8) << 8 | d0 >> 4;
  uint32_t serial = dlymod == 2 ? EVR_UNIVDLY_SERIAL_UPPER : EVR_UNIVDLY_SERIAL_LOWER;
  /* GPIOOut is read once, and the serial lines are cleared in the copy so that data, clock and
     latch start low. The three transfers reuse this copy. */
  uint32_t base = __builtin_bswap32(pEr->GPIOOut) & ~serial;
  uint32_t din = EVR_UNIVDLY_DIN << sh, sclk = EVR_UNIVDLY_SCLK << sh, lclk = EVR_UNIVDLY_LCLK << sh;
  /* The same word goes out three times, the middle one with bits 7 and 11 set, so those two bits
     go low, high, low across the three latch pulses. For 0x3C512A the middle word is 0x3C59AA. The
     order matters, and the call makes 3 * 74 = 222 stores in total. */
  shiftOut(&pEr->GPIOOut, base, din, sclk, lclk, word);
  shiftOut(&pEr->GPIOOut, base, din, sclk, lclk, word | 0x880u);
  shiftOut(&pEr->GPIOOut, base, din, sclk, lclk, word);
  return 0;
}

/* ---- event FIFO, event log, timestamps ---------------------------------------- */

int handEvrGetFIFOEvent(volatile KelErRegs *pEr, FIFOEvent *fe) {
  /* Without a pending event the function stops after this one read and leaves fe as it was, so
     callers must check the result before using the fields. */
  if (!(__builtin_bswap32(pEr->IrqFlag) & EVR_IRQ_EVENT))
    return -1;
  fe->EventCode = __builtin_bswap32(pEr->FIFOEvent);
  fe->TimestampHigh = __builtin_bswap32(pEr->FIFOSeconds);
  fe->TimestampLow = __builtin_bswap32(pEr->FIFOTimestamp);
  return 0;
}

/* Sets the reset bit on top of the current Control and does not clear it again. The result is the
   register as read afterwards. */
int handEvrClearFIFO(volatile KelErRegs *pEr) {
  pEr->Control = __builtin_bswap32(__builtin_bswap32(pEr->Control) | EVR_CTRL_RSFIFO);
  return (int)__builtin_bswap32(pEr->Control);
}

int handEvrDumpFIFO(volatile KelErRegs *pEr) {
  /* The flag is read anew before each event, and the loop has no limit of its own: it ends only
     when the board stops reporting an event. */
  while (__builtin_bswap32(pEr->IrqFlag) & EVR_IRQ_EVENT) {
    uint32_t code = __builtin_bswap32(pEr->FIFOEvent);
    uint32_t seconds = __builtin_bswap32(pEr->FIFOSeconds);
    uint32_t timestamp = __builtin_bswap32(pEr->FIFOTimestamp);
    printf("FIFO Code %08x, %08x:%08x\n", code, seconds, timestamp);
  }
  return 0;
}

int handEvrClearLog(volatile KelErRegs *pEr) {
  pEr->Control = __builtin_bswap32(__builtin_bswap32(pEr->Control) | EVR_CTRL_LOGRST);
  return (int)__builtin_bswap32(pEr->Control);
}

int handEvrEnableLog(volatile KelErRegs *pEr, int enable) {
  uint32_t c = __builtin_bswap32(pEr->Control);
  /* Start and stop are separate bits, so both directions are an OR; clearing EVR_CTRL_LOGEN is not
     how logging is stopped here. The result comes from Status, and non-zero means that the log is
     stopped. */
  pEr->Control = __builtin_bswap32(c | (enable ? EVR_CTRL_LOGEN : EVR_CTRL_LOGDIS));
  return (int)(__builtin_bswap32(pEr->Status) & EVR_STATUS_LOGSTOP);
}

int handEvrGetLogState(volatile KelErRegs *pEr) {
  return (int)(__builtin_bswap32(pEr->Status) & EVR_STATUS_LOGSTOP);
}

int handEvrEnableLogStopEvent(volatile KelErRegs *pEr, int enable) {
  controlLevel(pEr, EVR_CTRL_LOGSE, enable);
  return (int)(__builtin_bswap32(pEr->Control) & EVR_CTRL_LOGSE);
}

int handEvrGetLogStopEvent(volatile KelErRegs *pEr) {
  return (int)(__builtin_bswap32(pEr->Control) & EVR_CTRL_LOGSE);
}

int handEvrGetLogEntries(volatile KelErRegs *pEr) {
  uint32_t s = __builtin_bswap32(pEr->LogStatus);
  /* Once the log has wrapped, its 512 entries are all in use and the position no longer tells the
     count. Before that the word itself is the count: 5 means five entries. */
  return (s & EVR_LOG_LOGWRAP) ? 512 : (int)s;
}

int handEvrGetLogStart(volatile KelErRegs *pEr) {
  uint32_t s = __builtin_bswap32(pEr->LogStatus);
  /* After a wrap the oldest entry is at the write position; before it, the log starts at entry 0. */
  return (s & EVR_LOG_LOGWRAP) ? (int)(s & EVR_LOG_LOGPOS) : 0;
}

int handEvrDumpLog(volatile KelErRegs *pEr) {
  uint32_t s = __builtin_bswap32(pEr->LogStatus);
  unsigned pos = (s & EVR_LOG_LOGWRAP) ? (s & EVR_LOG_LOGPOS) : 0;
  /* The status is loaded a second time, first for the start and now for the count, as
     handEvrGetLogStart and handEvrGetLogEntries would do in turn. Merging the loads would drop an
     access from the trace that checkOps compares. */
  s = __builtin_bswap32(pEr->LogStatus);
  int n = (s & EVR_LOG_LOGWRAP) ? 512 : (int)s;
  /* Keeps an unwrapped status word above 512 from printing entries twice. */
  if (n > 512)
    n = 512;
  for (int j = 1; j <= n; ++j) {
    volatile FIFOEvent *e = &pEr->Log[pos];
    uint32_t code = __builtin_bswap32(e->EventCode);
    uint32_t seconds = __builtin_bswap32(e->TimestampHigh);
    uint32_t timestamp = __builtin_bswap32(e->TimestampLow);
    printf("%02x Log Code %08x, %08x:%08x\n", j, code, seconds, timestamp);
    /* Steps round the end of the ring: from a start of 510 the entries are 510, 511, 0, 1 and so
       on. The printed number j counts from 1 and is not the index. */
    pos = (pos + 1) % 512;
  }
  return 0;
}

int handEvrGetSecondsCounter(volatile KelErRegs *pEr) { return (int)__builtin_bswap32(pEr->SecondsCounter); }

int handEvrGetTimestampCounter(volatile KelErRegs *pEr) {
  return (int)__builtin_bswap32(pEr->TimestampEventCounter);
}

int handEvrGetTimestampLatch(volatile KelErRegs *pEr) {
  /* The latch request must reach the board before the latch is read. handEvrGetSecondsLatch makes
     no request of its own, so it returns whatever was latched earlier. */
  pEr->Control = __builtin_bswap32(__builtin_bswap32(pEr->Control) | EVR_CTRL_LTSLATCH);
  return (int)__builtin_bswap32(pEr->TimestampLatch);
}

int handEvrGetSecondsLatch(volatile KelErRegs *pEr) { return (int)__builtin_bswap32(pEr->SecondsLatch); }

/* Returns the complete Control word, not just the changed bit as handEvrEnable does. */
int handEvrSetTimestampDBus(volatile KelErRegs *pEr, int enable) {
  controlLevel(pEr, EVR_CTRL_DSDBUS, enable);
  return (int)__builtin_bswap32(pEr->Control);
}

int handEvrSetTimestampDivider(volatile KelErRegs *pEr, int div) {
  pEr->EvCntPresc = __builtin_bswap32((uint32_t)div);
  return (int)__builtin_bswap32(pEr->EvCntPresc);
}

int handEvrGetTimestampDivider(volatile KelErRegs *pEr) { return (int)__builtin_bswap32(pEr->EvCntPresc); }

int handEvrGetFracDiv(volatile KelErRegs *pEr) { return (int)__builtin_bswap32(pEr->FracDiv); }

int handEvrSetFracDiv(volatile KelErRegs *pEr, int fracdiv) {
  pEr->FracDiv = __builtin_bswap32((uint32_t)fracdiv);
  return (int)__builtin_bswap32(pEr->FracDiv);
}

/* ---- data buffers ------------------------------------------------------------------ */

int handEvrGetDBufStatus(volatile KelErRegs *pEr) { return (int)__builtin_bswap32(pEr->DataBufControl); }

int handEvrSetDBufMode(volatile KelErRegs *pEr, int enable) {
  /* Writes the mode bit alone or zero, without reading first, so other bits of the control
     register are not carried over. */
  pEr->DataBufControl = __builtin_bswap32(enable ? EVR_DBUF_RXDBMODE : 0);
  return (int)__builtin_bswap32(pEr->DataBufControl);
}

/* A non-zero enable sets the start bit and zero sets the done bit; both are ORed into the word as
   read, so the mode chosen earlier stays on. */
int handEvrReceiveDBuf(volatile KelErRegs *pEr, int enable) {
  uint32_t c = __builtin_bswap32(pEr->DataBufControl);
  pEr->DataBufControl = __builtin_bswap32(c | (enable ? EVR_DBUF_RXDBSTART : EVR_DBUF_RXDBDONE));
  return (int)__builtin_bswap32(pEr->DataBufControl);
}

int handEvrGetDBuf(volatile KelErRegs *pEr, char *dbuf, int size) {
  uint32_t s = __builtin_bswap32(pEr->DataBufControl);
  /* Both bits come from the single status read above: the mode must be on and a reception
     finished, otherwise dbuf is left alone. */
  if (!(s & EVR_DBUF_RXDBMODE) || !(s & EVR_DBUF_RXDBDONE))
    return -1;
  int n = (int)(s & EVR_DBUF_RXDBSIZE);
  /* A block larger than the caller's buffer is refused whole, not cut short. A negative size is
     refused here too, since n is never below 0. */
  if (n > size)
    return -1;
  /* The data are bytes in sequence, so they are copied singly and not swapped, unlike the control
     words. */
  const volatile uint8_t *area = (const volatile uint8_t *)pEr->Databuf;
  for (int i = 0; i < n; ++i)
    dbuf[i] = (char)area[i];
  /* The error bit is tested after the copy, so on this path dbuf has already been overwritten
     although the result is -1. */
  return (s & EVR_DBUF_RXDBERR) ? -1 : n;
}

int handEvrGetTxDBufStatus(volatile KelErRegs *pEr) { return (int)__builtin_bswap32(pEr->TxDataBufControl); }

int handEvrSetTxDBufMode(volatile KelErRegs *pEr, int enable) {
  pEr->TxDataBufControl = __builtin_bswap32(enable ? EVR_TXDBUF_TXDBMODE : 0);
  return (int)__builtin_bswap32(pEr->TxDataBufControl);
}

int handEvrSendTxDBuf(volatile KelErRegs *pEr, const char *dbuf, int size) {
  uint32_t s = __builtin_bswap32(pEr->TxDataBufControl);
  /* Accepts multiples of 4 from 4 to 2048, with the mode on and the transmitter ready. The size <
     4 test is what stops 0 and -4, which both pass the remainder test. Nothing is written on
     refusal. */
  if (!(s & EVR_TXDBUF_TXDBMODE) || !(s & EVR_TXDBUF_TXDBREADY) || size % 4 || size > 2048 || size < 4)
    return -1;
  volatile uint8_t *area = (volatile uint8_t *)pEr->TxDatabuf;
  /* The data must be in the window before the control writes below start the transfer. */
  for (int i = 0; i < size; ++i)
    area[i] = (uint8_t)dbuf[i];
  /* The previous length and send bit are removed from the word read at the start, then the new
     byte count is ORed in unshifted: a size of 16 adds 0x10. */
  uint32_t v = (s & ~(EVR_TXDBUF_TXDBSIZE | EVR_TXDBUF_TXDBSEND)) | (uint32_t)size | EVR_TXDBUF_TXDBENA;
  /* Two stores on purpose: the first sets length and enable with the send bit low, the second
     differs only in raising it. */
  pEr->TxDataBufControl = __builtin_bswap32(v);
  pEr->TxDataBufControl = __builtin_bswap32(v | EVR_TXDBUF_TXDBSEND);
  return size;
}

/* ---- interrupt flags and enables ------------------------------------------------ */

int handEvrGetIrqFlags(volatile KelErRegs *pEr) { return (int)__builtin_bswap32(pEr->IrqFlag); }

int handEvrClearIrqFlags(volatile KelErRegs *pEr, int mask) {
  /* The mask goes out as given. ORing it into the current flags, as is done for Control elsewhere,
     would also write flags that the caller did not name. */
  pEr->IrqFlag = __builtin_bswap32((uint32_t)mask);
  return (int)__builtin_bswap32(pEr->IrqFlag);
}

int handEvrGetIrqEnable(volatile KelErRegs *pEr) { return (int)__builtin_bswap32(pEr->IrqEnable); }

int handEvrIrqEnable(volatile KelErRegs *pEr, int mask) {
  /* The bits of EVR_IRQ_KEPT survive from the old value and the rest is replaced by mask. A mask
     can therefore switch kept bits on but never off. */
  uint32_t kept = __builtin_bswap32(pEr->IrqEnable) & EVR_IRQ_KEPT;
  pEr->IrqEnable = __builtin_bswap32(kept | (uint32_t)mask);
  return (int)__builtin_bswap32(pEr->IrqEnable);
}

int handEvrSetPulseIrqMap(volatile KelErRegs *pEr, int map) {
  pEr->PulseIrqMap = __builtin_bswap32((uint32_t)map);
  return (int)__builtin_bswap32(pEr->PulseIrqMap);
}

int handEvrGetPulseIrqMap(volatile KelErRegs *pEr) { return (int)__builtin_bswap32(pEr->PulseIrqMap); }

/* ---- diagnostic counters and dumps ---------------------------------------------- */

int handEvrEnableDiagCounters(volatile KelErRegs *pEr, int enable) {
  /* No swap is needed, because all ones and all zeros read the same in either byte order. */
  pEr->DiagCE = enable ? 0xFFFFFFFFu : 0;
  return (int)__builtin_bswap32(pEr->DiagCE);
}

int handEvrGetDiagEnable(volatile KelErRegs *pEr) { return (int)__builtin_bswap32(pEr->DiagCE); }

void handEvrClearDiagCounters(volatile KelErRegs *pEr) {
  /* A pulse: ones, then zeros. The volatile stores keep the compiler from dropping the first as
     overwritten. */
  pEr->DiagReset = 0xFFFFFFFFu;
  pEr->DiagReset = 0;
}

uint32_t handEvrGetDiagCounter(volatile KelErRegs *pEr, int idx) {
  /* The error value is the unsigned form of -1, which a counter could also hold, so check idx
     beforehand if the difference matters. */
  return (unsigned)idx < 32u ? __builtin_bswap32(pEr->DiagCounter[idx]) : 0xFFFFFFFFu;
}

int handEvrGetStatus(volatile KelErRegs *pEr) { return (int)__builtin_bswap32(pEr->Status); }

int handEvrGetControl(volatile KelErRegs *pEr) { return (int)__builtin_bswap32(pEr->Control); }

/* The set bits' names of value, each followed by a space, then the newline. */
static void flagNames(uint32_t value, const uint32_t *bits, const char *const *names, unsigned n) {
  /* bits and names are parallel arrays: entry i of one belongs to entry i of the other, and n must
     not exceed either length. With no bit set, just the newline is printed. */
  for (unsigned i = 0; i < n; ++i)
    if (value & bits[i])
      printf("%s ", names[i]);
  putchar('\n');
}

void handEvrDumpStatus(volatile KelErRegs *pEr) {
  /* The lengths 2, 7 and 7 are passed by hand below, so adding a flag means extending both arrays
     and the count. Array order is print order. */
  static const uint32_t statusBits[] = {EVR_STATUS_LEGVIO, EVR_STATUS_LOGSTOP};
  static const char *const statusNames[] = {"LEGVIO", "LOGSTOP"};
  static const uint32_t controlBits[] = {EVR_CTRL_MSEN,   EVR_CTRL_FWD,    EVR_CTRL_TXLP,  EVR_CTRL_RXLP,
                                         EVR_CTRL_DSDBUS, EVR_CTRL_MAPENA, EVR_CTRL_MAPSEL};
  static const char *const controlNames[] = {"MSEN", "FWD", "TXLP", "RXLP", "DSDBUS", "MAPENA", "MAPSEL"};
  static const uint32_t irqBits[] = {EVR_IRQ_IRQEN, EVR_IRQ_DBUF, EVR_IRQ_PULSE, EVR_IRQ_EVENT,
                                     EVR_IRQ_HB,    EVR_IRQ_FF,   EVR_IRQ_VIO};
  static const char *const irqNames[] = {"IRQEN", "DBUF", "PULSE", "EVENT", "HB", "FF", "VIO"};
  /* Each register is loaded once, and its hex value and names come from that copy, so the two
     cannot disagree within a line. */
  uint32_t status = __builtin_bswap32(pEr->Status);
  printf("Status %08x ", status);
  flagNames(status, statusBits, statusNames, 2);
  uint32_t control = __builtin_bswap32(pEr->Control);
  printf("Control %08x: ", control);
  flagNames(control, controlBits, controlNames, 7);
  uint32_t irq = __builtin_bswap32(pEr->IrqFlag);
  printf("IRQ Flag %08x: ", irq);
  flagNames(irq, irqBits, irqNames, 7);
  printf("DataBufControl %08x\n", __builtin_bswap32(pEr->DataBufControl));
}

void handEvrDumpHex(volatile KelErRegs *pEr) {
  const volatile uint32_t *words = (const volatile uint32_t *)pEr;
  /* Walks the first 0x600 bytes in 48 rows of 8 words, which is 384 reads. Row labels are byte
     offsets: row 0x20 shows words[8] to words[15]. Any effect that reading a register has on the
     board happens here too. */
  for (uint32_t row = 0; row < 0x600; row += 32) {
    printf("%08x: ", row);
    for (uint32_t off = row; off < row + 32; off += 4)
      printf("%08x ", __builtin_bswap32(words[off / 4]));
    putchar('\n');
  }
}

/* countOps calls this in its "plt" loop to measure a bare call, so the body must stay empty. */
void handEmptyCall(void) {}
