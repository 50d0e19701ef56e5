// kelGen.cpp - the event generator of a simulated timing network: it sends
// one timing sequence to every simulated board whose program names the same
// network file (KELSIM_NETWORK), in real time, with the seconds on the link.
//
//   kelGen network --rates 'code@hz,...' [--seconds n] [--buffer text]
//   kelGen network --events file [--rate hz] [--seconds n] [--buffer text]
//   kelGen -h | --help
//
// The sequence is the simulator's (KELSIM_RATES, KELSIM_EVENTS and
// KELSIM_EVENT_RATE take the same words). It starts at the next whole second
// of the time of day, which it prints, and runs until the file's last code,
// n seconds, or the end of the program. With --buffer, the bytes of text go
// out as a data buffer in the middle of every second, its first four bytes
// the second's number. One code a tick: a code of the sequence due at a tick
// that the seconds or an earlier code take goes at the next free tick.
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kelsimSequence.h"
#include "netLink.h"

namespace {

using kelsim::net::Link;

using kelsim::net::kTicksPerSecond;
constexpr long kPeriodNs = 100000;     // between two rounds of sending
constexpr uint64_t kBufferAt = 250000; // ticks into a second: its data buffer

// The usage: on standard output, exit 0, when asked for (-h, --help); else
// on standard error, exit 2.
int usage(bool asked = false) {
  fprintf(asked ? stdout : stderr,
          "usage: kelGen network (--rates 'code@hz,...' | --events file [--rate hz]) [--seconds n] "
          "[--buffer text]\n"
          "       kelGen -h | --help\n"
          "  network     the network's file, which the boards' programs name in KELSIM_NETWORK\n"
          "  --rates     each code at its rate, e.g. 0x01@100,0x0a@10 (as KELSIM_RATES)\n"
          "  --events    a file of codes (as KELSIM_EVENTS), --rate a second (default 1000)\n"
          "  --seconds   ends after n seconds (default: at the file's end, or never)\n"
          "  --buffer    text sent as a data buffer in the middle of every second\n");
  return asked ? 0 : 2;
}

uint64_t monotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

Link *makeLink(const char *path) {
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, sizeof(Link)) != 0) {
    fprintf(stderr, "kelGen: %s: %s\n", path, strerror(errno));
    return nullptr;
  }
  void *at = mmap(nullptr, sizeof(Link), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (at == MAP_FAILED) {
    fprintf(stderr, "kelGen: %s: %s\n", path, strerror(errno));
    return nullptr;
  }
  return static_cast<Link *>(at);
}

// The seconds codes of second k (from time 0 on): the bits of the next
// second's value during it, the seconds code at its start.
class Seconds {
public:
  explicit Seconds(uint32_t first) : first_(first) {}
  uint64_t nextAt() const {
    return step_ == 0
               ? second_ * kTicksPerSecond
               : second_ * kTicksPerSecond + kelsim::net::kShiftAt + (step_ - 1) * kelsim::net::kShiftStep;
  }
  int take() {
    int code;
    if (step_ == 0) {
      code = kelsim::net::kCodeSecond;
    } else {
      const uint32_t value = first_ + static_cast<uint32_t>(second_) + 1;
      code = (value >> (32 - step_)) & 1u ? kelsim::net::kCodeShift1 : kelsim::net::kCodeShift0;
    }
    if (++step_ > kelsim::net::kShiftBits) {
      step_ = 0;
      ++second_;
    }
    return code;
  }

private:
  uint32_t first_;
  uint64_t second_ = 0;
  unsigned step_ = 0; // 0: the seconds code, 1..32: bit 32 - step
};

// The frame of a code of the sequence due at tick due: the first one from
// there that neither an earlier code (frames before first) nor the seconds
// take.
uint64_t freeFrame(uint64_t due, uint64_t first) {
  uint64_t frame = std::max(due, first);
  while (kelsim::net::secondsFrame(frame))
    ++frame;
  return frame;
}

void send(Link *l, uint64_t tick, int code);

// The data buffer of second k: its number, then the text.
void sendBuffer(Link *l, uint64_t tick, uint32_t k, const char *text) {
  const uint64_t i = l->written.load(std::memory_order_relaxed);
  const uint32_t slot = static_cast<uint32_t>(i % kelsim::net::kBuffers);
  kelsim::net::Buffer &b = l->buffers[slot];
  uint8_t bytes[kelsim::net::kBufferBytes];
  memcpy(bytes, &k, sizeof k);
  const size_t len = std::min(strlen(text), sizeof bytes - sizeof k);
  memcpy(bytes + sizeof k, text, len);
  b.seq.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  b.size.store(static_cast<uint32_t>(sizeof k + len), std::memory_order_relaxed);
  for (size_t j = 0; j < sizeof k + len; ++j)
    b.bytes[j].store(bytes[j], std::memory_order_relaxed);
  b.seq.store(i + 1, std::memory_order_release);
  send(l, tick, static_cast<int>(kelsim::net::kBufferCode + slot));
}

