// The board in engineering units, from the templates: times in
// microseconds rounded to whole ticks of the event clock (and to whole
// prescaled steps) and read back as programmed, the clock rate shared with
// the console, prescaler frequencies, the board's total event rate, the
// health summary through a violation, lost arrivals, the heartbeat or the
// events and their clearing, and the register words' named bits.
// The database's own headers before Channel Access's (iocHost.h), whose
// field type names they would clash with.
#include <calcRecord.h>
#include <dbAccess.h>
#include <dbLock.h>
#include <longinRecord.h>

#include "iocHost.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include <alarm.h>
#include <envDefs.h>
#include <epicsThread.h>

#include "devKelFollow.h"
#include "kelsimEvents.h"
#include "kelsimIrq.h"
#include "kelsimSequence.h"

namespace kel::test {
namespace {

constexpr long kRefused = -1;

class Engineering : public Booted {
public:
  bool start() {
    epicsEnvSet("EPICS_DB_INCLUDE_PATH", KEL_DB_DIR);
    return Booted::start(KEL_TEST_DIR "/engineering.substitutions");
  }
  // The generator's delay word as the board holds it.
  double delayTicks() { return kelsim_peek32(ioc.board(), KOFF(Pulse[0].Delay)); }
  // Sets the event clock and waits until the delay's read-back has taken it.
  bool setClock(double hz) {
    const double us = delayTicks() * 1e6 / hz;
    return ca().put("E:ClockHz", hz) && ca().awaitReal("E:Pulse0:DelayTime-RB", us, us * 1e-12);
  }
  // Sets the generator's prescaler word and the clock (only where it
  // changes: the prescaler alone is to be followed too), and waits until the
  // prescaled read-back has taken both: one step of us microseconds.
  bool setPrescaled(double hz, long presc, double us) {
    const double time = delayTicks() * us;
    return ca().put("E:Pulse0:Prescaler", presc) && (tableClock() == hz || setClock(hz)) &&
           ca().awaitReal("E:Pulse0:PrescDelayTime-RB", time, time * 1e-12);
  }
  // Writes us microseconds to the time record of the generator's word
  // (Delay or Width, the ticks 77 before) and checks that steps steps of
  // step microseconds are programmed and read back (kRefused: the write
  // refused in alarm, the 77 kept).
  void expectProgrammed(const std::string &timeRecord, const std::string &word, double us, long steps,
                        double step) {
    const long held = steps == kRefused ? 77 : steps;
    ASSERT_TRUE(ca().put(timeRecord, us));
    const int board = ioc.board();
    const uint32_t reg = word == "Delay" ? kelsim_peek32(board, KOFF(Pulse[0].Delay))
                                         : kelsim_peek32(board, KOFF(Pulse[0].Width));
    EXPECT_EQ(reg, static_cast<uint32_t>(held));
    EXPECT_EQ(ca().getReal(timeRecord).severity, steps == kRefused ? INVALID_ALARM : NO_ALARM);
    const double time = static_cast<double>(held) * step;
    EXPECT_TRUE(ca().awaitReal(timeRecord + "-RB", time, 1e-9 * time));
  }
  // The table's rate of the board.
  double tableClock() {
    kelBoard *b = kelBoardFind("evr0");
    kelBoardLock(b);
    const double hz = kelBoardClockHz(b);
    kelBoardUnlock(b);
    return hz;
  }
};

// Feeds the board a sequence of codes at their rates in real time, from a
// thread of the test: each millisecond the events due by then.
class RealTimeFeed {
public:
  RealTimeFeed(int board, const char *rates) : board_(board) {
    char err[128];
    EXPECT_EQ(kelsim_seq_rates(&seq_, rates, err, sizeof err), 0) << err;
    thread_ = std::thread([this] { run(); });
  }
  ~RealTimeFeed() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
  }
  RealTimeFeed(const RealTimeFeed &) = delete;
  RealTimeFeed &operator=(const RealTimeFeed &) = delete;

private:
  static constexpr double kTicksPerSecond = 1e6; // of the sequence
  void run() {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stopped_.wait_for(lock, std::chrono::milliseconds(1), [this] { return stop_; })) {
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      const auto now = static_cast<uint64_t>(elapsed.count() * kTicksPerSecond);
      kelsim_sequence probe = seq_;
      size_t due = 0;
      for (uint64_t at = 0; kelsim_seq_next(&probe, nullptr, &at) == 1 && at <= now;)
        ++due;
      kelsim_seq_receive(board_, &seq_, due);
    }
  }
  int board_;
  kelsim_sequence seq_{};
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

TEST(DeviceSupportEngineering, ATimeIsProgrammedToTheNearestTickAndReadBackAsProgrammed) {
  inOwnProcess([] {
    Engineering e;
    ASSERT_TRUE(e.start());
    struct Case {
      double hz, us;
      long ticks; // kRefused: alarm, the ticks before kept
    };
    const Case cases[] = {
        {1e6, 2.5, 3},                 // half a tick rounds up
        {10e6, 0.15, 2},               // decimal times that are exact halves
        {100e6, 0.145, 15},            // (their product with the rate misses
        {125e6, 0.172, 22},            // the half by a unit in its last place)
        {125e6, 4.004, 501},           //
        {100e6, 0.005, 1},             //
        {10e6, 0.149999, 1},           // just under a half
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
      e.expectProgrammed("E:Pulse0:DelayTime", "Delay", c.us, c.ticks, 1e6 / c.hz);
    }
  });
}

// The prescaled forms: the generator's prescaler word p makes a step of p
// ticks (a word of 0 one tick); a time is programmed to the nearest step.
TEST(DeviceSupportEngineering, APrescaledTimeIsProgrammedInWholeStepsOfThePrescaler) {
  inOwnProcess([] {
    Engineering e;
    ASSERT_TRUE(e.start());
    struct Case {
      double hz;
      long presc;
      const char *word; // Delay or Width
      double us;
      long steps; // kRefused: alarm, the ticks before kept
    };
    const Case cases[] = {
        {1e6, 0, "Delay", 2.5, 3},                 // word 0: steps of one tick
        {1e6, 4, "Delay", 10, 3},                  // a new prescaler alone: 2.5 steps of 4 us
        {1e6, 5, "Delay", 10, 2},                  // and again, at the same clock
        {100e6, 3, "Width", 0.045, 2},             // 1.5 steps of 0.03 us
        {1e6, 10, "Delay", 25, 3},                 // half a step rounds up
        {1e6, 10, "Delay", 24.9, 2},               // just under
        {3e6, 2, "Width", 2.5, 4},                 // 3.75 steps of 2/3 us: a clock that does not divide
        {125e6, 125, "Width", 7, 7},               // steps of 1 us
        {1e6, 1000, "Delay", 0, 0},                // zero
        {1e6, 1000, "Delay", -499, 0},             // rounds to 0 steps
        {1e6, 1000, "Delay", -500, kRefused},      // rounds below 0
        {1e6, 2, "Delay", 4294967294, 2147483647}, // the largest delay
        {1e6, 2, "Delay", 4294967295, kRefused},   // half a step past it
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message()
                   << c.word << " " << c.us << " us, prescaler " << c.presc << ", " << c.hz << " Hz");
      const double step = 1e6 / c.hz * static_cast<double>(c.presc > 1 ? c.presc : 1);
      ASSERT_TRUE(e.ca().put(std::string("E:Pulse0:") + c.word, 77));
      ASSERT_TRUE(e.setPrescaled(c.hz, c.presc, step));
      e.expectProgrammed(std::string("E:Pulse0:Presc") + c.word + "Time", c.word, c.us, c.steps, step);
    }
  });
}

