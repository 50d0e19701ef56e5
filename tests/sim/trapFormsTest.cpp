// The access trap carries out each instruction form as the CPU would: the
// destination register with its partial-register rules, an address register
// that is also data, and bytes of an access that lie outside the window.
#include <cpuid.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "simBoard.h"

using namespace kel::test;

namespace {

// The forms below need 8-byte and 16-byte accesses, so the fixture opens the whole window, which
// reaches GTXMem, instead of the default one. The length must match what the open call maps.
class TrapFormsTest : public SimBoard {
protected:
  int openWindow(KelErRegs **regs, const char *node) override { return EvrTgOpen(regs, node); }
  int windowLength() const override { return EVR_TG_MEM_WINDOW; }
};

// Eight board bytes with their top bits set, so that sign extension shows.
constexpr uint8_t kPattern[8] = {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8};
constexpr uint64_t kMem = 0xF8E7D6C5B4A39281; // the pattern as the CPU loads it

// One instruction form with its expected results. The expectations are functions of the address
// because several forms use the address register as data too: after movb (%rax),%al the upper 56
// bits of rax are still those of the address.
struct Form {
  const char *name;
  // Runs the instruction on p; what the register of interest holds after.
  uint64_t (*run)(volatile uint8_t *p);
  uint64_t (*reg)(uint64_t p);
  uint64_t (*mem)(uint64_t p); // the eight bytes after, as the CPU loads them
  // A form that reads and writes back counts 2, and a string instruction counts one for each byte
  // it gets to.
  unsigned traced;             // accesses in the trace
};

uint64_t addr(volatile uint8_t *p) { return reinterpret_cast<uint64_t>(p); }
// The memory expectation of forms that only load: the pattern must still be there.
uint64_t unchanged(uint64_t) { return kMem; }

// Each run function fixes its registers by constraint, so that exactly the named encoding meets
// the trap. The "memory" clobber keeps the compiler from moving other memory accesses across the
// instruction.
const Form kForms[] = {
    {"movb (%rax),%al",
     [](volatile uint8_t *p) {
       // The address goes in and the result comes out in the same register, so a trap that wrote
       // the destination before it had finished with the address would go wrong here.
       uint64_t r = addr(p);
       asm volatile("movb (%%rax), %%al" : "+a"(r)::"memory");
       return r;
     },
     [](uint64_t p) { return (p & ~0xFFul) | 0x81; }, unchanged, 1},
    {"movw (%rax),%ax",
     [](volatile uint8_t *p) {
       uint64_t r = addr(p);
       asm volatile("movw (%%rax), %%ax" : "+a"(r)::"memory");
       return r;
     },
     [](uint64_t p) { return (p & ~0xFFFFul) | 0x9281; }, unchanged, 1},
    {"movl (%rax),%eax clears the upper half",
     [](volatile uint8_t *p) {
       uint64_t r = addr(p);
       asm volatile("movl (%%rax), %%eax" : "+a"(r)::"memory");
       return r;
     },
     [](uint64_t) { return 0xB4A39281ul; }, unchanged, 1},
    {"movq (%rax),%rax",
     [](volatile uint8_t *p) {
       uint64_t r = addr(p);
       asm volatile("movq (%%rax), %%rax" : "+a"(r)::"memory");
       return r;
     },
     [](uint64_t) { return kMem; }, unchanged, 1},
    {"movb (%rbx),%ah keeps the rest of rax",
     [](volatile uint8_t *p) {
       // The other bytes are distinct so that any disturbed one shows: ah is bits 8 to 15, so only
       // 0x77 becomes 0x81, giving 0x1122334455668188.
       uint64_t r = 0x1122334455667788;
       asm volatile("movb (%1), %%ah" : "+a"(r) : "b"(p) : "memory");
       return r;
     },
     [](uint64_t) { return 0x1122334455668188ul; }, unchanged, 1},
    {"movsbq",
     [](volatile uint8_t *p) {
       uint64_t r;
       asm volatile("movsbq (%1), %0" : "=r"(r) : "r"(p) : "memory");
       return r;
     },
     [](uint64_t) { return 0xFFFFFFFFFFFFFF81ul; }, unchanged, 1},
    {"movzwl",
     [](volatile uint8_t *p) {
       // Starts as all ones, so the upper half reads zero only if the 32-bit destination really
       // cleared it.
       uint64_t r = ~0ul;
       asm volatile("movzwl (%1), %k0" : "+r"(r) : "r"(p) : "memory");
       return r;
     },
     [](uint64_t) { return 0x9281ul; }, unchanged, 1},
    {"movslq",
     [](volatile uint8_t *p) {
       uint64_t r;
       asm volatile("movslq (%1), %0" : "=r"(r) : "r"(p) : "memory");
       return r;
     },
     [](uint64_t) { return 0xFFFFFFFFB4A39281ul; }, unchanged, 1},
    {"addq (%rax),%rax",
     [](volatile uint8_t *p) {
       // The sum needs the old rax both as address and as addend, and wraps modulo 2^64.
       uint64_t r = addr(p);
       asm volatile("addq (%%rax), %%rax" : "+a"(r)::"memory", "cc");
       return r;
     },
     [](uint64_t p) { return p + kMem; }, unchanged, 1},
    {"xchgq %rax,(%rax)",
     [](volatile uint8_t *p) {
       // The address itself is what gets stored, so the board must hold p afterwards while rax
       // holds the pattern. The exchange is traced as a read and a write.
       uint64_t r = addr(p);
       asm volatile("xchgq %%rax, (%%rax)" : "+a"(r)::"memory");
       return r;
     },
     [](uint64_t) { return kMem; }, [](uint64_t p) { return p; }, 2},
    {"movq %rax,(%rax)",
     [](volatile uint8_t *p) {
       uint64_t r = addr(p);
       asm volatile("movq %%rax, (%%rax)" ::"a"(r) : "memory");
       return r;
     },
     [](uint64_t p) { return p; }, [](uint64_t p) { return p; }, 1},
    {"movw %ax,(%rax)",
     [](volatile uint8_t *p) {
       uint64_t r = addr(p);
       asm volatile("movw %%ax, (%%rax)" ::"a"(r) : "memory");
       return r;
     },
     [](uint64_t p) { return p; }, [](uint64_t p) { return (kMem & ~0xFFFFul) | (p & 0xFFFF); }, 1},
    {"movb %ah,(%rbx)",
     [](volatile uint8_t *p) {
       // With rax at 0x4200, ah is 0x42 and al is 0. Storing 0 would mean the trap took the low
       // byte register by mistake.
       asm volatile("movb %%ah, (%%rbx)" ::"a"(0x4200), "b"(p) : "memory");
       return 0ul;
     },
     [](uint64_t) { return 0ul; }, [](uint64_t) { return (kMem & ~0xFFul) | 0x42; }, 1},
    {"movq $-2 sign-extends its immediate",
     [](volatile uint8_t *p) {
       asm volatile("movq $-2, (%0)" ::"r"(p) : "memory");
       return 0ul;
     },
     [](uint64_t) { return 0ul; }, [](uint64_t) { return 0xFFFFFFFFFFFFFFFEul; }, 1},
    {"movd to xmm clears the rest",
     [](volatile uint8_t *p) {
       uint64_t r;
       // xmm0 is first filled with ones, so that bits 32 to 63, which movq brings back, are zero
       // only if movd cleared them.
       asm volatile("pcmpeqd %%xmm0, %%xmm0\n\tmovd (%1), %%xmm0\n\tmovq %%xmm0, %0"
                    : "=r"(r)
                    : "r"(p)
                    : "xmm0", "memory");
       return r;
     },
     [](uint64_t) { return 0xB4A39281ul; }, unchanged, 1},
    {"movdqu load and store",
     [](volatile uint8_t *p) {
       uint64_t r;
       // Doubling between load and store makes the stored value differ from the loaded one. paddq
       // adds each 64-bit half separately, so the low half is kMem * 2 with its top carry lost,
       // whatever the upper eight bytes hold.
       asm volatile("movdqu (%1), %%xmm1\n\tpaddq %%xmm1, %%xmm1\n\tmovdqu %%xmm1, (%1)\n\tmovq %%xmm1, %0"
                    : "=r"(r)
                    : "r"(p)
                    : "xmm1", "memory");
       return r;
     },
     [](uint64_t) { return kMem * 2; }, [](uint64_t) { return kMem * 2; }, 2},
    {"rep movsb from the board, one access a byte",
     [](volatile uint8_t *p) {
       uint8_t local[8];
       const volatile uint8_t *src = p;
       uint8_t *dst = local;
       size_t n = sizeof local;
       // rsi, rdi and rcx are in-out operands because the instruction advances all three. The copy
       // in local shows that every byte came from the right place in the right order.
       asm volatile("rep movsb" : "+S"(src), "+D"(dst), "+c"(n)::"memory");
       uint64_t r;
       memcpy(&r, local, sizeof r);
       return r;
     },
     [](uint64_t) { return kMem; }, unchanged, 8},
    {"repe cmpsb stops at the first difference",
     [](volatile uint8_t *p) {
       // Differs from the pattern in the fourth byte only, 0x00 against 0xB4. The comparison stops
       // after that byte has been counted, so rcx goes from 8 to 4 and the board sees 4 reads.
       const uint8_t local[8] = {0x81, 0x92, 0xA3, 0x00, 0xC5, 0xD6, 0xE7, 0xF8};
       const volatile uint8_t *a = p;
       const uint8_t *b = local;
       uint64_t n = sizeof local;
       asm volatile("repe cmpsb" : "+S"(a), "+D"(b), "+c"(n)::"memory", "cc");
       return n;
     },
     [](uint64_t) { return 4ul; }, unchanged, 4},
    {"orl $1 (stepped)",
     [](volatile uint8_t *p) {
       // A read-modify-write on memory: the trace must show both the read and the write back.
       asm volatile("orl $1, (%0)" ::"r"(p) : "memory", "cc");
       return 0ul;
     },
     [](uint64_t) { return 0ul; }, [](uint64_t) { return kMem | 1; }, 2},
};

// The feature bit is in ecx of CPUID leaf 1. __get_cpuid returns 0 if the CPU lacks the leaf, in
// which case the registers are not looked at.
bool hasMovbe() {
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_MOVBE);
}

