// board.cpp - the board's register file and the behaviour common to all
// registers; each subsystem's own behaviour lives in its model file.
#include "board.h"

#include <atomic>
#include <cstring>

#include "erapi.h"
#include "kelsim.h"
#include "regs.h"

namespace kelsim {

namespace {

Board ownBoards[KELSIM_MAX_BOARDS];
Board *boards = ownBoards;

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

} // namespace

Board &board(int n) { return boards[n]; }

int boardNumber(const Board &b) { return static_cast<int>(&b - boards); }

bool validBoard(int n) { return n >= 0 && n < KELSIM_MAX_BOARDS && boards[n].used; }

void useBoards(Board *shared) { boards = shared; }

uint64_t bigEndian(const uint8_t *p, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i)
    v = (v << 8) | p[i];
  return v;
}

void setBigEndian(uint8_t *p, unsigned width, uint64_t v) {
  for (unsigned i = 0; i < width; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
}

void setBits(Board &b, uint32_t off, uint32_t bits, bool on) {
  const uint32_t v = get32(b, off);
  set32(b, off, on ? (v | bits) : (v & ~bits));
}

uint32_t before32(uint32_t reg, uint32_t off, const uint8_t *old) {
  return static_cast<uint32_t>(bigEndian(old + (reg - off), 4));
}

// The bits of the 32-bit register at reg that a write of width bytes at off
// wrote: whole bytes, the register's first byte its top one.
static uint32_t bytesWritten(uint32_t reg, uint32_t off, unsigned width) {
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 4; ++i)
    if (reg + i >= off && reg + i < off + width)
      mask |= 0xFFu << ((3 - i) * 8);
  return mask;
}

// The register at reg as it was before a write of width bytes at off: its
// bytes written from old, the others from now (not written, so unchanged).
static uint32_t wordBefore(uint32_t reg, uint32_t off, unsigned width, const uint8_t *old, uint32_t now) {
  uint32_t word = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t shift = (3 - i) * 8;
    const uint32_t byte =
        reg + i >= off && reg + i < off + width ? old[reg + i - off] : (now >> shift) & 0xFFu;
    word |= byte << shift;
  }
  return word;
}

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

namespace {
std::atomic<LinkCatchUp> catchUp{nullptr};
} // namespace

void setLinkCatchUp(LinkCatchUp f) { catchUp.store(f, std::memory_order_release); }

void linkCatchUp(int n) {
  if (const LinkCatchUp f = catchUp.load(std::memory_order_acquire))
    f(n);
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