// The rate is the board's, in the table: the console's kelClockHz and the
// record set it alike and show what the other set; a rate out of range is
// refused and the one before kept.
TEST(DeviceSupportEngineering, TheConsoleAndTheRecordShareTheClockRate) {
  inOwnProcess([] {
    Engineering e;
    ASSERT_TRUE(e.start());
    ASSERT_TRUE(e.ca().put("E:Pulse0:Prescaler", 2));
    ASSERT_TRUE(e.ca().put("E:Pulse0:Width", 40));
    struct Step {
      bool console; // else the record
      double hz;
      double held; // the rate after it
    };
    const Step steps[] = {
        {true, 4e6, 4e6},  {false, 2e6, 2e6}, {false, 5e9, 2e6},
        {false, 0.5, 2e6}, {true, 0, 2e6},    {true, 2.5e6, 2.5e6},
    };
    for (const Step &st : steps) {
      SCOPED_TRACE(testing::Message() << (st.console ? "console " : "record ") << st.hz << " Hz");
      const bool taken = st.hz == st.held;
      if (st.console) {
        EXPECT_EQ(iocshCmd(("kelClockHz evr0 " + std::to_string(st.hz)).c_str()) == 0, taken);
      } else {
        ASSERT_TRUE(e.ca().put("E:ClockHz", st.hz));
        EXPECT_EQ(e.ca().getReal("E:ClockHz").severity, taken ? NO_ALARM : INVALID_ALARM);
      }
      EXPECT_TRUE(e.ca().awaitReal("E:ClockHz", st.held));
      EXPECT_EQ(e.tableClock(), st.held);
      EXPECT_TRUE(e.ca().awaitReal("E:Pulse0:WidthTime-RB", 40e6 / st.held, 1e-9));
      EXPECT_TRUE(e.ca().awaitReal("E:Pulse0:PrescWidthTime-RB", 80e6 / st.held, 1e-9));
    }
  });
}

// The board's total event rate, against the sequence fed in real time:
// codes 1 at 1000 Hz and 5 at 100 Hz make 1100 Hz, to within 1 %.
TEST(DeviceSupportEngineering, TheTotalEventRateIsTheSumOfTheCodesRates) {
  inOwnProcess([] {
    Engineering e;
    ASSERT_TRUE(e.start());
    EXPECT_EQ(e.ca().getReal("E:EventRate").value, 0);
    RealTimeFeed feed(e.ioc.board(), "0x01@1000,0x05@100");
    EXPECT_TRUE(e.ca().awaitReal("E:EventRate", 1100, 11));
    EXPECT_EQ(e.ca().getReal("E:EventRate").severity, NO_ALARM);
    // A reading less than half a second after the one before keeps its
    // rate: none is of a few milliseconds.
    ASSERT_TRUE(e.ca().put("E:EventRate.PROC", 1));
    const double rate = e.ca().getReal("E:EventRate").value;
    ASSERT_TRUE(e.ca().put("E:EventRate.PROC", 1));
    EXPECT_EQ(e.ca().getReal("E:EventRate").value, rate);
  });
}

