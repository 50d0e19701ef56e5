// simBoard.h - the test fixture: a fresh simulated board opened through the
// library, and the access trace as a list of rows.
#ifndef KEL_TESTS_SIMBOARD_H
#define KEL_TESTS_SIMBOARD_H

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "erapi.h"
#include "kelsim.h"

namespace kel::test {

inline constexpr const char *kNode = "/dev/kel-sim0";

// A sanitizer's runtime maps memory and opens descriptors of its own as the
// process runs, and cannot be preloaded into another program.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerRuntime = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizerRuntime = true;
#else
inline constexpr bool kSanitizerRuntime = false;
#endif
#else
inline constexpr bool kSanitizerRuntime = false;
#endif

// One row of the access trace.
struct Access {
  uint32_t off;
  unsigned width;
  bool write;
  uint64_t value;
  bool operator==(const Access &) const = default;
};

inline Access R32(size_t off, uint64_t v) { return {static_cast<uint32_t>(off), 4, false, v}; }
inline Access W32(size_t off, uint64_t v) { return {static_cast<uint32_t>(off), 4, true, v}; }
inline Access R16(size_t off, uint64_t v) { return {static_cast<uint32_t>(off), 2, false, v}; }
inline Access W16(size_t off, uint64_t v) { return {static_cast<uint32_t>(off), 2, true, v}; }
inline Access R8(size_t off, uint64_t v) { return {static_cast<uint32_t>(off), 1, false, v}; }
inline Access W8(size_t off, uint64_t v) { return {static_cast<uint32_t>(off), 1, true, v}; }

inline void PrintTo(const Access &a, std::ostream *os) {
  char buf[80];
  snprintf(buf, sizeof buf, "%s%u(0x%05x, 0x%llx)", a.write ? "W" : "R", a.width * 8, a.off,
           static_cast<unsigned long long>(a.value));
  *os << buf;
}

// What f printed to standard output (the dumps print with printf); f's
// result, if it has one, in *result.
template <typename F> std::string printed(F f, int *result = nullptr) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    f();
  } else {
    const int r = f();
    if (result)
      *result = r;
  }
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

inline std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Descriptors the process has open now, as it sees them itself.
inline int openDescriptors() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr)
    ++n;
  closedir(d);
  return n;
}

// Offset of a register in the window.
#define KOFF(field) offsetof(KelErRegs, field)

inline std::vector<Access> takeTrace() {
  std::vector<Access> rows;
  for (size_t i = 0, n = kelsim_trace_len(); i < n; ++i) {
    kelsim_access a;
    kelsim_trace_get(i, &a);
    rows.push_back({a.off, a.width, a.write != 0, a.value});
  }
  kelsim_trace_clear();
  return rows;
}

inline std::string describeViolations() {
  std::string s;
  for (size_t i = 0, n = kelsim_violations(); i < n && i < 16; ++i) {
    kelsim_violation v;
    if (kelsim_violation_get(i, &v) != 0)
      break;
    char buf[96];
    snprintf(buf, sizeof buf, "kind %d at 0x%05x width %u %s; ", v.kind, v.off, v.width,
             v.write ? "write" : "read");
    s += buf;
  }
  return s;
}

// A fresh board behind kNode, opened with EvrOpen (or EvrTgOpen), its trace
// empty. Every test fails if the library made an access the board flags.
class SimBoard : public ::testing::Test {
protected:
  void SetUp() override {
    kelsim_reset();
    board = kelsim_add_node(kNode);
    ASSERT_GE(board, 0);
    fd = openWindow(&pEr, kNode);
    ASSERT_GE(fd, 0);
    kelsim_trace_clear();
    kelsim_calls_clear();
  }

  void TearDown() override {
    if (fd >= 0)
      EvrCloseWindow(fd, windowLength());
    EXPECT_EQ(kelsim_violations(), 0u) << describeViolations();
  }

  virtual int openWindow(KelErRegs **regs, const char *node) { return EvrOpen(regs, node); }
  virtual int windowLength() const { return EVR_MEM_WINDOW; }

  uint32_t peek32(size_t off) const { return kelsim_peek32(board, static_cast<uint32_t>(off)); }
  void poke32(size_t off, uint32_t v) const { kelsim_poke32(board, static_cast<uint32_t>(off), v); }
  uint16_t peek16(size_t off) const { return kelsim_peek16(board, static_cast<uint32_t>(off)); }
  void poke16(size_t off, uint16_t v) const { kelsim_poke16(board, static_cast<uint32_t>(off), v); }

  int board = -1;
  int fd = -1;
  KelErRegs *pEr = nullptr;
};

} // namespace kel::test

#endif