// Lays the pattern afresh for each form, runs it, then checks the register, the memory and the
// number of accesses. A form's stores therefore cannot leak into the next one.
TEST_F(TrapFormsTest, EveryFormAsTheCpuWouldCarryItOut) {
  const uint32_t off = KOFF(GTXMem) + 0x100;
  volatile uint8_t *p = reinterpret_cast<volatile uint8_t *>(pEr) + off;
  for (const Form &f : kForms) {
    SCOPED_TRACE(f.name);
    // Sixteen bytes, not eight, because movdqu reaches that far.
    for (unsigned i = 0; i < 16; ++i)
      kelsim_poke8(board, off + i, kPattern[i % 8]);
    // Only the accesses of the form itself may be counted below.
    kelsim_trace_clear();
    EXPECT_EQ(f.run(p), f.reg(addr(p)));
    uint64_t after = 0;
    // Goes from the highest byte down, so that byte 0 ends up lowest, as in a little-endian load.
    // The peeks come before the trace is counted, which works because they add no rows to it.
    for (unsigned i = 8; i-- > 0;)
      after = (after << 8) | kelsim_peek8(board, off + i);
    EXPECT_EQ(after, f.mem(addr(p)));
    EXPECT_EQ(takeTrace().size(), f.traced);
  }
}

