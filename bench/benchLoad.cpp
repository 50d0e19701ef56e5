// benchLoad.cpp - the example IOC's records under a load of FIFO events:
// what is processed, what is counted lost, and what each processed event
// costs; and the same IOC for a soak, driven on its shell.
//
//   benchLoad DBD DB_DIR CAMONITOR RESULTS RATE SECONDS [shell]
//
// An IOC in this program (database definition DBD: base with the Channel
// Access server, the library, the console, the device support and this
// program's stamp device) loads the example substitutions of DB_DIR on the
// simulated board "evr0" (the one node KELSIM_NODES names), mapping code 1
// into the FIFO. Four CAMONITOR processes watch KEL:Ev1:Count; once the four
// are subscribed, a thread of the program hands the board RATE events of
// code 1 a second through the simulator (kelsim_seq_receive, every 100 us
// what is due), for SECONDS; with "shell", until the IOC shell on standard
// input ends (its commands, kelClose and kelOpen among them, run meanwhile;
// loadStatus prints the counts so far). KEL:Ev1:Count forward-links a
// longout of the stamp device that counts the record's processings. Once the
// IOC has taken and processed all it will, the program writes one line to
// RESULTS:
//
//   load OFFERED TAKEN DELIVERED LOST_QUEUE FF PROCESSINGS SHOWN NS CPU_NS
//        RSS_START_KB RSS_END_KB THREADS_START THREADS_END ACCESSES
//
// OFFERED is the simulator's count of the events the board received (the
// sequence's own); TAKEN the events the table's handler took out of the
// FIFO; DELIVERED and LOST_QUEUE the arrivals the records' queue processed
// and lost, SHOWN its processings of a code's last arrival after losses; FF
// the interrupts that found the FIFO full; PROCESSINGS the record's
// processings, counted by the stamp device; NS the time from the first
// event to the last processing; CPU_NS the process's processor time in that
// span, the feeding thread's left out; ACCESSES the accesses of the board's
// window (each one trapped by the simulator) in that span. RESULTS.threads
// has a line "NAME NS" for each name of the process's threads (the feeding
// thread's left out): their processor time in that span, summed. It exits with 1 when the counts do not add up: TAKEN = DELIVERED +
// LOST_QUEUE, PROCESSINGS = DELIVERED + SHOWN, and OFFERED = TAKEN unless
// the FIFO overflowed or the board was closed meanwhile (the board counts no
// event it dropped, only the FF flag).
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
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

// The example's count of code 1 forward-links the stamp.
const char kDatabase[] = "record(longin, \"KEL:Ev1:Count\") { field(FLNK, \"Load:Stamp\") }\n"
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

// The processor time of the process's threads by name (ns, the kernel's
// schedstat), those of one name summed.
std::map<std::string, int64_t> threadCpuNs() {
  std::map<std::string, int64_t> byName;
  DIR *tasks = opendir("/proc/self/task");
  if (tasks == nullptr)
    return byName;
  while (const dirent *task = readdir(tasks)) {
    if (task->d_name[0] == '.')
      continue;
    const std::string dir = std::string("/proc/self/task/") + task->d_name;
    char name[64] = "";
    long long ns = 0;
    FILE *comm = fopen((dir + "/comm").c_str(), "r");
    FILE *stat = fopen((dir + "/schedstat").c_str(), "r");
    if (comm != nullptr && stat != nullptr && fscanf(comm, "%63s", name) == 1 && fscanf(stat, "%lld", &ns) == 1)
      byName[name] += ns;
    if (comm != nullptr)
      fclose(comm);
    if (stat != nullptr)
      fclose(stat);
  }
  closedir(tasks);
  return byName;
}

// The process's processor time, the feeder's left out.
int64_t ownCpuNs();

void pause(double seconds) {
  const timespec t = {static_cast<time_t>(seconds),
                      static_cast<long>((seconds - static_cast<long>(seconds)) * 1e9)};
  nanosleep(&t, nullptr);
}

