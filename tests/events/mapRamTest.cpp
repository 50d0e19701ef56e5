// The event mapping RAM: selecting and enabling a RAM, the single actions of
// an entry, the pulse words and the dump.
#include <climits>
#include <functional>
#include <optional>

#include "eventTests.h"

using namespace kel::test;

namespace {

using MapRamTest = SimBoard;

using EntryOp = std::function<int(int ram, int code)>;

struct Setter {
  const char *name;
  int (*fn)(volatile KelErRegs *, int, int, int);
  uint32_t bit;
  const char *dumped; // the bit's text in the dump
};

const Setter kSetters[] = {
    {"FIFO", EvrSetFIFOEvent, EVR_MAP_SAVE, "SAVE "},
    {"latch", EvrSetLatchEvent, EVR_MAP_LTS, "LTS "},
    {"LED", EvrSetLedEvent, EVR_MAP_LED, "LED "},
    {"forward", EvrSetForwardEvent, EVR_MAP_FWD, "FWD "},
    {"log", EvrSetLogEvent, EVR_MAP_LOGEVT, ""},
    {"log stop", EvrSetLogStopEvent, EVR_MAP_STOPLOG, "STOPLOG "},
    {"seconds 0", EvrSetSec0Event, EVR_MAP_SEC0, "SEC0 "},
    {"seconds 1", EvrSetSec1Event, EVR_MAP_SEC1, "SEC1 "},
    {"timestamp clock", EvrSetTimestampClockEvent, EVR_MAP_TSCLK, "TSCLK "},
    {"timestamp reset", EvrSetResetTimestampEvent, EVR_MAP_RESTS, "RESTS "},
    {"prescaler reset", EvrSetResetPrescalerEvent, EVR_MAP_RESPRSC, "RESPRSC "},
    {"heartbeat", EvrSetHeartbeatEvent, EVR_MAP_HB, "HB "},
};

// All entry functions are brought to the shape (ram, code), their other arguments being valid, so
// that -1 can only be due to the RAM or the code.
TEST_F(MapRamTest, BadRamOrCodeTouchesNothing) {
  std::vector<std::pair<const char *, EntryOp>> ops;
  // The lambdas outlive the loop. Capturing s by reference is sound because it refers to an
  // element of kSetters, which lasts as long as the program.
  for (const Setter &s : kSetters)
    ops.push_back({s.name, [this, &s](int ram, int code) { return s.fn(pEr, ram, code, 1); }});
  ops.push_back(
      {"set pulse map", [this](int ram, int code) { return EvrSetPulseMap(pEr, ram, code, 0, 0, 0); }});
  ops.push_back(
      {"clear pulse map", [this](int ram, int code) { return EvrClearPulseMap(pEr, ram, code, 0, 0, 0); }});
  // Each row has one bad argument beside a good one. Valid are RAMs 0 and 1 and codes 1 to 255;
  // code 0 is refused although the RAM has an entry for it, which the dump can print.
  const struct {
    int ram;
    int code;
  } bad[] = {{0, 0}, {0, 256}, {1, -1}, {0, INT_MIN}, {2, 1}, {-1, 1}, {INT_MAX, 255}};
  for (const auto &[name, op] : ops) {
    for (const auto &b : bad) {
      SCOPED_TRACE(testing::Message() << name << " ram " << b.ram << " code " << b.code);
      EXPECT_EQ(op(b.ram, b.code), -1);
      // Not even a read is allowed: the arguments must be checked before the entry's address is
      // used.
      EXPECT_EQ(takeTrace(), std::vector<Access>{});
    }
  }
  for (int ram : {2, -1, INT_MIN}) {
    EXPECT_EQ(EvrMapRamEnable(pEr, ram, 1), -1) << ram;
    int result = 0;
    EXPECT_EQ(printed([&] { return EvrDumpMapRam(pEr, ram); }, &result), "") << ram;
    EXPECT_EQ(result, -1) << ram;
    EXPECT_EQ(takeTrace(), std::vector<Access>{}) << ram;
  }
}

// Any enable other than 0 sets the bit, as the row with 7 shows. The rows start from empty, partly
// filled and full words, so a setter that disturbs a neighbouring bit is caught.
TEST_F(MapRamTest, ActionSettersChangeTheirBitOfTheEntryGiven) {
  // The RAM given is written, whichever is in use.
  EvrMapRamEnable(pEr, 0, 1);
  const struct {
    int ram;
    int code;
    uint32_t before;
    int enable;
  } cases[] = {
      {0, 1, 0x00000000, 1}, {1, 255, 0x0300003F, 7}, {1, 128, 0xFFFFFFFF, 0}, {0, 17, 0x00000000, 0}};
  for (const Setter &s : kSetters) {
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message()
                   << s.name << " [" << c.ram << "][" << c.code << "] enable " << c.enable);
      const size_t off = mapWord(c.ram, c.code, MAPF(IntEvent));
      poke32(off, c.before);
      takeTrace();
      EXPECT_EQ(s.fn(pEr, c.ram, c.code, c.enable), 0);
      // The write is expected even when nothing changes: clearing a bit in a zero word reads 0 and
      // writes 0.
      const uint32_t after = c.enable ? (c.before | s.bit) : (c.before & ~s.bit);
      EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(off, c.before), W32(off, after)}));
    }
  }
  // The highest entry's word is the last but three of the RAM.
  EXPECT_EQ(mapWord(1, 255, MAPF(IntEvent)), 0x5FF0u);
}

