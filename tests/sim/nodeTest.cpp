// The simulated node answers every entry point of the C library for the
// same calls, and leaves other paths and descriptors to the C library. A node
// is an open file, as a character device's is: every copy of its descriptor
// is the node, a number it left behind is not, its reads block, fail and
// wake as a device's do, and stat and its path walk see a device node.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <future>
#include <thread>
#include <tuple>

#include "kelsimIrq.h"
#include "simBoard.h"

extern "C" int __open_2(const char *, int);
extern "C" int __open64_2(const char *, int);
extern "C" int __openat_2(int, const char *, int);
extern "C" void *mmap64(void *, size_t, int, int, int, off_t);
extern "C" int fcntl64(int, int, ...);

using namespace kel::test;

namespace {

class NodeTest : public ::testing::Test {
protected:
  void SetUp() override {
    kelsim_reset();
    board = kelsim_add_node(kNode);
    kelsim_calls_clear();
  }
  void TearDown() override {
    EXPECT_EQ(kelsim_open_fds(), 0);
    EXPECT_EQ(kelsim_mapped_windows(), 0);
  }
  // Raises an interrupt that the node takes: armed, and the EVENT flag
  // enabled and raised.
  void takeInterrupt(int fd) const {
    ASSERT_EQ(ioctl(fd, EVR_IRQ_REARM_REQUEST), 0);
    kelsim_poke32(board, KOFF(IrqEnable), EVR_IRQ_IRQEN | EVR_IRQ_EVENT);
    kelsim_poke32(board, KOFF(IrqFlag), 0);
    kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
  }
  kelsim_call lastCall() {
    kelsim_call c{};
    kelsim_call_get(kelsim_calls() - 1, &c);
    return c;
  }
  kelsim_irq_state irqState() const {
    kelsim_irq_state st{};
    kelsim_irq_get_state(board, &st);
    return st;
  }
  int board = -1;
};

TEST_F(NodeTest, EveryOpenEntryPointReachesTheNode) {
  struct Row {
    const char *name;
    int (*open)(const char *);
  };
  const Row rows[] = {
      {"open", [](const char *p) { return open(p, O_RDWR); }},
      {"open64", [](const char *p) { return open64(p, O_RDWR); }},
      {"__open_2", [](const char *p) { return __open_2(p, O_RDWR); }},
      {"__open64_2", [](const char *p) { return __open64_2(p, O_RDWR); }},
      {"openat", [](const char *p) { return openat(AT_FDCWD, p, O_RDWR); }},
      {"openat64", [](const char *p) { return openat64(AT_FDCWD, p, O_RDWR); }},
      {"__openat_2", [](const char *p) { return __openat_2(AT_FDCWD, p, O_RDWR); }},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    kelsim_calls_clear();
    const int fd = r.open(kNode);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(lastCall().kind, KELSIM_OPEN);
    EXPECT_EQ(kelsim_open_fds(), 1);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(lastCall().kind, KELSIM_CLOSE);
  }
}

TEST_F(NodeTest, DescriptorIsARealOneForFcntlPollAndDup) {
  const int fd = open(kNode, O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_SETOWN, getpid()), 0);
  EXPECT_EQ(fcntl64(fd, F_GETOWN), getpid());
  const int flags = fcntl(fd, F_GETFL);
  EXPECT_EQ(fcntl(fd, F_SETFL, flags | O_ASYNC), 0);
  EXPECT_TRUE(fcntl(fd, F_GETFL) & O_ASYNC);
  EXPECT_EQ(lastCall().kind, KELSIM_FCNTL);
  pollfd p{fd, POLLIN, 0};
  EXPECT_GE(poll(&p, 1, 0), 0);
  const int copy = dup(fd);
  EXPECT_GE(copy, 0);
  close(copy);

