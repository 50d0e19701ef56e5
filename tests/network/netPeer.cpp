// netPeer.cpp - a program on a simulated board of a timing network
// (KELSIM_NODES=/dev/kel-net0, KELSIM_NETWORK, KELSIM_NET_DELAY): it maps the
// seconds codes of the link and code 0x01 to the FIFO, waits until the board
// has loaded the seconds twice (the second time from a whole second of bits),
// then prints "code seconds timestamp" of the next n events of code 0x01, one
// a line. Code 0x01 also triggers pulse generator 0 (delay 10, width 50),
// whose output it writes as a Value Change Dump to vcd at the end.
//
//   netPeer n [vcd]
//
// netPeer n gap: after the first n / 2 events, switches the receiver off
// until the board clock has run 300000 ticks (failing after 10 s without),
// then on again.
//
// netPeer buffer: waits for the next data buffer instead and prints the
// second it carries (its first four bytes) and its text.
//
// netPeer clock: switches the receiver on, code 0x01 stored in the FIFO;
// touching no register, waits until the generator's time in the network's
// file has run 300000 ticks on, reads the timestamp counter, waits as long
// again and reads the counter again; prints "<ticks counted> <generator
// ticks> <codes 0x01 taken> <codes 0x01 written>": the ticks between the two
// reads, and the codes the generator wrote from the switch on to the second.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "erapi.h"
#include "kelsim.h"
#include "kelsimPulse.h"
#include "kelsimWave.h"
#include "netLink.h"

namespace {

constexpr int kCode = 0x01;
constexpr uint64_t kGapTicks = 300000;

// Waits for the board's next interrupt (EVENT: the FIFO holds events).
bool awaitEvents(int fd) {
  const uint32_t rearm = EVR_IRQ_FD_REARM;
  uint32_t count = 0;
  return write(fd, &rearm, sizeof rearm) == sizeof rearm && read(fd, &count, sizeof count) == sizeof count;
}

void mapAction(volatile KelErRegs *regs, int code, uint32_t actions) {
  regs->MapRam[0][code].IntEvent = htonl(actions);
}

// The receiver off while the board clock, which runs with the link, runs
// kGapTicks; false when it has not in 10 s.
bool receiverGap(volatile KelErRegs *regs, int board) {
  EvrEnable(regs, 0);
  const uint64_t from = kelsim_pulse_clock(board);
  for (int waits = 0; kelsim_pulse_clock(board) < from + kGapTicks; ++waits) {
    if (waits == 10000)
      return false;
    const timespec t = {0, 1000000};
    nanosleep(&t, nullptr);
  }
  EvrEnable(regs, 1);
  return true;
}

void pause1ms() {
  const timespec t = {0, 1000000};
  nanosleep(&t, nullptr);
}

// The network's file, as the generator writes it; null until it has begun.
const kelsim::net::Link *link() {
  const char *path = getenv("KELSIM_NETWORK");
  if (path == nullptr)
    return nullptr;
  // The generator, started just before, may not have made its file yet.
  int fd = -1;
  void *at = MAP_FAILED;
  for (int waits = 0; at == MAP_FAILED && waits < 10000; ++waits, pause1ms()) {
    if (fd < 0)
      fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(sizeof(kelsim::net::Link)))
      at = mmap(nullptr, sizeof(kelsim::net::Link), PROT_READ, MAP_SHARED, fd, 0);
  }
  if (fd >= 0)
    close(fd);
  const auto *l = static_cast<const kelsim::net::Link *>(at == MAP_FAILED ? nullptr : at);
  for (int waits = 0; l && waits < 10000; ++waits, pause1ms())
    if (l->magic.load() == kelsim::net::kMagic && l->now.load() > 0)
      return l;
  return nullptr;
}

// Codes 0x01 among the link's entries [from, to).
int codesWritten(const kelsim::net::Link *l, uint64_t from, uint64_t to) {
  int n = 0;
  for (uint64_t i = from; i < to; ++i)
    n += l->ring[i % kelsim::net::kRing].code.load() == kCode ? 1 : 0;
  return n;
}

// Waits until the generator's time has run ticks on from its time now;
// that time, or 0 when it has not in 10 s.
uint64_t awaitLink(const kelsim::net::Link *l, uint64_t ticks) {
  const uint64_t from = l->now.load();
  for (int waits = 0; waits < 10000; ++waits, pause1ms())
    if (l->now.load() >= from + ticks)
      return from;
  return 0;
}

