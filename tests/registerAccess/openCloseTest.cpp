// Opening and closing a board: what the library asks of the node, and that
// nothing stays open or mapped on any path.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include <thread>

#include "simBoard.h"

using namespace kel::test;

namespace {

// The library keeps one descriptor of its own from its first open on (the
// identity of the files it opened): open and close once before counting.
void keepLibraryDescriptor() {
  KelErRegs *regs = nullptr;
  EvrClose(EvrOpen(&regs, kNode));
}

std::vector<kelsim_call> takeCalls() {
  std::vector<kelsim_call> calls;
  for (size_t i = 0, n = kelsim_calls(); i < n; ++i) {
    kelsim_call c;
    kelsim_call_get(i, &c);
    calls.push_back(c);
  }
  kelsim_calls_clear();
  return calls;
}

class OpenCloseTest : public ::testing::Test {
protected:
  void SetUp() override {
    kelsim_reset();
    board = kelsim_add_node(kNode);
    keepLibraryDescriptor();
    kelsim_calls_clear();
    fdsBefore = openDescriptors();
  }
  void TearDown() override {
    EXPECT_EQ(kelsim_mapped_windows(), 0);
    EXPECT_EQ(kelsim_open_fds(), 0);
    EXPECT_EQ(openDescriptors(), fdsBefore);
    EXPECT_EQ(kelsim_trace_len(), 0u) << "open and close touch no register";
  }
  int board = -1;
  int fdsBefore = 0;
  KelErRegs *const kUntouched = reinterpret_cast<KelErRegs *>(0x1234);
};

struct WindowRow {
  const char *name;
  int (*open)(KelErRegs **, const char *);
  int (*close)(int);
  size_t length;
};

TEST_F(OpenCloseTest, OpenMapsTheWindowSharedFromOffsetZero) {
  const WindowRow rows[] = {{"EvrOpen", EvrOpen, EvrClose, 0x8000},
                            {"EvrTgOpen", EvrTgOpen, EvrTgClose, 0x40000}};
  for (const WindowRow &r : rows) {
    SCOPED_TRACE(r.name);
    KelErRegs *regs = kUntouched;
    const int fd = r.open(&regs, kNode);
    ASSERT_GE(fd, 0);
    EXPECT_NE(regs, kUntouched);
    EXPECT_EQ(r.close(fd), 0);
    const std::vector<kelsim_call> calls = takeCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].kind, KELSIM_OPEN);
    EXPECT_EQ(calls[0].flags, O_RDWR);
    EXPECT_EQ(calls[1].kind, KELSIM_MMAP);
    EXPECT_EQ(calls[1].fd, fd);
    EXPECT_EQ(calls[1].len, r.length);
    EXPECT_EQ(calls[1].prot, PROT_READ | PROT_WRITE);
    EXPECT_EQ(calls[1].flags, MAP_SHARED);
    EXPECT_EQ(calls[1].offset, 0);
    EXPECT_EQ(calls[1].addr, regs);
    // The window goes before the descriptor.
    EXPECT_EQ(calls[2].kind, KELSIM_MUNMAP);
    EXPECT_EQ(calls[2].addr, regs);
    EXPECT_EQ(calls[2].len, r.length);
    EXPECT_EQ(calls[3].kind, KELSIM_CLOSE);
    EXPECT_EQ(calls[3].fd, fd);
  }
}

struct RefusedRow {
  const char *name;
  const char *path;
  bool mapped; // the open succeeds and the mapping fails
  int err;
};

TEST_F(OpenCloseTest, RefusedOpensLeaveNothingOpenAndSayWhy) {
  const RefusedRow rows[] = {{"missing path", "/nonexistent/kel-node", false, ENOENT},
                             {"directory", "/tmp", false, EISDIR},
                             {"null path", nullptr, false, EFAULT},
                             {"/dev/null cannot be mapped", "/dev/null", true, ENODEV}};
  for (const RefusedRow &r : rows) {
    SCOPED_TRACE(r.name);
    KelErRegs *regs = kUntouched;
    errno = 0;
    EXPECT_EQ(EvrOpen(&regs, r.path), -1);
    EXPECT_EQ(errno, r.err);
    EXPECT_EQ(regs, r.mapped ? MAP_FAILED : kUntouched);
  }
}

