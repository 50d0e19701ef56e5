// commands.cpp - the console commands for any board, their registration with
// the IOC shell, and "kelHelp".
#include "console.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "simOps.h"
#include <epicsStdio.h>
#include <iocsh.h>

namespace kelconsole {

// Words --------------------------------------------------------------------

void say(const char *format, ...) {
  // Bounds one call to 1023 characters plus the final zero; longer text is cut without notice.
  // This also limits the detail text that kelHelp prints in a single call.
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // The text is passed as an argument and not as the format, so percent signs that came in with a
  // name or a word print as they are.
  epicsStdoutPrintf("%s", text);
}

// Prints the message with the command's usage line and marks the call as failed. The constant
// false result lets every check end in "return fail(...)"; dispatch later turns the mark into a
// shell error.
bool Call::fail(const char *format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // Without this flush, buffered output of the same command could appear after its error message.
  fflush(stdout);
  fprintf(stderr, "%s: %s\nusage: %s %s\n", cmd_.name, text, cmd_.name, cmd_.args);
  failed_ = true;
  return false;
}

// For operations that report failure by their return value after all words have passed their
// checks.
bool Call::refused(const char *operation) { return fail("%s refused the call", operation); }

// Chooses between two messages: a word that is absent is reported as missing and problem is
// ignored, otherwise the word is quoted with its problem.
bool Call::wordFail(int i, const char *what, const char *problem) {
  if (!has(i))
    return fail("%s is missing", what);
  return fail("%s: '%s' %s", what, word(i), problem);
}

// Looks the name up, then locks, then asks again whether the board is open. A board returned from
// here is locked and recorded in held_; with nullptr the lock has been released and the error
// told, so handlers return at once.
kelBoard *Call::board(int i) {
  if (!has(i)) {
    fail("board is missing");
    return nullptr;
  }
  kelBoard *b = kelBoardFind(word(i));
  if (b != nullptr) {
    kelBoardLock(b);
    // Closed meanwhile by another thread.
    if (kelBoardIsOpen(b)) {
      held_ = b;
      return b;
    }
    kelBoardUnlock(b);
  }
  fail("no board '%s' is open (kelBoards lists them)", word(i));
  return nullptr;
}

// Parses and range-checks one word, writing *out after both checks have passed. The bounds are
// long long so that one function covers signed and unsigned 32-bit ranges; the result keeps the
// low 32 bits, so 4294967295 is stored as -1.
bool Call::integer(int i, const char *what, long long lo, long long hi, int *out) {
  if (!has(i))
    return wordFail(i, what, "");
  char *end = nullptr;
  // Cleared first because strtoll reports an overflow through errno and leaves it alone on
  // success.
  errno = 0;
  // Base 0 takes decimal, 0x hexadecimal and leading-zero octal, as kelHelp tells the user: "0x1f"
  // gives 31 and "010" gives 8.
  const long long v = strtoll(word(i), &end, 0);
  // Three separate refusals: no digits at all, characters left after the number as in "12ab", and
  // a value beyond long long.
  if (end == word(i) || *end != '\0' || errno != 0)
    return wordFail(i, what, "is no integer");
  if (v < lo || v > hi) {
    char problem[96];
    snprintf(problem, sizeof problem, "is outside %lld..%lld", lo, hi);
    return wordFail(i, what, problem);
  }
  *out = static_cast<int>(static_cast<uint32_t>(v));
  return true;
}

// A missing word is no error here. The default bypasses the range check, so callers must pass one
// that is valid.
bool Call::integerOr(int i, const char *what, long long lo, long long hi, int dflt, int *out) {
  if (!has(i)) {
    *out = dflt;
    return true;
  }
  return integer(i, what, lo, hi, out);
}

// Accepts -2147483648 up to 4294967295, so a register value can be typed signed or unsigned; -1
// and 0xFFFFFFFF end up as the same int.
bool Call::word32(int i, const char *what, int *out) { return integer(i, what, INT_MIN, UINT32_MAX, out); }

// Each comparison is guarded by has(), so an absent word falls through to wordFail, which reports
// it as missing.
bool Call::onOff(int i, const char *what, int *out) {
  if (has(i) && strcmp(word(i), "on") == 0) {
    *out = 1;
    return true;
  }
  if (has(i) && strcmp(word(i), "off") == 0) {
    *out = 0;
    return true;
  }
  if (has(i) && (strcmp(word(i), "0") == 0 || strcmp(word(i), "1") == 0)) {
    *out = word(i)[0] - '0';
    return true;
  }
  return wordFail(i, what, "is not 0 or 1");
}

// Only absence selects the default; a word that is present but wrong still fails.
bool Call::onOffOr(int i, const char *what, int dflt, int *out) {
  if (!has(i)) {
    *out = dflt;
    return true;
  }
  return onOff(i, what, out);
}

// The words on and off are not taken here, unlike in onOff. A dash becomes 2, which triText later
// shows as "kept".
bool Call::triState(int i, const char *what, int *out) {
  constexpr int kKeep = 2; // any value but 0 and 1 keeps the bit
  if (has(i) && strcmp(word(i), "-") == 0) {
    *out = kKeep;
    return true;
  }
  if (has(i) && (strcmp(word(i), "0") == 0 || strcmp(word(i), "1") == 0)) {
    *out = word(i)[0] - '0';
    return true;
  }
  return wordFail(i, what, "is not 0, 1 or - (keep)");
}

namespace {

// One table serves both directions: irqMask reads names into bits and irqNames writes bits as
// names.
struct IrqBit {
  const char *name;
  uint32_t mask;
};

// In the order of the status dump.
constexpr IrqBit kIrqBits[] = {{"IRQEN", EVR_IRQ_IRQEN}, {"DBUF", EVR_IRQ_DBUF}, {"PULSE", EVR_IRQ_PULSE},
                               {"EVENT", EVR_IRQ_EVENT}, {"HB", EVR_IRQ_HB},     {"FF", EVR_IRQ_FF},
                               {"VIO", EVR_IRQ_VIO}};

} // namespace

// Accepts a number or names in any letter case. "IRQEN|event" and "irqen+EVENT" give the same
// mask, the two bits joined by OR; a name given twice changes nothing.
bool Call::irqMask(int i, const char *what, int *out) {
  if (!has(i))
    return wordFail(i, what, "");
  const char *w = word(i);
  // No name in the table starts with a digit or a minus sign, so the first character is enough to
  // tell the two forms apart.
  if ((w[0] >= '0' && w[0] <= '9') || w[0] == '-')
    return word32(i, what, out);
  uint32_t mask = 0;
  for (const char *p = w; *p;) {
    const size_t len = strcspn(p, "|+");
    bool known = false;
    for (const IrqBit &bit : kIrqBits) {
      // The length is compared as well as the characters, since strncasecmp alone would let "E"
      // match the start of EVENT.
      if (strlen(bit.name) == len && strncasecmp(p, bit.name, len) == 0) {
        mask |= bit.mask;
        known = true;
      }
    }
    // A length of 0 means a separator at the start or two in a row. A single separator at the end
    // passes, because the loop stops at the end of the word.
    if (!known || len == 0)
      return wordFail(i, what, "is no number nor names from IRQEN DBUF PULSE EVENT HB FF VIO joined by |");
    p += len;
    if (*p)
      ++p;
  }
  *out = static_cast<int>(mask);
  return true;
}

// Writes the names in table order, each followed by a blank, and returns buf so that the call can
// stand inside an argument list. Bits without a table entry are left out, which is why callers
// print the hexadecimal value too.
const char *irqNames(uint32_t flags, char *buf, size_t len) {
  buf[0] = '\0';
  for (const IrqBit &bit : kIrqBits) {
    if (flags & bit.mask) {
      // strncat adds its zero byte beyond the count it is given, hence the 1 taken off the room
      // that is left.
      strncat(buf, bit.name, len - strlen(buf) - 1);
      strncat(buf, " ", len - strlen(buf) - 1);
    }
  }
  return buf;
}

namespace {

// Ranges of the board ---------------------------------------------------------

constexpr long long kRams = std::extent_v<decltype(KelErRegs::MapRam), 0>;
// The limits come from the array sizes in the register layout and follow it if it changes. They
// are long long so that kRams - 1 or a lower bound of -1 is signed when passed to integer().
constexpr long long kCodes = std::extent_v<decltype(KelErRegs::MapRam), 1>;
constexpr long long kPulses = std::extent_v<decltype(KelErRegs::Pulse)>;
constexpr long long kFifoMax = 512;
constexpr long long kMap16 = 0xFFFF;
constexpr const char *kOnOff[] = {"off", "on"};

// The comparison folds any non-zero value to index 1, so a masked register bit can be passed
// directly, as kelMapRamEnable does.
const char *onOffText(int v) { return kOnOff[v != 0]; }

// Open and close -----------------------------------------------------------------

const char *schemeText(kelIrqScheme s) { return s == kelIrqSignal ? "signal scheme" : "descriptor scheme"; }

// The scheme is settled before the board is opened, so a wrong scheme word has no effect on any
// board. Words 1 and 2 are sure to be there because dispatch enforces the command's least count.
void kelOpen(Call &c) {
  kelIrqScheme scheme = kelIrqDescriptor;
  if (c.has(3) && strcmp(c.word(3), "signal") == 0)
    scheme = kelIrqSignal;
  else if (c.has(3) && strcmp(c.word(3), "fd") != 0) {
    c.fail("scheme: '%s' is not fd or signal", c.word(3));
    return;
  }
  // kelBoardOpen writes its reason here, and it is passed on through "%s" as data.
  char err[320];
  kelBoard *b = kelBoardOpen(c.word(1), c.word(2), scheme, err, sizeof err);
  if (b == nullptr) {
    c.fail("%s", err);
    return;
  }
  // Held while the capture is reset and the registers are read for the message. The board did not
  // come through Call::board, so this function has to unlock it itself.
  kelBoardLock(b);
  startCapture(b);
  say("%s: %s open, descriptor %d, form factor %d, interrupts: %s\n", kelBoardName(b), kelBoardNode(b),
      kelBoardFd(b), EvrGetFormFactor(kelBoardRegs(b)), schemeText(scheme));
  kelBoardUnlock(b);
}

void kelClose(Call &c) {
  kelBoard *b = c.board(1);
  if (!b)
    return;
  // Descriptor and scheme are both taken before the close, since the messages after it depend on
  // them.
  const int fd = kelBoardFd(b);
  const bool thread = kelBoardScheme(b) == kelIrqDescriptor;
  // The name is still used after this call, so closing must not free the board object.
  if (kelBoardClose(b) != 0) {
    c.fail("%s: the close of descriptor %d failed", kelBoardName(b), fd);
    return;
  }
  say("%s: closed%s\n", kelBoardName(b), thread ? "; its interrupt thread ends" : "");
}

// Reads several properties of the board one after another, so the caller has to hold its lock.
void showBoard(const kelBoard *b) {
  say("%s: %s, descriptor %d, form factor %d, interrupts: %s\n", kelBoardName(b), kelBoardNode(b),
      kelBoardFd(b), EvrGetFormFactor(kelBoardRegs(b)), schemeText(kelBoardScheme(b)));
}

void kelBoards(Call &c) {
  if (c.has(1)) {
    if (kelBoard *b = c.board(1))
      showBoard(b);
    return;
  }
  int open = 0;
  // Locks each board in turn and releases it before the next, so two board locks are never held
  // together in this loop.
  for (int i = 0; i < KEL_MAX_BOARDS; ++i) {
    kelBoard *b = kelBoardAt(i);
    kelBoardLock(b);
    if (kelBoardIsOpen(b)) {
      showBoard(b);
      ++open;
    }
    kelBoardUnlock(b);
  }
  if (open == 0)
    say("no board open\n");
}

// Commands of one board and one switch, or of the board alone.
using SwitchOp = decltype(&EvrEnable);

// Sets the switch and shows what the operation returns: isText when it
// returns non-zero, elseText when 0.
void switchCommand(Call &c, SwitchOp op, const char *what, const char *isText, const char *elseText) {
  // When the board is not found, the switch word is not examined, so one mistake gives one
  // message.
  kelBoard *b = c.board(1);
  int on = 0;
  // The operation runs inside the argument list, and what it returns picks the text; the typed
  // word is not echoed.
  if (b && c.onOff(2, "on", &on))
    say("%s: %s %s\n", kelBoardName(b), what, op(kelBoardRegs(b), on) ? isText : elseText);
}

// Op is a template argument, so each operation yields an ordinary function taking a Call, the form
// a command table entry needs. Its result is dropped, which suits the dump operations that print
// for themselves.
template <auto Op> void boardCommand(Call &c) {
  if (kelBoard *b = c.board(1))
    Op(kelBoardRegs(b));
}

// Takes the closing message as a second parameter, so it cannot be a table entry itself; the small
// functions below supply the text.
template <auto Op> void clearCommand(Call &c, const char *done) {
  if (kelBoard *b = c.board(1)) {
    Op(kelBoardRegs(b));
    say("%s: %s\n", kelBoardName(b), done);
  }
}

void kelEnable(Call &c) { switchCommand(c, &EvrEnable, "receiver", "on", "off"); }
void kelForward(Call &c) { switchCommand(c, &EvrEnableEventForwarding, "event forwarding", "on", "off"); }
// The texts are the other way round from the neighbouring switches: a non-zero result means the
// log is stopped, as in logStateText.
void kelLogEnable(Call &c) { switchCommand(c, &EvrEnableLog, "log", "stopped", "running"); }
void kelLogStopEvent(Call &c) { switchCommand(c, &EvrEnableLogStopEvent, "stop-log events", "on", "off"); }
void kelDiagEnable(Call &c) {
  switchCommand(c, &EvrEnableDiagCounters, "diagnostic counters", "running", "stopped");
}
void kelClearFIFO(Call &c) { clearCommand<&EvrClearFIFO>(c, "FIFO emptied"); }
void kelClearLog(Call &c) { clearCommand<&EvrClearLog>(c, "log emptied"); }
void kelDiagClear(Call &c) { clearCommand<&EvrClearDiagCounters>(c, "diagnostic counters cleared"); }
// These are constant function pointers, so the command table can use them just like the named
// functions.
constexpr auto kelDumpFIFO = boardCommand<&EvrDumpFIFO>;
constexpr auto kelDumpLog = boardCommand<&EvrDumpLog>;
constexpr auto kelDumpStatus = boardCommand<&EvrDumpStatus>;
constexpr auto kelDumpHex = boardCommand<&EvrDumpHex>;

// Receiver --------------------------------------------------------------------------

void kelOutputEnable(Call &c) {
  kelBoard *b = c.board(1);
  int on = 0;
  if (b && c.onOff(2, "on", &on)) {
    // The returned value is shown as the receiver's state, so the user can see when outputs are on
    // but the receiver is off.
    const int receiver = EvrOutputEnable(kelBoardRegs(b), on);
    say("%s: outputs %s (receiver %s)\n", kelBoardName(b), onOffText(on), onOffText(receiver));
  }
}

// Clearing has to be asked for: with no second word clear is 0 and the flag is read without being
// reset.
void kelViolation(Call &c) {
  kelBoard *b = c.board(1);
  int clear = 0;
  if (b && c.onOffOr(2, "clear", 0, &clear)) {
    const int seen = EvrGetViolation(kelBoardRegs(b), clear);
    say("%s: receive violation: %s%s\n", kelBoardName(b), seen ? "yes" : "no",
        seen && clear ? " (cleared)" : "");
  }
}

// Mapping RAM --------------------------------------------------------------------------

void kelMapRamEnable(Call &c) {
  kelBoard *b = c.board(1);
  int ram = 0, on = 0;
  // The tests run in word order and stop at the first failure, so nothing is written to the board
  // unless every word is good.
  if (!b || !c.integer(2, "ram", 0, kRams - 1, &ram) || !c.onOff(3, "on", &on))
    return;
  const int control = EvrMapRamEnable(kelBoardRegs(b), ram, on);
  // Tested before the bits are taken apart: -1 has every bit set and would otherwise be shown as
  // RAM 1 with mapping on.
  if (control == -1) {
    c.refused("EvrMapRamEnable");
    return;
  }
  // Shows selection and mapping from the returned control value, not from the words typed.
  say("%s: mapping RAM %d selected, mapping %s\n", kelBoardName(b), (control & EVR_CTRL_MAPSEL) ? 1 : 0,
      onOffText(control & EVR_CTRL_MAPENA));
}

using ActionOp = decltype(&EvrSetFIFOEvent);
// Ties the word a user types to the operation that sets that bit. The operations share one
// signature, so kelMapAction can call any of them the same way.
struct Action {
  const char *name;
  ActionOp op;
};
constexpr Action kActions[] = {{"fifo", &EvrSetFIFOEvent}, {"latch", &EvrSetLatchEvent},
                               {"led", &EvrSetLedEvent},   {"forward", &EvrSetForwardEvent},
                               {"log", &EvrSetLogEvent},   {"logstop", &EvrSetLogStopEvent}};

void kelMapAction(Call &c) {
  kelBoard *b = c.board(1);
  int ram = 0, code = 0, on = 0;
  // Event codes start at 1 here, so code 0 is refused before the mapping RAM is touched.
  if (!b || !c.integer(2, "ram", 0, kRams - 1, &ram) || !c.integer(3, "code", 1, kCodes - 1, &code))
    return;
  const Action *action = nullptr;
  // Runs through the whole table without stopping; the names differ, so at most one can match. The
  // match depends on letter case.
  for (const Action &a : kActions)
    if (strcmp(a.name, c.word(4)) == 0)
      action = &a;
  if (action == nullptr) {
    c.fail("action: '%s' is not one of fifo latch led forward log logstop", c.word(4));
    return;
  }
  // Checked after the action so that errors are reported in the order of the words.
  if (!c.onOff(5, "on", &on))
    return;
  if (action->op(kelBoardRegs(b), ram, code, on) != 0) {
    c.refused("the mapping RAM action");
    return;
  }
  say("%s: RAM %d code 0x%02x: %s %s\n", kelBoardName(b), ram, code, action->name, onOffText(on));
}

// Shared body of kelSetPulseMap and kelClearPulseMap, which take the same words and differ in the
// operation called and in the text printed.
void pulseMap(Call &c, bool set) {
  kelBoard *b = c.board(1);
  int ram = 0, code = 0, trig = 0, pset = 0, clear = 0;
  // The three generator words may be -1 for none, so their range starts one below that of a real
  // generator.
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
  // Holds a generator number or a dash as text for each role. With trigger 3, set -1 and clear 5
  // the message reads "trigger 3, set -, clear 5".
  char words[3][8];
  const int gens[3] = {trig, pset, clear};
  for (int i = 0; i < 3; ++i)
    snprintf(words[i], sizeof words[i], gens[i] < 0 ? "-" : "%d", gens[i]);
  say("%s: RAM %d code 0x%02x: generators %s: trigger %s, set %s, clear %s\n", kelBoardName(b), ram, code,
      set ? "added" : "removed", words[0], words[1], words[2]);
}

void kelSetPulseMap(Call &c) { pulseMap(c, true); }
void kelClearPulseMap(Call &c) { pulseMap(c, false); }

void kelDumpMapRam(Call &c) {
  kelBoard *b = c.board(1);
  int ram = 0;
  if (b && c.integer(2, "ram", 0, kRams - 1, &ram))
    EvrDumpMapRam(kelBoardRegs(b), ram);
}

// Pulse generators ------------------------------------------------------------------------

void kelSetPulseParams(Call &c) {
  kelBoard *b = c.board(1);
  int pulse = 0, presc = 0, delay = 0, width = 0;
  // Prescaler, delay and width are taken as full 32-bit words here; a refusal for other reasons is
  // left to EvrSetPulseParams and its return value.
  if (!b || !c.integer(2, "pulse", 0, kPulses - 1, &pulse) || !c.word32(3, "presc", &presc) ||
      !c.word32(4, "delay", &delay) || !c.word32(5, "width", &width))
    return;
  if (EvrSetPulseParams(kelBoardRegs(b), pulse, presc, delay, width) != 0) {
    c.refused("EvrSetPulseParams");
    return;
  }
  // Prints the values read back from the generator, so the message shows what it holds after the
  // write. The casts keep values above 2147483647 from appearing negative.
  say("%s: pulse %d: presc %u, delay %u, width %u\n", kelBoardName(b), pulse,
      static_cast<unsigned>(EvrGetPulsePresc(kelBoardRegs(b), pulse)),
      static_cast<unsigned>(EvrGetPulseDelay(kelBoardRegs(b), pulse)),
      static_cast<unsigned>(EvrGetPulseWidth(kelBoardRegs(b), pulse)));
}

// Any value but 0 and 1 counts as kept, which matches the 2 that triState stores for a dash.
const char *triText(int v) { return v == 0 ? "0" : v == 1 ? "1" : "kept"; }

// The five entries of v follow the order of the command's words and are handed on in that same
// order; the message uses it too, so the three places must change together. It shows the request,
// with "kept" where a bit was left alone.
void kelSetPulseProperties(Call &c) {
  kelBoard *b = c.board(1);
  int pulse = 0, v[5] = {};
  if (!b || !c.integer(2, "pulse", 0, kPulses - 1, &pulse) || !c.triState(3, "polarity", &v[0]) ||
      !c.triState(4, "mapReset", &v[1]) || !c.triState(5, "mapSet", &v[2]) ||
      !c.triState(6, "mapTrigger", &v[3]) || !c.triState(7, "enable", &v[4]))
    return;
  if (EvrSetPulseProperties(kelBoardRegs(b), pulse, v[0], v[1], v[2], v[3], v[4]) != 0) {
    c.refused("EvrSetPulseProperties");
    return;
  }
  say("%s: pulse %d: polarity %s, map reset %s, map set %s, map trigger %s, enable %s\n", kelBoardName(b),
      pulse, triText(v[0]), triText(v[1]), triText(v[2]), triText(v[3]), triText(v[4]));
}

void kelDumpPulses(Call &c) {
  kelBoard *b = c.board(1);
  int count = 0;
  // Without a count all generators are printed; a count of 0 is also valid.
  if (b && c.integerOr(2, "count", 0, kPulses, static_cast<int>(kPulses), &count))
    EvrDumpPulses(kelBoardRegs(b), count);
}

// Output maps -------------------------------------------------------------------------------

using OutSetOp = decltype(&EvrSetFPOutMap);
using OutDumpOp = decltype(&EvrDumpFPOutMap);
// Describes one kind of output map, so that setOutMap and dumpOutMap can serve all three. The two
// sizes are separate because the setter may accept fewer outputs than the table has words.
struct OutputTable {
  const char *label;
  OutSetOp set;
  OutDumpOp dump;
  int outputs; // accepted by the setter
  int words;   // in the table
};
// The one table where the limits come from different places: outputs is fixed at 16, while the
// dump may run over the whole register array.
constexpr OutputTable kFP = {"FP", &EvrSetFPOutMap, &EvrDumpFPOutMap, 16,
                             std::extent_v<decltype(KelErRegs::FPOutMap)>};
constexpr OutputTable kUniv = {"Univ", &EvrSetUnivOutMap, &EvrDumpUnivOutMap,
                               std::extent_v<decltype(KelErRegs::UnivOutMap)>,
                               std::extent_v<decltype(KelErRegs::UnivOutMap)>};
constexpr OutputTable kTB = {"TB", &EvrSetTBOutMap, &EvrDumpTBOutMap,
                             std::extent_v<decltype(KelErRegs::TBOutMap)>,
                             std::extent_v<decltype(KelErRegs::TBOutMap)>};

void setOutMap(Call &c, const OutputTable &t) {
  kelBoard *b = c.board(1);
  int output = 0, map = 0;
  if (!b || !c.integer(2, "output", 0, t.outputs - 1, &output) || !c.integer(3, "map", 0, kMap16, &map))
    return;
  // Map values go up to 0xFFFF, so a negative result cannot be a value read back and marks a
  // refusal.
  const int readBack = t.set(kelBoardRegs(b), output, map);
  if (readBack < 0) {
    c.refused("the output map setter");
    return;
  }
  say("%s: %s output %d map 0x%04x\n", kelBoardName(b), t.label, output, static_cast<unsigned>(readBack));
}

// The default is also the upper limit: without a count the whole table is printed.
void dumpOutMap(Call &c, const OutputTable &t) {
  kelBoard *b = c.board(1);
  int count = 0;
  if (b && c.integerOr(2, "count", 0, t.words, t.words, &count))
    t.dump(kelBoardRegs(b), count);
}

void kelSetFPOutMap(Call &c) { setOutMap(c, kFP); }
void kelSetUnivOutMap(Call &c) { setOutMap(c, kUniv); }
void kelSetTBOutMap(Call &c) { setOutMap(c, kTB); }
void kelDumpFPOutMap(Call &c) { dumpOutMap(c, kFP); }
void kelDumpUnivOutMap(Call &c) { dumpOutMap(c, kUniv); }
void kelDumpTBOutMap(Call &c) { dumpOutMap(c, kTB); }

// FIFO and log --------------------------------------------------------------------------------

void kelGetFIFOEvent(Call &c) {
  kelBoard *b = c.board(1);
  int count = 0;
  if (!b || !c.integerOr(2, "count", 1, kFifoMax, 1, &count))
    return;
  int taken = 0;
  FIFOEvent e;
  // The count is tested before the FIFO is read. In the other order the last test would take one
  // more event out and lose it.
  for (; taken < count && EvrGetFIFOEvent(kelBoardRegs(b), &e) == 0; ++taken)
    say("%s: FIFO code 0x%02x at %08x:%08x\n", kelBoardName(b), e.EventCode, e.TimestampHigh, e.TimestampLow);
  // Fewer events than asked for means the read itself ended the loop. With count 5 and two events
  // waiting, two lines and then this message appear.
  if (taken < count)
    say("%s: FIFO empty\n", kelBoardName(b));
}

const char *logStateText(int state) { return state ? "stopped" : "running"; }

// Collects the values first and prints them in one line; the state text follows the same rule as
// kelLogEnable, non-zero for stopped.
void kelLogState(Call &c) {
  if (kelBoard *b = c.board(1)) {
    const int state = EvrGetLogState(kelBoardRegs(b));
    const int entries = EvrGetLogEntries(kelBoardRegs(b));
    const int start = EvrGetLogStart(kelBoardRegs(b));
    say("%s: log %s, %d entries from entry %d, stop-log events %s\n", kelBoardName(b), logStateText(state),
        entries, start, onOffText(EvrGetLogStopEvent(kelBoardRegs(b))));
  }
}

// Counters and latches -----------------------------------------------------------------------

void kelCounters(Call &c) {
  if (kelBoard *b = c.board(1)) {
    // Read in a statement of its own because C++ does not fix the order in which arguments are
    // evaluated; this way the seconds are read before the timestamp.
    const auto seconds = static_cast<unsigned>(EvrGetSecondsCounter(kelBoardRegs(b)));
    say("%s: seconds %08x, timestamp %08x\n", kelBoardName(b), seconds,
        static_cast<unsigned>(EvrGetTimestampCounter(kelBoardRegs(b))));
  }
}

void kelLatch(Call &c) {
  if (kelBoard *b = c.board(1)) {
    // Must stay a separate statement ahead of the output: as two arguments of one call, the latch
    // functions could run in either order.
    const auto timestamp = static_cast<unsigned>(EvrGetTimestampLatch(kelBoardRegs(b)));
    say("%s: latched seconds %08x, timestamp %08x\n", kelBoardName(b),
        static_cast<unsigned>(EvrGetSecondsLatch(kelBoardRegs(b))), timestamp);
  }
}

void kelDiagShow(Call &c) {
  kelBoard *b = c.board(1);
  if (!b)
    return;
  constexpr int kPerLine = 8;
  // Prints full rows of 8, and the inner loop has no test of its own against the end, so
  // EVR_DIAG_COUNTERS has to be a multiple of 8.
  for (int first = 0; first < EVR_DIAG_COUNTERS; first += kPerLine) {
    char line[160];
    // len counts what has been written so far and is where the next value is appended. Eight
    // values of up to 11 characters take 88, which leaves 72 of the 160 for the label and the
    // final zero.
    int len = snprintf(line, sizeof line, "%s: DiagCounter[%2d..%2d]", kelBoardName(b), first,
                       first + kPerLine - 1);
    for (int i = first; i < first + kPerLine; ++i)
      len += snprintf(line + len, sizeof line - static_cast<size_t>(len), " %u",
                      EvrGetDiagCounter(kelBoardRegs(b), i));
    say("%s\n", line);
  }
}

// Interrupts ------------------------------------------------------------------------------------

void kelIrqEnable(Call &c) {
  kelBoard *b = c.board(1);
  int mask = 0;
  if (!b || !c.irqMask(2, "mask", &mask))
    return;
  // The mask replaces the enables as a whole, and the returned value is printed, so the names
  // shown are those the operation reports.
  const auto enables = static_cast<uint32_t>(EvrIrqEnable(kelBoardRegs(b), mask));
  char names[64];
  say("%s: interrupt enables %08x: %s\n", kelBoardName(b), enables, irqNames(enables, names, sizeof names));
}

void kelIrqFlags(Call &c) {
  kelBoard *b = c.board(1);
  int mask = 0;
  // The word is optional, but if present it must be valid; a wrong one ends the command before any
  // flag is cleared.
  if (!b || (c.has(2) && !c.irqMask(2, "clear", &mask)))
    return;
  char names[64];
  if (c.has(2)) {
    // Clears the given flags and shows those remaining, whereas the other branch reads the flags
    // and changes nothing.
    const auto left = static_cast<uint32_t>(EvrClearIrqFlags(kelBoardRegs(b), mask));
    say("%s: interrupt flags left %08x: %s\n", kelBoardName(b), left, irqNames(left, names, sizeof names));
  } else {
    const auto flags = static_cast<uint32_t>(EvrGetIrqFlags(kelBoardRegs(b)));
    say("%s: interrupt flags %08x: %s\n", kelBoardName(b), flags, irqNames(flags, names, sizeof names));
  }
}

// One capture for each board index. The address of an entry is handed to the listener, so the
// entries must stay in place for the life of the program.
Capture captures[KEL_MAX_BOARDS];
// Remembers for which indexes onArrival is already registered; startCapture reads and sets it.
bool listening[KEL_MAX_BOARDS];

// Called for each arrival, with arg pointing at the board's entry in captures. It counts events
// and data buffers and ignores other sources.
void onArrival(void *arg, kelBoard *, const kelArrival *a) {
  Capture &cap = *static_cast<Capture *>(arg);
  if (a->source == EVR_IRQ_EVENT) {
    // The running count modulo kKeptEvents picks the place, so once the array is full each new
    // event replaces the oldest. events is raised last because it still numbers this event here.
    cap.kept[cap.events % kKeptEvents] = a->event;
    // The remainder keeps the index inside perCode whatever code the event carries.
    ++cap.perCode[a->event.EventCode % kEventCodes];
    ++cap.events;
  } else if (a->source == EVR_IRQ_DBUF) {
    ++cap.dataBuffers;
  }
}

void kelIrqShow(Call &c) {
  kelBoard *b = c.board(1);
  int count = 0;
  // The limit of kKeptEvents matters for the loop at the end: a larger count would reach back to
  // events that have been overwritten.
  if (!b || !c.integerOr(2, "count", 0, kKeptEvents, 8, &count))
    return;
  const Capture &cap = captureOf(b);
  // The totals come from the board's own counts, while the figures per code and the last events
  // come from the capture.
  const kelBoardCounts counts = kelBoardGetCounts(b);
  say("%s: %u interrupts, %llu events taken by the interrupt handler\n", kelBoardName(b), counts.interrupts,
      static_cast<unsigned long long>(counts.events));
  for (int code = 0; code < kEventCodes; ++code)
    if (cap.perCode[code])
      say("  code 0x%02x: %llu\n", code, static_cast<unsigned long long>(cap.perCode[code]));
  if (counts.overflows)
    say("  FIFO full (events lost) at %u interrupts\n", counts.overflows);
  if (cap.dataBuffers)
    say("  data buffers: %u\n", cap.dataBuffers);
  // The smaller of the two numbers, so a new capture with 3 events and a count of 8 shows 3.
  const uint64_t shown =
      cap.events < static_cast<uint64_t>(count) ? cap.events : static_cast<uint64_t>(count);
  if (shown > 0)
    say("%s: the last %llu events taken:\n", kelBoardName(b), static_cast<unsigned long long>(shown));
  // Walks the running numbers from oldest to newest. With 20 events taken and 8 wanted, i goes
  // from 12 to 19, and the remainder finds each one's place.
  for (uint64_t i = cap.events - shown; i < cap.events; ++i) {
    const FIFOEvent &e = cap.kept[i % kKeptEvents];
    say("  code 0x%02x at %08x:%08x\n", e.EventCode, e.TimestampHigh, e.TimestampLow);
  }
}

// Data buffers ------------------------------------------------------------------------------------

void kelDBufReceive(Call &c) {
  kelBoard *b = c.board(1);
  int on = 0;
  if (!b || !c.onOff(2, "on", &on))
    return;
  // The mode is set before reception is started. Stopping leaves the mode as it is.
  if (on)
    EvrSetDBufMode(kelBoardRegs(b), 1);
  const auto status = static_cast<uint32_t>(EvrReceiveDBuf(kelBoardRegs(b), on));
  say("%s: data buffer reception %s (DataBufControl %08x)\n", kelBoardName(b), on ? "started" : "stopped",
      status);
}

} // namespace

// Returns a reference to the live entry, not a copy, so it changes as further events arrive.
Capture &captureOf(const kelBoard *b) { return captures[kelBoardIndex(b)]; }

// Called by kelOpen with the board locked. Every opening starts from empty counts.
void startCapture(kelBoard *b) {
  const int i = kelBoardIndex(b);
  captures[i] = {};
  // Registers once per index, so opening a name again does not add the listener a second time. If
  // registering fails the flag stays false and the next opening tries again.
  if (!listening[i])
    listening[i] = kelBoardListen(b, onArrival, &captures[i]) == 0;
}

void showBytes(const uint8_t *bytes, int n) {
  constexpr int kPerLine = 16;
  // One row for 16 bytes; 18 bytes give a full row at 0000 and a row of two at 0010. A count of 0
  // or less prints nothing.
  for (int line = 0; line < n; line += kPerLine) {
    char hex[kPerLine * 3 + 1] = "", text[kPerLine + 1] = "";
    for (int i = line; i < line + kPerLine && i < n; ++i) {
      // Each byte takes two digits and a blank; the size of 4 adds the zero byte, which the next
      // byte in the row overwrites.
      snprintf(hex + 3 * (i - line), 4, "%02x ", bytes[i]);
      text[i - line] = bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '.';
      text[i - line + 1] = '\0';
    }
    // The hexadecimal part is padded to 48 characters, 16 times 3, so the text column of a short
    // last row still lines up.
    say("  %04x: %-48s|%s|\n", line, hex, text);
  }
}

namespace {

// The transmitter takes whole words: the text is padded with zero bytes to a
// multiple of 4, at least 4.
void kelDBufSend(Call &c) {
  kelBoard *b = c.board(1);
  if (!b)
    return;
  const char *text = c.word(2);
  const size_t len = strlen(text);
  // Has to come before the memcpy, because the local buffer holds exactly EVR_DBUF_BYTES.
  if (len > EVR_DBUF_BYTES) {
    c.fail("text: %zu bytes, at most %d go in one buffer", len, EVR_DBUF_BYTES);
    return;
  }
  // Starts as zeros, and these are the padding sent after the text.
  char bytes[EVR_DBUF_BYTES] = {};
  memcpy(bytes, text, len);
  // Rounds up to whole words: 5 bytes become (5 + 3) / 4 * 4 = 8, and 8 stay 8. An empty text is
  // sent as 4 zero bytes. EVR_DBUF_BYTES must itself be a multiple of 4, or rounding could pass
  // the end of the buffer.
  const int size = len < 4 ? 4 : static_cast<int>((len + 3) / 4 * 4);
  // Sets the transmit mode just when it is off, so a transmitter already in that mode is not
  // written to again.
  if (!(static_cast<uint32_t>(EvrGetTxDBufStatus(kelBoardRegs(b))) & EVR_TXDBUF_TXDBMODE))
    EvrSetTxDBufMode(kelBoardRegs(b), 1);
  // Success is the full size coming back; any other value is taken as a refusal, and the status is
  // read again for the message.
  if (EvrSendTxDBuf(kelBoardRegs(b), bytes, size) != size) {
    c.fail("%s: the transmitter takes no buffer now (TxDataBufControl %08x)", kelBoardName(b),
           static_cast<uint32_t>(EvrGetTxDBufStatus(kelBoardRegs(b))));
    return;
  }
  say("%s: sending a data buffer of %d bytes\n", kelBoardName(b), size);
}

void kelDBufShow(Call &c) {
  kelBoard *b = c.board(1);
  if (!b)
    return;
  uint8_t bytes[EVR_DBUF_BYTES];
  // Read before EvrGetDBuf so that the branches below judge the state in which the buffer was
  // found.
  const auto status = static_cast<uint32_t>(EvrGetDBufStatus(kelBoardRegs(b)));
  const int n = EvrGetDBuf(kelBoardRegs(b), reinterpret_cast<char *>(bytes), sizeof bytes);
  if (n >= 0) {
    say("%s: data buffer of %d bytes\n", kelBoardName(b), n);
    showBytes(bytes, n);
  } else if ((status & EVR_DBUF_RXDBDONE) && (status & EVR_DBUF_RXDBERR) && (status & EVR_DBUF_RXDBMODE)) {
    // n is negative in this branch and tells no length, so the size is taken from the status word.
    // The bytes shown are those EvrGetDBuf left in the array.
    const int size = static_cast<int>(status & EVR_DBUF_RXDBSIZE);
    say("%s: data buffer of %d bytes, flagged bad by the board\n", kelBoardName(b), size);
    showBytes(bytes, size);
  } else {
    say("%s: no data buffer (DataBufControl %08x)\n", kelBoardName(b), status);
  }
}

// Help ----------------------------------------------------------------------------------------------

const Command *lookup(const char *name) {
  // Board commands are searched first and would win over a simulation command of the same name.
  // The simulation table is searched without asking simAvailable, so kelHelp can explain such a
  // command even when the full list leaves it out.
  for (size_t i = 0; i < boardCommandCount; ++i)
    if (strcmp(boardCommands[i].name, name) == 0)
      return &boardCommands[i];
  for (size_t i = 0; i < simCommandCount; ++i)
    if (strcmp(simCommands[i].name, name) == 0)
      return &simCommands[i];
  return nullptr;
}

void helpLine(const Command &cmd) { say("%s %s\n    %s\n", cmd.name, cmd.args, cmd.summary); }

void kelHelp(Call &c) {
  if (c.has(1)) {
    const Command *cmd = lookup(c.word(1));
    if (cmd == nullptr) {
      c.fail("'%s' is no command of the board (kelHelp lists them)", c.word(1));
      return;
    }
    helpLine(*cmd);
    // The detail is optional and null for many commands, so it is tested before it is printed.
    if (cmd->detail)
      say("%s", cmd->detail);
    return;
  }
  // The full list gives name, words and summary for each command; simulation commands follow when
  // they are available.
  say("Console commands of the board; 'kelHelp command' explains one. A board is named by kelOpen;\n"
      "numbers are decimal, 0x hexadecimal or 0 octal.\n");
  for (size_t i = 0; i < boardCommandCount; ++i)
    helpLine(boardCommands[i]);
  if (simAvailable())
    for (size_t i = 0; i < simCommandCount; ++i)
      helpLine(simCommands[i]);
}

} // namespace

// The table -------------------------------------------------------------------------------------------

const Command boardCommands[] = {
    {"kelHelp", "[command]", 0, 1, kelHelp, "Lists the board's console commands, or explains one.", nullptr},
    {"kelOpen", "board node [scheme]", 2, 3, kelOpen,
     "Opens the board at device node node under the name board; its interrupts go to the handler.",
     "    Maps the register window; every other command names the board. At most 8 board names.\n"
     "    scheme fd (default): a thread reads the board's descriptor; signal: a thread waits for\n"
     "    SIGIO. The handler takes the events out of the FIFO (kelIrqShow shows them), counts data\n"
     "    buffers, clears the flags and re-arms. Enable the interrupts with kelIrqEnable.\n"},
    {"kelClose", "board", 1, 1, kelClose, "Closes the board: unmaps its window and closes its descriptor.",
     "    A descriptor-scheme interrupt thread ends with an error log line; a signal-scheme one waits on.\n"},
    {"kelBoards", "[board]", 0, 1, kelBoards, "Lists the open boards (or one): node, descriptor, interrupts.",
     nullptr},
    {"kelEnable", "board on", 2, 2, kelEnable, "Switches the receiver on (1) or off (0): Control MSEN.",
     nullptr},
    {"kelOutputEnable", "board on", 2, 2, kelOutputEnable,
     "Switches the outputs on (1) or off (0): Control OUTEN.", nullptr},
    {"kelForward", "board on", 2, 2, kelForward, "Switches event forwarding on (1) or off (0): Control FWD.",
     nullptr},
    {"kelViolation", "board [clear]", 1, 2, kelViolation,
     "Shows whether a receive violation is flagged; clear 1 clears it.", nullptr},
    {"kelMapRamEnable", "board ram on", 3, 3, kelMapRamEnable,
     "Selects mapping RAM ram (0 or 1) and switches mapping on (1) or off (0).", nullptr},
    {"kelMapAction", "board ram code action on", 5, 5, kelMapAction,
     "Sets (1) or clears (0) one action of event code (1..255) in mapping RAM ram.",
     "    Actions: fifo (store in the FIFO), latch (latch the timestamp), led, forward,\n"
     "    log (store in the log), logstop (stop the log, while stop-log events are on).\n"},
    {"kelSetPulseMap", "board ram code trig set clear", 6, 6, kelSetPulseMap,
     "Makes event code trigger, set and clear pulse generators (0..31; -1: none).",
     "    Adds to what the entry does already; kelClearPulseMap takes it away again.\n"},
    {"kelClearPulseMap", "board ram code trig set clear", 6, 6, kelClearPulseMap,
     "Takes generators (0..31; -1: none) out of the trigger, set and clear of event code.", nullptr},
    {"kelDumpMapRam", "board ram", 2, 2, kelDumpMapRam,
     "Prints the codes of mapping RAM ram that do something.", nullptr},
    {"kelSetPulseParams", "board pulse presc delay width", 5, 5, kelSetPulseParams,
     "Sets pulse generator pulse (0..31): prescaler, delay and width in board ticks.", nullptr},
    {"kelSetPulseProperties", "board pulse polarity mapReset mapSet mapTrigger enable", 7, 7,
     kelSetPulseProperties, "Sets a generator's control bits: each 0, 1, or - to keep it.",
     "    polarity 1 inverts the output; mapReset, mapSet, mapTrigger let the mapping RAM's\n"
     "    clear, set and trigger act on it; enable switches the generator on.\n"},
    {"kelDumpPulses", "board [count]", 1, 2, kelDumpPulses,
     "Prints pulse generators 0 to count-1 (default all 32).", nullptr},
    {"kelSetFPOutMap", "board output map", 3, 3, kelSetFPOutMap,
     "Sets the map code (0..0xffff) of front-panel output 0..15.",
     "    The map code is the board's number of the signal that drives the output.\n"},
    {"kelSetUnivOutMap", "board output map", 3, 3, kelSetUnivOutMap,
     "Sets the map code (0..0xffff) of universal output 0..31.", nullptr},
    {"kelSetTBOutMap", "board output map", 3, 3, kelSetTBOutMap,
     "Sets the map code (0..0xffff) of TB output 0..63.", nullptr},
    {"kelDumpFPOutMap", "board [count]", 1, 2, kelDumpFPOutMap,
     "Prints the front-panel output maps (default 32).", nullptr},
    {"kelDumpUnivOutMap", "board [count]", 1, 2, kelDumpUnivOutMap,
     "Prints the universal output maps (default 32).", nullptr},
    {"kelDumpTBOutMap", "board [count]", 1, 2, kelDumpTBOutMap, "Prints the TB output maps (default 64).",
     nullptr},
    {"kelGetFIFOEvent", "board [count]", 1, 2, kelGetFIFOEvent,
     "Takes up to count events (default 1) out of the FIFO and prints them.",
     "    With interrupts enabled, the board's handler takes the events as they come.\n"},
    {"kelClearFIFO", "board", 1, 1, kelClearFIFO, "Empties the FIFO.", nullptr},
    {"kelDumpFIFO", "board", 1, 1, kelDumpFIFO, "Takes every event out of the FIFO and prints it.", nullptr},
    {"kelLogEnable", "board on", 2, 2, kelLogEnable, "Starts (1) or stops (0) the event log.", nullptr},
    {"kelClearLog", "board", 1, 1, kelClearLog, "Empties the event log.", nullptr},
    {"kelLogStopEvent", "board on", 2, 2, kelLogStopEvent,
     "Lets events with the logstop action stop the log (1), or not (0).", nullptr},
    {"kelLogState", "board", 1, 1, kelLogState,
     "Shows whether the log runs, its entries and where they start.", nullptr},
    {"kelDumpLog", "board", 1, 1, kelDumpLog, "Prints the event log, oldest entry first.", nullptr},
    {"kelCounters", "board", 1, 1, kelCounters, "Shows the seconds and timestamp counters.", nullptr},
    {"kelLatch", "board", 1, 1, kelLatch, "Latches both counters now and shows the latched values.", nullptr},
    {"kelDiagEnable", "board on", 2, 2, kelDiagEnable,
     "Lets the 32 diagnostic counters run (1) or stops them (0).", nullptr},
    {"kelDiagClear", "board", 1, 1, kelDiagClear, "Clears the diagnostic counters.", nullptr},
    {"kelDiagShow", "board", 1, 1, kelDiagShow, "Shows the 32 diagnostic counters.", nullptr},
    {"kelDumpStatus", "board", 1, 1, kelDumpStatus,
     "Prints Status, Control, IrqFlag and DataBufControl with their flags.", nullptr},
    {"kelDumpHex", "board", 1, 1, kelDumpHex, "Prints the registers at 0x000..0x5ff in hexadecimal.",
     nullptr},
    {"kelIrqEnable", "board mask", 2, 2, kelIrqEnable,
     "Sets the interrupt enables to mask, e.g. IRQEN|EVENT (or a number).",
     "    Names: IRQEN (interrupts as a whole), DBUF, PULSE, EVENT, HB, FF, VIO. Enables not\n"
     "    named are switched off.\n"},
    {"kelIrqFlags", "board [clear]", 1, 2, kelIrqFlags,
     "Shows the interrupt flags; with clear (names or a number) clears those first.", nullptr},
    {"kelIrqShow", "board [count]", 1, 2, kelIrqShow,
     "Shows what the interrupt handler took, per event code, and the last count events (default 8).",
     nullptr},
    {"kelDBufReceive", "board on", 2, 2, kelDBufReceive,
     "Starts (1) or stops (0) the reception of a data buffer.",
     "    The board takes one buffer, then waits for the next start.\n"},
    {"kelDBufShow", "board", 1, 1, kelDBufShow, "Shows the data buffer received, in hexadecimal and as text.",
     nullptr},
    {"kelDBufSend", "board text", 2, 2, kelDBufSend,
     "Sends the bytes of text as a data buffer, padded with zeros to whole words.",
     "    Switches the transmit mode on if it is off; refused while the transmitter is busy.\n"},
};
// Worked out from the array, so a new row is found by lookup, listed by kelHelp and registered
// without changing a number.
const size_t boardCommandCount = sizeof boardCommands / sizeof boardCommands[0];

// Registration -----------------------------------------------------------------------------------------

namespace {

// Size of the three arrays below, for board and simulation commands together.
constexpr size_t kMaxCommands = 64;
// The shell keeps pointers to these definitions after registration, so they are static arrays and
// not locals of registerCommand.
iocshArg argDefs[kMaxCommands];
// The shell wants an array of pointers to arguments for each command; here each such array has a
// single entry.
const iocshArg *argLists[kMaxCommands][1];
iocshFuncDef funcDefs[kMaxCommands];
// Number of entries in use, and the index of the next free one in all three arrays.
size_t registered = 0;

// Every command arrives here; its name is its first word.
void dispatch(const iocshArgBuf *args) {
  // With the iocshArgArgv type the shell passes all words as one argument, and the first of them
  // is the command's name.
  const int argc = args[0].aval.ac;
  char **argv = args[0].aval.av;
  const Command *cmd = argc > 0 ? lookup(argv[0]) : nullptr;
  if (cmd == nullptr)
    return;
  // The Call carries the words and the failure mark through one command, so nothing of it is left
  // for the next.
  Call call(*cmd, argc, argv);
  const int n = call.words();
  // The count is checked here, before the command runs, which lets handlers use their required
  // words without testing. A negative maxWords means there is no upper limit.
  if (n < cmd->minWords || (cmd->maxWords >= 0 && n > cmd->maxWords)) {
    // Picks the wording by the kind of limit: kelSetPulseMap with 4 words says "6 arguments
    // wanted, 4 given", while kelOpen with 1 says "at least 2".
    if (cmd->minWords == cmd->maxWords)
      call.fail("%d arguments wanted, %d given", cmd->minWords, n);
    else if (n < cmd->minWords)
      call.fail("at least %d arguments wanted, %d given", cmd->minWords, n);
    else
      call.fail("at most %d arguments wanted, %d given", cmd->maxWords, n);
  } else {
    cmd->run(call);
  }
  fflush(stdout);
  // Makes the failure visible to the shell, so a script can react to it.
  if (call.failed())
    iocshSetError(-1);
}

void registerCommand(const Command &cmd) {
  // Commands beyond the arrays are left out without a message. The board commands are covered by
  // the static_assert in registerCommands; simulation commands count towards the same limit.
  if (registered == kMaxCommands)
    return;
  const size_t i = registered++;
  argDefs[i] = {cmd.args, iocshArgArgv};
  argLists[i][0] = &argDefs[i];
  // Sets every field to zero first, so fields that are not assigned below have a defined value.
  funcDefs[i] = {};
  funcDefs[i].name = cmd.name;
  funcDefs[i].nargs = 1;
  funcDefs[i].arg = argLists[i];
#ifdef IOCSHFUNCDEF_HAS_USAGE
  // The field exists only where EPICS Base defines this macro, so the assignment must stay inside
  // the condition.
  funcDefs[i].usage = cmd.summary;
#endif
  iocshRegister(&funcDefs[i], dispatch);
}

} // namespace

// Meant to be called once: the slots are not reused, so a second call would take new ones for the
// same commands.
void registerCommands() {
  // Stops the build if the board table alone outgrows the arrays.
  static_assert(sizeof boardCommands / sizeof boardCommands[0] <= kMaxCommands);
  for (size_t i = 0; i < boardCommandCount; ++i)
    registerCommand(boardCommands[i]);
  if (simAvailable())
    for (size_t i = 0; i < simCommandCount; ++i)
      registerCommand(simCommands[i]);
}

} // namespace kelconsole