// The rate the code's :Rate record computes when its :Count record (a 32-bit
// longin) goes from before to after between two of its scans: one lock set
// holds both, so no scan and no arrival comes between.
double rateBetween(epicsInt32 before, epicsInt32 after) {
  DBADDR rate, count;
  if (dbNameToAddr("E:Ev1:Rate", &rate) != 0 || dbNameToAddr("E:Ev1:Count", &count) != 0)
    return -1;
  auto *calc = reinterpret_cast<calcRecord *>(rate.precord);
  auto *longin = reinterpret_cast<longinRecord *>(count.precord);
  dbScanLock(rate.precord);
  longin->val = before;
  dbProcess(rate.precord);
  longin->val = after;
  dbProcess(rate.precord);
  const double value = calc->val;
  dbScanUnlock(rate.precord);
  return value;
}

// A code's rate is the arrivals between two scans, also where its count
// passes 2^31 and its record's value turns negative.
TEST(DeviceSupportEngineering, ACodesRateCountsTheArrivalsAcrossTheCountsWrap) {
  inOwnProcess([] {
    Engineering e;
    ASSERT_TRUE(e.start());
    struct Row {
      epicsInt32 before, after;
      double rate;
    };
    for (const Row &r : {Row{100, 150, 50}, Row{2147483647, -2147483647, 2},
                         Row{-2147483600, -2147483590, 10}, Row{-1, 1, 2}})
      EXPECT_EQ(rateBetween(r.before, r.after), r.rate) << r.before << " to " << r.after;
  });
}

// The first scan of a code's rate comes at any time within the first second
// after iocInit: it takes the count and reads none, so the first rate is
// of a whole second. From a fresh record (its state as at iocInit): iocInit
// (PINI), the first scan, the next.
TEST(DeviceSupportEngineering, ACodesFirstRateIsOfAWholeSecond) {
  inOwnProcess([] {
    Engineering e;
    ASSERT_TRUE(e.start());
    DBADDR rate, count;
    ASSERT_EQ(dbNameToAddr("E:Ev1:Rate", &rate), 0);
    ASSERT_EQ(dbNameToAddr("E:Ev1:Count", &count), 0);
    auto *calc = reinterpret_cast<calcRecord *>(rate.precord);
    auto *longin = reinterpret_cast<longinRecord *>(count.precord);
    dbScanLock(rate.precord);
    calc->b = calc->d = 0;
    std::vector<double> rates;
    for (epicsInt32 n : {10, 13, 17}) {
      longin->val = n;
      dbProcess(rate.precord);
      rates.push_back(calc->val);
    }
    dbScanUnlock(rate.precord);
    EXPECT_EQ(rates, (std::vector<double>{0, 0, 4}));
  });
}

