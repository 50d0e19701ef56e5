// Byte order on any host: the register operations against a plain memory
// window whose bytes are set and checked one by one. Built natively and, for
// a big-endian host, cross-built for s390x and run under qemu.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "erapi.h"

namespace {

// Plain memory with no device behind it: a register reads back exactly the bytes last stored, so a
// row must set up beforehand any state that an operation expects to find.
alignas(4096) unsigned char window[sizeof(KelErRegs)];
// The same bytes seen as registers: the operations go through pEr, while setBytes and hasBytes
// index window directly and so do not depend on the host's byte order.
KelErRegs *const pEr = reinterpret_cast<KelErRegs *>(window);
int passed = 0, failed = 0;

// A failure is counted and printed but does not stop the run, so one pass shows every row that
// breaks.
void check(bool ok, const char *what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAILED: %s\n", what);
  }
}

// The offset is not checked against the window's size; each caller must keep off plus the number
// of bytes inside it.
void setBytes(size_t off, std::initializer_list<unsigned char> bytes) {
  for (unsigned char b : bytes)
    window[off++] = b;
}

bool hasBytes(size_t off, std::initializer_list<unsigned char> bytes) {
  for (unsigned char b : bytes)
    if (window[off++] != b)
      return false;
  return true;
}

} // namespace

