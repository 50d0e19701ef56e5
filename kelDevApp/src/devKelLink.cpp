// devKelLink.cpp - parsing and checking the records' links.
#include "devKelLink.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace devkel {

namespace {

// Copies the next blank-separated word of *p into out (at most cap - 1
// characters); false when there is none or it is too long.
bool nextWord(const char **p, char *out, size_t cap) {
  const char *s = *p;
  while (*s == ' ' || *s == '\t')
    ++s;
  size_t n = strcspn(s, " \t");
  // On failure *p stays put, which lets parseLink tell the end of the text from a word too long. A
  // cap of 32 admits 31 characters and the terminator.
  if (n == 0 || n >= cap)
    return false;
  memcpy(out, s, n);
  out[n] = '\0';
  *p = s + n;
  return true;
}

} // namespace

bool parseLink(const char *text, Link *link, char *why, size_t whyLen) {
  const char *p = text != nullptr ? text : "";
  if (!nextWord(&p, link->board, sizeof link->board) ||
      !nextWord(&p, link->function, sizeof link->function)) {
    snprintf(why, whyLen, "link \"%s\" is not \"@<board> <function> [arguments]\"", text);
    return false;
  }
  link->nargs = 0;
  char word[32];
  while (nextWord(&p, word, sizeof word)) {
    char *end = nullptr;
    errno = 0;
    // Base 0 takes hex and octal too: "0x10" gives 16, "010" gives 8.
    const long v = strtol(word, &end, 0);
    // A word is never empty here, so reaching its terminator means all of it was a number. The
    // range test keeps the cast to int exact where long has 64 bits.
    if (*end != '\0' || errno != 0 || v < -2147483647L - 1 || v > 2147483647L) {
      snprintf(why, whyLen, "argument \"%s\" of \"%s\" is not an integer", word, text);
      return false;
    }
    if (link->nargs == kMaxArgs) {
      snprintf(why, whyLen, "too many arguments in \"%s\"", text);
      return false;
    }
    link->arg[link->nargs++] = static_cast<int>(v);
  }
  while (*p == ' ' || *p == '\t')
    ++p;
  // A 32-character argument, for example, ends the loop above unread and would otherwise be
  // dropped silently.
  if (*p != '\0') {
    snprintf(why, whyLen, "link \"%s\" has a word too long", text);
    return false;
  }
  return true;
}

bool checkArgs(const Link &link, const ArgRange *const *ranges, int n, char *why, size_t whyLen) {
  // Comes first because parseLink sets only nargs entries of arg, and the loop below reads n.
  if (link.nargs != n) {
    snprintf(why, whyLen, "function %s takes %d argument%s, the link gives %d", link.function, n,
             n == 1 ? "" : "s", link.nargs);
    return false;
  }
  for (int i = 0; i < n; ++i) {
    if (link.arg[i] < ranges[i]->lo || link.arg[i] > ranges[i]->hi) {
      snprintf(why, whyLen, "%s %d out of range %d..%d", ranges[i]->what, link.arg[i], ranges[i]->lo,
               ranges[i]->hi);
      return false;
    }
  }
  return true;
}

} // namespace devkel
