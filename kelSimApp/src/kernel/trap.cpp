// trap.cpp - the access trap: fault, decode, carry the access out against the
// device behind the window.
//
// A plain load or store (mov of any width, movzx, movsx, movbe, the plain SSE
// moves) is carried out in the fault handler itself: the device's bytes go
// into the destination register, or the source into the device, and the
// instruction pointer moves past the instruction. Any other instruction runs
// once from a copy page with its address register pointed at the device's
// bytes, and a fault on the page behind the copy ends it (see "Stepped").
//
// Both handlers run with every other signal blocked (glibc's own included)
// and call only async-signal-safe code: no allocation, no stdio, no locks but
// the device's. They leave errno as they found it.
#include "trap.h"

#include <Zydis/Zydis.h>
#include <cpuid.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "trapSignals.h"

namespace kelsim {

namespace {

TrapDevice *device;

// Windows ----------------------------------------------------------------------

// A window is the part [lo, hi) of a reservation that is still mapped: munmap
// and mprotect of part of a mapping split it, as the kernel splits the
// mapping. Offsets are from the reservation's base, the board's offset 0.
struct Window {
  uintptr_t base;
  uintptr_t lo, hi;
  size_t mapped;   // the length the program mapped
  size_t reserved; // from base: the mapped length and the guard behind it
  int id;
  int prot;      // the program's protection of this part
  bool writable; // a protection with PROT_WRITE may be set
  bool used;
};

Window windows[kMaxWindows];
// One past the highest slot in use: the slots that a fault looks at.
int windowTop;
// The span of every window, for a look without the device: a call that
// copies user memory outside it needs no more.
std::atomic<uintptr_t> windowsLow{UINTPTR_MAX};
std::atomic<uintptr_t> windowsHigh{0};

void updateWindowSpan() {
  uintptr_t low = UINTPTR_MAX, high = 0;
  for (int i = 0; i < windowTop; ++i) {
    if (!windows[i].used)
      continue;
    low = windows[i].lo < low ? windows[i].lo : low;
    high = windows[i].hi > high ? windows[i].hi : high;
  }
  windowsLow.store(low, std::memory_order_relaxed);
  windowsHigh.store(high, std::memory_order_relaxed);
}

// The window whose part [addr, addr + width) overlaps.
const Window *findWindow(uintptr_t addr, size_t width) {
  for (int i = 0; i < windowTop; ++i) {
    const Window &w = windows[i];
    if (w.used && addr < w.hi && addr + width > w.lo)
      return &w;
  }
  return nullptr;
}

bool permits(const Window &w, bool read, bool write) {
  return (!read || (w.prot & PROT_READ)) && (!write || (w.prot & PROT_WRITE));
}

Window *freeWindow() {
  for (Window &w : windows) {
    if (!w.used) {
      const int i = static_cast<int>(&w - windows);
      windowTop = i + 1 > windowTop ? i + 1 : windowTop;
      return &w;
    }
  }
  return nullptr;
}

// Splits the window part that holds at (strictly inside) in two; false if
// no slot is left.
bool splitAt(uintptr_t at) {
  for (int i = 0; i < windowTop; ++i) {
    Window &w = windows[i];
    if (!w.used || at <= w.lo || at >= w.hi)
      continue;
    Window *upper = freeWindow();
    if (upper == nullptr)
      return false;
    *upper = w;
    upper->lo = at;
    w.hi = at;
    return true;
  }
  return true;
}

// How many slots splitting [addr, addr + len) at both ends needs.
int splitsNeeded(uintptr_t addr, size_t len) {
  int n = 0;
  for (int i = 0; i < windowTop; ++i) {
    const Window &w = windows[i];
    if (w.used)
      n += (addr > w.lo && addr < w.hi) + (addr + len > w.lo && addr + len < w.hi);
  }
  return n;
}

int freeSlots() {
  int n = 0;
  for (const Window &w : windows)
    n += !w.used;
  return n;
}

// Registers ----------------------------------------------------------------------

struct Gpr {
  ZydisRegister reg;
  int greg;
};

constexpr Gpr kGprs[] = {
    {ZYDIS_REGISTER_RAX, REG_RAX}, {ZYDIS_REGISTER_RCX, REG_RCX}, {ZYDIS_REGISTER_RDX, REG_RDX},
    {ZYDIS_REGISTER_RBX, REG_RBX}, {ZYDIS_REGISTER_RSP, REG_RSP}, {ZYDIS_REGISTER_RBP, REG_RBP},
    {ZYDIS_REGISTER_RSI, REG_RSI}, {ZYDIS_REGISTER_RDI, REG_RDI}, {ZYDIS_REGISTER_R8, REG_R8},
    {ZYDIS_REGISTER_R9, REG_R9},   {ZYDIS_REGISTER_R10, REG_R10}, {ZYDIS_REGISTER_R11, REG_R11},
    {ZYDIS_REGISTER_R12, REG_R12}, {ZYDIS_REGISTER_R13, REG_R13}, {ZYDIS_REGISTER_R14, REG_R14},
    {ZYDIS_REGISTER_R15, REG_R15},
};

// Zydis register -> ucontext general register; -1 when it is no GPR.
int gregOf(ZydisRegister reg) {
  const ZydisRegister full = ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LONG_64, reg);
  for (const Gpr &g : kGprs)
    if (g.reg == full)
      return g.greg;
  return -1;
}

bool isHighByte(ZydisRegister reg) {
  return reg == ZYDIS_REGISTER_AH || reg == ZYDIS_REGISTER_CH || reg == ZYDIS_REGISTER_DH ||
         reg == ZYDIS_REGISTER_BH;
}

unsigned bitsOf(ZydisRegister reg) { return ZydisRegisterGetWidth(ZYDIS_MACHINE_MODE_LONG_64, reg); }

// A general register as the CPU reads it: AH is bits 15..8 of rax.
uint64_t readGpr(const greg_t *gregs, ZydisRegister reg) {
  const uint64_t full = static_cast<uint64_t>(gregs[gregOf(reg)]);
  return isHighByte(reg) ? (full >> 8) & 0xFF : full;
}

// A general register as the CPU writes it: a 32-bit destination clears the
// upper half, an 8- or 16-bit one keeps the other bits.
void writeGpr(greg_t *gregs, ZydisRegister reg, uint64_t value) {
  greg_t &g = gregs[gregOf(reg)];
  const uint64_t old = static_cast<uint64_t>(g);
  switch (bitsOf(reg)) {
  case 64:
    g = static_cast<greg_t>(value);
    break;
  case 32:
    g = static_cast<greg_t>(value & 0xFFFFFFFFu);
    break;
  case 16:
    g = static_cast<greg_t>((old & ~uint64_t(0xFFFF)) | (value & 0xFFFF));
    break;
  default:
    if (isHighByte(reg))
      g = static_cast<greg_t>((old & ~uint64_t(0xFF00)) | ((value & 0xFF) << 8));
    else
      g = static_cast<greg_t>((old & ~uint64_t(0xFF)) | (value & 0xFF));
    break;
  }
}

// The 16 bytes of xmm0..xmm15 in the signal frame (the legacy area of the
// saved state, which the kernel restores at the handler's return).
uint8_t *xmmBytes(ucontext_t *uc, ZydisRegister reg) {
  if (reg < ZYDIS_REGISTER_XMM0 || reg > ZYDIS_REGISTER_XMM15 || uc->uc_mcontext.fpregs == nullptr)
    return nullptr;
  return reinterpret_cast<uint8_t *>(&uc->uc_mcontext.fpregs->_xmm[reg - ZYDIS_REGISTER_XMM0]);
}

bool effectiveAddress(const ZydisDecodedOperand &op, const ZydisDecodedInstruction &ins, const greg_t *gregs,
                      uintptr_t *ea) {
  if (op.mem.segment == ZYDIS_REGISTER_FS || op.mem.segment == ZYDIS_REGISTER_GS)
    return false;
  uintptr_t a = static_cast<uintptr_t>(op.mem.disp.value);
  if (op.mem.base == ZYDIS_REGISTER_RIP) {
    a += static_cast<uintptr_t>(gregs[REG_RIP]) + ins.length;
  } else if (op.mem.base != ZYDIS_REGISTER_NONE) {
    const int g = gregOf(op.mem.base);
    if (g < 0)
      return false;
    a += static_cast<uintptr_t>(gregs[g]);
  }
  if (op.mem.index != ZYDIS_REGISTER_NONE) {
    const int g = gregOf(op.mem.index);
    if (g < 0)
      return false;
    a += static_cast<uintptr_t>(gregs[g]) * op.mem.scale;
  }
  if (ins.address_width == 32)
    a &= 0xFFFFFFFFu;
  *ea = a;
  return true;
}

// The register that carries the window address of a memory operand.
ZydisRegister addressRegister(const ZydisDecodedOperand &op) {
  if (op.mem.base != ZYDIS_REGISTER_NONE && op.mem.base != ZYDIS_REGISTER_RIP)
    return op.mem.base;
  if (op.mem.index != ZYDIS_REGISTER_NONE && op.mem.scale == 1)
    return op.mem.index;
  return ZYDIS_REGISTER_NONE;
}

// The accesses of an instruction --------------------------------------------------

constexpr int kMaxOps = 4;
constexpr unsigned kMaxWidth = 64;

// One memory operand of the instruction that lies (partly) in a window.
struct Operand {
  const ZydisDecodedOperand *op;
  TrapAccess access;
  uintptr_t ea;
  uint8_t *bytes; // the device's part, from prepare
  uint8_t old[kMaxWidth];
  // Bit i: byte i of the access is read or written. A masked vector access
  // leaves out the bytes of its masked elements.
  uint64_t touched;
};

struct Instruction {
  // The bytes decoded: the program's own, or the original ones of its file
  // where a debugger's breakpoint replaced the first.
  const uint8_t *code;
  uint8_t original[ZYDIS_MAX_INSTRUCTION_LENGTH];
  ZydisDecodedInstruction ins;
  ZydisDecodedOperand zops[ZYDIS_MAX_OPERAND_COUNT];
  Operand ops[kMaxOps];
  int nops;
  bool protectionFault; // refused by the program's protection of the window
};

TrapAccess accessOf(const Window &w, uintptr_t ea, unsigned width, bool read, bool write) {
  const int64_t at = static_cast<int64_t>(ea - w.base);
  const int64_t begin = at < 0 ? 0 : at;
  const int64_t end =
      at + width > static_cast<int64_t>(w.reserved) ? static_cast<int64_t>(w.reserved) : at + width;
  return {w.id,
          at,
          width,
          read,
          write,
          at < 0 || at + width > static_cast<int64_t>(w.mapped),
          static_cast<uint32_t>(begin),
          static_cast<unsigned>(end - begin)};
}

// A bit-test instruction with its bit number in a register reaches the
// operand-sized unit that the number selects, below or above the address.
int64_t bitTestDisplacement(const Instruction &in, const ZydisDecodedOperand &op, const greg_t *gregs) {
  switch (in.ins.mnemonic) {
  case ZYDIS_MNEMONIC_BT:
  case ZYDIS_MNEMONIC_BTS:
  case ZYDIS_MNEMONIC_BTR:
  case ZYDIS_MNEMONIC_BTC:
    break;
  default:
    return 0;
  }
  const ZydisDecodedOperand &bit = in.zops[1];
  if (&op != &in.zops[0] || bit.type != ZYDIS_OPERAND_TYPE_REGISTER || gregOf(bit.reg.value) < 0)
    return 0;
  const unsigned bits = op.size;
  const uint64_t raw = readGpr(gregs, bit.reg.value);
  const int64_t number = bits == 64   ? static_cast<int64_t>(raw)
                         : bits == 32 ? static_cast<int64_t>(static_cast<int32_t>(raw))
                                      : static_cast<int64_t>(static_cast<int16_t>(raw));
  const int64_t unit = number >= 0 ? number / bits : -((-number + bits - 1) / bits);
  return unit * static_cast<int64_t>(bits / 8);
}

// The xsave component of the signal frame (standard format, as the kernel
// writes it), or nullptr when the frame holds none.
const uint8_t *xsaveComponent(const ucontext_t *uc, unsigned component) {
  constexpr unsigned kMagicAt = 464, kHeaderAt = 512;
  constexpr uint32_t kXstateMagic = 0x46505853;
  const auto *area = reinterpret_cast<const uint8_t *>(uc->uc_mcontext.fpregs);
  if (area == nullptr)
    return nullptr;
  uint32_t magic;
  memcpy(&magic, area + kMagicAt, sizeof magic);
  uint64_t present;
  memcpy(&present, area + kHeaderAt, sizeof present);
  if (magic != kXstateMagic || !(present & (uint64_t(1) << component)))
    return nullptr;
  unsigned eax, ebx, ecx, edx;
  __cpuid_count(0xD, component, eax, ebx, ecx, edx);
  return eax == 0 ? nullptr : area + ebx;
}

constexpr unsigned kOpmaskComponent = 5;
constexpr unsigned kYmmHighComponent = 2;

// The elements of a masked vector access that it carries out, as bits;
// all of them for any other access.
uint64_t elementMask(const Instruction &in, const ucontext_t *uc, unsigned elements, bool *known) {
  *known = true;
  const ZydisRegister k = in.ins.avx.mask.reg;
  if (in.ins.encoding == ZYDIS_INSTRUCTION_ENCODING_EVEX && k > ZYDIS_REGISTER_K0 && k <= ZYDIS_REGISTER_K7) {
    const uint8_t *opmask = xsaveComponent(uc, kOpmaskComponent);
    uint64_t value = 0;
    if (opmask == nullptr)
      *known = false;
    else
      memcpy(&value, opmask + 8 * (k - ZYDIS_REGISTER_K0), sizeof value);
    return value;
  }
  switch (in.ins.mnemonic) {
  case ZYDIS_MNEMONIC_VMASKMOVPS:
  case ZYDIS_MNEMONIC_VMASKMOVPD:
  case ZYDIS_MNEMONIC_VPMASKMOVD:
  case ZYDIS_MNEMONIC_VPMASKMOVQ:
    break;
  default:
    return ~uint64_t(0);
  }
  // The mask is the sign bit of each element of a vector register.
  const ZydisDecodedOperand &m = in.zops[1];
  const bool ymm = m.reg.value >= ZYDIS_REGISTER_YMM0 && m.reg.value <= ZYDIS_REGISTER_YMM15;
  const unsigned index = ymm ? m.reg.value - ZYDIS_REGISTER_YMM0 : m.reg.value - ZYDIS_REGISTER_XMM0;
  uint8_t lanes[32];
  const uint8_t *low =
      xmmBytes(const_cast<ucontext_t *>(uc), static_cast<ZydisRegister>(ZYDIS_REGISTER_XMM0 + index));
  const uint8_t *high = ymm ? xsaveComponent(uc, kYmmHighComponent) : nullptr;
  if (m.type != ZYDIS_OPERAND_TYPE_REGISTER || index > 15 || low == nullptr || (ymm && high == nullptr)) {
    *known = false;
    return 0;
  }
  memcpy(lanes, low, 16);
  if (ymm)
    memcpy(lanes + 16, high + 16 * index, 16);
  const unsigned size = elements == 0 ? 0 : (ymm ? 32 : 16) / elements;
  uint64_t value = 0;
  for (unsigned e = 0; e < elements; ++e)
    if (lanes[(e + 1) * size - 1] & 0x80)
      value |= uint64_t(1) << e;
  return value;
}

// The 8 bytes of mm0..mm7 in the signal frame: the x87 area holds them in
// stack order, from the top of the stack.
const uint8_t *mmBytes(const ucontext_t *uc, ZydisRegister reg) {
  if (reg < ZYDIS_REGISTER_MM0 || reg > ZYDIS_REGISTER_MM7 || uc->uc_mcontext.fpregs == nullptr)
    return nullptr;
  constexpr unsigned kTopShift = 11, kTopMask = 7;
  const unsigned top = (uc->uc_mcontext.fpregs->swd >> kTopShift) & kTopMask;
  const unsigned physical = reg - ZYDIS_REGISTER_MM0;
  return reinterpret_cast<const uint8_t *>(
      uc->uc_mcontext.fpregs->_st[(physical - top) & kTopMask].significand);
}

// A byte-masked store (maskmovdqu, maskmovq) writes the bytes whose mask byte
// has its top bit set, and no other.
bool byteMaskedStore(const Instruction &in, const ucontext_t *uc, uint64_t *bytes, bool *known) {
  if (in.ins.mnemonic != ZYDIS_MNEMONIC_MASKMOVDQU && in.ins.mnemonic != ZYDIS_MNEMONIC_VMASKMOVDQU &&
      in.ins.mnemonic != ZYDIS_MNEMONIC_MASKMOVQ)
    return false;
  const ZydisDecodedOperand &m = in.zops[1];
  const bool mmx = in.ins.mnemonic == ZYDIS_MNEMONIC_MASKMOVQ;
  const uint8_t *mask = m.type != ZYDIS_OPERAND_TYPE_REGISTER ? nullptr
                        : mmx                                 ? mmBytes(uc, m.reg.value)
                              : xmmBytes(const_cast<ucontext_t *>(uc), m.reg.value);
  *bytes = 0;
  *known = mask != nullptr;
  for (unsigned i = 0; *known && i < (mmx ? 8u : 16u); ++i)
    if (mask[i] & 0x80)
      *bytes |= uint64_t(1) << i;
  return true;
}

// A compress store or an expand load reaches as many consecutive elements
// from its address as its mask selects, whichever they are.
bool compressOrExpand(const ZydisDecodedInstruction &ins) {
  switch (ins.mnemonic) {
  case ZYDIS_MNEMONIC_VPCOMPRESSB:
  case ZYDIS_MNEMONIC_VPCOMPRESSW:
  case ZYDIS_MNEMONIC_VPCOMPRESSD:
  case ZYDIS_MNEMONIC_VPCOMPRESSQ:
  case ZYDIS_MNEMONIC_VCOMPRESSPS:
  case ZYDIS_MNEMONIC_VCOMPRESSPD:
  case ZYDIS_MNEMONIC_VPEXPANDB:
  case ZYDIS_MNEMONIC_VPEXPANDW:
  case ZYDIS_MNEMONIC_VPEXPANDD:
  case ZYDIS_MNEMONIC_VPEXPANDQ:
  case ZYDIS_MNEMONIC_VEXPANDPS:
  case ZYDIS_MNEMONIC_VEXPANDPD:
    return true;
  default:
    return false;
  }
}

// The bytes of a memory operand that the instruction reads or writes.
uint64_t touchedBytes(const Instruction &in, const ZydisDecodedOperand &op, const ucontext_t *uc,
                      unsigned width, bool *known) {
  const uint64_t all = width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
  uint64_t selected;
  if (byteMaskedStore(in, uc, &selected, known))
    return selected & all;
  const unsigned elementBytes = op.element_size / 8;
  if (elementBytes == 0 || width % elementBytes != 0) {
    *known = true;
    return all;
  }
  uint64_t elements = elementMask(in, uc, width / elementBytes, known);
  if (compressOrExpand(in.ins)) {
    const unsigned count = width / elementBytes;
    const unsigned taken =
        __builtin_popcountll(count >= 64 ? elements : elements & ((uint64_t(1) << count) - 1));
    elements = taken >= 64 ? ~uint64_t(0) : (uint64_t(1) << taken) - 1;
  }
  uint64_t bytes = 0;
  for (unsigned e = 0; e < width / elementBytes; ++e)
    if (elements & (uint64_t(1) << e))
      bytes |= ((uint64_t(1) << elementBytes) - 1) << (e * elementBytes);
  return bytes & all;
}

// The memory operands of the instruction that lie in a window, into in.ops;
// false when there are more than the trap carries.
bool windowOperands(Instruction &in, const ucontext_t *uc) {
  const greg_t *gregs = uc->uc_mcontext.gregs;
  in.protectionFault = false;
  in.nops = 0;
  for (int i = 0; i < in.ins.operand_count; ++i) {
    const ZydisDecodedOperand &op = in.zops[i];
    if (op.type != ZYDIS_OPERAND_TYPE_MEMORY || op.mem.type != ZYDIS_MEMOP_TYPE_MEM)
      continue;
    uintptr_t ea;
    const unsigned width = op.size / 8;
    if (!effectiveAddress(op, in.ins, gregs, &ea))
      continue;
    ea += static_cast<uintptr_t>(bitTestDisplacement(in, op, gregs));
    const Window *w = findWindow(ea, width == 0 ? 1 : width);
    if (w == nullptr)
      continue;
    if (width == 0 || width > kMaxWidth || in.nops == kMaxOps)
      return false;
    const bool read = (op.actions & ZYDIS_OPERAND_ACTION_MASK_READ) != 0;
    const bool write = (op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) != 0;
    // What the program's protection of the window refuses faults as it would.
    if (!permits(*w, read, write)) {
      in.protectionFault = true;
      return false;
    }
    Operand &o = in.ops[in.nops++];
    o.op = &op;
    o.ea = ea;
    o.access = accessOf(*w, ea, width, read, write);
    bool known;
    o.touched = touchedBytes(in, op, uc, width, &known);
    if (!known)
      return false;
    // Every element masked: the operand touches no memory, so did not fault.
    if (o.touched == 0)
      --in.nops;
  }
  return true;
}

bool partlyOutside(const TrapAccess &a) { return a.len != a.width; }

// The runs of touched bytes of an operand, each one access of the device.
template <class F> void forEachRun(const Operand &o, F f) {
  const TrapAccess &a = o.access;
  if (o.touched == (a.width >= 64 ? ~uint64_t(0) : (uint64_t(1) << a.width) - 1)) {
    f(a, 0u);
    return;
  }
  for (unsigned i = 0; i < a.width;) {
    if (!(o.touched >> i & 1)) {
      ++i;
      continue;
    }
    unsigned n = 0;
    while (i + n < a.width && (o.touched >> (i + n) & 1))
      ++n;
    TrapAccess run = a;
    run.at += i;
    run.width = n;
    run.off += i;
    run.len = n;
    f(run, i);
    i += n;
  }
}

// Hands the operands to the device (reads first: a read-modify-write
// instruction reads before it writes) and keeps the bytes of the writes as
// they were.
void prepareOperands(Instruction &in) {
  for (int i = 0; i < in.nops; ++i) {
    Operand &o = in.ops[i];
    forEachRun(o, [&](const TrapAccess &run, unsigned at) { o.bytes = device->prepare(run) - at; });
  }
  for (int i = 0; i < in.nops; ++i)
    if (in.ops[i].access.write)
      memcpy(in.ops[i].old, in.ops[i].bytes, in.ops[i].access.len);
}

void writtenOperand(const Operand &o) {
  forEachRun(o, [&](const TrapAccess &run, unsigned at) { device->written(run, o.old + at); });
}

// The process's own memory, read or written by the kernel's copy (the system
// call itself: no runtime's interceptor between).
ssize_t ownMemory(bool write, const struct iovec *local, int n, const struct iovec *remote) {
  // Every argument as wide as the kernel's, as syscall() passes it on.
  return syscall(write ? SYS_process_vm_writev : SYS_process_vm_readv, static_cast<long>(getpid()), local,
                 static_cast<unsigned long>(n), remote, static_cast<unsigned long>(n), 0UL);
}

// The bytes of an access outside the window's reservation are the process's
// own memory, read or written as the CPU would (false where it could not:
// the program takes the fault).
bool transferOutside(const Operand &o, uint8_t *value, bool write) {
  const TrapAccess &a = o.access;
  const size_t below = static_cast<size_t>(static_cast<int64_t>(a.off) - a.at);
  const size_t above = a.width - below - a.len;
  struct iovec local[2], remote[2];
  int n = 0;
  if (below != 0) {
    local[n] = {value, below};
    remote[n++] = {reinterpret_cast<void *>(o.ea), below};
  }
  if (above != 0) {
    local[n] = {value + below + a.len, above};
    remote[n++] = {reinterpret_cast<void *>(o.ea + below + a.len), above};
  }
  const ssize_t done = ownMemory(write, local, n, remote);
  return done == static_cast<ssize_t>(below + above);
}

// The kernel's fault of an access whose bytes outside the reservation the
// process cannot reach: at the first of them, SEGV_MAPERR where nothing is
// mapped, SEGV_ACCERR where the mapping's protection refuses the access, and
// SIGBUS (BUS_ADRERR) where a mapping that permits it has no page there (a
// file's past its end). False when the process can reach them all.
struct KernelFault {
  int sig;
  int code;
  uintptr_t addr;
};

// The protection ("rwxp") of the mapping at addr, from /proc/self/maps, read
// with the system calls themselves; false where none is found.
bool mappingPermits(uintptr_t addr, bool write) {
  const int fd = static_cast<int>(
      syscall(SYS_openat, static_cast<long>(AT_FDCWD), "/proc/self/maps", static_cast<long>(O_RDONLY)));
  if (fd < 0)
    return false;
  char buf[4096];
  size_t have = 0;
  bool found = false, permits = false;
  for (;;) {
    const long n = syscall(SYS_read, static_cast<long>(fd), buf + have, sizeof buf - have);
    if (n <= 0)
      break;
    have += static_cast<size_t>(n);
    size_t used = 0;
    for (char *line = buf, *end; !found && (end = static_cast<char *>(memchr(line, '\n', buf + have - line)));
         line = end + 1) {
      uintptr_t lo = 0, hi = 0;
      const char *p = line;
      for (; *p != '-'; ++p)
        lo = lo * 16 + static_cast<uintptr_t>(*p <= '9' ? *p - '0' : *p - 'a' + 10);
      for (++p; *p != ' '; ++p)
        hi = hi * 16 + static_cast<uintptr_t>(*p <= '9' ? *p - '0' : *p - 'a' + 10);
      if (addr >= lo && addr < hi) {
        found = true;
        permits = p[1] == 'r' && (!write || p[2] == 'w');
      }
      used = static_cast<size_t>(end + 1 - buf);
    }
    if (found)
      break;
    memmove(buf, buf + used, have - used);
    have -= used;
  }
  syscall(SYS_close, static_cast<long>(fd));
  return found && permits;
}

bool outsideFault(const Operand &o, bool write, KernelFault *fault) {
  const TrapAccess &a = o.access;
  const size_t below = static_cast<size_t>(static_cast<int64_t>(a.off) - a.at);
  const uintptr_t parts[2][2] = {{o.ea, o.ea + below}, {o.ea + below + a.len, o.ea + a.width}};
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  for (const auto &part : parts) {
    for (uintptr_t at = part[0]; at < part[1]; at = (at / page + 1) * page) {
      unsigned char resident;
      if (syscall(SYS_mincore, at / page * page, page, &resident) != 0 && errno == ENOMEM) {
        *fault = {SIGSEGV, SEGV_MAPERR, at};
        return true;
      }
      uint8_t byte;
      struct iovec local = {&byte, 1}, remote = {reinterpret_cast<void *>(at), 1};
      const bool readable = ownMemory(false, &local, 1, &remote) == 1;
      if (!readable || write) {
        if (mappingPermits(at, write)) {
          if (readable)
            continue; // written as the CPU would
          *fault = {SIGBUS, BUS_ADRERR, at};
        } else {
          *fault = {SIGSEGV, SEGV_ACCERR, at};
        }
        return true;
      }
    }
  }
  return false;
}

// A SIGBUS as the kernel raises it at the instruction: queued to this thread
// as the handler returns, by default action where the program ignores or
// blocks it.
void raiseBusError(const siginfo_t *info, ucontext_t *uc) {
  struct {
    void *handler;
    unsigned long flags;
    void *restorer;
    uint64_t mask;
  } act{};
  syscall(SYS_rt_sigaction, static_cast<long>(SIGBUS), nullptr, &act, 8UL);
  if (act.handler == reinterpret_cast<void *>(SIG_IGN) || sigismember(&uc->uc_sigmask, SIGBUS) == 1) {
    act = {};
    act.handler = reinterpret_cast<void *>(SIG_DFL);
    syscall(SYS_rt_sigaction, static_cast<long>(SIGBUS), &act, nullptr, 8UL);
    sigdelset(&uc->uc_sigmask, SIGBUS);
  }
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGBUS);
  syscall(SYS_rt_sigprocmask, static_cast<long>(SIG_BLOCK), &only, nullptr,
          static_cast<unsigned long>(_NSIG / 8));
  siginfo_t bus = *info;
  syscall(SYS_rt_tgsigqueueinfo, static_cast<long>(getpid()), syscall(SYS_gettid), static_cast<long>(SIGBUS),
          &bus);
}