// A null window pointer is refused before anything is opened.
TEST_F(OpenCloseTest, NullWindowPointerOpensNothing) {
  for (int (*open)(KelErRegs **, const char *) : {EvrOpen, EvrTgOpen}) {
    errno = 0;
    EXPECT_EQ(open(nullptr, kNode), -1);
    EXPECT_EQ(errno, EFAULT);
  }
  errno = 0;
  EXPECT_EQ(EvrOpenWindow(nullptr, kNode, EVR_MEM_WINDOW), -1);
  EXPECT_EQ(errno, EFAULT);
  EXPECT_TRUE(takeCalls().empty());
}

TEST_F(OpenCloseTest, NodeRefusalsAreReportedAsTheDriverGivesThem) {
  for (int err : {ENOENT, EACCES}) {
    SCOPED_TRACE(err);
    kelsim_refuse_open(board, err);
    KelErRegs *regs = kUntouched;
    errno = 0;
    EXPECT_EQ(EvrOpen(&regs, kNode), -1);
    EXPECT_EQ(errno, err);
    EXPECT_EQ(regs, kUntouched);
    const std::vector<kelsim_call> calls = takeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, KELSIM_OPEN);
  }
  kelsim_refuse_open(board, 0);

  // A driver that offers less than the window: the descriptor is closed
  // again and the pointer holds the mapping's failure value.
  kelsim_set_max_map(board, 0x4000);
  KelErRegs *regs = kUntouched;
  errno = 0;
  EXPECT_EQ(EvrOpen(&regs, kNode), -1);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(regs, MAP_FAILED);
  const std::vector<kelsim_call> calls = takeCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].kind, KELSIM_MMAP);
  EXPECT_EQ(calls[1].result, -1);
  EXPECT_EQ(calls[2].kind, KELSIM_CLOSE);
  EXPECT_EQ(calls[2].fd, calls[0].fd);
}

TEST_F(OpenCloseTest, CloseReleasesWhatWasMappedWhateverLengthItIsGiven) {
  // A close that names the other window length must not unmap memory that
  // was not mapped for the descriptor, nor leave the window behind.
  const WindowRow rows[] = {{"opened small, closed large", EvrOpen, EvrTgClose, 0x8000},
                            {"opened large, closed small", EvrTgOpen, EvrClose, 0x40000}};
  for (const WindowRow &r : rows) {
    SCOPED_TRACE(r.name);
    KelErRegs *regs = nullptr;
    const int fd = r.open(&regs, kNode);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(r.close(fd), 0);
    const std::vector<kelsim_call> calls = takeCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].kind, KELSIM_MUNMAP);
    EXPECT_EQ(calls[2].len, r.length);
  }
}

TEST_F(OpenCloseTest, CloseOfADescriptorThatIsNotOpenFails) {
  EXPECT_EQ(EvrClose(999), -1);
  EXPECT_EQ(EvrTgClose(-1), -1);
  EXPECT_TRUE(takeCalls().empty());
}

TEST_F(OpenCloseTest, FullTableRefusesAnOpenWithNothingLeftOpen) {
  std::vector<int> fds;
  std::vector<KelErRegs *> windows;
  for (int i = 0; i < EVR_MAX_WINDOWS; ++i) {
    KelErRegs *regs = nullptr;
    const int fd = EvrOpen(&regs, kNode);
    ASSERT_GE(fd, 0) << i;
    fds.push_back(fd);
    windows.push_back(regs);
  }
  kelsim_calls_clear();
  KelErRegs *regs = kUntouched;
  errno = 0;
  EXPECT_EQ(EvrOpen(&regs, kNode), -1);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_EQ(regs, kUntouched);
  EXPECT_TRUE(takeCalls().empty()) << "nothing is opened when there is no room";
  EXPECT_EQ(kelsim_mapped_windows(), EVR_MAX_WINDOWS);
  for (int fd : fds)
    EXPECT_EQ(EvrClose(fd), 0);
  // Room again.
  const int fd = EvrOpen(&regs, kNode);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(EvrClose(fd), 0);
  takeCalls();
}

