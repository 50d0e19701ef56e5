// The templates, loaded with dbLoadTemplate from the example substitutions
// file: every record loads and resolves, the records that run at iocInit
// program the board, every setting before the receiver and the outputs go
// on, a put to a pulse generator's record reaches the board and its
// read-back, and an arrival processes its event code's records. The
// settings are tagged for the save-and-restore module and listed in the
// request files; restored values are what the boot writes.
// The database's own headers before Channel Access's (iocHost.h), whose
// field type names they would clash with.
#include <dbAccess.h>
#include <dbStaticLib.h>

#include "iocHost.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <alarm.h>
#include <envDefs.h>
#include <macLib.h>

#include "kelsimEvents.h"
#include "kelsimPulse.h"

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
    EXPECT_TRUE(ca.awaitReal("KEL:Pulse0:Delay-RB", 250));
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

// One register field and what it holds after the boot.
struct Held {
  uint32_t off;
  unsigned width; // bytes
  uint32_t mask, want;
};

uint32_t heldOn(int board, const Held &h) {
  return (h.width == 2 ? kelsim_peek16(board, h.off) : kelsim_peek32(board, h.off)) & h.mask;
}

// Values restored over the example's (template values and values that the
// records read back from the board alike) are what the boot writes, all
// before the receiver and the outputs go on; the times in microseconds
// follow the restored ticks and clock.
TEST(DeviceSupportTemplates, RestoredSettingsReachTheBoardInTheBootOrder) {
  inOwnProcess([] {
    struct Saved {
      const char *pv; // nullptr: a field that the others change
      const char *value;
      Held held;
    };
    const Saved saved[] = {
        {"KEL:Pulse0:Delay", "321", {KOFF(Pulse[0].Delay), 4, ~0u, 321}},
        {"KEL:Pulse0:Prescaler", "3", {KOFF(Pulse[0].Prescaler), 4, ~0u, 3}},
        {"KEL:Pulse0:Polarity", "1", {KOFF(Pulse[0].Control), 4, EVR_PULSE_NEG, EVR_PULSE_NEG}},
        {"KEL:Pulse1:Enable", "0", {KOFF(Pulse[1].Control), 4, EVR_PULSE_ENA, 0}},
        {"KEL:Pulse1:MapSet", "1", {KOFF(Pulse[1].Control), 4, EVR_PULSE_MAPSET, EVR_PULSE_MAPSET}},
        {"KEL:Pulse1:TriggerCode", "20", {KOFF(MapRam[0][20].PulseTrigger), 4, 0x2, 0x2}},
        {nullptr, nullptr, {KOFF(MapRam[0][10].PulseTrigger), 4, 0x2, 0}},
        {"KEL:Ev20:Led", "1", {KOFF(MapRam[0][20].IntEvent), 4, EVR_MAP_LED, EVR_MAP_LED}},
        {"KEL:Ev1:LogStop", "1", {KOFF(MapRam[0][1].IntEvent), 4, EVR_MAP_STOPLOG, EVR_MAP_STOPLOG}},
        {"KEL:Ev10:Heartbeat", "0", {KOFF(MapRam[0][10].IntEvent), 4, EVR_MAP_HB, 0}},
        {"KEL:FPOut1:Map", "7", {KOFF(FPOutMap[1]), 2, 0xFFFF, 7}},
        {"KEL:Prescaler0", "5", {KOFF(Prescaler[0]), 4, ~0u, 5}},
        {"KEL:TimestampDivider", "4", {KOFF(EvCntPresc), 4, ~0u, 4}},
        {"KEL:Forward", "1", {KOFF(Control), 4, EVR_CTRL_FWD, EVR_CTRL_FWD}},
        {"KEL:PrescalerPolarity", "1", {KOFF(Control), 4, EVR_CTRL_PRSCPOL, EVR_CTRL_PRSCPOL}},
        {"KEL:OutputEnable", "1", {KOFF(Control), 4, EVR_CTRL_OUTEN, EVR_CTRL_OUTEN}},
        {"KEL:ClockHz", "2000000", {0, 4, 0, 0}}, // in the board table: the times below
    };
    whereRestored([&] {
      for (const Saved &v : saved)
        if (v.pv != nullptr)
          restoreField(v.pv, v.value);
    });
    epicsEnvSet("EPICS_DB_INCLUDE_PATH", KEL_DB_DIR);
    Booted ioc;
    ASSERT_TRUE(ioc.start(KEL_DB_DIR "/kelExample.substitutions"));
    ASSERT_EQ(kelsim_trace_dropped(), 0u);
    const std::vector<Access> trace = takeTrace();
    for (const Saved &v : saved)
      EXPECT_EQ(heldOn(ioc.ioc.board(), v.held), v.held.want) << (v.pv ? v.pv : "") << " " << v.held.off;
    const BootOrder order = bootOrder(trace);
    EXPECT_LT(order.lastSetting, order.receiverOn) << testing::PrintToString(trace[order.lastSetting]);
    EXPECT_LT(order.lastSetting, order.outputsOn) << testing::PrintToString(trace[order.lastSetting]);

    // 321 ticks at 2 MHz, in steps of 3.
    Client &ca = ioc.ca();
    EXPECT_DOUBLE_EQ(ca.getReal("KEL:Pulse0:DelayTime").value, 160.5);
    EXPECT_DOUBLE_EQ(ca.getReal("KEL:Pulse0:DelayTime-RB").value, 160.5);
    EXPECT_DOUBLE_EQ(ca.getReal("KEL:Pulse0:PrescDelayTime-RB").value, 481.5);
    EXPECT_EQ(recordsInAlarm(), std::vector<std::string>{});
  });
}