// A timing word the board holds is read back as the unsigned word it is,
// also one of 2^31 and more that no record writes (a console's).
TEST(DeviceSupportEngineering, ATimeIsReadBackFromTheUnsignedWord) {
  inOwnProcess([] {
    Engineering e;
    ASSERT_TRUE(e.start());
    const double tick = 1e6 / e.tableClock();
    for (uint32_t word : {0x80000000u, 0xffffffffu, 7u}) {
      SCOPED_TRACE(word);
      kelsim_poke32(e.ioc.board(), KOFF(Pulse[0].Delay), word);
      ASSERT_TRUE(e.ca().put("E:Pulse0:Delay-RB.PROC", 1));
      const double us = static_cast<double>(word) * tick;
      EXPECT_TRUE(e.ca().awaitReal("E:Pulse0:DelayTime-RB", us, us * 1e-12));
      EXPECT_TRUE(e.ca().awaitReal("E:Pulse0:PrescDelayTime-RB", us, us * 1e-12));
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
    // The count stays; its alarm shows the losses since the clear.
    const auto overflows = [&](long count, short severity) {
      return ca.awaitReal("E:FifoOverflows", count) && ca.awaitReal("E:FifoOverflows.SEVR", severity);
    };
    EXPECT_TRUE(overflows(1, NO_ALARM));
    ASSERT_EQ(kelsim_receive_codes(e.ioc.board(), codes.data(), codes.size(), 1),
              static_cast<int>(codes.size()));
    EXPECT_TRUE(overflows(2, MINOR_ALARM));
    EXPECT_TRUE(health(4, MINOR_ALARM));
    ASSERT_TRUE(
        awaitHandler("evr0", [](const kelBoardCounts &c) { return c.events >= 2 * KELSIM_FIFO_DEPTH; }));
    ASSERT_TRUE(ca.put("E:HealthClear", 1));
    EXPECT_TRUE(overflows(2, NO_ALARM));
    EXPECT_TRUE(health(0, NO_ALARM));
    ASSERT_TRUE(ca.put("E:Enable", 0));
    EXPECT_TRUE(health(1, MAJOR_ALARM));
  });
}

// The alarms of a violation and of a lost arrival, made at the console of
// the simulated board, as an operator sees them.
TEST(DeviceSupportEngineering, TheSimulatedBoardsConsoleRaisesTheAlarms) {
  inOwnProcess([] {
    Engineering e;
    ASSERT_TRUE(e.start());
    Client &ca = e.ca();
    ASSERT_EQ(iocshCmd("kelSimViolation evr0"), 0);
    EXPECT_TRUE(ca.awaitReal("E:Violation", 1));
    EXPECT_EQ(ca.getReal("E:Violation").severity, MAJOR_ALARM);
    ASSERT_EQ(iocshCmd("kelSimFillFIFO evr0 1"), 0);
    EXPECT_TRUE(ca.awaitReal("E:FifoOverflows", 1));
    EXPECT_EQ(ca.getReal("E:FifoOverflows").severity, MINOR_ALARM);
  });
}

// The violations counted, the last one's time (as text, and the count's
// time), kept over the clear, which clears the health alone.
TEST(DeviceSupportEngineering, TheViolationsAreCountedWithTheTimeTheyWereSeen) {
  inOwnProcess([] {
    Engineering e;
    ASSERT_TRUE(e.start());
    Client &ca = e.ca();
    EXPECT_EQ(ca.get("E:Violations").value, 0);
    EXPECT_EQ(ca.getText("E:ViolationTime"), "none");
    Client::Monitor m;
    ASSERT_TRUE(ca.monitor({"E:Violations"}, m));
    epicsTimeStamp before, after;
    for (long n = 1; n <= 2; ++n) {
      epicsTimeGetCurrent(&before);
      kelsim_raise_irq_flags(e.ioc.board(), EVR_IRQ_VIO);
      ASSERT_TRUE(m.waitUntil([n](const auto &u) { return u.back().value == n; }));
      epicsTimeGetCurrent(&after);
      const epicsTimeStamp seen = m.updates().back().stamp;
      EXPECT_GE(epicsTimeDiffInSeconds(&seen, &before), 0);
      EXPECT_LE(epicsTimeDiffInSeconds(&seen, &after), 0);
      char text[40];
      epicsTimeToStrftime(text, sizeof text, "%Y-%m-%d %H:%M:%S.%06f", &seen);
      EXPECT_EQ(ca.getText("E:ViolationTime"), text);
    }
    EXPECT_TRUE(ca.awaitReal("E:Health", 2));
    ASSERT_TRUE(ca.put("E:HealthClear", 1));
    EXPECT_TRUE(ca.awaitReal("E:Health", 0));
    EXPECT_EQ(ca.get("E:Violations").value, 2);
  });
}

// The link, one step at a time: what the board is given, then the state
// that LinkAlive comes to (0 no events, 1 alive, 2 lost) with its alarm, the
// health that follows (8: the link lost) and the heartbeats counted so far.
enum class Feed { Nothing, Events, Stop, Heartbeat };
struct LinkStep {
  Feed feed;
  long link;
  short severity;
  long health;
  long heartbeats;
};

// Runs the steps on a fresh IOC: events are code 1 at 50 Hz in real time
// (no heartbeat action), a heartbeat one arrival of code 5, which raises HB
// unless heartbeatMapped is false (its action taken off first).
void expectLink(bool heartbeatMapped, const std::vector<LinkStep> &steps) {
  inOwnProcess([&] {
    Engineering e;
    ASSERT_TRUE(e.start());
    Client &ca = e.ca();
    const int board = e.ioc.board();
    EXPECT_EQ(kelsim_peek32(board, KOFF(IrqEnable)) & EVR_IRQ_HB, EVR_IRQ_HB);
    if (!heartbeatMapped) {
      ASSERT_TRUE(ca.put("E:Ev5:Heartbeat", 0));
    }
    std::optional<RealTimeFeed> events;
    for (size_t i = 0; i < steps.size(); ++i) {
      const LinkStep &st = steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      switch (st.feed) {
      case Feed::Nothing:
        break;
      case Feed::Events:
        events.emplace(board, "0x01@50");
        ASSERT_TRUE(awaitHandler("evr0", [](const kelBoardCounts &c) { return c.events >= 1; }));
        break;
      case Feed::Stop:
        events.reset();
        break;
      case Feed::Heartbeat: {
        const int codes[] = {5};
        ASSERT_EQ(kelsim_receive_codes(board, codes, 1, 1), 1);
        break;
      }
      }
      EXPECT_TRUE(ca.awaitReal("E:LinkAlive", st.link));
      EXPECT_EQ(ca.getReal("E:LinkAlive").severity, st.severity);
      EXPECT_TRUE(ca.awaitReal("E:Health", st.health));
      EXPECT_EQ(ca.getReal("E:Health").severity, st.severity);
      ASSERT_TRUE(ca.put("E:Heartbeats.PROC", 1));
      EXPECT_TRUE(ca.awaitReal("E:Heartbeats", st.heartbeats));
      const double age = ca.getReal("E:HeartbeatAge").value;
      if (st.heartbeats == 0) {
        EXPECT_EQ(age, -1);
      } else if (st.link == 2) {
        EXPECT_GT(age, 1.5);
      }
    }
  });
}

// Where the board raises heartbeats they decide once one came: alive while
// they come within the window (1.5 s here), lost after (MAJOR, in the
// health too) though events still come, alive again with the next. Before
// the first the events keep the link alive. A code without the heartbeat
// action raises none.
TEST(DeviceSupportEngineering, TheLinkIsAliveWhileHeartbeatsComeAndLostWhenTheyStop) {
  expectLink(true, {{Feed::Nothing, 0, NO_ALARM, 0, 0},
                    {Feed::Events, 1, NO_ALARM, 0, 0},
                    {Feed::Heartbeat, 1, NO_ALARM, 0, 1},
                    {Feed::Nothing, 2, MAJOR_ALARM, 8, 1},
                    {Feed::Heartbeat, 1, NO_ALARM, 0, 2}});
}

// On a board that raises no heartbeat the events decide: no events (no
// alarm) until the first, alive while they come within the window, lost
// when they stop, alive again when they come back.
TEST(DeviceSupportEngineering, WithoutHeartbeatsTheLinkIsAliveWhileEventsCome) {
  expectLink(false, {{Feed::Nothing, 0, NO_ALARM, 0, 0},
                     {Feed::Events, 1, NO_ALARM, 0, 0},
                     {Feed::Stop, 2, MAJOR_ALARM, 8, 0},
                     {Feed::Events, 1, NO_ALARM, 0, 0}});
}

// A board that has seen neither a heartbeat nor an event since boot (its
// fibre out): no events at first, no link once HB_WINDOW has passed, alive
// when events come.
TEST(DeviceSupportEngineering, ABoardThatSeesNothingSinceBootHasNoLink) {
  expectLink(true, {{Feed::Nothing, 0, NO_ALARM, 0, 0},
                    {Feed::Nothing, 3, MAJOR_ALARM, 8, 0},
                    {Feed::Events, 1, NO_ALARM, 0, 0}});
}

// A receiver switched off on purpose (by the console, the record or another
// program on the board) takes no link: the link shows the receiver off, out
// of alarm, also once the window has passed without an event, and the
// health names the receiver alone; switched on again, the link comes back
// with the events, never lost on the way.
TEST(DeviceSupportEngineering, AReceiverSwitchedOffShowsAsOffNotAsALostLink) {
  inOwnProcess([] {
    Engineering e;
    ASSERT_TRUE(e.start());
    Client &ca = e.ca();
    const int board = e.ioc.board();
    const auto control = [board](bool on) {
      const uint32_t word = kelsim_peek32(board, KOFF(Control));
      kelsim_poke32(board, KOFF(Control), on ? word | EVR_CTRL_MSEN : word & ~EVR_CTRL_MSEN);
    };
    struct Way {
      const char *name;
      std::function<void(bool on)> set;
    };
    const Way ways[] = {
        {"console", [](bool on) { EXPECT_EQ(iocshCmd(on ? "kelEnable evr0 1" : "kelEnable evr0 0"), 0); }},
        {"record", [&ca](bool on) { EXPECT_TRUE(ca.put("E:Enable", on ? 1 : 0)); }},
        {"another program", control},
    };
    RealTimeFeed events(board, "0x01@50");
    ASSERT_TRUE(ca.awaitReal("E:LinkAlive", 1));
    Client::Monitor age, link;
    ASSERT_TRUE(ca.monitor({"E:EventAge_"}, age));
    ASSERT_TRUE(ca.monitor({"E:LinkAlive", "E:Health"}, link));
    // Whether an update from the from-th on is of pv and holds.
    const auto since = [](size_t from, const char *pv, auto holds) {
      return [=](const std::vector<Client::Monitor::Update> &updates) {
        return std::any_of(updates.begin() + static_cast<long>(from), updates.end(),
                           [&](const auto &u) { return u.pv == pv && holds(u.value); });
      };
    };
    for (const Way &w : ways) {
      SCOPED_TRACE(w.name);
      const size_t off = age.updates().size();
      w.set(false);
      EXPECT_TRUE(ca.awaitReal("E:LinkAlive", 4)); // "Receiver off"
      // Past the window of 1.5 s without an event.
      EXPECT_TRUE(age.waitUntil(since(off, "E:EventAge_", [](long v) { return v >= 2; })));
      EXPECT_EQ(ca.getReal("E:LinkAlive").value, 4);
      EXPECT_EQ(ca.getReal("E:LinkAlive").severity, NO_ALARM);
      EXPECT_TRUE(ca.awaitReal("E:Health", 1)); // "Receiver off"
      EXPECT_EQ(ca.getReal("E:Health").severity, MAJOR_ALARM);
      EXPECT_TRUE(ca.awaitReal("E:Enable", 0));
      const size_t on = link.updates().size();
      w.set(true);
      EXPECT_TRUE(link.waitUntil(since(on, "E:LinkAlive", [](long v) { return v == 1; })));
      EXPECT_TRUE(ca.awaitReal("E:Health", 0));
      const std::vector<Client::Monitor::Update> back = link.updates();
      for (size_t i = on; i < back.size(); ++i)
        EXPECT_EQ(back[i].severity, back[i].pv == "E:Health" && back[i].value == 1 ? MAJOR_ALARM : NO_ALARM)
            << back[i].pv << " " << back[i].value << " on the way back";
    }
  });
}

// The read-backs follow the board whoever changed it: the console, another
// program on the board (a write no one is told of, found by the look of
// every second), and a close of the board, which the health names at once.
TEST(DeviceSupportEngineering, ReadBacksFollowTheBoardWhoeverChangedIt) {
  inOwnProcess([] {
    Engineering e;
    ASSERT_TRUE(e.start());
    Client &ca = e.ca();
    ASSERT_TRUE(ca.awaitReal("E:Enable-RB", 1));
    ASSERT_EQ(iocshCmd("kelEnable evr0 0"), 0);
    EXPECT_TRUE(ca.awaitReal("E:Enable-RB", 0));
    EXPECT_TRUE(ca.awaitReal("E:Control:MSEN", 0));
    EXPECT_TRUE(ca.awaitReal("E:Health", 1)); // "Receiver off", not a lost link
    EXPECT_EQ(ca.getReal("E:Health").severity, MAJOR_ALARM);
    ASSERT_EQ(iocshCmd("kelSetPulseParams evr0 0 3 77 1"), 0);
    EXPECT_TRUE(ca.awaitReal("E:Pulse0:Prescaler-RB", 3));
    EXPECT_TRUE(ca.awaitReal("E:Pulse0:PrescDelayTime-RB", 231));
    kelsim_poke32(e.ioc.board(), KOFF(Pulse[0].Delay), 1234);
    EXPECT_TRUE(ca.awaitReal("E:Pulse0:Delay-RB", 1234));
    EXPECT_TRUE(ca.awaitReal("E:Pulse0:DelayTime-RB", 1234));
    ASSERT_EQ(iocshCmd("kelClose evr0"), 0);
    EXPECT_TRUE(ca.awaitReal("E:Health", 9)); // "Board closed"
    EXPECT_EQ(ca.getReal("E:Health").severity, INVALID_ALARM);
    EXPECT_EQ(ca.getReal("E:Enable-RB").severity, INVALID_ALARM);
  });
}

// A closed board shows no link, whatever the receiver was: the link is
// "Board closed" (INVALID), as the health, at once and once the window has
// passed without a heartbeat, never lost nor the receiver off.
TEST(DeviceSupportEngineering, AClosedBoardShowsNoLinkNotALostOne) {
  for (const std::string receiver : {"1", "0"}) {
    SCOPED_TRACE("receiver " + receiver);
    inOwnProcess([&] {
      Engineering e;
      ASSERT_TRUE(e.start());
      Client &ca = e.ca();
      RealTimeFeed feed(e.ioc.board(), "0x05@10");
      ASSERT_TRUE(ca.awaitReal("E:LinkAlive", 1));
      ASSERT_EQ(iocshCmd(("kelEnable evr0 " + receiver).c_str()), 0);
      ASSERT_EQ(iocshCmd("kelClose evr0"), 0);
      EXPECT_TRUE(ca.awaitReal("E:Health", 9));
      for (int look = 0; look < 2; ++look) {
        EXPECT_TRUE(ca.awaitReal("E:LinkAlive", 6)); // "Board closed"
        EXPECT_EQ(ca.getReal("E:LinkAlive").severity, INVALID_ALARM);
        epicsThreadSleep(2); // past HB_WINDOW (1.5 s)
      }
    });
  }
}

// A time setpoint follows a write of its ticks, without writing them again;
// a time refused stays as it was asked for.
TEST(DeviceSupportEngineering, ATimeSetpointFollowsItsTicks) {
  inOwnProcess([] {
    Engineering e;
    ASSERT_TRUE(e.start());
    Client &ca = e.ca();
    ASSERT_TRUE(ca.put("E:Pulse0:DelayTime", 2.5));
    ASSERT_TRUE(ca.put("E:Pulse0:Prescaler", 2));
    ASSERT_TRUE(ca.put("E:Pulse0:Delay", 40));
    ASSERT_TRUE(ca.awaitReal("E:Pulse0:Delay-RB", 40));
    const epicsTimeStamp written = ca.get("E:Pulse0:Delay").stamp;
    EXPECT_TRUE(ca.awaitReal("E:Pulse0:DelayTime", 40));
    EXPECT_TRUE(ca.awaitReal("E:Pulse0:PrescDelayTime", 80));
    const epicsTimeStamp after = ca.get("E:Pulse0:Delay").stamp;
    EXPECT_TRUE(epicsTimeEqual(&written, &after)) << "the ticks were written again";
    ASSERT_TRUE(ca.put("E:Pulse0:WidthTime", -3));
    ASSERT_TRUE(ca.put("E:Pulse0:Width.PROC", 1));
    epicsThreadSleep(1.5 * devkel::kFollowSeconds);
    EXPECT_EQ(ca.getReal("E:Pulse0:WidthTime").value, -3);
    EXPECT_EQ(ca.getReal("E:Pulse0:WidthTime").severity, INVALID_ALARM);
  });
}

// The last update of each pv, as text.
std::string shown(const std::vector<Client::Monitor::Update> &updates) {
  std::map<std::string, std::pair<long, short>> last;
  for (const auto &u : updates)
    last[u.pv] = {u.value, u.severity};
  std::string text = "the setpoints show";
  for (const auto &[pv, v] : last)
    text += " " + pv + " " + std::to_string(v.first) + " (severity " + std::to_string(v.second) + ")";
  return text;
}

// The setpoints of a generator's words follow the board whoever changed
// them: the console, another program on the board (a write no one is told
// of, found by the look of every second) and a reset of the board (its
// words changed while it was closed). They show the board's ticks and
// their times, posted to their monitors, out of alarm, and write nothing:
// each word is written by the console's commands alone.
TEST(DeviceSupportEngineering, SetpointsFollowTheBoardWhoeverChangedIt) {
  inOwnProcess([] {
    Engineering e;
    ASSERT_TRUE(e.start());
    Client &ca = e.ca();
    const int board = e.ioc.board();
    enum class By { Console, Program, Reset };
    struct Case {
      By by;
      long presc, delay, width; // the board's words after it
    };
    const Case cases[] = {
        {By::Console, 0, 40, 1},    // the delay
        {By::Console, 0, 40, 25},   // the width
        {By::Console, 4, 40, 25},   // the prescaler: the prescaled times alone
        {By::Program, 4, 1234, 25}, // the delay, by another program
        {By::Reset, 0, 0, 0},       // every word
    };
    const std::vector<std::string> pvs = {
        "E:Pulse0:Prescaler", "E:Pulse0:Delay",          "E:Pulse0:Width",         "E:Pulse0:DelayTime",
        "E:Pulse0:WidthTime", "E:Pulse0:PrescDelayTime", "E:Pulse0:PrescWidthTime"};
    Client::Monitor m;
    ASSERT_TRUE(ca.monitor(pvs, m));
    const uint32_t words[] = {KOFF(Pulse[0].Prescaler), KOFF(Pulse[0].Delay), KOFF(Pulse[0].Width)};
    long consoleWrites = 0;
    std::vector<Access> trace;
    kelsim_trace_clear();
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "prescaler " << c.presc << ", delay " << c.delay << ", width " << c.width);
      switch (c.by) {
      case By::Console:
        ASSERT_EQ(iocshCmd(("kelSetPulseParams evr0 0 " + std::to_string(c.presc) + " " +
                            std::to_string(c.delay) + " " + std::to_string(c.width))
                               .c_str()),
                  0);
        ++consoleWrites;
        break;
      case By::Program:
        kelsim_poke32(board, KOFF(Pulse[0].Delay), static_cast<uint32_t>(c.delay));
        break;
      case By::Reset:
        ASSERT_EQ(iocshCmd("kelClose evr0"), 0);
        for (uint32_t w : words)
          kelsim_poke32(board, w, 0);
        ASSERT_EQ(iocshCmd((std::string("kelOpen evr0 ") + kNode).c_str()), 0);
        break;
      }
      // At 1 MHz a tick is a microsecond, a prescaled step presc of them.
      const long step = c.presc > 1 ? c.presc : 1;
      const long want[] = {c.presc, c.delay, c.width, c.delay, c.width, c.delay * step, c.width * step};
      EXPECT_TRUE(m.waitUntil([&](const std::vector<Client::Monitor::Update> &updates) {
        for (size_t i = 0; i < pvs.size(); ++i) {
          auto last =
              std::find_if(updates.rbegin(), updates.rend(), [&](const auto &u) { return u.pv == pvs[i]; });
          if (last->value != want[i] || last->severity != NO_ALARM)
            return false;
        }
        return true;
      })) << shown(m.updates());
      for (const Access &a : takeTrace())
        trace.push_back(a);
    }
    // A look more, for a write that would come after the setpoints showed.
    epicsThreadSleep(1.5 * devkel::kFollowSeconds);
    for (const Access &a : takeTrace())
      trace.push_back(a);
    for (uint32_t w : words)
      EXPECT_EQ(
          std::count_if(trace.begin(), trace.end(), [w](const Access &a) { return a.write && a.off == w; }),
          consoleWrites)
          << "writes of the word at " << w;
    EXPECT_EQ(kelsim_peek32(board, KOFF(Pulse[0].Delay)), 0u);
  });
}

