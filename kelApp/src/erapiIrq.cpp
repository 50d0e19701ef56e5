// erapiIrq.cpp - interrupt flags and enables; re-arming and unassigning
// interrupt handlers (the assignments are evrIrqHandlerThread.cpp's).
#include <sys/ioctl.h>
#include <unistd.h>

#include "erapi.h"
#include "regAccess.h"

using namespace kel;

namespace {

// The kernel driver's request that re-arms the signal scheme: type 0xDC,
// number 1, no data.
constexpr unsigned long kIrqRearmRequest = EVR_IRQ_REARM_REQUEST;
static_assert(kIrqRearmRequest == _IO(0xDC, 1));

// The value whose write re-arms the descriptor scheme.
constexpr uint32_t kIrqFdRearm = EVR_IRQ_FD_REARM;

} // namespace

// Interrupt flags and enables ------------------------------------------------

EVR_API int EvrGetIrqFlags(volatile KelErRegs *pEr) { return asInt(read32(pEr->IrqFlag)); }

// IrqFlag is write-one-to-clear: the mask is written as it is.
EVR_API int EvrClearIrqFlags(volatile KelErRegs *pEr, int mask) {
  return asInt(writeReadBack32(pEr->IrqFlag, static_cast<uint32_t>(mask)));
}

EVR_API int EvrGetIrqEnable(volatile KelErRegs *pEr) { return asInt(read32(pEr->IrqEnable)); }

// Bit 30 is not the caller's: it is kept as the board shows it.
EVR_API int EvrIrqEnable(volatile KelErRegs *pEr, int mask) {
  const uint32_t kept = read32(pEr->IrqEnable) & EVR_IRQ_KEPT;
  return asInt(writeReadBack32(pEr->IrqEnable, kept | static_cast<uint32_t>(mask)));
}

EVR_API int EvrSetPulseIrqMap(volatile KelErRegs *pEr, int map) {
  return asInt(writeReadBack32(pEr->PulseIrqMap, static_cast<uint32_t>(map)));
}

EVR_API int EvrGetPulseIrqMap(volatile KelErRegs *pEr) { return asInt(read32(pEr->PulseIrqMap)); }

// Interrupt handlers ---------------------------------------------------------

EVR_API void EvrIrqHandled(int fd) { ioctl(fd, kIrqRearmRequest); }

EVR_API void EvrIrqFdHandled(int fd) {
  const uint32_t rearm = kIrqFdRearm;
  const ssize_t written = write(fd, &rearm, sizeof rearm);
  (void)written;
}

EVR_API void EvrIrqUnassignHandler(int /*vector*/, EvrIrqHandler /*handler*/) {}
