// The access trap of the simulated board: every access of any width reaches
// the board model once, and nothing slips past it.
#include <pthread.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "simBoard.h"

using namespace kel::test;

namespace {

class TrapTest : public SimBoard {
protected:
  int openWindow(KelErRegs **regs, const char *node) override { return EvrTgOpen(regs, node); }
  int windowLength() const override { return EVR_TG_MEM_WINDOW; }

  volatile uint8_t *bytes(size_t off) const { return reinterpret_cast<volatile uint8_t *>(pEr) + off; }
};

struct ScalarCase {
  const char *name;
  unsigned width;
  size_t off;
};

TEST_F(TrapTest, ScalarAccessesOfEveryWidthReachTheModel) {
  // GTXMem takes any width; a 32-bit register only 32-bit accesses.
  const size_t gtx = KOFF(GTXMem);
  const ScalarCase cases[] = {{"8", 1, gtx + 1}, {"16", 2, gtx + 2}, {"32", 4, gtx + 4}, {"64", 8, gtx + 8}};
  for (const ScalarCase &c : cases) {
    SCOPED_TRACE(c.name);
    for (unsigned i = 0; i < c.width; ++i)
      kelsim_poke8(board, static_cast<uint32_t>(c.off + i), static_cast<uint8_t>(0x10 + i));
    uint64_t expect = 0;
    for (unsigned i = 0; i < c.width; ++i)
      expect = (expect << 8) | (0x10 + i);
    uint64_t got = 0;
    switch (c.width) {
    case 1:
      got = *bytes(c.off);
      break;
    case 2:
      got = *reinterpret_cast<volatile uint16_t *>(bytes(c.off));
      break;
    case 4:
      got = *reinterpret_cast<volatile uint32_t *>(bytes(c.off));
      break;
    case 8:
      got = *reinterpret_cast<volatile uint64_t *>(bytes(c.off));
      break;
    }
    // The CPU read the board's bytes in memory order; the trace shows them
    // as a big-endian number.
    uint8_t raw[8];
    memcpy(raw, &got, sizeof raw);
    for (unsigned i = 0; i < c.width; ++i)
      EXPECT_EQ(raw[i], 0x10 + i);
    EXPECT_EQ(takeTrace(), (std::vector<Access>{{static_cast<uint32_t>(c.off), c.width, false, expect}}));
  }
}

TEST_F(TrapTest, VectorCopyOverAByteArea) {
  // memcpy of the C library moves the bytes with vector or string
  // instructions; each is decoded, and the bytes arrive unchanged.
  uint8_t src[2048], back[2048];
  for (size_t i = 0; i < sizeof src; ++i)
    src[i] = static_cast<uint8_t>(i * 7 + 3);
  memcpy(const_cast<uint8_t *>(pEr->GTXMem[0]), src, sizeof src);
  for (size_t i = 0; i < sizeof src; ++i)
    ASSERT_EQ(kelsim_peek8(board, static_cast<uint32_t>(KOFF(GTXMem) + i)), src[i]) << i;
  // The C library may store chunks in any order, overlapping ones too: every
  // byte of the area is written, and nothing outside it.
  std::vector<bool> covered(sizeof src);
  for (const Access &a : takeTrace()) {
    EXPECT_TRUE(a.write);
    ASSERT_GE(a.off, KOFF(GTXMem));
    ASSERT_LE(a.off + a.width, KOFF(GTXMem) + sizeof src);
    for (unsigned i = 0; i < a.width; ++i)
      covered[a.off - KOFF(GTXMem) + i] = true;
  }
  EXPECT_EQ(std::count(covered.begin(), covered.end(), false), 0);

  memcpy(back, const_cast<uint8_t *>(pEr->GTXMem[0]), sizeof back);
  EXPECT_EQ(memcmp(src, back, sizeof src), 0);
}

TEST_F(TrapTest, AccessCrossingIntoTheNextPageIsOneAccess) {
  // An 8-byte read 4 bytes before a page boundary of GTXMem spans two pages.
  const size_t off = KOFF(GTXMem) + 0x1000 - 4;
  kelsim_poke32(board, static_cast<uint32_t>(off), 0x11223344);
  kelsim_poke32(board, static_cast<uint32_t>(off + 4), 0x55667788);
  const uint64_t got = *reinterpret_cast<volatile uint64_t *>(bytes(off));
  uint8_t raw[8];
  memcpy(raw, &got, sizeof raw);
  EXPECT_EQ(raw[0], 0x11);
  EXPECT_EQ(raw[7], 0x88);
  EXPECT_EQ(takeTrace(),
            (std::vector<Access>{{static_cast<uint32_t>(off), 8, false, 0x1122334455667788ull}}));
}

TEST_F(TrapTest, ReadSideEffectHappensOncePerInstruction) {
  // IrqFlag is write-one-to-clear: one store, one model write.
  poke32(KOFF(IrqFlag), 0x3F);
  *reinterpret_cast<volatile uint32_t *>(bytes(KOFF(IrqFlag))) = __builtin_bswap32(0x5);
  EXPECT_EQ(peek32(KOFF(IrqFlag)), 0x3Au);
  EXPECT_EQ(takeTrace(), (std::vector<Access>{W32(KOFF(IrqFlag), 0x5)}));
}

// A store of part of IrqFlag clears the flags of its own bytes written as
// one, as the register's byte lanes do: the other bytes keep their flags.
TEST_F(TrapTest, APartOfIrqFlagWrittenClearsItsOwnFlags) {
  struct Row {
    uint32_t at;    // byte offset in the register
    uint8_t byte;   // written
    uint32_t after; // the flags then, from 0x8000003F
  } rows[] = {{3, 0x01, 0x8000003E}, {3, 0xFF, 0x80000000}, {0, 0x80, 0x0000003F}, {2, 0xFF, 0x8000003F}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.at);
    poke32(KOFF(IrqFlag), 0x8000003F);
    *reinterpret_cast<volatile uint8_t *>(bytes(KOFF(IrqFlag) + r.at)) = r.byte;
    EXPECT_EQ(peek32(KOFF(IrqFlag)), r.after);
    EXPECT_EQ(kelsim_violations(), 1u); // a part of a register: flagged, and carried out
    kelsim_violations_clear();
  }
}