// The board's clock at an access between codes, and the codes from its switch on.
int clockBetweenCodes(volatile KelErRegs *regs) {
  const kelsim::net::Link *l = link();
  if (l == nullptr)
    return 1;
  mapAction(regs, kCode, EVR_MAP_SAVE);
  EvrMapRamEnable(regs, 0, 1);
  // The receiver on by a store of its own, no access after it.
  regs->Control = htonl(ntohl(regs->Control) | EVR_CTRL_MSEN);
  const uint64_t on = l->written.load();
  if (awaitLink(l, kGapTicks) == 0)
    return 1;
  const uint32_t first = static_cast<uint32_t>(EvrGetTimestampCounter(regs));
  const uint64_t from = awaitLink(l, kGapTicks);
  const uint64_t to = l->now.load();
  const uint64_t written = l->written.load();
  if (from == 0)
    return 1;
  const uint32_t second = static_cast<uint32_t>(EvrGetTimestampCounter(regs));
  int taken = 0;
  FIFOEvent fe;
  while (EvrGetFIFOEvent(regs, &fe) == 0)
    taken += fe.EventCode == kCode ? 1 : 0;
  printf("%u %llu %d %d\n", second - first, static_cast<unsigned long long>(to - from), taken,
         codesWritten(l, on, written));
  return 0;
}

} // namespace

// The next data buffer of the link.
int takeBuffer(volatile KelErRegs *regs, int fd) {
  EvrSetDBufMode(regs, 1);
  EvrReceiveDBuf(regs, 1);
  EvrIrqEnable(regs, static_cast<int>(EVR_IRQ_IRQEN | EVR_IRQ_DBUF));
  EvrMapRamEnable(regs, 0, 1); // the board joins the link with its receiver and mapping on
  EvrEnable(regs, 1);
  char bytes[EVR_DBUF_BYTES + 1] = {};
  int size = -1;
  while ((size = EvrGetDBuf(regs, bytes, EVR_DBUF_BYTES)) < 0 && awaitEvents(fd)) {
  }
  if (size < 4)
    return 1;
  uint32_t second;
  memcpy(&second, bytes, sizeof second);
  printf("%u %s\n", second, bytes + 4);
  return 0;
}

int main(int argc, char **argv) {
  KelErRegs *regs = nullptr;
  const int fd = EvrOpen(&regs, "/dev/kel-net0");
  const int board = kelsim_node_board("/dev/kel-net0");
  if (fd < 0 || board < 0 || argc < 2 || argc > 3)
    return 1;
  if (strcmp(argv[1], "buffer") == 0)
    return takeBuffer(regs, fd);
  if (strcmp(argv[1], "clock") == 0)
    return clockBetweenCodes(regs);
  const int want = atoi(argv[1]);
  mapAction(regs, 0x70, EVR_MAP_SEC0);
  mapAction(regs, 0x71, EVR_MAP_SEC1);
  mapAction(regs, 0x7d, EVR_MAP_RESTS | EVR_MAP_SAVE);
  mapAction(regs, kCode, EVR_MAP_SAVE);
  EvrSetPulseMap(regs, 0, kCode, 0, -1, -1);
  EvrSetPulseParams(regs, 0, 1, 10, 50);
  EvrSetPulseProperties(regs, 0, 0, 0, 0, 1, 1);
  EvrIrqEnable(regs, static_cast<int>(EVR_IRQ_IRQEN | EVR_IRQ_EVENT));
  EvrMapRamEnable(regs, 0, 1);
  EvrEnable(regs, 1);
  const bool gap = argc == 3 && strcmp(argv[2], "gap") == 0;
  int loads = 0, got = 0;
  while (got < want && awaitEvents(fd)) {
    FIFOEvent fe;
    while (got < want && EvrGetFIFOEvent(regs, &fe) == 0) {
      if (fe.EventCode == 0x7d)
        ++loads;
      else if (loads >= 2 && fe.EventCode == kCode) {
        printf("%u %u %u\n", fe.EventCode, fe.TimestampHigh, fe.TimestampLow);
        if (++got == want / 2 && gap && !receiverGap(regs, board))
          return 1;
      }
    }
    fflush(stdout);
  }
  if (argc == 3 && !gap && kelsim_vcd_write(board, argv[2], 0) != 0)
    return 1;
  return got == want ? 0 : 1;
}
