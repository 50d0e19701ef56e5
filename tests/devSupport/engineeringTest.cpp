// The board in engineering units, from the templates: times in
// microseconds rounded to whole ticks of the event clock and read back as
// programmed, prescaler frequencies, and the health summary through a
// violation and lost arrivals and their clearing.
#include "iocHost.h"

#include <alarm.h>
#include <envDefs.h>

#include "kelsimEvents.h"
#include "kelsimIrq.h"

namespace kel::test {
namespace {

constexpr long kRefused = -1;

class Engineering : public Booted {
public:
  bool start() {
    epicsEnvSet("EPICS_DB_INCLUDE_PATH", KEL_DB_DIR);
    return Booted::start(KEL_TEST_DIR "/engineering.substitutions");
  }
  // Sets the event clock and waits until every conversion of the generator
  // has taken it.
  bool setClock(double hz) {
    return ca().put("E:ClockHz", hz) && ca().awaitReal("E:Pulse0:DelayTime.ESLO", 1e6 / hz) &&
           ca().awaitReal("E:Pulse0:DelayTime.LOLO", -0.5e6 / hz) &&
           ca().awaitReal("E:Pulse0:DelayTime.HIHI", 2147483647.5e6 / hz) &&
           ca().awaitReal("E:Pulse0:DelayTime-RB.ESLO", 1e6 / hz);
  }
};

TEST(DeviceSupportEngineering, ATimeIsProgrammedToTheNearestTickAndReadBackAsProgrammed) {
  inOwnProcess([] {
    Engineering e;
    ASSERT_TRUE(e.start());
    const int board = e.ioc.board();
    struct Case {
      double hz, us;
      long ticks; // kRefused: alarm, the ticks before kept
    };
    const Case cases[] = {
        {1e6, 2.5, 3},                 // half a tick rounds up
        {3e6, 2.5, 8},                 // a clock that does not divide: 7.5 ticks
        {2e6, 0.25, 1},                // half a tick
        {2e6, 0.2499, 0},              // just under
        {125e6, 1, 125},               // a clock that divides
        {1e6, 0, 0},                   // zero
        {1e6, -0.4, 0},                // rounds to 0 ticks
        {1e6, -0.5, kRefused},         // rounds below 0
        {1e6, 2147483647, 2147483647}, // the largest delay
        {1e6, 2147483647.5, kRefused}, // one past it
        {4e6, 1e9, kRefused},          // far past it
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.us << " us at " << c.hz << " Hz");
      ASSERT_TRUE(e.ca().put("E:Pulse0:Delay", 77));
      ASSERT_TRUE(e.setClock(c.hz));
      ASSERT_TRUE(e.ca().put("E:Pulse0:DelayTime", c.us));
      const long held = c.ticks == kRefused ? 77 : c.ticks;
      EXPECT_EQ(kelsim_peek32(board, KOFF(Pulse[0].Delay)), static_cast<uint32_t>(held));
      EXPECT_EQ(e.ca().getReal("E:Pulse0:DelayTime").severity,
                c.ticks == kRefused ? INVALID_ALARM : NO_ALARM);
      EXPECT_TRUE(e.ca().awaitReal("E:Pulse0:DelayTime-RB", held * 1e6 / c.hz, 1e-9 * held));
    }
  });
}

// The read-backs follow a new clock rate; the board's ticks stay.
TEST(DeviceSupportEngineering, ANewClockRateReReadsTheTimesAndFrequencies) {
  inOwnProcess([] {
    Engineering e;
    ASSERT_TRUE(e.start());
    ASSERT_TRUE(e.ca().put("E:Pulse0:Width", 40));
    ASSERT_TRUE(e.ca().put("E:Prescaler0", 1000));
    EXPECT_TRUE(e.ca().awaitReal("E:Pulse0:WidthTime-RB", 40));
    EXPECT_TRUE(e.ca().awaitReal("E:Prescaler0:Freq", 1000));
    ASSERT_TRUE(e.ca().put("E:ClockHz", 4e6));
    EXPECT_TRUE(e.ca().awaitReal("E:Pulse0:WidthTime-RB", 10));
    EXPECT_TRUE(e.ca().awaitReal("E:Pulse0:DelayTime-RB", 77 / 4.0));
    EXPECT_TRUE(e.ca().awaitReal("E:Prescaler0:Freq", 4000));
    EXPECT_EQ(kelsim_peek32(e.ioc.board(), KOFF(Pulse[0].Width)), 40u);
    ASSERT_TRUE(e.ca().put("E:Prescaler0", 0));
    EXPECT_TRUE(e.ca().awaitReal("E:Prescaler0:Freq", 0));
  });
}

// Health states: 0 healthy, 2 a violation, 4 arrivals lost, 6 both.
TEST(DeviceSupportEngineering, TheHealthShowsAViolationAndLostArrivalsUntilCleared) {
  inOwnProcess([] {
    Engineering e;
    ASSERT_TRUE(e.start());
    Client &ca = e.ca();
    const auto health = [&](long state, short severity) {
      if (!ca.awaitReal("E:Health", state))
        return false;
      EXPECT_EQ(ca.getReal("E:Health").severity, severity) << "state " << state;
      return true;
    };
    EXPECT_TRUE(health(0, NO_ALARM));
    Client::Monitor violation;
    ASSERT_TRUE(ca.monitor({"E:Violation"}, violation));
    kelsim_raise_irq_flags(e.ioc.board(), EVR_IRQ_VIO);
    ASSERT_TRUE(violation.waitFor(2));
    EXPECT_TRUE(health(2, MAJOR_ALARM));
    // More codes than the FIFO holds, before the handler can take any.
    std::vector<int> codes(KELSIM_FIFO_DEPTH + 10, 1);
    ASSERT_EQ(kelsim_receive_codes(e.ioc.board(), codes.data(), codes.size(), 1),
              static_cast<int>(codes.size()));
    EXPECT_TRUE(health(6, MAJOR_ALARM));
    // Cleared once the handler has drained the FIFO: no overflow after.
    ASSERT_TRUE(awaitHandler("evr0", [](const kelBoardCounts &c) { return c.events >= KELSIM_FIFO_DEPTH; }));
    ASSERT_TRUE(ca.put("E:ViolationClear", 1));
    EXPECT_TRUE(health(4, MINOR_ALARM));
    ASSERT_TRUE(ca.put("E:HealthClear", 1));
    EXPECT_TRUE(health(0, NO_ALARM));
    ASSERT_TRUE(ca.put("E:Enable", 0));
    EXPECT_TRUE(health(1, MAJOR_ALARM));
  });
}

} // namespace
} // namespace kel::test
