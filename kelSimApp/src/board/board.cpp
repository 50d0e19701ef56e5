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
// Each lookup goes through this pointer, so a board number is an index into whichever array
// useBoards chose last.
Board *boards = ownBoards;

} // namespace

Board &board(int n) { return boards[n]; }

// The subtraction only holds for an element of the current array, not for a reference taken before
// useBoards changed it.
int boardNumber(const Board &b) { return static_cast<int>(&b - boards); }

// The range is tested first, so a bad n never indexes the array.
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
  // A write of 8 bytes at 0x10 that covers the register at 0x14 finds its old value in old[4..7].
  return static_cast<uint32_t>(bigEndian(old + (reg - off), 4));
}

namespace {
std::atomic<LinkCatchUp> catchUp{nullptr};
} // namespace

void setLinkCatchUp(LinkCatchUp f) { catchUp.store(f, std::memory_order_release); }

void linkCatchUp(int n) {
  // Loaded once, so the pointer tested is the one called.
  if (const LinkCatchUp f = catchUp.load(std::memory_order_acquire))
    f(n);
}

} // namespace kelsim
