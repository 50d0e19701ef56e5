// pulseCommands.cpp - the pulse generators and the output maps.

#include <type_traits>

#include "console.h"

namespace kelconsole {

namespace {

// Console commands for the pulse generators and for the maps that choose what drives each output.
// The generator commands call the library directly, while the three kinds of output share
// setOutMap and dumpOutMap, each told by an OutputTable which functions and limits to use. Thin
// wrappers bind each command to its OutputTable, because a Command can hold only a function taking
// a Call. Nothing is stored between calls, and pulseCommands hands the command table to the
// registry.
constexpr long long kMap16 = 0xFFFF; // an output map word

using OutSetOp = decltype(&EvrSetFPOutMap);

using OutDumpOp = decltype(&EvrDumpFPOutMap);

// One kind of output: its label, its library functions and two separate limits. outputs bounds the
// setter and words bounds the dump, as the setter may accept fewer outputs than the register array
// holds.
struct OutputTable {
  const char *label;
  OutSetOp set;
  OutDumpOp dump;
  int outputs; // accepted by the setter
  int words;   // in the table
};

// The one table whose limits have different origins: the setter takes outputs 0..15, while the
// dump may go through the whole FPOutMap array.
constexpr OutputTable kFP = {"FP", &EvrSetFPOutMap, &EvrDumpFPOutMap, 16,
                             std::extent_v<decltype(KelErRegs::FPOutMap)>};

// Both limits follow the size of the register array, so they change along with KelErRegs.
constexpr OutputTable kUniv = {"Univ", &EvrSetUnivOutMap, &EvrDumpUnivOutMap,
                               std::extent_v<decltype(KelErRegs::UnivOutMap)>,
                               std::extent_v<decltype(KelErRegs::UnivOutMap)>};

constexpr OutputTable kTB = {"TB", &EvrSetTBOutMap, &EvrDumpTBOutMap,
                             std::extent_v<decltype(KelErRegs::TBOutMap)>,
                             std::extent_v<decltype(KelErRegs::TBOutMap)>};

// Checks output against the table's own limit, so for kFP 15 passes and 16 is refused before the
// setter is called.
void setOutMap(Call &c, const OutputTable &t) {
  kelBoard *b = c.board(1);
  int output = 0, map = 0;
  if (!b || !c.integer(2, "output", 0, t.outputs - 1, &output) || !c.integer(3, "map", 0, kMap16, &map))
    return;
  const int readBack = t.set(kelBoardRegs(b), output, map);
  // A map word is at most 0xffff, so a negative value cannot be a map and marks a refusal.
  // Otherwise the printed map is the setter's return value, not the number typed.
  if (readBack < 0) {
    c.refused("the output map setter");
    return;
  }
  say("%s: %s output %d map 0x%04x\n", kelBoardName(b), t.label, output, static_cast<unsigned>(readBack));
}

void dumpOutMap(Call &c, const OutputTable &t) {
  kelBoard *b = c.board(1);
  int count = 0;
  // The table's size is both the default and the largest count, so the dump never runs past the
  // register array; 0 is accepted too.
  if (b && c.integerOr(2, "count", 0, t.words, t.words, &count))
    t.dump(kelBoardRegs(b), count);
}

void kelSetPulseParams(Call &c) {
  kelBoard *b = c.board(1);
  int pulse = 0, presc = 0, delay = 0, width = 0;
  // The three settings are parsed by word32, not by integer with a range, since they are full
  // 32-bit register values carried in an int.
  if (!b || !c.integer(2, "pulse", 0, kPulses - 1, &pulse) || !c.word32(3, "presc", &presc) ||
      !c.word32(4, "delay", &delay) || !c.word32(5, "width", &width))
    return;
  if (EvrSetPulseParams(kelBoardRegs(b), pulse, presc, delay, width) != 0) {
    c.refused("EvrSetPulseParams");
    return;
  }
  // Reads all three back from the board instead of echoing the arguments. The casts make the bit
  // pattern 0xffffffff print as 4294967295, not as -1.
  say("%s: pulse %d: presc %u, delay %u, width %u\n", kelBoardName(b), pulse,
      static_cast<unsigned>(EvrGetPulsePresc(kelBoardRegs(b), pulse)),
      static_cast<unsigned>(EvrGetPulseDelay(kelBoardRegs(b), pulse)),
      static_cast<unsigned>(EvrGetPulseWidth(kelBoardRegs(b), pulse)));
}
// With presc 10, delay 20 and width 5, the delay is 200 board ticks and the width 50.
constexpr Command kSetPulseParams = {
    "kelSetPulseParams",
    "board pulse presc delay width",
    5,
    5,
    kelSetPulseParams,
    "Sets pulse generator pulse (0..31): prescaler, delay and width.",
    "    The generator counts delay and width in steps of its prescaler, presc board ticks each\n"
    "    (0 counting as 1).\n"};

// Any value other than 0 and 1 stands for a bit left alone.
const char *triText(int v) { return v == 0 ? "0" : v == 1 ? "1" : "kept"; }
void kelSetPulseProperties(Call &c) {
  kelBoard *b = c.board(1);
  int pulse = 0, v[5] = {};
  // Words 3 to 7 fill v[0] to v[4], in the same order as the parameters of EvrSetPulseProperties;
  // a change to one order must be made in the other and in the message below.
  if (!b || !c.integer(2, "pulse", 0, kPulses - 1, &pulse) || !c.triState(3, "polarity", &v[0]) ||
      !c.triState(4, "mapReset", &v[1]) || !c.triState(5, "mapSet", &v[2]) ||
      !c.triState(6, "mapTrigger", &v[3]) || !c.triState(7, "enable", &v[4]))
    return;
  if (EvrSetPulseProperties(kelBoardRegs(b), pulse, v[0], v[1], v[2], v[3], v[4]) != 0) {
    c.refused("EvrSetPulseProperties");
    return;
  }
  // Shows what was asked for, not what the board holds: "kept" does not tell whether that bit is 0
  // or 1.
  say("%s: pulse %d: polarity %s, map reset %s, map set %s, map trigger %s, enable %s\n", kelBoardName(b),
      pulse, triText(v[0]), triText(v[1]), triText(v[2]), triText(v[3]), triText(v[4]));
}
constexpr Command kSetPulseProperties = {
    "kelSetPulseProperties",
    "board pulse polarity mapReset mapSet mapTrigger enable",
    7,
    7,
    kelSetPulseProperties,
    "Sets a generator's control bits: each 0, 1, or - to keep it.",
    "    polarity 1 inverts the output; mapReset, mapSet, mapTrigger let the mapping RAM's\n"
    "    clear, set and trigger act on it; enable switches the generator on.\n"};

void kelDumpPulses(Call &c) {
  kelBoard *b = c.board(1);
  int count = 0;
  // Without a count all kPulses generators are printed; a count of n prints 0 to n-1.
  if (b && c.integerOr(2, "count", 0, kPulses, static_cast<int>(kPulses), &count))
    EvrDumpPulses(kelBoardRegs(b), count);
}
constexpr Command kDumpPulses = {"kelDumpPulses",
                                 "board [count]",
                                 1,
                                 2,
                                 kelDumpPulses,
                                 "Prints pulse generators 0 to count-1 (default all 32).",
                                 nullptr};

// Takes the narrower setter limit of kFP, so it cannot reach every word that kelDumpFPOutMap
// shows.
void kelSetFPOutMap(Call &c) { setOutMap(c, kFP); }
constexpr Command kSetFPOutMap = {
    "kelSetFPOutMap",
    "board output map",
    3,
    3,
    kelSetFPOutMap,
    "Sets the map code (0..0xffff) of front-panel output 0..15.",
    "    The map code is the board's number of the signal that drives the output.\n"};

void kelSetUnivOutMap(Call &c) { setOutMap(c, kUniv); }
constexpr Command kSetUnivOutMap = {"kelSetUnivOutMap",
                                    "board output map",
                                    3,
                                    3,
                                    kelSetUnivOutMap,
                                    "Sets the map code (0..0xffff) of universal output 0..31.",
                                    nullptr};

void kelSetTBOutMap(Call &c) { setOutMap(c, kTB); }
constexpr Command kSetTBOutMap = {"kelSetTBOutMap",
                                  "board output map",
                                  3,
                                  3,
                                  kelSetTBOutMap,
                                  "Sets the map code (0..0xffff) of TB output 0..63.",
                                  nullptr};

// Uses kFP.words, so by default it also prints the words above output 15.
void kelDumpFPOutMap(Call &c) { dumpOutMap(c, kFP); }
constexpr Command kDumpFPOutMap = {"kelDumpFPOutMap",
                                   "board [count]",
                                   1,
                                   2,
                                   kelDumpFPOutMap,
                                   "Prints the front-panel output maps (default 32).",
                                   nullptr};

void kelDumpUnivOutMap(Call &c) { dumpOutMap(c, kUniv); }
constexpr Command kDumpUnivOutMap = {"kelDumpUnivOutMap",
                                     "board [count]",
                                     1,
                                     2,
                                     kelDumpUnivOutMap,
                                     "Prints the universal output maps (default 32).",
                                     nullptr};

// The default count is the size of TBOutMap; the 64 in the help text is written by hand and has to
// be kept in step.
void kelDumpTBOutMap(Call &c) { dumpOutMap(c, kTB); }
constexpr Command kDumpTBOutMap = {"kelDumpTBOutMap",
                                   "board [count]",
                                   1,
                                   2,
                                   kelDumpTBOutMap,
                                   "Prints the TB output maps (default 64).",
                                   nullptr};

// Stays modifiable at namespace scope, since registerCommands fills the slots that belong to these
// commands.
auto table = commandTable("Pulse generators (`pulse` 0..31) and outputs:",
                          {kSetPulseParams, kSetPulseProperties, kDumpPulses, kSetFPOutMap, kSetUnivOutMap,
                           kSetTBOutMap, kDumpFPOutMap, kDumpUnivOutMap, kDumpTBOutMap});

} // namespace

CommandGroup pulseCommands() { return table.group(); }

} // namespace kelconsole
