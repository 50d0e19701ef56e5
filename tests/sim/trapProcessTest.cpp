// The access trap at the level of the process: threads that are cancelled or
// fork, errno, masks and handlers that the program sets, and a fault inside
// the simulator itself.
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "sanitizers.h"
#include "simBoard.h"

using namespace kel::test;

namespace {

constexpr auto kPatience = std::chrono::seconds(20);

class TrapProcessTest : public SimBoard {
protected:
  void SetUp() override {
    SimBoard::SetUp();
    poke32(KOFF(Prescaler[0]), 0x1234);
  }

  // One register read of the library's kind, and the value it should give.
  volatile uint32_t *reg() const { return &pEr->Prescaler[0]; }
  static constexpr uint32_t kExpected = 0x34120000; // the board's bytes, loaded as they lie
};

// Runs f on a thread of its own; false if it did not end in time (the thread
// is left behind, stuck).
bool endsInTime(std::function<void()> f) {
  auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto finished = std::make_shared<bool>(false);
  std::thread([f, done, finished] {
    f();
    std::lock_guard<std::mutex> lock(done->first);
    *finished = true;
    done->second.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(done->first);
  return done->second.wait_for(lock, kPatience, [&] { return *finished; });
}

TEST_F(TrapProcessTest, AsynchronousCancellationDuringAccessesLeavesTheBoardUsable) {
  // ThreadSanitizer's own runtime is not safe for asynchronous cancellation:
  // the unwinding of a thread cancelled inside one of its interceptors can
  // wait for ever on the runtime's own lock. The plain and the address
  // sanitizer runs test it.
  if (kThreadSanitizer)
    GTEST_SKIP() << "asynchronous cancellation under ThreadSanitizer";
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> reading{false};
    struct Args {
      volatile uint32_t *reg;
      std::atomic<bool> *reading;
    } args{reg(), &reading};
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, nullptr,
                  [](void *p) -> void * {
                    auto *a = static_cast<Args *>(p);
                    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
                    for (;;) {
                      (void)*a->reg;
                      a->reading->store(true);
                    }
                  },
                  &args),
              0);
    while (!reading)
      std::this_thread::yield();
    pthread_cancel(t);
    pthread_join(t, nullptr);
    uint32_t value = 0;
    ASSERT_TRUE(endsInTime([&] { value = *reg(); })) << "round " << round;
    EXPECT_EQ(value, kExpected);
  }
  kelsim_trace_clear();
}

// Waits for the child with a time-out; its wait status, or -1 (and the child
// killed) if it did not end.
int waitForChild(pid_t pid) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  struct pollfd p = {pidfd, POLLIN, 0};
  const bool ended = pidfd >= 0 && poll(&p, 1, static_cast<int>(kPatience.count() * 1000)) == 1;
  if (!ended)
    kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (pidfd >= 0)
    close(pidfd);
  return ended ? status : -1;
}

TEST_F(TrapProcessTest, ForkWhileAnotherThreadAccessesGivesTheChildItsOwnBoard) {
  std::atomic<bool> stop{false};
  std::atomic<bool> reading{false};
  std::vector<std::thread> hammers;
  for (int i = 0; i < 4; ++i)
    hammers.emplace_back([&] {
      while (!stop) {
        (void)*reg();
        reading = true;
      }
    });
  while (!reading)
    std::this_thread::yield();
  for (int round = 0; round < 200; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child's copy of the board: it reads and changes its own.
      const bool read = *reg() == kExpected;
      *reg() = 0;
      _exit(read && *reg() == 0 ? 0 : 1);
    }
    const int status = waitForChild(pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ADD_FAILURE() << "round " << round << ": child status " << status << " (-1: it hung)";
      break;
    }
  }
  stop = true;
  for (std::thread &t : hammers)
    t.join();
  EXPECT_EQ(*reg(), kExpected); // the parent's board did not see the child's write
  kelsim_trace_clear();
}

