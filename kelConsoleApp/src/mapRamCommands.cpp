// mapRamCommands.cpp - the event mapping RAM: what the board does with each
// event code.

#include <cstdio>
#include <cstring>

#include "console.h"

namespace kelconsole {

namespace {

// Console commands for the event mapping RAM: selecting a RAM, setting single actions of an event
// code, linking codes to pulse generators, and dumping the entries. Each command checks its words
// in order, then calls one library function on the board's registers, and reports a refusal or
// prints the outcome. Single actions go through the kActions table, which turns a word into a
// setter, while the two pulse map commands share pulseMap. The commands keep no state of their
// own; mapRamCommands hands their table to the registry.
void kelMapRamEnable(Call &c) {
  kelBoard *b = c.board(1);
  int ram = 0, on = 0;
  if (!b || !c.integer(2, "ram", 0, kRams - 1, &ram) || !c.onOff(3, "on", &on))
    return;
  const int control = EvrMapRamEnable(kelBoardRegs(b), ram, on);
  // Tested against -1 exactly, not for being negative, since a control word with its top bit set
  // is also negative as an int.
  if (control == -1) {
    c.refused("EvrMapRamEnable");
    return;
  }
  // Both values are taken from the returned control word, not from the arguments, so the line
  // shows what the board holds.
  say("%s: mapping RAM %d selected, mapping %s\n", kelBoardName(b), (control & EVR_CTRL_MAPSEL) ? 1 : 0,
      onOffText(control & EVR_CTRL_MAPENA));
}
constexpr Command kMapRamEnable = {"kelMapRamEnable",
                                   "board ram on",
                                   3,
                                   3,
                                   kelMapRamEnable,
                                   "Selects mapping RAM ram (0 or 1) and switches mapping on (1) or off (0).",
                                   nullptr};

using ActionOp = decltype(&EvrSetFIFOEvent);
// Pairs the word typed by the user with the setter it calls. ActionOp is the type of one setter,
// so an entry with a different signature does not compile.
struct Action {
  const char *name;
  ActionOp op;
};
// The names are repeated in the error text of kelMapAction and in the help of kMapAction; a new
// action has to be added in all three places.
constexpr Action kActions[] = {{"fifo", &EvrSetFIFOEvent},
                               {"latch", &EvrSetLatchEvent},
                               {"led", &EvrSetLedEvent},
                               {"forward", &EvrSetForwardEvent},
                               {"log", &EvrSetLogEvent},
                               {"logstop", &EvrSetLogStopEvent},
                               {"sec0", &EvrSetSec0Event},
                               {"sec1", &EvrSetSec1Event},
                               {"tsclk", &EvrSetTimestampClockEvent},
                               {"rests", &EvrSetResetTimestampEvent},
                               {"resprsc", &EvrSetResetPrescalerEvent},
                               {"hb", &EvrSetHeartbeatEvent}};
void kelMapAction(Call &c) {
  kelBoard *b = c.board(1);
  int ram = 0, code = 0, on = 0;
  // Code 0 is refused: the range starts at 1.
  if (!b || !c.integer(2, "ram", 0, kRams - 1, &ram) || !c.integer(3, "code", 1, kCodes - 1, &code))
    return;
  const Action *action = nullptr;
  // The names are distinct, so at most one entry matches and the loop needs no break.
  for (const Action &a : kActions)
    if (strcmp(a.name, c.word(4)) == 0)
      action = &a;
  if (action == nullptr) {
    c.fail("action: '%s' is not one of fifo latch led forward log logstop sec0 sec1 tsclk rests resprsc hb",
           c.word(4));
    return;
  }
  // Checked only after the action name, so the first wrong word on the line is the one reported.
  if (!c.onOff(5, "on", &on))
    return;
  if (action->op(kelBoardRegs(b), ram, code, on) != 0) {
    c.refused("the mapping RAM action");
    return;
  }
  say("%s: RAM %d code 0x%02x: %s %s\n", kelBoardName(b), ram, code, action->name, onOffText(on));
}
constexpr Command kMapAction = {
    "kelMapAction",
    "board ram code action on",
    5,
    5,
    kelMapAction,
    "Sets (1) or clears (0) one action of event code (1..255) in mapping RAM ram.",
    "    Actions: fifo (store in the FIFO), latch (latch the timestamp), led, forward,\n"
    "    log (store in the log), logstop (stop the log, while stop-log events are on),\n"
    "    sec0, sec1 (shift a 0 or a 1 into the seconds shift register), tsclk (clock\n"
    "    the timestamp counter), rests (reset the timestamp counter and load the\n"
    "    seconds from the shift register), resprsc (reset the prescalers), hb (raise\n"
    "    the heartbeat flag).\n"};

// Shared body of kelSetPulseMap and kelClearPulseMap; set chooses between adding and removing.
// Each of trig, pset and clear may be -1, which is passed on to the library and printed as a dash.
// For RAM 0, code 16 and generators 3 -1 -1, setting prints "RAM 0 code 0x10: generators added:
// trigger 3, set -, clear -".
void pulseMap(Call &c, bool set) {
  kelBoard *b = c.board(1);
  int ram = 0, code = 0, trig = 0, pset = 0, clear = 0;
  if (!b || !c.integer(2, "ram", 0, kRams - 1, &ram) || !c.integer(3, "code", 1, kCodes - 1, &code) ||
      !c.integer(4, "trig", -1, kPulses - 1, &trig) || !c.integer(5, "set", -1, kPulses - 1, &pset) ||
      !c.integer(6, "clear", -1, kPulses - 1, &clear))
    return;
  const int result = set ? EvrSetPulseMap(kelBoardRegs(b), ram, code, trig, pset, clear)
                         : EvrClearPulseMap(kelBoardRegs(b), ram, code, trig, pset, clear);
  if (result != 0) {
    c.refused(set ? "EvrSetPulseMap" : "EvrClearPulseMap");
    return;
  }
  char words[3][12]; // any int
  const int gens[3] = {trig, pset, clear};
  // With the format "-" the extra argument is simply ignored, which snprintf allows. The longest
  // int, -2147483648, takes 11 characters and the terminator, which just fits.
  for (int i = 0; i < 3; ++i)
    snprintf(words[i], sizeof words[i], gens[i] < 0 ? "-" : "%d", gens[i]);
  say("%s: RAM %d code 0x%02x: generators %s: trigger %s, set %s, clear %s\n", kelBoardName(b), ram, code,
      set ? "added" : "removed", words[0], words[1], words[2]);
}
// A Command holds a function that takes only the Call, so this wrapper and kelClearPulseMap fix
// the direction.
void kelSetPulseMap(Call &c) { pulseMap(c, true); }
constexpr Command kSetPulseMap = {
    "kelSetPulseMap",
    "board ram code trig set clear",
    6,
    6,
    kelSetPulseMap,
    "Makes event code trigger, set and clear pulse generators (0..31; -1: none).",
    "    Adds to what the entry does already; kelClearPulseMap takes it away again.\n"};

void kelClearPulseMap(Call &c) { pulseMap(c, false); }
constexpr Command kClearPulseMap = {
    "kelClearPulseMap",
    "board ram code trig set clear",
    6,
    6,
    kelClearPulseMap,
    "Takes generators (0..31; -1: none) out of the trigger, set and clear of event code.",
    nullptr};

void kelDumpMapRam(Call &c) {
  kelBoard *b = c.board(1);
  int ram = 0;
  // The library function does the printing itself; there is no result to check here.
  if (b && c.integer(2, "ram", 0, kRams - 1, &ram))
    EvrDumpMapRam(kelBoardRegs(b), ram);
}
constexpr Command kDumpMapRam = {"kelDumpMapRam",
                                 "board ram",
                                 2,
                                 2,
                                 kelDumpMapRam,
                                 "Prints the codes of mapping RAM ram that do something.",
                                 nullptr};

// The order in the braces is the order in which kelHelp and the reference list the commands.
auto table = commandTable("Mapping RAM (`ram` 0 or 1, `code` 1..255):",
                          {kMapRamEnable, kMapAction, kSetPulseMap, kClearPulseMap, kDumpMapRam});

} // namespace

CommandGroup mapRamCommands() { return table.group(); }

} // namespace kelconsole
