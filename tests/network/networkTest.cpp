// networkTest.cpp - boards on one simulated timing network: a generator
// (kelGen) and programs on boards of their own (netPeer), each in its own
// process, with the network's file in the test's own folder.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peers.h"
#include "simBoard.h"

using namespace kel::test;

namespace {

constexpr int kEvents = 400;        // of code 0x01 at 100 Hz, for the boards that start together
constexpr int kLateEvents = 50;     // for the one that joins late
constexpr uint64_t kPeriod = 10000; // ticks between two events of code 0x01
constexpr uint64_t kPulseDelay = 10, kPulseWidth = 50;

constexpr unsigned kRunSeconds = 30; // of the generator

// The POSIX second of the generator's tick 0, from its first line
// ("kelGen: <file>: tick 0 at POSIX time <seconds>"); 0 when it has none.
unsigned generatorSecond(const std::string &line) {
  const std::string mark = "POSIX time ";
  const size_t at = line.find(mark);
  return at == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(line.substr(at + mark.size())));
}

constexpr uint64_t kSecond = 1000000; // ticks

// The tick that a code of the sequence due at tick due (a multiple of
// kPeriod) goes out in: the next one when the seconds take it (the reset
// at the start of a second, the first bit of the seconds in its middle).
uint64_t sentAt(uint64_t due) { return due % kSecond == 0 || due % kSecond == kSecond / 2 ? due + 1 : due; }

struct Stamp {
  unsigned code, seconds, timestamp;
  auto operator<=>(const Stamp &) const = default;
};

void PrintTo(const Stamp &s, std::ostream *os) { *os << s.code << "@" << s.seconds << ":" << s.timestamp; }

std::vector<Stamp> stamps(const Peer &p, int n) {
  std::vector<Stamp> out;
  for (int i = 0; i < n; ++i) {
    std::istringstream in(peerLine(p));
    Stamp s{};
    if (!(in >> s.code >> s.seconds >> s.timestamp))
      break;
    out.push_back(s);
  }
  return out;
}

// The ticks at which signal name of a dump changes to level.
std::vector<uint64_t> edges(const std::string &path, const std::string &name, int level) {
  std::ifstream in(path);
  std::string word, id;
  std::vector<uint64_t> at;
  uint64_t now = 0;
  while (in >> word) {
    if (word == "$var") {
      std::string type, width, wid, wname;
      in >> type >> width >> wid >> wname;
      if (wname == name)
        id = wid;
    } else if (word[0] == '#') {
      now = std::stoull(word.substr(1));
    } else if (!id.empty() && word.size() > 1 && word.substr(1) == id && word[0] == '0' + level) {
      at.push_back(now);
    }
  }
  return at;
}

// How many stamps two boards' runs share, once aligned at the first of one
// that the other has: each board starts at a second of its own (the second
// whole second after it joined), so one may start a second after another.
// -1 when they disagree where they overlap.
long overlap(const std::vector<Stamp> &a, const std::vector<Stamp> &b) {
  if (a.empty() || b.empty())
    return 0;
  if (b.front() < a.front())
    return overlap(b, a);
  size_t k = 0;
  while (k < a.size() && a[k] < b.front())
    ++k;
  long same = 0;
  for (size_t i = 0; k + i < a.size() && i < b.size(); ++i, ++same)
    if (a[k + i] != b[i])
      return -1;
  return same;
}

