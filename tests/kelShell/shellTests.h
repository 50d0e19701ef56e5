// shellTests.h - the fixture of the shell's tests: the shell started as
// kelShell starts it (library loaded, registrars called, commands
// registered), a fresh simulated board opened by "kelOpen evr0", and each
// command line run through the IOC shell with its output captured.
#ifndef KEL_TESTS_SHELLTESTS_H
#define KEL_TESTS_SHELLTESTS_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "host.h"
#include "kelBoards.h"
#include "kelsim.h"
#include "kelsimEvents.h"
#include "kelsimPulse.h"
#include "simBoard.h"
#include <errlog.h>
#include <iocsh.h>

namespace kel::test {

inline constexpr const char *kSecondNode = "/dev/kel-sim1";

class Shell : public ::testing::Test {
public:
  static void SetUpTestSuite() {
    static const char *const dbds[] = {KEL_DBD_PATHS, nullptr};
    static const bool started = kelshell::startHost(dbds);
    ASSERT_TRUE(started);
    // The error log stays off the standard error that a test captures:
    // the interrupt thread of a board closed earlier may log its end at
    // any time.
    eltc(0);
  }

  void SetUp() override {
    kelsim_reset();
    board = kelsim_add_node(kNode);
    ASSERT_GE(board, 0);
    ASSERT_EQ(run(std::string("kelOpen evr0 ") + kNode), 0) << err;
    evr0 = kelBoardFind("evr0");
    ASSERT_NE(evr0, nullptr);
    kelsim_trace_clear();
  }

  void TearDown() override {
    if (kelBoardFind("evr0")) {
      EXPECT_EQ(run("kelClose evr0"), 0) << err;
    }
    EXPECT_EQ(kelsim_violations(), 0u) << describeViolations();
  }

  // Runs one command line as the IOC shell does; out and err get what it
  // printed. Returns iocshCmd's result: 0, or non-zero when it failed.
  int run(const std::string &line) { return captured(iocshCmd, line.c_str()); }

  // Runs the script at path as kelShell does; out and err get what it
  // printed. Returns iocsh's result: non-zero when it stopped on an error.
  int script(const char *path) { return captured(iocsh, path); }

  int captured(int (*shell)(const char *), const char *text) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = shell(text);
    fflush(stdout);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return result;
  }

  // Runs every line; the first that fails fails the test.
  void runAll(std::initializer_list<const char *> lines) {
    for (const char *line : lines)
      ASSERT_EQ(run(line), 0) << line << ": " << err;
  }

  // The board's window, for checks through the library.
  volatile KelErRegs *window() const { return kelBoardRegs(evr0); }

  uint32_t peek32(size_t off) const { return kelsim_peek32(board, static_cast<uint32_t>(off)); }
  void poke32(size_t off, uint32_t v) const { kelsim_poke32(board, static_cast<uint32_t>(off), v); }
  uint16_t peek16(size_t off) const { return kelsim_peek16(board, static_cast<uint32_t>(off)); }

  int board = -1;
  kelBoard *evr0 = nullptr;
  std::string out, err;
};

// What count() gives once it is at most `most`, or after a minute: the
// library may end a closed board's interrupt thread, which holds a copy of
// the descriptor, after the close has returned.
inline int downTo(int most, const std::function<int()> &count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int n = count();
  while (n > most && std::chrono::steady_clock::now() < end) {
    std::this_thread::yield();
    n = count();
  }
  return n;
}

inline int openFdsDownTo(int most) { return downTo(most, kelsim_open_fds); }

} // namespace kel::test

#endif
