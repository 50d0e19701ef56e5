// The console dumps: the decoded status lines and the hex dump of the first
// 0x600 bytes, to the byte, each register read once and nothing written.
#include <cstdio>
#include <string>

#include "simBoard.h"

using namespace kel::test;

namespace {

using DumpTest = SimBoard;

struct StatusRow {
  const char *name;
  uint32_t status, control, irqFlag, dbufControl;
  const char *text;
};

TEST_F(DumpTest, StatusShowsEachRegisterWithTheMnemonicsOfItsSetBits) {
  const StatusRow rows[] = {
      {"all zero", 0, 0, 0, 0,
       "Status 00000000 \nControl 00000000: \nIRQ Flag 00000000: \nDataBufControl 00000000\n"},
      {"every bit", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
       "Status ffffffff LEGVIO LOGSTOP \n"
       "Control ffffffff: MSEN FWD TXLP RXLP DSDBUS MAPENA MAPSEL \n"
       "IRQ Flag ffffffff: IRQEN DBUF PULSE EVENT HB FF VIO \n"
       "DataBufControl ffffffff\n"},
      {"mapping flags in order", 0x00010020, 0x80000300, 0x8000003F, 0x00005010,
       "Status 00010020 LEGVIO LOGSTOP \n"
       "Control 80000300: MSEN MAPENA MAPSEL \n"
       "IRQ Flag 8000003f: IRQEN DBUF PULSE EVENT HB FF VIO \n"
       "DataBufControl 00005010\n"},
      {"bits without mnemonics", 0xFFFEFFDF, 0x08008000, 0x7FFFFFC0, 0x12345678,
       "Status fffeffdf \nControl 08008000: \nIRQ Flag 7fffffc0: \nDataBufControl 12345678\n"},
      {"one of each", 0x00000020, 0x40004000, 0x00000009, 0,
       "Status 00000020 LOGSTOP \nControl 40004000: FWD DSDBUS \nIRQ Flag 00000009: EVENT VIO \n"
       "DataBufControl 00000000\n"},
  };
  for (const StatusRow &r : rows) {
    SCOPED_TRACE(r.name);
    poke32(KOFF(Status), r.status);
    poke32(KOFF(Control), r.control);
    poke32(KOFF(IrqFlag), r.irqFlag);
    poke32(KOFF(DataBufControl), r.dbufControl);
    EXPECT_EQ(printed([this] { EvrDumpStatus(pEr); }), r.text);
    EXPECT_EQ(takeTrace(),
              (std::vector<Access>{R32(KOFF(Status), r.status), R32(KOFF(Control), r.control),
                                   R32(KOFF(IrqFlag), r.irqFlag), R32(KOFF(DataBufControl), r.dbufControl)}));
  }
}

// The words the status dump decodes, whole, in one read each.
TEST_F(DumpTest, StatusAndControlAreReadWhole) {
  const struct {
    const char *name;
    int (*get)(volatile KelErRegs *);
    size_t reg;
  } rows[] = {{"status", EvrGetStatus, KOFF(Status)}, {"control", EvrGetControl, KOFF(Control)}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    poke32(r.reg, 0x80010320);
    EXPECT_EQ(r.get(pEr), static_cast<int>(0x80010320));
    EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(r.reg, 0x80010320)}));
  }
}

TEST_F(DumpTest, HexShowsEveryWordBelow0x600AsRegisterValues) {
  // A value that names its own offset, so that a word out of place shows.
  for (uint32_t off = 0; off < 0x600; off += 4)
    poke32(off, 0xC0000000u | (off << 12) | (off >> 2));
  // The bytes 12 34 56 78 at the lowest address read as 12345678, and a
  // pair of 16-bit map registers as one word, the lower address high.
  const uint8_t status[] = {0x12, 0x34, 0x56, 0x78};
  for (uint32_t i = 0; i < 4; ++i)
    kelsim_poke8(board, i, status[i]);
  poke16(KOFF(FPOutMap[0]), 0x003F);
  poke16(KOFF(FPOutMap[1]), 0x0102);

  const std::string text = printed([this] { EvrDumpHex(pEr); });

  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl + 1 - at));
  ASSERT_EQ(lines.size(), 48u);
  EXPECT_EQ(lines[0], "00000000: 12345678 c0004001 c0008002 c000c003 c0010004 c0014005 c0018006 c001c007 \n");
  EXPECT_EQ(lines[0x400 / 32].substr(0, 28), "00000400: 003f0102 c0404101 ");
  EXPECT_EQ(lines[47],
            "000005e0: c05e0178 c05e4179 c05e817a c05ec17b c05f017c c05f417d c05f817e c05fc17f \n");
  size_t length = 0;
  for (const std::string &l : lines)
    length += l.size();
  EXPECT_EQ(length, text.size()) << "nothing after the last line";
  for (size_t row = 0; row < lines.size(); ++row)
    EXPECT_EQ(lines[row].size(), 10u + 8 * 9 + 1) << row;

  // Each word once, in ascending order; nothing written.
  std::vector<Access> want;
  for (uint32_t off = 0; off < 0x600; off += 4)
    want.push_back(R32(off, peek32(off)));
  EXPECT_EQ(takeTrace(), want);
}

} // namespace