// Without a restore, the settings that their records read back from the
// board at init are written back as the board held them.
TEST(DeviceSupportTemplates, SettingsReadBackAtInitAreWrittenBackAsTheBoardHeldThem) {
  inOwnProcess([] {
    struct Kept {
      const char *pv;
      long value;
      Held held;
    };
    const Kept kept[] = {
        {"KEL:Pulse0:Polarity", 1, {KOFF(Pulse[0].Control), 4, EVR_PULSE_NEG, EVR_PULSE_NEG}},
        {"KEL:Ev1:LogStop", 1, {KOFF(MapRam[0][1].IntEvent), 4, EVR_MAP_STOPLOG, EVR_MAP_STOPLOG}},
        {"KEL:FPOut1:Map", 9, {KOFF(FPOutMap[1]), 2, 0xFFFF, 9}},
        {"KEL:Prescaler0", 6, {KOFF(Prescaler[0]), 4, ~0u, 6}},
        {"KEL:TimestampDivider", 4, {KOFF(EvCntPresc), 4, ~0u, 4}},
        {"KEL:Forward", 1, {KOFF(Control), 4, EVR_CTRL_FWD, EVR_CTRL_FWD}},
    };
    Booted ioc;
    beforeRecordsInit([&] {
      const int board = ioc.ioc.board();
      for (const Kept &k : kept) {
        const uint32_t now = heldOn(board, {k.held.off, k.held.width, ~0u, 0});
        if (k.held.width == 2)
          kelsim_poke16(board, k.held.off, static_cast<uint16_t>((now & ~k.held.mask) | k.held.want));
        else
          kelsim_poke32(board, k.held.off, (now & ~k.held.mask) | k.held.want);
      }
    });
    epicsEnvSet("EPICS_DB_INCLUDE_PATH", KEL_DB_DIR);
    ASSERT_TRUE(ioc.start(KEL_DB_DIR "/kelExample.substitutions"));
    for (const Kept &k : kept) {
      EXPECT_EQ(heldOn(ioc.ioc.board(), k.held), k.held.want) << k.pv;
      EXPECT_EQ(ioc.ca().get(k.pv).value, k.value) << k.pv;
    }
  });
}