  void *w = mmap64(nullptr, 0x8000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(w, MAP_FAILED);
  EXPECT_EQ(lastCall().kind, KELSIM_MMAP);
  EXPECT_EQ(kelsim_mapped_windows(), 1);
  EXPECT_EQ(munmap(w, 0x8000), 0);
  EXPECT_EQ(close(fd), 0);
}

TEST_F(NodeTest, MappingsTheDriverDoesNotOfferFail) {
  const int fd = open(kNode, O_RDWR);
  struct Row {
    size_t len;
    off_t offset;
    int err;
  } rows[] = {{0x40001, 0, ENOMEM}, {0, 0, EINVAL}, {0x1000, 0x1000, EINVAL}};
  for (const Row &r : rows) {
    errno = 0;
    EXPECT_EQ(mmap(nullptr, r.len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, r.offset), MAP_FAILED);
    EXPECT_EQ(errno, r.err);
  }
  close(fd);
}

// The open's access mode holds as the kernel holds it: no reading of a
// write-only file, no writing of a read-only one, and a shared writable
// mapping needs both.
TEST_F(NodeTest, AccessModeOfTheOpenHolds) {
  struct Row {
    int mode;
    int prot;
    bool maps, reads, writes;
  } rows[] = {{O_RDONLY, PROT_READ, true, true, false},
              {O_RDONLY, PROT_READ | PROT_WRITE, false, true, false},
              {O_WRONLY, PROT_WRITE, false, false, true},
              {O_RDWR, PROT_READ | PROT_WRITE, true, true, true}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " prot " << r.prot);
    const int fd = open(kNode, r.mode | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    errno = 0;
    void *w = mmap(nullptr, EVR_MEM_WINDOW, r.prot, MAP_SHARED, fd, 0);
    EXPECT_EQ(w != MAP_FAILED, r.maps);
    EXPECT_EQ(errno, r.maps ? 0 : EACCES);
    if (w != MAP_FAILED)
      munmap(w, EVR_MEM_WINDOW);
    uint32_t value = 1;
    errno = 0;
    EXPECT_EQ(read(fd, &value, sizeof value), -1);
    EXPECT_EQ(errno, r.reads ? EAGAIN : EBADF);
    EXPECT_EQ(write(fd, &value, sizeof value) == 4, r.writes);
    close(fd);
  }
}

TEST_F(NodeTest, OtherPathsAndDescriptorsPassThrough) {
  const int fd = open("/dev/null", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "x", 1), 1);
  EXPECT_EQ(close(fd), 0);
  void *anon = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(anon, MAP_FAILED);
  static_cast<char *>(anon)[0] = 1; // plain memory, no trap
  EXPECT_EQ(munmap(anon, 4096), 0);
  EXPECT_EQ(kelsim_calls(), 0u);
  EXPECT_EQ(kelsim_trace_len(), 0u);
}

struct CopyRow {
  const char *name;
  int (*copy)(int fd);
};

// Every copy of a node's descriptor is the node: it maps a window, re-arms,
// and reads the interrupt count; closing the original leaves the copy open.
TEST_F(NodeTest, EveryCopyOfADescriptorIsTheNode) {
  const CopyRow rows[] = {
      {"dup", [](int fd) { return dup(fd); }},
      {"dup2", [](int fd) { return dup2(fd, 900); }},
      {"dup3", [](int fd) { return dup3(fd, 901, O_CLOEXEC); }},
      {"F_DUPFD", [](int fd) { return fcntl(fd, F_DUPFD, 500); }},
      {"F_DUPFD_CLOEXEC", [](int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 600); }},
      {"F_DUPFD above 4096", [](int fd) { return fcntl(fd, F_DUPFD, 5000); }},
  };
  rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  const rlimit raised = {std::min<rlim_t>(limit.rlim_max, 8192), limit.rlim_max};
  setrlimit(RLIMIT_NOFILE, &raised);
  for (const CopyRow &r : rows) {
    SCOPED_TRACE(r.name);
    if (strstr(r.name, "4096") && raised.rlim_cur <= 5000)
      continue;
    const int fd = open(kNode, O_RDWR);
    ASSERT_GE(fd, 0);
    const int copy = r.copy(fd);
    ASSERT_GE(copy, 0);
    ASSERT_EQ(close(fd), 0);
    EXPECT_EQ(kelsim_open_fds(), 1) << "the file lives on in its copy";
    void *w = mmap(nullptr, EVR_MEM_WINDOW, PROT_READ | PROT_WRITE, MAP_SHARED, copy, 0);
    ASSERT_NE(w, MAP_FAILED);
    EXPECT_EQ(kelsim_mapped_windows(), 1);
    EXPECT_EQ(munmap(w, EVR_MEM_WINDOW), 0);
    takeInterrupt(copy);
    uint32_t count = 0;
    EXPECT_EQ(read(copy, &count, sizeof count), 4);
    EXPECT_EQ(count, irqState().interrupts);
    const uint32_t rearm = 1;
    EXPECT_EQ(write(copy, &rearm, sizeof rearm), 4);
    EXPECT_EQ(irqState().interrupts, count + 1) << "re-armed, the raised line is taken again";
    EXPECT_EQ(close(copy), 0);
    EXPECT_EQ(kelsim_open_fds(), 0);
  }
  setrlimit(RLIMIT_NOFILE, &limit);
}

