// userProgram.cpp - a program as a user writes it, run under the preloaded
// simulator (KELSIM_NODES=/dev/kel-user0, KELSIM_FIRMWARE=0x11000203): it
// opens the board through the library and does one thing that a program does
// to a device, named by its argument. It prints one line and ends with 0 when
// the board behaved as a real one would.
//
//   userProgram CASE
#include <aio.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "erapi.h"
#include "sanitizers.h"

namespace {

constexpr const char *kNode = "/dev/kel-user0";

constexpr int kFormFactor = 1; // of KELSIM_FIRMWARE

KelErRegs *regs;
int boardFd = -1;

bool openBoard() {
  boardFd = EvrOpen(&regs, kNode);
  return boardFd >= 0;
}

// Every check of a case: a line naming what went wrong.
const char *failure;

void expect(bool ok, const char *what) {
  if (!ok && failure == nullptr)
    failure = what;
}

bool formFactorRight() { return EvrGetFormFactor(regs) == kFormFactor; }

// Masks and the program's own handlers ----------------------------------------------

void startBlocked(char **argv) {
  // The mask is kept across exec: the new program starts with every signal
  // blocked, SIGSEGV included (set with the system call itself).
  sigset_t all;
  sigfillset(&all);
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, _NSIG / 8);
  char arg[] = "blocked-since-start";
  char *args[] = {argv[0], arg, nullptr};
  execv("/proc/self/exe", args);
  failure = "exec failed";
}

void blockedSinceStart(char **) {
  expect(openBoard() && formFactorRight(), "no access with every signal blocked since the start");
  sigset_t now;
  sigprocmask(SIG_BLOCK, nullptr, &now);
  expect(sigismember(&now, SIGSEGV) == 1, "the program's mask no longer shows SIGSEGV blocked");
}

jmp_buf crashed;
int formFactorInHandler = -1;

void crashReporter(int) {
  formFactorInHandler = EvrGetFormFactor(regs);
  longjmp(crashed, 1); // no mask saved: the handler's mask stays
}

void crashReporterReadsRegisters(char **) {
  expect(openBoard(), "no board");
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = crashReporter;
  sigaction(SIGSEGV, &sa, nullptr);
  void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (setjmp(crashed) == 0)
    (void)*static_cast<volatile int *>(page);
  expect(formFactorInHandler == kFormFactor, "the crash reporter read no register");
  // As the kernel left it: the handler's mask, SIGSEGV blocked, nothing else
  // (ThreadSanitizer's runtime blocks more around a handler of its own).
  sigset_t now;
  sigprocmask(SIG_BLOCK, nullptr, &now);
  expect(sigismember(&now, SIGSEGV) == 1 && (kThreadSanitizer || sigismember(&now, SIGUSR1) == 0),
         "after longjmp the mask is not the handler's");
  expect(formFactorRight(), "no access after longjmp out of the handler");
  munmap(page, 4096);
}

// Stacks -------------------------------------------------------------------------

// A few accesses of the library's and of other forms: loads and stores
// carried out in the handler and one stepped.
bool accessesRight() {
  volatile uint32_t *reg = &regs->Prescaler[0];
  EvrSetPrescaler(regs, 0, 1000);
  asm volatile("orl $0x01000000, (%0)" ::"r"(reg) : "memory", "cc");
  return formFactorRight() && EvrGetPrescaler(regs, 0) == 1001;
}

constexpr uint8_t kUntouched = 0xA5;

bool untouched(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != kUntouched)
      return false;
  return true;
}

void smallAlternateStacks(char **) {
  expect(openBoard(), "no board");
  // Each stack with a guard area below it, where it must not write.
  constexpr size_t kGuard = 8192;
  for (size_t size : {size_t(2048), size_t(4096)}) {
    alignas(16) static uint8_t memory[kGuard + 4096];
    memset(memory, kUntouched, sizeof memory);
    stack_t ss, old;
    memset(&ss, 0, sizeof ss);
    ss.ss_sp = memory + kGuard;
    ss.ss_size = size;
    expect(sigaltstack(&ss, nullptr) == 0, "sigaltstack refused");
    expect(accessesRight(), "accesses wrong on a small alternate stack");
    expect(sigaltstack(nullptr, &old) == 0 && old.ss_sp == ss.ss_sp && old.ss_size == size,
           "sigaltstack does not report the program's stack");
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    expect(untouched(memory, kGuard), "memory below the alternate stack written");
  }
}

