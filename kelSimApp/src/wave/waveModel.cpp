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
#include "erapi.h"
#include "kelsimWave.h"
#include "regs.h"

namespace kelsim {

namespace {

constexpr uint16_t kMapHigh = 0x3e;

// The map registers of the recorded outputs, in signal order.
struct MappedOutputs {
  const char *name;
  uint32_t first; // offset of the map word of output 0
  unsigned count;
};
constexpr MappedOutputs kMapped[] = {
    {"fp", REG(FPOutMap), kWaveFrontPanel},
    {"univ", REG(UnivOutMap), kWaveUniversal},
    {"tb", REG(TBOutMap), kWaveTransition},
};

uint32_t pulseOutputs(const Board &b) {
  uint32_t outs = 0;
  for (unsigned n = 0; n < kWavePulses; ++n)
    if (get32(b, REG_ENTRY(Pulse, n, .Control)) & EVR_PULSE_PULSEOUT)
      outs |= 1u << n;
  return outs;
}

bool mappedLevel(uint16_t code, uint32_t pulses) {
  if (code < kWavePulses)
    return (pulses >> code) & 1u;
  return code == kMapHigh;
}

bool levelOf(const uint64_t *levels, unsigned s) { return (levels[s / 64] >> (s % 64)) & 1u; }

void setLevel(uint64_t *levels, unsigned s, bool on) {
  if (on)
    levels[s / 64] |= uint64_t{1} << (s % 64);
  else
    levels[s / 64] &= ~(uint64_t{1} << (s % 64));
}

// The signals' names: pulse0.., then each map register's outputs.
void signalName(unsigned s, char *name, size_t len) {
  if (s < kWavePulses) {
    snprintf(name, len, "pulse%u", s);
    return;
  }
  s -= kWavePulses;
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
  id[0] = static_cast<char>('!' + s % 94);
  id[1] = static_cast<char>('!' + s / 94);
  id[2] = '\0';
}

// What the writer takes of a board under the lock.
struct Snapshot {
  uint64_t now;
  uint64_t levels[(kWaveSignals + 63) / 64];
  uint64_t dropped;
  std::vector<WaveChange> changes;
};

bool writeDump(FILE *out, int n, Snapshot &s, uint64_t ticks) {
  uint64_t start = ticks != 0 && s.now > ticks ? s.now - ticks : 0;
  const bool cut = s.dropped != 0 && !s.changes.empty() && s.changes.front().tick > start;
  if (cut)
    start = s.changes.front().tick;
  std::stable_sort(s.changes.begin(), s.changes.end(),
                   [](const WaveChange &a, const WaveChange &b) { return a.tick < b.tick; });
  // The levels at start: each signal's before its first change after start.
  uint64_t first[(kWaveSignals + 63) / 64];
  memcpy(first, s.levels, sizeof first);
  for (size_t i = s.changes.size(); i-- > 0;)
    if (s.changes[i].tick > start)
      setLevel(first, s.changes[i].signal, !s.changes[i].level);
  fprintf(out, "$version kelsim board outputs $end\n$timescale 1us $end\n");
  if (cut)
    fprintf(out, "$comment changes before tick %llu were not kept $end\n",
            static_cast<unsigned long long>(start));
  fprintf(out, "$scope module board%d $end\n", n);
  char name[16], id[3];
  for (unsigned sig = 0; sig < kWaveSignals; ++sig) {
    signalName(sig, name, sizeof name);
    signalId(sig, id);
    fprintf(out, "$var wire 1 %s %s $end\n", id, name);
  }
  fprintf(out, "$upscope $end\n$enddefinitions $end\n#%llu\n$dumpvars\n",
          static_cast<unsigned long long>(start));
  for (unsigned sig = 0; sig < kWaveSignals; ++sig) {
    signalId(sig, id);
    fprintf(out, "%d%s\n", levelOf(first, sig), id);
  }
  fprintf(out, "$end\n");
  uint64_t at = start;
  for (const WaveChange &c : s.changes) {
    if (c.tick <= start)
      continue;
    if (c.tick != at)
      fprintf(out, "#%llu\n", static_cast<unsigned long long>(c.tick));
    at = c.tick;
    signalId(c.signal, id);
    fprintf(out, "%d%s\n", c.level, id);
  }
  if (s.now > at)
    fprintf(out, "#%llu\n", static_cast<unsigned long long>(s.now));
  return !ferror(out);
}

} // namespace

void waveReset(Board &b) {
  memset(b.wave.levels, 0, sizeof b.wave.levels);
  b.wave.changes.clear();
  b.wave.settled = false;
}

void waveMapsWritten(Board &b, uint64_t tick) {
  b.wave.settled = false;
  waveRecord(b, tick);
}

void waveRecord(Board &b, uint64_t tick) {
  const uint32_t pulses = pulseOutputs(b);
  if (b.wave.settled && pulses == b.wave.pulses)
    return;
  b.wave.pulses = pulses;
  b.wave.settled = true;
  unsigned s = 0;
  const auto note = [&](bool level) {
    if (level != levelOf(b.wave.levels, s)) {
      setLevel(b.wave.levels, s, level);
      b.wave.changes.push({tick, static_cast<uint16_t>(s), level});
    }
    ++s;
  };
  for (unsigned n = 0; n < kWavePulses; ++n)
    note((pulses >> n) & 1u);
  for (const MappedOutputs &m : kMapped)
    for (unsigned i = 0; i < m.count; ++i)
      note(mappedLevel(get16(b, m.first + 2 * i), pulses));
}

} // namespace kelsim

using namespace kelsim;

namespace {
const char *vcdSetting = nullptr;
}

void kelsim::setVcdPath(const char *path) { vcdSetting = path; }

extern "C" int kelsim_vcd_write(int n, const char *path, uint64_t ticks) {
  if (path == nullptr)
    path = vcdSetting;
  Snapshot s;
  {
    ApiLock lock;
    if (!validBoard(n) || path == nullptr) {
      errno = EINVAL;
      return -1;
    }
    const Board &b = board(n);
    s.now = b.pulses.now;
    memcpy(s.levels, b.wave.levels, sizeof s.levels);
    s.dropped = b.wave.changes.dropped();
    s.changes.reserve(b.wave.changes.size());
    for (size_t i = 0; i < b.wave.changes.size(); ++i)
      s.changes.push_back(b.wave.changes.at(i));
  }
  FILE *out = fopen(path, "w");
  if (out == nullptr)
    return -1;
  const bool ok = writeDump(out, n, s, ticks);
  const int err = errno;
  if (fclose(out) != 0 || !ok) {
    errno = ok ? errno : err;
    return -1;
  }
  return 0;
}
