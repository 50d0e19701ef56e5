// window.cpp - the window's accesses as the board answers them: the rules
// common to all registers, then each read and write handed to the models;
// and the board's reset and event clock, which every model follows.
#include "window.h"

#include <cstring>

#include "board.h"
#include "dbufModel.h"
#include "diagModel.h"
#include "erapi.h"
#include "eventModel.h"
#include "gpioModel.h"
#include "irqModel.h"
#include "kelsimEvents.h"
#include "kelsimPulse.h"
#include "outputs.h"
#include "pulseModel.h"
#include "regs.h"

namespace kelsim {

namespace {

// An area of the window: bytes [begin, end).
struct Span {
  uint32_t begin;
  uint32_t end;
  constexpr bool holds(uint32_t off, unsigned width) const { return off >= begin && off + width <= end; }
  constexpr bool overlaps(uint32_t off, unsigned width) const { return off < end && off + width > begin; }
};

constexpr Span area(uint32_t begin, size_t bytes) { return {begin, begin + static_cast<uint32_t>(bytes)}; }

// Registers that only the board sets: a write of the library changes nothing.
constexpr Span kReadOnly[] = {
    area(REG(Status), sizeof(KelErRegs::Status)), area(REG(FPGAVersion), sizeof(KelErRegs::FPGAVersion)),
    {REG(SecondsCounter), REG(LogStatus) + 4}, // counters, latches, FIFO, log status
    area(REG(GPIOIn), sizeof(KelErRegs::GPIOIn)), area(REG(DiagCounter), sizeof(KelErRegs::DiagCounter)),
};

// A byte string that takes any width, any alignment (the data buffers take
// single bytes in order: dbufModel).
constexpr Span kGtxMem = {REG(GTXMem), kWindowBytes};

// The 16-bit registers: the output maps and the middle of each CML block.
constexpr Span kOutputMaps = {REG(FPOutMap), REG(FPInMap)};
// The pulse generators' blocks: a write there may change an output.
constexpr Span kPulses = area(REG(Pulse), sizeof(KelErRegs::Pulse));
constexpr Span kCmlBlocks = area(REG(CML), sizeof(KelErRegs::CML));
constexpr Span kCml16 = {REG(CML[0].TrigPos), REG(CML[0].SamplePos)};

bool is16BitRegister(uint32_t off) {
  if (kOutputMaps.holds(off, 1))
    return true;
  return kCmlBlocks.holds(off, 1) && kCml16.holds(REG(CML) + (off - REG(CML)) % sizeof(CMLStruct), 1);
}

void applyKeepMasks(Board &b, uint32_t off, unsigned width, const uint8_t *old) {
  for (size_t i = 0; i < b.nkeep; ++i) {
    const KeepMask &k = b.keep[i];
    const unsigned w = is16BitRegister(k.off) ? 2 : 4;
    if (!covers(k.off, off, width, w))
      continue;
    const uint64_t written = bigEndian(b.regs + k.off, w);
    setBigEndian(b.regs + k.off, w, (written & k.keep) | (bigEndian(old + (k.off - off), w) & ~k.keep));
  }
}

void restoreReadOnly(Board &b, uint32_t off, unsigned width, const uint8_t *old) {
  for (unsigned i = 0; i < width; ++i)
    for (const Span &s : kReadOnly)
      if (s.holds(off + i, 1))
        b.regs[off + i] = old[i];
}

// The bits of the 32-bit register at reg that a write of width bytes at off
// wrote: whole bytes, the register's first byte its top one.
uint32_t bytesWritten(uint32_t reg, uint32_t off, unsigned width) {
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 4; ++i)
    if (reg + i >= off && reg + i < off + width)
      mask |= 0xFFu << ((3 - i) * 8);
  return mask;
}

// The register at reg as it was before a write of width bytes at off: its
// bytes written from old, the others from now (not written, so unchanged).
uint32_t wordBefore(uint32_t reg, uint32_t off, unsigned width, const uint8_t *old, uint32_t now) {
  uint32_t word = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t shift = (3 - i) * 8;
    const uint32_t byte =
        reg + i >= off && reg + i < off + width ? old[reg + i - off] : (now >> shift) & 0xFFu;
    word |= byte << shift;
  }
  return word;
}

} // namespace

