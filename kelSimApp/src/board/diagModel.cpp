// diagModel.cpp - the board's diagnostic counters: they live in the register
// file alone, DiagCE and DiagReset deciding which of them count.
#include "diagModel.h"

#include "board.h"
#include "erapi.h"
#include "kelsimDiag.h"
#include "regs.h"

namespace kelsim {

namespace {

static_assert(EVR_DIAG_COUNTERS == sizeof(KelErRegs::DiagCounter) / sizeof(KelErRegs::DiagCounter[0]));

// Clears the counters whose bits are set in DiagReset as it now stands; a bit left set then holds
// its counter at 0, because diagAdvance turns it down.
void resetWritten(Board &b) {
  const uint32_t reset = get32(b, REG(DiagReset));
  for (uint32_t i = 0; i < EVR_DIAG_COUNTERS; ++i)
    if (reset & (1u << i))
      set32(b, REG_ENTRY(DiagCounter, i, ), 0);
}

} // namespace

void diagOnWrite(Board &b, uint32_t off, unsigned width) {
  if (covers(REG(DiagReset), off, width))
    resetWritten(b);
}

bool diagAdvance(Board &b, uint32_t idx, uint32_t n) {
  const uint32_t bit = 1u << idx;
  if (!(get32(b, REG(DiagCE)) & bit) || (get32(b, REG(DiagReset)) & bit))
    return false;
  // The sum is unsigned 32-bit, so a counter passes from 0xFFFFFFFF to 0 without any flag.
  set32(b, REG_ENTRY(DiagCounter, idx, ), get32(b, REG_ENTRY(DiagCounter, idx, )) + n);
  return true;
}

} // namespace kelsim

using namespace kelsim;

extern "C" int kelsim_diag_advance(int n, int idx, uint32_t count) {
  ApiLock lock;
  // diagAdvance shifts and indexes by idx unchecked, so the range is settled here. A rejected call
  // gives -1, a counter that is not counting 0.
  if (!validBoard(n) || idx < 0 || idx >= EVR_DIAG_COUNTERS)
    return -1;
  return diagAdvance(board(n), static_cast<uint32_t>(idx), count) ? 1 : 0;
}
