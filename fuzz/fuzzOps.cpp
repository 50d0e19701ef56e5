// Fuzz target: an input is a sequence of operations with arbitrary
// arguments, run against two simulated boards, one opened with EvrOpen
// (0x8000 bytes) and one with EvrTgOpen. Any access the board model flags
// (outside the window, misaligned, wrong width) aborts, as does any crash;
// libFuzzer's time-out catches a hang.
//
// Input format, repeated: one byte of operation number (modulo the table),
// one byte whose low bit picks the board, then five 32-bit arguments (short
// inputs are padded with zeros).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "erapi.h"
#include "erapiOps.h"
#include "kelsim.h"
#include "kelsimDataBuf.h"
#include "kelsimDiag.h"
#include "kelsimEvents.h"
#include "kelsimPulse.h"

namespace {

struct Board {
  int number;
  KelErRegs *regs;
};

Board boards[2];
char buffer[2048];

using Op = void (*)(const Board &, const int *a);

#define OP(body)                                                                                             \
  [](const Board &b, const int *a) {                                                                         \
    (void)a;                                                                                                 \
    volatile KelErRegs *p = b.regs;                                                                          \
    (void)p;                                                                                                 \
    body;                                                                                                    \
  }

// The library's register operations, made from erapiOps.h by their
// signature class; the others are left out there, each kind with its reason.
#define FUZZ_CALL_I0(name) name(p)
#define FUZZ_CALL_I1(name) name(p, a[0])
#define FUZZ_CALL_I2(name) name(p, a[0], a[1])
#define FUZZ_CALL_I3(name) name(p, a[0], a[1], a[2])
#define FUZZ_CALL_I4(name) name(p, a[0], a[1], a[2], a[3])
#define FUZZ_CALL_I5(name) name(p, a[0], a[1], a[2], a[3], a[4])
#define FUZZ_CALL_I6(name) name(p, a[0], a[1], a[2], a[3], a[4], a[1] ^ a[2])
#define FUZZ_CALL_Fifo(name)                                                                                 \
  FIFOEvent fe;                                                                                              \
  name(p, &fe)
// The caller's buffer holds 2048 bytes; a larger capacity would be the
// caller's lie, not the library's fault.
#define FUZZ_CALL_RxBuf(name) name(p, buffer, a[0] > 2048 ? 2048 : a[0])
#define FUZZ_CALL_TxBuf(name) name(p, buffer, a[0] > 2048 ? a[0] % 4096 : a[0])
#define FUZZ_ROW_Reg(name, signature) OP(FUZZ_CALL_##signature(name)),
#define FUZZ_ROW_Node(name, signature)
#define FUZZ_ROW_Irq(name, signature)
#define FUZZ_ROW(name, kind, signature) FUZZ_ROW_##kind(name, signature)

const Op ops[] = {
    EVR_OPS(FUZZ_ROW)
    // The board's side: events, data buffers, time and pins change what the
    // operations above find.
    OP(kelsim_receive(b.number, a[0] & 0xFF)),
    OP(kelsim_receive_buffer(b.number, reinterpret_cast<const uint8_t *>(buffer),
                             static_cast<size_t>(a[0] & 0x7FF), a[1] & 1)),
    OP(kelsim_transmit_done(b.number)),
    OP(kelsim_advance_counters(b.number, static_cast<uint32_t>(a[0]), static_cast<uint32_t>(a[1]))),
    OP(kelsim_pulse_advance(b.number, static_cast<uint32_t>(a[0]) & 0xFFFF)),
    OP(kelsim_gpio_drive(b.number, static_cast<uint32_t>(a[0]))),
    OP(kelsim_diag_advance(b.number, a[0] & 31, static_cast<uint32_t>(a[1]))),
};

#undef OP
#undef FUZZ_ROW

constexpr size_t kStep = 2 + 5 * sizeof(int);

void openBoards() {
  // The dumps print to standard output; the fuzzer's own output stays
  // readable on standard error.
  if (freopen("/dev/null", "w", stdout) == nullptr)
    abort();
  kelsim_reset();
  const char *nodes[2] = {"/dev/kel-fuzz0", "/dev/kel-fuzz1"};
  for (int i = 0; i < 2; ++i) {
    boards[i].number = kelsim_add_node(nodes[i]);
    const int fd = i == 0 ? EvrOpen(&boards[i].regs, nodes[i]) : EvrTgOpen(&boards[i].regs, nodes[i]);
    if (fd < 0)
      abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = (openBoards(), true);
  (void)ready;
  for (const Board &b : boards)
    kelsim_board_reset(b.number);
  for (size_t pos = 0; pos < size; pos += kStep) {
    uint8_t step[kStep] = {};
    memcpy(step, data + pos, size - pos < kStep ? size - pos : kStep);
    int args[5];
    memcpy(args, step + 2, sizeof args);
    const Board &b = boards[step[1] & 1];
    ops[step[0] % (sizeof ops / sizeof ops[0])](b, args);
    if (kelsim_violations() != 0) {
      kelsim_violation v;
      kelsim_violation_get(0, &v);
      fprintf(stderr, "board access flagged: kind %d at 0x%05x, width %u, %s, after operation %zu\n", v.kind,
              v.off, v.width, v.write ? "write" : "read", step[0] % (sizeof ops / sizeof ops[0]));
      abort();
    }
  }
  kelsim_trace_clear();
  return 0;
}
