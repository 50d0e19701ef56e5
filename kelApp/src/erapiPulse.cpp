// erapiPulse.cpp - pulse generators, prescalers and trigger masks, output and
// input maps, CML outputs and fine delays, GPIO and the universal delay
// modules.
#include <cstdio>
#include <type_traits>

#include "erapi.h"
#include "regAccess.h"

using namespace kel;

namespace {

// Configures the outputs, inputs and timing blocks of a board through its mapped register window,
// and prints some of them. A typical call checks its index against the table size, changes one
// register by a whole write or a read-modify-write, and returns the value read back, 0, or -1 for
// a refused index. Table sizes come from the KelErRegs array types, so most bounds follow the
// register layout. The only state is in the registers, and the delay module calls share the GPIO
// words with the plain GPIO calls. EvrUnivDlyEnable sets the pin directions that
// EvrUnivDlySetDelay relies on but does not write.
template <typename Table> constexpr unsigned countOf() { return std::extent_v<Table>; }

// Tri-state argument: 0 clears the bit, 1 sets it, anything else keeps it.
constexpr uint32_t applyTriState(uint32_t reg, uint32_t bit, int arg) {
  // The cast turns a negative argument into a large number, so -1 keeps the bit just as 2 does.
  if (static_cast<unsigned>(arg) > 1)
    return reg;
  return (reg & ~bit) | fieldPrep(bit, static_cast<uint32_t>(arg));
}

// A tri-state argument known to be 0 or 1, as its bit.
constexpr uint32_t triStateBit(uint32_t bit, int arg) {
  // There is no mask here: an argument of 2 would land in the next higher bit, so the caller must
  // have checked the range first.
  return static_cast<uint32_t>(arg) << fieldShift(bit);
}

// A dump prints at most the words its table holds.
constexpr int clampCount(int count, unsigned words) {
  // The bound is cast to int so that the comparison stays signed. A negative count then passes
  // through unchanged and the caller's loop runs zero times, where an unsigned comparison would
  // have made it the whole table.
  return count > static_cast<int>(words) ? static_cast<int>(words) : count;
}

} // namespace

// Pulse generators -----------------------------------------------------------

namespace {

constexpr unsigned kPulses = countOf<decltype(KelErRegs::Pulse)>();

// The Control bits that EvrSetPulseProperties sets from its arguments.
constexpr uint32_t kPulseProperties =
    EVR_PULSE_NEG | EVR_PULSE_MAPRES | EVR_PULSE_MAPSET | EVR_PULSE_MAPTRIG | EVR_PULSE_ENA;

} // namespace

// The three values are written whole and are not read back, so 0 says only that the pulse index
// was accepted. Control is left alone; EvrSetPulseProperties handles that part.
EVR_API int EvrSetPulseParams(volatile KelErRegs *pEr, int pulse, int presc, int delay, int width) {
  if (!inRange(pulse, kPulses))
    return -1;
  volatile PulseStruct &p = pEr->Pulse[pulse];
  write32(p.Width, static_cast<uint32_t>(width));
  write32(p.Delay, static_cast<uint32_t>(delay));
  write32(p.Prescaler, static_cast<uint32_t>(presc));
  return 0;
}

EVR_API int EvrGetPulsePresc(volatile KelErRegs *pEr, int pulse) {
  return inRange(pulse, kPulses) ? asInt(read32(pEr->Pulse[pulse].Prescaler)) : -1;
}

EVR_API int EvrGetPulseDelay(volatile KelErRegs *pEr, int pulse) {
  return inRange(pulse, kPulses) ? asInt(read32(pEr->Pulse[pulse].Delay)) : -1;
}

EVR_API int EvrGetPulseWidth(volatile KelErRegs *pEr, int pulse) {
  return inRange(pulse, kPulses) ? asInt(read32(pEr->Pulse[pulse].Width)) : -1;
}