TEST_F(MapRamTest, EntryGettersReadTheirWordOnceAndRefuseABadRamOrCode) {
  const struct {
    const char *name;
    int (*get)(volatile KelErRegs *, int, int);
    size_t field;
  } getters[] = {{"IntEvent", EvrGetMapIntEvent, MAPF(IntEvent)},
                 {"PulseTrigger", EvrGetMapPulseTrigger, MAPF(PulseTrigger)},
                 {"PulseSet", EvrGetMapPulseSet, MAPF(PulseSet)},
                 {"PulseClear", EvrGetMapPulseClear, MAPF(PulseClear)}};
  kelsim_fill_pattern(board);
  for (const auto &g : getters) {
    // Code 0's entry is read too: no setter writes it, but it is there.
    for (const auto &[ram, code] : {std::pair{0, 0}, {1, 255}, {0, 17}}) {
      SCOPED_TRACE(testing::Message() << g.name << " [" << ram << "][" << code << "]");
      const size_t off = mapWord(ram, code, g.field);
      const uint32_t v = peek32(off);
      EXPECT_EQ(g.get(pEr, ram, code), static_cast<int>(v));
      EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(off, v)}));
    }
    for (const auto &[ram, code] : {std::pair{0, 256}, {1, -1}, {2, 0}, {-1, 5}, {INT_MAX, 1}}) {
      SCOPED_TRACE(testing::Message() << g.name << " bad [" << ram << "][" << code << "]");
      EXPECT_EQ(g.get(pEr, ram, code), -1);
      EXPECT_EQ(takeTrace(), std::vector<Access>{});
    }
  }
}

TEST_F(MapRamTest, EachActionSetAloneShowsInTheDumpByItsText) {
  const size_t off = mapWord(0, 9, MAPF(IntEvent));
  for (const Setter &s : kSetters) {
    SCOPED_TRACE(s.name);
    poke32(off, 0);
    ASSERT_EQ(s.fn(pEr, 0, 9, 1), 0);
    EXPECT_EQ(printed([&] { return EvrDumpMapRam(pEr, 0); }),
              std::string("Code 0x09 (  9): ") + s.dumped + "\n");
  }
}

// One call on the three pulse words of an entry. The arguments trig, setIdx and clear are bit
// numbers, each for its own word, and written follows the same order.
struct PulseMapRow {
  const char *name;
  bool set; // EvrSetPulseMap, else EvrClearPulseMap
  int ram, code, trig, setIdx, clear;
  uint32_t before; // all three pulse words
  // What each word is written with; none: the word is not touched.
  std::optional<uint32_t> written[3];
};