void resetBoard(Board &b) {
  memset(b.regs, 0, sizeof b.regs);
  b.nkeep = 0;
  eventReset(b);
  pulseReset(b);
  gpioReset(b);
  dbufReset(b);
  irqReset(b);
  outputsReset(b);
}

void clockAdvance(Board &b, uint64_t ticks) {
  timestampClock(b, ticks);
  pulseAdvance(b, ticks);
}

// A dead access may have stored its bytes without their effect, or stopped
// inside a model: what no model can go on from is put right, the copies in
// progress over the data buffers start again, the trigger bits are done and
// the interrupt line follows the flags.
void makeConsistent(Board &b) {
  b.nkeep = b.nkeep < kMaxKeepMasks ? b.nkeep : kMaxKeepMasks;
  b.events.head %= kFifoDepth;
  b.events.count = b.events.count < kFifoDepth ? b.events.count : kFifoDepth;
  memset(b.dbuf.copy, 0, sizeof b.dbuf.copy);
  setBits(b, REG(Control), EVR_CTRL_TRIGGERS, false);
  irqUpdate(b);
}

void onRead(Board &b, uint32_t off, unsigned width) {
  if (off >= kWindowBytes)
    return;
  eventOnRead(b, off, width);
  dbufOnRead(b, off, width);
}

void onWrite(Board &b, uint32_t off, unsigned width, const uint8_t *old) {
  if (off >= kWindowBytes) {
    memset(b.regs + off, 0, width); // the guard stays zero
    return;
  }
  applyKeepMasks(b, off, width, old);
  restoreReadOnly(b, off, width, old);
  if (const uint32_t written = bytesWritten(REG(IrqFlag), off, width)) // write one to clear, byte by byte
    set32(b, REG(IrqFlag),
          wordBefore(REG(IrqFlag), off, width, old, get32(b, REG(IrqFlag))) &
              ~(get32(b, REG(IrqFlag)) & written));
  eventOnWrite(b, off, width, old);
  pulseOnWrite(b, off, width, old);
  gpioOnWrite(b, off, width);
  dbufOnWrite(b, off, width, old);
  diagOnWrite(b, off, width);
  if (covers(REG(Control), off, width))
    setBits(b, REG(Control), EVR_CTRL_TRIGGERS, false);
  irqUpdate(b);
  if (kPulses.overlaps(off, width) || kOutputMaps.overlaps(off, width)) {
    outputsUnsettled(b);
    outputsChanged(b, b.pulses.now);
  }
}

AccessCheck checkAccess(const Board &b, uint32_t off, unsigned width, bool write) {
  if (dbufArea(off, width)) {
    if (width != 1)
      return AccessCheck::Width;
    return dbufInOrder(b, off, write) ? AccessCheck::Ok : AccessCheck::Order;
  }
  if (kGtxMem.holds(off, width))
    return AccessCheck::Ok;
  if (is16BitRegister(off)) {
    // A 32-bit read of an aligned pair of 16-bit registers is answered too
    // (the register dump reads the maps as words).
    if (width == 2 || (width == 4 && !write && is16BitRegister(off + 2)))
      return off % width ? AccessCheck::Misaligned : AccessCheck::Ok;
    return AccessCheck::Width;
  }
  if (width != 4)
    return AccessCheck::Width;
  return off % 4 ? AccessCheck::Misaligned : AccessCheck::Ok;
}

} // namespace kelsim

using namespace kelsim;

// The simulator's callers run the board's clock, and receive codes with the
// clock running between them.
extern "C" {

void kelsim_pulse_advance(int n, uint64_t ticks) {
  ApiLock lock;
  if (validBoard(n))
    clockAdvance(board(n), ticks);
}

int kelsim_receive_codes(int n, const int *codes, size_t count, uint32_t ticks) {
  ApiLock lock;
  if (!validBoard(n) || (count > 0 && codes == nullptr))
    return -1;
  for (size_t i = 0; i < count; ++i)
    if (!eventCodeValid(codes[i]))
      return -1;
  Board &b = board(n);
  int mapped = 0;
  for (size_t i = 0; i < count; ++i) {
    clockAdvance(b, ticks);
    mapped += eventReceive(b, static_cast<uint32_t>(codes[i])) ? 1 : 0;
  }
  irqUpdate(b);
  return mapped;
}

} // extern "C"