TEST_F(TrapProcessTest, AccessesUnderContentionLeaveErrnoAlone) {
  constexpr int kThreads = 8, kReads = 20000;
  std::atomic<int> changed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      for (int n = 0; n < kReads; ++n) {
        errno = 4711;
        (void)*reg();
        // The access runs the simulator's signal handlers.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (errno != 4711)
          ++changed;
      }
    });
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(changed, 0) << "of " << kThreads * kReads;
  kelsim_trace_clear();
}

// Masks that block every signal, set by other calls than the program's
// pthread_sigmask: each case reads a register under its mask and ends the
// process with 0 if it read the board's value.
volatile uint32_t *maskedReg;
volatile uint32_t maskedValue;

void readUnderMask() { maskedValue = *maskedReg; }

void handlerWithFullMask() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = [](int) { readUnderMask(); };
  sigfillset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, nullptr);
  raise(SIGUSR1);
}

void threadWithFullMask() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  pthread_attr_setsigmask_np(&attr, &all);
  pthread_t t;
  pthread_create(
      &t, &attr,
      [](void *) -> void * {
        readUnderMask();
        return nullptr;
      },
      nullptr);
  pthread_join(t, nullptr);
}

sem_t timerFired;

void timerThread() {
  sem_init(&timerFired, 0, 0);
  struct sigevent ev;
  memset(&ev, 0, sizeof ev);
  ev.sigev_notify = SIGEV_THREAD;
  ev.sigev_notify_function = [](union sigval) {
    readUnderMask();
    sem_post(&timerFired);
  };
  timer_t timer;
  timer_create(CLOCK_MONOTONIC, &ev, &timer);
  struct itimerspec at = {{0, 0}, {0, 1000000}};
  timer_settime(timer, 0, &at, nullptr);
  struct timespec limit;
  clock_gettime(CLOCK_REALTIME, &limit);
  limit.tv_sec += kPatience.count();
  if (sem_timedwait(&timerFired, &limit) != 0)
    _exit(2);
  timer_delete(timer);
}

ucontext_t mainContext, coroutine;

void contextWithFullMask() {
  static char stack[64 * 1024];
  getcontext(&coroutine);
  coroutine.uc_stack.ss_sp = stack;
  coroutine.uc_stack.ss_size = sizeof stack;
  coroutine.uc_link = &mainContext;
  sigfillset(&coroutine.uc_sigmask);
  makecontext(&coroutine, readUnderMask, 0);
  swapcontext(&mainContext, &coroutine);
}

struct MaskCase {
  const char *name;
  void (*run)();
};

using TrapProcessDeathTest = TrapProcessTest;