// Carried out in the handler ---------------------------------------------------------

enum class Form { None, Gpr, ZeroExtend, SignExtend, Swapped, Vector, VectorScalar };

Form formOf(const ZydisDecodedInstruction &ins) {
  switch (ins.mnemonic) {
  case ZYDIS_MNEMONIC_MOV:
    return Form::Gpr;
  case ZYDIS_MNEMONIC_MOVZX:
    return Form::ZeroExtend;
  case ZYDIS_MNEMONIC_MOVSX:
  case ZYDIS_MNEMONIC_MOVSXD:
    return Form::SignExtend;
  case ZYDIS_MNEMONIC_MOVBE:
    return Form::Swapped;
  default:
    break;
  }
  // Legacy SSE only: a VEX form also clears the upper half of the ymm
  // register, which the frame's legacy area does not hold.
  if (ins.encoding != ZYDIS_INSTRUCTION_ENCODING_LEGACY)
    return Form::None;
  switch (ins.mnemonic) {
  case ZYDIS_MNEMONIC_MOVUPS:
  case ZYDIS_MNEMONIC_MOVUPD:
  case ZYDIS_MNEMONIC_MOVDQU:
  case ZYDIS_MNEMONIC_LDDQU:
    return Form::Vector;
  case ZYDIS_MNEMONIC_MOVD:
  case ZYDIS_MNEMONIC_MOVQ:
  case ZYDIS_MNEMONIC_MOVSS:
  case ZYDIS_MNEMONIC_MOVSD:
    return Form::VectorScalar;
  default:
    return Form::None;
  }
}

