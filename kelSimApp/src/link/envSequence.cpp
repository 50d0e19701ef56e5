// envSequence.cpp - timing sequences: codes from a list or at a rate per
// code, received by a board at their times; and the settings of the
// environment: the boards and the sequence that a thread of the simulator
// feeds to them.
#include "envSequence.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board.h"
#include "erapi.h"
#include "eventModel.h"
#include "irqModel.h"
#include "kelsim.h"
#include "kelsimEvents.h"
#include "kelsimPulse.h"
#include "kelsimSequence.h"
#include "netFeed.h"
#include "pulseModel.h"
#include "regs.h"
#include "sharedBoard.h"
#include "waveModel.h"
#include "window.h"

using namespace kelsim;

namespace {

constexpr int kMaxCode = 255;
constexpr double kTicksPerSecond = KELSIM_SEQ_TICKS_PER_SECOND;
constexpr uint64_t kNsPerTick = 1000000000u / KELSIM_SEQ_TICKS_PER_SECOND;
static_assert(kNsPerTick * KELSIM_SEQ_TICKS_PER_SECOND == 1000000000u);
constexpr const char *kSeparators = " \t\r\n,";

void message(char *err, size_t errlen, const char *format, ...) __attribute__((format(printf, 3, 4)));

void message(char *err, size_t errlen, const char *format, ...) {
  if (err == nullptr || errlen == 0)
    return;
  va_list ap;
  va_start(ap, format);
  vsnprintf(err, errlen, format, ap);
  va_end(ap);
}

// A whole word as a number up to max, written as in C and on the console:
// decimal, 0x hexadecimal or 0 octal. No sign, no blanks.
bool parseNumber(const char *word, uint64_t max, uint64_t *value) {
  uint64_t base = 10;
  const char *p = word;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0' && p[1] != '\0') {
    base = 8;
    ++p;
  }
  if (*p == '\0')
    return false;
  uint64_t v = 0;
  for (; *p; ++p) {
    uint64_t digit;
    if (*p >= '0' && *p <= '9')
      digit = static_cast<uint64_t>(*p - '0');
    else if (*p >= 'a' && *p <= 'f')
      digit = static_cast<uint64_t>(*p - 'a' + 10);
    else if (*p >= 'A' && *p <= 'F')
      digit = static_cast<uint64_t>(*p - 'A' + 10);
    else
      return false;
    if (digit >= base || v > (max - digit) / base)
      return false;
    v = v * base + digit;
  }
  *value = v;
  return true;
}

// A whole word as an event code 0..255.
bool parseCode(const char *word, int *code) {
  uint64_t v = 0;
  if (!parseNumber(word, kMaxCode, &v))
    return false;
  *code = static_cast<int>(v);
  return true;
}

// A whole word as a rate within the bounds of kelsimSequence.h (a number
// with a fraction and exponent if need be, no sign); false with the reason
// in err.
bool parseRate(const char *word, double *hz, char *err, size_t errlen) {
  char *end = nullptr;
  const double v = strtod(word, &end);
  if (end == word || *end != '\0' || !(isdigit(static_cast<unsigned char>(word[0])) || word[0] == '.') ||
      !std::isfinite(v) || !(v > 0)) {
    message(err, errlen, "'%s' is no rate above 0 (events per second)", word);
    return false;
  }
  if (v < KELSIM_SEQ_MIN_HZ || v > KELSIM_SEQ_MAX_HZ) {
    message(err, errlen, "'%s' is no rate from %.15g to %.15g events per second", word, KELSIM_SEQ_MIN_HZ,
            KELSIM_SEQ_MAX_HZ);
    return false;
  }
  *hz = v;
  return true;
}

uint64_t ticksAt(double seconds) { return static_cast<uint64_t>(std::llround(seconds * kTicksPerSecond)); }

// The rate whose next event comes first; the first of equal times.
int earliestRate(const kelsim_sequence &s) {
  int best = 0;
  for (int i = 1; i < s.nrates; ++i)
    if (static_cast<double>(s.fired[i]) / s.rateHz[i] < static_cast<double>(s.fired[best]) / s.rateHz[best])
      best = i;
  return best;
}

