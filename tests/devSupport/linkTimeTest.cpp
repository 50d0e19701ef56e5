// The link's time, with the link's time template: each second the link
// shifts its value into the simulated board (codes 0x70 and 0x71) and
// resets its counters (code 125, which the FIFO takes as well). The
// link's seconds are valid from two resets one second apart; the IOC's
// current time is then the link's, and EPICS's general time, which never
// gives an older time than it gave, holds the IOC's time still where a
// switch between the link and the OS clock goes back.
#include "iocHost.h"

#include <alarm.h>
#include <envDefs.h>
#include <epicsGeneralTime.h>

#include <thread>

#include "devKelBoard.h"
#include "kelsimEvents.h"
#include "simBoard.h"

namespace kel::test {
namespace {

constexpr int kReset = 125, kSec0 = 0x70, kSec1 = 0x71;
constexpr uint32_t kTicksPerSecond = 1000000; // the test IOC's 1 MHz
constexpr uint32_t kBitTicks = 10;            // between two of the second's codes
constexpr int kBits = 32;

class Linked {
public:
  bool start(const char *window = "2") {
    const std::string macros = std::string("P=T:,BOARD=evr0,RESTS=125,HB_WINDOW=") + window;
    if (!ioc.boot(KEL_DB_DIR "/kelLinkTime.template", macros.c_str()))
      return false;
    for (const char *line : {"kelMapRamEnable evr0 0 1", "kelEnable evr0 1"})
      if (iocshCmd(line) != 0) {
        ADD_FAILURE() << line << " failed";
        return false;
      }
    client_ = std::make_unique<Client>();
    return true;
  }
  Client &ca() { return *client_; }
  // One second of the link: its value, bit by bit, then the reset, with
  // the counters a board stamps it with when it stamps the counters before
  // the reset (the last second, ticks since the last reset); a board that
  // stamps them after it gives (value, 0): the same second. True once the
  // handler has taken the reset.
  bool second(uint32_t value, uint32_t ticks = kTicksPerSecond) { return stamped(value, value - 1, ticks); }
  // A second whose reset the board stamps with the counters (stamp, ticks),
  // its bits sent or, with sent false, not (the shift register keeping what
  // it held: a link that starts anew).
  bool stamped(uint32_t value, uint32_t stamp, uint32_t ticks, bool sent = true) {
    int codes[kBits];
    for (int i = 0; i < kBits; ++i)
      codes[i] = (value >> (kBits - 1 - i)) & 1u ? kSec1 : kSec0;
    const int reset = kReset;
    if (sent && kelsim_receive_codes(ioc.board(), codes, kBits, kBitTicks) != kBits)
      return false;
    kelsim_set_counters(ioc.board(), stamp, ticks);
    if (kelsim_receive_codes(ioc.board(), &reset, 1, 0) != 1)
      return false;
    ++resets_;
    return awaitHandler("evr0", [this](const kelBoardCounts &c) { return c.events >= resets_; });
  }
  // The link's time as the provider answers it, false while not valid.
  static bool linkTime(epicsTimeStamp *ts) { return devkel::Board::timeSource()->linkTime(ts); }
  // T:TimeSource read now.
  Client::Value timeSource() {
    EXPECT_TRUE(ca().put("T:TimeSource_.PROC", 1));
    return ca().get("T:TimeSource");
  }
  Ioc ioc;

private:
  std::unique_ptr<Client> client_;
  uint64_t resets_ = 0;
};

enum { kWaiting, kLink, kFallback };

epicsUInt32 now() {
  epicsTimeStamp t;
  EXPECT_EQ(epicsTimeGetCurrent(&t), epicsTimeOK);
  return t.secPastEpoch;
}

// The template maps the link's codes; the link's seconds after each
// second sent (its reset on time, early or late by some ticks): valid at
// which second, or not, and the time source record.
TEST(DeviceSupportLinkTime, TheLinksSecondsAreValidAfterTwoResetsOneSecondApart) {
  inOwnProcess([] {
    Linked l;
    ASSERT_TRUE(l.start());
    const int board = l.ioc.board();
    EXPECT_EQ(kelsim_peek32(board, KOFF(MapRam[0][kSec0].IntEvent)), EVR_MAP_SEC0);
    EXPECT_EQ(kelsim_peek32(board, KOFF(MapRam[0][kSec1].IntEvent)), EVR_MAP_SEC1);
    EXPECT_EQ(kelsim_peek32(board, KOFF(MapRam[0][kReset].IntEvent)), EVR_MAP_RESTS | EVR_MAP_SAVE);
    EXPECT_EQ(l.timeSource().value, kWaiting);
    EXPECT_EQ(l.timeSource().severity, NO_ALARM);

    const uint32_t s = now() + 100;
    struct Step {
      uint32_t sent, ticks;
      int source; // kLink: valid, at second sent
    };
    const Step steps[] = {
        {s, kTicksPerSecond, kWaiting},       // the first: nothing to follow
        {s + 1, kTicksPerSecond, kLink},      // one second on
        {s + 2, kTicksPerSecond - 10, kLink}, // 10 ticks early
        {s + 3, kTicksPerSecond + 10, kLink}, // 10 ticks late
        {s + 5, kTicksPerSecond, kFallback},  // seconds skipped
        {s + 6, kTicksPerSecond, kLink},      // one on again
        {s + 6, kTicksPerSecond, kFallback},  // the same second again
        {s + 5, kTicksPerSecond, kFallback},  // a second back
        {s + 6, kTicksPerSecond, kLink},      // one on again
    };
    for (const Step &step : steps) {
      SCOPED_TRACE("second s + " + std::to_string(step.sent - s) + ", " + std::to_string(step.ticks) +
                   " ticks");
      ASSERT_TRUE(l.second(step.sent, step.ticks));
      epicsTimeStamp ts{};
      ASSERT_EQ(Linked::linkTime(&ts), step.source == kLink);
      const Client::Value source = l.timeSource();
      EXPECT_EQ(source.value, step.source);
      EXPECT_EQ(source.severity, step.source == kFallback ? MINOR_ALARM : NO_ALARM);
      if (step.source == kLink) {
        EXPECT_EQ(ts.secPastEpoch, step.sent);
        EXPECT_LT(ts.nsec, 1000000000u);
      }
    }
  });
}

// A link that starts anew (its generator restarted) a few seconds on: its
// first reset loads what the shift register held, the second the new
// seconds, while the board stamps both with the counters before them, the
// stale seconds. Its seconds are valid from the second reset of its own,
// with its own seconds, never with the stale ones.
TEST(DeviceSupportLinkTime, ALinkStartedAnewIsValidFromItsOwnSeconds) {
  inOwnProcess([] {
    Linked l;
    ASSERT_TRUE(l.start());
    const uint32_t s = now() + 100;
    ASSERT_TRUE(l.second(s));
    ASSERT_TRUE(l.second(s + 1));
    epicsTimeStamp ts{};
    ASSERT_TRUE(Linked::linkTime(&ts));
    // The new link's tick 0, the old second 0.4 s through: no bits yet.
    ASSERT_TRUE(l.stamped(s + 1, s + 1, 400000, false));
    EXPECT_FALSE(Linked::linkTime(&ts));
    // Its second 1: its own seconds loaded, the stamp still the stale ones.
    ASSERT_TRUE(l.stamped(s + 7, s + 1, kTicksPerSecond));
    EXPECT_FALSE(Linked::linkTime(&ts));
    ASSERT_TRUE(l.stamped(s + 8, s + 7, kTicksPerSecond));
    ASSERT_TRUE(Linked::linkTime(&ts));
    EXPECT_EQ(ts.secPastEpoch, s + 8);
  });
}

// An event code's records loaded for the link's reset code (to count the
// resets) leave the link's functions mapped; a link that brings no seconds
// at all is told, once the link has had its time.
TEST(DeviceSupportLinkTime, TheLinksCodesKeepTheirFunctionsAndNoLinkTimeIsTold) {
  inOwnProcess([] {
    epicsEnvSet("EPICS_DB_INCLUDE_PATH", KEL_DB_DIR);
    Booted ioc;
    ASSERT_TRUE(ioc.start(KEL_TEST_DIR "/linkTimeWithCode.substitutions"));
    EXPECT_EQ(kelsim_peek32(ioc.ioc.board(), KOFF(MapRam[0][kReset].IntEvent)), EVR_MAP_RESTS | EVR_MAP_SAVE);
    EXPECT_EQ(ioc.ca().get("T:TimeSource").value, kWaiting);
    EXPECT_TRUE(ioc.ca().awaitReal("T:TimeSource", 3)); // "No link time"
    EXPECT_EQ(ioc.ca().get("T:TimeSource").severity, MINOR_ALARM);
  });
}

// Without a reset for the window the link's seconds are not valid; until
// then the link's time stays below the next second.
TEST(DeviceSupportLinkTime, WithoutResetsTheLinksTimeStopsBelowTheNextSecondThenEnds) {
  inOwnProcess([] {
    Linked l;
    ASSERT_TRUE(l.start("1.5"));
    const uint32_t s = now() + 100;
    ASSERT_TRUE(l.second(s));
    ASSERT_TRUE(l.second(s + 1));
    ASSERT_EQ(l.timeSource().value, kLink);
    // Past a second since the reset: the time holds at the second's end.
    epicsTimeStamp ts{};
    const uint64_t since = epicsMonotonicGet();
    do
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (epicsMonotonicGet() - since < 1000000000u);
    if (Linked::linkTime(&ts)) { // not when a slow machine is past the window already
      EXPECT_EQ(ts, (epicsTimeStamp{s + 1, 999999999u}));
    }
    EXPECT_TRUE(l.ca().awaitReal("T:TimeSource", kFallback));
    EXPECT_FALSE(Linked::linkTime(&ts));
    EXPECT_EQ(l.ca().get("T:TimeSource").severity, MINOR_ALARM);
    // A reset after the window starts the count again.
    ASSERT_TRUE(l.second(s + 3));
    EXPECT_FALSE(Linked::linkTime(&ts));
    ASSERT_TRUE(l.second(s + 4));
    EXPECT_TRUE(Linked::linkTime(&ts));
  });
}

// The IOC's time (epicsTimeGetCurrent) when the link's seconds become
// valid and when they end, with the link an offset ahead of or behind the
// OS clock: a switch to a clock ahead jumps forward to it; a switch to a
// clock behind holds the IOC's time at the last it gave (general time
// counts an error for each such call) until that clock passes it.
TEST(DeviceSupportLinkTime, ASwitchBetweenLinkAndOsClockNeverTakesTheIocsTimeBack) {
  for (const int offset : {1000, -1000}) {
    SCOPED_TRACE("link " + std::to_string(offset) + " s from the OS clock");
    inOwnProcess([offset] {
      Linked l;
      ASSERT_TRUE(l.start("30"));
      const uint32_t os = now();
      const uint32_t s = os + offset;
      ASSERT_TRUE(l.second(s));
      ASSERT_TRUE(l.second(s + 1));
      const int errors = generalTimeGetErrorCounts();
      // To the link.
      const uint32_t onLink = now();
      if (offset > 0) {
        EXPECT_EQ(onLink, s + 1);
        EXPECT_EQ(generalTimeGetErrorCounts(), errors);
      } else {
        EXPECT_GE(onLink, os);
        EXPECT_LT(onLink, os + 100);
        EXPECT_GT(generalTimeGetErrorCounts(), errors);
      }
      EXPECT_EQ(l.timeSource().value, kLink);
      // Back to the OS clock: other seconds end the link's.
      ASSERT_TRUE(l.second(s + 10));
      const int before = generalTimeGetErrorCounts();
      const uint32_t onOs = now();
      EXPECT_GE(onOs, onLink);
      if (offset > 0) {
        EXPECT_EQ(onOs, s + 1);
        EXPECT_GT(generalTimeGetErrorCounts(), before);
      } else {
        EXPECT_LT(onOs, os + 100);
      }
      EXPECT_EQ(l.timeSource().value, kFallback);
    });
  }
}

} // namespace
} // namespace kel::test

