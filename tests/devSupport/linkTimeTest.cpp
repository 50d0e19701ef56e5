// The link's time: resets of the link (code 125 in the FIFO) on the
// simulated board, stamped with the seconds that the link loaded. The
// link's seconds are valid from two resets one second apart; the IOC's
// current time is then the link's, and EPICS's general time, which never
// gives an older time than it gave, holds the IOC's time still where a
// switch between the link and the OS clock goes back.
#include "iocHost.h"

#include <alarm.h>
#include <epicsGeneralTime.h>

#include <thread>

#include "devKelBoard.h"
#include "kelsimEvents.h"

namespace kel::test {
namespace {

constexpr int kReset = 125;
constexpr uint32_t kTicksPerSecond = 1000000; // the test IOC's 1 MHz

class Linked {
public:
  bool start(const char *macros = "") {
    if (!ioc.boot(KEL_TEST_DIR "/linkTime.db", macros))
      return false;
    for (const char *line :
         {"kelMapAction evr0 0 125 fifo 1", "kelMapRamEnable evr0 0 1", "kelEnable evr0 1"})
      if (iocshCmd(line) != 0) {
        ADD_FAILURE() << line << " failed";
        return false;
      }
    client_ = std::make_unique<Client>();
    return true;
  }
  Client &ca() { return *client_; }
  // A reset of the link, its FIFO entry stamped (seconds, ticks), taken by
  // the handler.
  bool reset(uint32_t seconds, uint32_t ticks) {
    kelsim_set_counters(ioc.board(), seconds, ticks);
    const int code = kReset;
    if (kelsim_receive_codes(ioc.board(), &code, 1, 0) != 1)
      return false;
    ++resets_;
    return awaitHandler("evr0", [this](const kelBoardCounts &c) { return c.events >= resets_; });
  }
  // The link's time as the provider answers it, false while not valid.
  static bool linkTime(epicsTimeStamp *ts) { return devkel::Board::timeSource()->linkTime(ts); }
  // T:TimeSource read now.
  Client::Value timeSource() {
    EXPECT_TRUE(ca().put("T:TimeSource.PROC", 1));
    return ca().get("T:TimeSource");
  }

  Ioc ioc;

private:
  std::unique_ptr<Client> client_;
  uint64_t resets_ = 0;
};

epicsUInt32 now() {
  epicsTimeStamp t;
  EXPECT_EQ(epicsTimeGetCurrent(&t), epicsTimeOK);
  return t.secPastEpoch;
}

// Resets as the FIFO holds them (after the reset: the new second, no ticks;
// or before it: the last second and a second of ticks), and whether the
// link's seconds are valid after each, at which second.
TEST(DeviceSupportLinkTime, TheLinksSecondsAreValidAfterTwoResetsOneSecondApart) {
  inOwnProcess([] {
    Linked l;
    ASSERT_TRUE(l.start());
    const uint32_t s = now() + 100;
    struct Step {
      uint32_t seconds, ticks;
      bool valid;
      uint32_t second; // of the link's time, when valid
    };
    const Step steps[] = {
        {s, 0, false, 0},                              // the first: nothing to follow
        {s + 1, 0, true, s + 1},                       // one second on
        {s + 1, kTicksPerSecond, true, s + 2},         // stamped before its reset
        {s + 2, kTicksPerSecond - 10, true, s + 3},    // a tick early, still second s + 3
        {s + 5, 0, false, 0},                          // seconds skipped
        {s + 6, 0, true, s + 6},                       // one on again
        {s + 6, 0, false, 0},                          // the same second again
        {s + 5, 0, false, 0},                          // a second back
        {s + 6, kTicksPerSecond / 2 - 1, true, s + 6}, // under half a second of ticks: its own
    };
    for (const Step &step : steps) {
      SCOPED_TRACE(std::to_string(step.seconds - s) + " s, " + std::to_string(step.ticks) + " ticks");
      ASSERT_TRUE(l.reset(step.seconds, step.ticks));
      epicsTimeStamp ts{};
      ASSERT_EQ(Linked::linkTime(&ts), step.valid);
      const Client::Value source = l.timeSource();
      EXPECT_EQ(source.value, step.valid ? 1 : 0);
      EXPECT_EQ(source.severity, step.valid ? NO_ALARM : MINOR_ALARM);
      if (step.valid) {
        EXPECT_EQ(ts.secPastEpoch, step.second);
        EXPECT_LT(ts.nsec, 1000000000u);
      }
    }
  });
}

// Without a reset for the window the link's seconds are not valid; until
// then the link's time stays below the next second.
TEST(DeviceSupportLinkTime, WithoutResetsTheLinksTimeStopsBelowTheNextSecondThenEnds) {
  inOwnProcess([] {
    Linked l;
    ASSERT_TRUE(l.start("WINDOW=1.5"));
    const uint32_t s = now() + 100;
    ASSERT_TRUE(l.reset(s, 0));
    ASSERT_TRUE(l.reset(s + 1, 0));
    ASSERT_EQ(l.timeSource().value, 1);
    // Past a second since the reset: the time holds at the second's end.
    epicsTimeStamp ts{};
    const uint64_t since = epicsMonotonicGet();
    do
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (epicsMonotonicGet() - since < 1000000000u);
    if (Linked::linkTime(&ts)) { // not when a slow machine is past the window already
      EXPECT_EQ(ts, (epicsTimeStamp{s + 1, 999999999u}));
    }
    EXPECT_TRUE(l.ca().awaitReal("T:TimeSource", 0));
    EXPECT_FALSE(Linked::linkTime(&ts));
    EXPECT_EQ(l.ca().get("T:TimeSource").severity, MINOR_ALARM);
    // A reset after the window starts the count again.
    ASSERT_TRUE(l.reset(s + 3, 0));
    EXPECT_FALSE(Linked::linkTime(&ts));
    ASSERT_TRUE(l.reset(s + 4, 0));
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
      ASSERT_TRUE(l.start("WINDOW=30"));
      const uint32_t os = now();
      const uint32_t s = os + offset;
      ASSERT_TRUE(l.reset(s, 0));
      ASSERT_TRUE(l.reset(s + 1, 0));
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
      EXPECT_EQ(l.timeSource().value, 1);
      // Back to the OS clock: other seconds end the link's.
      ASSERT_TRUE(l.reset(s + 10, 0));
      const int before = generalTimeGetErrorCounts();
      const uint32_t onOs = now();
      EXPECT_GE(onOs, onLink);
      if (offset > 0) {
        EXPECT_EQ(onOs, s + 1);
        EXPECT_GT(generalTimeGetErrorCounts(), before);
      } else {
        EXPECT_LT(onOs, os + 100);
      }
      EXPECT_EQ(l.timeSource().value, 0);
    });
  }
}

} // namespace
} // namespace kel::test