uint64_t littleEndian(const uint8_t *p, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = n; i-- > 0;)
    v = (v << 8) | p[i];
  return v;
}

void storeLittleEndian(uint8_t *p, unsigned n, uint64_t v) {
  for (unsigned i = 0; i < n; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The value the instruction stores, in memory order, from its source operand.
bool sourceBytes(Form form, const ZydisDecodedOperand &src, unsigned width, ucontext_t *uc, uint8_t *value) {
  if (form == Form::Vector || form == Form::VectorScalar) {
    const uint8_t *x = src.type == ZYDIS_OPERAND_TYPE_REGISTER ? xmmBytes(uc, src.reg.value) : nullptr;
    if (x == nullptr)
      return false;
    memcpy(value, x, width);
    return true;
  }
  if (form != Form::Gpr && form != Form::Swapped)
    return false;
  uint64_t v;
  if (src.type == ZYDIS_OPERAND_TYPE_IMMEDIATE)
    v = src.imm.value.u;
  else if (src.type == ZYDIS_OPERAND_TYPE_REGISTER && gregOf(src.reg.value) >= 0)
    v = readGpr(uc->uc_mcontext.gregs, src.reg.value);
  else
    return false;
  if (form == Form::Swapped)
    v = __builtin_bswap64(v) >> (64 - 8 * width);
  storeLittleEndian(value, width, v);
  return true;
}

// The loaded bytes into the destination register.
bool loadInto(Form form, const ZydisDecodedOperand &dst, unsigned width, ucontext_t *uc,
              const uint8_t *value) {
  if (dst.type != ZYDIS_OPERAND_TYPE_REGISTER)
    return false;
  if (form == Form::Vector || form == Form::VectorScalar) {
    // A scalar load clears the rest of the register.
    uint8_t *x = xmmBytes(uc, dst.reg.value);
    if (x == nullptr)
      return false;
    memset(x, 0, 16);
    memcpy(x, value, width);
    return true;
  }
  if (gregOf(dst.reg.value) < 0)
    return false;
  uint64_t v = littleEndian(value, width);
  if (form == Form::Swapped)
    v = __builtin_bswap64(v) >> (64 - 8 * width);
  else if (form == Form::SignExtend && width < 8 && (v >> (8 * width - 1)) & 1)
    v |= ~uint64_t(0) << (8 * width);
  writeGpr(uc->uc_mcontext.gregs, dst.reg.value, v);
  return true;
}

// A plain load or store of one window operand, carried out here; false when
// the instruction is of another form (nothing done yet).
bool carryOut(Instruction &in, ucontext_t *uc) {
  const Form form = formOf(in.ins);
  if (form == Form::None || in.nops != 1 || in.ins.operand_count_visible != 2)
    return false;
  Operand &o = in.ops[0];
  const TrapAccess &a = o.access;
  const bool load = o.op == &in.zops[1];
  if (!load && o.op != &in.zops[0])
    return false;
  uint8_t value[16];
  if (a.width > sizeof value)
    return false;
  if (load) {
    // Check the destination before the device reads: a read may act.
    const ZydisDecodedOperand &dst = in.zops[0];
    if (dst.type != ZYDIS_OPERAND_TYPE_REGISTER ||
        (form == Form::Vector || form == Form::VectorScalar ? xmmBytes(uc, dst.reg.value) == nullptr
                                                            : gregOf(dst.reg.value) < 0))
      return false;
    if (partlyOutside(a) && !transferOutside(o, value, false))
      return false;
    prepareOperands(in);
    memcpy(value + (a.off - a.at), o.bytes, a.len);
    loadInto(form, dst, a.width, uc, value);
  } else {
    if (!sourceBytes(form, in.zops[1], a.width, uc, value))
      return false;
    if (partlyOutside(a) && !transferOutside(o, value, true))
      return false;
    prepareOperands(in);
    memcpy(o.bytes, value + (a.off - a.at), a.len);
    writtenOperand(o);
  }
  uc->uc_mcontext.gregs[REG_RIP] += in.ins.length;
  return true;
}

// Gathers -----------------------------------------------------------------------------
//
// A gather reads one element per address of a vector of indices; each one in
// a window is an access of its own. Carried out here, element by element in
// order, as the CPU does: each element done clears its mask element.

constexpr unsigned kZmmHighComponent = 6;
constexpr unsigned kHi16ZmmComponent = 7;
constexpr unsigned kVectorBytes = 64;

// Where bytes [from, from + 16) of vector register n lie in the frame; a
// component that the frame holds in its initial state is zeroed and marked
// present first when it is to be written.
uint8_t *vectorPart(ucontext_t *uc, unsigned n, unsigned from, bool write) {
  if (n < 16 && from == 0)
    return xmmBytes(uc, static_cast<ZydisRegister>(ZYDIS_REGISTER_XMM0 + n));
  const unsigned component = n >= 16 ? kHi16ZmmComponent : from < 32 ? kYmmHighComponent : kZmmHighComponent;
  const size_t at = n >= 16 ? 64 * (n - 16) + from : from < 32 ? 16 * n : 32 * n + (from - 32);
  auto *area = reinterpret_cast<uint8_t *>(uc->uc_mcontext.fpregs);
  const uint8_t *c = xsaveComponent(uc, component);
  if (c == nullptr && write && area != nullptr) {
    unsigned size, offset, ecx, edx;
    __cpuid_count(0xD, component, size, offset, ecx, edx);
    uint64_t present;
    memcpy(&present, area + 512, sizeof present);
    if (size == 0)
      return nullptr;
    memset(area + offset, 0, size);
    present |= uint64_t(1) << component;
    memcpy(area + 512, &present, sizeof present);
    c = area + offset;
  }
  return c == nullptr ? nullptr : const_cast<uint8_t *>(c) + at;
}

// The 64 bytes of vector register n (xmm, ymm or zmm), zero where the frame
// holds its initial state.
void loadVector(ucontext_t *uc, unsigned n, uint8_t *bytes) {
  for (unsigned from = 0; from < kVectorBytes; from += 16) {
    const uint8_t *p = vectorPart(uc, n, from, false);
    if (p != nullptr)
      memcpy(bytes + from, p, 16);
    else
      memset(bytes + from, 0, 16);
  }
}

bool storeVector(ucontext_t *uc, unsigned n, const uint8_t *bytes) {
  for (unsigned from = 0; from < kVectorBytes; from += 16) {
    uint8_t *p = vectorPart(uc, n, from, true);
    if (p == nullptr)
      return false;
    memcpy(p, bytes + from, 16);
  }
  return true;
}

// A vector register's number and its bytes.
bool vectorRegister(ZydisRegister r, unsigned *n, unsigned *bytes) {
  for (ZydisRegister first : {ZYDIS_REGISTER_XMM0, ZYDIS_REGISTER_YMM0, ZYDIS_REGISTER_ZMM0}) {
    if (r >= first && r <= first + 31) {
      *n = static_cast<unsigned>(r - first);
      *bytes = bitsOf(r) / 8;
      return true;
    }
  }
  return false;
}

struct GatherForm {
  ZydisMnemonic mnemonic;
  unsigned indexBytes;
  unsigned dataBytes;
};

constexpr GatherForm kGathers[] = {
    {ZYDIS_MNEMONIC_VPGATHERDD, 4, 4}, {ZYDIS_MNEMONIC_VPGATHERDQ, 4, 8}, {ZYDIS_MNEMONIC_VPGATHERQD, 8, 4},
    {ZYDIS_MNEMONIC_VPGATHERQQ, 8, 8}, {ZYDIS_MNEMONIC_VGATHERDPS, 4, 4}, {ZYDIS_MNEMONIC_VGATHERDPD, 4, 8},
    {ZYDIS_MNEMONIC_VGATHERQPS, 8, 4}, {ZYDIS_MNEMONIC_VGATHERQPD, 8, 8},
};

const GatherForm *gatherForm(const ZydisDecodedInstruction &ins) {
  for (const GatherForm &g : kGathers)
    if (g.mnemonic == ins.mnemonic)
      return &g;
  return nullptr;
}

// One element of a gather into value: the device's if it lies in a window,
// the process's own memory otherwise; false where it cannot be read.
bool gatherElement(uintptr_t ea, unsigned width, uint8_t *value) {
  const Window *w = findWindow(ea, width);
  if (w == nullptr) {
    struct iovec local = {value, width}, remote = {reinterpret_cast<void *>(ea), width};
    return ownMemory(false, &local, 1, &remote) == static_cast<ssize_t>(width);
  }
  const TrapAccess a = accessOf(*w, ea, width, true, false);
  if (partlyOutside(a) || !permits(*w, true, false))
    return false;
  memcpy(value, device->prepare(a), width);
  return true;
}

// A gather carried out; false when it could not be (the elements done stay
// done, the rest for the program's fault).
bool carryOutGather(const Instruction &in, const GatherForm &form, ucontext_t *uc) {
  const ZydisDecodedOperand *mem = nullptr;
  for (int i = 0; i < in.ins.operand_count_visible; ++i)
    if (in.zops[i].type == ZYDIS_OPERAND_TYPE_MEMORY)
      mem = &in.zops[i];
  const bool evex = in.ins.encoding == ZYDIS_INSTRUCTION_ENCODING_EVEX;
  const ZydisDecodedOperand &vexMask = in.zops[2];
  unsigned dst, dstBytes, index, indexBytes, mask = 0, maskBytes = 0;
  if (mem == nullptr || !vectorRegister(in.zops[0].reg.value, &dst, &dstBytes) ||
      !vectorRegister(mem->mem.index, &index, &indexBytes) ||
      (!evex && !vectorRegister(vexMask.reg.value, &mask, &maskBytes)))
    return false;
  const uint8_t *opmask = evex ? xsaveComponent(uc, kOpmaskComponent) : nullptr;
  const ZydisRegister k = in.ins.avx.mask.reg;
  if (evex && (opmask == nullptr || k <= ZYDIS_REGISTER_K0 || k > ZYDIS_REGISTER_K7))
    return false;
  uint64_t kbits = 0;
  if (evex)
    memcpy(&kbits, opmask + 8 * (k - ZYDIS_REGISTER_K0), sizeof kbits);
  greg_t *gregs = uc->uc_mcontext.gregs;
  const int base = gregOf(mem->mem.base);
  const uintptr_t from =
      static_cast<uintptr_t>(mem->mem.disp.value) + (base >= 0 ? static_cast<uintptr_t>(gregs[base]) : 0);
  uint8_t data[kVectorBytes], indices[kVectorBytes], maskBytesOf[kVectorBytes];
  loadVector(uc, dst, data);
  loadVector(uc, index, indices);
  if (!evex)
    loadVector(uc, mask, maskBytesOf);
  const unsigned count = dstBytes / form.dataBytes < indexBytes / form.indexBytes
                             ? dstBytes / form.dataBytes
                             : indexBytes / form.indexBytes;
  bool done = true;
  for (unsigned e = 0; e < count && done; ++e) {
    uint8_t *element = data + e * form.dataBytes;
    uint8_t *maskElement = maskBytesOf + e * form.dataBytes;
    if (evex ? !(kbits >> e & 1) : !(maskElement[form.dataBytes - 1] & 0x80))
      continue;
    const uint64_t raw = littleEndian(indices + e * form.indexBytes, form.indexBytes);
    const int64_t at = form.indexBytes == 4 ? static_cast<int32_t>(raw) : static_cast<int64_t>(raw);
    done = gatherElement(from + static_cast<uintptr_t>(at * mem->mem.scale), form.dataBytes, element);
    if (done && evex)
      kbits &= ~(uint64_t(1) << e);
    else if (done)
      memset(maskElement, 0, form.dataBytes);
  }
  // The destination beyond the instruction's vector length is cleared, and
  // a VEX gather clears its whole mask register when it ends.
  memset(data + dstBytes, 0, kVectorBytes - dstBytes);
  storeVector(uc, dst, data);
  if (evex) {
    memcpy(const_cast<uint8_t *>(opmask) + 8 * (k - ZYDIS_REGISTER_K0), &kbits, sizeof kbits);
  } else {
    if (done)
      memset(maskBytesOf, 0, kVectorBytes);
    memset(maskBytesOf + maskBytes, 0, kVectorBytes - maskBytes);
    storeVector(uc, mask, maskBytesOf);
  }
  if (done)
    gregs[REG_RIP] += in.ins.length;
  return done;
}

// String moves and stores ---------------------------------------------------------
//
// A movs or stos (repeated or not, upwards) is carried out here, each element
// one access of the device as the CPU makes it, up to kStringChunk bytes per
// fault: a memcpy of a block from the window is one fault per chunk, not one
// per element.

constexpr size_t kStringChunk = 4096;
constexpr greg_t kDirectionFlag = 0x400;

bool isStringMove(ZydisMnemonic m) {
  return m == ZYDIS_MNEMONIC_MOVSB || m == ZYDIS_MNEMONIC_MOVSW || m == ZYDIS_MNEMONIC_MOVSD ||
         m == ZYDIS_MNEMONIC_MOVSQ;
}

bool isStringStore(ZydisMnemonic m) {
  return m == ZYDIS_MNEMONIC_STOSB || m == ZYDIS_MNEMONIC_STOSW || m == ZYDIS_MNEMONIC_STOSD ||
         m == ZYDIS_MNEMONIC_STOSQ;
}

// How much of [at, at + n) lies wholly in one window part or wholly in none.
size_t sameSide(uintptr_t at, size_t n) {
  if (const Window *w = findWindow(at, 1); w != nullptr && at >= w->lo)
    return n < w->hi - at ? n : w->hi - at;
  for (int i = 0; i < windowTop; ++i)
    if (windows[i].used && windows[i].lo > at && windows[i].lo - at < n)
      n = windows[i].lo - at;
  return n;
}

constexpr unsigned kCopyUnit = 4;

// n bytes at at, in elements of width: the device's, or the process's own.
// Width 0: the kernel's units, aligned 4 bytes and bytes at unaligned ends.
bool stringSide(uintptr_t at, uint8_t *buffer, size_t n, unsigned width, bool write) {
  const Window *w = findWindow(at, 1);
  if (w == nullptr || at < w->lo) {
    struct iovec local = {buffer, n}, remote = {reinterpret_cast<void *>(at), n};
    const ssize_t done = ownMemory(write, &local, 1, &remote);
    return done == static_cast<ssize_t>(n);
  }
  if (!permits(*w, !write, write) || at + n > w->base + w->reserved)
    return false;
  for (size_t i = 0; i < n;) {
    const unsigned unit = width != 0                                        ? width
                          : (at + i) % kCopyUnit == 0 && n - i >= kCopyUnit ? kCopyUnit
                                                                            : 1;
    const TrapAccess a = accessOf(*w, at + i, unit, !write, write);
    uint8_t *bytes = device->prepare(a);
    if (write) {
      uint8_t old[8];
      memcpy(old, bytes, unit);
      memcpy(bytes, buffer + i, unit);
      device->written(a, old);
    } else {
      memcpy(buffer + i, bytes, unit);
    }
    i += unit;
  }
  return true;
}

bool carryOutString(const Instruction &in, ucontext_t *uc) {
  const bool move = isStringMove(in.ins.mnemonic);
  greg_t *gregs = uc->uc_mcontext.gregs;
  if (in.ins.meta.category != ZYDIS_CATEGORY_STRINGOP || (!move && !isStringStore(in.ins.mnemonic)) ||
      in.ins.address_width != 64 || (gregs[REG_EFL] & kDirectionFlag))
    return false;
  const bool repeated = (in.ins.attributes & ZYDIS_ATTRIB_HAS_REP) != 0;
  const unsigned width = in.zops[0].size / 8;
  const uint64_t count = repeated ? static_cast<uint64_t>(gregs[REG_RCX]) : 1;
  if (width == 0 || width > 8 || count == 0)
    return false;
  const auto src = static_cast<uintptr_t>(gregs[REG_RSI]);
  const auto dst = static_cast<uintptr_t>(gregs[REG_RDI]);
  size_t n = count < kStringChunk / width ? count * width : kStringChunk / width * width;
  n = sameSide(dst, n);
  if (move)
    n = sameSide(src, n);
  n -= n % width;
  uint8_t buffer[kStringChunk];
  if (move) {
    if (n == 0 || !stringSide(src, buffer, n, width, false))
      return false;
  } else {
    for (size_t i = 0; i < n; i += width)
      storeLittleEndian(buffer + i, width, static_cast<uint64_t>(gregs[REG_RAX]));
  }
  if (n == 0 || !stringSide(dst, buffer, n, width, true))
    return false;
  if (move)
    gregs[REG_RSI] = static_cast<greg_t>(src + n);
  gregs[REG_RDI] = static_cast<greg_t>(dst + n);
  if (repeated)
    gregs[REG_RCX] = static_cast<greg_t>(count - n / width);
  // A repeated one not done yet runs on from the instruction.
  if (!repeated || count == n / width)
    gregs[REG_RIP] += in.ins.length;
  return true;
}

// Stepped ------------------------------------------------------------------------
//
// Any other instruction runs once from the copy page, its address registers
// pointed at the device's bytes, and is followed there by a load from the
// return page behind it: that fault ends the step. No trap flag, so a
// debugger sees no signal but SIGSEGV. A branch through a window (its target
// read from a register) is single-stepped in place with the trap flag.

struct Redirect {
  int greg;
  intptr_t delta;
};

struct Step {
  // The stepping thread (pthread_self), 0 when no step runs. Written inside
  // the device; a thread reads it unlocked only to learn whether the step is
  // its own.
  std::atomic<uintptr_t> owner;
  Instruction in;
  Redirect redirects[kMaxOps];
  int nredirects;
  // The free register that carries the address in a re-encoded copy (-1 if
  // none), and its value before.
  int carrier;
  greg_t carrierSaved;
  uintptr_t rip; // where the instruction lies
  bool inCopy;
  size_t copyLength; // bytes of the copy before the return load
  bool repeated;     // a rep prefix taken off the copy: one iteration
  sigset_t savedMask;
};

Step step;
ZydisDecoder decoder;
// Two pages: the copy of the stepped instruction and the return load, then
// the return page (PROT_NONE).
uint8_t *copyPage;
uint8_t *returnPage;

constexpr greg_t kTrapFlag = 0x100;
constexpr greg_t kZeroFlag = 0x40;

uintptr_t self() { return threadIdentity(); }

// True if the instruction also uses reg as data, besides addressing o. The
// hidden address registers of the string instructions are only addresses.
bool usedAsData(const Instruction &in, const Operand &o, int greg) {
  for (int i = 0; i < in.ins.operand_count; ++i) {
    const ZydisDecodedOperand &z = in.zops[i];
    if (z.type != ZYDIS_OPERAND_TYPE_REGISTER || gregOf(z.reg.value) != greg)
      continue;
    if (z.visibility == ZYDIS_OPERAND_VISIBILITY_EXPLICIT ||
        o.op->visibility == ZYDIS_OPERAND_VISIBILITY_EXPLICIT)
      return true;
  }
  return false;
}

bool usesRegister(const Instruction &in, int greg) {
  for (int i = 0; i < in.ins.operand_count; ++i) {
    const ZydisDecodedOperand &z = in.zops[i];
    if (z.type == ZYDIS_OPERAND_TYPE_REGISTER && gregOf(z.reg.value) == greg)
      return true;
    if (z.type == ZYDIS_OPERAND_TYPE_MEMORY && (gregOf(z.mem.base) == greg || gregOf(z.mem.index) == greg))
      return true;
  }
  return false;
}

bool isBranch(const ZydisDecodedInstruction &ins) {
  switch (ins.meta.category) {
  case ZYDIS_CATEGORY_CALL:
  case ZYDIS_CATEGORY_RET:
  case ZYDIS_CATEGORY_COND_BR:
  case ZYDIS_CATEGORY_UNCOND_BR:
    return true;
  default:
    return false;
  }
}

constexpr ZyanU64 kRepeats = ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE;

// The instruction's bytes into the copy page; a repeated string instruction
// without its rep prefix, so that it does one iteration.
void copyInstruction(Step &s) {
  const uint8_t *from = s.in.code;
  s.repeated = s.in.ins.meta.category == ZYDIS_CATEGORY_STRINGOP && (s.in.ins.attributes & kRepeats);
  size_t n = 0;
  for (size_t i = 0; i < s.in.ins.length; ++i) {
    const bool prefix = i < s.in.ins.raw.prefix_count;
    if (s.repeated && prefix && (from[i] == 0xF2 || from[i] == 0xF3))
      continue;
    copyPage[n++] = from[i];
  }
  s.copyLength = n;
}

// Re-encodes the instruction into the copy page with the address of o in a
// register that it does not use; false if there is none or the encoder
// cannot.
bool encodeCopy(Step &s, const Operand &o) {
  const Gpr *free = nullptr;
  for (const Gpr &g : kGprs)
    if (g.greg != REG_RSP && !usesRegister(s.in, g.greg)) {
      free = &g;
      break;
    }
  const int opIndex = static_cast<int>(o.op - s.in.zops);
  if (free == nullptr || opIndex >= s.in.ins.operand_count_visible)
    return false;
  ZydisEncoderRequest req;
  if (ZYAN_FAILED(ZydisEncoderDecodedInstructionToEncoderRequest(&s.in.ins, s.in.zops,
                                                                 s.in.ins.operand_count_visible, &req)))
    return false;
  auto &m = req.operands[opIndex].mem;
  if (m.base == addressRegister(*o.op))
    m.base = free->reg;
  else
    m.index = free->reg;
  ZyanUSize length = ZYDIS_MAX_INSTRUCTION_LENGTH;
  if (ZYAN_FAILED(ZydisEncoderEncodeInstruction(&req, copyPage, &length)))
    return false;
  s.carrier = free->greg;
  s.copyLength = length;
  return true;
}

// movb disp32(%rip), %al: a load from the return page after the copy.
void appendReturn(const Step &s) {
  uint8_t *at = copyPage + s.copyLength;
  const auto disp = static_cast<int32_t>(returnPage - (at + 6));
  at[0] = 0x8A;
  at[1] = 0x05;
  memcpy(at + 2, &disp, sizeof disp);
}

// Points each operand's address register at the device's bytes and starts
// the instruction from the copy (or with the trap flag); false when it
// cannot be stepped (nothing handed to the device yet).
bool startStep(ucontext_t *uc) {
  greg_t *gregs = uc->uc_mcontext.gregs;
  Instruction &in = step.in;
  int conflicts = 0;
  for (int i = 0; i < in.nops; ++i) {
    const Operand &o = in.ops[i];
    const int g = gregOf(addressRegister(*o.op));
    if (g < 0 || partlyOutside(o.access))
      return false;
    conflicts += usedAsData(in, o, g);
  }
  const bool branch = isBranch(in.ins);
  if (copyPage == nullptr || in.ins.address_width != 64 || conflicts > 1 ||
      (conflicts == 1 && (in.nops != 1 || branch)))
    return false;
  step.rip = static_cast<uintptr_t>(gregs[REG_RIP]);
  step.carrier = -1;
  step.repeated = false;
  step.inCopy = !branch;
  if (conflicts == 1) {
    if (!encodeCopy(step, in.ops[0]))
      return false;
  } else if (step.inCopy) {
    copyInstruction(step);
  }
  if (step.inCopy)
    appendReturn(step);
  prepareOperands(in);
  step.nredirects = 0;
  if (step.carrier >= 0) {
    const Operand &o = in.ops[0];
    step.carrierSaved = gregs[step.carrier];
    gregs[step.carrier] = gregs[gregOf(addressRegister(*o.op))] +
                          (reinterpret_cast<intptr_t>(o.bytes) - static_cast<intptr_t>(o.ea));
  } else {
    for (int i = 0; i < in.nops; ++i) {
      const Operand &o = in.ops[i];
      const intptr_t delta = reinterpret_cast<intptr_t>(o.bytes) - static_cast<intptr_t>(o.ea);
      step.redirects[step.nredirects++] = {gregOf(addressRegister(*o.op)), delta};
      gregs[step.redirects[i].greg] += delta;
    }
  }
  step.owner.store(self(), std::memory_order_relaxed);
  step.savedMask = uc->uc_sigmask;
  // Nothing may run on this thread between here and the end of the step but
  // the one instruction: block all but the synchronous signals for it.
  blockAllSignals(&uc->uc_sigmask);
  for (int sig : {SIGTRAP, SIGSEGV, SIGBUS, SIGILL, SIGFPE})
    sigdelset(&uc->uc_sigmask, sig);
  if (step.inCopy)
    gregs[REG_RIP] = reinterpret_cast<greg_t>(copyPage);
  else
    gregs[REG_EFL] |= kTrapFlag;
  return true;
}

// The registers as the program had them, the step no longer the thread's.
void endStep(ucontext_t *uc) {
  greg_t *gregs = uc->uc_mcontext.gregs;
  gregs[REG_EFL] &= ~kTrapFlag;
  for (int i = 0; i < step.nredirects; ++i)
    gregs[step.redirects[i].greg] -= step.redirects[i].delta;
  if (step.carrier >= 0)
    gregs[step.carrier] = step.carrierSaved;
  uc->uc_sigmask = step.savedMask;
  step.owner.store(0, std::memory_order_relaxed);
}

// One iteration of a repeated string instruction done: the count goes down,
// and the instruction runs again unless it is over.
bool repeatsAgain(greg_t *gregs) {
  const ZyanU64 attrs = step.in.ins.attributes;
  const uint64_t count = static_cast<uint64_t>(gregs[REG_RCX]) - 1;
  gregs[REG_RCX] = static_cast<greg_t>(count);
  const bool zero = gregs[REG_EFL] & kZeroFlag;
  return count != 0 && !((attrs & ZYDIS_ATTRIB_HAS_REPE) && !zero) &&
         !((attrs & ZYDIS_ATTRIB_HAS_REPNE) && zero);
}

void finishStep(ucontext_t *uc) {
  endStep(uc);
  greg_t *gregs = uc->uc_mcontext.gregs;
  if (step.inCopy)
    gregs[REG_RIP] =
        static_cast<greg_t>(step.repeated && repeatsAgain(gregs) ? step.rip : step.rip + step.in.ins.length);
  for (int i = 0; i < step.in.nops; ++i)
    if (step.in.ops[i].access.write)
      writtenOperand(step.in.ops[i]);
}

// The stepped instruction faulted itself: back at its own place, undone, for
// the program's handler.
void abandonStep(ucontext_t *uc) {
  endStep(uc);
  if (step.inCopy)
    uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(step.rip);
}

bool isReturn(const siginfo_t *info, const ucontext_t *uc) {
  return step.inCopy && info->si_addr == returnPage &&
         static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]) ==
             reinterpret_cast<uintptr_t>(copyPage) + step.copyLength;
}