struct ReleaseRow {
  const char *name;
  void (*release)(int fd); // ends the node's file without the interposed close
};

// However a node's descriptor goes, the next file given its number is an
// ordinary file: writes reach it and its mapping is no board window.
TEST_F(NodeTest, NumberLeftByANodeIsAnOrdinaryNumberAgain) {
  const ReleaseRow rows[] = {
      {"fclose", [](int fd) { fclose(fdopen(fd, "r+")); }},
      {"close_range", [](int fd) { close_range(static_cast<unsigned>(fd), static_cast<unsigned>(fd), 0); }},
      {"dup2 over it",
       [](int fd) {
         const int null = ::open("/dev/null", O_RDONLY);
         dup2(null, fd);
         ::close(null);
         ::close(fd);
       }},
  };
  for (const ReleaseRow &r : rows) {
    SCOPED_TRACE(r.name);
    const int fd = open(kNode, O_RDWR);
    ASSERT_GE(fd, 0);
    r.release(fd);
    char path[] = "/tmp/kelNodeTestXXXXXX";
    const int file = mkstemp(path);
    unlink(path);
    ASSERT_EQ(file, fd);
    kelsim_calls_clear();
    EXPECT_EQ(write(file, "abcd", 4), 4);
    void *m = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, file, 0);
    ASSERT_NE(m, MAP_FAILED);
    EXPECT_EQ(static_cast<const char *>(m)[0], 'a');
    EXPECT_EQ(munmap(m, 4096), 0);
    EXPECT_EQ(close(file), 0);
    EXPECT_EQ(kelsim_calls(), 0u) << "the board saw the ordinary file";
  }
}

// A character device's read: EAGAIN at once with O_NONBLOCK and nothing
// pending, however the flag was set.
TEST_F(NodeTest, NonBlockingReadWithNothingPendingFailsWithEagain) {
  for (bool byFcntl : {false, true}) {
    SCOPED_TRACE(byFcntl ? "set by fcntl" : "opened so");
    const int fd = open(kNode, O_RDWR | (byFcntl ? 0 : O_NONBLOCK));
    ASSERT_GE(fd, 0);
    if (byFcntl) {
      ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
    }
    uint32_t count = 0;
    errno = 0;
    EXPECT_EQ(read(fd, &count, sizeof count), -1);
    EXPECT_EQ(errno, EAGAIN);
    takeInterrupt(fd);
    EXPECT_EQ(read(fd, &count, sizeof count), 4) << "pending: answered";
    close(fd);
  }
}

// A reader blocked on the node, on a thread of its own; its result arrives
// through a future.
class BlockedRead : public NodeTest {
protected:
  void SetUp() override {
    NodeTest::SetUp();
    fd = open(kNode, O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ioctl(fd, EVR_IRQ_REARM_REQUEST), 0);
    std::promise<std::pair<pthread_t, pid_t>> started;
    auto id = started.get_future();
    reader = std::thread([this, &started] {
      started.set_value({pthread_self(), static_cast<pid_t>(syscall(SYS_gettid))});
      uint32_t count = 0;
      const long got = read(fd, &count, sizeof count);
      result.set_value({got, got < 0 ? errno : 0});
    });
    pid_t tid = 0;
    std::tie(thread, tid) = id.get();
    ASSERT_EQ(kelsim_irq_wait_reader(board, kWaitMs), 0);
    ASSERT_TRUE(waitsInTheKernel(tid)) << "the read never reached its wait";
  }
  // The driver counts a read as blocked just before it enters the kernel's
  // wait (a recv on the file's socket); what a test does next must meet a
  // read that waits there, as on a device, so it waits for the thread to be
  // in that system call.
  static bool waitsInTheKernel(pid_t tid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      long nr = -1;
      if (FILE *f = fopen(path, "r")) {
        if (fscanf(f, "%ld", &nr) != 1)
          nr = -1;
        fclose(f);
      }
      if (nr == SYS_recvfrom)
        return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }
  void TearDown() override {
    if (reader.joinable())
      reader.join();
    if (fd >= 0)
      close(fd);
    NodeTest::TearDown();
  }
  std::pair<long, int> outcome() {
    if (done.wait_for(kWait) != std::future_status::ready)
      return {-2, 0};
    return done.get();
  }
  void raise() const {
    kelsim_poke32(board, KOFF(IrqEnable), EVR_IRQ_IRQEN | EVR_IRQ_EVENT);
    kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
  }
  static void onSignal(int) {}
  static void handleUsr1(int flags) {
    struct sigaction action = {};
    action.sa_handler = onSignal;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
  }