// Each of the five settings is tri-state, so a caller can change one and pass -1 for the others.
// Control is read once and written once, which means the board never sees a half-changed set, and
// bits outside the five are written back as read.
EVR_API int EvrSetPulseProperties(volatile KelErRegs *pEr, int pulse, int polarity, int map_reset_ena,
                                  int map_set_ena, int map_trigger_ena, int enable) {
  if (!inRange(pulse, kPulses))
    return -1;
  volatile uint32_t &control = pEr->Pulse[pulse].Control;
  uint32_t val = read32(control);
  // The usual call gives every argument as 0 or 1 (their OR is then 0 or
  // 1): the five bits are the arguments themselves.
  if (static_cast<unsigned>(polarity | map_reset_ena | map_set_ena | map_trigger_ena | enable) <= 1) {
    // All five bits are cleared together before the new ones are put in, since an argument of 0
    // contributes nothing and could not clear its bit by itself.
    val = (val & ~kPulseProperties) | triStateBit(EVR_PULSE_NEG, polarity) |
          triStateBit(EVR_PULSE_MAPRES, map_reset_ena) | triStateBit(EVR_PULSE_MAPSET, map_set_ena) |
          triStateBit(EVR_PULSE_MAPTRIG, map_trigger_ena) | triStateBit(EVR_PULSE_ENA, enable);
  } else {
    val = applyTriState(val, EVR_PULSE_NEG, polarity);
    val = applyTriState(val, EVR_PULSE_MAPRES, map_reset_ena);
    val = applyTriState(val, EVR_PULSE_MAPSET, map_set_ena);
    val = applyTriState(val, EVR_PULSE_MAPTRIG, map_trigger_ena);
    val = applyTriState(val, EVR_PULSE_ENA, enable);
  }
  write32(control, val);
  return 0;
}

// Gives the whole Control word, not just the five bits that EvrSetPulseProperties changes.
EVR_API int EvrGetPulseProperties(volatile KelErRegs *pEr, int pulse) {
  return inRange(pulse, kPulses) ? asInt(read32(pEr->Pulse[pulse].Control)) : -1;
}

// Prints one line for each generator from 0 up to the count asked for, limited to the table. A
// count of zero or less prints nothing.
EVR_API void EvrDumpPulses(volatile KelErRegs *pEr, int pulses) {
  struct Flag {
    uint32_t bit;
    const char *name;
  };
  constexpr Flag flags[] = {{EVR_PULSE_NEG, " NEG"},
                            {EVR_PULSE_MAPRES, " MAPRES"},
                            {EVR_PULSE_MAPSET, " MAPSET"},
                            {EVR_PULSE_MAPTRIG, " MAPTRIG"},
                            {EVR_PULSE_ENA, " ENA"}};
  pulses = clampCount(pulses, kPulses);
  for (int i = 0; i < pulses; ++i) {
    volatile PulseStruct &p = pEr->Pulse[i];
    const uint32_t presc = read32(p.Prescaler);
    const uint32_t delay = read32(p.Delay);
    const uint32_t width = read32(p.Width);
    printf("Pulse %02x Presc %08x Delay %08x Width %08x", static_cast<unsigned>(i), presc, delay, width);
    // Control is read once, so the output level and the flag names on a line describe the same
    // moment.
    const uint32_t control = read32(p.Control);
    printf(" Output %d", asInt(fieldGet(EVR_PULSE_PULSEOUT, control)));
    for (const Flag &f : flags)
      if (control & f.bit)
        printf("%s", f.name);
    putchar('\n');
  }
}

// Prescalers and distributed-bus triggers ------------------------------------

namespace {

constexpr unsigned kPrescalers = countOf<decltype(KelErRegs::Prescaler)>();
constexpr unsigned kDBusBits = countOf<decltype(KelErRegs::DBusTrig)>();

} // namespace