// The accesses take no more of the stack they fault on than the kernel's
// frame and the bound of the simulator's manual (512 bytes).
void stackUse(char **) {
  expect(openBoard(), "no board");
  alignas(16) static uint8_t memory[65536];
  memset(memory, kUntouched, sizeof memory);
  stack_t ss;
  memset(&ss, 0, sizeof ss);
  ss.ss_sp = memory;
  ss.ss_size = sizeof memory;
  sigaltstack(&ss, nullptr);
  accessesRight();
  size_t i = 0;
  while (memory[i] == kUntouched)
    ++i;
  ss.ss_flags = SS_DISABLE;
  sigaltstack(&ss, nullptr);
  // ThreadSanitizer's runtime takes stack of its own in the first calls.
  expect(kThreadSanitizer || sizeof memory - i <= getauxval(AT_MINSIGSTKSZ) + 512,
         "an access takes more stack than its bound");
}

void *onSmallStack(void *) {
  // 6 KiB of the thread's own in use, the accesses below them.
  volatile uint8_t used[6 * 1024];
  memset(const_cast<uint8_t *>(used), 1, sizeof used);
  return reinterpret_cast<void *>(accessesRight() && used[0] == 1);
}

void smallThreadStack(char **) {
  expect(openBoard(), "no board");
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, PTHREAD_STACK_MIN);
  pthread_t t;
  void *ok = nullptr;
  expect(pthread_create(&t, &attr, onSmallStack, nullptr) == 0 && pthread_join(t, &ok) == 0 && ok != nullptr,
         "accesses wrong on a small thread stack");
  pthread_attr_destroy(&attr);
}

// Store forms ----------------------------------------------------------------------

// The simulator's own view of the board, for what the program cannot read
// without acting on it.
struct BoardView {
  int board;
  uint32_t (*peek32)(int, uint32_t);
  void (*poke32)(int, uint32_t, uint32_t);
};

BoardView boardView() {
  auto nodeBoard = reinterpret_cast<int (*)(const char *)>(dlsym(RTLD_DEFAULT, "kelsim_node_board"));
  return {nodeBoard ? nodeBoard(kNode) : -1,
          reinterpret_cast<uint32_t (*)(int, uint32_t)>(dlsym(RTLD_DEFAULT, "kelsim_peek32")),
          reinterpret_cast<void (*)(int, uint32_t, uint32_t)>(dlsym(RTLD_DEFAULT, "kelsim_poke32"))};
}

constexpr uint32_t kIrqFlagAt = offsetof(KelErRegs, IrqFlag);
constexpr uint32_t kPending = EVR_IRQ_HB | EVR_IRQ_VIO;

__attribute__((target("avx512bw"))) void maskedZeroStore(void *at, uint64_t byteMask) {
  asm volatile("vpxord %%zmm16, %%zmm16, %%zmm16\n\t"
               "kmovq %1, %%k1\n\t"
               "vmovdqu8 %%zmm16, (%0)%{%%k1%}"
               :
               : "r"(at), "r"(byteMask)
               : "xmm16", "k1", "memory");
}

void maskedStores(char **) {
  expect(openBoard(), "no board");
  const BoardView v = boardView();
  // memset's own store for 4 bytes may be a masked 64-byte one.
  void *(*volatile set)(void *, int, size_t) = memset;
  v.poke32(v.board, kIrqFlagAt, kPending);
  set(const_cast<uint32_t *>(&regs->Control), 0, sizeof regs->Control);
  expect(v.peek32(v.board, kIrqFlagAt) == kPending, "memset of Control cleared IrqFlag");
  if (__builtin_cpu_supports("avx512bw")) {
    // Bytes 4..7 of a 64-byte store at Status: Control alone.
    EvrEnable(regs, 1);
    maskedZeroStore(regs, 0xF0);
    expect(v.peek32(v.board, kIrqFlagAt) == kPending && EvrGetEnable(regs) == 0,
           "a masked store acted on bytes it did not write");
  }
}

void bitTestRegisterOffset(char **) {
  expect(openBoard(), "no board");
  const BoardView v = boardView();
  v.poke32(v.board, kIrqFlagAt, kPending);
  // Bit 64 + 26 from Status is in IrqFlag, which the instruction reads and
  // writes back whole: every pending flag written as one, so cleared.
  asm volatile("btsl %1, (%0)" ::"r"(regs), "r"(64 + 26) : "memory", "cc");
  expect(v.peek32(v.board, kIrqFlagAt) == 0, "bts through Status not credited to IrqFlag");
}

// Four registers gathered in one instruction: their words as they lie.
constexpr uint32_t kGathered[] = {offsetof(KelErRegs, FPGAVersion), offsetof(KelErRegs, SecondsCounter),
                                  offsetof(KelErRegs, Prescaler[0]), offsetof(KelErRegs, FPGAVersion)};

