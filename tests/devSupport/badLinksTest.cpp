// Bad links: each record whose link names no open board, no function of its
// record type, or an argument out of range is disabled at iocInit with one
// error line naming it; the IOC boots, the other records work, and a
// disabled record of any type takes puts and processing into alarm and
// touches no register.
#include "iocHost.h"

#include <alarm.h>

#include "kelsimEvents.h"

namespace kel::test {
namespace {

const char *const kBadRecords[] = {"B:NoBoard",    "B:NoFunction",      "B:OutputFunction", "B:PulseRange",
                                   "B:CodeRange",  "B:RamRange",        "B:NoArgument",     "B:NotANumber",
                                   "B:Empty",      "B:Doubles",         "B:BiNoBoard",      "B:AaoNoBoard",
                                   "B:AaoDoubles", "B:Int64NoFunction", "B:IntrNoBoard"};

TEST(DeviceSupportLinks, BadLinksDisableTheirRecordsWithOneLineEach) {
  inOwnProcess([] {
    ErrlogCapture log;
    Booted ioc;
    ASSERT_TRUE(ioc.start(KEL_TEST_DIR "/badLinks.db"));
    std::vector<std::string> lines;
    for (const std::string &m : log.messages())
      if (m.find("devKel") != std::string::npos)
        lines.push_back(m);
    EXPECT_EQ(lines.size(), std::size(kBadRecords)) << testing::PrintToString(lines);
    for (const char *name : kBadRecords) {
      size_t naming = 0;
      for (const std::string &line : lines)
        naming += line.find(std::string("record ") + name + " ") != std::string::npos;
      EXPECT_EQ(naming, 1u) << name << " in " << testing::PrintToString(lines);
    }
    Client *ca = &ioc.ca();
    kelsim_set_counters(ioc.ioc.board(), 77, 0);
    ASSERT_TRUE(ca->put("B:Good.PROC", 1));
    EXPECT_EQ(ca->get("B:Good").value, 77);
    // The server takes a client's requests in order: once the good record
    // has processed, the puts to the disabled ones are done.
    kelsim_trace_clear();
    ASSERT_TRUE(ca->putNoWait("B:NoFunction", 1));
    ASSERT_TRUE(ca->putNoWait("B:PulseRange", 5));
    ASSERT_TRUE(ca->put("B:Good.PROC", 1));
    EXPECT_EQ(takeTrace(), std::vector<Access>{R32(KOFF(SecondsCounter), 77)});
  });
}

TEST(DeviceSupportLinks, DisabledRecordsOfEveryTypeTakePutsAndProcessingIntoAlarm) {
  inOwnProcess([] {
    Booted ioc;
    ASSERT_TRUE(ioc.start(KEL_TEST_DIR "/badLinks.db"));
    Client &ca = ioc.ca();
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
    kelsim_trace_clear();
    for (const char *name : kBadRecords) {
      SCOPED_TRACE(name);
      const std::string pv(name);
      // The put waits until the record has processed.
      if (pv.starts_with("B:Aao") || pv == "B:Doubles")
        EXPECT_TRUE(ca.put(pv, DBR_CHAR, sizeof bytes, bytes));
      else
        EXPECT_TRUE(ca.put(pv, 1));
      EXPECT_TRUE(ca.put(pv + ".PROC", 1));
      EXPECT_EQ(ca.get(pv).severity, INVALID_ALARM);
    }
    EXPECT_EQ(takeTrace(), std::vector<Access>{});
  });
}

} // namespace
} // namespace kel::test