// Control also holds the receiver enables, so only the polarity bit is changed. The result comes
// from a fresh read and is the bit in its own place: test it for nonzero, not for 1.
EVR_API int EvrSetPrescalerPolarity(volatile KelErRegs *pEr, int polarity) {
  write32(pEr->Control, setOrClear(read32(pEr->Control), EVR_CTRL_PRSCPOL, polarity != 0));
  return asInt(read32(pEr->Control) & EVR_CTRL_PRSCPOL);
}

// The divider is written whole and the result is what the register shows afterwards, so a caller
// can compare it with div to see whether the board took it.
EVR_API int EvrSetPrescaler(volatile KelErRegs *pEr, int presc, int div) {
  if (!inRange(presc, kPrescalers))
    return -1;
  return asInt(writeReadBack32(pEr->Prescaler[presc], static_cast<uint32_t>(div)));
}

EVR_API int EvrGetPrescaler(volatile KelErRegs *pEr, int presc) {
  return inRange(presc, kPrescalers) ? asInt(read32(pEr->Prescaler[presc])) : -1;
}

// PrescalerTrig has its own table, but its index is checked against the length of Prescaler: the
// two are used as parallel arrays, one trigger mask for each prescaler.
EVR_API int EvrSetPrescalerTrig(volatile KelErRegs *pEr, int prescaler, int trigs) {
  if (!inRange(prescaler, kPrescalers))
    return -1;
  return asInt(writeReadBack32(pEr->PrescalerTrig[prescaler], static_cast<uint32_t>(trigs)));
}

EVR_API int EvrGetPrescalerTrig(volatile KelErRegs *pEr, int prescaler) {
  return inRange(prescaler, kPrescalers) ? asInt(read32(pEr->PrescalerTrig[prescaler])) : -1;
}

// The mask replaces the old one as a whole. To add a trigger, read the mask with EvrGetDBusTrig,
// OR the new bit in and write the result.
EVR_API int EvrSetDBusTrig(volatile KelErRegs *pEr, int dbus, int trigs) {
  if (!inRange(dbus, kDBusBits))
    return -1;
  return asInt(writeReadBack32(pEr->DBusTrig[dbus], static_cast<uint32_t>(trigs)));
}

EVR_API int EvrGetDBusTrig(volatile KelErRegs *pEr, int dbus) {
  return inRange(dbus, kDBusBits) ? asInt(read32(pEr->DBusTrig[dbus])) : -1;
}

// Output mapping -------------------------------------------------------------

namespace {

// The front-panel setter and getter reach only the first 16 of the 32 words;
// the dump reaches them all.
constexpr unsigned kFPOutputs = 16;
constexpr unsigned kUnivOutputs = countOf<decltype(KelErRegs::UnivOutMap)>();
constexpr unsigned kTBOutputs = countOf<decltype(KelErRegs::TBOutMap)>();

// The table arrives as a plain pointer and has lost its length, so the caller must pass an outputs
// value no greater than the real table. The map is cut to 16 bits: 0x12345 is written as 0x2345.
int setOutMap(volatile uint16_t *table, unsigned outputs, int output, int map) {
  if (!inRange(output, outputs))
    return -1;
  return writeReadBack16(table[output], static_cast<uint16_t>(map));
}

int getOutMap(volatile uint16_t *table, unsigned outputs, int output) {
  return inRange(output, outputs) ? read16(table[output]) : -1;
}

// Taking the array by reference keeps its length in the type, so the clamp uses the real table
// size and no count has to be passed beside it. That is why the front-panel dump goes past the
// limit of its setter.
template <size_t Words> void dumpOutMap(volatile uint16_t (&table)[Words], int outputs, const char *label) {
  outputs = clampCount(outputs, Words);
  for (int i = 0; i < outputs; ++i)
    printf("%s[%d] %02x\n", label, i, static_cast<unsigned>(read16(table[i])));
}

} // namespace

