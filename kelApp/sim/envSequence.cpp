// envSequence.cpp - timing sequences: codes from a list or at a rate per
// code, received by a board at their times; and the sequence named in the
// environment, fed to the boards by a thread of the simulator.
#include "envSequence.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board.h"
#include "erapi.h"
#include "kelsim.h"
#include "kelsimEvents.h"
#include "kelsimPulse.h"
#include "kelsimSequence.h"

using namespace kelsim;

namespace {

// Turns a list of codes or a set of code@rate items into events with tick times, and plays them
// into simulated boards. Both forms share one kelsim_sequence, and kelsim_seq_next is the single
// step that picks the next event. kelsim_seq_receive uses it to move a board's time forward and
// hand over the code. The environment part builds one sequence, copies it into a feed per board
// and starts a detached thread, which sleeps until the next event of any feed is due and ends once
// no feed is active.
constexpr int kMaxCode = 255;
constexpr double kTicksPerSecond = KELSIM_SEQ_TICKS_PER_SECOND;
constexpr uint64_t kNsPerTick = 1000000000u / KELSIM_SEQ_TICKS_PER_SECOND;
// A tick has to be a whole number of nanoseconds, or the feeder's event times would drift from the
// sequence's.
static_assert(kNsPerTick * KELSIM_SEQ_TICKS_PER_SECOND == 1000000000u);
constexpr const char *kSeparators = " \t\r\n,";

// Text too long for err is cut but still terminated; a null or empty err drops the message, so
// callers need no check.
void message(char *err, size_t errlen, const char *format, ...) __attribute__((format(printf, 3, 4)));

void message(char *err, size_t errlen, const char *format, ...) {
  if (err == nullptr || errlen == 0)
    return;
  va_list ap;
  va_start(ap, format);
  vsnprintf(err, errlen, format, ap);
  va_end(ap);
}

// A whole word as an event code 0..255 (decimal, 0x hexadecimal).
bool parseCode(const char *word, int *code) {
  char *end = nullptr;
  // strtol reports overflow only through errno and never clears it, so an older error would reject
  // a good word.
  errno = 0;
  // Base 0 lets the prefix choose: 0x7d gives 125, and a leading 0 means octal, so 010 gives 8.
  const long v = strtol(word, &end, 0);
  if (end == word || *end != '\0' || errno != 0 || v < 0 || v > kMaxCode)
    return false;
  *code = static_cast<int>(v);
  return true;
}

// A whole word as a rate above 0 events per second.
bool parseRate(const char *word, double *hz) {
  char *end = nullptr;
  errno = 0;
  const double v = strtod(word, &end);
  // strtod also accepts "inf" and "nan"; the isfinite test turns them away.
  if (end == word || *end != '\0' || errno != 0 || !std::isfinite(v) || v <= 0)
    return false;
  *hz = v;
  return true;
}

// Rounds to the nearest tick. Callers pass event index / rate, not a running sum, so rounding
// errors do not add up.
uint64_t ticksAt(double seconds) { return static_cast<uint64_t>(std::llround(seconds * kTicksPerSecond)); }

// The rate whose next event comes first; the first of equal times.
int earliestRate(const kelsim_sequence &s) {
  // With 2 Hz and 3 Hz, all start at 0 s, so the first fires, then the second; next come 1/2 s
  // against 1/3 s, and the second fires again.
  int best = 0;
  for (int i = 1; i < s.nrates; ++i)
    if (static_cast<double>(s.fired[i]) / s.rateHz[i] < static_cast<double>(s.fired[best]) / s.rateHz[best])
      best = i;
  return best;
}

} // namespace

