// waveTest.cpp - the board's outputs written as a Value Change Dump, read back
// by a parser of the format: every edge at its exact tick.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kelsimEvents.h"
#include "kelsimPulse.h"
#include "kelsimWave.h"
#include "simBoard.h"

using namespace kel::test;

namespace {

constexpr int kTrigger = 0x10; // triggers generator 0
constexpr int kSet = 0x11;     // sets generator 1
constexpr int kReset = 0x12;   // resets generator 1

using Edges = std::vector<std::pair<uint64_t, int>>; // tick, level

// What a waveform viewer reads of a dump: each signal's level at the start
// and its changes after.
struct Dump {
  uint64_t start = 0;
  std::map<std::string, int> first;
  std::map<std::string, Edges> changes;
  std::string comment;
  bool wellFormed = false;
};

Dump parse(const std::string &path) {
  Dump d;
  std::ifstream in(path);
  std::map<std::string, std::string> names; // id -> name
  std::string word;
  bool defined = false, dumpvars = false, started = false;
  uint64_t now = 0;
  while (in >> word) {
    if (word == "$var") {
      std::string type, width, id, name, end;
      in >> type >> width >> id >> name >> end;
      if (type != "wire" || width != "1" || end != "$end" || names.count(id))
        return d;
      names[id] = name;
    } else if (word == "$comment") {
      while (in >> word && word != "$end")
        d.comment += word + " ";
    } else if (word == "$enddefinitions") {
      in >> word;
      defined = true;
    } else if (word == "$dumpvars") {
      dumpvars = true;
    } else if (word == "$end") {
      dumpvars = false;
    } else if (word[0] == '#') {
      const uint64_t t = std::stoull(word.substr(1));
      if (started && t <= now)
        return d; // times go forward
      if (!started)
        d.start = t;
      now = t;
      started = true;
    } else if (defined && (word[0] == '0' || word[0] == '1')) {
      const auto it = names.find(word.substr(1));
      if (it == names.end() || !started)
        return d;
      const int level = word[0] - '0';
      if (dumpvars)
        d.first[it->second] = level;
      else
        d.changes[it->second].push_back({now, level});
    }
  }
  d.wellFormed = defined && d.first.size() == names.size() && names.size() == 144;
  return d;
}

class Waves : public SimBoard {
protected:
  void SetUp() override {
    SimBoard::SetUp();
    char dir[] = "/tmp/kelsim-wave-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/board.vcd";
    EvrSetPulseMap(pEr, 0, kTrigger, 0, -1, -1);
    EvrSetPulseMap(pEr, 0, kSet, -1, 1, -1);
    EvrSetPulseMap(pEr, 0, kReset, -1, -1, 1);
    EvrMapRamEnable(pEr, 0, 1);
    EvrEnable(pEr, 1);
  }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
    SimBoard::TearDown();
  }

  // Receives code at the board clock's tick `at` (ahead of it).
  void receiveAt(uint64_t at, int code) {
    kelsim_pulse_advance(board, at - kelsim_pulse_clock(board));
    kelsim_receive(board, code);
  }

  Dump written(uint64_t ticks) {
    EXPECT_EQ(kelsim_vcd_write(board, path_.c_str(), ticks), 0);
    Dump d = parse(path_);
    EXPECT_TRUE(d.wellFormed);
    return d;
  }

  std::string dir_, path_;
};

struct PulseCase {
  uint32_t presc, delay, width;
  uint64_t step;       // the clock advances in steps of this many ticks
  uint64_t rise, fall; // after a trigger at tick 1000
};

