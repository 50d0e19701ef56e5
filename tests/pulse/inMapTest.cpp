// Input maps: each setter changes only its own fields of the input's word
// and checks by a read-back that the board kept the word.
#include "pulseTests.h"

using namespace kel::test;

namespace {

using InMapTest = SimBoard;

using Setter = int (*)(volatile KelErRegs *, int ttlin);

// One case: the word the input holds beforehand and the word the setter must leave. The lambdas
// capture nothing, so they convert to the plain function pointer, with all arguments but the
// window and the input fixed in the row.
struct FieldRow {
  const char *name;
  Setter set;
  // Preset bits show what a setter clears or must leave alone. In the first row 0xFEFFFF00 gains
  // code 0x7E and the edge bit 0x01000000 and loses the level bit 0x08000000, giving 0xF7FFFF7E.
  uint32_t before;
  uint32_t written;
};

TEST_F(InMapTest, SettersChangeOnlyTheirFields) {
  // clang-format off
  const FieldRow rows[] = {
      {"ext code, edge on, level off", [](volatile KelErRegs *p, int i) { return EvrSetExtEvent(p, i, 0x7E, 1, 0); },
       0xFFFFFF00 & ~EVR_FPIN_EXTEDGE, 0xF7FFFF7E},
      {"ext code 0 is a code", [](volatile KelErRegs *p, int i) { return EvrSetExtEvent(p, i, 0, 0, 7); },
       0x000000FF | EVR_FPIN_EXTEDGE, EVR_FPIN_EXTLEV},
      {"ext code 256 keeps EXTEV", [](volatile KelErRegs *p, int i) { return EvrSetExtEvent(p, i, 256, 1, 0); },
       0x08000042, 0x01000042},
      {"ext code -1 keeps EXTEV", [](volatile KelErRegs *p, int i) { return EvrSetExtEvent(p, i, -1, 0, 1); },
       0x01000042, 0x08000042},
      {"back code, flags off", [](volatile KelErRegs *p, int i) { return EvrSetBackEvent(p, i, 0x40, 0, 0); },
       0, 0x00004000},
      {"back code, flags on", [](volatile KelErRegs *p, int i) { return EvrSetBackEvent(p, i, 0x40, 1, 1); },
       0, 0x12004000},
      {"back code 300 keeps BACKEV", [](volatile KelErRegs *p, int i) { return EvrSetBackEvent(p, i, 300, 0, 0); },
       0xFFFFFFFF, 0xEDFFFFFF},
      {"back dbus 0xFF", [](volatile KelErRegs *p, int i) { return EvrSetBackDBus(p, i, 0xFF); },
       0xC1005A5A, 0xC1FF5A5A},
      {"back dbus 0", [](volatile KelErRegs *p, int i) { return EvrSetBackDBus(p, i, 0); },
       0xFFFFFFFF, 0xFF00FFFF},
      {"edge sensitivity on", [](volatile KelErRegs *p, int i) { return EvrSetExtEdgeSensitivity(p, i, 3); },
       0xC0000000, 0xC4000000},
      {"edge sensitivity off", [](volatile KelErRegs *p, int i) { return EvrSetExtEdgeSensitivity(p, i, 0); },
       0xFFFFFFFF, 0xFBFFFFFF},
      {"level sensitivity on", [](volatile KelErRegs *p, int i) { return EvrSetExtLevelSensitivity(p, i, -1); },
       0, EVR_FPIN_LEVSENS},
      {"level sensitivity off", [](volatile KelErRegs *p, int i) { return EvrSetExtLevelSensitivity(p, i, 0); },
       0xFFFFFFFF, 0xDFFFFFFF},
  };
  // clang-format on
  const size_t w = KOFF(FPInMap[9]);
  for (const FieldRow &r : rows) {
    SCOPED_TRACE(r.name);
    poke32(w, r.before);
    // Codes outside 0 to 255 also return 0: the setter keeps the old code but still writes the two
    // flags.
    EXPECT_EQ(r.set(pEr, 9), 0);
    // Comparing the whole trace fixes the order and the count: one read, one write, one read-back.
    // The poke must not show up in it.
    EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(w, r.before), W32(w, r.written), R32(w, r.written)}));
  }
}

TEST_F(InMapTest, AWordTheBoardDidNotKeepFailsTheCheckAfterTheWrite) {
  const size_t w = KOFF(FPInMap[4]);
  // From here the board drops the level bit from what is written to this word.
  kelsim_set_keep_mask(board, static_cast<uint32_t>(w), ~EVR_FPIN_EXTLEV);
  EXPECT_EQ(EvrSetExtEvent(pEr, 4, 0x11, 1, 1), -1);
  // 0x09000011 loses 0x08000000 on the board, so the read-back differs and the setter returns -1.
  // The rest of the word stays written; nothing is rolled back.
  EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(w, 0), W32(w, 0x09000011), R32(w, 0x01000011)}));
  // Bits the board drops but that the setter leaves at zero pass.
  EXPECT_EQ(EvrSetBackDBus(pEr, 4, 0x22), 0);
  EXPECT_EQ(peek32(w), 0x01220011u);
}

TEST_F(InMapTest, BusBitsBeyond255AreRefusedUntouched) {
  for (int dbus : {256, -1}) {
    EXPECT_EQ(EvrSetBackDBus(pEr, 0, dbus), -1);
    // An empty trace means the value is refused before even the first read, unlike an event code
    // out of range, which still leads to a write.
    EXPECT_EQ(takeTrace(), std::vector<Access>{});
  }
}

TEST_F(InMapTest, ExtEventCodeIsTheLowByteOnly) {
  // The ones above the low byte would show in the result if the getter did not mask them off.
  poke32(KOFF(FPInMap[15]), 0xFFFFFF9C);
  EXPECT_EQ(EvrGetExtEventCode(pEr, 15), 0x9C);
  EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(KOFF(FPInMap[15]), 0xFFFFFF9C)}));
  // The whole word: every field.
  EXPECT_EQ(EvrGetFPInMap(pEr, 15), static_cast<int>(0xFFFFFF9C));
  // As an int this word is -100, so a negative result here is a valid word and not an error.
  EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(KOFF(FPInMap[15]), 0xFFFFFF9C)}));
}

} // namespace
