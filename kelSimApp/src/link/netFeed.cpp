// netFeed.cpp - boards on a timing network (KELSIM_NETWORK): a thread of the
// simulator takes the generator's stream from the network's file and hands
// every code to each board of the process at the generator's time, plus the
// board's distribution delay.
#include "netFeed.h"

#include <fcntl.h>
#include <linux/futex.h>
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
#include "window.h"

namespace kelsim {

namespace {

constexpr long kLookNs = 10000000; // between two looks for the generator's file
// The longest sleep: a generator that died between writing entries and
// waking the boards has its last entries taken then.
constexpr timespec kLongestSleep = {1, 0};

// A board's place in the stream. The board's event clock is the link's:
// generator tick t is board tick t + base, and the clock runs while the
// generator does (a stopped generator is a silent link: no codes, no clock).
struct NetBoard {
  int board;
  uint64_t delay;
  bool joined;
  uint64_t run;  // the generator's run it follows (or, not joined, was last seen in)
  uint64_t next; // its next entry (or, not joined, the next since it was last seen off)
  uint64_t base; // board tick of the run's tick 0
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
    at = reinterpret_cast<void *>(
        syscall(SYS_mmap, nullptr, sizeof(net::Link), PROT_READ, MAP_SHARED, fd, off_t{0}));
  syscall(SYS_close, fd);
  if (at == MAP_FAILED)
    return false;
  lockModel(); // the trap's accesses look at it
  stream = static_cast<net::Link *>(at);
  unlockModel();
  return true;
}

bool receiving(const Board &b) {
  const uint32_t on = EVR_CTRL_MSEN | EVR_CTRL_MAPENA;
  return (get32(b, REG(Control)) & on) == on;
}

// The board's clock runs to board tick at (model lock held).
void advanceTo(Board &b, uint64_t at) {
  if (at > b.pulses.now)
    clockAdvance(b, at - b.pulses.now);
}

// Where generator tick `from` falls in the board's clock: its delay later,
// or at the clock's tick now, where that is later (the clock never goes
// back).
uint64_t baseAt(const NetBoard &nb, const Board &b, uint64_t from) {
  return b.pulses.now > from + nb.delay ? b.pulses.now - from : nb.delay;
}

// Joins the stream where it is now: a board that comes late, or whose
// program starts again, takes the codes from the current time on, its clock
// jumping to the generator's time plus its delay. A board not receiving is
// seen off there: once it is on, it takes the codes from the last look that
// found it off (the last access of its program, or the feed's last wake).
void join(NetBoard &nb, const Board &b, uint64_t run, uint64_t written, uint64_t now) {
  if (nb.run != run || !receiving(b)) {
    nb.run = run;
    nb.next = written;
    nb.base = baseAt(nb, b, now);
  }
  nb.joined = receiving(b);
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

// Hands the board entries up to `written` (model lock held).
void takeUpTo(NetBoard &nb, Board &b, uint64_t written) {
  // A board that fell a whole ring behind has lost what was overwritten.
  if (nb.next + net::kRing < written)
    nb.next = written - net::kRing;
  for (; nb.next < written; ++nb.next) {
    const net::Entry &e = stream->ring[nb.next % net::kRing];
    const uint64_t tick = e.tick.load(std::memory_order_relaxed);
    const uint32_t code = e.code.load(std::memory_order_relaxed);
    if (e.seq.load(std::memory_order_acquire) != nb.next + 1)
      continue; // overwritten while read
    advanceTo(b, tick + nb.base);
    if (code >= net::kBufferCode)
      receiveBuffer(b, stream->buffers[(code - net::kBufferCode) % net::kBuffers], nb.next + 1);
    else
      eventReceive(b, code);
    irqUpdate(b);
  }
}

// Hands the board what the generator has written since the last look, and
// runs its clock to the generator's time. A board joins once its receiver
// and mapping are on; from then on it takes the link whatever they are (the
// board ignores the codes it does not take). A generator started anew is
// followed from its first entry, the board's clock going on from where it
// is.
void takeHeld(NetBoard &nb) {
  Board &b = board(nb.board);
  if (!validBoard(nb.board) || !sharedFeeds(nb.board))
    return;
  // The generator's time first: every entry up to it is written then. All
  // three of one run, or looked at again at the next round.
  const uint64_t run = stream->run.load(std::memory_order_acquire);
  const uint64_t now = stream->now.load(std::memory_order_acquire);
  const uint64_t written = stream->written.load(std::memory_order_acquire);
  if (stream->run.load(std::memory_order_acquire) != run)
    return;
  if (!nb.joined) {
    join(nb, b, run, written, now);
    if (!nb.joined)
      return;
  } else if (nb.run != run) {
    const uint64_t start = stream->runStart.load(std::memory_order_acquire);
    takeUpTo(nb, b, start); // the end of the run it followed
    nb.run = run;
    nb.next = start;
    nb.base = baseAt(nb, b, 0);
  }
  takeUpTo(nb, b, written);
  advanceTo(b, now + nb.base);
}

void take(NetBoard &nb) {
  lockModel();
  takeHeld(nb);
  unlockModel();
}

// Before an access of board n (model lock held): what the link has sent by
// now, and its clock at the generator's time.
void catchUp(int n) {
  if (stream == nullptr || stream->magic.load(std::memory_order_acquire) != net::kMagic)
    return;
  for (int i = 0; i < netCount; ++i)
    if (netBoards[i].board == n)
      takeHeld(netBoards[i]);
}

// The feed sleeps until the generator writes: each code, data buffer and
// seconds code is handed over as it is written, and between them an access
// of the board's program brings its clock to the generator's time (above).
void *netFeeder(void *) {
  kelsim_link_thread("the timing network");
  prctl(PR_SET_TIMERSLACK, 10000);
  for (;;) {
    if (!mapStream() || stream->magic.load(std::memory_order_acquire) != net::kMagic) {
      const timespec pause = {0, kLookNs};
      nanosleep(&pause, nullptr);
      continue;
    }
    // Read before the look: a write during it ends the wait at once.
    const uint32_t seen = stream->wake.load(std::memory_order_acquire);
    for (int i = 0; i < netCount; ++i)
      take(netBoards[i]);
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&stream->wake), FUTEX_WAIT, seen, &kLongestSleep, nullptr,
            0);
  }
}

} // namespace

void netSetLink(const char *path) { streamPath = path; }

void netAddBoard(int n, uint64_t delay) {
  if (netCount < KELSIM_MAX_BOARDS)
    netBoards[netCount++] = {n, delay, false, 0, 0, 0};
}

void netNodeOpened() {
  if (netCount > 0 && !started.exchange(true)) {
    setLinkCatchUp(catchUp);
    startQuietThread(netFeeder, "the timing network");
  }
}

} // namespace kelsim
