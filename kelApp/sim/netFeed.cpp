// netFeed.cpp - boards on a timing network (KELSIM_NETWORK): a thread of the
// simulator takes the generator's stream from the network's file and hands
// every code to each board of the process at the generator's time, plus the
// board's distribution delay.
#include "netFeed.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "board.h"
#include "dbufModel.h"
#include "erapi.h"
#include "eventModel.h"
#include "irqModel.h"
#include "kelsimSequence.h"
#include "netLink.h"
#include "pulseModel.h"
#include "regs.h"
#include "sharedBoard.h"

namespace kelsim {

namespace {

constexpr long kPollNs = 100000; // between two looks at the stream

struct NetBoard {
  int board;
  uint64_t delay;
  bool joined;
  uint64_t run;  // the generator's run it follows
  uint64_t next; // its next entry
};

const char *streamPath = nullptr;
NetBoard netBoards[KELSIM_MAX_BOARDS];
int netCount = 0;
net::Link *stream = nullptr;
std::atomic<bool> started{false};

// Maps the network's file once the generator has made it.
bool mapStream() {
  if (stream != nullptr)
    return true;
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, streamPath, O_RDONLY | O_CLOEXEC));
  if (fd < 0)
    return false;
  struct stat st;
  void *at = MAP_FAILED;
  if (fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(sizeof(net::Link)))
    at =
        reinterpret_cast<void *>(syscall(SYS_mmap, nullptr, sizeof(net::Link), PROT_READ, MAP_SHARED, fd, 0));
  syscall(SYS_close, fd);
  if (at == MAP_FAILED)
    return false;
  stream = static_cast<net::Link *>(at);
  return true;
}

bool receiving(const Board &b) {
  const uint32_t on = EVR_CTRL_MSEN | EVR_CTRL_MAPENA;
  return (get32(b, REG(Control)) & on) == on;
}

// The board's clock and timestamp counter advance to the generator's time
// at (model lock held).
void advanceTo(Board &b, uint64_t at) {
  if (at <= b.pulses.now)
    return;
  const uint64_t ticks = at - b.pulses.now;
  countersAdvance(b, 0, static_cast<uint32_t>(ticks));
  pulseAdvance(b, ticks);
}

// Joins the stream where it is now: a board that comes late, or whose
// program starts again, takes the codes from the current time on.
void join(NetBoard &nb, Board &b) {
  nb.run = stream->run.load(std::memory_order_acquire);
  nb.next = stream->written.load(std::memory_order_acquire);
  nb.joined = true;
  advanceTo(b, stream->now.load(std::memory_order_acquire) + nb.delay);
}

// A data buffer of the link arrives, unless the generator has overwritten
// its slot since (model lock held); a board not receiving takes none.
void receiveBuffer(Board &b, const net::Buffer &buf, uint64_t seq) {
  uint8_t bytes[net::kBufferBytes];
  const uint32_t size = buf.size.load(std::memory_order_relaxed);
  if (size > net::kBufferBytes)
    return;
  for (uint32_t i = 0; i < size; ++i)
    bytes[i] = buf.bytes[i].load(std::memory_order_relaxed);
  if (buf.seq.load(std::memory_order_acquire) == seq)
    dbufReceive(b, bytes, size, false);
}

// Hands the board what the generator has written since the last look.
void take(NetBoard &nb) {
  lockModel();
  Board &b = board(nb.board);
  if (!validBoard(nb.board) || !receiving(b)) {
    unlockModel();
    return;
  }
  if (!nb.joined || nb.run != stream->run.load(std::memory_order_acquire))
    join(nb, b);
  const uint64_t written = stream->written.load(std::memory_order_acquire);
  // A board that fell a whole ring behind has lost what was overwritten.
  if (written - nb.next > net::kRing)
    nb.next = written - net::kRing;
  for (; nb.next < written; ++nb.next) {
    const net::Entry &e = stream->ring[nb.next % net::kRing];
    const uint64_t tick = e.tick.load(std::memory_order_relaxed);
    const uint32_t code = e.code.load(std::memory_order_relaxed);
    if (e.seq.load(std::memory_order_acquire) != nb.next + 1)
      continue; // overwritten while read
    advanceTo(b, tick + nb.delay);
    if (code >= net::kBufferCode)
      receiveBuffer(b, stream->buffers[(code - net::kBufferCode) % net::kBuffers], nb.next + 1);
    else
      eventReceive(b, code);
    irqUpdate(b);
  }
  unlockModel();
}

void *netFeeder(void *) {
  kelsim_link_thread("the timing network");
  prctl(PR_SET_TIMERSLACK, 10000);
  for (;;) {
    if (mapStream() && stream->magic.load(std::memory_order_acquire) == net::kMagic)
      for (int i = 0; i < netCount; ++i)
        take(netBoards[i]);
    const timespec pause = {0, kPollNs};
    nanosleep(&pause, nullptr);
  }
}

} // namespace

void netSetLink(const char *path) { streamPath = path; }

void netAddBoard(int n, uint64_t delay) {
  if (netCount < KELSIM_MAX_BOARDS)
    netBoards[netCount++] = {n, delay, false, 0, 0};
}

void netNodeOpened() {
  if (netCount > 0 && !started.exchange(true))
    startQuietThread(netFeeder, "the timing network");
}

} // namespace kelsim
