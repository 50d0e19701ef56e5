// gpioModel.cpp - the GPIO pins and the universal delay modules on them.
#include <cstring>

#include "board.h"
#include "erapi.h"
#include "irqModel.h"
#include "kelsimPulse.h"
#include "regs.h"

namespace kelsim {

namespace {

constexpr uint32_t kWordBits = 0x00FFFFFFu;
// Each module's pins sit EVR_UNIVDLY_SPACING bits above those of the module before it.
uint32_t pin(unsigned module, uint32_t which) { return which << (EVR_UNIVDLY_SPACING * module); }

bool rising(uint32_t before, uint32_t after, uint32_t p) { return !(before & p) && (after & p); }

// Data is sampled from the new levels, so DIN may change in the same write as its clock. The shift
// comes before the latch: if both clocks rise together, the latched word includes the new bit.
void clockModule(DelayModule &m, unsigned n, uint32_t before, uint32_t after) {
  if (rising(before, after, pin(n, EVR_UNIVDLY_SCLK))) {
    m.shift = (m.shift << 1) | ((after & pin(n, EVR_UNIVDLY_DIN)) ? 1 : 0);
    ++m.shifts;
  }
  if (rising(before, after, pin(n, EVR_UNIVDLY_LCLK))) {
    // Past kMaxLatches a latch is counted but not stored. The shift register is not cleared by a
    // latch, only the count of shifts.
    if (m.latches < kMaxLatches)
      m.latch[m.latches] = {m.shift & kWordBits, m.shifts, after};
    ++m.latches;
    m.shifts = 0;
  }
}

// The pins take their new levels; every module sees the edges.
void updatePins(Board &b) {
  GpioState &g = b.gpio;
  const uint32_t dir = get32(b, REG(GPIODir));
  // Output pins take GPIOOut, input pins the external level: dir 0011, out 0101 and external 1100
  // give 1101.
  const uint32_t after = (get32(b, REG(GPIOOut)) & dir) | (g.external & ~dir);
  for (unsigned n = 0; n < kDelayModules; ++n)
    clockModule(g.module[n], n, g.pins, after);
  // Replaced only after the loop, since every module needs the old levels to find its edges.
  g.pins = after;
  set32(b, REG(GPIOIn), after);
}

bool validModule(int n, int dlymod) {
  return validBoard(n) && dlymod >= 0 && dlymod < static_cast<int>(kDelayModules);
}

} // namespace

// All pins restart low, so a clock pin found high at the next update counts as a rising edge.
void gpioReset(Board &b) { memset(&b.gpio, 0, sizeof b.gpio); }

void gpioOnWrite(Board &b, uint32_t off, unsigned width) {
  if (covers(REG(GPIODir), off, width) || covers(REG(GPIOOut), off, width))
    updatePins(b);
}

} // namespace kelsim

using namespace kelsim;

extern "C" {

void kelsim_gpio_drive(int n, uint32_t levels) {
  ApiLock lock;
  if (!validBoard(n))
    return;
  board(n).gpio.external = levels;
  updatePins(board(n));
  irqUpdate(board(n));
}

size_t kelsim_univdly_latches(int n, int dlymod) {
  ApiLock lock;
  return validModule(n, dlymod) ? board(n).gpio.module[dlymod].latches : 0;
}

int kelsim_univdly_latch_get(int n, int dlymod, size_t i, kelsim_univdly_latch *latch) {
  ApiLock lock;
  if (!validModule(n, dlymod) || latch == nullptr)
    return -1;
  const DelayModule &m = board(n).gpio.module[dlymod];
  // latches may exceed the stored entries, so both bounds are needed.
  if (i >= m.latches || i >= kMaxLatches)
    return -1;
  const DelayLatch &l = m.latch[i];
  *latch = {l.word, l.shifts, l.pins, (l.pins & pin(static_cast<unsigned>(dlymod), EVR_UNIVDLY_DIS)) ? 1 : 0};
  return 0;
}

int kelsim_univdly_disabled(int n, int dlymod) {
  ApiLock lock;
  if (!validModule(n, dlymod))
    return 0;
  return (board(n).gpio.pins & pin(static_cast<unsigned>(dlymod), EVR_UNIVDLY_DIS)) ? 1 : 0;
}

} // extern "C"
