// checkOps.cpp - checks that the hand-written baseline does what the library
// does, so that the benchmarks compare like with like: for every operation
// of the table, both run once from the same state of a simulated board and
// must make the same accesses (offset, width, direction, value, in order),
// return the same result, print the same bytes and fill the caller's
// buffers alike. Prints one line per difference; exits 1 if there is any.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kelsim.h"
#include "ops.h"

using namespace kelbench;

namespace {

constexpr const char *kNode = "/dev/kel-bench0";

struct Outcome {
  long result = 0;
  std::vector<kelsim_access> trace;
  std::string printed;
  std::string buffers;
};

void setBoard(int board, State state) {
  kelsim_board_reset(board);
  forEachStateRegister(state, [board](uint32_t off, unsigned width, uint32_t value) {
    if (width == 4)
      kelsim_poke32(board, off, value);
    else
      kelsim_poke16(board, off, static_cast<uint16_t>(value));
  });
  memset(&fifoEvent, 0, sizeof fifoEvent);
  memset(rxBuf, 0, sizeof rxBuf);
  for (size_t i = 0; i < sizeof txBuf; ++i)
    txBuf[i] = static_cast<char>(i * 7 + 1);
  kelsim_trace_clear();
}

// Runs f with standard output going to a temporary file; returns what it
// printed.
template <class F> std::string capture(F f) {
  fflush(stdout);
  FILE *tmp = tmpfile();
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(tmp), STDOUT_FILENO);
  f();
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  rewind(tmp);
  for (int c; (c = fgetc(tmp)) != EOF;)
    text += static_cast<char>(c);
  fclose(tmp);
  return text;
}

template <class Op, bool Lib> Outcome run(int board, volatile KelErRegs *p) {
  Outcome o;
  setBoard(board, Op::initial);
  o.printed = capture([&] { o.result = callOnce<Op, Lib>(p); });
  for (size_t i = 0, n = kelsim_trace_len(); i < n; ++i) {
    kelsim_access a;
    kelsim_trace_get(i, &a);
    o.trace.push_back(a);
  }
  o.buffers.assign(reinterpret_cast<const char *>(&fifoEvent), sizeof fifoEvent);
  o.buffers.append(rxBuf, sizeof rxBuf);
  return o;
}

bool sameAccess(const kelsim_access &a, const kelsim_access &b) {
  return a.off == b.off && a.width == b.width && a.write == b.write && a.value == b.value;
}

void describe(const char *side, const std::vector<kelsim_access> &t, size_t i) {
  if (i < t.size())
    fprintf(stderr, "    %s: %s%u 0x%05x 0x%llx\n", side, t[i].write ? "W" : "R", t[i].width * 8u, t[i].off,
            static_cast<unsigned long long>(t[i].value));
  else
    fprintf(stderr, "    %s: no access\n", side);
}

template <class Op> int check(int board, volatile KelErRegs *p) {
  const Outcome lib = run<Op, true>(board, p);
  const Outcome hand = run<Op, false>(board, p);
  int differences = 0;
  const size_t n = std::max(lib.trace.size(), hand.trace.size());
  for (size_t i = 0; i < n; ++i) {
    if (i < lib.trace.size() && i < hand.trace.size() && sameAccess(lib.trace[i], hand.trace[i]))
      continue;
    fprintf(stderr, "%s: access %zu differs\n", Op::label, i);
    describe("library", lib.trace, i);
    describe("baseline", hand.trace, i);
    ++differences;
    break;
  }
  if (lib.result != hand.result) {
    fprintf(stderr, "%s: result %ld, baseline %ld\n", Op::label, lib.result, hand.result);
    ++differences;
  }
  if (lib.printed != hand.printed) {
    fprintf(stderr, "%s: printed output differs\n", Op::label);
    ++differences;
  }
  if (lib.buffers != hand.buffers) {
    fprintf(stderr, "%s: caller's buffers differ\n", Op::label);
    ++differences;
  }
  if (lib.trace.empty()) {
    fprintf(stderr, "%s: no access at all\n", Op::label);
    ++differences;
  }
  return differences;
}

} // namespace

int main() {
  kelsim_reset();
  const int board = kelsim_add_node(kNode);
  KelErRegs *regs = nullptr;
  const int fd = EvrOpen(&regs, kNode);
  if (board < 0 || fd < 0) {
    fprintf(stderr, "cannot open the simulated board\n");
    return 1;
  }
  int differences = 0;
#define KEL_BENCH_CHECK(name, args, state) differences += check<name##Op>(board, regs);
  KEL_BENCH_OPS(KEL_BENCH_CHECK)
#undef KEL_BENCH_CHECK
  EvrClose(fd);
  if (differences != 0) {
    fprintf(stderr, "%d differences between the library and the baseline\n", differences);
    return 1;
  }
  printf("%zu operations: the baseline makes the library's accesses\n", kOpCount);
  return 0;
}