// Starts a monitor (argv), its output to /dev/null; it ends with this
// process, however that ends. Its process id, or -1.
pid_t startMonitor(char *const *argv) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0)
    return pid;
  const int null = open("/dev/null", O_RDWR);
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent || null < 0 || dup2(null, 0) < 0 ||
      dup2(null, 1) < 0)
    _exit(127);
  execve(argv[0], argv, environ);
  _exit(127);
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

constexpr long kFeedPeriodNs = 100000;
constexpr const char *kFeederName = "loadLink";
// Events handed over at most in one call, so that a feed that falls behind
// still stops when asked.
constexpr uint64_t kMaxBatch = 4096;

// Hands the board rate events of code 1 a second, every period what is due,
// until stopped.
class Feeder {
public:
  Feeder(int board, double rate) : board_(board), rate_(rate) {
    char items[64], err[128];
    snprintf(items, sizeof items, "1@%.17g", rate);
    if (kelsim_seq_rates(&seq_, items, err, sizeof err) != 0) {
      fprintf(stderr, "benchLoad: %s\n", err);
      exit(2);
    }
    start_ = nowNs();
    pthread_create(&thread_, nullptr, run, this);
  }
  // Stops the feed; the events the board received, by the sequence's count.
  uint64_t stop() {
    stop_.store(true);
    pthread_join(thread_, nullptr);
    return seq_.events;
  }
  uint64_t sent() const { return sent_.load(std::memory_order_relaxed); }
  // The feeding thread's processor time: the link's, not the IOC's.
  int64_t cpuNs() const { return cpuNs_.load(std::memory_order_relaxed); }
  int64_t startedAt() const { return start_; }

private:
  static void *run(void *self) {
    static_cast<Feeder *>(self)->feed();
    return nullptr;
  }
  void feed() {
    pthread_setname_np(pthread_self(), kFeederName);
    kelsim_link_thread("the load's link");
    timespec next = {static_cast<time_t>(start_ / 1000000000), static_cast<long>(start_ % 1000000000)};
    while (!stop_.load()) {
      const auto due = static_cast<uint64_t>(static_cast<double>(nowNs() - start_) * 1e-9 * rate_) + 1;
      if (due > seq_.events)
        kelsim_seq_receive(board_, &seq_, std::min<uint64_t>(due - seq_.events, kMaxBatch));
      sent_.store(seq_.events, std::memory_order_relaxed);
      next.tv_nsec += kFeedPeriodNs;
      if (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      cpuNs_.store(nowNs(CLOCK_THREAD_CPUTIME_ID), std::memory_order_relaxed);
    }
  }
  int board_;
  double rate_;
  kelsim_sequence seq_{};
  pthread_t thread_{};
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::atomic<int64_t> cpuNs_{0};
  int64_t start_ = 0;
};

} // namespace

extern "C" {
StampDset devLoadStamp = {{5, nullptr, nullptr, stampInit, nullptr}, stampWrite};
}
epicsExportAddress(dset, devLoadStamp);

namespace {

kelBoard *tableBoard = nullptr;
devkel::Board *recordsBoard = nullptr;
Feeder *feeder = nullptr;

// The handler's counts, read as it writes them: under the board's lock.
kelBoardCounts handlerCounts() {
  kelBoardLock(tableBoard);
  const kelBoardCounts c = kelBoardGetCounts(tableBoard);
  kelBoardUnlock(tableBoard);
  return c;
}

int64_t ownCpuNs() { return nowNs(CLOCK_PROCESS_CPUTIME_ID) - (feeder != nullptr ? feeder->cpuNs() : 0); }

void printCounts(FILE *out, const char *tag, uint64_t offered, uint64_t processed, int64_t span, int64_t cpu,
                 long rssStart, long threadsStart) {
  const devkel::EventTally t = recordsBoard->eventTally();
  const kelBoardCounts counts = handlerCounts();
  fprintf(out, "%s %llu %llu %llu %llu %llu %llu %llu %lld %lld %ld %ld %ld %ld %llu\n", tag,
          static_cast<unsigned long long>(offered), static_cast<unsigned long long>(counts.events),
          static_cast<unsigned long long>(t.delivered), static_cast<unsigned long long>(t.lost),
          static_cast<unsigned long long>(counts.overflows), static_cast<unsigned long long>(processed),
          static_cast<unsigned long long>(t.shown), static_cast<long long>(span), static_cast<long long>(cpu),
          rssStart, procStatus("VmRSS"), threadsStart, procStatus("Threads"),
          static_cast<unsigned long long>(kelsim_trace_len() + kelsim_trace_dropped()));
}

long rssAtStart, threadsAtStart;
uint64_t processedBefore;
int64_t cpuAtStart;

// loadStatus: the counts so far, as the results line, tagged "status".
const iocshFuncDef loadStatusDef = {"loadStatus", 0, nullptr};
void loadStatus(const iocshArgBuf *) {
  printCounts(stdout, "status", feeder->sent(), processings.load() - processedBefore,
              nowNs() - feeder->startedAt(), ownCpuNs() - cpuAtStart, rssAtStart, threadsAtStart);
  fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 7) {
    fprintf(stderr, "usage: benchLoad DBD DB_DIR CAMONITOR RESULTS RATE SECONDS [shell]\n");
    return 2;
  }
  const double rate = atof(argv[5]), seconds = atof(argv[6]);
  const bool shell = argc > 7 && strcmp(argv[7], "shell") == 0;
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
  iocshRegister(&loadStatusDef, loadStatus);