// The setpoints of the settings that no read-back record shows (a
// generator's control bits, a code's mapping actions, the outputs' switch)
// follow the board by themselves: a console command and another program's
// write show in them, out of alarm, and nothing is written back.
TEST(DeviceSupportEngineering, SetpointsWithoutAReadBackFollowTheBoard) {
  inOwnProcess([] {
    Engineering e;
    ASSERT_TRUE(e.start());
    Client &ca = e.ca();
    const int board = e.ioc.board();
    const uint32_t pulseControl = KOFF(Pulse[0].Control), code1 = KOFF(MapRam[0][1].IntEvent);
    struct Case {
      const char *command; // else the word below written by another program
      uint32_t off, word;
      std::vector<std::pair<std::string, long>> shown;
    };
    const Case cases[] = {
        {"kelSetPulseProperties evr0 0 1 - - - 0", 0, 0, {{"E:Pulse0:Polarity", 1}, {"E:Pulse0:Enable", 0}}},
        {"kelMapAction evr0 0 1 fifo 0", 0, 0, {{"E:Ev1:Fifo", 0}}},
        {"kelOutputEnable evr0 1", 0, 0, {{"E:OutputEnable", 1}}},
        {nullptr,
         pulseControl,
         EVR_PULSE_ENA | EVR_PULSE_MAPSET,
         {{"E:Pulse0:Polarity", 0},
          {"E:Pulse0:Enable", 1},
          {"E:Pulse0:MapSet", 1},
          {"E:Pulse0:MapTrigger", 0}}},
        {nullptr, code1, EVR_MAP_SAVE | EVR_MAP_LTS, {{"E:Ev1:Fifo", 1}, {"E:Ev1:Latch", 1}}},
    };
    kelsim_trace_clear();
    std::vector<Access> trace;
    for (const Case &c : cases) {
      SCOPED_TRACE(c.command != nullptr ? c.command : "another program");
      if (c.command != nullptr)
        ASSERT_EQ(iocshCmd(c.command), 0);
      else
        kelsim_poke32(board, c.off, c.word);
      for (const auto &[pv, value] : c.shown) {
        EXPECT_TRUE(ca.awaitReal(pv, value));
        EXPECT_EQ(ca.getReal(pv).severity, NO_ALARM) << pv;
      }
      for (const Access &a : takeTrace())
        trace.push_back(a);
    }
    // A look more, for a write that would come after the setpoints showed.
    epicsThreadSleep(1.5 * devkel::kFollowSeconds);
    for (const Access &a : takeTrace())
      trace.push_back(a);
    // Each word written by its console command alone.
    for (uint32_t w : {pulseControl, code1, static_cast<uint32_t>(KOFF(Control))})
      EXPECT_EQ(
          std::count_if(trace.begin(), trace.end(), [w](const Access &a) { return a.write && a.off == w; }),
          1)
          << "writes of the word at " << w;
  });
}

