// countOps.cpp - the instructions of every register operation on a plain
// memory window, through the library and through the hand-written
// baseline, counted by callgrind:
//
//   valgrind --tool=callgrind --collect-atstart=no --combine-dumps=yes
//            --callgrind-out-file=FILE countOps N
//
// Each loop is collected alone and dumped under its own name, once with N
// and once with 2N calls ("NAME n", "NAME 2n"): "lib NAME", "hand NAME",
// "loop" (the same loop calling nothing), "plt" and "direct" (an empty
// function called through the PLT and within the program). Outside
// callgrind the client requests do nothing. The dumps print to /dev/null.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ops.h"

using namespace kelbench;

namespace {

PlainWindow window;

// One call first, uncounted: it binds the PLT entry and warms the caches
// of the C library. Then n calls and 2n calls are counted, each from the
// starting state, so that the difference is n calls and nothing else.
void count(const std::string &name, State state, RepeatFn fn, long n) {
  window.set(state);
  fn(window.regs(), 1);
  fflush(stdout);
  for (long calls : {n, 2 * n}) {
    window.set(state);
    CALLGRIND_TOGGLE_COLLECT;
    fn(window.regs(), calls);
    CALLGRIND_TOGGLE_COLLECT;
    const std::string label = name + (calls == n ? " n" : " 2n");
    CALLGRIND_DUMP_STATS_AT(label.c_str());
    fflush(stdout);
  }
}

} // namespace

int main(int argc, char **argv) {
  const long n = argc > 1 ? atol(argv[1]) : 100;
  if (n <= 0 || freopen("/dev/null", "w", stdout) == nullptr)
    return 2;
  count("loop", State::Board, repeatNothing, n);
  count("plt", State::Board, repeatCall<handEmptyCall>, n);
  count("direct", State::Board, repeatCall<emptyInProgram>, n);
  for (const OpRow &op : kOps) {
    count(std::string("lib ") + op.name, op.state, op.lib, n);
    count(std::string("hand ") + op.name, op.state, op.hand, n);
  }
  return 0;
}
