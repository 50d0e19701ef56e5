// gpioModel.h - the GPIO pins and the universal delay modules on them.
#ifndef KELSIM_GPIOMODEL_H
#define KELSIM_GPIOMODEL_H

#include <cstddef>
#include <cstdint>

#include "gpioState.h"

namespace kelsim {

struct Board;

void gpioReset(Board &b);
// Follows a write of GPIODir or GPIOOut (other registers are no concern).
void gpioOnWrite(Board &b, uint32_t off, unsigned width);

} // namespace kelsim

#endif
