// diagModel.h - the board's diagnostic counters.
#ifndef KELSIM_DIAGMODEL_H
#define KELSIM_DIAGMODEL_H

#include <cstdint>

namespace kelsim {

struct Board;

// Follows a write of DiagReset (other registers are no concern).
void diagOnWrite(Board &b, uint32_t off, unsigned width);
// Counter idx advances by n while DiagCE enables it and DiagReset holds it
// not in reset.
bool diagAdvance(Board &b, uint32_t idx, uint32_t n);

} // namespace kelsim

#endif
