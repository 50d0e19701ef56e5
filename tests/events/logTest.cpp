// The event log: start, stop and reset by the Control triggers, stop-on-event,
// the valid entries told by LogStatus, and the dump.
#include "eventTests.h"

using namespace kel::test;

namespace {

// Each printed field of an entry differs from the same field in all the other entries, so a dump
// that starts at the wrong entry or swaps two fields shows in the text.
class LogTest : public SimBoard {
protected:
  // Entry i holds code i, seconds 0x5000 + i, timestamp 0xA0000000 + i and a
  // reserved word that no dump prints.
  void fillLog() const {
    // The whole ring of 512 entries is filled, because a wrapped dump prints all of them whatever
    // its start.
    for (unsigned i = 0; i < 512; ++i) {
      poke32(logWord(i, LOGF(EventCode)), i);
      poke32(logWord(i, LOGF(TimestampHigh)), 0x5000 + i);
      poke32(logWord(i, LOGF(TimestampLow)), 0xA0000000 + i);
      poke32(logWord(i, LOGF(reserved)), 0xBAD0BAD0);
    }
  }
};

// One value of LogStatus with what the two getters and the dump make of it. Entries and lines are
// apart because the getter passes on the count as the register holds it, while the dump stops at
// the log's size: 0xA00 gives 2560 entries but 512 lines.
struct StatusRow {
  const char *name;
  uint32_t logStatus;
  int start;
  int entries;
  size_t lines;
  const char *first; // first line of the dump
  const char *last;  // its last line
};

// Only LogStatus changes between rows; the entries stay as filled. Wrapped at 510, the dump starts
// with entry 510 (0x1fe) and ends with (510 + 511) % 512 = 509 (0x1fd).
TEST_F(LogTest, StatusTellsStartAndCountAndTheDumpFollowsThem) {
  fillLog();
  const StatusRow rows[] = {
      {"empty", 0, 0, 0, 0, nullptr, nullptr},
      {"three", 3, 0, 3, 3, "01 Log Code 00000000, 00005000:a0000000",
       "03 Log Code 00000002, 00005002:a0000002"},
      {"wrapped at 510", EVR_LOG_LOGWRAP | 510, 510, 512, 512, "01 Log Code 000001fe, 000051fe:a00001fe",
       "200 Log Code 000001fd, 000051fd:a00001fd"},
      {"wrapped at 0", EVR_LOG_LOGWRAP, 0, 512, 512, "01 Log Code 00000000, 00005000:a0000000",
       "200 Log Code 000001ff, 000051ff:a00001ff"},
      // Bits 30..9 of LogStatus: not a wrap, a count above the log's size.
      {"count above 512", 0x00000A00, 0, 0xA00, 512, "01 Log Code 00000000, 00005000:a0000000",
       "200 Log Code 000001ff, 000051ff:a00001ff"},
      {"wrapped with bits 30..9", 0xFFFFFE07, 7, 512, 512, "01 Log Code 00000007, 00005007:a0000007",
       "200 Log Code 00000006, 00005006:a0000006"},
  };
  for (const StatusRow &r : rows) {
    SCOPED_TRACE(r.name);
    poke32(KOFF(LogStatus), r.logStatus);
    EXPECT_EQ(EvrGetLogStart(pEr), r.start);
    EXPECT_EQ(EvrGetLogEntries(pEr), r.entries);
    // One read for each getter; the poke itself leaves no access. Taking the trace also empties
    // it, so the one taken below holds the dump's accesses alone.
    EXPECT_EQ(takeTrace(),
              (std::vector<Access>{R32(KOFF(LogStatus), r.logStatus), R32(KOFF(LogStatus), r.logStatus)}));
    // Starts at a value the dump must not return, so the 0 below can only come from the call.
    int result = -1;
    const std::string out = printed([&] { return EvrDumpLog(pEr); }, &result);
    EXPECT_EQ(result, 0);
    const std::vector<std::string> lines = linesOf(out);
    ASSERT_EQ(lines.size(), r.lines);
    // The empty row has null texts and no line to look at, so front, back and both comparisons
    // must be skipped.
    if (r.lines > 0) {
      EXPECT_EQ(lines.front(), r.first);
      EXPECT_EQ(lines.back(), r.last);
    }
    // Two reads of LogStatus, then code, seconds and timestamp of each entry
    // printed, in that order; never a reserved word.
    const std::vector<Access> trace = takeTrace();
    // No lines make 2 accesses, 512 lines make 1538. The assertion also keeps the indices below
    // within the trace.
    ASSERT_EQ(trace.size(), 2 + 3 * r.lines);
    EXPECT_EQ(trace[0], R32(KOFF(LogStatus), r.logStatus));
    EXPECT_EQ(trace[1], R32(KOFF(LogStatus), r.logStatus));
    for (size_t j = 0; j < r.lines; ++j) {
      // From start 510, j = 0 and 1 give entries 510 and 511, and j = 2 goes on at entry 0.
      const unsigned entry = static_cast<unsigned>((static_cast<size_t>(r.start) + j) % 512);
      EXPECT_EQ(trace[2 + 3 * j], R32(logWord(entry, LOGF(EventCode)), entry));
      EXPECT_EQ(trace[3 + 3 * j], R32(logWord(entry, LOGF(TimestampHigh)), 0x5000 + entry));
      EXPECT_EQ(trace[4 + 3 * j], R32(logWord(entry, LOGF(TimestampLow)), 0xA0000000 + entry));
    }
  }
}

TEST_F(LogTest, DumpNumbersEntriesInHexFromOne) {
  fillLog();
  poke32(KOFF(LogStatus), 3);
  EXPECT_EQ(printed([&] { return EvrDumpLog(pEr); }), "01 Log Code 00000000, 00005000:a0000000\n"
                                                      "02 Log Code 00000001, 00005001:a0000001\n"
                                                      "03 Log Code 00000002, 00005002:a0000002\n");
  // Seventeen entries reach past 9, where hex and decimal part: the tenth line is 0a and the
  // seventeenth 11.
  poke32(KOFF(LogStatus), 0x11);
  const std::vector<std::string> lines = linesOf(printed([&] { return EvrDumpLog(pEr); }));
  ASSERT_EQ(lines.size(), 0x11u);
  EXPECT_EQ(lines[9], "0a Log Code 00000009, 00005009:a0000009");
  EXPECT_EQ(lines[16], "11 Log Code 00000010, 00005010:a0000010");
}

// One call of a setter, with the Control value it finds and the one it must write. The register of
// the answer differs: the log's state is read from Status, stop-on-event from Control.
struct ControlRow {
  const char *name;
  int (*fn)(volatile KelErRegs *, int);
  int arg;
  uint32_t before;  // Control
  uint32_t written; // Control
  size_t answerReg; // the register read for the result
  int result;
};

TEST_F(LogTest, ControlSettersSetOneBitAndAnswerWithTheirGetter) {
  // Bits that neither setter may change. They stand in both values of every row, so a setter that
  // wrote its own bit alone would fail.
  const uint32_t others = EVR_CTRL_MSEN | EVR_CTRL_MAPENA | 0x000F0000;
  const int stopped = static_cast<int>(EVR_STATUS_LOGSTOP);
  const ControlRow rows[] = {
      {"start", EvrEnableLog, 1, others, others | EVR_CTRL_LOGEN, KOFF(Status), 0},
      {"start with 7", EvrEnableLog, 7, others, others | EVR_CTRL_LOGEN, KOFF(Status), 0},
      // Stopping sets LOGDIS and leaves a LOGEN that the board still shows.
      {"stop", EvrEnableLog, 0, others | EVR_CTRL_LOGEN, others | EVR_CTRL_LOGEN | EVR_CTRL_LOGDIS,
       KOFF(Status), stopped},
      {"stop on event", EvrEnableLogStopEvent, 5, others, others | EVR_CTRL_LOGSE, KOFF(Control),
       static_cast<int>(EVR_CTRL_LOGSE)},
      {"no stop on event", EvrEnableLogStopEvent, 0, others | EVR_CTRL_LOGSE, others, KOFF(Control), 0},
  };
  for (const ControlRow &r : rows) {
    SCOPED_TRACE(r.name);
    // With Status cleared first, the stopped answer of the stop row can only come from the board's
    // reaction to LOGDIS.
    poke32(KOFF(Status), 0);
    poke32(KOFF(Control), r.before);
    takeTrace();
    EXPECT_EQ(r.fn(pEr, r.arg), r.result);
    const std::vector<Access> trace = takeTrace();
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0], R32(KOFF(Control), r.before));
    EXPECT_EQ(trace[1], W32(KOFF(Control), r.written));
    // Only register and direction are compared here; the value read is covered by the result
    // above.
    EXPECT_EQ(trace[2].off, r.answerReg);
    EXPECT_FALSE(trace[2].write);
  }
}