TEST_F(TrapFormsTest, ABranchThroughTheBoardGoesWhereTheBoardSays) {
  volatile uint8_t *p = reinterpret_cast<volatile uint8_t *>(pEr) + KOFF(GTXMem);
  uint64_t skipped;
  // Stores the address of label 1 on the board and jumps through it, which makes two accesses.
  // Falling through instead would set eax to 1. The early clobber on eax matters: without it the
  // compiler could put p there, and the xorl would destroy it before the jump.
  asm volatile("lea 1f(%%rip), %%rcx\n\t"
               "movq %%rcx, (%1)\n\t"
               "xorl %%eax, %%eax\n\t"
               "jmp *(%1)\n\t"
               "movl $1, %%eax\n"
               "1:"
               : "=&a"(skipped)
               : "r"(p)
               : "rcx", "memory");
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(takeTrace().size(), 2u);
}

TEST_F(TrapFormsTest, MovbeSwapsBothWays) {
  if (!hasMovbe())
    GTEST_SKIP() << "no movbe on this CPU";
  const uint32_t off = KOFF(GTXMem) + 0x200;
  volatile uint8_t *p = reinterpret_cast<volatile uint8_t *>(pEr) + off;
  // The board keeps the bytes as 11 22 33 44, which a plain load would give as 0x44332211. movbe
  // swaps them, so both directions agree with the simulator's own view of the value.
  kelsim_poke32(board, off, 0x11223344);
  uint32_t r;
  asm volatile("movbe (%1), %0" : "=r"(r) : "r"(p) : "memory");
  EXPECT_EQ(r, 0x11223344u);
  asm volatile("movbe %0, (%1)" ::"r"(0xA1B2C3D4u), "r"(p) : "memory");
  EXPECT_EQ(kelsim_peek32(board, off), 0xA1B2C3D4u);
  takeTrace();
}

