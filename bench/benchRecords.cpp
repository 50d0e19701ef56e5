// benchRecords.cpp - event arrival on the simulated board to the bound
// record's processing, against the library's own handler latency.
//
//   benchRecords DBD RESULTS [SAMPLES]
//
// An IOC in this program (database definition DBD: base without the
// Channel Access server, the library, the console, the device support and
// this program's stamp device) on a simulated board "evr0" that stores code
// 1 in the FIFO. A longin bound to code 1 ("@evr0 event 1", SCAN "I/O
// Intr") forward-links a longout of the stamp device, which takes the time
// its record processes. A listener of the board table, on the library's
// interrupt thread, takes the time it is handed the arrival: the handler's
// latency. Each sample: the board receives code 1 (kelsim_receive), then
// both times are taken from that moment, on CLOCK_MONOTONIC; 50 us pause
// between samples.
//
// Writes "records HANDLER_MEDIAN HANDLER_P99 RECORD_MEDIAN RECORD_P99" (ns)
// to RESULTS.
#include <semaphore.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#define USE_TYPED_RSET
#include <dbAccess.h>
#include <devSup.h>
#include <epicsExport.h>
#include <iocInit.h>
#include <iocsh.h>
#include <longoutRecord.h>

#include "kelBoards.h"
#include "kelsim.h"
#include "kelsimEvents.h"
#include "latency.h"

extern "C" int benchRecords_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

constexpr const char *kNode = "/dev/kel-bench0";
constexpr int kWarmUp = 200;
constexpr long kPauseNs = 50000;
constexpr int kTimeoutSeconds = 5;
constexpr int kCode = 1;

int64_t nowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::atomic<int64_t> handlerAt{0};
std::atomic<int64_t> recordAt{0};
sem_t processed;

void onArrival(void *, kelBoard *, const kelArrival *a) {
  if (a->source == EVR_IRQ_EVENT)
    handlerAt.store(nowNs());
}

long stampInit(dbCommon *) { return 0; }
long stampWrite(longoutRecord *) {
  recordAt.store(nowNs());
  sem_post(&processed);
  return 0;
}

struct StampDset {
  typed_dset common;
  long (*write)(longoutRecord *);
};

bool waitProcessed() { return kelbench::waitPosted(processed, kTimeoutSeconds); }

const char kDatabase[] = "record(longin, \"B:Ev1\") {\n"
                         "  field(DTYP, \"Kel\") field(INP, \"@evr0 event 1\") field(SCAN, \"I/O Intr\")\n"
                         "  field(TSE, \"-2\") field(FLNK, \"B:Stamp\")\n"
                         "}\n"
                         "record(longout, \"B:Stamp\") { field(DTYP, \"BenchStamp\") }\n";

} // namespace

extern "C" {
StampDset devBenchStamp = {{5, nullptr, nullptr, stampInit, nullptr}, stampWrite};
}
epicsExportAddress(dset, devBenchStamp);

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: benchRecords DBD RESULTS [SAMPLES]\n");
    return 2;
  }
  const int samples = argc > 3 ? atoi(argv[3]) : 10000;
  sem_init(&processed, 0, 0);

  char dbPath[] = "/tmp/benchRecordsXXXXXX";
  const int dbFd = mkstemp(dbPath);
  if (dbFd < 0 || write(dbFd, kDatabase, sizeof kDatabase - 1) != static_cast<ssize_t>(sizeof kDatabase - 1))
    return 1;
  close(dbFd);

  kelsim_reset();
  const int board = kelsim_add_node(kNode);
  if (board < 0 || dbLoadDatabase(argv[1], nullptr, nullptr) != 0 ||
      benchRecords_registerRecordDeviceDriver(pdbbase) != 0 ||
      iocshCmd((std::string("kelOpen evr0 ") + kNode).c_str()) != 0 || dbLoadRecords(dbPath, nullptr) != 0 ||
      iocInit() != 0)
    return 1;
  unlink(dbPath);
  kelBoardListen(kelBoardFind("evr0"), onArrival, nullptr);
  if (iocshCmd("kelMapAction evr0 0 1 fifo 1") != 0 || iocshCmd("kelMapRamEnable evr0 0 1") != 0 ||
      iocshCmd("kelEnable evr0 1") != 0)
    return 1;

  std::vector<int64_t> handler, record;
  const timespec pause = {0, kPauseNs};
  for (int i = 0; i < kWarmUp + samples; ++i) {
    nanosleep(&pause, nullptr);
    const int64_t t0 = nowNs();
    kelsim_receive(board, kCode);
    if (!waitProcessed()) {
      fprintf(stderr, "benchRecords: the record did not process\n");
      return 1;
    }
    if (i >= kWarmUp) {
      handler.push_back(handlerAt.load() - t0);
      record.push_back(recordAt.load() - t0);
    }
  }

  FILE *out = fopen(argv[2], "w");
  if (out == nullptr)
    return 1;
  fprintf(out, "records %lld %lld %lld %lld\n", static_cast<long long>(kelbench::percentile(handler, 0.5)),
          static_cast<long long>(kelbench::percentile(handler, 0.99)),
          static_cast<long long>(kelbench::percentile(record, 0.5)),
          static_cast<long long>(kelbench::percentile(record, 0.99)));
  fclose(out);
  fflush(stdout);
  // The IOC's threads never end: leave without running them down.
  _exit(0);
}