namespace kel::test {
namespace {

// The rate that event times take: the board's event clock over its divider
// as the records wrote them at iocInit; kelTimeConfig's rate where the
// counter counts the distributed bus; a rate of kelTimeConfig that
// disagrees with the board's refused with one line; a new clock once the
// IOC runs changes them not, and says so in one line.
TEST(DeviceSupportLinkTime, EventTimesTickAtTheBoardsRate) {
  struct Case {
    double asked; // kelTimeConfig's rate
    const char *macros;
    bool bus;         // DSDBUS set
    uint32_t nsec;    // of 500000 ticks
    const char *line; // on the error log, or nullptr
    double later = 0; // the clock put once the IOC runs (0: none)
  };
  const Case cases[] = {
      {0, "CLOCK=125000000,DIV=4", false, 16000000, nullptr},
      {1e6, "CLOCK=1000000,DIV=0", false, 500000000, nullptr},
      {0, "CLOCK=2000000,DIV=1", false, 250000000, nullptr},
      {1e6, "CLOCK=2000000,DIV=1", false, 250000000, "tick rate 1e+06 Hz refused"},
      {4e6, "CLOCK=2000000,DIV=1", true, 125000000, nullptr},
      {0, "CLOCK=2000000,DIV=1", true, 250000000, "distributed bus"},
      {0, "CLOCK=1000000,DIV=0", false, 500000000, "event times keep 1e+06 Hz", 2e6},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.macros) + (k.bus ? ", bus" : "") + ", asked " + std::to_string(k.asked));
    inOwnProcess([&k] {
      ErrlogCapture log;
      beforeRunning([&k] {
        const std::string config = "kelTimeConfig evr0 " + std::to_string(k.asked) + " 631152000";
        EXPECT_EQ(iocshCmd(config.c_str()), 0);
        kelBoard *b = kelBoardFind("evr0");
        kelBoardLock(b);
        EvrSetTimestampDBus(kelBoardRegs(b), k.bus);
        kelBoardUnlock(b);
      });
      Ioc ioc;
      ASSERT_TRUE(ioc.boot(KEL_TEST_DIR "/tickRate.db", k.macros));
      for (const char *line :
           {"kelMapAction evr0 0 1 fifo 1", "kelMapRamEnable evr0 0 1", "kelEnable evr0 1"})
        ASSERT_EQ(iocshCmd(line), 0) << line;
      Client ca;
      Client::Monitor m;
      ASSERT_TRUE(ca.monitor({"T:Ev1"}, m));
      if (k.later != 0) {
        ASSERT_TRUE(ca.put("T:ClockHz", k.later));
      }
      kelsim_set_counters(ioc.board(), 1000, 500000);
      const int code = 1;
      ASSERT_EQ(kelsim_receive_codes(ioc.board(), &code, 1, 0), 1);
      ASSERT_TRUE(m.waitFor(2));
      EXPECT_EQ(m.updates()[1].stamp, (epicsTimeStamp{1000, k.nsec}));
      errlogFlush();
      size_t lines = 0;
      for (const std::string &msg : log.messages())
        if (msg.find("devKel: board evr0") != std::string::npos) {
          ++lines;
          EXPECT_TRUE(k.line != nullptr && msg.find(k.line) != std::string::npos) << msg;
        }
      EXPECT_EQ(lines, k.line != nullptr ? 1u : 0u);
    });
  }
}

} // namespace
} // namespace kel::test