// The tick of the sequence's next event; false at the end of a list. A
// link carries one code a tick: an event due at a tick that an earlier one
// took comes at the next free tick.
bool nextTime(const kelsim_sequence &s, uint64_t *at) {
  uint64_t due = 0;
  if (s.nrates > 0) {
    const int i = earliestRate(s);
    due = ticksAt(static_cast<double>(s.fired[i]) / s.rateHz[i]);
  } else if (s.events < s.ncodes) {
    due = ticksAt(static_cast<double>(s.events) / s.hz);
  } else {
    return false;
  }
  *at = s.events > 0 ? std::max(due, s.ticks + 1) : due;
  return true;
}

// The model lock alone, for a thread whose signals are blocked already: the
// feeder's for good, kelsim_seq_receive's for its call.
class ModelHeld {
public:
  ModelHeld() { lockModel(); }
  ~ModelHeld() { unlockModel(); }
  ModelHeld(const ModelHeld &) = delete;
  ModelHeld &operator=(const ModelHeld &) = delete;
};

// Events of a lot when another thread waits for the model lock: one, so
// that an access waits for the link at most one event's reception and the
// hand-off (yieldModel), well within the waiter's spin (it does not sleep).
constexpr long kLotWanted = 1;

// Board n receives the next events of seq whose times are due by `due`
// (ticks), at most max (KELSIM_SEQ_BATCH at most), one after another at
// their times, under one hold of the model lock, as a link hands over what
// has come: no access sees the board between two of them. The lot ends
// early, after kLotWanted events, when another thread waits for the lock,
// and the caller hands the lock over (yieldModel) before its next lot: on
// a real board the link never holds up a register access for long, nor do
// the host's accesses hold up the link.
// Their times go to at (max of room) when not null. How many: 0 at the end
// of a list, -1 when the board is gone.
template <class Lock> long receiveDue(int n, kelsim_sequence *seq, uint64_t due, long max, uint64_t *at) {
  Lock lock;
  if (!validBoard(n))
    return -1;
  Board &b = board(n);
  long taken = 0;
  uint64_t next = 0;
  while (taken < max && (taken < kLotWanted || !modelWanted()) && nextTime(*seq, &next) && next <= due) {
    const uint64_t before = seq->ticks;
    int code = 0;
    kelsim_seq_next(seq, &code, &next);
    const uint64_t ticks = next - before;
    clockAdvance(b, ticks);
    eventReceive(b, static_cast<uint32_t>(code));
    if (at != nullptr)
      at[taken] = next;
    ++taken;
  }
  // The interrupt line is a level of the flags: once for the lot.
  if (taken > 0)
    irqUpdate(b);
  return taken;
}

// The words of a file of codes, taken in pieces of any size: lines of any
// length, the line of each word counted.
class CodeReader {
public:
  CodeReader(const char *path, int *codes, size_t cap, char *err, size_t errlen)
      : path_(path), codes_(codes), cap_(cap), err_(err), errlen_(errlen) {}

  // False at the first word that is no code (the message is in err).
  bool take(const char *bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const char c = bytes[i];
      const bool separator = c != '\0' && strchr(kSeparators, c) != nullptr;
      if (c == '\n' || (!comment_ && (c == '#' || separator))) {
        if (!endWord())
          return false;
        if (c == '\n')
          ++line_;
        comment_ = c == '#';
      } else if (!comment_) {
        if (wordLen_ < kWordKept)
          word_[wordLen_] = isprint(static_cast<unsigned char>(c)) ? c : '?';
        ++wordLen_;
      }
    }
    return true;
  }
  bool end() { return endWord(); }
  size_t count() const { return count_; }
  int line() const { return line_; }

