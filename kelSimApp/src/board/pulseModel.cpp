// pulseModel.cpp - the board's pulse generators: their outputs follow the
// mapping RAM's actions and the board clock.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "board.h"
#include "erapi.h"
#include "irqModel.h"
#include "kelsimPulse.h"
#include "outputs.h"
#include "regs.h"

namespace kelsim {

namespace {

static_assert(kPulseGenerators == std::extent_v<decltype(KelErRegs::Pulse)>);

uint32_t control(const Board &b, unsigned n) { return get32(b, REG_ENTRY(Pulse, n, .Control)); }

// Shows the generator's output in Control PULSEOUT, inverted by NEG (the
// board clock's every tick shows all of them: the word is written only when
// the bit changes).
void showOutput(Board &b, unsigned n) {
  const uint32_t c = control(b, n);
  const bool out = b.pulses.gen[n].level != ((c & EVR_PULSE_NEG) != 0);
  if (((c & EVR_PULSE_PULSEOUT) != 0) != out)
    setBits(b, REG_ENTRY(Pulse, n, .Control), EVR_PULSE_PULSEOUT, out);
}

// Takes generator n's triggered edges up to the board clock, each recorded
// at its own tick.
void settle(Board &b, unsigned n, uint64_t now) {
  PulseGen &g = b.pulses.gen[n];
  if (g.phase == PulseGen::Waiting && now >= g.start) {
    g.level = true;
    g.phase = PulseGen::High;
    showOutput(b, n);
    outputsChanged(b, g.start);
  }
  if (g.phase == PulseGen::High && now >= g.end) {
    g.level = false;
    g.phase = PulseGen::Idle;
    showOutput(b, n);
    outputsChanged(b, g.end);
  }
}

// The board clock's tick steps of the prescaler later (never, past the
// clock's range).
uint64_t after(uint64_t at, uint32_t steps, uint64_t step) {
  const uint64_t ticks = steps * step; // below 2^64: both factors below 2^32
  return ticks > UINT64_MAX - at ? UINT64_MAX : at + ticks;
}

// Delay and Width count steps of the generator's prescaler, Prescaler ticks
// each (a Prescaler of 0 counts as 1).
void trigger(Board &b, unsigned n) {
  PulseGen &g = b.pulses.gen[n];
  const uint32_t presc = get32(b, REG_ENTRY(Pulse, n, .Prescaler));
  const uint32_t delay = get32(b, REG_ENTRY(Pulse, n, .Delay));
  const uint32_t width = get32(b, REG_ENTRY(Pulse, n, .Width));
  if (width == 0)
    return;
  const uint64_t step = presc == 0 ? 1 : presc;
  g.phase = PulseGen::Waiting;
  g.start = after(b.pulses.now, delay, step);
  g.end = after(g.start, width, step);
  settle(b, n, b.pulses.now);
}

bool obeys(uint32_t c, uint32_t mapBit) { return (c & EVR_PULSE_ENA) && (c & mapBit); }

// A write of generator n's Control: PULSEOUT stays the board's.
void controlWritten(Board &b, unsigned n, uint32_t before) {
  const uint32_t now = control(b, n);
  setBits(b, REG_ENTRY(Pulse, n, .Control), EVR_PULSE_PULSEOUT, before & EVR_PULSE_PULSEOUT);
  if (!(now & EVR_PULSE_ENA)) {
    b.pulses.gen[n].level = false;
    b.pulses.gen[n].phase = PulseGen::Idle;
  }
  if ((now ^ before) & (EVR_PULSE_NEG | EVR_PULSE_ENA))
    showOutput(b, n);
}

} // namespace

void pulseReset(Board &b) { memset(&b.pulses, 0, sizeof b.pulses); }

void pulseOnWrite(Board &b, uint32_t off, unsigned width, const uint8_t *old) {
  if (off + width <= REG(Pulse) || off >= REG_ENTRY(Pulse, kPulseGenerators, ))
    return;
  const unsigned first = off < REG(Pulse) ? 0 : (off - REG(Pulse)) / sizeof(PulseStruct);
  for (unsigned n = first; n < kPulseGenerators && REG_ENTRY(Pulse, n, .Control) < off + width; ++n)
    if (covers(REG_ENTRY(Pulse, n, .Control), off, width))
      controlWritten(b, n, before32(REG_ENTRY(Pulse, n, .Control), off, old));
}

void pulseMapAction(Board &b, uint32_t trig, uint32_t set, uint32_t clear) {
  for (unsigned n = 0; n < kPulseGenerators; ++n) {
    const uint32_t bit = 1u << n;
    if (!((trig | set | clear) & bit))
      continue;
    const uint32_t c = control(b, n);
    if ((set & bit) && obeys(c, EVR_PULSE_MAPSET))
      b.pulses.gen[n].level = true;
    if ((clear & bit) && obeys(c, EVR_PULSE_MAPRES))
      b.pulses.gen[n].level = false;
    if ((trig & bit) && obeys(c, EVR_PULSE_MAPTRIG))
      trigger(b, n);
    showOutput(b, n);
  }
  outputsChanged(b, b.pulses.now);
}

void pulseAdvance(Board &b, uint64_t ticks) {
  b.pulses.now += ticks;
  for (unsigned g = 0; g < kPulseGenerators; ++g) {
    settle(b, g, b.pulses.now);
    showOutput(b, g);
  }
  outputsChanged(b, b.pulses.now);
  irqUpdate(b);
}

} // namespace kelsim

using namespace kelsim;

extern "C" {

uint64_t kelsim_pulse_clock(int n) {
  ApiLock lock;
  return validBoard(n) ? board(n).pulses.now : 0;
}

} // extern "C"
