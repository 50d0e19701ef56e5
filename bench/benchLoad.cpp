// benchLoad.cpp - the example IOC's records under a load of FIFO events:
// what is processed, what is counted lost, and what each processed event
// costs.
//
//   benchLoad DBD DB_DIR CAMONITOR RESULTS
//
// An IOC in this program (database definition DBD: base with the Channel
// Access server, the library, the console, the device support and this
// program's stamp device) loads the example substitutions of DB_DIR on the
// simulated board "evr0" (the node KELSIM_NODES names). The receiver stays
// off at iocInit, so that the feed of the environment's sequence
// (KELSIM_EVENTS and KELSIM_EVENT_RATE: code 1, stored in the FIFO) waits;
// four CAMONITOR processes watch KEL:Ev1:Count, and once the four are
// subscribed the receiver goes on and the feed runs. KEL:Ev1:Count
// forward-links a longout of the stamp device that counts the record's
// processings. When the feed has ended and the IOC has taken and processed
// all it will, the program writes one line to RESULTS:
//
//   load OFFERED TAKEN DELIVERED LOST_QUEUE FF PROCESSINGS SHOWN NS CPU_NS
//        RSS_START_KB RSS_END_KB THREADS_START THREADS_END
//
// OFFERED is the feed's own count of the events the board received; TAKEN
// the events the table's handler took out of the FIFO; DELIVERED and
// LOST_QUEUE the arrivals the records' queue processed and lost, SHOWN its
// processings of a code's last arrival after losses; FF the interrupts that
// found the FIFO full; PROCESSINGS the record's processings, counted by the
// stamp device; NS the time from the receiver going on to the last
// processing; CPU_NS the process's processor time in that span. It exits
// with 1 when the counts do not add up: TAKEN = DELIVERED + LOST_QUEUE,
// PROCESSINGS = DELIVERED + SHOWN, and OFFERED = TAKEN unless the FIFO
// overflowed (the board counts no event it dropped, only the FF flag).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#define USE_TYPED_RSET
#include <dbAccess.h>
#include <dbStaticLib.h>
#include <devSup.h>
#include <ellLib.h>
#include <envDefs.h>
#include <epicsExport.h>
#include <iocInit.h>
#include <iocsh.h>
#include <longoutRecord.h>

#include "devKelBoard.h"
#include "kelBoards.h"
#include "kelsim.h"
#include "kelsimSequence.h"

extern "C" int benchLoad_registerRecordDeviceDriver(struct dbBase *pdbbase);
extern char **environ;

