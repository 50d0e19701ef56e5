// Fuzz target: the text of a record's link, "@<board> <function> [args]"
// after the '@', split and checked as device support does when a record
// initialises. An input is the text; its first byte also picks how long the
// caller's message buffer is, so that messages cut short are tried too.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "devKelLink.h"

namespace {

using devkel::ArgRange;

// Argument lists as the records' functions take them.
const ArgRange *const kNone[] = {nullptr};
const ArgRange *const kRamOnly[] = {&devkel::kRam};
const ArgRange *const kRamCode[] = {&devkel::kRam, &devkel::kCode};
const ArgRange *const kRamCodePulse[] = {&devkel::kRam, &devkel::kCode, &devkel::kPulse};

struct Ranges {
  const ArgRange *const *range;
  int n;
};
const Ranges kRanges[] = {{kNone, 0}, {kRamOnly, 1}, {kRamCode, 2}, {kRamCodePulse, 3}};

bool oneWord(const char *w, size_t cap) {
  const size_t n = strlen(w);
  return n > 0 && n < cap && strcspn(w, " \t") == n;
}

void mustHold(bool ok) {
  if (!ok)
    abort();
}

// A message fits its buffer and ends in its terminator.
void messageFits(const char *why, size_t whyLen) { mustHold(whyLen == 0 || memchr(why, '\0', whyLen)); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char *text = static_cast<char *>(malloc(size + 1));
  memcpy(text, data, size);
  text[size] = '\0';
  const size_t whyLen = size > 0 ? 1 + data[0] % 200 : 200;
  char *why = static_cast<char *>(malloc(whyLen));
  memset(why, 'x', whyLen);

  devkel::Link link;
  if (devkel::parseLink(text, &link, why, whyLen)) {
    mustHold(oneWord(link.board, sizeof link.board) && oneWord(link.function, sizeof link.function));
    mustHold(link.nargs >= 0 && link.nargs <= devkel::kMaxArgs);
    for (const Ranges &r : kRanges) {
      memset(why, 'x', whyLen);
      if (devkel::checkArgs(link, r.range, r.n, why, whyLen)) {
        mustHold(link.nargs == r.n);
        for (int i = 0; i < r.n; ++i)
          mustHold(link.arg[i] >= r.range[i]->lo && link.arg[i] <= r.range[i]->hi);
      } else {
        messageFits(why, whyLen);
      }
    }
  } else {
    messageFits(why, whyLen);
  }
  free(why);
  free(text);
  return 0;
}