// The codes of mapping RAM 0 that trigger generator n.
std::vector<int> triggering(int board, int n) {
  std::vector<int> codes;
  for (int code = 1; code <= 255; ++code) {
    const size_t entry = KOFF(MapRam[0]) + code * sizeof(MapRamItemStruct);
    const uint32_t word = kelsim_peek32(board, entry + offsetof(MapRamItemStruct, PulseTrigger));
    if ((word & 1u << n) != 0)
      codes.push_back(code);
  }
  return codes;
}

// A board keeps its mapping RAM over an IOC's restart (here a simulated
// board shared through a file, kept across two boots): at init a
// TriggerCode record clears its generator's trigger bit in every code, the
// one it set in the run before and a console command's alike, so that only
// the code it names triggers the generator; another generator's bits stay.
TEST(DeviceSupportTemplates, TriggerCodeAloneTriggersItsGeneratorAfterARestart) {
  const std::string shared = testing::TempDir() + "kelTrigger" + std::to_string(getpid()) + ".boards";
  // The test's process sets them, the boots' processes take them.
  const bool sets = getenv("KELSIM_SHARED") == nullptr;
  if (sets) {
    setenv("KELSIM_SHARED", shared.c_str(), 1);
    setenv("KELSIM_NODES", kNode, 1);
  }
  epicsEnvSet("EPICS_DB_INCLUDE_PATH", KEL_DB_DIR);
  inOwnProcess([] {
    Ioc ioc;
    ASSERT_TRUE(ioc.boot(KEL_DB_DIR "/kelExample.substitutions"));
    ASSERT_EQ(iocshCmd("kelSetPulseMap evr0 0 30 0 -1 -1"), 0);
    ASSERT_EQ(iocshCmd("kelSetPulseMap evr0 0 30 2 -1 -1"), 0);
    EXPECT_EQ(triggering(ioc.board(), 0), (std::vector<int>{1, 30}));
  });
  inOwnProcess([] {
    Booted ioc;
    ioc.ioc.keepBoards = true;
    ASSERT_TRUE(ioc.start(KEL_DB_DIR "/kelExample.substitutions"));
    const int board = ioc.ioc.board();
    EXPECT_EQ(triggering(board, 0), std::vector<int>{1});
    ASSERT_TRUE(ioc.ca().put("KEL:Pulse0:TriggerCode", 20));
    EXPECT_EQ(triggering(board, 0), std::vector<int>{20});
    EXPECT_EQ(triggering(board, 2), std::vector<int>{30});
  });
  if (sets) {
    unsetenv("KELSIM_SHARED");
    unsetenv("KELSIM_NODES");
    std::remove(shared.c_str());
  }
}

// ---- the request files -------------------------------------------------------