// Stores that pick their bytes, and compress/expand forms, on the register
// file: each reaches only what it selects, where the CPU puts it.
class SelectingFormsTest : public SimBoard {};

// Mask bytes 4..7 set: of 16 bytes at IrqFlag, IrqEnable alone.
constexpr uint8_t kIrqEnableBytes[16] = {0, 0, 0, 0, 0x80, 0x80, 0x80, 0x80};
// The board's HB flag as a store of the CPU's puts it into the window.
const uint32_t kHbRaw = __builtin_bswap32(EVR_IRQ_HB);

// The expected access carries a value of 0 as a filler. irqFlag shows the side effect on the
// neighbouring register: writing a flag's bit to IrqFlag clears it, so an unwanted store there can
// lose a pending flag.
struct SelectingForm {
  const char *name;
  bool (*supported)();
  void (*run)(volatile KelErRegs *r);
  Access only;      // the one access (its value not compared)
  uint32_t irqFlag; // IrqFlag after, of HB and VIO pending before
};

// The destination is implicit in rdi, hence the "D" constraint. xmm0 holds the zeros to store and
// xmm1 the mask, where the top bit of each byte selects it.
void maskmovdqu(volatile KelErRegs *r) {
  asm volatile("pxor %%xmm0, %%xmm0\n\t"
               "movdqu (%1), %%xmm1\n\t"
               "maskmovdqu %%xmm1, %%xmm0"
               :
               : "D"(&r->IrqFlag), "r"(kIrqEnableBytes)
               : "xmm0", "xmm1", "memory");
}

// The target attribute permits AVX in this function alone. It must run only after the table's
// support check has passed.
__attribute__((target("avx"))) void vmaskmovdqu(volatile KelErRegs *r) {
  asm volatile("vpxor %%xmm0, %%xmm0, %%xmm0\n\t"
               "vmovdqu (%1), %%xmm1\n\t"
               "vmaskmovdqu %%xmm1, %%xmm0"
               :
               : "D"(&r->IrqFlag), "r"(kIrqEnableBytes)
               : "xmm0", "xmm1", "memory");
}

// The 8-byte variant uses the first half of the mask, which still covers IrqEnable. emms is needed
// at the end because the MMX registers share state with the x87 unit, and later floating-point
// code would find its stack full.
void maskmovq(volatile KelErRegs *r) {
  asm volatile("movq (%1), %%mm1\n\t"
               "pxor %%mm0, %%mm0\n\t"
               "maskmovq %%mm1, %%mm0\n\t"
               "emms"
               :
               : "D"(&r->IrqFlag), "r"(kIrqEnableBytes)
               : "mm0", "mm1", "memory");
}

// Element 3 selected: stored at the address itself, the first element.
__attribute__((target("avx512f"))) void vpcompressd(volatile KelErRegs *r) {
  // Every element holds the HB flag, so only the place of the store tells right from wrong: mask 1
  // << 3 selects element 3, which goes to IrqFlag and not 12 bytes on. The doubled percent signs
  // and escaped braces are how an asm template spells the mask operand.
  asm volatile("vpbroadcastd %1, %%zmm16\n\t"
               "kmovw %2, %%k1\n\t"
               "vpcompressd %%zmm16, (%0)%{%%k1%}"
               :
               : "r"(&r->IrqFlag), "r"(kHbRaw), "r"(1u << 3)
               : "xmm16", "k1", "memory");
}

