// board.cpp - the board's register file and the behaviour common to all
// registers; each subsystem's own behaviour lives in its model file.
#include "board.h"

#include <cstring>

#include "erapi.h"
#include "kelsim.h"

namespace kelsim {

namespace {

Board boards[KELSIM_MAX_BOARDS];

constexpr uint32_t at(size_t off) { return static_cast<uint32_t>(off); }
#define REG(field) at(offsetof(KelErRegs, field))

// Registers that only the board sets: a write of the library changes nothing.
struct Span {
  uint32_t begin;
  uint32_t end;
};
constexpr Span kReadOnly[] = {
    {REG(Status), REG(Status) + 4},
    {REG(FPGAVersion), REG(FPGAVersion) + 4},
    {REG(SecondsCounter), REG(LogStatus) + 4}, // counters, latches, FIFO, log status
    {REG(GPIOIn), REG(GPIOIn) + 4},
    {REG(DiagCounter), REG(DiagCounter) + sizeof(uint32_t) * 32},
};

// Byte strings: any width, any alignment.
constexpr Span kByteAreas[] = {
    {REG(Databuf), REG(Databuf) + 0x800},
    {REG(TxDatabuf), REG(TxDatabuf) + 0x800},
    {REG(GTXMem), kWindowBytes},
};

// Control bits that start an action: the board acts on a one and clears the
// bit at once, so it reads back as zero.
constexpr uint32_t kControlTriggers =
    EVR_CTRL_LTSLATCH | EVR_CTRL_LOGRST | EVR_CTRL_LOGEN | EVR_CTRL_LOGDIS | EVR_CTRL_RSFIFO;

bool inside(const Span &s, uint32_t off, unsigned width) { return off >= s.begin && off + width <= s.end; }

bool is16BitRegister(uint32_t off) {
  if (off >= REG(FPOutMap) && off < REG(FPInMap))
    return true;
  if (off >= REG(CML) && off < REG(Resv0x0700)) {
    const uint32_t in = (off - REG(CML)) % sizeof(CMLStruct);
    return in >= offsetof(CMLStruct, TrigPos) && in < offsetof(CMLStruct, SamplePos);
  }
  return false;
}

uint32_t loadBytes(const uint8_t *p, unsigned width) {
  uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i)
    v = (v << 8) | p[i];
  return v;
}

void storeBytes(uint8_t *p, unsigned width, uint32_t v) {
  for (unsigned i = 0; i < width; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
}

void applyKeepMasks(Board &b, uint32_t off, unsigned width, const uint8_t *old) {
  for (size_t i = 0; i < b.nkeep; ++i) {
    const KeepMask &k = b.keep[i];
    const unsigned w = is16BitRegister(k.off) ? 2 : 4;
    if (k.off < off || k.off + w > off + width)
      continue;
    const uint8_t *before = old + (k.off - off);
    const uint32_t written = loadBytes(b.regs + k.off, w);
    storeBytes(b.regs + k.off, w, (written & k.keep) | (loadBytes(before, w) & ~k.keep));
  }
}

void restoreReadOnly(Board &b, uint32_t off, unsigned width, const uint8_t *old) {
  for (unsigned i = 0; i < width; ++i)
    for (const Span &s : kReadOnly)
      if (inside(s, off + i, 1))
        b.regs[off + i] = old[i];
}

} // namespace

Board &board(int n) { return boards[n]; }

bool validBoard(int n) { return n >= 0 && n < KELSIM_MAX_BOARDS && boards[n].used; }

uint32_t get32(const Board &b, uint32_t off) { return loadBytes(b.regs + off, 4); }
void set32(Board &b, uint32_t off, uint32_t val) { storeBytes(b.regs + off, 4, val); }
uint16_t get16(const Board &b, uint32_t off) { return static_cast<uint16_t>(loadBytes(b.regs + off, 2)); }
void set16(Board &b, uint32_t off, uint16_t val) { storeBytes(b.regs + off, 2, val); }

void resetBoard(Board &b) {
  memset(b.regs, 0, sizeof b.regs);
  b.nkeep = 0;
  eventReset(b);
  pulseReset(b);
  dbufReset(b);
  irqReset(b);
}

void onRead(Board &b, uint32_t off, unsigned width) {
  if (off >= kWindowBytes)
    return;
  eventOnRead(b, off, width);
  pulseOnRead(b, off, width);
  dbufOnRead(b, off, width);
  irqOnRead(b, off, width);
}

void onWrite(Board &b, uint32_t off, unsigned width, const uint8_t *old) {
  if (off >= kWindowBytes) {
    memset(b.regs + off, 0, width); // the guard stays zero
    return;
  }
  applyKeepMasks(b, off, width, old);
  restoreReadOnly(b, off, width, old);
  if (inside({REG(IrqFlag), REG(IrqFlag) + 4}, off, width)) {
    // Write one to clear.
    const uint32_t written = get32(b, REG(IrqFlag));
    set32(b, REG(IrqFlag), loadBytes(old, 4) & ~written);
  }
  eventOnWrite(b, off, width, old);
  pulseOnWrite(b, off, width, old);
  dbufOnWrite(b, off, width, old);
  irqOnWrite(b, off, width, old);
  if (inside({REG(Control), REG(Control) + 4}, off, width))
    set32(b, REG(Control), get32(b, REG(Control)) & ~kControlTriggers);
  irqUpdate(b);
}

AccessCheck checkAccess(uint32_t off, unsigned width, bool write) {
  for (const Span &s : kByteAreas)
    if (inside(s, off, width))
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
