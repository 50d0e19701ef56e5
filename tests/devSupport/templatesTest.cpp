// The templates, loaded with dbLoadTemplate from the example substitutions
// file: every record loads and resolves, the records that run at iocInit
// program the board, every setting before the receiver and the outputs go
// on, a put to a pulse generator's record reaches the board and its
// read-back, and an arrival processes its event code's records.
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

    // At iocInit: receiver and mapping RAM 0 on, the outputs off; codes 1 and 10 in
    // the FIFO and the log, 10 the heartbeat too, 20 in the FIFO; generator
    // 0 on code 1 (100 ticks late, 50 wide), generator 1 on code 10.
    const uint32_t control = kelsim_peek32(board, KOFF(Control));
    EXPECT_EQ(control & (EVR_CTRL_MSEN | EVR_CTRL_OUTEN | EVR_CTRL_MAPENA | EVR_CTRL_MAPSEL),
              EVR_CTRL_MSEN | EVR_CTRL_MAPENA);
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

// The boot's writes: where the receiver and the outputs went on (the first
// Control write that sets MSEN, OUTEN; none: the trace's length), and the
// last write of a setting: a word of the mapping RAM, a pulse generator, a
// prescaler, an output map, the timestamp divider or the counters' enable,
// or a Control write that changes a level bit other than those two.
struct BootOrder {
  size_t receiverOn, outputsOn, lastSetting;
};

BootOrder bootOrder(const std::vector<Access> &trace) {
  struct Area {
    size_t off, size;
  };
  const Area settings[] = {
      {KOFF(EvCntPresc), sizeof(uint32_t)},    {KOFF(Prescaler), sizeof(KelErRegs::Prescaler)},
      {KOFF(Pulse), sizeof(KelErRegs::Pulse)}, {KOFF(FPOutMap), KOFF(FPInMap) - KOFF(FPOutMap)},
      {KOFF(DiagCE), sizeof(uint32_t)},        {KOFF(MapRam), sizeof(KelErRegs::MapRam)},
  };
  constexpr uint32_t kSwitches = EVR_CTRL_MSEN | EVR_CTRL_OUTEN;
  BootOrder order{trace.size(), trace.size(), 0};
  uint32_t control = 0; // a fresh board's
  for (size_t i = 0; i < trace.size(); ++i) {
    const Access &a = trace[i];
    if (a.off == KOFF(Control)) {
      const auto now = static_cast<uint32_t>(a.value);
      if (a.write && ((now ^ control) & ~(kSwitches | EVR_CTRL_TRIGGERS)) != 0)
        order.lastSetting = i;
      if (a.write && (now & ~control & EVR_CTRL_MSEN) != 0 && order.receiverOn == trace.size())
        order.receiverOn = i;
      if (a.write && (now & ~control & EVR_CTRL_OUTEN) != 0 && order.outputsOn == trace.size())
        order.outputsOn = i;
      control = now & ~EVR_CTRL_TRIGGERS;
      continue;
    }
    for (const Area &s : settings)
      if (a.write && a.off >= s.off && a.off < s.off + s.size)
        order.lastSetting = i;
  }
  return order;
}

// At iocInit the example's settings (mapping RAM, pulse generators and
// their times) are all written before the receiver and the outputs are
// switched on.
TEST(DeviceSupportTemplates, TheBootWritesEverySettingBeforeTheReceiverAndTheOutputsGoOn) {
  inOwnProcess([] {
    epicsEnvSet("EPICS_DB_INCLUDE_PATH", KEL_DB_DIR);
    Ioc ioc;
    ASSERT_TRUE(ioc.boot(KEL_DB_DIR "/kelExample.substitutions", "OUTPUTS=1"));
    ASSERT_EQ(kelsim_trace_dropped(), 0u);
    const std::vector<Access> trace = takeTrace();
    const BootOrder order = bootOrder(trace);
    ASSERT_LT(order.receiverOn, trace.size()) << "the receiver never went on";
    ASSERT_LT(order.outputsOn, trace.size()) << "the outputs never went on";
    EXPECT_GT(order.lastSetting, 0u);
    EXPECT_LT(order.lastSetting, order.receiverOn) << testing::PrintToString(trace[order.lastSetting]);
    EXPECT_LT(order.lastSetting, order.outputsOn) << testing::PrintToString(trace[order.lastSetting]);
  });
}

// The receiver (with the mapping) and the outputs have a macro each; the
// outputs stay off unless theirs asks.
TEST(DeviceSupportTemplates, TheReceiverAndTheOutputsGoOnByTheirOwnMacros) {
  struct Case {
    const char *macros;
    uint32_t on; // of MSEN, MAPENA, OUTEN
  };
  const Case cases[] = {
      {"P=B:,BOARD=evr0", EVR_CTRL_MSEN | EVR_CTRL_MAPENA},
      {"P=B:,BOARD=evr0,OUTPUTS=1", EVR_CTRL_MSEN | EVR_CTRL_MAPENA | EVR_CTRL_OUTEN},
      {"P=B:,BOARD=evr0,ENABLE=0,OUTPUTS=1", EVR_CTRL_OUTEN},
      {"P=B:,BOARD=evr0,ENABLE=0", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.macros);
    inOwnProcess([&] {
      Ioc ioc;
      ASSERT_TRUE(ioc.boot(KEL_DB_DIR "/kelBoard.db", c.macros));
      EXPECT_EQ(kelsim_peek32(ioc.board(), KOFF(Control)) &
                    (EVR_CTRL_MSEN | EVR_CTRL_MAPENA | EVR_CTRL_OUTEN),
                c.on);
    });
  }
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

} // namespace
} // namespace kel::test