// The handlers ------------------------------------------------------------------------

class KeepErrno {
public:
  KeepErrno() : saved_(errno) {}
  ~KeepErrno() { errno = saved_; }
  KeepErrno(const KeepErrno &) = delete;
  KeepErrno &operator=(const KeepErrno &) = delete;

private:
  int saved_;
};

// The trap's own stack. The handlers run on the stack that the fault came
// on (the program's, or its alternate signal stack), below the kernel's
// frame; all but their first few calls run here instead, while the thread
// holds the device (one thread at a time), so that an access takes no more
// of the program's stack than the kernel's frame and kTrapPrologueBytes.
constexpr size_t kTrapStackBytes = 64 * 1024;
uint8_t *trapStackTop;

} // namespace
} // namespace kelsim

// fn(arg) on the stack that ends at top (16-byte aligned), then back.
extern "C" void kelsimRunOnStack(void (*fn)(void *), void *arg, void *top);
asm(R"(
  .text
  .globl kelsimRunOnStack
  .hidden kelsimRunOnStack
  .type kelsimRunOnStack, @function
kelsimRunOnStack:
  .cfi_startproc
  push %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  mov %rsp, %rbp
  .cfi_def_cfa_register %rbp
  mov %rdx, %rsp
  mov %rdi, %rax
  mov %rsi, %rdi
  call *%rax
  mov %rbp, %rsp
  pop %rbp
  .cfi_def_cfa %rsp, 8
  ret
  .cfi_endproc
  .size kelsimRunOnStack, .-kelsimRunOnStack
)");

