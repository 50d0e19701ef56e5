// regs.h - the simulator's names of the window's registers: the offset of a
// register by its name in KelErRegs, and when a write covers one.
#ifndef KELSIM_REGS_H
#define KELSIM_REGS_H

#include <cstddef>
#include <cstdint>

#include "erapi.h"

// The offset in the window of a register, named as in KelErRegs:
// REG(Control), REG(CML[0].TrigPos).
#define REG(designator) (static_cast<uint32_t>(offsetof(KelErRegs, designator)))
// The same register of entry i of a register array, named by its entry 0:
// REG_ENTRY(Pulse, n, .Delay) is Pulse[n].Delay, REG_ENTRY(DiagCounter, i, )
// is DiagCounter[i].
#define REG_ENTRY(array, i, member)                                                                          \
  (REG(array[0] member) + static_cast<uint32_t>(i) * static_cast<uint32_t>(sizeof(KelErRegs::array[0])))

namespace kelsim {

// True if a write of width bytes at off covers the register of regWidth
// bytes at reg whole: the register is written and acts as written. A write
// that covers only part of it (flagged as a violation) stores its bytes and
// nothing more.
constexpr bool covers(uint32_t reg, uint32_t off, unsigned width, unsigned regWidth = 4) {
  return off <= reg && reg + regWidth <= off + width;
}

} // namespace kelsim

#endif
