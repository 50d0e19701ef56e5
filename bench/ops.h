// ops.h - the register operations as the benchmarks call them.
//
// KEL_BENCH_OPS lists every register operation of erapi.h once, with the
// arguments of the path that is measured and the board state it starts
// from. Each row becomes a type whose lib() calls the library and whose
// hand() calls the hand-written baseline with the same arguments; both are
// calls into a shared object through the PLT.
#ifndef KEL_BENCH_OPS_H
#define KEL_BENCH_OPS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "erapi.h"
#include "handOps.h"
#include "opList.h"

namespace kelbench {

// The board state an operation starts from: Board (below), or Board with
// the FIFO empty. A plain memory window never drains the FIFO, so the FIFO
// dump is measured on an empty one.
enum class State { Board, FifoEmpty };

// The caller's records and buffers that operations fill or read (the
// arguments in opList.h name them).
inline FIFOEvent fifoEvent;
inline char rxBuf[EVR_DBUF_BYTES];
inline char txBuf[EVR_DBUF_BYTES];
constexpr int kTxBytes = 64;

#define KEL_BENCH_OP_TYPE(name, args, state)                                                                 \
  struct name##Op {                                                                                          \
    static constexpr const char *label = #name;                                                              \
    static constexpr State initial = State::state;                                                           \
    static auto lib(volatile KelErRegs *p) { return name args; }                                             \
    static auto hand(volatile KelErRegs *p) { return hand##name args; }                                      \
  };
KEL_BENCH_OPS(KEL_BENCH_OP_TYPE)
#undef KEL_BENCH_OP_TYPE

// One call of an operation, through the library (Lib) or the baseline; its
// result as a long (0 for the operations that return nothing).
template <class Op, bool Lib> inline auto call(volatile KelErRegs *p) {
  if constexpr (Lib)
    return Op::lib(p);
  else
    return Op::hand(p);
}

template <class Op, bool Lib> inline long callOnce(volatile KelErRegs *p) {
  if constexpr (std::is_void_v<decltype(call<Op, Lib>(p))>) {
    call<Op, Lib>(p);
    return 0;
  } else {
    return static_cast<long>(call<Op, Lib>(p));
  }
}

// n calls in a loop whose only other work is the counter: the result is
// kept in a register and memory is taken as changed after each call.
template <class Op, bool Lib> __attribute__((noinline)) void repeat(volatile KelErRegs *p, long n) {
  for (long i = 0; i < n; ++i) {
    const long r = callOnce<Op, Lib>(p);
    asm volatile("" : : "r"(r) : "memory");
  }
}

// The same loop with nothing called: the loop's own cost.
__attribute__((noinline)) inline void repeatNothing(volatile KelErRegs *, long n) {
  for (long i = 0; i < n; ++i) {
    const long r = 0;
    asm volatile("" : : "r"(r) : "memory");
  }
}

// Calls of an empty function: handEmptyCall through the PLT, emptyInProgram
// within the program.
__attribute__((noinline)) inline void emptyInProgram() { asm volatile(""); }
template <void (*Call)()> __attribute__((noinline)) void repeatCall(volatile KelErRegs *, long n) {
  for (long i = 0; i < n; ++i) {
    Call();
    asm volatile("" : : : "memory");
  }
}

using RepeatFn = void (*)(volatile KelErRegs *, long);

struct OpRow {
  const char *name;
  State state;
  RepeatFn lib;
  RepeatFn hand;
};

#define KEL_BENCH_OP_ROW(name, args, state)                                                                  \
  {#name, State::state, repeat<name##Op, true>, repeat<name##Op, false>},
inline const OpRow kOps[] = {KEL_BENCH_OPS(KEL_BENCH_OP_ROW)};
#undef KEL_BENCH_OP_ROW
constexpr size_t kOpCount = sizeof kOps / sizeof kOps[0];

// The starting board state as register values in host order: put(offset,
// width, value) for each register that is not zero.
template <class Put> void forEachStateRegister(State state, Put put) {
  auto at = [](size_t off) { return static_cast<uint32_t>(off); };
  struct Row {
    size_t off;
    uint32_t value;
  };
  const Row words[] = {
      {offsetof(KelErRegs, Status), EVR_STATUS_LOGSTOP},
      {offsetof(KelErRegs, Control), EVR_CTRL_MSEN | EVR_CTRL_OUTEN | EVR_CTRL_MAPENA},
      {offsetof(KelErRegs, IrqFlag), state == State::FifoEmpty ? 0u : EVR_IRQ_EVENT | EVR_IRQ_VIO},
      {offsetof(KelErRegs, IrqEnable), EVR_IRQ_IRQEN | EVR_IRQ_KEPT | EVR_IRQ_EVENT},
      {offsetof(KelErRegs, DataBufControl), EVR_DBUF_RXDBMODE | EVR_DBUF_RXDBDONE | 64u},
      {offsetof(KelErRegs, TxDataBufControl), EVR_TXDBUF_TXDBMODE | EVR_TXDBUF_TXDBREADY},
      {offsetof(KelErRegs, FPGAVersion), 0x12000207u},
      {offsetof(KelErRegs, EvCntPresc), 124u},
      {offsetof(KelErRegs, SecondsCounter), 0x5F000001u},
      {offsetof(KelErRegs, TimestampEventCounter), 0x00001234u},
      {offsetof(KelErRegs, SecondsLatch), 0x5F000000u},
      {offsetof(KelErRegs, TimestampLatch), 0x00001200u},
      {offsetof(KelErRegs, FIFOSeconds), 0x5F000000u},
      {offsetof(KelErRegs, FIFOTimestamp), 0x00000777u},
      {offsetof(KelErRegs, FIFOEvent), 0x7Du},
      {offsetof(KelErRegs, LogStatus), 16u},
      {offsetof(KelErRegs, FracDiv), 0x0891C0A1u},
      {offsetof(KelErRegs, GPIOIn), 0x5u},
      {offsetof(KelErRegs, GPIOOut), 0x888u},
      {offsetof(KelErRegs, FPInMap) + 4 * 2, EVR_FPIN_EXTEDGE | 0x40u},
  };
  for (const Row &r : words)
    put(at(r.off), 4, r.value);
  for (unsigned i = 0; i < 32; ++i) {
    const size_t pulse = offsetof(KelErRegs, Pulse) + i * sizeof(PulseStruct);
    put(at(pulse + offsetof(PulseStruct, Control)), 4,
        (i % 2 ? EVR_PULSE_ENA | EVR_PULSE_MAPTRIG : EVR_PULSE_NEG) | (i % 3 ? 0 : EVR_PULSE_PULSEOUT));
    put(at(pulse + offsetof(PulseStruct, Prescaler)), 4, i + 1);
    put(at(pulse + offsetof(PulseStruct, Delay)), 4, 100 * i);
    put(at(pulse + offsetof(PulseStruct, Width)), 4, 10 + i);
  }
  for (unsigned i = 0; i < 32; ++i) {
    put(at(offsetof(KelErRegs, FPOutMap) + 2 * i), 2, 0x3F - i);
    put(at(offsetof(KelErRegs, UnivOutMap) + 2 * i), 2, 0x20 + i);
  }
  for (unsigned i = 0; i < 64; ++i)
    put(at(offsetof(KelErRegs, TBOutMap) + 2 * i), 2, i);
  put(at(offsetof(KelErRegs, CML) + sizeof(CMLStruct) + offsetof(CMLStruct, Control)), 2, EVR_CML_OFF);
  for (unsigned i = 0; i < EVR_DBUF_BYTES / 4; ++i)
    put(at(offsetof(KelErRegs, Databuf) + 4 * i), 4, 0x01020304u * (i + 1));
  for (unsigned i = 0; i < 16; ++i) {
    const size_t entry = offsetof(KelErRegs, Log) + i * sizeof(FIFOEvent);
    put(at(entry + offsetof(FIFOEvent, TimestampHigh)), 4, 0x5F000000u + i);
    put(at(entry + offsetof(FIFOEvent, TimestampLow)), 4, 0x100u * i);
    put(at(entry + offsetof(FIFOEvent, EventCode)), 4, 0x10u + i);
  }
  for (unsigned code = 1; code <= 8; ++code) {
    const size_t entry = offsetof(KelErRegs, MapRam) + code * sizeof(MapRamItemStruct);
    put(at(entry + offsetof(MapRamItemStruct, IntEvent)), 4, EVR_MAP_SAVE | (code % 2 ? EVR_MAP_LTS : 0));
    put(at(entry + offsetof(MapRamItemStruct, PulseTrigger)), 4, 1u << code);
    put(at(entry + offsetof(MapRamItemStruct, PulseSet)), 4, code % 3 ? 0 : 1u << (code + 8));
  }
  for (unsigned i = 0; i < 32; ++i)
    put(at(offsetof(KelErRegs, DiagCounter) + 4 * i), 4, 1000 + i);
}

// A plain memory window: the whole KelErRegs in ordinary memory, set to a
// starting state before each measurement.
class PlainWindow {
public:
  volatile KelErRegs *regs() { return reinterpret_cast<volatile KelErRegs *>(bytes_); }
  void set(State state) {
    memset(bytes_, 0, sizeof bytes_);
    forEachStateRegister(state, [this](uint32_t off, unsigned width, uint32_t value) {
      if (width == 4) {
        const uint32_t be = __builtin_bswap32(value);
        memcpy(bytes_ + off, &be, sizeof be);
      } else {
        const uint16_t be = __builtin_bswap16(static_cast<uint16_t>(value));
        memcpy(bytes_ + off, &be, sizeof be);
      }
    });
  }

private:
  alignas(4096) unsigned char bytes_[sizeof(KelErRegs)];
};

} // namespace kelbench

#endif
