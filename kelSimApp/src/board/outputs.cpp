// outputs.cpp - the board's outputs as the generators and the map registers
// drive them, published to the observer.
#include "outputs.h"

#include <cstring>

#include "board.h"
#include "erapi.h"
#include "regs.h"

namespace kelsim {

namespace {

OutputObserver *observer = nullptr;

constexpr uint16_t kMapHigh = 0x3e;

// The map registers of the outputs, in signal order: the offset of output
// 0's map word, and the count.
struct MappedOutputs {
  uint32_t first;
  unsigned count;
};
constexpr MappedOutputs kMapped[] = {
    {REG(FPOutMap), kOutputFrontPanel},
    {REG(UnivOutMap), kOutputUniversal},
    {REG(TBOutMap), kOutputTransition},
};

uint32_t pulseOutputs(const Board &b) {
  uint32_t outs = 0;
  for (unsigned n = 0; n < kOutputPulses; ++n)
    if (get32(b, REG_ENTRY(Pulse, n, .Control)) & EVR_PULSE_PULSEOUT)
      outs |= 1u << n;
  return outs;
}

bool mappedLevel(uint16_t code, uint32_t pulses) {
  if (code < kOutputPulses)
    return (pulses >> code) & 1u;
  return code == kMapHigh;
}

} // namespace

void observeOutputs(OutputObserver *o) { observer = o; }

void outputsReset(Board &b) { memset(&b.outputs, 0, sizeof b.outputs); }

void outputsUnsettled(Board &b) { b.outputs.settled = false; }

void outputsChanged(Board &b, uint64_t tick) {
  const uint32_t pulses = pulseOutputs(b);
  if (b.outputs.settled && pulses == b.outputs.pulses)
    return;
  b.outputs.pulses = pulses;
  b.outputs.settled = true;
  if (observer == nullptr)
    return;
  OutputLevels levels{};
  unsigned s = 0;
  for (unsigned n = 0; n < kOutputPulses; ++n)
    levels.set(s++, (pulses >> n) & 1u);
  for (const MappedOutputs &m : kMapped)
    for (unsigned i = 0; i < m.count; ++i)
      levels.set(s++, mappedLevel(get16(b, m.first + 2 * i), pulses));
  observer->outputsAt(boardNumber(b), tick, levels);
}

} // namespace kelsim
