// The templates, loaded with dbLoadTemplate from the example substitutions
// file: every record loads and resolves, the records that run at iocInit
// program the board, a put to a pulse generator's record reaches the board
// and its read-back, and an arrival processes its event code's records.
#include "iocHost.h"

#include <alarm.h>
#include <envDefs.h>

#include "kelsimEvents.h"

namespace kel::test {
namespace {

TEST(DeviceSupportTemplates, TheExampleSubstitutionsProgramAndRunTheBoard) {
  inOwnProcess([] {
    ErrlogCapture log;
    epicsEnvSet("EPICS_DB_INCLUDE_PATH", KEL_DB_DIR);
    Booted ioc;
    ASSERT_TRUE(ioc.start(KEL_DB_DIR "/kelExample.substitutions"));
    for (const std::string &m : log.messages())
      EXPECT_EQ(m.find("devKel"), std::string::npos) << m;
    const int board = ioc.ioc.board();

    // At iocInit: receiver, outputs and mapping RAM 0 on; codes 1 and 10 in
    // the FIFO and the log, 10 the heartbeat too, 20 in the FIFO; generator
    // 0 on code 1 (100 ticks late, 50 wide), generator 1 on code 10.
    const uint32_t control = kelsim_peek32(board, KOFF(Control));
    EXPECT_EQ(control & (EVR_CTRL_MSEN | EVR_CTRL_OUTEN | EVR_CTRL_MAPENA | EVR_CTRL_MAPSEL),
              EVR_CTRL_MSEN | EVR_CTRL_OUTEN | EVR_CTRL_MAPENA);
    EXPECT_EQ(kelsim_peek32(board, KOFF(MapRam[0][1].IntEvent)), EVR_MAP_SAVE | EVR_MAP_LOGEVT);
    EXPECT_EQ(kelsim_peek32(board, KOFF(MapRam[0][10].IntEvent)), EVR_MAP_SAVE | EVR_MAP_LOGEVT | EVR_MAP_HB);
    EXPECT_EQ(kelsim_peek32(board, KOFF(MapRam[0][20].IntEvent)), EVR_MAP_SAVE);
    EXPECT_EQ(kelsim_peek32(board, KOFF(MapRam[0][1].PulseTrigger)), 0x1u);
    EXPECT_EQ(kelsim_peek32(board, KOFF(MapRam[0][10].PulseTrigger)), 0x2u);
    EXPECT_EQ(kelsim_peek32(board, KOFF(Pulse[0].Delay)), 100u);
    EXPECT_EQ(kelsim_peek32(board, KOFF(Pulse[0].Width)), 50u);
    EXPECT_EQ(kelsim_peek32(board, KOFF(Pulse[0].Control)), EVR_PULSE_MAPTRIG | EVR_PULSE_ENA);

    Client &ca = ioc.ca();
    ASSERT_TRUE(ca.put("KEL:Pulse0:Delay", 250));
    EXPECT_EQ(kelsim_peek32(board, KOFF(Pulse[0].Delay)), 250u);
    EXPECT_EQ(ca.get("KEL:Pulse0:Delay-RB").value, 250);
    EXPECT_EQ(kelsim_peek32(board, KOFF(Pulse[0].Width)), 50u);

    Client::Monitor m;
    ASSERT_TRUE(ca.monitor({"KEL:Ev1:Count"}, m));
    kelsim_set_counters(board, 5000, 0);
    const int codes[] = {1};
    ASSERT_EQ(kelsim_receive_codes(board, codes, 1, 42), 1);
    ASSERT_TRUE(m.waitFor(2));
    EXPECT_EQ(m.updates()[1].value, 1);
    EXPECT_EQ(m.updates()[1].stamp, boardTime(5000, 42));
  });
}

// Every record of the example substitutions on a healthy board, just
// booted, holds a value out of alarm.
TEST(DeviceSupportTemplates, NoRecordOfAHealthyJustBootedBoardIsInAlarm) {
  inOwnProcess([] {
    epicsEnvSet("EPICS_DB_INCLUDE_PATH", KEL_DB_DIR);
    Booted ioc;
    ASSERT_TRUE(ioc.start(KEL_DB_DIR "/kelExample.substitutions"));
    EXPECT_EQ(recordsInAlarm(), std::vector<std::string>{});
  });
}

// An event code's macros set its time functions and heartbeat at iocInit,
// each its own bit beside SAVE; a record put to 0 clears its bit alone.
TEST(DeviceSupportTemplates, AnEventCodesMacrosSetItsFunctionsAtIocInit) {
  inOwnProcess([] {
    epicsEnvSet("EPICS_DB_INCLUDE_PATH", KEL_DB_DIR);
    Booted ioc;
    ASSERT_TRUE(ioc.start(KEL_TEST_DIR "/eventFunctions.substitutions"));
    const int board = ioc.ioc.board();
    struct Code {
      int code;
      const char *record;
      uint32_t bit;
    };
    const Code codes[] = {{112, "F:Ev112:Sec0", EVR_MAP_SEC0},
                          {113, "F:Ev113:Sec1", EVR_MAP_SEC1},
                          {114, "F:Ev114:TsClock", EVR_MAP_TSCLK},
                          {125, "F:Ev125:ResetTs", EVR_MAP_RESTS},
                          {126, "F:Ev126:ResetPresc", EVR_MAP_RESPRSC},
                          {122, "F:Ev122:Heartbeat", EVR_MAP_HB},
                          {2, nullptr, 0}};
    for (const Code &c : codes) {
      SCOPED_TRACE(c.code);
      const uint32_t at = KOFF(MapRam[0][0].IntEvent) + c.code * sizeof(MapRamItemStruct);
      EXPECT_EQ(kelsim_peek32(board, at), EVR_MAP_SAVE | c.bit);
      if (c.record == nullptr)
        continue;
      EXPECT_EQ(ioc.ca().get(c.record).value, 1);
      ASSERT_TRUE(ioc.ca().put(c.record, 0));
      EXPECT_EQ(kelsim_peek32(board, at), EVR_MAP_SAVE);
    }
  });
}

} // namespace
} // namespace kel::test