  pid_t monitors[kMonitors];
  char *monitorArgv[] = {argv[3], const_cast<char *>("KEL:Ev1:Count"), nullptr};
  for (pid_t &pid : monitors)
    if ((pid = startMonitor(monitorArgv)) < 0) {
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

  tableBoard = kelBoardFind("evr0");
  recordsBoard = devkel::Board::find("evr0");
  rssAtStart = procStatus("VmRSS");
  threadsAtStart = procStatus("Threads");
  processedBefore = processings.load(); // at iocInit (PINI)
  kelsim_trace_clear();
  cpuAtStart = ownCpuNs();
  const std::map<std::string, int64_t> threadsBefore = threadCpuNs();
  feeder = new Feeder(board, rate);
  if (shell)
    iocsh(nullptr);
  else
    pause(seconds);
  const uint64_t offered = feeder->stop();

  uint64_t seen = ~uint64_t{0};
  double still = 0;
  for (double waited = 0; still < kSettledSeconds; waited += kPollSeconds) {
    if (waited > kTimeoutSeconds) {
      fprintf(stderr, "benchLoad: the records did not finish\n");
      return 1;
    }
    pause(kPollSeconds);
    const devkel::EventTally t = recordsBoard->eventTally();
    const uint64_t now = handlerCounts().events + processings.load() + t.delivered + t.lost;
    still = now == seen ? still + kPollSeconds : 0;
    seen = now;
  }
  const int64_t cpu = ownCpuNs() - cpuAtStart;
  const int64_t span = lastProcessedAt.load() - feeder->startedAt();
  const uint64_t done = processings.load() - processedBefore;
  FILE *out = fopen(argv[4], "w");
  if (out == nullptr)
    return 1;
  printCounts(out, "load", offered, done, span, cpu, rssAtStart, threadsAtStart);
  fclose(out);
  // Each thread's share of CPU_NS: "NAME NS" lines in RESULTS.threads.
  FILE *threads = fopen((std::string(argv[4]) + ".threads").c_str(), "w");
  if (threads == nullptr)
    return 1;
  for (const auto &[name, ns] : threadCpuNs())
    if (name != kFeederName) {
      const auto before = threadsBefore.find(name);
      fprintf(threads, "%s %lld\n", name.c_str(),
              static_cast<long long>(ns - (before != threadsBefore.end() ? before->second : 0)));
    }
  fclose(threads);
  for (pid_t pid : monitors) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }

  const devkel::EventTally t = recordsBoard->eventTally();
  const kelBoardCounts counts = handlerCounts();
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
  if (offered != counts.events && counts.overflows == 0) {
    fprintf(stderr, "benchLoad: %llu offered, %llu taken, and no FIFO overflow\n",
            static_cast<unsigned long long>(offered), static_cast<unsigned long long>(counts.events));
    exact = false;
  }
  fflush(stdout);
  // The IOC's threads never end: leave without running them down.
  _exit(exact ? 0 : 1);
}