// A board released by hand (munmap and close by the caller) leaves no entry
// that a later close could take for the descriptor's number.
class HandRelease : public OpenCloseTest {
protected:
  // Opens a board and releases it by hand; returns the number it had.
  int openAndReleaseByHand(KelErRegs **regs) {
    const int fd = EvrOpen(regs, kNode);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(munmap(*regs, EVR_MEM_WINDOW), 0);
    EXPECT_EQ(close(fd), 0);
    return fd;
  }
};

TEST_F(HandRelease, NeverFillsTheTable) {
  for (int i = 0; i < 2 * EVR_MAX_WINDOWS; ++i) {
    KelErRegs *regs = nullptr;
    ASSERT_GE(openAndReleaseByHand(&regs), 0) << i;
  }
  takeCalls();
}

// The number goes to a file of the caller's, whose memory now lies where
// the window was: the close closes that file and unmaps nothing. A plain
// open of the node itself is another open file too.
TEST_F(HandRelease, NumberReusedByAnotherFileUnmapsNothing) {
  const struct {
    const char *path;
    size_t nodeCalls; // the close, when the file is a node's
  } rows[] = {{"/dev/null", 0}, {kNode, 1}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.path);
    KelErRegs *regs = nullptr;
    const int fd = openAndReleaseByHand(&regs);
    void *mine = mmap(regs, EVR_MEM_WINDOW, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(mine, static_cast<void *>(regs));
    const int other = open(r.path, O_RDWR);
    ASSERT_EQ(other, fd);
    kelsim_calls_clear();
    EXPECT_EQ(EvrClose(other), 0);
    EXPECT_EQ(msync(mine, EVR_MEM_WINDOW, MS_ASYNC), 0) << "the caller's memory was unmapped";
    EXPECT_EQ(fcntl(other, F_GETFD), -1) << "the file stays open";
    const std::vector<kelsim_call> calls = takeCalls();
    ASSERT_EQ(calls.size(), r.nodeCalls);
    if (r.nodeCalls != 0) {
      EXPECT_EQ(calls[0].kind, KELSIM_CLOSE);
    }
    EXPECT_EQ(munmap(mine, EVR_MEM_WINDOW), 0);
  }
}

// The number goes to the next open of a board: its close releases its own
// window, not the one released by hand.
TEST_F(HandRelease, NumberReusedByAnOpenReleasesThatOpensWindow) {
  KelErRegs *stale = nullptr;
  const int fd = openAndReleaseByHand(&stale);
  KelErRegs *regs = nullptr;
  ASSERT_EQ(EvrTgOpen(&regs, kNode), fd);
  kelsim_calls_clear();
  EXPECT_EQ(EvrTgClose(fd), 0);
  const std::vector<kelsim_call> calls = takeCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, KELSIM_MUNMAP);
  EXPECT_EQ(calls[0].addr, regs);
  EXPECT_EQ(calls[0].len, size_t{EVR_TG_MEM_WINDOW});
}

TEST_F(OpenCloseTest, ThreadsOpeningAndClosingAtOnceLoseNothing) {
  constexpr int kThreads = 8, kCycles = 200;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCycles; ++i) {
        KelErRegs *regs = nullptr;
        const int fd = (i & 1) ? EvrTgOpen(&regs, kNode) : EvrOpen(&regs, kNode);
        if (fd < 0 || ((i & 1) ? EvrTgClose(fd) : EvrClose(fd)) != 0)
          ++failures;
      }
    });
  }
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(failures, 0);
  size_t maps = 0, unmaps = 0;
  for (const kelsim_call &c : takeCalls()) {
    maps += c.kind == KELSIM_MMAP;
    unmaps += c.kind == KELSIM_MUNMAP;
  }
  EXPECT_EQ(maps, static_cast<size_t>(kThreads * kCycles));
  EXPECT_EQ(unmaps, maps);
}

} // namespace
