// Pulse generator blocks: the timing words written in their order and read
// back unchanged, the tri-state properties, and the dump to the byte.
#include "pulseTests.h"

using namespace kel::test;

namespace {

using GeneratorTest = SimBoard;

// The arguments come as prescaler, delay, width but are written in the opposite order, so 0x33
// goes out first and 0x11 last. The delay of -2 is written as its bit pattern, 0xFFFFFFFE.
TEST_F(GeneratorTest, ParamsWriteWidthDelayPrescalerAndLeaveControl) {
  kelsim_fill_pattern(board);
  // Keeps the pattern value of Control, so that the check at the end can tell an untouched word
  // from one that was rewritten.
  const uint32_t control = peek32(KOFF(Pulse[5].Control));
  // Words that already hold the values are written all the same.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(EvrSetPulseParams(pEr, 5, 0x11, -2, 0x33), 0);
    EXPECT_EQ(takeTrace(),
              (std::vector<Access>{W32(KOFF(Pulse[5].Width), 0x33), W32(KOFF(Pulse[5].Delay), 0xFFFFFFFE),
                                   W32(KOFF(Pulse[5].Prescaler), 0x11)}));
  }
  EXPECT_EQ(peek32(KOFF(Pulse[5].Control)), control);
}

// Block 10 is used, away from the start of the table, so a getter that ignored its index or took
// the wrong word would show a different offset in the trace.
TEST_F(GeneratorTest, GettersReadTheirWordOfTheBlock) {
  const struct {
    int (*get)(volatile KelErRegs *, int);
    size_t off;
  } rows[] = {{EvrGetPulsePresc, KOFF(Pulse[10].Prescaler)},
              {EvrGetPulseDelay, KOFF(Pulse[10].Delay)},
              {EvrGetPulseWidth, KOFF(Pulse[10].Width)},
              {EvrGetPulseProperties, KOFF(Pulse[10].Control)}};
  for (const auto &r : rows) {
    // All bits set reads as -1, the error result.
    for (uint32_t v : {0x12345678u, 0x80000000u, 0xFFFFFFFFu}) {
      poke32(r.off, v);
      EXPECT_EQ(r.get(pEr, 10), static_cast<int>(v));
      EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(r.off, v)}));
    }
  }
}

// The five arguments stand in the order EvrSetPulseProperties takes them. For each, 1 sets the
// bit, 0 clears it and any other value in the rows (2, -1, 5) leaves it as it was.
struct PropertiesRow {
  const char *name;
  uint32_t before;
  int polarity, reset, set, trigger, enable;
  uint32_t written;
};

// In the first row polarity, trigger and enable add 0x13 to 0x84, giving 0x97; reset is cleared
// and set keeps bit 2. The rows starting from 0 tie each argument to its own bit, which would
// reveal two swapped arguments. The write is expected even when no bit changes, as in the rows
// that keep everything.
TEST_F(GeneratorTest, PropertiesApplyTriStateArgumentsInOneReadAndOneWrite) {
  const PropertiesRow rows[] = {
      {"mixed, bit 7 and 2 kept", 0x00000084, 1, 0, 2, 1, 1, 0x00000097},
      {"all 2 keep", 0xFFFFFF6A, 2, 2, 2, 2, 2, 0xFFFFFF6A},
      {"all -1 keep", 0x00000015, -1, -1, -1, -1, -1, 0x00000015},
      {"all 0 clear", 0xFFFFFFFF, 0, 0, 0, 0, 0, 0xFFFFFFE0},
      {"all 1 set", 0x80000080, 1, 1, 1, 1, 1, 0x8000009F},
      {"each to its bit", 0, 0, 1, 0, 0, 0, EVR_PULSE_MAPRES},
      {"set is MAPSET", 0, 0, 0, 1, 0, 0, EVR_PULSE_MAPSET},
      {"trigger is MAPTRIG", 0, 0, 0, 0, 1, 0, EVR_PULSE_MAPTRIG},
      {"enable is ENA", 0, 0, 0, 0, 0, 1, EVR_PULSE_ENA},
      {"polarity is NEG", 0, 1, 0, 0, 0, 0, EVR_PULSE_NEG},
      {"5 is no set", 0, 5, 5, 5, 5, 5, 0},
  };
  const size_t off = KOFF(Pulse[31].Control);
  for (const PropertiesRow &r : rows) {
    SCOPED_TRACE(r.name);
    poke32(off, r.before);
    EXPECT_EQ(EvrSetPulseProperties(pEr, 31, r.polarity, r.reset, r.set, r.trigger, r.enable), 0);
    EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(off, r.before), W32(off, r.written)}));
  }
}

// The last control word, 0xFFFFFF60, has every bit set except the output bit and the five flags,
// so its line must end in "Output 0" with no flag names: other bits are not printed.
TEST_F(GeneratorTest, DumpPrintsEachBlockWithOutputAndFlags) {
  const uint32_t controls[] = {0, EVR_PULSE_PULSEOUT | 0x1F, EVR_PULSE_NEG | EVR_PULSE_ENA, 0xFFFFFF60};
  for (unsigned i = 0; i < 4; ++i) {
    // Gives every block its own values, so a line that took a word from a neighbouring block would
    // not match: block 2 has prescaler 0x201.
    poke32(PULSE_REG(i, Prescaler), 0x100 * i + 1);
    poke32(PULSE_REG(i, Delay), 0xABCD0000 + i);
    poke32(PULSE_REG(i, Width), i);
    poke32(PULSE_REG(i, Control), controls[i]);
  }
  EXPECT_EQ(printed([&] { EvrDumpPulses(pEr, 4); }),
            "Pulse 00 Presc 00000001 Delay abcd0000 Width 00000000 Output 0\n"
            "Pulse 01 Presc 00000101 Delay abcd0001 Width 00000001 Output 1 NEG MAPRES MAPSET MAPTRIG ENA\n"
            "Pulse 02 Presc 00000201 Delay abcd0002 Width 00000002 Output 0 NEG ENA\n"
            "Pulse 03 Presc 00000301 Delay abcd0003 Width 00000003 Output 0\n");
  // Prescaler, Delay and Width, then Control once.
  EXPECT_EQ(takeTrace()[3], R32(KOFF(Pulse[0].Control), 0));
}

// A count of 1000 is cut to the 32 blocks of the table, giving 32 lines and four reads per block,
// 128 in all.
TEST_F(GeneratorTest, DumpNumbersBlocksInHexAndStopsAtTheTable) {
  const std::string out = printed([&] { EvrDumpPulses(pEr, 1000); });
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 32);
  // The leading newline ties the match to the start of a line. Block 10 must appear as 0a and
  // block 31 as 1f.
  EXPECT_NE(out.find("\nPulse 0a Presc"), std::string::npos);
  EXPECT_NE(out.find("\nPulse 1f Presc 00000000 Delay 00000000 Width 00000000 Output 0\n"),
            std::string::npos);
  const std::vector<Access> trace = takeTrace();
  EXPECT_EQ(trace.size(), 32u * 4);
  EXPECT_EQ(highestByte(trace), KOFF(FPOutMap));
  // Zero and negative counts must neither print nor read anything.
  for (int count : {0, -1}) {
    EXPECT_EQ(printed([&] { EvrDumpPulses(pEr, count); }), "");
    EXPECT_EQ(takeTrace(), std::vector<Access>{});
  }
}

} // namespace
