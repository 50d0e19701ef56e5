// feedDrain - a program on the simulated board whose sequence comes from the
// environment (KELSIM_NODES, KELSIM_EVENTS or KELSIM_RATES): it stores code 1
// in the FIFO and drains it, as an IOC's table does, and checks against the
// simulator's own counts of the feed.
//
//   feedDrain <node> list <codes>   the file's codes, all of them code 1 and
//                                   <codes> many, one every 5 ticks: every
//                                   event fed is drained or lost to a full
//                                   FIFO (IrqFlag FF), none else; each has its
//                                   time in the sequence
//   feedDrain <node> told           a rate beyond the link: waits until the
//                                   feed has said so, then for three weighings
//                                   more (a second line would come in them)
//
// Prints one line of the feed's counts; exits 0, or 1 with the reason.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "erapi.h"
#include "kelsim.h"
#include "kelsimSequence.h"

namespace {

constexpr int kCode = 1;
constexpr uint32_t kTicksApart = 5; // 200 kHz at 1000000 ticks a second
constexpr int kWaitSeconds = 60;
// Events in one weighing of the feed's rate (10 ms of the sequence) at the
// rate beyond the link that the test gives, 16 codes at 1 MHz: they come one
// a tick.
constexpr uint64_t kEventsPerWeighing = 10000;

double secondsNow() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void idle() {
  const timespec t = {0, 100000};
  nanosleep(&t, nullptr);
}

int fail(const char *why) {
  fprintf(stderr, "feedDrain: %s\n", why);
  return 1;
}

kelsim_feed_status status(int board) {
  kelsim_feed_status st = {};
  if (kelsim_feed_status_get(board, &st) != 0) {
    fprintf(stderr, "feedDrain: the board has no feed\n");
    exit(1);
  }
  return st;
}

void show(const kelsim_feed_status &st) {
  printf("fed %llu late %llu latest %.1f us mean %.1f us cannot keep %d\n",
         static_cast<unsigned long long>(st.fed), static_cast<unsigned long long>(st.late),
         static_cast<double>(st.lateMaxNs) / 1e3,
         st.fed ? static_cast<double>(st.lateSumNs) / static_cast<double>(st.fed) / 1e3 : 0.0, st.cannotKeep);
}

int drainList(volatile KelErRegs *er, int board, uint64_t codes) {
  const double deadline = secondsNow() + kWaitSeconds;
  uint64_t drained = 0, lost = 0, next = 0; // next: the index of the event expected next
  for (;;) {
    const bool ended = status(board).state == KELSIM_FEED_ENDED;
    FIFOEvent e;
    bool any = false;
    while (EvrGetFIFOEvent(er, &e) == 0) {
      any = true;
      if (e.EventCode != kCode || e.TimestampHigh != 0 || e.TimestampLow % kTicksApart != 0 ||
          e.TimestampLow / kTicksApart < next)
        return fail("an event out of its time or order");
      lost += e.TimestampLow / kTicksApart - next;
      next = e.TimestampLow / kTicksApart + 1;
      ++drained;
    }
    if (ended && !any)
      break;
    if (secondsNow() > deadline)
      return fail("the feed has not ended in time");
    if (!any)
      idle();
  }
  const kelsim_feed_status st = status(board);
  show(st);
  printf("drained %llu lost %llu\n", static_cast<unsigned long long>(drained),
         static_cast<unsigned long long>(lost + codes - next));
  lost += codes - next;
  if (st.fed != codes)
    return fail("the feed did not feed every code of the file");
  // How late: a speed figure (the benchmarks measure it), but its counts
  // agree with one another whatever the machine.
  if (st.late > st.fed || (st.late == 0) != (st.lateMaxNs <= KELSIM_SEQ_LATE_BOUND_NS) ||
      st.lateSumNs > st.fed * st.lateMaxNs)
    return fail("the feed's counts of lateness disagree");
  if (drained + lost != st.fed)
    return fail("events drained and lost differ from those fed");
  if (((EvrGetIrqFlags(er) & EVR_IRQ_FF) != 0) != (lost > 0))
    return fail("IrqFlag FF disagrees with the events lost");
  return 0;
}

int waitTold(int board) {
  const double deadline = secondsNow() + kWaitSeconds;
  while (status(board).cannotKeep == 0) {
    if (secondsNow() > deadline)
      return fail("the feed has not said that it cannot keep the rate");
    idle();
  }
  const uint64_t told = status(board).fed;
  while (status(board).fed < told + 3 * kEventsPerWeighing) {
    if (secondsNow() > deadline)
      return fail("the feed has stopped");
    idle();
  }
  show(status(board));
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const bool list = argc == 4 && strcmp(argv[2], "list") == 0;
  if (!list && !(argc == 3 && strcmp(argv[2], "told") == 0))
    return fail("usage: feedDrain <node> list <codes> | told");
  KelErRegs *er = nullptr;
  const int fd = EvrOpen(&er, argv[1]);
  const int board = kelsim_node_board(argv[1]);
  if (fd < 0 || board < 0)
    return fail("cannot open the board");
  EvrSetFIFOEvent(er, 0, kCode, 1);
  EvrMapRamEnable(er, 0, 1);
  EvrEnable(er, 1);
  const int result = list ? drainList(er, board, strtoull(argv[3], nullptr, 10)) : waitTold(board);
  EvrClose(fd);
  return result;
}