private:
  static constexpr size_t kWordKept = 40; // of a word: what a message shows

  bool endWord() {
    if (wordLen_ == 0)
      return true;
    const bool whole = wordLen_ <= kWordKept;
    word_[whole ? wordLen_ : kWordKept] = '\0';
    wordLen_ = 0;
    int code = 0;
    if (!whole || !parseCode(word_, &code)) {
      message(err_, errlen_, "%s:%d: '%s%s' is no event code (0..255)", path_, line_, word_,
              whole ? "" : "...");
      return false;
    }
    if (count_ == cap_) {
      message(err_, errlen_, "%s:%d: more than %zu codes", path_, line_, cap_);
      return false;
    }
    codes_[count_++] = code;
    return true;
  }

  const char *path_;
  int *codes_;
  size_t cap_;
  char *err_;
  size_t errlen_;
  char word_[kWordKept + 1] = {};
  size_t wordLen_ = 0;
  size_t count_ = 0;
  int line_ = 1;
  bool comment_ = false;
};

} // namespace

extern "C" {

int kelsim_seq_list(kelsim_sequence *seq, const int *codes, size_t n, double hz) {
  if (seq == nullptr || !(hz > 0) || (n > 0 && codes == nullptr))
    return -1;
  for (size_t i = 0; i < n; ++i)
    if (codes[i] < 0 || codes[i] > kMaxCode)
      return -1;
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
    if (!parseRate(at + 1, &hz, err, errlen))
      return -1;
    if (s.nrates == KELSIM_SEQ_MAX_RATES) {
      message(err, errlen, "more than %d rates", KELSIM_SEQ_MAX_RATES);
      return -1;
    }
    s.rateCode[s.nrates] = code;
    s.rateHz[s.nrates] = hz;
    ++s.nrates;
  }
  if (s.nrates == 0) {
    message(err, errlen, "no rates given");
    return -1;
  }
  *seq = s;
  return 0;
}

int kelsim_seq_next(kelsim_sequence *seq, int *code, uint64_t *at) {
  uint64_t t = 0;
  if (!nextTime(*seq, &t))
    return 0;
  int c = 0;
  if (seq->nrates > 0) {
    const int i = earliestRate(*seq);
    c = seq->rateCode[i];
    ++seq->fired[i];
  } else {
    c = seq->codes[seq->events];
  }
  ++seq->events;
  seq->ticks = t;
  if (code)
    *code = c;
  if (at)
    *at = t;
  return 1;
}

int kelsim_link_thread(const char *what) {
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_FIFO);
  const int refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  if (refused == 0)
    return 0;
  cpu_set_t allowed;
  int cpu = -1;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed))
        cpu = c;
  cpu_set_t one;
  CPU_ZERO(&one);
  if (cpu >= 0)
    CPU_SET(cpu, &one);
  if (cpu < 0 || pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0) {
    fprintf(stderr, "kelsim: %s: no real-time priority (%s), not pinned\n", what, strerror(refused));
    return -1;
  }
  fprintf(stderr, "kelsim: %s: no real-time priority (%s), pinned to processor %d\n", what, strerror(refused),
          cpu);
  return 1;
}

long kelsim_seq_receive(int n, kelsim_sequence *seq, size_t count) {
  {
    ApiLock lock;
    if (!validBoard(n) || seq == nullptr)
      return -1;
  }
  size_t taken = 0;
  ApiSignals blocked;
  while (taken < count) {
    const long got = receiveDue<ModelHeld>(
        n, seq, UINT64_MAX, static_cast<long>(std::min<size_t>(count - taken, KELSIM_SEQ_BATCH)), nullptr);
    if (got <= 0)
      break;
    taken += static_cast<size_t>(got);
    yieldModel();
  }
  return static_cast<long>(taken);
}