// Element 2 selected: loaded from the address itself, not 8 bytes on.
__attribute__((target("avx512f"))) void vpexpandd(volatile KelErRegs *r) {
  // Mask 1 << 2 fills element 2 from the first four bytes in memory, and the zeroing form clears
  // the others, so FIFOSeconds is the one register read.
  asm volatile("kmovw %1, %%k1\n\t"
               "vpexpandd (%0), %%zmm16%{%%k1%}%{z%}"
               :
               : "r"(&r->FIFOSeconds), "r"(1u << 2)
               : "xmm16", "k1", "memory");
}

// The support checks run before the form does, since an unsupported instruction would raise
// SIGILL.
const SelectingForm kSelectingForms[] = {
    {"maskmovdqu", [] { return true; }, maskmovdqu, W32(KOFF(IrqEnable), 0), EVR_IRQ_HB | EVR_IRQ_VIO},
    {"vmaskmovdqu", [] { return __builtin_cpu_supports("avx") != 0; }, vmaskmovdqu, W32(KOFF(IrqEnable), 0),
     EVR_IRQ_HB | EVR_IRQ_VIO},
    {"maskmovq", [] { return true; }, maskmovq, W32(KOFF(IrqEnable), 0), EVR_IRQ_HB | EVR_IRQ_VIO},
    {"vpcompressd", [] { return __builtin_cpu_supports("avx512f") != 0; }, vpcompressd, W32(KOFF(IrqFlag), 0),
     EVR_IRQ_VIO},
    {"vpexpandd", [] { return __builtin_cpu_supports("avx512f") != 0; }, vpexpandd, R32(KOFF(FIFOSeconds), 0),
     EVR_IRQ_HB | EVR_IRQ_VIO},
};

TEST_F(SelectingFormsTest, EachReachesOnlyTheBytesItSelects) {
  for (const SelectingForm &f : kSelectingForms) {
    SCOPED_TRACE(f.name);
    if (!f.supported())
      continue;
    // Both flags are made pending again for each form, as vpcompressd clears HB.
    poke32(KOFF(IrqFlag), EVR_IRQ_HB | EVR_IRQ_VIO);
    kelsim_trace_clear();
    f.run(pEr);
    std::vector<Access> trace = takeTrace();
    for (Access &a : trace)
      a.value = 0;
    // Compares the whole list, so an extra access to a neighbour fails just as a wrong offset or
    // width does.
    EXPECT_EQ(trace, std::vector<Access>{f.only});
    EXPECT_EQ(peek32(KOFF(IrqFlag)), f.irqFlag);
  }
}

// A window of the whole register file at a place of the test's choosing, with
// a page of the test's own memory right below and right above its
// reservation (the window and its guard).
class ReservationEdges : public ::testing::Test {
protected:
  // The window plus its 64 KiB guard. The area is laid out as one page of the test's, then this
  // reservation, then another page of the test's.
  static constexpr size_t kReserved = EVR_TG_MEM_WINDOW + 0x10000;
  static constexpr size_t kPage = 4096;