namespace kelsim {

namespace {

template <class F> void onTrapStack(F f) {
  if (trapStackTop == nullptr) {
    f();
    return;
  }
  kelsimRunOnStack([](void *p) { (*static_cast<F *>(p))(); }, &f, trapStackTop);
}

enum class Outcome { CarriedOut, Stepping, NotAnAccess };

// A debugger's breakpoint: the first byte of the instruction replaced.
constexpr uint8_t kBreakpoint = 0xCC;

// A hexadecimal number at p; *end after it (strtoul is not async-signal-safe).
uint64_t hexAt(const char *p, char **end) {
  uint64_t v = 0;
  for (;; ++p) {
    const char c = *p;
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0)
      break;
    v = v << 4 | static_cast<unsigned>(digit);
  }
  *end = const_cast<char *>(p);
  return v;
}

// The line of /proc/self/maps that holds addr: its start, file offset and
// path (into path); false if none or no file.
bool mappingOf(uintptr_t addr, uintptr_t *start, uint64_t *offset, char *path, size_t cap) {
  static char buf[8192];
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC));
  if (fd < 0)
    return false;
  size_t have = 0;
  bool found = false;
  for (;;) {
    const ssize_t n = syscall(SYS_read, fd, buf + have, sizeof buf - 1 - have);
    if (n <= 0)
      break;
    have += static_cast<size_t>(n);
    buf[have] = '\0';
    char *line = buf;
    for (char *end; (end = strchr(line, '\n')) != nullptr; line = end + 1) {
      *end = '\0';
      char *p;
      const uintptr_t from = hexAt(line, &p);
      const uintptr_t to = hexAt(p + 1, &p);
      if (addr < from || addr >= to)
        continue;
      p = strchr(p + 1, ' ');
      const uint64_t off = p ? hexAt(p + 1, &p) : 0;
      const char *file = strchr(line, '/');
      if (file != nullptr && strlen(file) < cap) {
        *start = from;
        *offset = off;
        strcpy(path, file);
        found = true;
      }
      break;
    }
    if (found)
      break;
    have = strlen(line);
    memmove(buf, line, have);
  }
  syscall(SYS_close, fd);
  return found;
}

