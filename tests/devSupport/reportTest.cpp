// The module in the IOC shell: dbior's report of every board at its levels,
// and the module's version as the shell command and the Version record give
// it.
#include "iocHost.h"

#include <cstdio>

#include <alarm.h>
#include <envDefs.h>

#include "kelsimEvents.h"
#include "kelsimIrq.h"

namespace kel::test {
namespace {

// What a command line prints on the shell's standard output.
std::string shellOutput(const std::string &line) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(iocshCmd(line.c_str()), 0) << line;
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

std::string hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

TEST(DeviceSupportReport, DbiorReportsEachBoardAtItsLevels) {
  inOwnProcess([] {
    epicsEnvSet("EPICS_DB_INCLUDE_PATH", KEL_DB_DIR);
    Booted ioc;
    ASSERT_TRUE(ioc.start(KEL_DB_DIR "/kelExample.substitutions", 2));
    const int board = ioc.ioc.board(0);

    // Three events of code 1 taken, then a full FIFO found.
    const int codes[] = {1, 1, 1};
    ASSERT_EQ(kelsim_receive_codes(board, codes, 3, 100), 3);
    ASSERT_TRUE(ioc.ca().awaitReal("KEL:Ev1:Count", 3));
    kelsim_raise_irq_flags(board, EVR_IRQ_FF);
    ASSERT_TRUE(ioc.ca().awaitReal("KEL:FifoOverflows", 1));

    kelBoard *evr0 = kelBoardFind("evr0");
    ASSERT_NE(evr0, nullptr);
    kelBoardLock(evr0);
    const kelBoardCounts counts = kelBoardGetCounts(evr0);
    const kelBoardIrqRequests asked = kelBoardGetIrqRequests(evr0);
    kelBoardUnlock(evr0);
    EXPECT_EQ(counts.events, 3u);
    // Both boards of one simulator, of one form factor.
    const std::string formFactor = std::to_string(ioc.ca().get("KEL:FormFactor").value);

    const std::string evr0Line = "  evr0: /dev/kel-sim0 open, descriptor scheme, " +
                                 std::to_string(counts.interrupts) +
                                 " interrupts, 3 events, 1 FIFO overflows\n";
    const std::string evr0Counts =
        "    0 violations, 0 heartbeats, events left in the FIFO at 0 interrupts, event clock 1000000 Hz"
        "; receiver on, IrqEnable " +
        hex8(kelsim_peek32(board, KOFF(IrqEnable))) + "\n";
    const std::string evr0Asked = "    sources asked by the records " + hex8(asked.listeners) +
                                  ", by the console 00000000; last violation never, last heartbeat never"
                                  "; form factor " +
                                  formFactor + "\n";
    // evr1 has no records: nothing asked, nothing taken.
    const std::string evr1Line =
        "  evr1: /dev/kel-sim1 open, descriptor scheme, 0 interrupts, 0 events, 0 FIFO overflows\n";
    const std::string evr1Counts = "    0 violations, 0 heartbeats, events left in the FIFO at 0 interrupts, "
                                   "event clock 1000000 Hz; receiver off, IrqEnable 00000000\n";
    const std::string evr1Asked = "    sources asked by the records 00000000, by the console 00000000; "
                                  "last violation never, last heartbeat never; form factor " +
                                  formFactor + "\n";

    EXPECT_EQ(shellOutput("dbior drvKel 0"), "Driver: drvKel\n" + evr0Line + evr1Line);
    EXPECT_EQ(shellOutput("dbior drvKel 1"),
              "Driver: drvKel\n" + evr0Line + evr0Counts + evr1Line + evr1Counts);
    EXPECT_EQ(shellOutput("dbior drvKel 2"),
              "Driver: drvKel\n" + evr0Line + evr0Counts + evr0Asked + evr1Line + evr1Counts + evr1Asked);

    // A closed board keeps its line and counts; its registers are not read.
    ASSERT_EQ(iocshCmd("kelClose evr1"), 0);
    EXPECT_EQ(
        shellOutput("dbior drvKel 1"),
        "Driver: drvKel\n" + evr0Line + evr0Counts +
            "  evr1: /dev/kel-sim1 closed, descriptor scheme, 0 interrupts, 0 events, 0 FIFO overflows\n"
            "    0 violations, 0 heartbeats, events left in the FIFO at 0 interrupts, event clock 1000000 "
            "Hz\n");
  });
}

// A board opened as a guest (another program had enabled its interrupts):
// the health and the link name the guest, not a lost link, and dbior says
// that another program serves it; taken over, the board is served here
// again.
TEST(DeviceSupportReport, AGuestBoardIsNamedAsOneByTheHealthAndTheReport) {
  inOwnProcess([] {
    epicsEnvSet("EPICS_DB_INCLUDE_PATH", KEL_DB_DIR);
    Booted ioc;
    ASSERT_TRUE(ioc.start(KEL_DB_DIR "/kelExample.substitutions"));
    Client &ca = ioc.ca();
    const std::string open = std::string("kelOpen evr0 ") + kNode;
    ASSERT_EQ(iocshCmd("kelClose evr0"), 0);
    constexpr uint32_t kOthers = EVR_IRQ_IRQEN | EVR_IRQ_EVENT | EVR_IRQ_HB;
    kelsim_poke32(ioc.ioc.board(), KOFF(IrqEnable), kOthers);
    ASSERT_EQ(iocshCmd(open.c_str()), 0);
    struct State {
      const char *pv;
      long value;
      short severity;
    };
    const State guest[] = {{"KEL:Guest", 1, NO_ALARM},
                           {"KEL:Health", 11, MAJOR_ALARM}, // "Guest of another program"
                           {"KEL:LinkAlive", 5, INVALID_ALARM}};
    for (const State &st : guest) {
      SCOPED_TRACE(st.pv);
      EXPECT_TRUE(ca.awaitReal(st.pv, st.value));
      EXPECT_EQ(ca.getReal(st.pv).severity, st.severity);
    }
    EXPECT_EQ(ca.getText("KEL:Health"), "Guest of another program");
    EXPECT_EQ(shellOutput("dbior drvKel 0"),
              "Driver: drvKel\n  evr0: /dev/kel-sim0 open as a guest: another program serves its interrupts "
              "(IrqEnable " +
                  hex8(kOthers) + " at open), this one takes none\n");
    EXPECT_EQ(kelsim_peek32(ioc.ioc.board(), KOFF(IrqEnable)), kOthers);

    ASSERT_EQ(iocshCmd("kelClose evr0"), 0);
    ASSERT_EQ(iocshCmd((open + " takeover").c_str()), 0);
    EXPECT_TRUE(ca.awaitReal("KEL:Guest", 0));
    EXPECT_TRUE(ca.awaitReal("KEL:Health", 0));
    EXPECT_NE(ca.getReal("KEL:LinkAlive").value, 5);
    EXPECT_NE(shellOutput("dbior drvKel 0").find("  evr0: /dev/kel-sim0 open, descriptor scheme, "),
              std::string::npos);
  });
}

TEST(DeviceSupportReport, TheVersionCommandAndRecordGiveTheModulesVersion) {
  inOwnProcess([] {
    epicsEnvSet("EPICS_DB_INCLUDE_PATH", KEL_DB_DIR);
    Booted ioc;
    ASSERT_TRUE(ioc.start(KEL_DB_DIR "/kelExample.substitutions"));
    EXPECT_EQ(shellOutput("kelVersion"), "drvKel " KEL_TEST_VERSION "\n");
    EXPECT_EQ(ioc.ca().getText("KEL:Version"), KEL_TEST_VERSION);
  });
}

} // namespace
} // namespace kel::test