// The getters mask but do not shift, so a set bit comes back as 32 or 16 and not as 1. The second
// half sets all the other bits, which must not leak into the result.
TEST_F(LogTest, GettersReturnTheBitInPlace) {
  poke32(KOFF(Status), 0xFFFFFFFF);
  poke32(KOFF(Control), 0xFFFFFFFF);
  EXPECT_EQ(EvrGetLogState(pEr), 32);
  EXPECT_EQ(EvrGetLogStopEvent(pEr), 16);
  poke32(KOFF(Status), ~EVR_STATUS_LOGSTOP);
  poke32(KOFF(Control), ~EVR_CTRL_LOGSE);
  EXPECT_EQ(EvrGetLogState(pEr), 0);
  EXPECT_EQ(EvrGetLogStopEvent(pEr), 0);
  EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(KOFF(Status), 0xFFFFFFFF), R32(KOFF(Control), 0xFFFFFFFF),
                                              R32(KOFF(Status), ~EVR_STATUS_LOGSTOP),
                                              R32(KOFF(Control), ~EVR_CTRL_LOGSE)}));
}

// Control is read, written with LOGRST added, and read again for the result. RSFIFO is in the
// value written back too, yet the result has neither trigger, as the board no longer shows them.
TEST_F(LogTest, ClearSetsTheResetAndReturnsControlReadBack) {
  const uint32_t before = EVR_CTRL_MSEN | EVR_CTRL_LOGSE | EVR_CTRL_RSFIFO;
  poke32(KOFF(Control), before);
  // A wrapped log counts 512 entries, so the 0 at the end shows that the write really reset it.
  poke32(KOFF(LogStatus), EVR_LOG_LOGWRAP | 17);
  takeTrace();
  const uint32_t after = EVR_CTRL_MSEN | EVR_CTRL_LOGSE;
  EXPECT_EQ(EvrClearLog(pEr), static_cast<int>(after));
  EXPECT_EQ(takeTrace(),
            (std::vector<Access>{R32(KOFF(Control), before), W32(KOFF(Control), before | EVR_CTRL_LOGRST),
                                 R32(KOFF(Control), after)}));
  EXPECT_EQ(EvrGetLogEntries(pEr), 0);
}

} // namespace