long kelsim_read_codes(const char *path, int *codes, size_t cap, char *err, size_t errlen) {
  if (path == nullptr || (cap > 0 && codes == nullptr)) {
    message(err, errlen, "no file given");
    return -1;
  }
  // Not blocking: a FIFO without a writer is refused, not waited for.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    message(err, errlen, "%s: %s", path, strerror(errno));
    return -1;
  }
  // Only a regular file ends: /dev/zero, a pipe or a terminal would be read
  // for ever.
  struct stat st;
  const char *refused = nullptr;
  if (fstat(fd, &st) != 0)
    refused = strerror(errno);
  else if (S_ISDIR(st.st_mode))
    refused = strerror(EISDIR);
  else if (!S_ISREG(st.st_mode))
    refused = "not a regular file";
  if (refused != nullptr) {
    message(err, errlen, "%s: %s", path, refused);
    close(fd);
    return -1;
  }
  CodeReader reader(path, codes, cap, err, errlen);
  char piece[4096];
  size_t total = 0;
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, piece, sizeof piece);
    if (got == 0) {
      ok = reader.end();
      break;
    }
    if (got < 0) {
      if (errno == EINTR)
        continue;
      message(err, errlen, "%s: %s", path, strerror(errno));
      ok = false;
      break;
    }
    total += static_cast<size_t>(got);
    if (total > KELSIM_SEQ_MAX_FILE_BYTES) {
      message(err, errlen, "%s: longer than %u bytes", path, KELSIM_SEQ_MAX_FILE_BYTES);
      ok = false;
      break;
    }
    if (!reader.take(piece, static_cast<size_t>(got))) {
      ok = false;
      break;
    }
  }
  close(fd);
  return ok ? static_cast<long>(reader.count()) : -1;
}

} // extern "C"

// The settings of the environment ----------------------------------------------

