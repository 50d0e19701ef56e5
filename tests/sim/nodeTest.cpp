// The simulated node answers every entry point of the C library for the
// same calls, and leaves other paths and descriptors to the C library.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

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
  kelsim_call lastCall() {
    kelsim_call c{};
    kelsim_call_get(kelsim_calls() - 1, &c);
    return c;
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

} // namespace
