// args.cpp - the checks of the words of a command line, and the console's
// output helpers.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include <epicsStdio.h>

namespace kelconsole {

// The text is cut at 1023 characters. It goes out through "%s", so a percent sign in the formatted
// text is not read as a format again.
void say(const char *format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  epicsStdoutPrintf("%s", text);
}

// The result is false in each case, so a check can end with "return fail(...)". The message is cut
// at 511 characters, and failed_ stays set for the rest of the call.
bool Call::fail(const char *format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // Flushed first, so that output already printed does not turn up after the error line.
  fflush(stdout);
  fprintf(stderr, "%s: %s\nusage: %s %s\n", cmd_.name, text, cmd_.name, cmd_.args);
  failed_ = true;
  return false;
}

bool Call::refused(const char *operation) { return fail("%s refused the call", operation); }

// A missing word takes precedence over problem, which is why callers that found no word pass "".
bool Call::wordFail(int i, const char *what, const char *problem) {
  if (!has(i))
    return fail("%s is missing", what);
  return fail("%s: '%s' %s", what, word(i), problem);
}

// On success the board's lock is held and held_ notes the board; on nullptr this call leaves no
// lock held and the error has been told.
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

// The bounds are inclusive, and *out is written only on success. The value passes through uint32_t
// into the int, so 4294967295 is stored as -1 with the same 32 bits; bounds must therefore fit in
// 32 bits.
bool Call::integer(int i, const char *what, long long lo, long long hi, int *out) {
  if (!has(i))
    return wordFail(i, what, "");
  char *end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an older error would otherwise refuse a
  // good number.
  errno = 0;
  // Base 0 takes the C prefixes: "0x10" is 16 and "010" is 8.
  const long long v = strtoll(word(i), &end, 0);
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

// Only an absent word gives dflt, which is not checked against the range; a bad word still fails.
bool Call::integerOr(int i, const char *what, long long lo, long long hi, int dflt, int *out) {
  if (!has(i)) {
    *out = dflt;
    return true;
  }
  return integer(i, what, lo, hi, out);
}

bool Call::real(int i, const char *what, double lo, double hi, double *out) {
  if (!has(i))
    return wordFail(i, what, "");
  char *end = nullptr;
  errno = 0;
  const double v = strtod(word(i), &end);
  // strtod accepts "inf" and "nan", hence the test for a finite value.
  if (end == word(i) || *end != '\0' || errno != 0 || !std::isfinite(v))
    return wordFail(i, what, "is no number");
  if (!(v >= lo && v <= hi)) {
    char problem[96];
    snprintf(problem, sizeof problem, "is outside %.15g..%.15g", lo, hi);
    return wordFail(i, what, problem);
  }
  *out = v;
  return true;
}

bool Call::word32(int i, const char *what, int *out) { return integer(i, what, 0, UINT32_MAX, out); }

bool Call::onOff(int i, const char *what, int *out) {
  if (has(i) && strcmp(word(i), "on") == 0) {
    *out = 1;
    return true;
  }
  if (has(i) && strcmp(word(i), "off") == 0) {
    *out = 0;
    return true;
  }
  // Compared as whole words, so "00" or "1x" is refused.
  if (has(i) && (strcmp(word(i), "0") == 0 || strcmp(word(i), "1") == 0)) {
    *out = word(i)[0] - '0';
    return true;
  }
  return wordFail(i, what, "is not 0 or 1");
}

bool Call::onOffOr(int i, const char *what, int dflt, int *out) {
  if (!has(i)) {
    *out = dflt;
    return true;
  }
  return onOff(i, what, out);
}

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

// Other failures (a missing file, one that cannot be read) are the reader's
// to tell.
bool Call::filePath(int i, const char *what) {
  struct stat st;
  if (!has(i))
    return wordFail(i, what, "");
  // stat follows links, so a link to a directory is refused too.
  if (stat(word(i), &st) == 0 && S_ISDIR(st.st_mode))
    return wordFail(i, what, "is a directory");
  return true;
}

namespace {

struct IrqBit {
  const char *name;
  uint32_t mask;
};

// In the order of the status dump.
constexpr IrqBit kIrqBits[] = {{"IRQEN", EVR_IRQ_IRQEN}, {"DBUF", EVR_IRQ_DBUF}, {"PULSE", EVR_IRQ_PULSE},
                               {"EVENT", EVR_IRQ_EVENT}, {"HB", EVR_IRQ_HB},     {"FF", EVR_IRQ_FF},
                               {"VIO", EVR_IRQ_VIO}};

} // namespace

bool Call::irqMask(int i, const char *what, int *out) {
  if (!has(i))
    return wordFail(i, what, "");
  const char *w = word(i);
  // A leading minus goes to the number check, so "-1" is told as out of range instead of as an
  // unknown name.
  if ((w[0] >= '0' && w[0] <= '9') || w[0] == '-')
    return word32(i, what, out);
  uint32_t mask = 0;
  // Every name between two separators, an empty one at either end too.
  for (const char *p = w;; ++p) {
    const size_t len = strcspn(p, "|+");
    bool known = false;
    for (const IrqBit &bit : kIrqBits) {
      // The length must match too, or "F" would pass for "FF". In "event+FF" the first piece has
      // length 5 and matches EVENT; in "EVENT|" the last has length 0 and matches nothing.
      if (strlen(bit.name) == len && strncasecmp(p, bit.name, len) == 0) {
        mask |= bit.mask;
        known = true;
      }
    }
    if (!known)
      return wordFail(i, what, "is no number nor names from IRQEN DBUF PULSE EVENT HB FF VIO joined by |");
    p += len;
    if (*p == '\0')
      break;
  }
  *out = static_cast<int>(mask);
  return true;
}

// buf needs at least one byte. Each name is followed by a space, so all seven take 34 bytes with
// the terminator; a shorter buffer cuts the list.
const char *irqNames(uint32_t flags, char *buf, size_t len) {
  buf[0] = '\0';
  for (const IrqBit &bit : kIrqBits) {
    if (flags & bit.mask) {
      strncat(buf, bit.name, len - strlen(buf) - 1);
      strncat(buf, " ", len - strlen(buf) - 1);
    }
  }
  return buf;
}

void showBytes(const uint8_t *bytes, int n) {
  constexpr int kPerLine = 16;
  for (int line = 0; line < n; line += kPerLine) {
    char hex[kPerLine * 3 + 1] = "", text[kPerLine + 1] = "";
    for (int i = line; i < line + kPerLine && i < n; ++i) {
      // Three characters and a terminator, which the next byte's text overwrites; 16 bytes fill 48
      // characters, the width that pads a short last line.
      snprintf(hex + 3 * (i - line), 4, "%02x ", bytes[i]);
      text[i - line] = bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '.';
      text[i - line + 1] = '\0';
    }
    say("  %04x: %-48s|%s|\n", line, hex, text);
  }
}

// Sets the switch and shows what the operation returns: isText when it
// returns non-zero, elseText when 0.
void switchCommand(Call &c, decltype(&EvrEnable) op, const char *what, const char *isText,
                   const char *elseText) {
  kelBoard *b = c.board(1);
  int on = 0;
  // The switch word is checked only once a board is found, so a bad board gives one error, not
  // two. The operation runs with the lock that board() took.
  if (b && c.onOff(2, "on", &on))
    say("%s: %s %s\n", kelBoardName(b), what, op(kelBoardRegs(b), on) ? isText : elseText);
}

} // namespace kelconsole