// The instruction at rip as the program's file holds it.
bool originalCode(uintptr_t rip, uint8_t *code) {
  static char path[4096];
  uintptr_t start;
  uint64_t offset;
  if (!mappingOf(rip, &start, &offset, path, sizeof path))
    return false;
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
  if (fd < 0)
    return false;
  const ssize_t n = syscall(SYS_pread64, fd, code, ZYDIS_MAX_INSTRUCTION_LENGTH, offset + (rip - start));
  syscall(SYS_close, fd);
  return n > 0 && code[0] != kBreakpoint;
}

// Writes head, the address in 16 hexadecimal digits after "0x", and tail as
// one line on standard error (async-signal-safe).
void reportAt(const char *head, uintptr_t rip, const char *tail) {
  char line[256];
  size_t n = 0;
  for (const char *p = head; *p != '\0' && n < 100; ++p)
    line[n++] = *p;
  line[n++] = '0';
  line[n++] = 'x';
  for (int shift = 60; shift >= 0; shift -= 4)
    line[n++] = "0123456789abcdef"[(rip >> shift) & 0xF];
  for (const char *p = tail; *p != '\0' && n < sizeof line; ++p)
    line[n++] = *p;
  syscall(SYS_write, 2, line, n);
}

// One line on standard error for an access on a window that the trap cannot
// carry out: the program then takes the fault.
void reportRefused(const Instruction &in, uintptr_t rip, bool decoded) {
  char head[100] = "kelsim: cannot carry out ";
  size_t n = strlen(head);
  const char *what = decoded ? ZydisMnemonicGetString(in.ins.mnemonic) : "an instruction it cannot decode";
  for (const char *p = what; p != nullptr && *p != '\0' && n < 80; ++p)
    head[n++] = *p;
  memcpy(head + n, " at ", 5);
  reportAt(head, rip, " on a window of the simulated board: SIGSEGV\n");
}