namespace {

constexpr size_t kMaxFileCodes = 1u << 16;
constexpr uint64_t kPollNs = 1000000;        // how often a board's receiver is looked at
constexpr uint64_t kKeepWindowNs = 10000000; // of the sequence, over which the feed's rate is weighed
constexpr unsigned long kFeedSlackNs = 1000; // what the kernel may add to the feeder's waits
// Put into the environment by a process that reported bad settings, with a
// key of the settings: its children with the same settings stay silent.
constexpr const char *kReportedMark = "KELSIM_REPORTED";
constexpr const char *kSettingNames[] = {
    "KELSIM_NODES", "KELSIM_FIRMWARE", "KELSIM_FORM_FACTOR", "KELSIM_EVENTS",  "KELSIM_EVENT_RATE",
    "KELSIM_RATES", "KELSIM_SHARED",   "KELSIM_VCD",         "KELSIM_NETWORK", "KELSIM_NET_DELAY"};

// One board's feed: it starts once the board's receiver and mapping are on.
// The counts are the feeder's to write and anyone's to read.
struct Feed {
  bool active;
  bool started;
  int board;
  uint64_t start; // monotonic time of the sequence's time 0
  kelsim_sequence seq;
  double hz; // events per second of the whole sequence
  // The span of the sequence fed since windowAt, and the feeder's processor
  // time then: the feed keeps its rate while the one stays below the other.
  uint64_t windowAt;
  uint64_t windowCpu;
  std::atomic<int> state;
  std::atomic<int> cannotKeep;
  std::atomic<uint64_t> fed, late, lateMaxNs, lateSumNs;
};

Feed feeds[KELSIM_MAX_BOARDS];
int feedCount = 0;
pthread_once_t feederOnce = PTHREAD_ONCE_INIT;

// What the environment asks for, checked as a whole before any of it is used.
struct Settings {
  char nodes[KELSIM_MAX_BOARDS][kPathMax];
  int nodeCount;
  uint32_t firmware;
  bool hasSequence;
  kelsim_sequence seq;
  int *fileCodes;                    // the codes of KELSIM_EVENTS, kept while the sequence runs
  const char *shared;                // the boards' file, or null
  const char *network;               // the timing network's file, or null
  uint64_t delay[KELSIM_MAX_BOARDS]; // each node's distribution delay, in ticks
  SettingLookup get;
  bool quiet;
};

void report(const Settings &s, const char *format, ...) __attribute__((format(printf, 2, 3)));

void report(const Settings &s, const char *format, ...) {
  if (s.quiet)
    return;
  char text[320];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  fprintf(stderr, "kelsim: %s\n", text);
}

// The key of the settings: their names and values (FNV-1a).
void settingsKey(char *key, size_t len) {
  uint64_t h = 14695981039346656037u;
  const auto mix = [&h](const char *text) {
    for (const char *p = text; *p; ++p)
      h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211u;
    h = (h ^ 0xffu) * 1099511628211u; // no character of a value
  };
  for (const char *name : kSettingNames) {
    mix(name);
    if (const char *value = getenv(name))
      mix(value);
  }
  snprintf(key, len, "%016llx", static_cast<unsigned long long>(h));
}

// KELSIM_NODES: absolute paths separated by commas, at most one per board.
bool nodeSettings(Settings &s) {
  const char *nodes = s.get("KELSIM_NODES");
  if (nodes == nullptr || *nodes == '\0')
    return true;
  for (const char *p = nodes;;) {
    const char *comma = strchr(p, ',');
    const size_t len = comma ? static_cast<size_t>(comma - p) : strlen(p);
    const int item = s.nodeCount + 1;
    if (s.nodeCount == KELSIM_MAX_BOARDS) {
      report(s, "KELSIM_NODES: more than %d nodes (the simulator has %d boards)", KELSIM_MAX_BOARDS,
             KELSIM_MAX_BOARDS);
      return false;
    }
    if (len == 0) {
      report(s, "KELSIM_NODES: node %d is empty", item);
      return false;
    }
    if (len >= kPathMax) {
      report(s, "KELSIM_NODES: node %d is longer than %zu characters", item, kPathMax - 1);
      return false;
    }
    char *path = s.nodes[s.nodeCount];
    memcpy(path, p, len);
    path[len] = '\0';
    if (isspace(static_cast<unsigned char>(path[0])) || isspace(static_cast<unsigned char>(path[len - 1]))) {
      report(s, "KELSIM_NODES: '%s' has a blank around it", path);
      return false;
    }
    if (path[0] != '/') {
      report(s, "KELSIM_NODES: '%s' is no absolute path", path);
      return false;
    }
    for (int i = 0; i < s.nodeCount; ++i) {
      if (strcmp(s.nodes[i], path) == 0) {
        report(s, "KELSIM_NODES: '%s' is named twice", path);
        return false;
      }
    }
    ++s.nodeCount;
    if (comma == nullptr)
      return true;
    p = comma + 1;
  }
}

// KELSIM_FIRMWARE and KELSIM_FORM_FACTOR: the FPGAVersion word.
bool firmwareSettings(Settings &s) {
  bool ok = true;
  uint64_t firmware = 0;
  if (const char *fw = s.get("KELSIM_FIRMWARE"); fw && !parseNumber(fw, UINT32_MAX, &firmware)) {
    report(s, "KELSIM_FIRMWARE: '%s' is no 32-bit word", fw);
    ok = false;
  }
  s.firmware = static_cast<uint32_t>(firmware);
  uint64_t formFactor = 0;
  if (const char *ff = s.get("KELSIM_FORM_FACTOR")) {
    if (parseNumber(ff, EVR_FPGAVERSION_FORMFACTOR >> 24, &formFactor)) {
      s.firmware = (s.firmware & ~EVR_FPGAVERSION_FORMFACTOR) | (static_cast<uint32_t>(formFactor) << 24);
    } else {
      report(s, "KELSIM_FORM_FACTOR: '%s' is no form factor 0..15", ff);
      ok = false;
    }
  }
  return ok;
}

bool fileSequence(const char *path, Settings &s) {
  double hz = 1000;
  char err[300];
  bool ok = true;
  if (const char *rate = s.get("KELSIM_EVENT_RATE"); rate && !parseRate(rate, &hz, err, sizeof err)) {
    report(s, "KELSIM_EVENT_RATE: %s", err);
    ok = false;
  }
  s.fileCodes = static_cast<int *>(malloc(kMaxFileCodes * sizeof(int)));
  if (s.fileCodes == nullptr) {
    report(s, "KELSIM_EVENTS: no memory for %zu codes", kMaxFileCodes);
    return false;
  }
  const long n = kelsim_read_codes(path, s.fileCodes, kMaxFileCodes, err, sizeof err);
  if (n < 0) {
    report(s, "KELSIM_EVENTS: %s", err);
    return false;
  }
  return ok && kelsim_seq_list(&s.seq, s.fileCodes, static_cast<size_t>(n), hz) == 0;
}

// KELSIM_EVENTS with KELSIM_EVENT_RATE, or KELSIM_RATES.
bool sequenceSettings(Settings &s) {
  const char *file = s.get("KELSIM_EVENTS");
  const char *rates = s.get("KELSIM_RATES");
  if (file == nullptr && s.get("KELSIM_EVENT_RATE") != nullptr) {
    report(s, "KELSIM_EVENT_RATE is set, but KELSIM_EVENTS is not");
    return false;
  }
  if (file != nullptr && rates != nullptr) {
    report(s, "KELSIM_EVENTS and KELSIM_RATES are both set; set one of them");
    return false;
  }
  s.hasSequence = file != nullptr || rates != nullptr;
  if (file != nullptr)
    return fileSequence(file, s);
  char err[300];
  if (rates != nullptr && kelsim_seq_rates(&s.seq, rates, err, sizeof err) != 0) {
    report(s, "KELSIM_RATES: %s", err);
    return false;
  }
  return true;
}

// KELSIM_SHARED: the file of boards that several programs share.
bool sharedSettings(Settings &s) {
  s.shared = s.get("KELSIM_SHARED");
  if (s.shared == nullptr)
    return true;
  if (s.shared[0] != '/' || strlen(s.shared) >= kPathMax) {
    report(s, "KELSIM_SHARED: '%s' is no absolute path shorter than %zu characters", s.shared, kPathMax);
    return false;
  }
  return true;
}

// KELSIM_NETWORK and KELSIM_NET_DELAY: the boards take the stream of a
// generator, each with its delay (one for all, or one per node).
bool networkSettings(Settings &s) {
  s.network = s.get("KELSIM_NETWORK");
  const char *delays = s.get("KELSIM_NET_DELAY");
  if (s.network == nullptr) {
    if (delays == nullptr)
      return true;
    report(s, "KELSIM_NET_DELAY is set, but KELSIM_NETWORK is not");
    return false;
  }
  if (s.network[0] != '/' || strlen(s.network) >= kPathMax) {
    report(s, "KELSIM_NETWORK: '%s' is no absolute path shorter than %zu characters", s.network, kPathMax);
    return false;
  }
  if (s.hasSequence) {
    report(s, "KELSIM_NETWORK and a sequence (KELSIM_EVENTS or KELSIM_RATES) are both set; set one of them");
    return false;
  }
  int count = 0;
  for (const char *p = delays; p != nullptr && count <= KELSIM_MAX_BOARDS;) {
    const char *comma = strchr(p, ',');
    char word[32] = "";
    const size_t len = comma ? static_cast<size_t>(comma - p) : strlen(p);
    if (len < sizeof word)
      memcpy(word, p, len);
    if (len >= sizeof word || count == KELSIM_MAX_BOARDS || !parseNumber(word, UINT32_MAX, &s.delay[count])) {
      report(s, "KELSIM_NET_DELAY: '%s' is no list of delays in ticks (0..4294967295), one a node", delays);
      return false;
    }
    ++count;
    p = comma ? comma + 1 : nullptr;
  }
  if (count == 1)
    for (int i = 1; i < KELSIM_MAX_BOARDS; ++i)
      s.delay[i] = s.delay[0];
  else if (count > 1 && count != s.nodeCount) {
    report(s, "KELSIM_NET_DELAY: %d delays for %d nodes", count, s.nodeCount);
    return false;
  }
  return true;
}

// Every setting is for the boards: without a node, each one set is reported.
bool nodesForSettings(const Settings &s) {
  if (s.nodeCount > 0)
    return true;
  bool ok = true;
  for (const char *name : kSettingNames) {
    if (strcmp(name, "KELSIM_NODES") != 0 && s.get(name) != nullptr) {
      report(s, "%s is set, but KELSIM_NODES names no board", name);
      ok = false;
    }
  }
  return ok;
}

void sleepUntil(uint64_t ns) {
  const timespec t = {static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

// Events per second of a whole sequence.
double sequenceHz(const kelsim_sequence &seq) {
  double hz = seq.hz;
  for (int i = 0; i < seq.nrates; ++i)
    hz += seq.rateHz[i];
  return hz;
}

bool receiving(int n) {
  const uint32_t on = EVR_CTRL_MSEN | EVR_CTRL_MAPENA;
  return (kelsim_peek32(n, REG(Control)) & on) == on;
}

uint64_t feederCpuNs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// Said once per board: the feeder needed more processor time than the span
// of the sequence it fed, so no processor lets it keep the rate.
void checkRate(Feed &f, uint64_t seqNs) {
  if (seqNs - f.windowAt < kKeepWindowNs)
    return;
  const uint64_t cpu = feederCpuNs();
  if (cpu - f.windowCpu > seqNs - f.windowAt && f.cannotKeep.exchange(1) == 0)
    fprintf(
        stderr,
        "kelsim: board %d: the feed cannot keep %.15g events per second (%.1f ms of processor for %.1f ms "
        "of the sequence); its events arrive ever later\n",
        f.board, f.hz, static_cast<double>(cpu - f.windowCpu) / 1e6,
        static_cast<double>(seqNs - f.windowAt) / 1e6);
  f.windowAt = seqNs;
  f.windowCpu = cpu;
}

// Said once per board at the start: a link carries one code a tick, so a
// sequence of more falls ever later.
void checkLink(Feed &f) {
  if (f.hz > KELSIM_SEQ_TICKS_PER_SECOND && f.cannotKeep.exchange(1) == 0)
    fprintf(stderr,
            "kelsim: board %d: the feed cannot keep %.15g events per second (the link carries one code a "
            "tick, %u a second); its events arrive ever later\n",
            f.board, f.hz, KELSIM_SEQ_TICKS_PER_SECOND);
}

// Feeds one board what is due by now, every event of it in order, however
// late; returns when its next event is due (or the next look at its
// receiver), or 0 once the feed has ended.
uint64_t feedBoard(Feed &f, uint64_t now) {
  if (!f.started && !sharedFeeds(f.board))
    return now + kPollNs;
  if (!f.started) {
    if (!receiving(f.board))
      return now + kPollNs;
    f.started = true;
    f.start = now;
    f.windowCpu = feederCpuNs();
    f.state.store(KELSIM_FEED_RUNNING, std::memory_order_release);
    checkLink(f);
  }
  uint64_t at = 0;
  while (nextTime(f.seq, &at) && f.start + at * kNsPerTick <= now) {
    uint64_t times[KELSIM_SEQ_BATCH];
    const long got =
        receiveDue<ModelHeld>(f.board, &f.seq, (now - f.start) / kNsPerTick, KELSIM_SEQ_BATCH, times);
    if (got <= 0) {
      f.active = false;
      return 0;
    }
    // Each event of the lot reached the board as the lock was given up.
    const uint64_t reached = monotonicNs();
    uint64_t sum = 0, late = 0;
    for (long i = 0; i < got; ++i) {
      const uint64_t l = reached - (f.start + times[i] * kNsPerTick);
      sum += l;
      late += l > KELSIM_SEQ_LATE_BOUND_NS ? 1 : 0;
    }
    f.fed.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
    f.lateSumNs.fetch_add(sum, std::memory_order_relaxed);
    f.late.fetch_add(late, std::memory_order_relaxed);
    // The first of the lot was due first: the latest.
    const uint64_t first = reached - (f.start + times[0] * kNsPerTick);
    if (first > f.lateMaxNs.load(std::memory_order_relaxed))
      f.lateMaxNs.store(first, std::memory_order_relaxed);
    checkRate(f, times[got - 1] * kNsPerTick);
    yieldModel();
  }
  if (!nextTime(f.seq, &at)) {
    f.active = false;
    f.state.store(KELSIM_FEED_ENDED, std::memory_order_release);
    return 0;
  }
  return f.start + at * kNsPerTick;
}

void *feeder(void *) {
  kelsim_link_thread("the event sequence");
  // The feed wakes for its events, a period at least between two rounds:
  // the slack the kernel may add to each wait stays well inside the period.
  prctl(PR_SET_TIMERSLACK, kFeedSlackNs);
  for (;;) {
    const uint64_t now = monotonicNs();
    uint64_t wake = UINT64_MAX;
    for (int i = 0; i < feedCount; ++i) {
      if (!feeds[i].active)
        continue;
      const uint64_t next = feedBoard(feeds[i], now);
      if (next != 0 && next < wake)
        wake = next;
    }
    if (wake == UINT64_MAX)
      return nullptr;
    sleepUntil(wake > now + KELSIM_SEQ_FEED_PERIOD_NS ? wake : now + KELSIM_SEQ_FEED_PERIOD_NS);
  }
}

void startFeeder() { kelsim::startQuietThread(feeder, "the event sequence"); }

} // namespace

namespace kelsim {

namespace {

// Reads and checks every setting into s: true when all can be used.
bool readSettings(Settings &s) {
  bool ok = nodeSettings(s);
  ok = firmwareSettings(s) && ok;
  ok = sharedSettings(s) && ok;
  ok = sequenceSettings(s) && networkSettings(s) && ok;
  return nodesForSettings(s) && ok;
}

const char *environment(const char *name) { return getenv(name); }

} // namespace

bool settingsUsable(SettingLookup get) {
  static Settings s; // large
  memset(&s, 0, sizeof s);
  s.get = get;
  s.quiet = true;
  const bool ok = readSettings(s);
  free(s.fileCodes);
  return ok;
}

void settingsFromEnvironment() {
  char key[17];
  settingsKey(key, sizeof key);
  const char *mark = getenv(kReportedMark);
  static Settings s; // large; its codes are kept while the sequence runs
  s.get = environment;
  s.quiet = mark != nullptr && strcmp(mark, key) == 0;
  if (!readSettings(s)) {
    setenv(kReportedMark, key, 1);
    free(s.fileCodes);
    return;
  }
  setVcdPath(s.get("KELSIM_VCD"));
  netSetLink(s.network);
  // Without a file named, the boards are the program's own and those of the
  // programs it starts, which find the file in their environment.
  static char own[PATH_MAX];
  const bool made = s.shared == nullptr && s.nodeCount > 0 && sharedOwnBoards(own, sizeof own);
  if (made) {
    s.shared = own;
    setenv("KELSIM_SHARED", own, 1);
  }
  if (s.shared != nullptr && s.nodeCount > 0) {
    char err[320];
    if (!sharedAttach(s.shared, made, err, sizeof err)) {
      report(s, "KELSIM_SHARED: %s", err);
      setenv(kReportedMark, key, 1);
      free(s.fileCodes);
      if (!sharedRefused())
        return;
      s.network = nullptr;
      s.hasSequence = false;
    }
  }
  for (int i = 0; i < s.nodeCount; ++i) {
    bool added = false;
    const int n = addNode(s.nodes[i], &added);
    if (n < 0) {
      report(s, "KELSIM_NODES: no board left for '%s'", s.nodes[i]);
      return;
    }
    // A shared board that another program added is taken as it is; the
    // first program that opens its node with a sequence or network feeds it.
    if (added)
      kelsim_poke32(n, REG(FPGAVersion), s.firmware);
    if (sharedRefused())
      kelsim_refuse_open(n, EACCES);
    if (s.network != nullptr || s.hasSequence)
      sharedWantFeed(n);
    if (s.network != nullptr)
      netAddBoard(n, s.delay[i]);
    if (s.hasSequence) {
      Feed &f = feeds[feedCount++];
      f.active = true;
      f.board = n;
      f.seq = s.seq;
      f.hz = sequenceHz(s.seq);
    }
  }
}

void environmentNodeOpened() {
  if (feedCount > 0)
    pthread_once(&feederOnce, startFeeder);
}

} // namespace kelsim

extern "C" int kelsim_feed_status_get(int board, kelsim_feed_status *st) {
  for (int i = 0; i < feedCount; ++i) {
    const Feed &f = feeds[i];
    if (f.board != board || st == nullptr)
      continue;
    st->state = f.state.load(std::memory_order_acquire);
    st->cannotKeep = f.cannotKeep.load(std::memory_order_relaxed);
    st->fed = f.fed.load(std::memory_order_relaxed);
    st->late = f.late.load(std::memory_order_relaxed);
    st->lateMaxNs = f.lateMaxNs.load(std::memory_order_relaxed);
    st->lateSumNs = f.lateSumNs.load(std::memory_order_relaxed);
    return 0;
  }
  return -1;
}