class Network : public ::testing::Test {
protected:
  void SetUp() override {
    char dir[] = "/tmp/kelsim-net-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    for (const std::string &f : files_)
      unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string file(const std::string &name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  // A program on a board of the network: netPeer taking events and writing
  // vcd, or (events 0) taking a data buffer.
  Peer board(int events, unsigned delay, const std::string &vcd) {
    std::vector<std::string> args = {NET_PEER, "buffer"};
    if (events > 0)
      args = {NET_PEER, std::to_string(events), vcd};
    return startPeer(args, peerEnvironment({"KELSIM_NODES=/dev/kel-net0", "KELSIM_NETWORK=" + network_,
                                            "KELSIM_NET_DELAY=" + std::to_string(delay)}));
  }
  std::string dir_, network_;
  std::vector<std::string> files_;
};

// Three boards take the same codes with the same seconds and timestamps; a
// board whose distribution delay is 7 ticks sees each pulse 7 ticks later
// in its own clock. A fourth board joins late, at the current time.
TEST_F(Network, ThreeBoardsOneStreamAndALateJoiner) {
  network_ = file("network");
  Peer gen = startPeer({KEL_GEN, network_, "--rates", "0x01@100", "--seconds", std::to_string(kRunSeconds)},
                       peerEnvironment({}));
  const unsigned tickZero = generatorSecond(peerLine(gen));
  const unsigned delays[] = {0, 0, 7};
  std::vector<Peer> boards;
  std::vector<std::string> vcds;
  for (unsigned d : delays) {
    vcds.push_back(file("board" + std::to_string(boards.size()) + ".vcd"));
    boards.push_back(board(kEvents, d, vcds.back()));
  }
  std::vector<std::vector<Stamp>> seen;
  seen.push_back(stamps(boards[0], 1));
  Peer late = board(kLateEvents, 0, file("late.vcd"));
  const std::vector<Stamp> lateSeen = stamps(late, kLateEvents);
  std::vector<Stamp> rest = stamps(boards[0], kEvents - 1);
  seen[0].insert(seen[0].end(), rest.begin(), rest.end());
  for (size_t i = 1; i < boards.size(); ++i)
    seen.push_back(stamps(boards[i], kEvents));
  for (Peer &p : boards)
    EXPECT_EQ(finishPeer(p), 0);
  EXPECT_EQ(finishPeer(late), 0);
  kill(gen.pid, SIGTERM);
  finishPeer(gen);

  // Every board's seconds are the generator's POSIX seconds of its run.
  const auto ofTheRun = [tickZero](const std::vector<Stamp> &run) {
    for (const Stamp &s : run)
      EXPECT_TRUE(s.seconds >= tickZero && s.seconds <= tickZero + kRunSeconds)
          << s.seconds << " " << tickZero;
  };
  for (const std::vector<Stamp> &run : seen)
    ofTheRun(run);
  ofTheRun(lateSeen);

  ASSERT_EQ(seen[0].size(), static_cast<size_t>(kEvents));
  for (const Stamp &s : seen[0])
    EXPECT_EQ(s.timestamp, sentAt(s.timestamp / kPeriod * kPeriod)) << s.seconds << " " << s.timestamp;
  EXPECT_GT(seen[0].front().seconds, 1000000000u); // the generator's seconds: the time of day
  for (size_t i = 1; i < seen.size(); ++i)
    EXPECT_GE(overlap(seen[0], seen[i]), kEvents - 200) << "board " << i;
  // The late joiner: the same stamps where the others' run, with its own start.
  ASSERT_EQ(lateSeen.size(), static_cast<size_t>(kLateEvents));
  const std::set<Stamp> all(seen[0].begin(), seen[0].end());
  EXPECT_GT(lateSeen.front(), seen[0].front());
  size_t common = 0;
  for (const Stamp &s : lateSeen) {
    if (s <= seen[0].back()) {
      EXPECT_TRUE(all.count(s)) << s.seconds << " " << s.timestamp;
      ++common;
    }
  }
  EXPECT_GT(common, 0u);

  for (size_t i = 0; i < vcds.size(); ++i) {
    std::vector<uint64_t> rises = edges(vcds[i], "pulse0", 1);
    std::vector<uint64_t> falls = edges(vcds[i], "pulse0", 0);
    if (!falls.empty() && !rises.empty() && falls.front() < rises.front())
      falls.erase(falls.begin()); // the kept changes begin inside a pulse
    if (rises.size() == falls.size() + 1)
      rises.pop_back(); // the board clock, running with the generator's, ends inside one
    // Every output left at map code 0 follows generator 0 too: the board
    // keeps the changes of the last hundred pulses or so.
    ASSERT_GE(rises.size(), 100u) << vcds[i];
    ASSERT_EQ(falls.size(), rises.size()) << vcds[i];
    for (size_t k = 0; k < rises.size(); ++k) {
      const uint64_t code = rises[k] - kPulseDelay - delays[i]; // the code's tick at the generator
      EXPECT_EQ(code, sentAt(code / kPeriod * kPeriod)) << vcds[i] << " rise " << k;
      EXPECT_EQ(falls[k], rises[k] + kPulseWidth) << vcds[i] << " fall " << k;
    }
  }
}

// A board follows a generator started anew on the same file: its clock goes
// on (no stamp twice, none out of the counter's range) and, from the new
// generator's first whole second on, its stamps are exactly the new
// generator's seconds and ticks.
TEST_F(Network, ARestartedGeneratorIsFollowedAtTheNextSecond) {
  constexpr int kBefore = 50, kAfter = 500;
  network_ = file("network");
  const std::vector<std::string> gen = {KEL_GEN, network_, "--rates", "0x01@100", "--seconds", "30"};
  Peer first = startPeer(gen, peerEnvironment({}));
  Peer b = board(kBefore + kAfter, 0, file("board.vcd"));
  std::vector<Stamp> seen = stamps(b, kBefore);
  kill(first.pid, SIGTERM);
  finishPeer(first);
  Peer again = startPeer(gen, peerEnvironment({}));
  const std::string started = peerLine(again);
  const std::vector<Stamp> after = stamps(b, kAfter);
  EXPECT_EQ(finishPeer(b), 0);
  kill(again.pid, SIGTERM);
  finishPeer(again);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kBefore));
  ASSERT_EQ(after.size(), static_cast<size_t>(kAfter));
  const size_t at = started.rfind(' ');
  ASSERT_NE(at, std::string::npos) << started;
  const unsigned epoch = static_cast<unsigned>(std::stoul(started.substr(at + 1)));