// Once a process: a debugger steps over an instruction by a breakpoint on it
// and waits for the signal's handler to return there; the trap's handler
// returns past the access, so the debugger's step runs on.
void reportDebuggerStep(uintptr_t rip) {
  static std::atomic<bool> told{false};
  if (told.exchange(true, std::memory_order_relaxed))
    return;
  reportAt("kelsim: a debugger's breakpoint on the access at ", rip,
           ": a step of the debugger over it does not stop after it (kelsim-next and kelsim-stepi do)\n");
}

// The access of the instruction at the fault, carried out (the device still
// held); info made the kernel's fault of bytes the process has no memory for
// where the program takes that fault.
Outcome handleAccess(ucontext_t *uc, siginfo_t *info) {
  Instruction &in = step.in;
  const auto rip = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  in.code = reinterpret_cast<const uint8_t *>(rip);
  // A breakpoint cannot fault on memory: the debugger put it there, and
  // stepping over it, took the access's fault.
  if (in.code[0] == kBreakpoint && originalCode(rip, in.original)) {
    in.code = in.original;
    reportDebuggerStep(rip);
  }
  if (ZYAN_FAILED(
          ZydisDecoderDecodeFull(&decoder, in.code, ZYDIS_MAX_INSTRUCTION_LENGTH, &in.ins, in.zops))) {
    reportRefused(in, rip, false);
    return Outcome::NotAnAccess;
  }
  if (const GatherForm *g = gatherForm(in.ins)) {
    if (carryOutGather(in, *g, uc))
      return Outcome::CarriedOut;
  } else if (windowOperands(in, uc) && in.nops != 0) {
    if (carryOutString(in, uc) || carryOut(in, uc))
      return Outcome::CarriedOut;
    if (startStep(uc))
      return Outcome::Stepping;
    for (int i = 0; i < in.nops; ++i)
      device->refused(in.ops[i].access);
  } else if (in.protectionFault) {
    return Outcome::NotAnAccess; // the kernel's fault, as on the device's mapping
  }
  // Bytes outside the reservation that the process cannot reach: the
  // kernel's fault, at the first of them. Nothing else the trap can carry
  // out: the program takes the fault, with a line.
  for (int i = 0; i < in.nops; ++i) {
    KernelFault fault;
    if (partlyOutside(in.ops[i].access) && outsideFault(in.ops[i], in.ops[i].access.write, &fault)) {
      info->si_signo = fault.sig;
      info->si_code = fault.code;
      info->si_addr = reinterpret_cast<void *>(fault.addr);
      return Outcome::NotAnAccess;
    }
  }
  reportRefused(in, rip, true);
  return Outcome::NotAnAccess;
}

void onFault(int sig, siginfo_t *info, void *ucv) {
  KeepErrno keep;
  auto *uc = static_cast<ucontext_t *>(ucv);
  if (info->si_code <= 0) {
    // Sent, not a fault.
    chainToProgram(sig, info, ucv);
    return;
  }
  if (step.owner.load(std::memory_order_relaxed) == self()) {
    bool done = false;
    onTrapStack([&] {
      done = isReturn(info, uc);
      if (done)
        finishStep(uc);
      else
        abandonStep(uc); // the stepped instruction faulted elsewhere: a real fault
    });
    device->leave();
    if (!done)
      chainToProgram(sig, info, ucv);
    return;
  }
  if (!device->enter()) {
    // A fault in the device's own code, with its lock held by this thread.
    chainToProgram(sig, info, ucv);
    return;
  }
  Outcome outcome = Outcome::NotAnAccess;
  onTrapStack([&] {
    if (findWindow(reinterpret_cast<uintptr_t>(info->si_addr), 1) != nullptr)
      outcome = handleAccess(uc, info);
  });
  if (outcome == Outcome::Stepping)
    return;
  device->leave();
  if (outcome == Outcome::NotAnAccess && info->si_signo == SIGBUS)
    raiseBusError(info, uc);
  else if (outcome == Outcome::NotAnAccess)
    chainToProgram(sig, info, ucv);
}

