// kelsim.cpp - the public API of the simulated board: nodes, register file.
#include "kelsim.h"

#include <cstdlib>
#include <cstring>

#include "erapi.h"

#include "board.h"
#include "envSequence.h"
#include "trap.h"

using namespace kelsim;

namespace {

// Boards named in the environment, for a program that loads the simulator
// with LD_PRELOAD and knows nothing of this API:
//   KELSIM_NODES        node paths, separated by commas
//   KELSIM_FIRMWARE     the FPGAVersion word of every board (default 0)
//   KELSIM_FORM_FACTOR  0..15, put into bits 27..24 of that word
// and the event sequence that they receive (kelsimSequence.h).
void boardsFromEnvironment() {
  const char *nodes = getenv("KELSIM_NODES");
  if (nodes == nullptr)
    return;
  uint32_t firmware = 0;
  if (const char *fw = getenv("KELSIM_FIRMWARE"))
    firmware = static_cast<uint32_t>(strtoul(fw, nullptr, 0));
  if (const char *ff = getenv("KELSIM_FORM_FACTOR"))
    firmware = (firmware & ~EVR_FPGAVERSION_FORMFACTOR) |
               ((static_cast<uint32_t>(strtoul(ff, nullptr, 0)) << 24) & EVR_FPGAVERSION_FORMFACTOR);
  char path[kPathMax];
  for (const char *p = nodes; *p;) {
    const char *end = strchr(p, ',');
    const size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
    if (len > 0 && len < sizeof path) {
      memcpy(path, p, len);
      path[len] = '\0';
      const int n = kelsim_add_node(path);
      if (n >= 0)
        kelsim_poke32(n, offsetof(KelErRegs, FPGAVersion), firmware);
    }
    p += len + (end ? 1 : 0);
  }
}

// A register of width bytes at off of a board that exists.
bool inWindow(int n, uint32_t off, uint32_t width) { return validBoard(n) && off <= kWindowBytes - width; }

__attribute__((constructor)) void loadSimulator() {
  installTrap();
  boardsFromEnvironment();
  sequenceFromEnvironment();
}

} // namespace

extern "C" {

// Frees every slot, so old board numbers stop being valid until nodes are added again. The trace
// and the violations are cleared too.
void kelsim_reset(void) {
  ApiLock lock;
  for (int n = 0; n < KELSIM_MAX_BOARDS; ++n) {
    Board &b = board(n);
    b.used = false;
    resetBoard(b);
  }
  clearTrace();
  clearViolations();
}

int kelsim_add_node(const char *path) {
  if (path == nullptr || strlen(path) >= kPathMax)
    return -1;
  ApiLock lock;
  for (int n = 0; n < KELSIM_MAX_BOARDS; ++n) {
    Board &b = board(n);
    if (b.used)
      continue;
    resetBoard(b);
    b.used = true;
    strcpy(b.path, path);
    b.refuseErrno = 0;
    b.maxMap = kWindowBytes;
    return n;
  }
  return -1;
}

void kelsim_board_reset(int n) {
  ApiLock lock;
  if (validBoard(n))
    resetBoard(board(n));
}

void kelsim_refuse_open(int n, int err) {
  ApiLock lock;
  if (validBoard(n))
    board(n).refuseErrno = err;
}

// A new node starts with kWindowBytes as its limit.
void kelsim_set_max_map(int n, size_t len) {
  ApiLock lock;
  if (validBoard(n))
    board(n).maxMap = len;
}

// Reads the register file directly, so a peek of FIFOEvent takes no event out of the FIFO. Outside
// the window, or for an unknown board, the answer is 0.
uint32_t kelsim_peek32(int n, uint32_t off) {
  ApiLock lock;
  return inWindow(n, off, 4) ? get32(board(n), off) : 0;
}

void kelsim_poke32(int n, uint32_t off, uint32_t val) {
  ApiLock lock;
  if (inWindow(n, off, 4))
    set32(board(n), off, val);
}

uint16_t kelsim_peek16(int n, uint32_t off) {
  ApiLock lock;
  return inWindow(n, off, 2) ? get16(board(n), off) : 0;
}

void kelsim_poke16(int n, uint32_t off, uint16_t val) {
  ApiLock lock;
  if (inWindow(n, off, 2))
    set16(board(n), off, val);
}

uint8_t kelsim_peek8(int n, uint32_t off) {
  ApiLock lock;
  return inWindow(n, off, 1) ? board(n).regs[off] : 0;
}

void kelsim_poke8(int n, uint32_t off, uint8_t val) {
  ApiLock lock;
  if (inWindow(n, off, 1))
    board(n).regs[off] = val;
}

void kelsim_fill_pattern(int n) {
  ApiLock lock;
  if (!validBoard(n))
    return;
  for (uint32_t off = 0; off < kWindowBytes; ++off)
    board(n).regs[off] = static_cast<uint8_t>(0xf0 | (off & 0xf));
}

void kelsim_set_keep_mask(int n, uint32_t off, uint32_t keep) {
  ApiLock lock;
  if (!validBoard(n))
    return;
  Board &b = board(n);
  // An offset has one mask at most, so a second call for it replaces the first. A new offset is
  // added only while the table has room; when it is full the call changes nothing.
  for (size_t i = 0; i < b.nkeep; ++i) {
    if (b.keep[i].off == off) {
      b.keep[i].keep = keep;
      return;
    }
  }
  if (b.nkeep < kMaxKeepMasks)
    b.keep[b.nkeep++] = {off, keep};
}

} // extern "C"
