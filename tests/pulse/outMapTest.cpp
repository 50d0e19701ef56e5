// Output maps: 16-bit words set and read by single 16-bit accesses, the FP
// family reaching only half of its table, and the dumps to the byte.
#include "pulseTests.h"

using namespace kel::test;

namespace {

// Describes one family of output maps, so that the same tests run on each: its setter, getter and
// dump, the byte offset of its table, the number of words in it and the label that the dump
// prints.
struct MapFamily {
  const char *name;
  int (*set)(volatile KelErRegs *, int, int);
  int (*get)(volatile KelErRegs *, int);
  void (*dump)(volatile KelErRegs *, int);
  size_t table;
  int words; // in the table
  const char *label;
};

const MapFamily kFamilies[] = {
    {"FP", EvrSetFPOutMap, EvrGetFPOutMap, EvrDumpFPOutMap, KOFF(FPOutMap), 32, "FPOut"},
    {"Univ", EvrSetUnivOutMap, EvrGetUnivOutMap, EvrDumpUnivOutMap, KOFF(UnivOutMap), 32, "UnivOut"},
    {"TB", EvrSetTBOutMap, EvrGetTBOutMap, EvrDumpTBOutMap, KOFF(TBOutMap), 64, "TBOut"},
};

// GoogleTest finds this by its name and argument type when it prints a parameter. Without it, the
// struct would be shown as raw bytes.
void PrintTo(const MapFamily &f, std::ostream *os) { *os << f.name; }

class OutMapTest : public SimBoard, public testing::WithParamInterface<MapFamily> {
protected:
  // Each map word takes two bytes, so word(7) is the table offset plus 14, and word(words) is the
  // first byte after the table.
  size_t word(int i) const { return GetParam().table + 2 * static_cast<size_t>(i); }
};

TEST_P(OutMapTest, SetterWritesTheLow16BitsAndAnswersTheReadBack) {
  const MapFamily &f = GetParam();
  // Bits above 15 are cut off, so 0x10000 writes 0. The answer is the unsigned 16-bit word: -1
  // comes back as 65535, not as -1.
  const struct {
    int map;
    uint16_t written;
  } rows[] = {{0x3F, 0x003F}, {0x12345678, 0x5678}, {-1, 0xFFFF}, {0x10000, 0}};
  for (const auto &r : rows) {
    EXPECT_EQ(f.set(pEr, 7, r.map), r.written);
    EXPECT_EQ(takeTrace(), (std::vector<Access>{W16(word(7), r.written), R16(word(7), r.written)}));
  }
  // A board that does not keep every bit shows in the result.
  kelsim_set_keep_mask(board, static_cast<uint32_t>(word(7)), 0x00FF);
  poke16(word(7), 0);
  EXPECT_EQ(f.set(pEr, 7, 0x1234), 0x0034);
}

TEST_P(OutMapTest, GetterReadsOneWordOfItsOwnTable) {
  const MapFamily &f = GetParam();
  // The pattern fills the neighbouring words and the other tables, so a read at the wrong index or
  // from the wrong family would not find 0xBEEF.
  kelsim_fill_pattern(board);
  poke16(word(2), 0xBEEF);
  EXPECT_EQ(f.get(pEr, 2), 0xBEEF);
  EXPECT_EQ(takeTrace(), (std::vector<Access>{R16(word(2), 0xBEEF)}));
}

TEST_P(OutMapTest, DumpPrintsEveryWordAskedForUpToTheTableEnd) {
  const MapFamily &f = GetParam();
  // The four values cover the hex format: at least two digits, padded with a zero, and as many
  // more as the value needs. They repeat along the table through i % 4.
  const uint16_t values[] = {5, 0x123, 0xFFFF, 0};
  const char *const shown[] = {"05", "123", "ffff", "00"};
  for (int i = 0; i < f.words; ++i)
    poke16(word(i), values[i % 4]);
  std::string expect;
  for (int i = 0; i < f.words; ++i) {
    char line[40];
    snprintf(line, sizeof line, "%s[%d] %s\n", f.label, i, shown[i % 4]);
    expect += line;
  }
  // A count beyond the table prints the table and reads nothing after it.
  for (int count : {f.words, f.words + 1, 1000}) {
    EXPECT_EQ(printed([&] { f.dump(pEr, count); }), expect) << count;
    const std::vector<Access> trace = takeTrace();
    EXPECT_EQ(trace.size(), static_cast<size_t>(f.words));
    // Together with the access count this shows that the dump reads up to the last word and not a
    // byte further.
    EXPECT_EQ(highestByte(trace), word(f.words));
    for (const Access &a : trace)
      EXPECT_EQ(a.width, 2u);
  }
  // Eleven words are indices 0 to 10, so the expected text is cut just before the line labelled
  // [11]. The index is printed in decimal.
  EXPECT_EQ(printed([&] { f.dump(pEr, 11); }), expect.substr(0, expect.find(std::string(f.label) + "[11]")));
  EXPECT_EQ(takeTrace().size(), 11u);
  for (int count : {0, -1}) {
    EXPECT_EQ(printed([&] { f.dump(pEr, count); }), "");
    EXPECT_EQ(takeTrace(), std::vector<Access>{});
  }
}

// The suffix function names each instance after its family, so a failure shows FP, Univ or TB
// instead of a number.
INSTANTIATE_TEST_SUITE_P(EveryFamily, OutMapTest, testing::ValuesIn(kFamilies),
                         [](const testing::TestParamInfo<MapFamily> &info) {
                           return std::string(info.param.name);
                         });

} // namespace