  static constexpr int kWaitMs = 20000;
  static constexpr auto kWait = std::chrono::seconds(20);
  int fd = -1;
  std::thread reader;
  pthread_t thread{};
  std::promise<std::pair<long, int>> result;
  std::future<std::pair<long, int>> done = result.get_future();
};

// The signal may come just before the read waits in the kernel; one that
// comes while it waits ends it.
TEST_F(BlockedRead, SignalWithoutRestartEndsItWithEintr) {
  handleUsr1(0);
  for (int i = 0; i < 100 && done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i)
    pthread_kill(thread, SIGUSR1);
  EXPECT_EQ(outcome(), (std::pair<long, int>{-1, EINTR}));
}

TEST_F(BlockedRead, SignalWithRestartLetsItWaitOn) {
  handleUsr1(SA_RESTART);
  pthread_kill(thread, SIGUSR1);
  ASSERT_EQ(kelsim_irq_wait_reader(board, kWaitMs), 0);
  raise();
  EXPECT_EQ(outcome(), (std::pair<long, int>{4, 0}));
}

// Closing the descriptor does not wake the read; it returns at the next
// interrupt, and the file ends after it.
// The close races the read on purpose: the system call itself, which a
// thread checker does not count as a use of the number.
TEST_F(BlockedRead, CloseOfItsDescriptorDoesNotWakeIt) {
  ASSERT_EQ(syscall(SYS_close, fd), 0);
  fd = -1;
  ASSERT_EQ(kelsim_irq_wait_reader(board, kWaitMs), 0);
  EXPECT_EQ(kelsim_open_fds(), 1) << "the read holds the file";
  raise();
  EXPECT_EQ(outcome(), (std::pair<long, int>{4, 0}));
  reader.join();
  EXPECT_EQ(kelsim_open_fds(), 0);
}