__attribute__((target("avx2"))) bool vexGather(const KelErRegs *base, const int32_t *index, uint32_t *out) {
  uint32_t maskAfter[4];
  asm volatile("vmovdqu (%2), %%xmm1\n\t"
               "vpcmpeqd %%xmm2, %%xmm2, %%xmm2\n\t"
               "vpxor %%xmm0, %%xmm0, %%xmm0\n\t"
               "vpgatherdd %%xmm2, (%1,%%xmm1,1), %%xmm0\n\t"
               "vmovdqu %%xmm0, (%0)\n\t"
               "vmovdqu %%xmm2, (%3)"
               :
               : "r"(out), "r"(base), "r"(index), "r"(maskAfter)
               : "xmm0", "xmm1", "xmm2", "memory");
  return maskAfter[0] == 0 && maskAfter[1] == 0 && maskAfter[2] == 0 && maskAfter[3] == 0;
}

// Elements 1 and 3 masked: they keep what the destination held (all ones).
__attribute__((target("avx512f"))) bool evexGather(const KelErRegs *base, const int32_t *index,
                                                   uint32_t *out) {
  uint64_t maskAfter;
  asm volatile("vmovdqu32 (%2), %%zmm1\n\t"
               "vpternlogd $0xff, %%zmm0, %%zmm0, %%zmm0\n\t"
               "movl $5, %%eax\n\t"
               "kmovw %%eax, %%k1\n\t"
               "vpgatherdd (%1,%%zmm1,1), %%zmm0%{%%k1%}\n\t"
               "vmovdqu32 %%zmm0, (%0)\n\t"
               "kmovq %%k1, %3"
               : "+r"(out), "+r"(base), "+r"(index), "=r"(maskAfter)
               :
               : "rax", "xmm0", "xmm1", "k1", "memory");
  return maskAfter == 0;
}

void gathers(char **) {
  expect(openBoard(), "no board");
  const BoardView v = boardView();
  v.poke32(v.board, offsetof(KelErRegs, SecondsCounter), 4711);
  v.poke32(v.board, offsetof(KelErRegs, Prescaler[0]), 1000);
  uint32_t want[4];
  int32_t index[16] = {};
  for (int i = 0; i < 4; ++i) {
    want[i] =
        *reinterpret_cast<volatile uint32_t *>(reinterpret_cast<volatile uint8_t *>(regs) + kGathered[i]);
    index[i] = static_cast<int32_t>(kGathered[i]);
  }
  uint32_t got[16];
  if (__builtin_cpu_supports("avx2"))
    expect(vexGather(regs, index, got) && memcmp(got, want, sizeof want) == 0, "a VEX gather read wrong");
  if (__builtin_cpu_supports("avx512f")) {
    const bool cleared = evexGather(regs, index, got);
    expect(cleared && got[0] == want[0] && got[1] == ~0u && got[2] == want[2] && got[3] == ~0u,
           "an EVEX gather read wrong");
  }
}

// The kernel's copies -----------------------------------------------------------------

uint32_t loaded(uint32_t off) {
  return *reinterpret_cast<volatile uint32_t *>(reinterpret_cast<volatile uint8_t *>(regs) + off);
}

constexpr uint32_t kSecondsAt = offsetof(KelErRegs, SecondsCounter);
constexpr uint32_t kPrescalerAt = offsetof(KelErRegs, Prescaler[0]);