EVR_API int EvrSetFPOutMap(volatile KelErRegs *pEr, int output, int map) {
  return setOutMap(pEr->FPOutMap, kFPOutputs, output, map);
}

EVR_API int EvrGetFPOutMap(volatile KelErRegs *pEr, int output) {
  return getOutMap(pEr->FPOutMap, kFPOutputs, output);
}

EVR_API void EvrDumpFPOutMap(volatile KelErRegs *pEr, int outputs) {
  dumpOutMap(pEr->FPOutMap, outputs, "FPOut");
}

EVR_API int EvrSetUnivOutMap(volatile KelErRegs *pEr, int output, int map) {
  return setOutMap(pEr->UnivOutMap, kUnivOutputs, output, map);
}

EVR_API int EvrGetUnivOutMap(volatile KelErRegs *pEr, int output) {
  return getOutMap(pEr->UnivOutMap, kUnivOutputs, output);
}

EVR_API void EvrDumpUnivOutMap(volatile KelErRegs *pEr, int outputs) {
  dumpOutMap(pEr->UnivOutMap, outputs, "UnivOut");
}

EVR_API int EvrSetTBOutMap(volatile KelErRegs *pEr, int output, int map) {
  return setOutMap(pEr->TBOutMap, kTBOutputs, output, map);
}

EVR_API int EvrGetTBOutMap(volatile KelErRegs *pEr, int output) {
  return getOutMap(pEr->TBOutMap, kTBOutputs, output);
}

EVR_API void EvrDumpTBOutMap(volatile KelErRegs *pEr, int outputs) {
  dumpOutMap(pEr->TBOutMap, outputs, "TBOut");
}

// External inputs ------------------------------------------------------------

namespace {

constexpr unsigned kInputs = countOf<decltype(KelErRegs::FPInMap)>();
constexpr unsigned kCodes = 256; // event codes and distributed-bus bits: 0..255

// Changes the fields of clr to the bits of set, writes the word and checks
// that the board kept it: 0, or -1 on a difference (the write stays).
int modifyInMap(volatile KelErRegs *pEr, int ttlin, uint32_t clr, uint32_t set) {
  volatile uint32_t &word = pEr->FPInMap[ttlin];
  const uint32_t written = modify32(word, clr, set);
  return read32(word) == written ? 0 : -1;
}

// The code field replaced only by a code 0..255; the two enables always.
int setEventFields(volatile KelErRegs *pEr, int ttlin, int code, uint32_t codeField, uint32_t edgeBit,
                   int edge_enable, uint32_t levelBit, int level_enable) {
  if (!inRange(ttlin, kInputs))
    return -1;
  // A code such as -1 or 256 is not an error: its field drops out of both clr and set and stays as
  // it was, so a caller can change the enables alone. With code 5, the field is cleared and 5 is
  // put in.
  const bool codeOk = inRange(code, kCodes);
  const uint32_t clr = (codeOk ? codeField : 0) | edgeBit | levelBit;
  const uint32_t set = (codeOk ? fieldPrep(codeField, static_cast<uint32_t>(code)) : 0) |
                       (edge_enable ? edgeBit : 0) | (level_enable ? levelBit : 0);
  return modifyInMap(pEr, ttlin, clr, set);
}

// Any nonzero value of on sets the bit. A result of -1 can mean a refused input or a bit that did
// not read back as written.
int setInputFlag(volatile KelErRegs *pEr, int ttlin, uint32_t bit, int on) {
  if (!inRange(ttlin, kInputs))
    return -1;
  return modifyInMap(pEr, ttlin, bit, on ? bit : 0);
}

} // namespace

EVR_API int EvrSetExtEvent(volatile KelErRegs *pEr, int ttlin, int code, int edge_enable, int level_enable) {
  return setEventFields(pEr, ttlin, code, EVR_FPIN_EXTEV, EVR_FPIN_EXTEDGE, edge_enable, EVR_FPIN_EXTLEV,
                        level_enable);
}