  void SetUp() override {
    kelsim_reset();
    board = kelsim_add_node(kNode);
    ASSERT_GE(board, 0);
    fd = open(kNode, O_RDWR);
    ASSERT_GE(fd, 0);
    // Finds a free range large enough for all three parts. It is released again at once, so that
    // the window and the pages can be mapped into it one by one.
    area = static_cast<uint8_t *>(
        mmap(nullptr, kReserved + 2 * kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    munmap(area, kReserved + 2 * kPage);
    // Without MAP_FIXED the address is only a hint, so the result has to be checked.
    void *w = mmap(area + kPage, EVR_TG_MEM_WINDOW, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_EQ(w, area + kPage) << "the window did not go where it was asked";
    window = static_cast<volatile uint8_t *>(w);
    // MAP_FIXED_NOREPLACE fails if the range is taken, where plain MAP_FIXED would silently
    // replace what is mapped there.
    ASSERT_EQ(
        mmap(area, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0),
        area);
    ASSERT_EQ(mmap(area + kPage + kReserved, kPage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0),
              area + kPage + kReserved);
    // The last four bytes before the window; above is the first byte after the guard. The markers
    // there show which bytes an access across an edge really reached.
    below = area + kPage - 4;
    above = area + kPage + kReserved;
    memcpy(below, "\x11\x22\x33\x44", 4);
    memcpy(above, "\x55\x66\x77\x88", 4);
  }

  void TearDown() override {
    munmap(const_cast<uint8_t *>(window), EVR_TG_MEM_WINDOW);
    munmap(area, kPage);
    munmap(area + kPage + kReserved, kPage);
    close(fd);
    kelsim_violations_clear();
  }

  // Expects exactly one violation and clears it, so call it once after each faulty access. The
  // record starts zeroed.
  kelsim_violation onlyViolation() {
    EXPECT_EQ(kelsim_violations(), 1u);
    kelsim_violation v{};
    kelsim_violation_get(0, &v);
    kelsim_violations_clear();
    return v;
  }

  int board = -1;
  int fd = -1;
  uint8_t *area = nullptr;
  volatile uint8_t *window = nullptr;
  uint8_t *below = nullptr;
  uint8_t *above = nullptr;
};

TEST_F(ReservationEdges, AnAccessOverTheEndReachesTheMemoryBeyondNotTheSimulator) {
  // Four bytes lie in the guard and four in the page above. Those are 55 66 77 88, which become
  // the upper half 0x88776655 of the load.
  volatile uint64_t *last = reinterpret_cast<volatile uint64_t *>(window + kReserved - 4);
  // The guard reads zero; the next four bytes are the page above.
  EXPECT_EQ(*last, 0x8877665500000000ul);
  kelsim_violation v = onlyViolation();
  EXPECT_EQ(v.kind, KELSIM_V_OUTSIDE);
  EXPECT_EQ(v.off, kReserved - 4);
  EXPECT_EQ(v.width, 8u);

  *last = ~0ul;
  EXPECT_EQ(memcmp(above, "\xff\xff\xff\xff", 4), 0);
  EXPECT_EQ(onlyViolation().write, 1);
  // The simulator's own data is untouched: the node is still there.
  const int again = open(kNode, O_RDWR);
  EXPECT_GE(again, 0);
  close(again);
  // The half of the write that fell into the guard left nothing behind: the offset still reads
  // zero.
  EXPECT_EQ(kelsim_peek32(board, static_cast<uint32_t>(kReserved - 4)), 0u);
}

TEST_F(ReservationEdges, AnAccessFromBelowTheWindowIsFlaggedAndCarriedOut) {
  kelsim_poke8(board, 0, 0xAB);
  kelsim_poke8(board, 1, 0xCD);
  // Two bytes come from the page below, 33 44, and two from the board, AB CD, which load as
  // 0xCDAB4433. The violation's offset is unsigned, so -2 appears wrapped.
  EXPECT_EQ(*reinterpret_cast<volatile uint32_t *>(window - 2), 0xCDAB4433u);
  const kelsim_violation v = onlyViolation();
  EXPECT_EQ(v.kind, KELSIM_V_OUTSIDE);
  EXPECT_EQ(v.off, 0xFFFFFFFEu); // -2
  EXPECT_EQ(v.width, 4u);
}

using ReservationEdgesDeathTest = ReservationEdges;

// The page above is unmapped in the child process only, so the parent's TearDown still finds its
// mappings. Reaching _exit(0) means that the access did not fault, and fails the test.
TEST_F(ReservationEdgesDeathTest, AnAccessOverTheEndIntoNothingFaultsAsTheKernelWould) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        munmap(above, kPage);
        (void)*reinterpret_cast<volatile uint64_t *>(window + kReserved - 4);
        _exit(0);
      },
      [](int status) {
        // Death by SIGSEGV is the plain outcome; a non-zero exit is accepted for a sanitizer that
        // reports the fault and ends the process itself.
        return (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ||
               (WIFEXITED(status) && WEXITSTATUS(status) != 0);
      },
      "");
}

} // namespace