TEST_F(TrapProcessDeathTest, MasksSetOtherwiseKeepTheTrapWorking) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const MaskCase cases[] = {{"a handler's sa_mask", handlerWithFullMask},
                            {"a thread's attributes", threadWithFullMask},
                            {"a SIGEV_THREAD timer's thread", timerThread},
                            {"a context of makecontext", contextWithFullMask}};
  for (const MaskCase &c : cases) {
    SCOPED_TRACE(c.name);
    // ThreadSanitizer itself cannot run a timer's thread: glibc starts it
    // with a call that the sanitizer does not see.
    if (kThreadSanitizer && c.run == timerThread)
      continue;
    EXPECT_EXIT(
        {
          maskedReg = reg();
          c.run();
          _exit(maskedValue == kExpected ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

// The program's own SIGSEGV handler, installed after the simulator: it gets
// its own faults, never an access.
sigjmp_buf backFromFault;
std::atomic<int> programFaults{0};
void *programFaultAddress;

void programOnFault(int, siginfo_t *info, void *) {
  ++programFaults;
  programFaultAddress = info->si_addr;
  siglongjmp(backFromFault, 1);
}

void programOnFaultPlain(int) {
  ++programFaults;
  siglongjmp(backFromFault, 1);
}

struct HandlerCase {
  const char *name;
  void (*install)(struct sigaction *old);
  bool withAddress;
};

TEST_F(TrapProcessTest, AProgramsLaterSigsegvHandlerSeesOnlyItsOwnFaults) {
  const HandlerCase cases[] = {{"sigaction",
                                [](struct sigaction *old) {
                                  struct sigaction sa;
                                  memset(&sa, 0, sizeof sa);
                                  sa.sa_flags = SA_SIGINFO;
                                  sa.sa_sigaction = programOnFault;
                                  sigaction(SIGSEGV, &sa, old);
                                },
                                true},
                               {"signal",
                                [](struct sigaction *old) {
                                  sigaction(SIGSEGV, nullptr, old);
                                  signal(SIGSEGV, programOnFaultPlain);
                                },
                                false}};
  void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  for (const HandlerCase &c : cases) {
    SCOPED_TRACE(c.name);
    struct sigaction old;
    c.install(&old);
    programFaults = 0;
    EXPECT_EQ(*reg(), kExpected);
    EXPECT_EQ(programFaults, 0);
    struct sigaction now;
    sigaction(SIGSEGV, nullptr, &now);
    EXPECT_TRUE(now.sa_handler == programOnFaultPlain ||
                now.sa_sigaction == programOnFault); // the program's, as it set it
    if (sigsetjmp(backFromFault, 1) == 0)
      (void)*static_cast<volatile int *>(page);
    EXPECT_EQ(programFaults, 1);
    if (c.withAddress) {
      EXPECT_EQ(programFaultAddress, page);
    }
    sigaction(SIGSEGV, &old, nullptr);
  }
  munmap(page, 4096);
  kelsim_trace_clear();
}

std::atomic<int> programTraps{0};
std::atomic<int> calls{0};

void called() { ++calls; }

// The whole window, for GTXMem: the one area that takes 8-byte accesses.
class TrapProcessTgTest : public TrapProcessTest {
protected:
  int openWindow(KelErRegs **regs, const char *node) override { return EvrTgOpen(regs, node); }
  int windowLength() const override { return EVR_TG_MEM_WINDOW; }
};

TEST_F(TrapProcessTgTest, AProgramsSigtrapHandlerOrIgnoreLeavesSteppedAccessesAlone) {
  // A call through a pointer on the board is single-stepped with the trap
  // flag: its trap is the simulator's.
  auto *target = reinterpret_cast<volatile uint64_t *>(pEr->GTXMem[0]);
  *target = reinterpret_cast<uint64_t>(called);
  auto stepped = [target] {
    asm volatile("sub $128, %%rsp\n\tcall *(%0)\n\tadd $128, %%rsp"
                 :
                 : "r"(target)
                 : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "memory", "cc");
  };
  calls = 0;
  programTraps = 0;
  struct sigaction old, sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_IGN;
  sigaction(SIGTRAP, &sa, &old);
  stepped();
  EXPECT_EQ(calls, 1);

  sa.sa_handler = [](int) { ++programTraps; };
  sigaction(SIGTRAP, &sa, nullptr);
  stepped();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(programTraps, 0);
  raise(SIGTRAP);
  EXPECT_EQ(programTraps, 1);
  sigaction(SIGTRAP, &old, nullptr);
  kelsim_trace_clear();
}

TEST_F(TrapProcessDeathTest, AFaultInsideTheSimulatorEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  (void)*reg(); // one row in the trace, to be copied to nowhere
  EXPECT_EXIT(
      kelsim_trace_get(0, nullptr),
      [](int status) {
        // Killed by the signal, or ended by a sanitizer's own report of it.
        return (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ||
               (WIFEXITED(status) && WEXITSTATUS(status) != 0);
      },
      "");
  kelsim_trace_clear();
}

// A crash as a tracer sees it: the kernel's first signal, and the one that
// ends the process, each with the instruction pointer at its delivery.
struct SeenSignal {
  siginfo_t info;
  uint64_t rip;
};

volatile uint8_t *crashAt; // where the crashing access goes

bool traceCrash(void (*crash)(), SeenSignal *first, SeenSignal *last, int *status) {
  const pid_t pid = fork();
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    raise(SIGSTOP);
    crash();
    _exit(0);
  }
  if (pid < 0 || waitpid(pid, status, 0) != pid || !WIFSTOPPED(*status))
    return false;
  int deliver = 0;
  for (int stops = 0; stops < 16; ++stops) {
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(static_cast<long>(deliver)));
    if (waitpid(pid, status, 0) != pid)
      return false;
    if (!WIFSTOPPED(*status))
      return stops >= 1;
    SeenSignal seen;
    struct user_regs_struct regs;
    ptrace(PTRACE_GETSIGINFO, pid, nullptr, &seen.info);
    ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
    seen.rip = regs.rip;
    if (stops == 0)
      *first = seen;
    *last = seen;
    deliver = WSTOPSIG(*status);
  }
  kill(pid, SIGKILL);
  waitpid(pid, status, 0);
  return false;
}

struct Crash {
  const char *name;
  void (*run)();
  int sig, code;
  ptrdiff_t addr; // from crashAt
};

void load64() { (void)*reinterpret_cast<volatile uint64_t *>(crashAt); }
void store32() { *reinterpret_cast<volatile uint32_t *>(crashAt) = 1; }

TEST_F(TrapProcessTest, ACrashEndsTheProcessWithTheKernelsSignalAtTheCrashingInstruction) {
  if (kThreadSanitizer || kAddressSanitizer)
    GTEST_SKIP() << "a sanitizer's runtime reports the crash itself";
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // A read-only page, and a window with nothing mapped behind it.
  void *readOnly = mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  auto *area = static_cast<uint8_t *>(
      mmap(nullptr, EVR_MEM_WINDOW + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(readOnly, MAP_FAILED);
  ASSERT_NE(area, MAP_FAILED);
  munmap(area, EVR_MEM_WINDOW + page);
  const int node = open(kNode, O_RDWR);
  ASSERT_GE(node, 0);
  auto *window = static_cast<uint8_t *>(
      mmap(area, EVR_MEM_WINDOW, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, node, 0));
  ASSERT_EQ(window, area);
  // A second window right behind, whose page past a file's end has no page.
  auto *fileArea = static_cast<uint8_t *>(
      mmap(nullptr, EVR_MEM_WINDOW + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(fileArea, MAP_FAILED);
  munmap(fileArea, EVR_MEM_WINDOW + 2 * page);
  auto *beforeFile = static_cast<uint8_t *>(
      mmap(fileArea, EVR_MEM_WINDOW, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, node, 0));
  ASSERT_EQ(beforeFile, fileArea);
  FILE *empty = tmpfile();
  ASSERT_NE(empty, nullptr);
  ASSERT_EQ(
      mmap(fileArea + EVR_MEM_WINDOW, page, PROT_READ, MAP_SHARED | MAP_FIXED_NOREPLACE, fileno(empty), 0),
      fileArea + EVR_MEM_WINDOW);
  struct Case {
    Crash crash;
    volatile uint8_t *at;
  };
  const Case cases[] = {
      {{"a load of an address never mapped", load64, SIGSEGV, SEGV_MAPERR, 0},
       reinterpret_cast<uint8_t *>(16)},
      {{"a store to a read-only page", store32, SIGSEGV, SEGV_ACCERR, 0},
       static_cast<uint8_t *>(readOnly) + 8},
      // The kernel faults at the first byte past the window's pages.
      {{"a load over the end of a window into nothing", load64, SIGSEGV, SEGV_MAPERR, 4},
       window + EVR_MEM_WINDOW - 4},
      {{"a load over the end of a window into a file's end", load64, SIGBUS, BUS_ADRERR, 4},
       beforeFile + EVR_MEM_WINDOW - 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.crash.name);
    crashAt = c.at;
    SeenSignal first{}, last{};
    int status = 0;
    ASSERT_TRUE(traceCrash(c.crash.run, &first, &last, &status));
    const int sig = c.crash.sig;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(last.info.si_signo, sig);
    EXPECT_EQ(last.info.si_code, c.crash.code);
    EXPECT_EQ(last.info.si_addr, const_cast<uint8_t *>(c.at) + c.crash.addr);
    EXPECT_EQ(last.rip, first.rip) << "not ended at the crashing instruction";
  }
  munmap(window, EVR_MEM_WINDOW);
  munmap(beforeFile, EVR_MEM_WINDOW + page);
  fclose(empty);
  munmap(readOnly, page);
  close(node);
}

} // namespace