// A long run keeps its newest accesses and says how many went.
TEST_F(TrapTest, FullTraceKeepsTheNewestAccessesAndCountsTheDropped) {
  kelsim_trace_clear();
  const size_t extra = 3;
  auto *seconds = reinterpret_cast<volatile uint32_t *>(bytes(KOFF(SecondsCounter)));
  for (size_t i = 0; i < KELSIM_TRACE_LEN + extra - 1; ++i)
    (void)*seconds;
  *reinterpret_cast<volatile uint32_t *>(bytes(KOFF(IrqFlag))) = __builtin_bswap32(0x1);
  ASSERT_EQ(kelsim_trace_len(), static_cast<size_t>(KELSIM_TRACE_LEN));
  EXPECT_EQ(kelsim_trace_dropped(), extra);
  kelsim_access last{};
  ASSERT_EQ(kelsim_trace_get(KELSIM_TRACE_LEN - 1, &last), 0);
  EXPECT_EQ(last.off, KOFF(IrqFlag));
  EXPECT_TRUE(last.write);
  EXPECT_EQ(kelsim_trace_get(KELSIM_TRACE_LEN, &last), -1);
  kelsim_trace_clear();
  EXPECT_EQ(kelsim_trace_len(), 0u);
  EXPECT_EQ(kelsim_trace_dropped(), 0u);
}

TEST_F(TrapTest, WrongWidthMisalignedAndOutsideAreFlagged) {
  struct Row {
    const char *name;
    size_t off;
    unsigned width;
    int kind;
  };
  const Row rows[] = {{"16-bit read of a 32-bit register", KOFF(Control), 2, KELSIM_V_WIDTH},
                      {"misaligned 32-bit read", KOFF(Control) + 2, 4, KELSIM_V_MISALIGNED},
                      {"8-bit read of a 16-bit map", KOFF(FPOutMap), 1, KELSIM_V_WIDTH}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    kelsim_violations_clear();
    if (r.width == 1)
      (void)*bytes(r.off);
    else if (r.width == 2)
      (void)*reinterpret_cast<volatile uint16_t *>(bytes(r.off));
    else
      (void)*reinterpret_cast<volatile uint32_t *>(bytes(r.off));
    ASSERT_EQ(kelsim_violations(), 1u);
    kelsim_violation v;
    kelsim_violation_get(0, &v);
    EXPECT_EQ(v.kind, r.kind);
    EXPECT_EQ(v.off, r.off);
  }
  kelsim_violations_clear();
}

TEST_F(SimBoard, AccessBeyondTheMappedLengthIsFlagged) {
  // A 0x8000-byte window: the first word past it is outside.
  (void)*reinterpret_cast<volatile uint32_t *>(reinterpret_cast<volatile uint8_t *>(pEr) + EVR_MEM_WINDOW);
  ASSERT_EQ(kelsim_violations(), 1u);
  kelsim_violation v;
  kelsim_violation_get(0, &v);
  EXPECT_EQ(v.kind, KELSIM_V_OUTSIDE);
  EXPECT_EQ(v.off, static_cast<uint32_t>(EVR_MEM_WINDOW));
  kelsim_violations_clear();
}