// Each named bit of the status and interrupt words shows its bit of the
// word the board holds.
TEST(DeviceSupportEngineering, NamedBitsShowTheirBitOfTheRegisterWord) {
  inOwnProcess([] {
    Engineering e;
    ASSERT_TRUE(e.start());
    const int board = e.ioc.board();
    struct Bit {
      const char *name;
      uint32_t mask;
    };
    const std::vector<Bit> irqBits = {
        {"IRQEN", EVR_IRQ_IRQEN}, {"DBUF", EVR_IRQ_DBUF}, {"PULSE", EVR_IRQ_PULSE}, {"EVENT", EVR_IRQ_EVENT},
        {"HB", EVR_IRQ_HB},       {"FF", EVR_IRQ_FF},     {"VIO", EVR_IRQ_VIO}};
    struct Word {
      const char *pv;
      uint32_t offset;
      long long value; // poked first; -1: as the board holds it
      std::vector<Bit> bits;
    };
    const Word words[] = {
        {"E:Status",
         KOFF(Status),
         EVR_STATUS_LEGVIO,
         {{"LEGVIO", EVR_STATUS_LEGVIO}, {"LOGSTOP", EVR_STATUS_LOGSTOP}}},
        {"E:Status",
         KOFF(Status),
         EVR_STATUS_LOGSTOP,
         {{"LEGVIO", EVR_STATUS_LEGVIO}, {"LOGSTOP", EVR_STATUS_LOGSTOP}}},
        {"E:Control",
         KOFF(Control),
         EVR_CTRL_MSEN | EVR_CTRL_TXLP | EVR_CTRL_PRSCPOL | EVR_CTRL_MAPENA | EVR_CTRL_MAPSEL,
         {{"MSEN", EVR_CTRL_MSEN},
          {"FWD", EVR_CTRL_FWD},
          {"TXLP", EVR_CTRL_TXLP},
          {"RXLP", EVR_CTRL_RXLP},
          {"OUTEN", EVR_CTRL_OUTEN},
          {"PRSCPOL", EVR_CTRL_PRSCPOL},
          {"DSDBUS", EVR_CTRL_DSDBUS},
          {"MAPENA", EVR_CTRL_MAPENA},
          {"MAPSEL", EVR_CTRL_MAPSEL},
          {"LOGSE", EVR_CTRL_LOGSE}}},
        // PULSE raises no interrupt here: no record asks for it.
        {"E:IrqFlags", KOFF(IrqFlag), EVR_IRQ_IRQEN | EVR_IRQ_PULSE, irqBits},
        {"E:IrqEnable", KOFF(IrqEnable), -1, irqBits},
    };
    for (const Word &w : words) {
      SCOPED_TRACE(w.pv);
      if (w.value >= 0)
        kelsim_poke32(board, w.offset, static_cast<uint32_t>(w.value));
      const uint32_t held = kelsim_peek32(board, w.offset);
      ASSERT_TRUE(e.ca().put(std::string(w.pv) + ".PROC", 1));
      EXPECT_EQ(e.ca().getReal(w.pv).value, held);
      for (const Bit &b : w.bits)
        EXPECT_EQ(e.ca().get(std::string(w.pv) + ":" + b.name).value, (held & b.mask) != 0) << b.name;
    }
  });
}

} // namespace
} // namespace kel::test