// A bit number outside 0 to 31 skips its word and the call still returns 0, unlike a bad RAM or
// code. With 0x100 in the words, bits 0, 5 and 31 give 0x101, 0x120 and 0x80000100.
TEST_F(MapRamTest, PulseWordsAreChangedInOrderAndBadIndicesSkipTheirWord) {
  const PulseMapRow rows[] = {
      {"trigger only", true, 0, 1, 3, -1, 40, 0, {0x8, {}, {}}},
      {"all skipped", true, 0, 1, -1, -1, -1, 0, {}},
      {"32 skipped", true, 1, 2, 32, INT_MIN, 0, 0x10, {{}, {}, 0x11}},
      {"all three", true, 1, 200, 0, 5, 31, 0x100, {0x101, 0x120, 0x80000100}},
      {"bit already set", true, 0, 255, 4, -1, 99, 0x10, {0x10, {}, {}}},
      {"clear bit 31", false, 0, 1, 31, 31, 31, 0xFFFFFFFF, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}},
      {"clear to zero", false, 1, 9, -1, 0, -1, 0x1, {{}, 0x0, {}}},
  };
  for (const PulseMapRow &r : rows) {
    SCOPED_TRACE(r.name);
    const size_t words[] = {mapWord(r.ram, r.code, MAPF(PulseTrigger)),
                            mapWord(r.ram, r.code, MAPF(PulseSet)), mapWord(r.ram, r.code, MAPF(PulseClear))};
    for (size_t w : words)
      poke32(w, r.before);
    // The entry's fourth word gets a pattern of its own, so that a pulse write landing there is
    // noticed.
    poke32(mapWord(r.ram, r.code, MAPF(IntEvent)), 0x5A5A5A5A);
    takeTrace();
    auto fn = r.set ? EvrSetPulseMap : EvrClearPulseMap;
    EXPECT_EQ(fn(pEr, r.ram, r.code, r.trig, r.setIdx, r.clear), 0);
    std::vector<Access> expected;
    for (int i = 0; i < 3; ++i) {
      // This asks whether a value is present, not whether it is non-zero: the row that clears to
      // zero holds 0x0 and does expect a write.
      if (r.written[i]) {
        expected.push_back(R32(words[i], r.before));
        expected.push_back(W32(words[i], *r.written[i]));
      }
    }
    EXPECT_EQ(takeTrace(), expected);
    EXPECT_EQ(peek32(mapWord(r.ram, r.code, MAPF(IntEvent))), 0x5A5A5A5Au);
  }
}

// The Control value found and the one written, which is also the result expected.
struct EnableRow {
  const char *name;
  uint32_t before;
  int ram, enable;
  uint32_t written;
};

// RAM 1 sets MAPSEL and RAM 0 clears it. MAPENA is set by an enable of exactly 1; here 2 and -1
// switch the mapping off, whereas the entry setters take any non-zero value as on.
TEST_F(MapRamTest, EnableSelectsTheRamAndReturnsTheValueWritten) {
  const uint32_t sel = EVR_CTRL_MAPSEL, ena = EVR_CTRL_MAPENA;
  const EnableRow rows[] = {
      {"RAM 1, enable 2 disables", ena, 1, 2, sel},
      {"RAM 0, enable", sel, 0, 1, ena},
      {"RAM 0, disable", sel | ena | 0x00000011, 0, 0, 0x00000011},
      {"RAM 1, enable -1 disables", ena, 1, -1, sel},
      {"receiver on: negative", EVR_CTRL_MSEN | EVR_CTRL_OUTEN, 1, 1,
       EVR_CTRL_MSEN | EVR_CTRL_OUTEN | sel | ena},
      // A trigger bit that the board still shows is written back, and the
      // result is what was written, not read back.
      {"trigger shown", EVR_CTRL_LOGEN, 0, 1, EVR_CTRL_LOGEN | ena},
  };
  for (const EnableRow &r : rows) {
    SCOPED_TRACE(r.name);
    poke32(KOFF(Control), r.before);
    EXPECT_EQ(EvrMapRamEnable(pEr, r.ram, r.enable), static_cast<int>(r.written));
    EXPECT_EQ(takeTrace(),
              (std::vector<Access>{R32(KOFF(Control), r.before), W32(KOFF(Control), r.written)}));
  }
  // A bad RAM must leave Control as it was, selection and enable bits included.
  poke32(KOFF(Control), 0x12345678);
  EXPECT_EQ(EvrMapRamEnable(pEr, 2, 1), -1);
  EXPECT_EQ(peek32(KOFF(Control)), 0x12345678u);
}

