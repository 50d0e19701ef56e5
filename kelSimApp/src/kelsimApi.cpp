// kelsimApi.cpp - the public API of the simulated board: nodes, register file.
#include "kelsim.h"

#include <cstdlib>
#include <cstring>

#include "erapi.h"

#include "board.h"
#include "envSequence.h"
#include "outputs.h"
#include "sharedBoard.h"
#include "trap.h"
#include "waveModel.h"
#include "window.h"

using namespace kelsim;

namespace {

// A register of width bytes at off of a board that exists.
bool inWindow(int n, uint32_t off, uint32_t width) { return validBoard(n) && off <= kWindowBytes - width; }

// Board n at its reset state, with no change of its outputs recorded.
void startAnew(int n) {
  resetBoard(board(n));
  waveReset(n);
}

// Runs when the library is loaded, before main, so a program needs no call of its own to set the
// simulator up.
__attribute__((constructor)) void loadSimulator() {
  installWaveRecorder();
  installTrap();
  settingsFromEnvironment();
}

} // namespace

// Gives the number of the board at path. With shared boards a path already present returns its
// board and leaves added false; otherwise the lowest free slot is taken, and -1 means a null or
// overlong path or no free slot.
int kelsim::addNode(const char *path, bool *added) {
  *added = false;
  if (path == nullptr || strlen(path) >= kPathMax)
    return -1;
  ApiLock lock;
  if (sharedBoards())
    for (int n = 0; n < KELSIM_MAX_BOARDS; ++n)
      if (validBoard(n) && strcmp(board(n).path, path) == 0)
        return n;
  for (int n = 0; n < KELSIM_MAX_BOARDS; ++n) {
    Board &b = board(n);
    if (b.used)
      continue;
    startAnew(n);
    b.used = true;
    strcpy(b.path, path);
    // The reset leaves a node's settings alone, so a slot used before would still hold the refusal
    // and mapping limit of its last node.
    b.refuseErrno = 0;
    b.maxMap = kWindowBytes;
    *added = true;
    return n;
  }
  return -1;
}

extern "C" {

void kelsim_reset(void) {
  ApiLock lock;
  for (int n = 0; n < KELSIM_MAX_BOARDS; ++n) {
    board(n).used = false;
    startAnew(n);
  }
  clearTrace();
  clearViolations();
}

// Keep masks go with the reset, since resetBoard zeroes nkeep; set them again afterwards.
void kelsim_board_reset(int n) {
  ApiLock lock;
  if (validBoard(n))
    startAnew(n);
}

int kelsim_add_node(const char *path) {
  bool added;
  return addNode(path, &added);
}

int kelsim_node_board(const char *path) {
  if (path == nullptr)
    return -1;
  ApiLock lock;
  for (int n = 0; n < KELSIM_MAX_BOARDS; ++n)
    if (validBoard(n) && strcmp(board(n).path, path) == 0)
      return n;
  return -1;
}

void kelsim_refuse_open(int n, int err) {
  ApiLock lock;
  if (validBoard(n))
    board(n).refuseErrno = err;
}

void kelsim_set_max_map(int n, size_t len) {
  ApiLock lock;
  if (validBoard(n))
    board(n).maxMap = len;
}

// Reads the stored bytes without onRead, so nothing a model does on a read happens. inWindow
// subtracts width from the window's size rather than adding it to off: 0xFFFFFFFE + 4 would wrap
// to 2 and pass.
uint32_t kelsim_peek32(int n, uint32_t off) {
  ApiLock lock;
  return inWindow(n, off, 4) ? get32(board(n), off) : 0;
}

// A poke may change an output map: the outputs are looked at again at the
// next change of the board clock or of a generator.
void kelsim_poke32(int n, uint32_t off, uint32_t val) {
  // Bypasses onWrite: keep masks and read-only areas do not apply, so a caller can set registers
  // that the library cannot.
  ApiLock lock;
  if (inWindow(n, off, 4))
    set32(board(n), off, val), outputsUnsettled(board(n));
}

uint16_t kelsim_peek16(int n, uint32_t off) {
  ApiLock lock;
  return inWindow(n, off, 2) ? get16(board(n), off) : 0;
}

void kelsim_poke16(int n, uint32_t off, uint16_t val) {
  ApiLock lock;
  if (inWindow(n, off, 2))
    set16(board(n), off, val), outputsUnsettled(board(n));
}

uint8_t kelsim_peek8(int n, uint32_t off) {
  ApiLock lock;
  return inWindow(n, off, 1) ? board(n).regs[off] : 0;
}

void kelsim_poke8(int n, uint32_t off, uint8_t val) {
  ApiLock lock;
  if (inWindow(n, off, 1))
    board(n).regs[off] = val, outputsUnsettled(board(n));
}

void kelsim_fill_pattern(int n) {
  ApiLock lock;
  if (!validBoard(n))
    return;
  // Offset 0x2b gets 0xfb, for example; the pattern repeats every 16 bytes.
  for (uint32_t off = 0; off < kWindowBytes; ++off)
    board(n).regs[off] = static_cast<uint8_t>(0xf0 | (off & 0xf));
  outputsUnsettled(board(n));
}

unsigned char kelsim_debug_bytes[kWindowBytes + kGuardBytes];

long kelsim_debug_read(const volatile void *addr, size_t len) {
  int n;
  uint32_t off;
  if (!windowAt(reinterpret_cast<uintptr_t>(addr), &n, &off) || off >= kWindowBytes + kGuardBytes)
    return -1;
  // At least 1 after the check above. With 16 bytes left, a len of 64 copies 16.
  const size_t have = kWindowBytes + kGuardBytes - off;
  const size_t copied = len < have ? len : have;
  memcpy(kelsim_debug_bytes, board(n).regs + off, copied);
  return static_cast<long>(copied);
}

void kelsim_set_keep_mask(int n, uint32_t off, uint32_t keep) {
  ApiLock lock;
  if (!validBoard(n))
    return;
  Board &b = board(n);
  // One entry per offset: applyKeepMasks runs through them all, so two for one register would let
  // through only the bits common to both. With keep 0x0F, writing 0xFF over 0x12 leaves 0x1F.
  for (size_t i = 0; i < b.nkeep; ++i) {
    if (b.keep[i].off == off) {
      b.keep[i].keep = keep;
      return;
    }
  }
  // When the table is full, a mask for a new offset is dropped silently.
  if (b.nkeep < kMaxKeepMasks)
    b.keep[b.nkeep++] = {off, keep};
}

} // extern "C"
