// erapiDiag.cpp - diagnostic counters and the console dumps of the shared
// registers.
#include <cstdio>

#include "erapi.h"
#include "regAccess.h"

using namespace kel;

namespace {

// Both values read the same in either byte order.
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

struct FlagName {
  uint32_t bit;
  const char *name;
};

constexpr FlagName kStatusFlags[] = {{EVR_STATUS_LEGVIO, "LEGVIO"}, {EVR_STATUS_LOGSTOP, "LOGSTOP"}};

constexpr FlagName kControlFlags[] = {
    {EVR_CTRL_MSEN, "MSEN"},     {EVR_CTRL_FWD, "FWD"},       {EVR_CTRL_TXLP, "TXLP"},
    {EVR_CTRL_RXLP, "RXLP"},     {EVR_CTRL_DSDBUS, "DSDBUS"}, {EVR_CTRL_MAPENA, "MAPENA"},
    {EVR_CTRL_MAPSEL, "MAPSEL"},
};

constexpr FlagName kIrqFlags[] = {
    {EVR_IRQ_IRQEN, "IRQEN"}, {EVR_IRQ_DBUF, "DBUF"}, {EVR_IRQ_PULSE, "PULSE"}, {EVR_IRQ_EVENT, "EVENT"},
    {EVR_IRQ_HB, "HB"},       {EVR_IRQ_FF, "FF"},     {EVR_IRQ_VIO, "VIO"},
};

// The mnemonics of the set bits, each with its space, and the newline.
template <size_t N> void printFlags(uint32_t value, const FlagName (&flags)[N]) {
  for (const FlagName &f : flags)
    if (value & f.bit)
      printf("%s ", f.name);
  putchar('\n');
}

constexpr uint32_t kHexDumpEnd = 0x600;
constexpr uint32_t kHexRowBytes = 32;
constexpr uint32_t kWordBytes = sizeof(uint32_t);

} // namespace

// Diagnostic counters --------------------------------------------------------

EVR_API int EvrEnableDiagCounters(volatile KelErRegs *pEr, int enable) {
  return asInt(writeReadBack32(pEr->DiagCE, enable ? kAllOnes : 0));
}

EVR_API int EvrGetDiagEnable(volatile KelErRegs *pEr) { return asInt(read32(pEr->DiagCE)); }

EVR_API void EvrClearDiagCounters(volatile KelErRegs *pEr) {
  write32(pEr->DiagReset, kAllOnes);
  write32(pEr->DiagReset, 0);
}

EVR_API uint32_t EvrGetDiagCounter(volatile KelErRegs *pEr, int idx) {
  if (!inRange(idx, EVR_DIAG_COUNTERS))
    return EVR_DIAG_NOCOUNTER;
  return read32(pEr->DiagCounter[idx]);
}

// Dumps ----------------------------------------------------------------------

EVR_API int EvrGetStatus(volatile KelErRegs *pEr) { return asInt(read32(pEr->Status)); }

EVR_API int EvrGetControl(volatile KelErRegs *pEr) { return asInt(read32(pEr->Control)); }

EVR_API void EvrDumpStatus(volatile KelErRegs *pEr) {
  const uint32_t status = read32(pEr->Status);
  printf("Status %08x ", status);
  printFlags(status, kStatusFlags);
  const uint32_t control = read32(pEr->Control);
  printf("Control %08x: ", control);
  printFlags(control, kControlFlags);
  const uint32_t irqFlag = read32(pEr->IrqFlag);
  printf("IRQ Flag %08x: ", irqFlag);
  printFlags(irqFlag, kIrqFlags);
  printf("DataBufControl %08x\n", read32(pEr->DataBufControl));
}

// The map registers at 0x400..0x4FF are 16 bits wide; they are read here in
// aligned pairs, as words like the rest.
EVR_API void EvrDumpHex(volatile KelErRegs *pEr) {
  const volatile uint32_t *words = reinterpret_cast<const volatile uint32_t *>(pEr);
  for (uint32_t row = 0; row < kHexDumpEnd; row += kHexRowBytes) {
    printf("%08x: ", row);
    for (uint32_t off = row; off < row + kHexRowBytes; off += kWordBytes)
      printf("%08x ", read32(words[off / kWordBytes]));
    putchar('\n');
  }
}