// The kernel's walk passes over doubled slashes and "." and starts a
// relative path at the working directory or at openat's directory.
TEST_F(NodeTest, PathsThatWalkToTheNodeFindIt) {
  const int dev = open("/dev", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dev, 0);
  struct Row {
    const char *name;
    int dirfd;
    const char *path;
  } rows[] = {{"doubled slash", AT_FDCWD, "/dev//kel-sim0"},
              {"dot", AT_FDCWD, "/dev/./kel-sim0"},
              {"both", AT_FDCWD, "//dev/.//./kel-sim0"},
              {"relative to /dev", dev, "kel-sim0"},
              {"relative to /dev with dot", dev, "./kel-sim0"}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    kelsim_calls_clear();
    const int fd = openat(r.dirfd, r.path, O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(lastCall().kind, KELSIM_OPEN);
    struct stat st;
    ASSERT_EQ(fstatat(r.dirfd, r.path, &st, 0), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(close(fd), 0);
  }
  ASSERT_EQ(chdir("/dev"), 0);
  const int fd = open("kel-sim0", O_RDWR);
  EXPECT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(chdir("/"), 0);
  errno = 0;
  EXPECT_EQ(open("/dev/kel-sim0/", O_RDWR), -1) << "a device is no directory";
  EXPECT_EQ(errno, ENOTDIR);
  close(dev);
}

// stat and its kin see a character device where open finds a node, the
// same one for the path and for every descriptor of it.
TEST_F(NodeTest, StatSeesACharacterDevice) {
  const int fd = open(kNode, O_RDWR);
  ASSERT_GE(fd, 0);
  struct Row {
    const char *name;
    int (*stat)(int fd, struct stat *st);
  } rows[] = {
      {"stat", [](int, struct stat *st) { return stat(kNode, st); }},
      {"lstat", [](int, struct stat *st) { return lstat(kNode, st); }},
      {"fstat", [](int fd, struct stat *st) { return fstat(fd, st); }},
      {"fstatat", [](int, struct stat *st) { return fstatat(AT_FDCWD, kNode, st, 0); }},
      {"fstatat AT_EMPTY_PATH", [](int fd, struct stat *st) { return fstatat(fd, "", st, AT_EMPTY_PATH); }},
      {"statx",
       [](int, struct stat *st) {
         struct statx sx;
         const int r = statx(AT_FDCWD, kNode, 0, STATX_BASIC_STATS, &sx);
         st->st_mode = sx.stx_mode;
         st->st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
         st->st_ino = sx.stx_ino;
         return r;
       }},
  };
  struct stat first;
  ASSERT_EQ(stat(kNode, &first), 0);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    struct stat st = {};
    ASSERT_EQ(r.stat(fd, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, first.st_rdev);
    EXPECT_EQ(st.st_ino, first.st_ino);
  }
  EXPECT_EQ(access(kNode, R_OK | W_OK), 0);
  EXPECT_EQ(faccessat(AT_FDCWD, "/dev/./kel-sim0", F_OK, 0), 0);
  close(fd);
}

// A shell and ls, run on the preloaded simulator, see the node too.
TEST_F(NodeTest, ShellToolsSeeTheNode) {
  if (kSanitizerRuntime)
    GTEST_SKIP() << "a sanitizer's runtime cannot be preloaded into the shell";
  Dl_info self;
  ASSERT_NE(dladdr(reinterpret_cast<void *>(kelsim_reset), &self), 0);
  const std::string run = std::string("LD_PRELOAD=") + self.dli_fname + " KELSIM_NODES=" + kNode + " sh -c '";
  for (const char *command :
       {"test -c /dev/kel-sim0", "test -e /dev//kel-sim0", "ls -l /dev/kel-sim0 | grep -q ^c",
        "cd /dev && test -r kel-sim0 -a -w kel-sim0"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(system((run + command + "'").c_str()), 0);
  }
}

// Unknown board numbers are ignored: nothing is read or written anywhere.
TEST_F(NodeTest, UnknownBoardsAreIgnored) {
  kelsim_fill_pattern(board);
  const uint32_t before = kelsim_peek32(board, 0x100);
  for (int n : {-1, 3, KELSIM_MAX_BOARDS, 1 << 20}) {
    SCOPED_TRACE(n);
    kelsim_poke32(n, 0x100, 0x12345678);
    kelsim_poke16(n, 0x100, 0x1234);
    kelsim_poke8(n, 0x100, 0x12);
    kelsim_fill_pattern(n);
    kelsim_set_keep_mask(n, 0x100, 0);
    EXPECT_EQ(kelsim_peek32(n, 0x100), 0u);
    EXPECT_EQ(kelsim_peek16(n, 0x100), 0u);
    EXPECT_EQ(kelsim_peek8(n, 0x100), 0u);
  }
  EXPECT_EQ(kelsim_peek32(board, 0x100), before);
}

// The driver's own socket calls, made with the model lock held, are not the
// program's copies through a window: a thread whose stack lies between two
// windows re-arms and reads as any other (it once waited for good on the
// lock it held).
TEST_F(NodeTest, DriverCallsFromAStackBetweenWindowsReturn) {
  const int fd = open(kNode, O_RDWR);
  ASSERT_GE(fd, 0);
  const size_t win = EVR_MEM_WINDOW, stackLen = 1 << 20;
  auto *area = static_cast<char *>(
      mmap(nullptr, 2 * win + stackLen + 2 * 65536, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  char *low = area, *stack = area + win + 65536, *high = stack + stackLen + 65536;
  ASSERT_EQ(munmap(area, 2 * win + stackLen + 2 * 65536), 0);
  ASSERT_EQ(mmap(low, win, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0), low);
  ASSERT_EQ(mmap(stack, stackLen, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0),
            stack);
  ASSERT_EQ(mmap(high, win, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0), high);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, stackLen);
    pthread_t t;
    static int node;
    node = fd;
    auto rearm = [](void *) -> void * {
      for (int i = 0; i < 100; ++i)
        if (ioctl(node, EVR_IRQ_REARM_REQUEST) != 0)
          _exit(2);
      return nullptr;
    };
    if (pthread_create(&t, &attr, rearm, nullptr) != 0)
      _exit(3);
    pthread_join(t, nullptr);
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the re-arms did not return: " << status;
  munmap(low, win);
  munmap(high, win);
  munmap(stack, stackLen);
  close(fd);
}

} // namespace
