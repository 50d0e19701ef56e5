// sharedBoard.cpp - boards in a file that several processes map: one register
// file, FIFO, log and data buffer for every program that opens the board, as
// on a real board behind its device node.
//
// The file holds the boards, their records of the outputs, the model lock
// and a word that changes with every interrupt any process takes. The lock
// is a robust, process-shared mutex: when its holder dies, the next process
// to take it finds the boards as the dead access left them and makes them
// consistent first. Interrupts: the process that takes one wakes its own
// open files at once; every other process that has the board open runs a
// thread that waits on the word and wakes its own files, so each open file
// of the board, in any process, reads every interrupt.
#include "sharedBoard.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "board.h"
#include "kelsim.h"
#include "kelsimShared.h"
#include "waveModel.h"

namespace kelsim {

namespace {

constexpr uint64_t kMagic = 0x6b656c73696d4233; // the layout's version is in its last byte
constexpr unsigned kMaxProcesses = 64;

// A process that has used the boards: what it counts in the boards' state
// that its death must take back.
struct Process {
  int32_t pid; // 0: free
  uint32_t blocked[KELSIM_MAX_BOARDS];
};

struct SharedFile {
  Board boards[KELSIM_MAX_BOARDS];
  WaveState waves[KELSIM_MAX_BOARDS]; // zeroed: fresh records
  uint64_t magic;
  uint64_t size;
  pthread_mutex_t lock;
  uint32_t irqWord;
  uint64_t recoveries;
  Process processes[kMaxProcesses];
};

SharedFile *shared = nullptr;

// Interrupts of each board that this process has handed to its open files.
uint32_t delivered[KELSIM_MAX_BOARDS];
std::atomic<int> listenerPid{0};

bool alive(int32_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// Takes back what dead processes counted (model lock held).
void forgetTheDead() {
  for (Process &p : shared->processes) {
    if (p.pid == 0 || alive(p.pid))
      continue;
    for (int n = 0; n < KELSIM_MAX_BOARDS; ++n) {
      uint32_t &reads = shared->boards[n].irq.blockedReads;
      reads -= p.blocked[n] < reads ? p.blocked[n] : reads;
    }
    memset(&p, 0, sizeof p);
  }
}

Process *thisProcess() {
  const int32_t pid = getpid();
  Process *free = nullptr;
  for (int pass = 0; pass < 2; ++pass) {
    for (Process &p : shared->processes) {
      if (p.pid == pid)
        return &p;
      if (p.pid == 0 && free == nullptr)
        free = &p;
    }
    if (free != nullptr) {
      free->pid = pid;
      return free;
    }
    forgetTheDead();
  }
  return nullptr;
}

// The holder died inside an access or a call of the API.
void recover() {
  ++shared->recoveries;
  forgetTheDead();
  for (Board &b : shared->boards)
    if (b.used)
      makeConsistent(b);
}

void futexWait(uint32_t *word, uint32_t seen) {
  syscall(SYS_futex, word, FUTEX_WAIT, seen, nullptr, nullptr, 0);
}

// Hands every interrupt that another process took to this process's files.
void *listener(void *) {
  for (;;) {
    const uint32_t word = __atomic_load_n(&shared->irqWord, __ATOMIC_ACQUIRE);
    lockModel();
    for (int n = 0; n < KELSIM_MAX_BOARDS; ++n) {
      Board &b = shared->boards[n];
      if (b.used && delivered[n] != b.irq.interrupts) {
        delivered[n] = b.irq.interrupts;
        irqDeliver(b);
      }
    }
    unlockModel();
    futexWait(&shared->irqWord, word);
  }
}

// What the board's interrupts change in the file: every other process that
// has the board open hands an interrupt taken to its own open files; the
// reads that this process has blocked are counted, for its death to take back.
class FileInterrupts final : public IrqListener {
public:
  void interruptTaken(int n) override {
    delivered[n] = shared->boards[n].irq.interrupts;
    __atomic_add_fetch(&shared->irqWord, 1, __ATOMIC_RELEASE);
    syscall(SYS_futex, &shared->irqWord, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
  }
  void readsBlocked(int n, int delta) override {
    if (Process *p = thisProcess())
      p->blocked[n] = delta > 0 ? p->blocked[n] + 1 : p->blocked[n] - (p->blocked[n] > 0);
  }
};

FileInterrupts fileInterrupts;

// A file that this simulator made: the layout it expects, at its size.
bool usable(const SharedFile *f) { return f->magic == kMagic && f->size == sizeof(SharedFile); }

void initialise(SharedFile *f) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&f->lock, &attr);
  pthread_mutexattr_destroy(&attr);
  for (Board &b : f->boards)
    resetBoard(b);
  f->size = sizeof(SharedFile);
  f->magic = kMagic;
}

} // namespace

bool sharedAttach(const char *path, char *err, size_t errlen) {
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd < 0) {
    snprintf(err, errlen, "'%s' cannot be opened: %s", path, strerror(errno));
    return false;
  }
  // The first process makes the file; the others wait until it is made.
  flock(fd, LOCK_EX);
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const bool fresh = ok && st.st_size == 0;
  if (!ok)
    snprintf(err, errlen, "'%s' is no regular file", path);
  else if (fresh && ftruncate(fd, sizeof(SharedFile)) != 0) {
    snprintf(err, errlen, "'%s' cannot hold the boards: %s", path, strerror(errno));
    ok = false;
  } else if (!fresh && st.st_size != static_cast<off_t>(sizeof(SharedFile))) {
    snprintf(err, errlen, "'%s' is no file of shared boards", path);
    ok = false;
  }
  void *at = MAP_FAILED;
  if (ok) {
    at = reinterpret_cast<void *>(
        syscall(SYS_mmap, nullptr, sizeof(SharedFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t{0}));
    if (at == MAP_FAILED) {
      snprintf(err, errlen, "'%s' cannot be mapped: %s", path, strerror(errno));
      ok = false;
    }
  }
  SharedFile *f = static_cast<SharedFile *>(at);
  if (ok && fresh)
    initialise(f);
  if (ok && !usable(f)) {
    snprintf(err, errlen, "'%s' is no file of shared boards", path);
    syscall(SYS_munmap, at, sizeof(SharedFile));
    ok = false;
  }
  flock(fd, LOCK_UN);
  syscall(SYS_close, fd);
  if (!ok)
    return false;
  shared = f;
  useBoards(f->boards);
  useWaveRecords(f->waves);
  listenToInterrupts(&fileInterrupts);
  for (int n = 0; n < KELSIM_MAX_BOARDS; ++n)
    delivered[n] = f->boards[n].irq.interrupts;
  return true;
}

bool sharedBoards() { return shared != nullptr; }

void sharedLock() {
  if (pthread_mutex_lock(&shared->lock) == EOWNERDEAD) {
    recover();
    pthread_mutex_consistent(&shared->lock);
  }
}

void sharedUnlock() { pthread_mutex_unlock(&shared->lock); }

// A child of fork starts its own listener at its first open.
void sharedNodeOpened() {
  const int pid = getpid();
  if (shared != nullptr && listenerPid.exchange(pid) != pid)
    startQuietThread(listener, "the shared boards' interrupts");
}

// The simulator's threads block every signal: SIGIO of a board's interrupt,
// above all, is for the program's threads.
void startQuietThread(void *(*body)(void *), const char *what) {
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, body, nullptr);
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (err != 0)
    fprintf(stderr, "kelsim: no thread for %s: %s\n", what, strerror(err));
}

} // namespace kelsim

extern "C" uint64_t kelsim_shared_recoveries(void) {
  if (kelsim::shared == nullptr)
    return 0;
  kelsim::ApiLock lock;
  return kelsim::shared->recoveries;
}