namespace {

constexpr int kMonitors = 4;
constexpr double kSubscribeSeconds = 20;
constexpr double kSettledSeconds = 0.3; // nothing taken or processed for that long: done
constexpr double kPollSeconds = 0.01;
constexpr double kTimeoutSeconds = 120;

int64_t nowNs(clockid_t clock = CLOCK_MONOTONIC) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::atomic<uint64_t> processings{0};
std::atomic<int64_t> lastProcessedAt{0};

long stampInit(dbCommon *) { return 0; }
long stampWrite(longoutRecord *) {
  lastProcessedAt.store(nowNs(), std::memory_order_relaxed);
  processings.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

struct StampDset {
  typed_dset common;
  long (*write)(longoutRecord *);
};

// The example's receiver off at iocInit; its count forward-links the stamp.
const char kDatabase[] = "record(bo, \"KEL:Enable\") { field(VAL, \"0\") }\n"
                         "record(longin, \"KEL:Ev1:Count\") { field(FLNK, \"Load:Stamp\") }\n"
                         "record(longout, \"Load:Stamp\") { field(DTYP, \"LoadStamp\") }\n";

// A field of /proc/self/status ("VmRSS", "Threads").
long procStatus(const char *field) {
  FILE *f = fopen("/proc/self/status", "r");
  if (f == nullptr)
    return -1;
  char line[256];
  long value = -1;
  const size_t n = strlen(field);
  while (fgets(line, sizeof line, f) != nullptr)
    if (strncmp(line, field, n) == 0 && line[n] == ':')
      value = strtol(line + n + 1, nullptr, 10);
  fclose(f);
  return value;
}

int64_t cpuNs() { return nowNs(CLOCK_PROCESS_CPUTIME_ID); }

void pause(double seconds) {
  const timespec t = {static_cast<time_t>(seconds),
                      static_cast<long>((seconds - static_cast<long>(seconds)) * 1e9)};
  nanosleep(&t, nullptr);
}

// The record's subscriptions (a camonitor makes one when it connects).
int subscriptions(const char *record) {
  DBADDR addr;
  if (dbNameToAddr(record, &addr) != 0)
    return -1;
  dbScanLock(addr.precord);
  const int n = ellCount(&addr.precord->mlis);
  dbScanUnlock(addr.precord);
  return n;
}

} // namespace

extern "C" {
StampDset devLoadStamp = {{5, nullptr, nullptr, stampInit, nullptr}, stampWrite};
}
epicsExportAddress(dset, devLoadStamp);

int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: benchLoad DBD DB_DIR CAMONITOR RESULTS\n");
    return 2;
  }
  const char *nodes = getenv("KELSIM_NODES");
  if (nodes == nullptr || strchr(nodes, ',') != nullptr) {
    fprintf(stderr, "benchLoad: KELSIM_NODES names the one board\n");
    return 2;
  }
  const int board = kelsim_node_board(nodes);
  char dbPath[] = "/tmp/benchLoadXXXXXX";
  const int dbFd = mkstemp(dbPath);
  if (board < 0 || dbFd < 0 ||
      write(dbFd, kDatabase, sizeof kDatabase - 1) != static_cast<ssize_t>(sizeof kDatabase - 1))
    return 1;
  close(dbFd);
  const std::string dbDir = argv[2];
  epicsEnvSet("EPICS_DB_INCLUDE_PATH", dbDir.c_str());
  if (dbLoadDatabase(argv[1], nullptr, nullptr) != 0 || benchLoad_registerRecordDeviceDriver(pdbbase) != 0 ||
      iocshCmd(("kelOpen evr0 " + std::string(nodes)).c_str()) != 0 ||
      iocshCmd(("dbLoadTemplate " + dbDir + "/kelExample.substitutions").c_str()) != 0 ||
      dbLoadRecords(dbPath, nullptr) != 0 || iocInit() != 0)
    return 1;
  unlink(dbPath);
  const long rssStart = procStatus("VmRSS"), threadsStart = procStatus("Threads");

  pid_t monitors[kMonitors];
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  char *monitorArgv[] = {argv[3], const_cast<char *>("KEL:Ev1:Count"), nullptr};
  for (pid_t &pid : monitors)
    if (posix_spawn(&pid, argv[3], &quiet, nullptr, monitorArgv, environ) != 0) {
      fprintf(stderr, "benchLoad: cannot start %s\n", argv[3]);
      return 1;
    }
  for (double waited = 0; subscriptions("KEL:Ev1:Count") < kMonitors; waited += kPollSeconds) {
    if (waited > kSubscribeSeconds) {
      fprintf(stderr, "benchLoad: the monitors did not subscribe\n");
      return 1;
    }
    pause(kPollSeconds);
  }

  kelBoard *tb = kelBoardFind("evr0");
  devkel::Board *records = devkel::Board::find("evr0");
  const uint64_t processedBefore = processings.load(); // at iocInit (PINI)
  const int64_t start = nowNs(), cpuStart = cpuNs();
  if (iocshCmd("dbpf KEL:Enable 1") != 0)
    return 1;
  kelsim_feed_status feed{};
  uint64_t seen = ~uint64_t{0};
  double still = 0;
  for (double waited = 0; still < kSettledSeconds; waited += kPollSeconds) {
    if (waited > kTimeoutSeconds) {
      fprintf(stderr, "benchLoad: the feed or the records did not finish\n");
      return 1;
    }
    pause(kPollSeconds);
    kelsim_feed_status_get(board, &feed);
    const devkel::EventTally t = records->eventTally();
    const uint64_t now = kelBoardGetCounts(tb).events + processings.load() + t.delivered + t.lost;
    still = feed.state == KELSIM_FEED_ENDED && now == seen ? still + kPollSeconds : 0;
    seen = now;
  }
  const int64_t cpu = cpuNs() - cpuStart;
  const int64_t span = lastProcessedAt.load() - start;
  const long rssEnd = procStatus("VmRSS"), threadsEnd = procStatus("Threads");
  for (pid_t pid : monitors) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }

  const devkel::EventTally t = records->eventTally();
  const kelBoardCounts counts = kelBoardGetCounts(tb);
  const uint64_t done = processings.load() - processedBefore;
  FILE *out = fopen(argv[4], "w");
  if (out == nullptr)
    return 1;
  fprintf(out, "load %llu %llu %llu %llu %llu %llu %llu %lld %lld %ld %ld %ld %ld\n",
          static_cast<unsigned long long>(feed.fed), static_cast<unsigned long long>(counts.events),
          static_cast<unsigned long long>(t.delivered), static_cast<unsigned long long>(t.lost),
          static_cast<unsigned long long>(counts.overflows), static_cast<unsigned long long>(done),
          static_cast<unsigned long long>(t.shown), static_cast<long long>(span), static_cast<long long>(cpu),
          rssStart, rssEnd, threadsStart, threadsEnd);
  fclose(out);
  bool exact = true;
  if (counts.events != t.delivered + t.lost) {
    fprintf(stderr, "benchLoad: %llu taken, but %llu delivered and %llu lost at the records' queue\n",
            static_cast<unsigned long long>(counts.events), static_cast<unsigned long long>(t.delivered),
            static_cast<unsigned long long>(t.lost));
    exact = false;
  }
  if (done != t.delivered + t.shown) {
    fprintf(stderr, "benchLoad: %llu processings, but %llu delivered and %llu shown after losses\n",
            static_cast<unsigned long long>(done), static_cast<unsigned long long>(t.delivered),
            static_cast<unsigned long long>(t.shown));
    exact = false;
  }
  if (feed.fed != counts.events && counts.overflows == 0) {
    fprintf(stderr, "benchLoad: %llu offered, %llu taken, and no FIFO overflow\n",
            static_cast<unsigned long long>(feed.fed), static_cast<unsigned long long>(counts.events));
    exact = false;
  }
  fflush(stdout);
  // The IOC's threads never end: leave without running them down.
  _exit(exact ? 0 : 1);
}