extern "C" {

// Keeps the caller's pointer, not a copy: codes must outlive the sequence. An empty list is
// accepted and ends at once.
int kelsim_seq_list(kelsim_sequence *seq, const int *codes, size_t n, double hz) {
  // Written as !(hz > 0) so that NaN is refused too.
  if (seq == nullptr || !(hz > 0) || (n > 0 && codes == nullptr))
    return -1;
  for (size_t i = 0; i < n; ++i)
    if (codes[i] < 0 || codes[i] > kMaxCode)
      return -1;
  // The zeroed nrates is what makes kelsim_seq_next read the list.
  memset(seq, 0, sizeof *seq);
  seq->codes = codes;
  seq->ncodes = n;
  seq->hz = hz;
  return 0;
}

int kelsim_seq_rates(kelsim_sequence *seq, const char *rates, char *err, size_t errlen) {
  if (seq == nullptr || rates == nullptr) {
    message(err, errlen, "no rates given");
    return -1;
  }
  kelsim_sequence s;
  memset(&s, 0, sizeof s);
  char copy[512];
  if (strlen(rates) >= sizeof copy) {
    message(err, errlen, "rates longer than %zu characters", sizeof copy - 1);
    return -1;
  }
  // strtok_r and the cut at '@' write into the text, hence the copy.
  strcpy(copy, rates);
  char *save = nullptr;
  for (char *item = strtok_r(copy, kSeparators, &save); item; item = strtok_r(nullptr, kSeparators, &save)) {
    char *at = strchr(item, '@');
    if (at == nullptr) {
      message(err, errlen, "'%s' is no code@hz item", item);
      return -1;
    }
    *at = '\0';
    int code = 0;
    double hz = 0;
    if (!parseCode(item, &code)) {
      message(err, errlen, "'%s' is no event code (0..255)", item);
      return -1;
    }
    if (!parseRate(at + 1, &hz)) {
      message(err, errlen, "'%s' is no rate above 0 (events per second)", at + 1);
      return -1;
    }
    if (s.nrates == KELSIM_SEQ_MAX_RATES) {
      message(err, errlen, "more than %d rates", KELSIM_SEQ_MAX_RATES);
      return -1;
    }
    s.rateCode[s.nrates] = code;
    s.rateHz[s.nrates] = hz;
    ++s.nrates;
  }
  // Reached when the text is empty or holds only separators.
  if (s.nrates == 0) {
    message(err, errlen, "no rates given");
    return -1;
  }
  *seq = s;
  return 0;
}

// Returns 1 with the event, or 0 at the end of a list, leaving the sequence as it was; rates never
// end. code and at may be null.
int kelsim_seq_next(kelsim_sequence *seq, int *code, uint64_t *at) {
  int c = 0;
  uint64_t t = 0;
  if (seq->nrates > 0) {
    const int i = earliestRate(*seq);
    c = seq->rateCode[i];
    t = ticksAt(static_cast<double>(seq->fired[i]) / seq->rateHz[i]);
    ++seq->fired[i];
  } else {
    if (seq->events >= seq->ncodes)
      return 0;
    c = seq->codes[seq->events];
    // Event 0 is at time 0; at 1000 Hz event 3 is at 0.003 s.
    t = ticksAt(static_cast<double>(seq->events) / seq->hz);
  }
  ++seq->events;
  seq->ticks = t;
  if (code)
    *code = c;
  if (at)
    *at = t;
  return 1;
}

// Returns how many events were received, fewer than count if a list ends first, or -1 for a bad
// board or null sequence.
long kelsim_seq_receive(int n, kelsim_sequence *seq, size_t count) {
  {
    ApiLock lock;
    if (!validBoard(n) || seq == nullptr)
      return -1;
  }
  long taken = 0;
  for (; static_cast<size_t>(taken) < count; ++taken) {
    const uint64_t before = seq->ticks;
    int code = 0;
    uint64_t at = 0;
    if (!kelsim_seq_next(seq, &code, &at))
      break;
    const uint64_t ticks = at - before;
    // Counters and pulses move up to the event's time before the code arrives, so the board
    // handles it at the right moment.
    kelsim_advance_counters(n, 0, static_cast<uint32_t>(ticks));
    kelsim_pulse_advance(n, ticks);
    kelsim_receive(n, code);
  }
  return taken;
}

// Returns the number of codes, or -1 with a message; codes may then be partly filled. Text after
// '#' is ignored.
long kelsim_read_codes(const char *path, int *codes, size_t cap, char *err, size_t errlen) {
  FILE *f = fopen(path, "r");
  if (f == nullptr) {
    message(err, errlen, "%s: %s", path, strerror(errno));
    return -1;
  }
  char line[1024];
  size_t count = 0;
  long result = 0;
  for (int lineNo = 1; result == 0 && fgets(line, sizeof line, f); ++lineNo) {
    if (char *comment = strchr(line, '#'))
      *comment = '\0';
    char *save = nullptr;
    for (char *w = strtok_r(line, kSeparators, &save); w; w = strtok_r(nullptr, kSeparators, &save)) {
      int code = 0;
      if (!parseCode(w, &code)) {
        message(err, errlen, "%s:%d: '%s' is no event code (0..255)", path, lineNo, w);
        result = -1;
        break;
      }
      // Exactly cap codes are fine; only one more is an error.
      if (count == cap) {
        message(err, errlen, "%s:%d: more than %zu codes", path, lineNo, cap);
        result = -1;
        break;
      }
      codes[count++] = code;
    }
  }
  fclose(f);
  return result < 0 ? result : static_cast<long>(count);
}

// Compares the path text exactly, so another spelling of the same path is not found.
int kelsim_node_board(const char *path) {
  if (path == nullptr)
    return -1;
  ApiLock lock;
  for (int n = 0; n < KELSIM_MAX_BOARDS; ++n)
    if (validBoard(n) && strcmp(board(n).path, path) == 0)
      return n;
  return -1;
}

} // extern "C"

// The sequence of the environment ------------------------------------------