void send(Link *l, uint64_t tick, int code) {
  const uint64_t i = l->written.load(std::memory_order_relaxed);
  kelsim::net::Entry &e = l->ring[i % kelsim::net::kRing];
  e.seq.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  e.tick.store(tick, std::memory_order_relaxed);
  e.code.store(static_cast<uint32_t>(code), std::memory_order_relaxed);
  e.seq.store(i + 1, std::memory_order_release);
  l->written.store(i + 1, std::memory_order_release);
}

// The boards' feeds sleep until entries are written: the file is shared, so
// its futex word wakes them in every process.
void wakeBoards(Link *l) {
  l->wake.fetch_add(1, std::memory_order_release);
  syscall(SYS_futex, reinterpret_cast<uint32_t *>(&l->wake), FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0))
    return usage(true);
  if (argc < 4)
    return usage();
  const char *rates = nullptr, *events = nullptr, *buffer = nullptr;
  double hz = 1000, seconds = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--rates") == 0)
      rates = argv[i + 1];
    else if (strcmp(argv[i], "--events") == 0)
      events = argv[i + 1];
    else if (strcmp(argv[i], "--rate") == 0)
      hz = atof(argv[i + 1]);
    else if (strcmp(argv[i], "--buffer") == 0)
      buffer = argv[i + 1];
    else if (strcmp(argv[i], "--seconds") == 0)
      seconds = atof(argv[i + 1]);
    else
      return usage();
  }
  if (argc % 2 != 0 || (rates == nullptr) == (events == nullptr))
    return usage();
  kelsim_sequence seq;
  char err[320];
  std::vector<int> codes(1u << 16);
  if (rates != nullptr && kelsim_seq_rates(&seq, rates, err, sizeof err) != 0) {
    fprintf(stderr, "kelGen: --rates: %s\n", err);
    return 1;
  }
  if (events != nullptr) {
    const long n = kelsim_read_codes(events, codes.data(), codes.size(), err, sizeof err);
    if (n < 0 || kelsim_seq_list(&seq, codes.data(), static_cast<size_t>(n), hz) != 0) {
      fprintf(stderr, "kelGen: --events: %s\n", n < 0 ? err : "no rate above 0");
      return 1;
    }
  }
  Link *l = makeLink(argv[1]);
  if (l == nullptr)
    return 1;
  // A new run: the boards that followed an earlier one join this one, from
  // its first entry on. Its time and first entry come before it, so that a
  // board that sees the run sees them.
  l->now.store(0, std::memory_order_release);
  l->runStart.store(l->written.load(std::memory_order_relaxed), std::memory_order_relaxed);
  l->run.fetch_add(1, std::memory_order_release);
  l->magic.store(kelsim::net::kMagic, std::memory_order_release);
  // Time 0 is a whole second of the time of day, which the programs on the
  // boards may take as their epoch.
  timespec second;
  clock_gettime(CLOCK_REALTIME, &second);
  second = {second.tv_sec + 1, 0};
  while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &second, nullptr) == EINTR) {
  }
  printf("kelGen: %s: tick 0 at POSIX time %lld\n", argv[1], static_cast<long long>(second.tv_sec));
  fflush(stdout);
  Seconds secs(static_cast<uint32_t>(second.tv_sec));
  int code = 0;
  uint64_t at = 0;
  bool more = kelsim_seq_next(&seq, &code, &at) != 0;
  at = freeFrame(at, 0);
  const uint64_t start = monotonicNs();
  const uint64_t end = seconds > 0 ? static_cast<uint64_t>(seconds * kTicksPerSecond) : UINT64_MAX;
  uint32_t bufferSecond = 0; // the next buffer's second
  // The entries written when the boards were last woken.
  uint64_t sent = l->written.load(std::memory_order_relaxed);
  for (;;) {
    const uint64_t now = std::min((monotonicNs() - start) / 1000, end);
    // The three sources in the order of their times: the sequence, the
    // seconds, the data buffers.
    for (;;) {
      const uint64_t seqAt = more ? at : UINT64_MAX;
      const uint64_t bufAt = buffer ? bufferSecond * kTicksPerSecond + kBufferAt : UINT64_MAX;
      const uint64_t secAt = secs.nextAt();
      const uint64_t next = std::min({seqAt, bufAt, secAt});
      if (next > now)
        break;
      if (next == seqAt) {
        send(l, at, code);
        const uint64_t first = at + 1;
        more = kelsim_seq_next(&seq, &code, &at) != 0;
        at = freeFrame(at, first);
      } else if (next == secAt) {
        send(l, secAt, secs.take());
      } else {
        sendBuffer(l, bufAt, bufferSecond++, buffer);
      }
    }
    l->now.store(now, std::memory_order_release);
    if (l->written.load(std::memory_order_relaxed) != sent) {
      sent = l->written.load(std::memory_order_relaxed);
      wakeBoards(l);
    }
    if (now >= end || (!more && events != nullptr))
      return 0;
    const timespec pause = {0, kPeriodNs};
    nanosleep(&pause, nullptr);
  }
}
