// waveModel.cpp - the board's outputs recorded as changes in board time, and
// written as a Value Change Dump.
#include "waveModel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board.h"
#include "kelsim.h"
#include "kelsimWave.h"
#include "outputs.h"

namespace kelsim {

namespace {

WaveState ownRecords[KELSIM_MAX_BOARDS];
// The recorder, the reset and the dump all reach the records through this pointer. Switching it
// copies nothing, so changes recorded earlier stay behind in the old array.
WaveState *records = ownRecords;

// The outputs that the map registers drive, in signal order.
struct MappedOutputs {
  const char *name;
  unsigned count;
};
constexpr MappedOutputs kMapped[] = {
    {"fp", kOutputFrontPanel},
    {"univ", kOutputUniversal},
    {"tb", kOutputTransition},
};

// Each change of a board's outputs, kept in its record.
class Recorder final : public OutputObserver {
public:
  void outputsAt(int n, uint64_t tick, const OutputLevels &levels) override {
    WaveState &w = records[n];
    for (unsigned s = 0; s < kOutputSignals; ++s) {
      const bool level = levels.level(s);
      // Only a real change is pushed, so the level before a change is the opposite of the one it
      // carries; writeDump relies on this to work backwards.
      if (level != w.levels.level(s)) {
        w.levels.set(s, level);
        w.changes.push({tick, static_cast<uint16_t>(s), level});
      }
    }
  }
};

Recorder recorder;

// The signals' names: pulse0.., then each map register's outputs.
void signalName(unsigned s, char *name, size_t len) {
  // s is reduced group by group until it falls inside one: kOutputPulses + kOutputFrontPanel + 2
  // becomes univ2. An s past the last group leaves name unwritten, so the groups' counts must add
  // up to kOutputSignals.
  if (s < kOutputPulses) {
    snprintf(name, len, "pulse%u", s);
    return;
  }
  s -= kOutputPulses;
  for (const MappedOutputs &m : kMapped) {
    if (s < m.count) {
      snprintf(name, len, "%s%u", m.name, s);
      return;
    }
    s -= m.count;
  }
}

// A VCD identifier: two printable characters of its own per signal.
void signalId(unsigned s, char id[3]) {
  // Base 94 with the low digit first, starting at '!': signal 0 gives !! and signal 95 gives "".
  id[0] = static_cast<char>('!' + s % 94);
  id[1] = static_cast<char>('!' + s / 94);
  id[2] = '\0';
}

// What the writer takes of a board under the lock.
struct Snapshot {
  uint64_t now;
  OutputLevels levels;
  uint64_t dropped;
  std::vector<WaveChange> changes;
};

bool writeDump(FILE *out, int n, Snapshot &s, uint64_t ticks) {
  // A window of 0, or one reaching back past tick 0, starts at 0, so the unsigned subtraction
  // can't wrap. With now 5000 and ticks 1000 start is 4000; if changes were dropped and the oldest
  // kept is at 4200, start moves to 4200.
  uint64_t start = ticks != 0 && s.now > ticks ? s.now - ticks : 0;
  const bool cut = s.dropped != 0 && !s.changes.empty() && s.changes.front().tick > start;
  if (cut)
    start = s.changes.front().tick;
  // Stable, so that changes sharing a tick keep their recorded order, which both the undoing and
  // the output below depend on.
  std::stable_sort(s.changes.begin(), s.changes.end(),
                   [](const WaveChange &a, const WaveChange &b) { return a.tick < b.tick; });
  // The levels at start: each signal's before its first change after start.
  OutputLevels first = s.levels;
  // Undoes changes from the newest back. A signal now low that rose at 4300 and fell at 4400 is
  // set to 1, then to 0, its level at 4000.
  for (size_t i = s.changes.size(); i-- > 0;)
    if (s.changes[i].tick > start)
      first.set(s.changes[i].signal, !s.changes[i].level);
  fprintf(out, "$version kelsim board outputs $end\n$timescale 1us $end\n");
  if (cut)
    fprintf(out, "$comment changes before tick %llu were not kept $end\n",
            static_cast<unsigned long long>(start));
  fprintf(out, "$scope module board%d $end\n", n);
  char name[16], id[3];
  for (unsigned sig = 0; sig < kOutputSignals; ++sig) {
    signalName(sig, name, sizeof name);
    signalId(sig, id);
    fprintf(out, "$var wire 1 %s %s $end\n", id, name);
  }
  fprintf(out, "$upscope $end\n$enddefinitions $end\n#%llu\n$dumpvars\n",
          static_cast<unsigned long long>(start));
  for (unsigned sig = 0; sig < kOutputSignals; ++sig) {
    signalId(sig, id);
    fprintf(out, "%d%s\n", first.level(sig), id);
  }
  fprintf(out, "$end\n");
  uint64_t at = start;
  for (const WaveChange &c : s.changes) {
    // Already contained in the levels under $dumpvars.
    if (c.tick <= start)
      continue;
    if (c.tick != at)
      fprintf(out, "#%llu\n", static_cast<unsigned long long>(c.tick));
    at = c.tick;
    signalId(c.signal, id);
    fprintf(out, "%d%s\n", c.level, id);
  }
  // A closing timestamp makes the dump last until now even when nothing changed lately.
  if (s.now > at)
    fprintf(out, "#%llu\n", static_cast<unsigned long long>(s.now));
  return !ferror(out);
}

} // namespace

void installWaveRecorder() { observeOutputs(&recorder); }

void useWaveRecords(WaveState *shared) { records = shared; }

void waveReset(int n) {
  // With the levels at zero, an output that is high when next published is recorded as a rise.
  memset(&records[n].levels, 0, sizeof records[n].levels);
  records[n].changes.clear();
}

} // namespace kelsim

using namespace kelsim;

namespace {
const char *vcdSetting = nullptr;
}

// Keeps the pointer, not a copy: the string must outlive every later dump made without a path.
void kelsim::setVcdPath(const char *path) { vcdSetting = path; }

extern "C" int kelsim_vcd_write(int n, const char *path, uint64_t ticks) {
  if (path == nullptr)
    path = vcdSetting;
  // Copied under the lock so that formatting and file output run without holding it.
  Snapshot s;
  {
    ApiLock lock;
    if (!validBoard(n) || path == nullptr) {
      errno = EINVAL;
      return -1;
    }
    const WaveState &w = records[n];
    s.now = board(n).pulses.now;
    s.levels = w.levels;
    s.dropped = w.changes.dropped();
    s.changes.reserve(w.changes.size());
    for (size_t i = 0; i < w.changes.size(); ++i)
      s.changes.push_back(w.changes.at(i));
  }
  FILE *out = fopen(path, "w");
  if (out == nullptr)
    return -1;
  const bool ok = writeDump(out, n, s, ticks);
  // Saved because fclose can change errno. A failed write reports this value, a failure only at
  // closing reports fclose's own.
  const int err = errno;
  if (fclose(out) != 0 || !ok) {
    errno = ok ? errno : err;
    return -1;
  }
  return 0;
}