int main() {
  struct Row {
    const char *name;
    // A plain function pointer is enough because the lambdas capture nothing: window and pEr are
    // at namespace scope.
    bool (*run)();
  };
  const Row rows[] = {
      {"32-bit register bytes 12 34 56 78 read as 0x12345678",
       [] {
         // The form factor comes from the low digit of the top byte, 0x12, hence 2; a swapped
         // read, 0x78563412, would give 8.
         setBytes(offsetof(KelErRegs, FPGAVersion), {0x12, 0x34, 0x56, 0x78});
         return EvrGetFormFactor(pEr) == 2;
       }},
      {"MSEN is the top bit of the byte at 0x004",
       [] {
         // The 0x03 stands for bits already set, which enabling must leave in place.
         setBytes(offsetof(KelErRegs, Control), {0x00, 0x00, 0x03, 0x00});
         return EvrEnable(pEr, 1) == static_cast<int>(EVR_CTRL_MSEN) &&
                hasBytes(offsetof(KelErRegs, Control), {0x80, 0x00, 0x03, 0x00});
       }},
      {"VIO is the low bit of the byte at 0x00B",
       [] {
         setBytes(offsetof(KelErRegs, IrqFlag), {0x00, 0x00, 0x00, 0x01});
         return EvrGetViolation(pEr, 0) == 1;
       }},
      {"16-bit map bytes 00 3F read as 0x003F",
       [] {
         setBytes(offsetof(KelErRegs, FPOutMap), {0x00, 0x3F});
         return EvrGetFPOutMap(pEr, 0) == 0x3F;
       }},
      {"16-bit map write of 0x0102 stores 01 then 02",
       [] {
         // Map 1 is the second 16-bit entry, hence the offset of 2 bytes.
         EvrSetUnivOutMap(pEr, 1, 0x0102);
         return hasBytes(offsetof(KelErRegs, UnivOutMap) + 2, {0x01, 0x02});
       }},
      {"a pulse width is stored most significant byte first",
       [] {
         // The place is spelled in numbers, not with offsetof, so this row also pins where the
         // registers of pulse 31 lie.
         EvrSetPulseParams(pEr, 31, 0, 0, 0x0A0B0C0D);
         return hasBytes(0x3F0 + 0xC, {0x0A, 0x0B, 0x0C, 0x0D});
       }},
      {"CML Control is one 16-bit register: 00 06 reads as disabled, enabling writes 00 01",
       [] {
         // Unlike MSEN in Control, enabling here does not keep the bits found: 0x0006 becomes
         // 0x0001.
         setBytes(offsetof(KelErRegs, CML) + 7 * sizeof(CMLStruct) + offsetof(CMLStruct, Control),
                  {0x00, 0x06});
         return EvrCMLEnable(pEr, 7, 1) == 0x0001 &&
                hasBytes(offsetof(KelErRegs, CML) + 7 * sizeof(CMLStruct) + offsetof(CMLStruct, Control),
                         {0x00, 0x01});
       }},
      {"an input map field lands in its byte and the read-back check passes",
       [] {
         // The two top bits set beforehand survive: 0xC0 | 0x12 = 0xD2, and event code 0x40 lands
         // in the third byte.
         setBytes(offsetof(KelErRegs, FPInMap) + 4, {0xC0, 0x00, 0x00, 0x00});
         return EvrSetBackEvent(pEr, 1, 0x40, 1, 1) == 0 &&
                hasBytes(offsetof(KelErRegs, FPInMap) + 4, {0xD2, 0x00, 0x40, 0x00});
       }},
      {"a mapping RAM action of entry [1][255] is the top bit of the byte at 0x5FF0",
       [] {
         return EvrSetFIFOEvent(pEr, 1, 255, 1) == 0 && hasBytes(0x5FF0, {0x80, 0x00, 0x00, 0x00});
       }},
      {"the FIFO record is filled in host order from the three registers",
       [] {
         // 0x08 is EVR_IRQ_EVENT, set so that an event appears to be waiting in the FIFO.
         setBytes(offsetof(KelErRegs, IrqFlag), {0x00, 0x00, 0x00, 0x08});
         setBytes(offsetof(KelErRegs, FIFOEvent), {0x00, 0x00, 0x00, 0x7D});
         setBytes(offsetof(KelErRegs, FIFOSeconds), {0x00, 0x00, 0x01, 0x02});
         setBytes(offsetof(KelErRegs, FIFOTimestamp), {0x0A, 0x0B, 0x0C, 0x0D});
         FIFOEvent fe = {};
         return EvrGetFIFOEvent(pEr, &fe) == 0 && fe.EventCode == 0x7D && fe.TimestampHigh == 0x102 &&
                fe.TimestampLow == 0x0A0B0C0D;
       }},
      {"a wrapped log status reads as 512 entries from LOGPOS",
       [] {
         // The top bit marks the wrap and the low bits hold the position, 0x1FE = 510, where the
         // oldest entry then lies.
         setBytes(offsetof(KelErRegs, LogStatus), {0x80, 0x00, 0x01, 0xFE});
         return EvrGetLogEntries(pEr) == 512 && EvrGetLogStart(pEr) == 510;
       }},
      {"a sent buffer goes as bytes, then the control word big-endian",
       [] {
         // The bits found are kept and the send adds its own: 0x11 | 0x06 = 0x17, with the size,
         // 4, in the low bytes.
         setBytes(offsetof(KelErRegs, TxDataBufControl), {0x00, 0x11, 0x00, 0x00});
         return EvrSendTxDBuf(pEr, "wxyz", 4) == 4 &&
                hasBytes(offsetof(KelErRegs, TxDatabuf), {'w', 'x', 'y', 'z'}) &&
                hasBytes(offsetof(KelErRegs, TxDataBufControl), {0x00, 0x17, 0x00, 0x04});
       }},
      {"the interrupt enables keep bit 30 of the byte at 0x00C",
       [] {
         // Bit 30 is not among the bits passed in, so it can only come from the old value:
         // 0x40000000 | 0x80000000 | 0x08 = 0xC0000008.
         setBytes(offsetof(KelErRegs, IrqEnable), {0x40, 0x00, 0x00, 0x00});
         return EvrIrqEnable(pEr, static_cast<int>(EVR_IRQ_IRQEN | EVR_IRQ_EVENT)) ==
                    static_cast<int>(0xC0000008u) &&
                hasBytes(offsetof(KelErRegs, IrqEnable), {0xC0, 0x00, 0x00, 0x08});
       }},
      {"the data buffer is copied as bytes, lowest address first",
       [] {
         // 0x5004 is receive mode and buffer complete (0x5000) with a size of 4, which just fits
         // got.
         setBytes(offsetof(KelErRegs, DataBufControl), {0x00, 0x00, 0x50, 0x04});
         setBytes(offsetof(KelErRegs, Databuf), {'a', 'b', 'c', 'd'});
         char got[4] = {};
         return EvrGetDBuf(pEr, got, 4) == 4 && std::memcmp(got, "abcd", 4) == 0;
       }},
  };
  for (const Row &r : rows) {
    // Rows run only here, each on a zeroed window, so none depends on another and bytes a row did
    // not set are known to be 0.
    std::memset(window, 0, sizeof window);
    check(r.run(), r.name);
  }
  std::printf("%s host: %d passed, %d failed\n",
              __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? "big-endian" : "little-endian", passed, failed);
  return failed == 0 ? 0 : 1;
}
