// Bad links: each record whose link names no open board, no function of its
// record type, or an argument out of range is disabled at iocInit with one
// error line naming it; the IOC boots, the other records work, and a put
// to a disabled record touches no register.
#include "iocHost.h"

#include "kelsimEvents.h"

namespace kel::test {
namespace {

const char *const kBadRecords[] = {"B:NoBoard",   "B:NoFunction", "B:OutputFunction", "B:PulseRange",
                                   "B:CodeRange", "B:RamRange",   "B:NoArgument",     "B:NotANumber",
                                   "B:Empty",     "B:Doubles"};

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

} // namespace
} // namespace kel::test