// Returns the code alone, moved down to bit 0; EvrGetFPInMap returns the whole word with the
// enables and the other fields.
EVR_API int EvrGetExtEventCode(volatile KelErRegs *pEr, int ttlin) {
  return inRange(ttlin, kInputs) ? asInt(fieldGet(EVR_FPIN_EXTEV, read32(pEr->FPInMap[ttlin]))) : -1;
}

EVR_API int EvrGetFPInMap(volatile KelErRegs *pEr, int ttlin) {
  return inRange(ttlin, kInputs) ? asInt(read32(pEr->FPInMap[ttlin])) : -1;
}

// Does for the BACKEV fields what EvrSetExtEvent does for the EXTEV ones. Both share one word for
// each input, and the read-modify-write keeps the settings of the other.
EVR_API int EvrSetBackEvent(volatile KelErRegs *pEr, int ttlin, int code, int edge_enable, int level_enable) {
  return setEventFields(pEr, ttlin, code, EVR_FPIN_BACKEV, EVR_FPIN_BACKEDGE, edge_enable, EVR_FPIN_BACKLEV,
                        level_enable);
}

EVR_API int EvrSetBackDBus(volatile KelErRegs *pEr, int ttlin, int dbus) {
  if (!inRange(ttlin, kInputs))
    return -1;
  // Unlike an event code, a value outside 0..255 is refused here and nothing is written, because
  // this call has no other field to change.
  if (!inRange(dbus, kCodes))
    return -1;
  return modifyInMap(pEr, ttlin, EVR_FPIN_BACKDBUS,
                     fieldPrep(EVR_FPIN_BACKDBUS, static_cast<uint32_t>(dbus)));
}

EVR_API int EvrSetExtEdgeSensitivity(volatile KelErRegs *pEr, int ttlin, int edge) {
  return setInputFlag(pEr, ttlin, EVR_FPIN_EDGESENS, edge);
}

EVR_API int EvrSetExtLevelSensitivity(volatile KelErRegs *pEr, int ttlin, int level) {
  return setInputFlag(pEr, ttlin, EVR_FPIN_LEVSENS, level);
}

// CML outputs and fine delay -------------------------------------------------

namespace {

constexpr unsigned kCMLChannels = countOf<decltype(KelErRegs::CML)>();
constexpr unsigned kFineDelays = countOf<decltype(KelErRegs::FineDelay)>();

} // namespace

// Both bits are cleared and exactly one is set, so OFF and ENA are never written as on together,
// whichever state came before. The other Control bits, the mode among them, are kept.
EVR_API int EvrCMLEnable(volatile KelErRegs *pEr, int channel, int state) {
  if (!inRange(channel, kCMLChannels))
    return -1;
  return modifyReadBack16(pEr->CML[channel].Control, EVR_CML_OFF | EVR_CML_ENA,
                          state ? EVR_CML_ENA : EVR_CML_OFF);
}

// The mode is not masked to its field: every bit of mode is set.
EVR_API int EvrSetCMLMode(volatile KelErRegs *pEr, int channel, int mode) {
  if (!inRange(channel, kCMLChannels))
    return -1;
  return modifyReadBack16(pEr->CML[channel].Control, EVR_CML_MODE, static_cast<uint16_t>(mode));
}

EVR_API int EvrGetCMLControl(volatile KelErRegs *pEr, int channel) {
  return inRange(channel, kCMLChannels) ? read16(pEr->CML[channel].Control) : -1;
}

// The delay is neither checked nor masked; only the channel is. The result is the register as read
// after the write.
EVR_API int EvrSetFineDelay(volatile KelErRegs *pEr, int channel, int delay) {
  if (!inRange(channel, kFineDelays))
    return -1;
  return asInt(writeReadBack32(pEr->FineDelay[channel], static_cast<uint32_t>(delay)));
}