  // The new generator's whole seconds seen, from its second 1 on (the last
  // one seen may be cut short).
  const unsigned last = after.back().seconds - 1;
  ASSERT_GE(last, epoch + 2);
  seen.insert(seen.end(), after.begin(), after.end());
  std::vector<Stamp> whole;
  for (const Stamp &s : seen) {
    EXPECT_LT(s.timestamp, kSecond) << s.seconds << " " << s.timestamp;
    if (s.seconds > epoch && s.seconds <= last)
      whole.push_back(s);
  }
  std::vector<Stamp> sent;
  for (unsigned second = epoch + 1; second <= last; ++second)
    for (uint64_t due = 0; due < kSecond; due += kPeriod)
      sent.push_back({1, second, static_cast<unsigned>(sentAt(due))});
  EXPECT_EQ(whole, sent);
}

// A board whose receiver is off takes no code while its clock runs on with
// the link: switched on again, it takes the codes from then on, none of
// those sent while it was off.
TEST_F(Network, CodesSentWhileTheReceiverIsOffAreNotTaken) {
  constexpr int kTaken = 40;
  constexpr uint64_t kGap = 300000; // ticks: netPeer's
  network_ = file("network");
  Peer gen = startPeer({KEL_GEN, network_, "--rates", "0x01@100", "--seconds", "30"}, peerEnvironment({}));
  Peer b = startPeer({NET_PEER, std::to_string(kTaken), "gap"},
                     peerEnvironment({"KELSIM_NODES=/dev/kel-net0", "KELSIM_NETWORK=" + network_}));
  const std::vector<Stamp> seen = stamps(b, kTaken);
  EXPECT_EQ(finishPeer(b), 0);
  kill(gen.pid, SIGTERM);
  finishPeer(gen);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kTaken));
  int gaps = 0;
  for (size_t i = 1; i < seen.size(); ++i) {
    const uint64_t apart = (uint64_t{seen[i].seconds} - seen[i - 1].seconds) * kSecond + seen[i].timestamp -
                           seen[i - 1].timestamp;
    if (apart >= kGap)
      ++gaps;
    else
      EXPECT_LE(apart - (kPeriod - 1), 2u) << "event " << i; // one period, a tick less or more
  }
  EXPECT_EQ(gaps, 1);
}