// A triggered pulse rises delay steps of its prescaler after its trigger and
// falls width steps later (a step is presc ticks, a prescaler of 0 counting
// as 1), in one long advance of the clock as in many short ones; the outputs
// mapped to it follow it at the same ticks, an inverted generator starts
// high.
TEST_F(Waves, EveryEdgeAtItsTick) {
  const PulseCase cases[] = {
      {1, 0, 1, 100000, 1000, 1001}, {1, 7, 3, 1, 1007, 1010},       {1, 250, 1000, 100000, 1250, 2250},
      {1, 1000, 5, 333, 2000, 2005}, {0, 7, 3, 1, 1007, 1010},       {0, 250, 1000, 100000, 1250, 2250},
      {3, 10, 5, 1, 1030, 1045},     {3, 10, 5, 100000, 1030, 1045}, {4, 250, 20, 333, 2000, 2080},
      {4, 0, 1, 1, 1000, 1004},
  };
  for (const PulseCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "presc " << c.presc << " delay " << c.delay << " width " << c.width
                                    << " step " << c.step);
    kelsim_board_reset(board);
    EvrSetPulseMap(pEr, 0, kTrigger, 0, -1, -1);
    EvrMapRamEnable(pEr, 0, 1);
    EvrEnable(pEr, 1);
    EvrSetPulseParams(pEr, 0, static_cast<int>(c.presc), static_cast<int>(c.delay),
                      static_cast<int>(c.width));
    EvrSetPulseProperties(pEr, 0, 0, 0, 0, 1, 1);
    EvrSetPulseProperties(pEr, 2, 1, 0, 0, 0, 1); // NEG: its output is high
    EvrSetFPOutMap(pEr, 3, 0);
    EvrSetUnivOutMap(pEr, 5, 0x3e);
    EvrSetFPOutMap(pEr, 4, 0x3f); // low; an output left at code 0 follows generator 0
    EvrSetTBOutMap(pEr, 63, 0);
    receiveAt(1000, kTrigger);
    for (uint64_t t = 1000; t < c.fall + 10; t += c.step)
      kelsim_pulse_advance(board, c.step);
    const Dump d = written(0);
    const Edges pulse = {{c.rise, 1}, {c.fall, 0}};
    for (const char *s : {"pulse0", "fp3", "tb63", "fp5"}) {
      EXPECT_EQ(d.first.at(s), 0) << s;
      EXPECT_EQ(d.changes.count(s) ? d.changes.at(s) : Edges{}, pulse) << s;
    }
    for (const char *s : {"pulse2", "univ5"}) { // high from tick 0 on
      EXPECT_EQ(d.first.at(s), 1) << s;
      EXPECT_EQ(d.changes.count(s), 0u) << s;
    }
    EXPECT_EQ(d.first.at("fp4"), 0);
    EXPECT_EQ(d.changes.count("fp4"), 0u);
  }
}

// The window of the last ticks: what happened before it shows only in the
// levels at its start.
TEST_F(Waves, TheWindowOfTheLastTicks) {
  EvrSetPulseProperties(pEr, 1, 0, 1, 1, 0, 1);
  receiveAt(100, kSet);
  receiveAt(200, kReset);
  receiveAt(300, kSet);
  receiveAt(400, kReset);
  receiveAt(500, kSet);
  kelsim_pulse_advance(board, 100);
  const Dump all = written(0);
  EXPECT_EQ(all.start, 0u);
  EXPECT_EQ(all.changes.at("pulse1"), (Edges{{100, 1}, {200, 0}, {300, 1}, {400, 0}, {500, 1}}));
  const Dump last = written(250); // ticks 350..600
  EXPECT_EQ(last.start, 350u);
  EXPECT_EQ(last.first.at("pulse1"), 1);
  EXPECT_EQ(last.changes.at("pulse1"), (Edges{{400, 0}, {500, 1}}));
  EXPECT_EQ(written(100000).start, 0u); // longer than the board has run
}

// Changes beyond what the board keeps: the dump starts at the oldest kept,
// with the levels then, and says so.
TEST_F(Waves, ADumpOfMoreThanIsKeptSaysWhereItBegins) {
  EvrSetPulseProperties(pEr, 1, 0, 1, 1, 0, 1);
  constexpr int kToggles = 20000; // two changes each: more than the 32768 kept
  for (int i = 0; i < kToggles; ++i) {
    receiveAt(10 + 10 * static_cast<uint64_t>(i), kSet);
    receiveAt(15 + 10 * static_cast<uint64_t>(i), kReset);
  }
  const Dump d = written(0);
  const uint64_t oldest = 10 + 5 * (2 * static_cast<uint64_t>(kToggles) - 32768); // a set
  EXPECT_EQ(d.start, oldest);
  EXPECT_NE(d.comment.find("not kept"), std::string::npos);
  EXPECT_EQ(d.first.at("pulse1"), 1);
  EXPECT_EQ(d.changes.at("pulse1").size(), 32767u);
}

TEST_F(Waves, NoDumpWithoutAFileOrOfNoBoard) {
  EXPECT_EQ(kelsim_vcd_write(board, nullptr, 0), -1); // KELSIM_VCD unset
  EXPECT_EQ(kelsim_vcd_write(7, path_.c_str(), 0), -1);
  EXPECT_EQ(kelsim_vcd_write(board, (dir_ + "/none/board.vcd").c_str(), 0), -1);
}

} // namespace