EVR_API int EvrGetFineDelay(volatile KelErRegs *pEr, int channel) {
  return inRange(channel, kFineDelays) ? asInt(read32(pEr->FineDelay[channel])) : -1;
}

// GPIO and universal delay modules -------------------------------------------

EVR_API int EvrGetGPIOIn(volatile KelErRegs *pEr) { return asInt(read32(pEr->GPIOIn)); }

// Replaces the whole output word, including the pins that drive the delay modules. To change one
// pin, start from EvrGetGPIOOut.
EVR_API int EvrSetGPIOOut(volatile KelErRegs *pEr, int dout) {
  return asInt(writeReadBack32(pEr->GPIOOut, static_cast<uint32_t>(dout)));
}

EVR_API int EvrGetGPIOOut(volatile KelErRegs *pEr) { return asInt(read32(pEr->GPIOOut)); }

// Replaces the direction of all the pins at once; a later EvrUnivDlyEnable overwrites it with its
// own value.
EVR_API int EvrSetGPIODir(volatile KelErRegs *pEr, int dir) {
  return asInt(writeReadBack32(pEr->GPIODir, static_cast<uint32_t>(dir)));
}

EVR_API int EvrGetGPIODir(volatile KelErRegs *pEr) { return asInt(read32(pEr->GPIODir)); }

namespace {

// The four pins of one module position in the GPIO words.
struct ModulePins {
  // Serial data, held steady while the clock goes up and down.
  uint32_t din;
  // Serial clock, pulsed once for each bit.
  uint32_t sclk;
  // Latch, pulsed once after the last bit of a transfer.
  uint32_t lclk;
  // Disable: set to switch the module off, cleared to switch it on.
  uint32_t dis;
};

// The masks are those of position 0 moved up by the spacing times the position, so dlymod must
// already be checked. The initializer follows the field order of ModulePins, and the two must
// change together.
constexpr ModulePins modulePins(int dlymod) {
  const unsigned sh = static_cast<unsigned>(dlymod) * EVR_UNIVDLY_SPACING;
  return {EVR_UNIVDLY_DIN << sh, EVR_UNIVDLY_SCLK << sh, EVR_UNIVDLY_LCLK << sh, EVR_UNIVDLY_DIS << sh};
}

// Position 2 sits above the pins that the direction and base value of
// positions 0 and 1 cover; it gets its own, which include theirs.
constexpr int kUpperModule = 2;

constexpr uint32_t moduleDirection(int dlymod) {
  return dlymod == kUpperModule ? EVR_UNIVDLY_DIR_UPPER : EVR_UNIVDLY_DIR_LOWER;
}

// These are the pins cleared in the base value of a load, so that clock, data and latch start low.
constexpr uint32_t serialPins(int dlymod) {
  return dlymod == kUpperModule ? EVR_UNIVDLY_SERIAL_UPPER : EVR_UNIVDLY_SERIAL_LOWER;
}

// The 24-bit shift word: dly1 bits 7-0 in 23-16, dly0 bits 3-0 in 15-12,
// dly1 bits 9-8 in 9-8, dly0 bits 9-4 in 5-0.
constexpr uint32_t kDly1Low = 0x00FF0000u;
constexpr uint32_t kDly0Low = 0x0000F000u;
constexpr uint32_t kDly1High = 0x00000300u;
constexpr uint32_t kDly0High = 0x0000003Fu;
constexpr uint32_t kDelayBits = 0x3FFu;
constexpr unsigned kDly0LowBits = 4;
constexpr unsigned kDly1LowBits = 8;
constexpr uint32_t kWordTop = 1u << 23;
// Set only in the second of the three transfers of a load.
constexpr uint32_t kSecondTransfer = 0x00000880u;

// Each delay is first cut to 10 bits: 1024 becomes 0 and -1 becomes 1023. fieldPrep then drops
// what does not fit its field, so the low parts need no mask of their own.
constexpr uint32_t shiftWord(int dly0, int dly1) {
  const uint32_t d0 = static_cast<uint32_t>(dly0) & kDelayBits;
  const uint32_t d1 = static_cast<uint32_t>(dly1) & kDelayBits;
  return fieldPrep(kDly1Low, d1) | fieldPrep(kDly0Low, d0) | fieldPrep(kDly1High, d1 >> kDly1LowBits) |
         fieldPrep(kDly0High, d0 >> kDly0LowBits);
}

// For dly0 0x123 the low digit 3 gives 0x3000 and the remaining 0x12 goes to the bottom. For dly1
// 0x2A5 the low byte gives 0xA50000 and the top bits, 2, give 0x200. Together they make 0xA53212.
static_assert(shiftWord(0x123, 0x2A5) == 0xA53212u);
static_assert(shiftWord(0x3FF, 0) == 0x00F03Fu && shiftWord(0, 0x3FF) == 0xFF0300u);

// One transfer: the word from bit 23 down, three writes a bit (data set up,
// rising clock, clock low), then the latch pulse. Every value is built from
// base, so the other pins keep their state.
void transfer(volatile uint32_t &out, uint32_t base, const ModulePins &pins, uint32_t word) {
  // The mask starts at bit 23 and becomes 0 after bit 0 is sent, which gives 24 passes and 72
  // writes.
  for (uint32_t bit = kWordTop; bit != 0; bit >>= 1) {
    const uint32_t data = base | ((word & bit) ? pins.din : 0);
    write32(out, data);
    // The data level is already on the pin from the write before and stays there in the write
    // after, so it does not change at either clock edge. Merging these writes would lose that.
    write32(out, data | pins.sclk);
    write32(out, data);
  }
  // Data and clock are low here, so the latch is the only one of the three raised. The last write
  // lowers it again and leaves the pins at base for the next transfer.
  write32(out, base | pins.lclk);
  write32(out, base);
}

} // namespace