void onTrap(int sig, siginfo_t *info, void *ucv) {
  KeepErrno keep;
  if (step.owner.load(std::memory_order_relaxed) != self() || step.inCopy) {
    chainToProgram(sig, info, ucv);
    return;
  }
  onTrapStack([&] { finishStep(static_cast<ucontext_t *>(ucv)); });
  device->leave();
}

} // namespace

namespace {

// Set once the program starts a thread of its own with clone(CLONE_VM) and
// no thread area of its own: it shares pthread_self with its parent.
std::atomic<bool> sharedThreadAreas{false};

} // namespace

void threadAreaShared() { sharedThreadAreas.store(true, std::memory_order_relaxed); }

uintptr_t threadIdentity() {
  if (sharedThreadAreas.load(std::memory_order_relaxed))
    return static_cast<uintptr_t>(syscall(SYS_gettid));
  return static_cast<uintptr_t>(pthread_self());
}

bool addWindow(uintptr_t base, size_t mapped, size_t reserved, int id, int prot, bool writable) {
  Window *w = freeWindow();
  if (w == nullptr)
    return false;
  *w = {base, base, base + reserved, mapped, reserved, id, prot, writable, true};
  updateWindowSpan();
  return true;
}

uintptr_t windowPartEnd(uintptr_t at) {
  const Window *w = findWindow(at, 1);
  return w == nullptr ? 0 : w->hi;
}

uintptr_t nextWindowPart(uintptr_t at, uintptr_t end) {
  uintptr_t next = end;
  for (int i = 0; i < windowTop; ++i)
    if (windows[i].used && windows[i].lo >= at && windows[i].lo < next)
      next = windows[i].lo;
  return next;
}

bool windowsIn(uintptr_t addr, size_t len) { return len != 0 && findWindow(addr, len) != nullptr; }

bool unmapWindows(uintptr_t addr, size_t len, uintptr_t *guard, size_t *guardLen) {
  *guardLen = 0;
  // As the kernel's munmap: only a hole in the middle of a part splits it in
  // two and needs a slot more; a cut at either end shortens the part.
  const uintptr_t end = addr + len;
  int holes = 0;
  for (int i = 0; i < windowTop; ++i)
    holes += windows[i].used && addr > windows[i].lo && end < windows[i].hi;
  if (holes > freeSlots())
    return false;
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (int i = 0; i < windowTop; ++i) {
    Window &w = windows[i];
    if (!w.used || end <= w.lo || addr >= w.hi)
      continue;
    if (addr <= w.lo && end >= w.hi) {
      w.used = false;
    } else if (addr <= w.lo) {
      w.lo = end;
    } else if (end >= w.hi) {
      w.hi = addr;
    } else {
      Window *upper = freeWindow();
      *upper = w;
      upper->lo = end;
      w.hi = addr;
    }
  }
  // A reservation of which only the simulator's guard is left goes too.
  for (int i = 0; i < windowTop; ++i) {
    Window &w = windows[i];
    const uintptr_t end = w.base + (w.mapped + page - 1) / page * page;
    if (!w.used || w.lo < end)
      continue;
    bool alone = true;
    for (int j = 0; j < windowTop; ++j)
      alone = alone && (j == i || !windows[j].used || windows[j].base != w.base || windows[j].lo >= end);
    if (alone && *guardLen == 0) {
      *guard = w.lo;
      *guardLen = w.hi - w.lo;
      w.used = false;
    }
  }
  updateWindowSpan();
  return true;
}

int protectWindows(uintptr_t addr, size_t len, int prot) {
  for (int i = 0; i < windowTop; ++i) {
    const Window &w = windows[i];
    if (w.used && addr < w.hi && addr + len > w.lo && (prot & PROT_WRITE) && !w.writable)
      return EACCES;
  }
  if (splitsNeeded(addr, len) > freeSlots())
    return ENOMEM;
  splitAt(addr);
  splitAt(addr + len);
  for (int i = 0; i < windowTop; ++i) {
    Window &w = windows[i];
    if (w.used && w.lo >= addr && w.hi <= addr + len)
      w.prot = prot;
  }
  return 0;
}

bool moveWindow(uintptr_t from, size_t len, uintptr_t to, uintptr_t *guard, size_t *guardLen) {
  *guardLen = 0;
  // The guard behind a window stays where it was and goes: where the moving
  // part ends at the end of the window's pages, it is cut off that part, with
  // no slot of its own.
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (int i = 0; i < windowTop; ++i) {
    Window &w = windows[i];
    if (w.used && from >= w.lo && from + len < w.hi &&
        from + len == w.base + (w.mapped + page - 1) / page * page) {
      *guard = from + len;
      *guardLen = w.hi - *guard;
      w.hi = *guard;
    }
  }
  if (splitsNeeded(from, len) > freeSlots())
    return false;
  splitAt(from);
  splitAt(from + len);
  Window *moved = nullptr;
  for (int i = 0; i < windowTop; ++i)
    if (windows[i].used && windows[i].lo == from && windows[i].hi == from + len)
      moved = &windows[i];
  if (moved == nullptr)
    return false;
  for (int i = 0; i < windowTop; ++i) {
    Window &w = windows[i];
    if (w.used && w.base == moved->base && w.lo == from + len &&
        w.lo >= w.base + (w.mapped + page - 1) / page * page) {
      *guard = w.lo;
      *guardLen = w.hi - w.lo;
      w.used = false;
    }
  }
  moved->base = moved->base - from + to;
  moved->lo = to;
  moved->hi = to + len;
  updateWindowSpan();
  return true;
}

bool windowAt(uintptr_t addr, int *id, uint32_t *off) {
  const Window *w = findWindow(addr, 1);
  if (w == nullptr || addr < w->base)
    return false;
  *id = w->id;
  *off = static_cast<uint32_t>(addr - w->base);
  return true;
}

namespace {

// The kernel's copy: piece by piece, each in one window part or in none. A
// window reaches as far as the pages of its mapped length, as a device's
// mapping does.
bool kernelCopy(uintptr_t user, uint8_t *buffer, size_t len, bool toUser) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (size_t done = 0; done < len;) {
    const uintptr_t at = user + done;
    size_t n = sameSide(at, len - done);
    if (const Window *w = findWindow(at, 1); w != nullptr && at >= w->lo) {
      const uintptr_t end = w->base + (w->mapped + page - 1) / page * page;
      if (at >= end)
        return false;
      n = n < end - at ? n : end - at;
    }
    if (!stringSide(at, buffer + done, n, 0, toUser))
      return false;
    done += n;
  }
  return true;
}

} // namespace

bool mayOverlapWindow(const void *p, size_t len) {
  const auto at = reinterpret_cast<uintptr_t>(p);
  return len != 0 && at < windowsHigh.load(std::memory_order_relaxed) &&
         at + len > windowsLow.load(std::memory_order_relaxed);
}

bool overlapsWindow(const void *p, size_t len) {
  return len != 0 && findWindow(reinterpret_cast<uintptr_t>(p), len) != nullptr;
}

bool copyFromUser(uint8_t *buffer, const void *user, size_t len) {
  return kernelCopy(reinterpret_cast<uintptr_t>(user), buffer, len, false);
}

bool copyToUser(void *user, const uint8_t *buffer, size_t len) {
  return kernelCopy(reinterpret_cast<uintptr_t>(user), const_cast<uint8_t *>(buffer), len, true);
}

size_t windowReach(const void *user, size_t len) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<uintptr_t>(user);
  size_t reach = len;
  for (int i = 0; i < windowTop; ++i) {
    const Window &w = windows[i];
    const uintptr_t end = w.base + (w.mapped + page - 1) / page * page;
    const uintptr_t guard = end > w.lo ? end : w.lo; // where this part's guard begins
    if (w.used && guard < w.hi && guard < from + reach && w.hi > from)
      reach = guard > from ? guard - from : 0;
  }
  return reach;
}

int windowCount() {
  int n = 0;
  for (int i = 0; i < windowTop; ++i)
    n += windows[i].used;
  return n;
}

void installTrap(TrapDevice &d) {
  device = &d;
  ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void *pages = mmap(nullptr, 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages != MAP_FAILED && mprotect(pages, page, PROT_READ | PROT_WRITE | PROT_EXEC) == 0) {
    copyPage = static_cast<uint8_t *>(pages);
    returnPage = copyPage + page;
  }
  // A guard page below the trap's stack.
  void *stack =
      mmap(nullptr, kTrapStackBytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack != MAP_FAILED) {
    mprotect(stack, page, PROT_NONE);
    trapStackTop = static_cast<uint8_t *>(stack) + page + kTrapStackBytes;
  }
  installTrapHandlers(onFault, onTrap);
}

} // namespace kelsim

namespace {

using CloneFn = int (*)(int (*)(void *), void *, int, void *, ...);
CloneFn realClone;

__attribute__((constructor)) void resolveClone() {
  realClone = reinterpret_cast<CloneFn>(dlsym(RTLD_NEXT, "clone"));
}

} // namespace

// A sanitizer's own clone comes here with its locks held: nothing of the
// sanitizer's runs in it.
extern "C" __attribute__((no_sanitize("thread", "address", "undefined"))) int
clone(int (*fn)(void *), void *stack, int flags, void *arg, ...) {
  va_list ap;
  va_start(ap, arg);
  void *parentTid = va_arg(ap, void *);
  void *tls = va_arg(ap, void *);
  void *childTid = va_arg(ap, void *);
  va_end(ap);
  if ((flags & CLONE_VM) && !(flags & CLONE_SETTLS))
    kelsim::threadAreaShared();
  return realClone(fn, stack, flags, arg, parentTid, tls, childTid);
}