struct DumpEntry {
  int ram, code;
  uint32_t intEvent, trig, set, clear;
};

// The entries to put into otherwise empty RAMs, the RAM to dump and the whole text expected.
struct DumpRow {
  const char *name;
  std::vector<DumpEntry> entries;
  int ram;
  const char *output;
};

// An entry gets a line when any of its four words is non-zero, even if no bit has a text, as with
// the log action alone. Trig, Set and Clear appear only when non-zero and with no space between
// them.
TEST_F(MapRamTest, DumpPrintsTheNonZeroEntriesOfOneRam) {
  const DumpRow rows[] = {
      {"all zero", {}, 0, ""},
      {"code 14", {{0, 14, EVR_MAP_SAVE, 1, 2, 0}}, 0, "Code 0x0e ( 14): SAVE Trig 00000001Set 00000002\n"},
      {"log action alone shows no text", {{1, 3, EVR_MAP_LOGEVT, 0, 0, 0}}, 1, "Code 0x03 (  3): \n"},
      {"unnamed bits alone", {{0, 100, 0x03FFFFC0, 0, 0, 0}}, 0, "Code 0x64 (100): \n"},
      {"every text, codes 0 and 255",
       {{1, 0, 0, 0, 0, 0x80000000}, {1, 255, 0xFFFFFFFF, 0xDEADBEEF, 0x00000010, 0x0000000F}},
       1,
       "Code 0x00 (  0): Clear 80000000\n"
       "Code 0xff (255): SAVE LTS LED FWD STOPLOG HB RESPRSC RESTS TSCLK SEC1 SEC0 "
       "Trig deadbeefSet 00000010Clear 0000000f\n"},
      {"the other RAM is not shown",
       {{0, 5, EVR_MAP_SAVE, 0, 0, 0}, {1, 6, EVR_MAP_SEC0 | EVR_MAP_SEC1, 0, 0, 0}},
       1,
       "Code 0x06 (  6): SEC1 SEC0 \n"},
  };
  for (const DumpRow &r : rows) {
    SCOPED_TRACE(r.name);
    // Both RAMs are cleared for each row, or entries of the row before would show up in this dump.
    // The inner loop steps through an entry by words of 4 bytes.
    for (int ram = 0; ram < 2; ++ram)
      for (int code = 0; code < 256; ++code)
        for (size_t f = 0; f < sizeof(MapRamItemStruct); f += 4)
          poke32(mapWord(ram, code, f), 0);
    for (const DumpEntry &e : r.entries) {
      poke32(mapWord(e.ram, e.code, MAPF(IntEvent)), e.intEvent);
      poke32(mapWord(e.ram, e.code, MAPF(PulseTrigger)), e.trig);
      poke32(mapWord(e.ram, e.code, MAPF(PulseSet)), e.set);
      poke32(mapWord(e.ram, e.code, MAPF(PulseClear)), e.clear);
    }
    int result = -1;
    EXPECT_EQ(printed([&] { return EvrDumpMapRam(pEr, r.ram); }, &result), r.output);
    EXPECT_EQ(result, 0);
    // Each word of the RAM once, in address order, and nothing else.
    const std::vector<Access> trace = takeTrace();
    // 256 entries of 4 words: the dump reads an entry in full even when it is zero and prints
    // nothing.
    ASSERT_EQ(trace.size(), 1024u);
    for (size_t i = 0; i < trace.size(); ++i) {
      // The entries lie without gaps, so word i = 5 is the second word of code 1.
      const size_t off = mapWord(r.ram, 0, 0) + 4 * i;
      EXPECT_EQ(trace[i], R32(off, peek32(off))) << i;
    }
  }
}

} // namespace
