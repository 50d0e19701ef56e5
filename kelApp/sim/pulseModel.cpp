// pulseModel.cpp - the board's pulse generators: their outputs follow the
// mapping RAM's actions and the board clock.
#include <cstring>

#include "board.h"
#include "erapi.h"
#include "kelsimPulse.h"

namespace kelsim {

namespace {

// Turns set, clear and trigger actions into a level per generator and mirrors that level into the
// PULSEOUT bit of its Control register. A trigger fixes the start and end ticks of a pulse, and
// settle applies those edges once the board clock reaches them. Register writes can drop a pulse,
// and the exported calls drive the same state under the API lock.
constexpr uint32_t kPulseBase = offsetof(KelErRegs, Pulse);
constexpr uint32_t kPulseEnd = kPulseBase + sizeof(PulseStruct) * kPulseGenerators;

uint32_t pulseReg(unsigned n, size_t field) {
  return kPulseBase + static_cast<uint32_t>(sizeof(PulseStruct) * n + field);
}

uint32_t control(const Board &b, unsigned n) { return get32(b, pulseReg(n, offsetof(PulseStruct, Control))); }

// Shows the generator's output in Control PULSEOUT, inverted by NEG.
void showOutput(Board &b, unsigned n) {
  const uint32_t c = control(b, n);
  // NEG flips the level, so an idle generator with NEG set shows PULSEOUT as 1.
  const bool out = b.pulses.gen[n].level != ((c & EVR_PULSE_NEG) != 0);
  set32(b, pulseReg(n, offsetof(PulseStruct, Control)),
        out ? (c | EVR_PULSE_PULSEOUT) : (c & ~EVR_PULSE_PULSEOUT));
}

// Takes a triggered pulse's edges up to the board clock.
void settle(PulseGen &g, uint64_t now) {
  // Two separate tests, not an else, let one long advance pass both edges: with start 110 and end
  // 115, a jump from 100 to 120 goes through High and ends Idle and low.
  if (g.phase == PulseGen::Waiting && now >= g.start) {
    g.level = true;
    g.phase = PulseGen::High;
  }
  if (g.phase == PulseGen::High && now >= g.end) {
    g.level = false;
    g.phase = PulseGen::Idle;
  }
}

void trigger(Board &b, unsigned n) {
  PulseGen &g = b.pulses.gen[n];
  const uint32_t delay = get32(b, pulseReg(n, offsetof(PulseStruct, Delay)));
  const uint32_t width = get32(b, pulseReg(n, offsetof(PulseStruct, Width)));
  // Zero width leaves a pulse already under way untouched.
  if (width == 0)
    return;
  g.phase = PulseGen::Waiting;
  // The edges are fixed here, so a later write to Delay or Width affects only the next trigger.
  g.start = b.pulses.now + delay;
  g.end = g.start + width;
  // With a delay of 0 the output rises at once, without waiting for the clock to move.
  settle(g, b.pulses.now);
}

bool obeys(uint32_t c, uint32_t mapBit) { return (c & EVR_PULSE_ENA) && (c & mapBit); }

} // namespace

void pulseReset(Board &b) {
  memset(&b.pulses, 0, sizeof b.pulses);
  gpioReset(b);
}

void pulseOnRead(Board &, uint32_t, unsigned) {}

void pulseOnWrite(Board &b, uint32_t off, unsigned width, const uint8_t *old) {
  gpioOnWrite(b, off, width);
  if (off < kPulseBase || off >= kPulseEnd || (off - kPulseBase) % sizeof(PulseStruct) != 0 || width != 4)
    return;
  // A write of Control: PULSEOUT stays the board's.
  const unsigned n = (off - kPulseBase) / sizeof(PulseStruct);
  // The old bytes are in big-endian order.
  const uint32_t before =
      (uint32_t{old[0]} << 24) | (uint32_t{old[1]} << 16) | (uint32_t{old[2]} << 8) | old[3];
  const uint32_t now = control(b, n);
  set32(b, off, (now & ~EVR_PULSE_PULSEOUT) | (before & EVR_PULSE_PULSEOUT));
  // Disabling also cancels a pulse still waiting for its start.
  if (!(now & EVR_PULSE_ENA)) {
    b.pulses.gen[n].level = false;
    b.pulses.gen[n].phase = PulseGen::Idle;
  }
  if ((now ^ before) & (EVR_PULSE_NEG | EVR_PULSE_ENA))
    showOutput(b, n);
}

void pulseMapAction(Board &b, uint32_t trig, uint32_t set, uint32_t clear) {
  for (unsigned n = 0; n < kPulseGenerators; ++n) {
    const uint32_t bit = 1u << n;
    const uint32_t c = control(b, n);
    if (!((trig | set | clear) & bit))
      continue;
    if ((set & bit) && obeys(c, EVR_PULSE_MAPSET))
      b.pulses.gen[n].level = true;
    // Clear comes after set, so an entry with both bits, each enabled in Control, leaves the level
    // low.
    if ((clear & bit) && obeys(c, EVR_PULSE_MAPRES))
      b.pulses.gen[n].level = false;
    if ((trig & bit) && obeys(c, EVR_PULSE_MAPTRIG))
      trigger(b, n);
    showOutput(b, n);
  }
}

} // namespace kelsim

using namespace kelsim;

extern "C" {

void kelsim_pulse_action(int n, uint32_t trig, uint32_t set, uint32_t clear) {
  ApiLock lock;
  if (!validBoard(n))
    return;
  pulseMapAction(board(n), trig, set, clear);
  irqUpdate(board(n));
}

void kelsim_pulse_advance(int n, uint64_t ticks) {
  ApiLock lock;
  if (!validBoard(n))
    return;
  Board &b = board(n);
  // The clock must move before settle compares it with the edges.
  b.pulses.now += ticks;
  for (unsigned g = 0; g < kPulseGenerators; ++g) {
    settle(b.pulses.gen[g], b.pulses.now);
    showOutput(b, g);
  }
  irqUpdate(b);
}

// An invalid board also reads as 0, like a clock that has not advanced.
uint64_t kelsim_pulse_clock(int n) {
  ApiLock lock;
  return validBoard(n) ? board(n).pulses.now : 0;
}

} // extern "C"