// Between two codes, an access sees the board's clock at the generator's
// time: the timestamp counter read twice has counted at least the ticks the
// generator's time ran between the reads. A board switched on, its program
// touching no register after, takes every code sent from then on.
TEST_F(Network, AnAccessBetweenCodesSeesTheGeneratorsTime) {
  network_ = file("network");
  Peer gen = startPeer({KEL_GEN, network_, "--rates", "0x01@100", "--seconds", "30"}, peerEnvironment({}));
  Peer b = startPeer({NET_PEER, "clock"},
                     peerEnvironment({"KELSIM_NODES=/dev/kel-net0", "KELSIM_NETWORK=" + network_}));
  std::istringstream in(peerLine(b));
  EXPECT_EQ(finishPeer(b), 0);
  kill(gen.pid, SIGTERM);
  finishPeer(gen);
  uint64_t counted = 0, ran = 0;
  int taken = 0, written = 0;
  ASSERT_TRUE(in >> counted >> ran >> taken >> written);
  EXPECT_GE(ran, 300000u);
  EXPECT_GE(counted, ran);
  EXPECT_GE(written, 50);
  EXPECT_GE(taken, written);
}

// A wrapper that loads the simulator and opens no node, started with the
// settings of a board of its own or of a file named, feeds nothing: the
// program it starts, which opens the node, takes the stream.
TEST_F(Network, TheProgramNotItsWrapperTakesTheStream) {
  if (kel::test::kSanitizerRuntime)
    GTEST_SKIP() << "a sanitized simulator is not preloaded into a wrapper without the sanitizer's runtime";
  constexpr int kTaken = 5;
  network_ = file("network");
  Peer gen = startPeer({KEL_GEN, network_, "--rates", "0x01@100", "--seconds", "30"}, peerEnvironment({}));
  for (const std::string &shared : {std::string(), "KELSIM_SHARED=" + file("boards")}) {
    SCOPED_TRACE(shared);
    std::vector<std::string> settings = {"KELSIM_NODES=/dev/kel-net0", "KELSIM_NETWORK=" + network_};
    if (!shared.empty())
      settings.push_back(shared);
    Peer b = startPeer({"/usr/bin/env", std::string("LD_PRELOAD=") + KEL_SIM, "timeout", "60", NET_PEER,
                        std::to_string(kTaken), file("wrapped.vcd")},
                       peerEnvironment(settings));
    EXPECT_EQ(stamps(b, kTaken).size(), static_cast<size_t>(kTaken));
    EXPECT_EQ(finishPeer(b), 0);
  }
  kill(gen.pid, SIGTERM);
  finishPeer(gen);
}

// A data buffer of the generator reaches every board: the same buffer, of
// the same second.
TEST_F(Network, DataBuffersReachEveryBoard) {
  network_ = file("network");
  Peer gen = startPeer({KEL_GEN, network_, "--rates", "0x01@10", "--seconds", "30", "--buffer", "to-all"},
                       peerEnvironment({}));
  std::vector<Peer> boards;
  for (unsigned d : {0u, 3u, 0u})
    boards.push_back(board(0, d, ""));
  std::vector<std::string> got;
  for (Peer &p : boards) {
    got.push_back(peerLine(p));
    EXPECT_EQ(finishPeer(p), 0);
  }
  kill(gen.pid, SIGTERM);
  finishPeer(gen);
  for (const std::string &g : got)
    EXPECT_NE(g.find(" to-all"), std::string::npos) << g;
  // Started together, they take the same second's buffer (or, on a slow
  // start, one of them the next).
  for (const std::string &g : got)
    EXPECT_LE(std::abs(std::stol(g) - std::stol(got[0])), 1) << g;
}

} // namespace