TEST_F(TrapTest, TwoThreadsNeverBypassTheModel) {
  // Both threads hammer IrqFlag-style write-one-to-clear and plain registers;
  // every access must be in the trace, none served from an open page.
  constexpr int kRounds = 5000;
  std::atomic<bool> go{false};
  auto worker = [&](size_t off) {
    while (!go)
      ;
    volatile uint32_t *reg = reinterpret_cast<volatile uint32_t *>(bytes(off));
    for (int i = 0; i < kRounds; ++i)
      *reg = __builtin_bswap32(static_cast<uint32_t>(i));
  };
  std::thread a(worker, KOFF(Prescaler[0]));
  std::thread b(worker, KOFF(Prescaler[1]));
  go = true;
  a.join();
  b.join();
  const std::vector<Access> rows = takeTrace();
  EXPECT_EQ(rows.size(), 2u * kRounds);
  EXPECT_EQ(peek32(KOFF(Prescaler[0])), static_cast<uint32_t>(kRounds - 1));
  EXPECT_EQ(peek32(KOFF(Prescaler[1])), static_cast<uint32_t>(kRounds - 1));
}

using TrapDeathTest = TrapTest;

TEST_F(TrapDeathTest, FaultOutsideAnyWindowStillCrashes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static volatile uintptr_t where = 16;
        *reinterpret_cast<volatile int *>(where) = 1;
      },
      [](int status) {
        // Killed by the signal, or ended by a sanitizer's own report of it.
        return (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ||
               (WIFEXITED(status) && WEXITSTATUS(status) != 0);
      },
      "");
}

} // namespace

namespace {

// What the board does with a plain store, per kind of register.
TEST_F(TrapTest, BoardAnswersAStorePerKindOfRegister) {
  struct Row {
    const char *name;
    size_t off;
    uint32_t before;
    uint32_t written;
    uint32_t after;
  };
  const Row rows[] = {
      {"plain register holds the value", KOFF(Prescaler[3]), 0x1, 0xA5A5F00F, 0xA5A5F00F},
      {"Status is the board's", KOFF(Status), 0x00010020, 0, 0x00010020},
      {"FPGAVersion is the board's", KOFF(FPGAVersion), 0x12000001, 0xFFFFFFFF, 0x12000001},
      {"IrqFlag clears the ones written", KOFF(IrqFlag), 0x8000003F, 0x80000009, 0x00000036},
      {"Control clears trigger bits at once", KOFF(Control), 0, 0x800007F8, 0x80000310},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    poke32(r.off, r.before);
    *reinterpret_cast<volatile uint32_t *>(bytes(r.off)) = __builtin_bswap32(r.written);
    EXPECT_EQ(peek32(r.off), r.after);
  }
  takeTrace();
}

// A store wider than a register (flagged) that covers it whole is that
// register's write: each model acts on it as on a store of its own width.
TEST_F(TrapTest, AWiderStoreCoveringARegisterIsItsWrite) {
  struct Row {
    const char *name;
    size_t off;      // of the 8-byte store
    uint64_t stored; // big-endian: the register at off in the upper half
    size_t pokeOff;
    uint32_t poked;
    size_t reg;
    uint32_t after;
  };
  const Row rows[] = {
      {"IrqFlag clears the ones written", KOFF(IrqFlag), 0x00000009'00000000, KOFF(IrqFlag), 0x3F,
       KOFF(IrqFlag), 0x36},
      {"Control clears trigger bits", KOFF(Status), 0x00000000'800007F8, KOFF(Control), 0, KOFF(Control),
       0x80000310},
      {"pulse Control keeps PULSEOUT the board's", KOFF(Pulse[2].Control),
       uint64_t{EVR_PULSE_PULSEOUT | EVR_PULSE_ENA} << 32, KOFF(Pulse[2].Control), 0, KOFF(Pulse[2].Control),
       EVR_PULSE_ENA},
      {"GPIOOut drives the output pins", KOFF(GPIOOut), 0x00000005'00000000, KOFF(GPIODir), 0xF, KOFF(GPIOIn),
       0x5},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    poke32(r.pokeOff, r.poked);
    *reinterpret_cast<volatile uint64_t *>(bytes(r.off)) = __builtin_bswap64(r.stored);
    EXPECT_EQ(peek32(r.reg), r.after);
  }
  EXPECT_EQ(kelsim_violations(), std::size(rows));
  kelsim_violations_clear();
  takeTrace();
}

} // namespace