namespace {

constexpr size_t kMaxFileCodes = 1u << 16;
constexpr uint64_t kPollNs = 1000000; // how often a board's receiver is looked at

// One board's feed: it starts once the board's receiver and mapping are on.
struct Feed {
  bool active;
  bool started;
  int board;
  uint64_t start; // monotonic time of the sequence's time 0
  // A copy for each board, so boards advance independently; a list's code array is shared.
  kelsim_sequence seq;
};

// Filled before the feeder starts and used by that thread alone afterwards, so it needs no lock.
Feed feeds[KELSIM_MAX_BOARDS];

void report(const char *format, ...) __attribute__((format(printf, 1, 2)));

void report(const char *format, ...) {
  char text[320];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  fprintf(stderr, "kelsim: %s\n", text);
}

uint64_t monotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// The deadline is absolute, so resuming after a signal does not lengthen the sleep, and a past
// time returns at once.
void sleepUntil(uint64_t ns) {
  const timespec t = {static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

bool receiving(int n) {
  const uint32_t on = EVR_CTRL_MSEN | EVR_CTRL_MAPENA;
  return (kelsim_peek32(n, static_cast<uint32_t>(offsetof(KelErRegs, Control))) & on) == on;
}

// The monotonic time of the feed's next event; false at its end.
bool nextEventAt(const Feed &f, uint64_t *ns) {
  // Steps a copy, so looking ahead does not consume the event.
  kelsim_sequence probe = f.seq;
  uint64_t at = 0;
  if (!kelsim_seq_next(&probe, nullptr, &at))
    return false;
  *ns = f.start + at * kNsPerTick;
  return true;
}

// Feeds one board what is due by now; returns when its next event is due
// (or the next look at its receiver), or 0 once the feed has ended.
uint64_t feedBoard(Feed &f, uint64_t now) {
  if (!f.started) {
    if (!receiving(f.board))
      return now + kPollNs;
    f.started = true;
    // Time 0 is the moment the receiver is first seen on, so the first event is due immediately.
    f.start = now;
  }
  uint64_t due = 0;
  // Catches up on every event that fell due while the thread slept.
  while (nextEventAt(f, &due) && due <= now) {
    if (kelsim_seq_receive(f.board, &f.seq, 1) != 1) {
      f.active = false;
      return 0;
    }
  }
  // Tells a finished list from one whose next event is still ahead.
  if (!nextEventAt(f, &due)) {
    f.active = false;
    return 0;
  }
  return due;
}

void *feeder(void *) {
  for (;;) {
    const uint64_t now = monotonicNs();
    uint64_t wake = UINT64_MAX;
    for (Feed &f : feeds) {
      if (!f.active)
        continue;
      const uint64_t next = feedBoard(f, now);
      if (next != 0 && next < wake)
        wake = next;
    }
    // No feed gave a wake time, so all have ended and so does the thread.
    if (wake == UINT64_MAX)
      return nullptr;
    sleepUntil(wake);
  }
}

// The feeder blocks every signal: SIGIO of a board's interrupt, above all,
// is for the program's threads.
void startFeeder() {
  sigset_t all, saved;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so signals are blocked before the create and
  // restored after it.
  pthread_sigmask(SIG_BLOCK, &all, &saved);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, feeder, nullptr);
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (err != 0)
    report("no thread for the event sequence: %s", strerror(err));
}

// The rate defaults to 1000 events per second.
bool sequenceOfFile(const char *path, kelsim_sequence *seq) {
  double hz = 1000;
  if (const char *rate = getenv("KELSIM_EVENT_RATE"); rate && !parseRate(rate, &hz)) {
    report("KELSIM_EVENT_RATE: '%s' is no rate above 0 (events per second)", rate);
    return false;
  }
  // Kept for the life of the process: the sequence reads the codes from it.
  int *codes = static_cast<int *>(malloc(kMaxFileCodes * sizeof(int)));
  if (codes == nullptr)
    return false;
  char err[300];
  const long n = kelsim_read_codes(path, codes, kMaxFileCodes, err, sizeof err);
  if (n < 0) {
    report("KELSIM_EVENTS: %s", err);
    free(codes);
    return false;
  }
  return kelsim_seq_list(seq, codes, static_cast<size_t>(n), hz) == 0;
}

} // namespace

namespace kelsim {

// Feeds only boards that already exist, so nodes must be added before this call.
void sequenceFromEnvironment() {
  const char *file = getenv("KELSIM_EVENTS");
  const char *rates = getenv("KELSIM_RATES");
  if (file == nullptr && rates == nullptr)
    return;
  if (file != nullptr && rates != nullptr) {
    report("KELSIM_EVENTS and KELSIM_RATES are both set; set one of them");
    return;
  }
  kelsim_sequence seq;
  char err[300];
  if (file != nullptr && !sequenceOfFile(file, &seq))
    return;
  if (rates != nullptr && kelsim_seq_rates(&seq, rates, err, sizeof err) != 0) {
    report("KELSIM_RATES: %s", err);
    return;
  }
  int nfeeds = 0;
  for (int n = 0; n < KELSIM_MAX_BOARDS; ++n) {
    bool used;
    {
      ApiLock lock;
      used = validBoard(n);
    }
    // Not started, with start 0 until feedBoard sees the receiver on.
    if (used)
      feeds[nfeeds++] = {true, false, n, 0, seq};
  }
  if (nfeeds == 0) {
    report("%s is set, but KELSIM_NODES names no board", file ? "KELSIM_EVENTS" : "KELSIM_RATES");
    return;
  }
  startFeeder();
}

} // namespace kelsim