void kernelCopies(char **) {
  expect(openBoard(), "no board");
  const BoardView v = boardView();
  v.poke32(v.board, kSecondsAt, 4711);
  auto *window = reinterpret_cast<uint8_t *>(regs);
  int pipeEnds[2], sockets[2];
  expect(pipe(pipeEnds) == 0 && socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) == 0, "no pipe");
  uint32_t got[2] = {};
  // From the window: write, writev, send.
  expect(write(pipeEnds[1], window + kSecondsAt, 4) == 4 && read(pipeEnds[0], got, 4) == 4 &&
             got[0] == loaded(kSecondsAt),
         "write from the window");
  const struct iovec parts[] = {{window + kSecondsAt, 4}, {window + kPrescalerAt, 4}};
  expect(writev(pipeEnds[1], parts, 2) == 8 && read(pipeEnds[0], got, 8) == 8 &&
             got[0] == loaded(kSecondsAt) && got[1] == loaded(kPrescalerAt),
         "writev from the window");
  expect(send(sockets[0], window + kSecondsAt, 4, 0) == 4 && recv(sockets[1], got, 4, 0) == 4 &&
             got[0] == loaded(kSecondsAt),
         "send from the window");
  // Into the window: read, recv.
  const uint32_t prescaler = __builtin_bswap32(1234); // as the board holds it
  expect(write(pipeEnds[1], &prescaler, 4) == 4 && read(pipeEnds[0], window + kPrescalerAt, 4) == 4 &&
             EvrGetPrescaler(regs, 0) == 1234,
         "read into the window");
  expect(send(sockets[1], &prescaler, 4, 0) == 4 && recv(sockets[0], window + kPrescalerAt + 4, 4, 0) == 4 &&
             EvrGetPrescaler(regs, 1) == 1234,
         "recv into the window");
  struct iovec into = {window + kPrescalerAt + 8, 4};
  struct msghdr out = {}, in = {};
  out.msg_iov = const_cast<struct iovec *>(parts);
  out.msg_iovlen = 1;
  in.msg_iov = &into;
  in.msg_iovlen = 1;
  expect(sendmsg(sockets[0], &out, 0) == 4 && recvmsg(sockets[1], &in, 0) == 4 &&
             EvrGetPrescaler(regs, 2) == EvrGetSecondsCounter(regs),
         "sendmsg from the window, recvmsg into it");
  // Past the window's pages there is no memory to copy: a copy that runs
  // past them has the count of the bytes before them.
  errno = 0;
  expect(write(pipeEnds[1], window + EVR_MEM_WINDOW, 4) == -1 && errno == EFAULT, "write past the window");
  const struct iovec acrossEnd[] = {{window + EVR_MEM_WINDOW - 4, 8}, {got, 4}};
  expect(write(pipeEnds[1], window + EVR_MEM_WINDOW - 4, 8) == 4 && read(pipeEnds[0], got, 8) == 4 &&
             writev(pipeEnds[1], acrossEnd, 2) == 4 && read(pipeEnds[0], got, 8) == 4,
         "a write that runs past the window is not short");
  const uint32_t two[2] = {0, 0};
  expect(write(pipeEnds[1], two, 8) == 8 && read(pipeEnds[0], window + EVR_MEM_WINDOW - 4, 8) == 4 &&
             read(pipeEnds[0], got, 8) == 4,
         "a read that runs past the window is not short, or takes the bytes it did not copy");
  // A snapshot of the whole window to a file: more than stdio buffers.
  FILE *f = tmpfile();
  std::vector<uint8_t> snapshot(EVR_MEM_WINDOW);
  expect(f != nullptr && fwrite(window, 1, EVR_MEM_WINDOW, f) == EVR_MEM_WINDOW && fflush(f) == 0 &&
             fseek(f, 0, SEEK_SET) == 0 && fread(snapshot.data(), 1, snapshot.size(), f) == snapshot.size(),
         "fwrite of the window");
  uint32_t seconds;
  memcpy(&seconds, snapshot.data() + kSecondsAt, 4);
  expect(seconds == loaded(kSecondsAt), "the snapshot is not the board's");
  for (int fd : {pipeEnds[0], pipeEnds[1], sockets[0], sockets[1]})
    close(fd);
  if (f != nullptr)
    fclose(f);
}

// The positioned vector copies, each as readv and writev: a word from the
// window into a file at its offset, and back into the window.
struct PositionedCopy {
  const char *name;
  ssize_t (*give)(int, const struct iovec *, int, off_t); // into the file
  ssize_t (*take)(int, const struct iovec *, int, off_t); // into the window
};

const PositionedCopy kPositionedCopies[] = {
    {"pwritev, preadv", pwritev, preadv},
    {"pwritev64, preadv64", pwritev64, preadv64},
    {"pwritev2, preadv2",
     [](int fd, const struct iovec *v, int n, off_t at) { return pwritev2(fd, v, n, at, 0); },
     [](int fd, const struct iovec *v, int n, off_t at) { return preadv2(fd, v, n, at, 0); }},
    {"pwritev64v2, preadv64v2",
     [](int fd, const struct iovec *v, int n, off_t at) { return pwritev64v2(fd, v, n, at, 0); },
     [](int fd, const struct iovec *v, int n, off_t at) { return preadv64v2(fd, v, n, at, 0); }},
};

void positionedVectorCopies(char **) {
  expect(openBoard(), "no board");
  const BoardView v = boardView();
  auto *window = reinterpret_cast<uint8_t *>(regs);
  FILE *f = tmpfile();
  expect(f != nullptr, "no file");
  if (f == nullptr)
    return;
  const int fd = fileno(f);
  for (const PositionedCopy &c : kPositionedCopies) {
    v.poke32(v.board, kSecondsAt, 4711);
    v.poke32(v.board, kPrescalerAt, 0);
    uint32_t mine = 0;
    const struct iovec fromWindow[] = {{&mine, 4}, {window + kSecondsAt, 4}};
    const struct iovec intoWindow[] = {{window + kPrescalerAt, 4}};
    uint32_t inFile = 0;
    expect(c.give(fd, fromWindow, 2, 100) == 8 && pread(fd, &inFile, 4, 104) == 4 &&
               inFile == __builtin_bswap32(4711),
           c.name);
    expect(c.take(fd, intoWindow, 1, 104) == 4 && EvrGetPrescaler(regs, 0) == 4711, c.name);
  }
  fclose(f);
}

// Mapping calls ----------------------------------------------------------------------

constexpr size_t kPage = 4096;
constexpr uint32_t kRamAt = offsetof(KelErRegs, MapRam[0][1].IntEvent); // plain memory of the board, page 4

