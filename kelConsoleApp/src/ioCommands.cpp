// ioCommands.cpp - the front-panel inputs, CML outputs and fine delays, the
// GPIO pins and the delay modules on them, the trigger masks of the
// prescalers and bus bits, and the board-wide words: the fractional
// divider, the timestamp from the bus and the pulse interrupt map.

#include <type_traits>

#include "console.h"

namespace kelconsole {

namespace {

// Checks the typed words for the input, CML, GPIO, delay module and trigger mask commands, calls
// the matching Evr operation on the board's registers and prints the outcome. c.board(1) locks the
// board until the Call ends, and the remaining words are checked before the first write, so a bad
// word changes no register. Commands that differ only in the operation share a helper that takes
// it as a function pointer. Some results are read back from the registers, some are what the
// operation returned, and the delay module commands repeat what was asked for. Those modules need
// their pins enabled as outputs before delays are loaded.
constexpr long long kInputs = std::extent_v<decltype(KelErRegs::FPInMap)>;
// These counts are the extents of the register arrays, so the range checks follow the register
// layout. Each is one more than the highest index, hence the "- 1" where they are used as upper
// bounds.
constexpr long long kCmlChannels = std::extent_v<decltype(KelErRegs::CML)>;
constexpr long long kPrescalers = std::extent_v<decltype(KelErRegs::PrescalerTrig)>;
constexpr long long kBusBits = std::extent_v<decltype(KelErRegs::DBusTrig)>;
constexpr long long kByte = 0xFF;   // an event code, the bus bits of an input
constexpr long long kDelay = 0x3FF; // a delay module's delay, 10 bits
// Must stay equal to the value that Call::triState stores for "-"; otherwise a kept bit would be
// passed on to the library as a setting.
constexpr int kKeep = 2;            // triState's "-"
// Fields are masked first and then shifted down: a backward code 0x21 sits in the map word as
// 0x2100 and prints as 0x21.
constexpr unsigned kShift8 = 8;     // BACKEV in FPInMap
constexpr unsigned kShift16 = 16;   // BACKDBUS in FPInMap

// Front-panel inputs ----------------------------------------------------------------

unsigned inMap(kelBoard *b, int input) {
  // Made unsigned so that the masks and right shifts in showInput do not work on a signed value.
  return static_cast<unsigned>(EvrGetFPInMap(kelBoardRegs(b), input));
}

// Decodes one read of the map word, so the fields printed belong together. It reads the register
// itself, so the setters call it after their write to show the fields they left alone as well.
void showInput(kelBoard *b, int input) {
  const unsigned w = inMap(b, input);
  // The external code is in the lowest bits and needs no shift. The flags are passed as masked
  // bits, not as 0 or 1; onOffText takes any non-zero value as on.
  say("%s: input %d: external 0x%02x (edge %s, level %s), backward 0x%02x (edge %s, level %s), "
      "bus bits 0x%02x, edge sensitivity %s, level sensitivity %s\n",
      kelBoardName(b), input, w & EVR_FPIN_EXTEV, onOffText(w & EVR_FPIN_EXTEDGE),
      onOffText(w & EVR_FPIN_EXTLEV), (w & EVR_FPIN_BACKEV) >> kShift8, onOffText(w & EVR_FPIN_BACKEDGE),
      onOffText(w & EVR_FPIN_BACKLEV), (w & EVR_FPIN_BACKDBUS) >> kShift16, onOffText(w & EVR_FPIN_EDGESENS),
      onOffText(w & EVR_FPIN_LEVSENS));
}

using InEventOp = decltype(&EvrSetExtEvent);
// Shared by the external and the backward event, whose operations have the same signature. name is
// used only in the message when the library refuses.
void setInputEvent(Call &c, InEventOp op, const char *name) {
  kelBoard *b = c.board(1);
  int input = 0, code = 0, edge = 0, level = 0;
  // The chain stops at the first word that fails, and that check has printed the reason, so the
  // return is silent. With 16 inputs, input 15 passes and 16 is refused.
  if (!b || !c.integer(2, "input", 0, kInputs - 1, &input) || !c.integer(3, "code", 0, kByte, &code) ||
      !c.onOff(4, "edge", &edge) || !c.onOff(5, "level", &level))
    return;
  // Non-zero means the library refused the values although they passed the checks; the command
  // fails and the input is not shown.
  if (op(kelBoardRegs(b), input, code, edge, level) != 0) {
    c.refused(name);
    return;
  }
  showInput(b, input);
}

void kelSetExtEvent(Call &c) { setInputEvent(c, EvrSetExtEvent, "EvrSetExtEvent"); }
constexpr Command kSetExtEvent = {
    "kelSetExtEvent",
    "board input code edge level",
    5,
    5,
    kelSetExtEvent,
    "Sets the event code (0..255) that input 0..15 sends into the receiver, on an edge and/or level.",
    "    edge and level are 0 or 1 each; the input's other fields stay.\n"};

void kelSetBackEvent(Call &c) { setInputEvent(c, EvrSetBackEvent, "EvrSetBackEvent"); }
constexpr Command kSetBackEvent = {
    "kelSetBackEvent",
    "board input code edge level",
    5,
    5,
    kelSetBackEvent,
    "Sets the event code (0..255) that input 0..15 sends backward, up the link.",
    nullptr};

// bits is a mask and not a bit number: 0x05 selects bus bits 0 and 2. showInput finds it again
// from bit 16 of the map word upwards.
void kelSetBackDBus(Call &c) {
  kelBoard *b = c.board(1);
  int input = 0, bits = 0;
  if (!b || !c.integer(2, "input", 0, kInputs - 1, &input) || !c.integer(3, "bits", 0, kByte, &bits))
    return;
  if (EvrSetBackDBus(kelBoardRegs(b), input, bits) != 0) {
    c.refused("EvrSetBackDBus");
    return;
  }
  showInput(b, input);
}
constexpr Command kSetBackDBus = {"kelSetBackDBus",
                                  "board input bits",
                                  3,
                                  3,
                                  kelSetBackDBus,
                                  "Sets the distributed-bus bits (0..0xff) that input 0..15 drives backward.",
                                  nullptr};

// Edge and level are two separate library calls, and either is left out for "-". With "-" for
// both, nothing is written and the command only shows the input.
void kelSetInputSens(Call &c) {
  kelBoard *b = c.board(1);
  int input = 0, edge = 0, level = 0;
  if (!b || !c.integer(2, "input", 0, kInputs - 1, &input) || !c.triState(3, "edge", &edge) ||
      !c.triState(4, "level", &level))
    return;
  volatile KelErRegs *pEr = kelBoardRegs(b);
  if (edge != kKeep && EvrSetExtEdgeSensitivity(pEr, input, edge) != 0) {
    c.refused("EvrSetExtEdgeSensitivity");
    return;
  }
  // The edge setting has been made by now: if the level is refused, the edge keeps its new value
  // and the input is not printed.
  if (level != kKeep && EvrSetExtLevelSensitivity(pEr, input, level) != 0) {
    c.refused("EvrSetExtLevelSensitivity");
    return;
  }
  showInput(b, input);
}
constexpr Command kSetInputSens = {
    "kelSetInputSens",
    "board input edge level",
    4,
    4,
    kelSetInputSens,
    "Sets an input's edge and level sensitivity bits: each 0, 1, or - to keep it.",
    nullptr};

void kelShowInput(Call &c) {
  kelBoard *b = c.board(1);
  int input = 0;
  if (b && c.integer(2, "input", 0, kInputs - 1, &input))
    showInput(b, input);
}
constexpr Command kShowInput = {
    "kelShowInput", "board input", 2, 2, kelShowInput, "Prints the fields of input 0..15.", nullptr};

// CML outputs and fine delays ---------------------------------------------------------

void showCml(kelBoard *b, int channel, int control) {
  // Prints the control word it is given and does not read the register, so callers pass the word
  // that their operation returned. The on/off state and the mode are both taken from that one
  // word.
  say("%s: CML %d %s, mode 0x%04x (Control 0x%04x)\n", kelBoardName(b), channel,
      onOffText(control & EVR_CML_ENA), static_cast<unsigned>(control) & EVR_CML_MODE,
      static_cast<unsigned>(control));
}

void kelCmlEnable(Call &c) {
  kelBoard *b = c.board(1);
  int channel = 0, on = 0;
  // The value EvrCMLEnable returns is used as the channel's Control word, so the line shows the
  // mode along with the switch.
  if (b && c.integer(2, "channel", 0, kCmlChannels - 1, &channel) && c.onOff(3, "on", &on))
    showCml(b, channel, EvrCMLEnable(kelBoardRegs(b), channel, on));
}
constexpr Command kCmlEnable = {
    "kelCmlEnable", "board channel on", 3, 3, kelCmlEnable, "Switches CML output 0..7 on or off.", nullptr};

void kelSetCmlMode(Call &c) {
  kelBoard *b = c.board(1);
  int channel = 0, mode = 0;
  // This range check only bounds the number. It lets through values that have bits between those
  // of the mode field, which the mask test below catches.
  if (!b || !c.integer(2, "channel", 0, kCmlChannels - 1, &channel) ||
      !c.integer(3, "mode", 0, EVR_CML_MODE, &mode))
    return;
  // With the field 0x0c20, the mode 0x0400 passes. 0x0021 is below the upper bound too, but leaves
  // 0x0001 outside the field and fails here.
  if ((static_cast<unsigned>(mode) & ~EVR_CML_MODE) != 0) {
    // Shows the word as it was typed, so a mode given in decimal is quoted in decimal.
    c.fail("mode: '%s' has bits outside the mode field 0x%04x", c.word(3), EVR_CML_MODE);
    return;
  }
  showCml(b, channel, EvrSetCMLMode(kelBoardRegs(b), channel, mode));
}
constexpr Command kSetCmlMode = {
    "kelSetCmlMode",
    "board channel mode",
    3,
    3,
    kelSetCmlMode,
    "Sets the mode of CML output 0..7: bits of the mode field 0x0c20 in their Control positions.",
    nullptr};

void kelSetFineDelay(Call &c) {
  kelBoard *b = c.board(1);
  int channel = 0, delay = 0;
  // word32 keeps the 32 bits in an int, so 0xffffffff is held as -1; the cast to unsigned prints
  // it as 0xffffffff again. The word shown is the one EvrSetFineDelay returns.
  if (b && c.integer(2, "channel", 0, kCmlChannels - 1, &channel) && c.word32(3, "delay", &delay))
    say("%s: channel %d fine delay 0x%08x\n", kelBoardName(b), channel,
        static_cast<unsigned>(EvrSetFineDelay(kelBoardRegs(b), channel, delay)));
}
constexpr Command kSetFineDelay = {"kelSetFineDelay",
                                   "board channel delay",
                                   3,
                                   3,
                                   kelSetFineDelay,
                                   "Writes the fine delay word of channel 0..7.",
                                   nullptr};

// GPIO and delay modules ----------------------------------------------------------------

void showGpio(kelBoard *b) {
  // Three separate register reads, made while the caller holds the board's lock. Outputs are the
  // levels set and inputs the levels seen, so the two can differ, for example on a pin that is not
  // an output.
  volatile KelErRegs *pEr = kelBoardRegs(b);
  say("%s: GPIO directions 0x%08x, outputs 0x%08x, inputs 0x%08x\n", kelBoardName(b),
      static_cast<unsigned>(EvrGetGPIODir(pEr)), static_cast<unsigned>(EvrGetGPIOOut(pEr)),
      static_cast<unsigned>(EvrGetGPIOIn(pEr)));
}

void kelGpio(Call &c) {
  if (kelBoard *b = c.board(1))
    showGpio(b);
}
constexpr Command kGpio = {
    "kelGpio", "board", 1, 1, kelGpio, "Prints the GPIO pins' directions, output levels and levels seen.",
    nullptr};

using GpioSetOp = decltype(&EvrSetGPIOOut);
// what is the word's name in a failure message. The state printed is read back from the registers
// after the write, so it shows directions, outputs and inputs together whichever of them was set.
void setGpio(Call &c, GpioSetOp op, const char *what) {
  kelBoard *b = c.board(1);
  int bits = 0;
  if (b && c.word32(2, what, &bits)) {
    // The typed word is handed over whole, with no merge with the present value here: to change
    // one pin, give the bits of the other pins as well.
    op(kelBoardRegs(b), bits);
    showGpio(b);
  }
}

void kelSetGpioDir(Call &c) { setGpio(c, EvrSetGPIODir, "dir"); }
constexpr Command kSetGpioDir = {
    "kelSetGpioDir",
    "board dir",
    2,
    2,
    kelSetGpioDir,
    "Writes GPIODir: a set bit makes its pin an output.",
    "    The delay modules' pins are among them (kelUnivDlyEnable sets them).\n"};

void kelSetGpioOut(Call &c) { setGpio(c, EvrSetGPIOOut, "levels"); }
constexpr Command kSetGpioOut = {
    "kelSetGpioOut", "board levels", 2, 2, kelSetGpioOut, "Writes GPIOOut: the levels of the output pins.",
    nullptr};

// The order of modules matters: switching module 0 or 1 turns module 2's pins back into inputs.
// After 2 and then 0, module 2 has to be switched again; 0, 1, 2 needs no repeat.
void kelUnivDlyEnable(Call &c) {
  kelBoard *b = c.board(1);
  int module = 0, on = 0;
  if (!b || !c.integer(2, "module", 0, EVR_UNIVDLY_MODULES - 1, &module) || !c.onOff(3, "on", &on))
    return;
  // No result is taken from the call, so the line printed repeats the state asked for and is not a
  // reading of the module.
  EvrUnivDlyEnable(kelBoardRegs(b), module, on);
  say("%s: delay module %d %s\n", kelBoardName(b), module, onOffText(on));
}
constexpr Command kUnivDlyEnable = {
    "kelUnivDlyEnable",
    "board module on",
    3,
    3,
    kelUnivDlyEnable,
    "Switches delay module 0..2 on or off, its pins made outputs.",
    "    Switching module 0 or 1 makes the pins of module 2 inputs again: switch module 2 last.\n"};

// Relies on kelUnivDlyEnable having made the module's pins outputs beforehand. The delays printed
// are the typed ones, not values read back.
void kelUnivDlySetDelay(Call &c) {
  kelBoard *b = c.board(1);
  int module = 0, dly0 = 0, dly1 = 0;
  if (!b || !c.integer(2, "module", 0, EVR_UNIVDLY_MODULES - 1, &module) ||
      !c.integer(3, "dly0", 0, kDelay, &dly0) || !c.integer(4, "dly1", 0, kDelay, &dly1))
    return;
  EvrUnivDlySetDelay(kelBoardRegs(b), module, dly0, dly1);
  say("%s: delay module %d loaded with delays %d and %d\n", kelBoardName(b), module, dly0, dly1);
}
constexpr Command kUnivDlySetDelay = {"kelUnivDlySetDelay",
                                      "board module dly0 dly1",
                                      4,
                                      4,
                                      kelUnivDlySetDelay,
                                      "Loads the two delays (0..1023) of delay module 0..2.",
                                      "    The module's pins must be outputs (kelUnivDlyEnable).\n"};

// Trigger masks and board-wide words ----------------------------------------------------

using MaskSetOp = decltype(&EvrSetPrescalerTrig);
// what names the index word in failure messages, and label names the item in the output ("bit" and
// "bus bit" for the distributed bus). count is the number of items, so the highest index accepted
// is count - 1: 15 for 16 prescalers.
void setMask(Call &c, MaskSetOp op, const char *what, long long count, const char *label) {
  kelBoard *b = c.board(1);
  int index = 0, mask = 0;
  // The mask may be any 32-bit word, 0 included. The one printed is what the operation returned,
  // not the typed word.
  if (b && c.integer(2, what, 0, count - 1, &index) && c.word32(3, "mask", &mask))
    say("%s: %s %d trigger mask 0x%08x\n", kelBoardName(b), label, index,
        static_cast<unsigned>(op(kelBoardRegs(b), index, mask)));
}

void kelSetPrescalerTrig(Call &c) { setMask(c, EvrSetPrescalerTrig, "prescaler", kPrescalers, "prescaler"); }
constexpr Command kSetPrescalerTrig = {"kelSetPrescalerTrig",
                                       "board prescaler mask",
                                       3,
                                       3,
                                       kelSetPrescalerTrig,
                                       "Writes the trigger mask of prescaler 0..15.",
                                       nullptr};

void kelSetDBusTrig(Call &c) { setMask(c, EvrSetDBusTrig, "bit", kBusBits, "bus bit"); }
constexpr Command kSetDBusTrig = {"kelSetDBusTrig",
                                  "board bit mask",
                                  3,
                                  3,
                                  kelSetDBusTrig,
                                  "Writes the trigger mask of distributed-bus bit 0..7.",
                                  nullptr};

// A word shown, or written when the line gives one and shown as read back.
using WordSetOp = decltype(&EvrSetFracDiv);
using WordGetOp = decltype(&EvrGetFracDiv);
// Shared by the words that a single command both shows and sets; set and get must belong to the
// same register, since the line printed does not say which of them ran.
void showOrSet(Call &c, WordSetOp set, WordGetOp get, const char *label) {
  kelBoard *b = c.board(1);
  int value = 0;
  // The word is checked only when it was typed; without it value stays 0 and is not used.
  if (!b || (c.has(2) && !c.word32(2, "word", &value)))
    return;
  // The presence of the word decides, not its value, so typing 0 writes 0. Only one of the two
  // calls is made: the set's own return value is shown, with no further read.
  const int now = c.has(2) ? set(kelBoardRegs(b), value) : get(kelBoardRegs(b));
  say("%s: %s 0x%08x\n", kelBoardName(b), label, static_cast<unsigned>(now));
}

void kelFracDiv(Call &c) { showOrSet(c, EvrSetFracDiv, EvrGetFracDiv, "fractional divider"); }
constexpr Command kFracDiv = {"kelFracDiv",
                              "board [word]",
                              1,
                              2,
                              kelFracDiv,
                              "Prints the fractional divider word of the board's clock, or writes it.",
                              nullptr};

void kelPulseIrqMap(Call &c) { showOrSet(c, EvrSetPulseIrqMap, EvrGetPulseIrqMap, "pulse interrupt map"); }
constexpr Command kPulseIrqMap = {
    "kelPulseIrqMap", "board [word]", 1, 2, kelPulseIrqMap, "Prints the pulse interrupt map, or writes it.",
    nullptr};

// The operation's result is taken as the Control word and only its EVR_CTRL_DSDBUS bit is tested,
// so on or off here is what the library reports and can differ from the word typed.
void kelTimestampDBus(Call &c) {
  kelBoard *b = c.board(1);
  int on = 0;
  if (b && c.onOff(2, "on", &on))
    say("%s: timestamp from the distributed bus %s\n", kelBoardName(b),
        onOffText(static_cast<unsigned>(EvrSetTimestampDBus(kelBoardRegs(b), on)) & EVR_CTRL_DSDBUS));
}
constexpr Command kTimestampDBus = {"kelTimestampDBus",
                                    "board on",
                                    2,
                                    2,
                                    kelTimestampDBus,
                                    "Takes the timestamp counter from the distributed bus (1) or not (0).",
                                    nullptr};

// The order here is the order in help and in the printed reference. A new command needs its
// constant in this list to reach the shell.
auto table =
    commandTable("Inputs (`input` 0..15), CML outputs, GPIO, delay modules and trigger masks:",
                 {kSetExtEvent, kSetBackEvent, kSetBackDBus, kSetInputSens, kShowInput, kCmlEnable,
                  kSetCmlMode, kSetFineDelay, kGpio, kSetGpioDir, kSetGpioOut, kUnivDlyEnable,
                  kUnivDlySetDelay, kSetPrescalerTrig, kSetDBusTrig, kFracDiv, kPulseIrqMap, kTimestampDBus});

} // namespace

// Gives views into the table and no copies, so the shell slots filled through the group are the
// table's own.
CommandGroup ioCommands() { return table.group(); }

} // namespace kelconsole