std::string fileText(const std::string &path) {
  std::ifstream in(path);
  if (!in)
    ADD_FAILURE() << "cannot read " << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files of the Db folder that the module installs (its Makefile's
// "DB += <name>" lines) whose names end in one of the extensions, a regex
// alternation.
std::vector<std::string> installedFiles(const std::string &extensions) {
  const std::regex installed("DB \\+= (\\w+\\.(" + extensions + "))");
  std::vector<std::string> files;
  for (const std::string &line : linesOf(fileText(KEL_DB_DIR "/Makefile"))) {
    std::smatch m;
    if (std::regex_match(line, m, installed))
      files.push_back(m[1]);
  }
  return files;
}
std::vector<std::string> templateFiles() { return installedFiles("db|template"); }

// "record.FIELD" of each field that a template's records tag for saving
// (info autosaveFields), macros unexpanded.
std::multiset<std::string> taggedInTemplates() {
  const std::regex record(R"re(^record\(\w+, "([^"]+)"\))re");
  const std::regex tag(R"re(^\s*info\(autosaveFields, "([^"]*)"\))re");
  std::multiset<std::string> tagged;
  for (const std::string &t : templateFiles()) {
    std::istringstream in(fileText(KEL_DB_DIR "/" + t));
    std::string name;
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
      if (std::regex_search(line, m, record))
        name = m[1];
      else if (std::regex_search(line, m, tag)) {
        std::istringstream fields(m[1].str());
        for (std::string f; fields >> f;)
          tagged.insert(name + "." + f);
      }
    }
  }
  return tagged;
}

// The PVs that a request file names ("record.FIELD", VAL when it names
// none) and the files it includes, with their macros.
struct Request {
  std::vector<std::string> pvs;
  std::vector<std::pair<std::string, std::string>> includes;
};

Request readRequest(const std::string &name) {
  Request r;
  std::istringstream in(fileText(std::string(KEL_DB_DIR "/") + name));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string first, rest;
    if (!(words >> first) || first[0] == '#')
      continue;
    if (first == "file") {
      words >> first >> rest;
      r.includes.emplace_back(first, rest);
    } else {
      r.pvs.push_back(first.find('.') == std::string::npos ? first + ".VAL" : first);
    }
  }
  return r;
}

std::vector<std::string> requestFiles() { return installedFiles("req"); }

// The request files that the module installs name each tagged field of
// the templates once, and nothing else; the switches of the receiver, the
// mapping and the outputs (the records that the macros ENABLE and OUTPUTS
// set) have a file of their own.
TEST(DeviceSupportTemplates, TheRequestFilesNameExactlyTheTaggedFields) {
  std::multiset<std::string> named;
  std::set<std::string> switchesNamed;
  for (const std::string &f : requestFiles()) {
    const Request r = readRequest(f);
    named.insert(r.pvs.begin(), r.pvs.end());
    if (f == "kelEnables.req")
      switchesNamed.insert(r.pvs.begin(), r.pvs.end());
  }
  const std::multiset<std::string> tagged = taggedInTemplates();
  EXPECT_FALSE(tagged.empty());
  EXPECT_EQ(named, tagged);

  std::set<std::string> switches;
  const std::regex record(R"re(^record\(\w+, "([^"]+)"\))re");
  const std::regex byMacro(R"re(field\(VAL, "\$\((ENABLE|OUTPUTS)=)re");
  std::istringstream board(fileText(KEL_DB_DIR "/kelBoard.db"));
  std::string name;
  for (std::string line; std::getline(board, line);) {
    std::smatch m;
    if (std::regex_search(line, m, record))
      name = m[1];
    else if (std::regex_search(line, byMacro))
      switches.insert(name + ".VAL");
  }
  EXPECT_EQ(switches.size(), 3u);
  EXPECT_EQ(switchesNamed, switches);
}

// Expands a request file with macros into the PVs it names, its includes
// with theirs.
void expandRequest(const std::string &name, const std::string &macros, std::multiset<std::string> &pvs) {
  MAC_HANDLE *mac = nullptr;
  char **pairs = nullptr;
  if (macCreateHandle(&mac, nullptr) != 0 || macParseDefns(mac, macros.c_str(), &pairs) < 0) {
    ADD_FAILURE() << "bad macros " << macros;
    return;
  }
  macInstallMacros(mac, pairs);
  free(pairs);
  const auto expand = [mac](const std::string &text) {
    char out[512];
    if (macExpandString(mac, text.c_str(), out, sizeof out) < 0)
      ADD_FAILURE() << "undefined macros in " << text;
    return std::string(out);
  };
  const Request r = readRequest(name);
  for (const std::string &pv : r.pvs)
    pvs.insert(expand(pv));
  for (const auto &[file, theirs] : r.includes)
    expandRequest(file, expand(theirs), pvs);
  macDeleteHandle(mac);
}

// The example's request file, with the switches' file, names exactly the
// fields that the example IOC's records tag.
TEST(DeviceSupportTemplates, TheExampleRequestFileNamesTheExampleIocsTaggedFields) {
  inOwnProcess([] {
    epicsEnvSet("EPICS_DB_INCLUDE_PATH", KEL_DB_DIR);
    Ioc ioc;
    ASSERT_TRUE(ioc.boot(KEL_DB_DIR "/kelExample.substitutions"));
    const std::vector<std::string> fields = taggedFields("autosaveFields");
    const std::multiset<std::string> tagged(fields.begin(), fields.end());
    std::multiset<std::string> named;
    expandRequest("kelExample.req", "P=KEL:", named);
    expandRequest("kelEnables.req", "P=KEL:", named);
    EXPECT_FALSE(tagged.empty());
    EXPECT_EQ(named, tagged);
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

// An event code's name heads its records' DESC and is in its Name record,
// cut to what each field holds at a whole character; the records' DESC
// without a name name the code.
TEST(DeviceSupportTemplates, AnEventCodesNameIsInItsRecordsCutToTheirFields) {
  inOwnProcess([] {
    epicsEnvSet("EPICS_DB_INCLUDE_PATH", KEL_DB_DIR);
    Booted ioc;
    ASSERT_TRUE(ioc.start(KEL_TEST_DIR "/eventFunctions.substitutions"));
    const std::string cut(39, 'A'); // the 40th byte is the first of a character
    EXPECT_EQ(ioc.ca().getText("F:Ev2:Name"), cut);
    EXPECT_EQ(ioc.ca().getText("F:Ev2:Count.DESC"), cut);
    EXPECT_EQ(ioc.ca().getText("F:Ev112:Count.DESC"), "Code 112: arrivals");
    EXPECT_EQ(ioc.ca().getText("F:Ev112:Name"), "Code 112");
  });
}

// The outputs' names of the release before (lower-case groups) are the same
// records, for one release.
TEST(DeviceSupportTemplates, TheOutputsNamesOfTheReleaseBeforeAreTheirAliases) {
  inOwnProcess([] {
    epicsEnvSet("EPICS_DB_INCLUDE_PATH", KEL_DB_DIR);
    Booted ioc;
    ASSERT_TRUE(ioc.start(KEL_DB_DIR "/kelExample.substitutions"));
    ASSERT_TRUE(ioc.ca().put("KEL:fpOut1:Map", 5));
    EXPECT_EQ(kelsim_peek16(ioc.ioc.board(), KOFF(FPOutMap[1])), 5);
    EXPECT_EQ(ioc.ca().get("KEL:FPOut1:Map").value, 5);
    EXPECT_TRUE(ioc.ca().awaitReal("KEL:fpOut1:Map-RB", 5));
  });
}

// Every record an operator sees (all but the internal ones, whose names end
// in _) says what it is.
TEST(DeviceSupportTemplates, EveryRecordOfTheExampleHasADescription) {
  inOwnProcess([] {
    epicsEnvSet("EPICS_DB_INCLUDE_PATH", KEL_DB_DIR);
    Booted ioc;
    ASSERT_TRUE(ioc.start(KEL_DB_DIR "/kelExample.substitutions"));
    EXPECT_EQ(ioc.ca().getText("KEL:Ev10:Count.DESC"), "Heartbeat: arrivals");
    std::vector<std::string> without;
    DBENTRY entry;
    dbInitEntry(pdbbase, &entry);
    for (long rt = dbFirstRecordType(&entry); rt == 0; rt = dbNextRecordType(&entry))
      for (long r = dbFirstRecord(&entry); r == 0; r = dbNextRecord(&entry)) {
        const std::string name = dbGetRecordName(&entry);
        const auto *prec = static_cast<const dbCommon *>(entry.precnode->precord);
        if (!dbIsAlias(&entry) && name.back() != '_' && prec->desc[0] == '\0')
          without.push_back(name);
      }
    dbFinishEntry(&entry);
    EXPECT_EQ(without, std::vector<std::string>{});
  });
}

// The templates of the inputs, CML outputs, bus bits, prescalers' masks and
// board-wide words start with the board's values and write them back as
// held; a delay module, which cannot be read, is switched on and loaded
// with its macros' delays.
TEST(DeviceSupportTemplates, BoardFunctionTemplatesKeepTheBoardsWordsAndLoadTheDelayModule) {
  inOwnProcess([] {
    struct Kept {
      const char *pv;
      long value;
      uint32_t off;
      int width;
      uint32_t word;
    };
    const Kept kept[] = {
        {"F:FPIn3:ExtEvent", 0x41, KOFF(FPInMap[3]), 4, 0x3D112241},
        {"F:FPIn3:BackEvent-RB", 0x22, KOFF(FPInMap[3]), 4, 0x3D112241},
        {"F:FPIn3:BackDBus", 0x11, KOFF(FPInMap[3]), 4, 0x3D112241},
        {"F:FPIn3:ExtEdge", 1, KOFF(FPInMap[3]), 4, 0x3D112241},
        {"F:FPIn3:ExtLevel", 1, KOFF(FPInMap[3]), 4, 0x3D112241},
        {"F:FPIn3:BackEdge", 0, KOFF(FPInMap[3]), 4, 0x3D112241},
        {"F:FPIn3:BackLevel-RB", 1, KOFF(FPInMap[3]), 4, 0x3D112241},
        {"F:FPIn3:EdgeSens", 1, KOFF(FPInMap[3]), 4, 0x3D112241},
        {"F:FPIn3:LevelSens", 1, KOFF(FPInMap[3]), 4, 0x3D112241},
        {"F:Cml2:Mode", 0x0800, KOFF(CML[2].Control), 2, 0x0801},
        {"F:Cml2:Enable-RB", 1, KOFF(CML[2].Control), 2, 0x0801},
        {"F:Cml2:FineDelay", 77, KOFF(FineDelay[2]), 4, 77},
        {"F:DBus5:Trig", 0x30, KOFF(DBusTrig[5]), 4, 0x30},
        {"F:Prescaler4:Trig-RB", 0x12, KOFF(PrescalerTrig[4]), 4, 0x12},
        {"F:FracDiv", 0x0891C, KOFF(FracDiv), 4, 0x0891C},
        {"F:TimestampDBus", 1, KOFF(Control), 4, EVR_CTRL_DSDBUS},
        {"F:TimestampDBus-RB", 1, KOFF(Control), 4, EVR_CTRL_DSDBUS},
        {"F:PulseIrqMap-RB", 3, KOFF(PulseIrqMap), 4, 3},
    };
    Booted ioc;
    beforeRecordsInit([&] {
      for (const Kept &k : kept) {
        if (k.width == 2)
          kelsim_poke16(ioc.ioc.board(), k.off, static_cast<uint16_t>(k.word));
        else
          kelsim_poke32(ioc.ioc.board(), k.off, k.word);
      }
    });
    epicsEnvSet("EPICS_DB_INCLUDE_PATH", KEL_DB_DIR);
    ASSERT_TRUE(ioc.start(KEL_TEST_DIR "/boardFunctions.substitutions"));
    const int board = ioc.ioc.board();
    for (const Kept &k : kept) {
      SCOPED_TRACE(k.pv);
      EXPECT_EQ(k.width == 2 ? kelsim_peek16(board, k.off) : kelsim_peek32(board, k.off), k.word);
      const Client::Value v = ioc.ca().get(k.pv);
      EXPECT_EQ(v.value, k.value);
      EXPECT_EQ(v.severity, NO_ALARM);
    }
    EXPECT_EQ(kelsim_univdly_disabled(board, 0), 0);
    const size_t n = kelsim_univdly_latches(board, 0);
    ASSERT_GE(n, 3u);
    kelsim_univdly_latch load{};
    ASSERT_EQ(kelsim_univdly_latch_get(board, 0, n - 2, &load), 0);
    EXPECT_EQ(load.word, 0xA53A92u); // delays 291 (0x123) and 677 (0x2A5)
    EXPECT_EQ(ioc.ca().get("F:UnivDly0:Enable-RB").value, 1);
    EXPECT_EQ(ioc.ca().get("F:GpioDir-RB").value, 0xFF);
  });
}

} // namespace
} // namespace kel::test
