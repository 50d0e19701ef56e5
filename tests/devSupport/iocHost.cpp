// iocHost.cpp - the tests' IOC start-up, as a start-up script would run it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <alarm.h>
#include <dbAccess.h>
#include <dbLock.h>
#include <dbStaticLib.h>
#include <envDefs.h>
#include <initHooks.h>
extern "C" {
#include <dbLoadTemplate.h>
}
#include <iocInit.h>
#include <iocsh.h>

#include <gtest/gtest.h>

#include "iocBoot.h"
#include "iocHost.h"
#include "kelsim.h"
#include "simBoard.h"

// In the registration code generated from the IOC's database definition.
extern "C" int devTestIoc_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace kel::test {

namespace {

// A port that is free for both TCP and UDP on the loopback address now. It
// lies below the kernel's ephemeral ports (32768 on), which bind() would
// pick: one of those may at once become another program's client socket,
// and the IOC's server, unable to bind it, would stop in its iocInit. Above
// the fixed blocks of the tests that start an IOC (15000 to 24999).
int freePort() {
  // The modulo gives 0 to 7767, so the ports tried run from 25000 to 32767.
  constexpr int kFirst = 25000, kCount = 32768 - kFirst;
  // Static, so the second call in caOnLoopback goes on with the sequence instead of starting it
  // again; the process id in the seed makes programs started in the same second begin at different
  // ports.
  static std::mt19937 pick(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
  for (;;) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(kFirst + static_cast<int>(pick() % kCount)));
    const int tcp = socket(AF_INET, SOCK_STREAM, 0);
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    // Both sockets are open at once, so one number has to serve TCP and UDP together; a port taken
    // for either is dropped and another drawn.
    const bool ok = bind(tcp, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
                    bind(udp, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    // Closed on success too, as the IOC's server has to bind the port itself.
    close(udp);
    close(tcp);
    if (ok)
      return ntohs(a.sin_port);
  }
}

} // namespace

void caOnLoopback() {
  // The one server port goes to both the client's and the server's setting below, which is how the
  // two find each other.
  const std::string server = std::to_string(freePort());
  const std::string repeater = std::to_string(freePort());
  const std::pair<const char *, std::string> settings[] = {
      {"EPICS_CA_ADDR_LIST", "127.0.0.1"},       {"EPICS_CA_AUTO_ADDR_LIST", "NO"},
      {"EPICS_CAS_INTF_ADDR_LIST", "127.0.0.1"}, {"EPICS_CAS_BEACON_ADDR_LIST", "127.0.0.1"},
      {"EPICS_CAS_AUTO_BEACON_ADDR_LIST", "NO"}, {"EPICS_CA_SERVER_PORT", server},
      {"EPICS_CAS_SERVER_PORT", server},         {"EPICS_CA_REPEATER_PORT", repeater},
  };
  // These must stand before iocInit starts the server and before a Client creates its context, so
  // boot calls this function first.
  for (const auto &[name, value] : settings)
    epicsEnvSet(name, value.c_str());
}

bool Ioc::boot(const char *db, const char *macros, int boards) {
  caOnLoopback();
  if (!keepBoards)
    kelsim_reset();
  // The order matters: loading the definition fills pdbbase, which the registration then reads,
  // and a failed load skips the registration.
  if (dbLoadDatabase(KEL_TEST_IOC_DBD, nullptr, nullptr) != 0 ||
      devTestIoc_registerRecordDeviceDriver(pdbbase) != 0) {
    ADD_FAILURE() << "the IOC's database definition " << KEL_TEST_IOC_DBD << " does not load";
    return false;
  }
  // Boards beyond kMaxBoards are silently left out: boards = 3 opens evr0 and evr1 only. An entry
  // not opened here keeps its earlier value, -1 at first.
  for (int n = 0; n < boards && n < kMaxBoards; ++n) {
    const std::string node = "/dev/kel-sim" + std::to_string(n);
    boards_[n] = kelsim_add_node(node.c_str());
    // For n = 1 the command is "kelOpen evr1 /dev/kel-sim1".
    if (iocshCmd(("kelOpen evr" + std::to_string(n) + " " + node).c_str()) != 0) {
      ADD_FAILURE() << "kelOpen of " << node << " failed";
      return false;
    }
  }
  // At 1000000 ticks a second one tick is 1000 ns, the factor boardTime uses; 631152000 is the
  // EPICS epoch (start of 1990) in POSIX seconds. The two must change together with boardTime.
  if (iocshCmd("kelTimeConfig evr0 1000000 631152000") != 0) {
    ADD_FAILURE() << "kelTimeConfig failed";
    return false;
  }
  const std::string path(db);
  const bool subst = path.ends_with(".substitutions");
  if ((subst ? dbLoadTemplate(db, macros) : dbLoadRecords(db, macros)) != 0) {
    ADD_FAILURE() << "loading " << db << " failed";
    return false;
  }
  // The functions queued by atInitHook run inside this call, so they must be queued before boot.
  if (iocInit() != 0) {
    ADD_FAILURE() << "iocInit failed";
    return false;
  }
  return true;
}

namespace {

// What runs once, in the next boot, at an init hook's state.
struct Pending {
  initHookState state;
  std::function<void()> f;
};
std::vector<Pending> pending;

// Called by iocInit at each state it reaches. The exchange empties the entry before its function
// runs, so a later boot finds nothing to repeat. A queued function must not queue another:
// push_back could move the vector under this loop.
void runPending(initHookState state) {
  for (Pending &p : pending)
    if (p.state == state && p.f)
      std::exchange(p.f, nullptr)();
}

// The static registers the hook on the first call only; a second registration would serve no
// purpose, as runPending walks the whole list.
void atInitHook(initHookState state, std::function<void()> f) {
  static const bool registered = initHookRegister(runPending) == 0;
  if (!registered)
    ADD_FAILURE() << "the init hook was not registered";
  pending.push_back({state, std::move(f)});
}

} // namespace

// Within a boot these three run in the order beforeRecordsInit, whereRestored, beforeRunning,
// whatever order they were queued in.
void beforeRunning(std::function<void()> f) { atInitHook(initHookAfterIocBuilt, std::move(f)); }
void beforeRecordsInit(std::function<void()> f) { atInitHook(initHookAfterInitDevSup, std::move(f)); }
void whereRestored(std::function<void()> f) { atInitHook(initHookAfterInitDatabase, std::move(f)); }

// With an unknown name record_ stays null, so the destructor unlocks nothing. The lock covers the
// record's whole lock set, so records linked to it may wait as well.
HeldRecord::HeldRecord(const char *pv) {
  DBADDR addr;
  if (dbNameToAddr(pv, &addr) != 0) {
    ADD_FAILURE() << "no record " << pv;
    return;
  }
  record_ = addr.precord;
  dbScanLock(addr.precord);
}

// The scan lock belongs to a thread, so the object must end on the thread that made it.
HeldRecord::~HeldRecord() {
  if (record_ != nullptr)
    dbScanUnlock(static_cast<dbCommon *>(record_));
}

void restoreField(const char *pv, const char *value) {
  DBADDR addr;
  // dbPut converts the text to the field's type; dbPutField could process the record as well.
  if (dbNameToAddr(pv, &addr) != 0 || dbPut(&addr, DBR_STRING, value, 1) != 0)
    ADD_FAILURE() << "cannot restore " << pv;
}

std::vector<std::string> taggedFields(const char *tag) {
  std::vector<std::string> tagged;
  DBENTRY entry;
  dbInitEntry(pdbbase, &entry);
  for (long type = dbFirstRecordType(&entry); type == 0; type = dbNextRecordType(&entry))
    for (long r = dbFirstRecord(&entry); r == 0; r = dbNextRecord(&entry))
      if (dbFindInfo(&entry, tag) == 0) {
        // The info string is split at white space: "VAL HIHI" on record r gives "r.VAL" and
        // "r.HIHI".
        std::istringstream fields(dbGetInfoString(&entry));
        for (std::string f; fields >> f;)
          tagged.push_back(std::string(dbGetRecordName(&entry)) + "." + f);
      }
  dbFinishEntry(&entry);
  return tagged;
}

// dbGetField takes the record's lock again, which works only on the thread that already holds it.
// The bare record name means VAL. A failed read returns -1 along with the test failure.
long HeldRecord::value() const {
  DBADDR addr;
  epicsInt32 v = -1;
  if (record_ == nullptr || dbNameToAddr(static_cast<dbCommon *>(record_)->name, &addr) != 0 ||
      dbGetField(&addr, DBR_LONG, &v, nullptr, nullptr, nullptr) != 0)
    ADD_FAILURE() << "VAL not read";
  return v;
}

std::vector<std::string> recordsInAlarm() {
  std::vector<std::string> inAlarm;
  DBENTRY entry;
  dbInitEntry(pdbbase, &entry);
  for (long type = dbFirstRecordType(&entry); type == 0; type = dbNextRecordType(&entry))
    for (long r = dbFirstRecord(&entry); r == 0; r = dbNextRecord(&entry)) {
      auto *prec = static_cast<dbCommon *>(entry.precnode->precord);
      dbScanLock(prec);
      // Both are copied under one lock, so the pair comes from the same moment and not from either
      // side of a processing.
      const epicsEnum16 stat = prec->stat, sevr = prec->sevr;
      dbScanUnlock(prec);
      if (sevr != NO_ALARM)
        inAlarm.push_back(std::string(prec->name) + ": " + epicsAlarmConditionStrings[stat] + " " +
                          epicsAlarmSeverityStrings[sevr]);
    }
  dbFinishEntry(&entry);
  return inAlarm;
}

} // namespace kel::test
