// Opening and closing boards many times, on many threads at once, leaves no
// descriptor and no mapping behind, as the process itself sees them.

#include <fstream>
#include <string>
#include <thread>

#include "simBoard.h"

using namespace kel::test;

namespace {

int mappings() {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);)
    ++n;
  return n;
}

class ResourceTest : public ::testing::Test {
protected:
  void SetUp() override {
    kelsim_reset();
    kelsim_add_node(kNode);
    // The library keeps one descriptor of its own from its first open on.
    KelErRegs *regs = nullptr;
    EvrClose(EvrOpen(&regs, kNode));
    kelsim_trace_clear();
    kelsim_calls_clear();
    fds = openDescriptors();
    maps = mappings();
  }
  void TearDown() override {
    if (!kSanitizerRuntime) {
      EXPECT_EQ(openDescriptors(), fds);
      EXPECT_EQ(mappings(), maps);
    }
    EXPECT_EQ(kelsim_mapped_windows(), 0);
    EXPECT_EQ(kelsim_violations(), 0u);
  }
  int fds = 0, maps = 0;
};

TEST_F(ResourceTest, TenThousandOpenCloseCyclesLeaveNothing) {
  for (int i = 0; i < 10000; ++i) {
    KelErRegs *regs = nullptr;
    const bool full = i % 2;
    const int fd = full ? EvrTgOpen(&regs, kNode) : EvrOpen(&regs, kNode);
    ASSERT_GE(fd, 0) << i;
    EvrEnable(regs, i % 3);
    ASSERT_EQ(full ? EvrTgClose(fd) : EvrClose(fd), 0) << i;
  }
  kelsim_trace_clear();
  kelsim_calls_clear();
}

TEST_F(ResourceTest, EightThreadsOpeningAndClosingAtOnceLeaveNothing) {
  // The C library keeps the stacks of finished threads for reuse: start and
  // join eight threads first so that the memory map counts only windows.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {});
  for (std::thread &t : threads)
    t.join();
  threads.clear();
  maps = mappings();
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&failures, t] {
      for (int i = 0; i < 500; ++i) {
        KelErRegs *regs = nullptr;
        const int fd = EvrOpenWindow(&regs, kNode, (t % 2) ? EVR_TG_MEM_WINDOW : EVR_MEM_WINDOW);
        if (fd < 0) {
          ++failures;
          continue;
        }
        EvrGetEnable(regs);
        // Every other close names the wrong length: what was mapped goes.
        if (EvrCloseWindow(fd, (i % 2) ? EVR_TG_MEM_WINDOW : EVR_MEM_WINDOW) != 0)
          ++failures;
      }
    });
  }
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(failures, 0);
  kelsim_trace_clear();
  kelsim_calls_clear();
}

TEST_F(ResourceTest, FullTableRefusesWithoutLeaking) {
  // The table holds EVR_MAX_WINDOWS windows; one more open fails with -1 and
  // opens nothing. Repeated refusals leak nothing either.
  std::vector<int> open;
  for (int i = 0; i < EVR_MAX_WINDOWS; ++i) {
    KelErRegs *regs = nullptr;
    open.push_back(EvrOpen(&regs, kNode));
    ASSERT_GE(open.back(), 0);
  }
  const int fdsFull = openDescriptors(), mapsFull = mappings();
  for (int i = 0; i < 100; ++i) {
    KelErRegs *regs = nullptr;
    EXPECT_EQ(EvrTgOpen(&regs, kNode), -1);
  }
  if (!kSanitizerRuntime) {
    EXPECT_EQ(openDescriptors(), fdsFull);
    EXPECT_EQ(mappings(), mapsFull);
  }
  for (int fd : open)
    EXPECT_EQ(EvrClose(fd), 0);
  kelsim_calls_clear();
}

} // namespace