volatile uint32_t *wordAt(void *window, uint32_t off) {
  return reinterpret_cast<volatile uint32_t *>(static_cast<uint8_t *>(window) + off);
}

sigjmp_buf refused;

// Whether a store of value at p faults, as the kernel's protection would.
bool storeFaults(volatile uint32_t *p, uint32_t value) {
  struct sigaction sa, old;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = [](int) { siglongjmp(refused, 1); };
  sigaction(SIGSEGV, &sa, &old);
  const bool faulted = sigsetjmp(refused, 1) != 0;
  if (!faulted)
    *p = value;
  sigaction(SIGSEGV, &old, nullptr);
  return faulted;
}

void *mapNode(int fd, size_t len, int prot, int flags = MAP_SHARED, void *at = nullptr) {
  return mmap(at, len, prot, flags, fd, 0);
}

void mappingCalls(char **) {
  const BoardView v = boardView();
  auto windows = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "kelsim_mapped_windows"));
  const int fd = open(kNode, O_RDWR);
  const int readOnly = open(kNode, O_RDONLY);
  expect(fd >= 0 && readOnly >= 0 && windows != nullptr, "no node");
  v.poke32(v.board, kRamAt, 0x5a5a0001);
  const uint32_t board = __builtin_bswap32(0x5a5a0001); // as a load sees it
  constexpr int rw = PROT_READ | PROT_WRITE;

  // The first page unmapped, the rest is still the board's; then the rest.
  void *w = mapNode(fd, EVR_MEM_WINDOW, rw);
  expect(w != MAP_FAILED && munmap(w, kPage) == 0 && *wordAt(w, kRamAt) == board,
         "rest of a window after munmap");
  expect(munmap(static_cast<uint8_t *>(w) + kPage, EVR_MEM_WINDOW - kPage) == 0 && windows() == 0,
         "a window unmapped in two parts is not gone");

  // Protection: reads of a read-only window are the board's, stores fault.
  w = mapNode(fd, EVR_MEM_WINDOW, rw);
  expect(mprotect(w, EVR_MEM_WINDOW, PROT_READ) == 0 && *wordAt(w, kRamAt) == board &&
             storeFaults(wordAt(w, kRamAt), 0) && v.peek32(v.board, kRamAt) == 0x5a5a0001,
         "mprotect(PROT_READ) of a window");
  expect(mprotect(w, EVR_MEM_WINDOW, rw) == 0 && !storeFaults(wordAt(w, kRamAt), board), "mprotect back");
  munmap(w, EVR_MEM_WINDOW);
  void *r = mapNode(readOnly, EVR_MEM_WINDOW, PROT_READ);
  errno = 0;
  expect(r != MAP_FAILED && storeFaults(wordAt(r, kRamAt), 0) && mprotect(r, kPage, rw) == -1 &&
             errno == EACCES,
         "a read-only window of a read-only open");
  munmap(r, EVR_MEM_WINDOW);

  // At a fixed place: there, and nothing behind it taken.
  auto *area =
      static_cast<uint8_t *>(mmap(nullptr, 2 * EVR_MEM_WINDOW, rw, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  area[EVR_MEM_WINDOW] = 1;
  expect(mapNode(fd, EVR_MEM_WINDOW, rw, MAP_SHARED | MAP_FIXED, area) == area &&
             *wordAt(area, kRamAt) == board && area[EVR_MEM_WINDOW] == 1,
         "MAP_FIXED");

  // Moved by mremap: there; it cannot grow.
  auto *moved = static_cast<uint8_t *>(
      mremap(area, EVR_MEM_WINDOW, EVR_MEM_WINDOW, MREMAP_MAYMOVE | MREMAP_FIXED, area + EVR_MEM_WINDOW));
  expect(moved == area + EVR_MEM_WINDOW && *wordAt(moved, kRamAt) == board, "a window moved by mremap");
  errno = 0;
  expect(mremap(moved, EVR_MEM_WINDOW, 2 * EVR_MEM_WINDOW, MREMAP_MAYMOVE) == MAP_FAILED && errno == EFAULT,
         "a window grown by mremap");
  munmap(moved, EVR_MEM_WINDOW);
  expect(windows() == 0, "windows left");
  munmap(area, EVR_MEM_WINDOW);

  // Many windows of one descriptor, each named after the node.
  void *many[200];
  bool mapped = true;
  for (void *&m : many)
    mapped = mapped && (m = mapNode(fd, kPage, rw)) != MAP_FAILED;
  expect(mapped && windows() == 200, "200 windows of one descriptor");
  char maps[1 << 16] = {};
  const int proc = open("/proc/self/maps", O_RDONLY);
  size_t have = 0;
  for (ssize_t n; (n = read(proc, maps + have, sizeof maps - 1 - have)) > 0;)
    have += static_cast<size_t>(n);
  close(proc);
  expect(strstr(maps, "kelsim:/dev/kel-user0") != nullptr, "/proc/self/maps does not name the node");
  for (void *m : many)
    if (m != MAP_FAILED)
      munmap(m, kPage);

  // As many as the simulator holds (1024): one more fails with ENOMEM and
  // the line that names the limit, and each of them still unmaps whole, as a
  // mapping of the kernel does.
  int err[2];
  expect(pipe(err) == 0, "no pipe");
  const int stderrFd = dup(2);
  dup2(err[1], 2);
  std::vector<void *> all;
  for (void *m; all.size() < 4096 && (m = mapNode(fd, kPage, rw)) != MAP_FAILED;)
    all.push_back(m);
  const int full = errno;
  dup2(stderrFd, 2);
  for (int end : {stderrFd, err[1]})
    close(end);
  char line[256] = {};
  const bool named = read(err[0], line, sizeof line - 1) > 0 &&
                     strcmp(line, "kelsim: mmap: at most 1024 windows or parts of windows of the simulated "
                                  "board: ENOMEM\n") == 0;
  close(err[0]);
  expect(named, "the mmap past the windows' limit prints no line naming it");
  // One of them moved, in a full table.
  constexpr uint32_t kVersionAt = offsetof(KelErRegs, FPGAVersion);
  void *to = mmap(nullptr, kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  const uint32_t version = all.empty() ? 0 : *wordAt(all[0], kVersionAt);
  void *movedOne = all.empty() ? MAP_FAILED : mremap(all[0], kPage, kPage, MREMAP_MAYMOVE | MREMAP_FIXED, to);
  expect(movedOne == to && *wordAt(movedOne, kVersionAt) == version, "a window moved in a full table");
  if (movedOne == to)
    all[0] = movedOne;
  bool unmapped = true;
  for (void *m : all)
    unmapped = munmap(m, kPage) == 0 && unmapped;
  expect(all.size() == 1024 && full == ENOMEM, "not 1024 windows, then ENOMEM");
  expect(unmapped && windows() == 0, "a window of a full table does not unmap");
  close(fd);
  close(readOnly);
}

// What the simulator prints on stderr while run runs.
template <class Run> std::string printed(Run run) {
  int err[2];
  if (pipe(err) != 0)
    return "no pipe";
  const int saved = dup(2);
  dup2(err[1], 2);
  run();
  dup2(saved, 2);
  close(saved);
  close(err[1]);
  std::string lines;
  char part[256];
  for (ssize_t n; (n = read(err[0], part, sizeof part)) > 0;)
    lines.append(part, static_cast<size_t>(n));
  close(err[0]);
  return lines;
}

// The copies that the simulator cannot make for the kernel: each fails with
// EFAULT and the line that names the call; splice's offsets in a window are
// the board's.
void windowCopyLimits(char **) {
  expect(openBoard(), "no board");
  auto *window = reinterpret_cast<uint8_t *>(regs);
  int ends[2];
  expect(pipe(ends) == 0, "no pipe");
  uint32_t mine = 0;
  const struct iovec fromWindow = {window + kRamAt, 4}, plain = {&mine, 4};
  struct aiocb request = {};
  request.aio_fildes = ends[1];
  request.aio_buf = window + kRamAt;
  request.aio_nbytes = 4;
  struct Refused {
    const char *call;
    long (*run)(int, const struct iovec *, const struct iovec *, struct aiocb *);
  };
  const Refused refused[] = {
      {"vmsplice",
       [](int fd, const struct iovec *w, const struct iovec *, struct aiocb *) -> long {
         return vmsplice(fd, w, 1, 0);
       }},
      {"process_vm_readv",
       [](int, const struct iovec *w, const struct iovec *p, struct aiocb *) -> long {
         return process_vm_readv(getpid(), w, 1, p, 1, 0);
       }},
      {"process_vm_writev",
       [](int, const struct iovec *w, const struct iovec *p, struct aiocb *) -> long {
         return process_vm_writev(getpid(), w, 1, p, 1, 0);
       }},
      {"aio_write",
       [](int, const struct iovec *, const struct iovec *, struct aiocb *r) -> long { return aio_write(r); }},
      {"aio_read",
       [](int, const struct iovec *, const struct iovec *, struct aiocb *r) -> long { return aio_read(r); }},
      {"lio_listio",
       [](int, const struct iovec *, const struct iovec *, struct aiocb *r) -> long {
         struct aiocb *list[] = {r};
         r->aio_lio_opcode = LIO_WRITE;
         return lio_listio(LIO_WAIT, list, 1, nullptr);
       }},
      {"syscall(SYS_write)",
       [](int fd, const struct iovec *w, const struct iovec *, struct aiocb *) -> long {
         return syscall(SYS_write, fd, w->iov_base, w->iov_len);
       }},
      {"syscall(SYS_writev)",
       [](int fd, const struct iovec *w, const struct iovec *, struct aiocb *) -> long {
         return syscall(SYS_writev, fd, w, 1);
       }},
      {"syscall(SYS_process_vm_readv)",
       [](int, const struct iovec *w, const struct iovec *p, struct aiocb *) -> long {
         return syscall(SYS_process_vm_readv, getpid(), w, 1, p, 1, 0);
       }},
  };
  for (const Refused &r : refused) {
    long result = 0;
    int err = 0;
    const std::string line = printed([&] {
      errno = 0;
      result = r.run(ends[1], &fromWindow, &plain, &request);
      err = errno;
    });
    const std::string want = std::string("kelsim: ") + r.call +
                             ": the kernel cannot copy a window of the simulated board, which has no pages: "
                             "EFAULT\n";
    expect(result == -1 && err == EFAULT && line == want, r.call);
  }
  expect(syscall(SYS_write, ends[1], &mine, 4) == 4 && read(ends[0], &mine, 4) == 4,
         "a system call of the process's own memory refused");
  // splice from a file at the offset that a window's words hold: the offset
  // read from the board and moved on there.
  FILE *f = tmpfile();
  expect(f != nullptr && fputs("abcdefgh", f) >= 0 && fflush(f) == 0, "no file");
  auto *at = reinterpret_cast<loff_t *>(window + kRamAt);
  wordAt(window, kRamAt)[0] = 4;
  wordAt(window, kRamAt)[1] = 0;
  char got[8] = {};
  expect(f != nullptr && splice(fileno(f), at, ends[1], nullptr, 4, 0) == 4 && read(ends[0], got, 8) == 4 &&
             memcmp(got, "efgh", 4) == 0 && wordAt(window, kRamAt)[0] == 8 && wordAt(window, kRamAt)[1] == 0,
         "splice at an offset in the window");
  if (f != nullptr)
    fclose(f);
  close(ends[0]);
  close(ends[1]);
}

// A device's mapping takes no descriptor: windows mapped with every
// descriptor of the process in use, each reading the board.
void mmapAtDescriptorLimit(char **) {
  const int fd = open(kNode, O_RDWR);
  expect(fd >= 0, "no node");
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = 64;
  expect(setrlimit(RLIMIT_NOFILE, &limit) == 0, "no descriptor limit");
  std::vector<int> filler;
  for (int d; (d = dup(2)) >= 0;)
    filler.push_back(d);
  expect(errno == EMFILE, "descriptors not used up");
  for (int i = 0; i < 3; ++i) {
    void *w = mmap(nullptr, EVR_MEM_WINDOW, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    expect(w != MAP_FAILED, "mmap of a window at the descriptor limit");
    if (w == MAP_FAILED)
      break;
    expect(__builtin_bswap32(static_cast<volatile KelErRegs *>(w)->FPGAVersion) == 0x11000203,
           "the window does not read the board");
    munmap(w, EVR_MEM_WINDOW);
  }
  for (int d : filler)
    close(d);
  close(fd);
}

// Descriptors and threads of the process ----------------------------------------------

void inheritDescriptor(char **argv) {
  // Not close-on-exec: the new program has the node's file at this number.
  const int fd = open(kNode, O_RDWR);
  char number[16];
  snprintf(number, sizeof number, "%d", fd);
  char arg[] = "inherited-descriptor";
  char *args[] = {argv[0], arg, number, nullptr};
  execv("/proc/self/exe", args);
  failure = "exec failed";
}

void inheritedDescriptor(char **argv) {
  void *w = mmap(nullptr, EVR_MEM_WINDOW, PROT_READ | PROT_WRITE, MAP_SHARED, atoi(argv[2]), 0);
  regs = static_cast<KelErRegs *>(w);
  expect(w != MAP_FAILED && formFactorRight(), "a node's descriptor inherited across exec");
  if (w != MAP_FAILED)
    munmap(w, EVR_MEM_WINDOW);
  // Its driver stayed in the program that opened it: the first read, write
  // or ioctl of the file (of any copy of it) names that, each one fails.
  const int fd = atoi(argv[2]);
  const int copy = dup(fd);
  uint32_t count = 1;
  int errs[3] = {};
  const std::string lines = printed([&] {
    errno = 0;
    errs[0] = read(fd, &count, 4) == -1 ? errno : 0;
    errs[1] = ioctl(copy, 0xDC01) == -1 ? errno : 0;
    errs[2] = write(fd, &count, 4) == -1 ? errno : 0;
  });
  expect(errs[0] == ENXIO && errs[1] == ENXIO && errs[2] == ENXIO,
         "an inherited node file's calls do not fail");
  expect(lines ==
             "kelsim: read: a node's file inherited across exec reaches no driver of the simulated board "
             "(its reads and interrupts stay with the program that opened it); open the node again: ENXIO\n",
         "an inherited node file's first read prints not one line naming the limit");
  close(copy);
}

// A thread of clone(CLONE_VM) without a thread area of its own: the same
// pthread_self as its parent. Each reads and steps its own register.
struct Sharer {
  volatile uint32_t *reg;
  uint32_t value;
  std::atomic<bool> *stop;
  std::atomic<int> wrong;
};

int sharerLoop(void *p) {
  auto *s = static_cast<Sharer *>(p);
  for (int i = 0; i < 20000 && !s->stop->load(); ++i) {
    asm volatile("orl $0, (%0)" ::"r"(s->reg) : "memory", "cc"); // a stepped access
    if (*s->reg != s->value)
      s->wrong.fetch_add(1);
  }
  return 0;
}

void cloneSharingTheThreadArea(char **) {
  // The sanitizers' runtimes keep their per-thread state in the thread area
  // that such a child shares: they cannot run it, with or without the
  // simulator.
  if (kThreadSanitizer || kAddressSanitizer)
    return;
  expect(openBoard(), "no board");
  const BoardView v = boardView();
  v.poke32(v.board, offsetof(KelErRegs, Prescaler[0]), 1);
  v.poke32(v.board, offsetof(KelErRegs, Prescaler[1]), 2);
  std::atomic<bool> stop{false};
  Sharer child{&regs->Prescaler[1], __builtin_bswap32(2), &stop, {0}};
  Sharer parent{&regs->Prescaler[0], __builtin_bswap32(1), &stop, {0}};
  static uint8_t stack[256 * 1024];
  const int pid = clone(sharerLoop, stack + sizeof stack, CLONE_VM | SIGCHLD, &child);
  expect(pid > 0, "clone failed");
  sharerLoop(&parent);
  int status = 0;
  expect(pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status), "the clone child died");
  expect(child.wrong == 0 && parent.wrong == 0,
         "a clone child and its parent corrupted each other's accesses");
}

// What the trap cannot carry out ------------------------------------------------------

__attribute__((target("avx512f"))) void scatter(KelErRegs *base) {
  asm volatile("vpxord %%zmm1, %%zmm1, %%zmm1\n\t"
               "kxnorw %%k1, %%k1, %%k1\n\t"
               "vpscatterdd %%zmm1, (%0,%%zmm1,1)%{%%k1%}"
               :
               : "r"(base)
               : "xmm1", "k1", "memory");
}

// A scatter into the window: one line naming it, and the program's SIGSEGV.
void refusedAccess(char **) {
  if (!__builtin_cpu_supports("avx512f"))
    return;
  int err[2];
  expect(openBoard() && pipe(err) == 0, "no board");
  const pid_t child = fork();
  if (child == 0) {
    dup2(err[1], 2);
    scatter(regs);
    _exit(0);
  }
  close(err[1]);
  char line[256] = {};
  const ssize_t n = read(err[0], line, sizeof line - 1);
  int status = 0;
  waitpid(child, &status, 0);
  close(err[0]);
  expect(n > 0 && strncmp(line, "kelsim: cannot carry out vpscatterdd at 0x", 42) == 0 &&
             strchr(line, '\n') &&
             ((WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ||
              (WIFEXITED(status) && WEXITSTATUS(status) != 0)), // or a sanitizer's own report of it
         "a scatter into the window ends without its line");
}

struct Case {
  const char *name;
  void (*run)(char **argv);
};

const Case kCases[] = {
    {"start-blocked", startBlocked},
    {"blocked-since-start", blockedSinceStart},
    {"crash-reporter", crashReporterReadsRegisters},
    {"small-alternate-stacks", smallAlternateStacks},
    {"small-thread-stack", smallThreadStack},
    {"stack-use", stackUse},
    {"masked-stores", maskedStores},
    {"bit-test-register-offset", bitTestRegisterOffset},
    {"gathers", gathers},
    {"kernel-copies", kernelCopies},
    {"positioned-vector-copies", positionedVectorCopies},
    {"mapping-calls", mappingCalls},
    {"mmap-at-descriptor-limit", mmapAtDescriptorLimit},
    {"window-copy-limits", windowCopyLimits},
    {"inherit-descriptor", inheritDescriptor},
    {"inherited-descriptor", inheritedDescriptor},
    {"clone-sharing-the-thread-area", cloneSharingTheThreadArea},
    {"refused-access", refusedAccess},
};

} // namespace

int main(int argc, char **argv) {
  if (argc < 2)
    return 2;
  for (const Case &c : kCases) {
    if (strcmp(c.name, argv[1]) != 0)
      continue;
    c.run(argv);
    if (boardFd >= 0)
      EvrClose(boardFd);
    printf("%s: %s\n", c.name, failure ? failure : "as a real board");
    return failure ? 1 : 0;
  }
  return 2;
}