EVR_API int EvrUnivDlyEnable(volatile KelErRegs *pEr, int dlymod, int enable) {
  if (!inRange(dlymod, EVR_UNIVDLY_MODULES))
    return -1;
  const uint32_t dis = modulePins(dlymod).dis;
  // The direction word is written whole, not merged, and comes before the output change. For
  // position 2 the value also covers the lower positions, so enabling it does not turn their pins
  // back to inputs.
  write32(pEr->GPIODir, moduleDirection(dlymod));
  // The pin disables the module, so the sense is reversed: enable clears it. The other outputs
  // keep their state.
  modify32(pEr->GPIOOut, dis, enable ? 0 : dis);
  return 0;
}

// Loads both delays of one module in three transfers of 74 writes each. The pin directions are not
// touched, so EvrUnivDlyEnable has to come first. The result 0 means only that the position was
// accepted, as nothing is read back from the module.
EVR_API int EvrUnivDlySetDelay(volatile KelErRegs *pEr, int dlymod, int dly0, int dly1) {
  if (!inRange(dlymod, EVR_UNIVDLY_MODULES))
    return -1;
  const ModulePins pins = modulePins(dlymod);
  // The output word is read once and reused for all three transfers, so the other pins are
  // rewritten with the state they had at this point. A change made to GPIOOut during the load
  // would be undone by the next write.
  const uint32_t base = read32(pEr->GPIOOut) & ~serialPins(dlymod);
  const uint32_t word = shiftWord(dly0, dly1);
  transfer(pEr->GPIOOut, base, pins, word);
  // The extra bits, 11 and 7, lie in the gaps that shiftWord leaves at 0, so the OR cannot disturb
  // a delay: 0xA53212 becomes 0xA53A92. The plain word goes out before and after it, and the order
  // of the three must stay.
  transfer(pEr->GPIOOut, base, pins, word | kSecondTransfer);
  transfer(pEr->GPIOOut, base, pins, word);
  return 0;
}
