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

#include <dirent.h>
#include <dlfcn.h>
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
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board.h"
#include "irqModel.h"
#include "kelsim.h"
#include "kelsimShared.h"
#include "waveModel.h"
#include "window.h"

namespace kelsim {

namespace {

constexpr uint64_t kMagic = 0x6b656c73696d4234; // the layout's version is in its last byte
constexpr unsigned kMaxProcesses = 256;
// How long a program waits for the model lock before it says who holds it.
constexpr time_t kHeldSayS = 1;
// How often a program that would feed a board looks whether its feeder
// still runs.
constexpr uint64_t kFeederLookNs = 100000000;

// A process that has the boards mapped: its pid and start time in one word
// (0: free), and what it counts in the boards' state that its death must
// take back.
struct Process {
  uint64_t who;
  uint32_t blocked[KELSIM_MAX_BOARDS];
  uint32_t listening; // it runs a thread that hands others' interrupts to its files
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
  int32_t holder;                      // the pid that holds the model lock
  uint32_t own;                        // made for a program and those it starts
  uint32_t listeners;                  // processes that listen for the interrupts
  uint64_t feeders[KELSIM_MAX_BOARDS]; // who feeds each board its link
};

SharedFile *shared = nullptr;
// The file's path and inode, and what stat shows of its nodes.
char sharedPath[PATH_MAX];
ino_t sharedIno;
struct stat sharedStat;
// The file is there, but this user may not open it.
bool refused = false;
// The boards this process would feed (its sequence or network settings) and
// those whose node it has opened.
std::atomic<bool> wantsFeed[KELSIM_MAX_BOARDS];
std::atomic<bool> opened[KELSIM_MAX_BOARDS];
std::atomic<uint64_t> feederLookedAt[KELSIM_MAX_BOARDS];

// Interrupts of each board that this process has handed to its open files.
uint32_t delivered[KELSIM_MAX_BOARDS];
std::atomic<int> listenerPid{0};

// Text built without the C library's formatting and string calls, which a
// sanitizer's runtime intercepts (and may run a handler it held back at):
// it is made inside an access, in a wait for the board or a take-over.
class Text {
public:
  Text(char *buffer, size_t cap) : at_(buffer), cap_(cap) { at_[0] = '\0'; }
  Text &operator<<(const char *s) {
    while (*s != '\0' && len_ + 1 < cap_)
      at_[len_++] = *s++;
    at_[len_] = '\0';
    return *this;
  }
  Text &operator<<(long n) {
    char digits[24];
    int k = 0;
    unsigned long u = n < 0 ? 0 - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
    do {
      digits[k++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (n < 0)
      digits[k++] = '-';
    while (k > 0 && len_ + 1 < cap_)
      at_[len_++] = digits[--k];
    at_[len_] = '\0';
    return *this;
  }
  size_t size() const { return len_; }

private:
  char *at_;
  size_t cap_;
  size_t len_ = 0;
};

// The decimal number that follows blanks at p (0 for none).
uint64_t numberAt(const char *p) {
  while (*p == ' ' || *p == '\t')
    ++p;
  uint64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    n = n * 10 + static_cast<uint64_t>(*p - '0');
  return n;
}

// Where key ends in s, or nullptr.
const char *after(const char *s, const char *key) {
  for (; *s != '\0'; ++s) {
    size_t i = 0;
    while (key[i] != '\0' && s[i] == key[i])
      ++i;
    if (key[i] == '\0')
      return s + i;
  }
  return nullptr;
}

// A file of /proc about process or thread id, as a string in text (empty
// when it has none). System calls only: this runs in the trap.
void readProc(int32_t id, const char *what, char *text, size_t len) {
  char path[48];
  Text(path, sizeof path) << "/proc/" << static_cast<long>(id) << "/" << what;
  const long fd = syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  const long got = fd < 0 ? 0 : syscall(SYS_read, fd, text, len - 1);
  if (fd >= 0)
    syscall(SYS_close, fd);
  text[got > 0 ? got : 0] = '\0';
}

// A process's start time in clock ticks since boot (field 22 of its stat
// line, the 20th after its name's closing parenthesis), 0 when it has
// ended.
uint64_t startTime(int32_t pid) {
  char line[512];
  readProc(pid, "stat", line, sizeof line);
  const char *p = nullptr;
  for (const char *c = line; *c != '\0'; ++c)
    if (*c == ')')
      p = c;
  for (int field = 2; p != nullptr && field < 22; ++field) {
    const char *next = after(p + 1, " ");
    p = next == nullptr ? nullptr : next - 1;
  }
  return p == nullptr ? 0 : numberAt(p + 1);
}

// A process by its pid and start time: a pid that an ended process leaves
// behind names another process.
uint64_t identity(int32_t pid) {
  return static_cast<uint64_t>(static_cast<uint32_t>(pid)) << 32 | (startTime(pid) & 0xffffffffu);
}

// This process's identity, known again after a fork.
std::atomic<uint64_t> selfId{0};
// Its pid, kept where the lock is taken: a system call there is where a
// signal stops a process that has just taken it.
std::atomic<int32_t> lockerPid{0};

uint64_t self() {
  const int32_t pid = getpid();
  uint64_t id = selfId.load(std::memory_order_acquire);
  if (static_cast<int32_t>(id >> 32) != pid) {
    id = identity(pid);
    selfId.store(id, std::memory_order_release);
  }
  return id;
}

bool alive(uint64_t who) { return who != 0 && identity(static_cast<int32_t>(who >> 32)) == who; }

uint64_t load(const uint64_t &word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }

// Takes back what process p counted (model lock held).
void giveBack(Process &p) {
  for (int n = 0; n < KELSIM_MAX_BOARDS; ++n) {
    uint32_t &reads = shared->boards[n].irq.blockedReads;
    reads -= p.blocked[n] < reads ? p.blocked[n] : reads;
    p.blocked[n] = 0;
  }
  if (__atomic_exchange_n(&p.listening, 0, __ATOMIC_ACQ_REL) != 0)
    __atomic_sub_fetch(&shared->listeners, 1, __ATOMIC_ACQ_REL);
}

void freePlace(Process &p, uint64_t who) {
  __atomic_compare_exchange_n(&p.who, &who, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}

// Takes back what process p counted (model lock held) and frees its place.
void forget(Process &p, uint64_t who) {
  giveBack(p);
  freePlace(p, who);
}

// Takes back what dead processes counted (model lock held).
void forgetTheDead() {
  for (Process &p : shared->processes)
    if (const uint64_t who = load(p.who); who != 0 && !alive(who))
      forget(p, who);
}

// This process's place in the file, taken at its first look (without the
// model lock: a child of fork takes it as it starts). nullptr when every
// place is taken by a live process.
Process *thisProcess() {
  const uint64_t me = self();
  for (Process &p : shared->processes)
    if (load(p.who) == me)
      return &p;
  for (Process &p : shared->processes) {
    uint64_t none = 0;
    if (__atomic_compare_exchange_n(&p.who, &none, me, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
      return &p;
  }
  return nullptr;
}

bool othersAlive() {
  const uint64_t me = self();
  for (const Process &p : shared->processes)
    if (const uint64_t who = load(p.who); who != me && alive(who))
      return true;
  return false;
}

// One line on standard error, from anywhere (the trap too).
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...) {
  char line[PATH_MAX + 256];
  va_list ap;
  va_start(ap, format);
  const int len = vsnprintf(line, sizeof line - 1, format, ap);
  va_end(ap);
  const size_t n = len < 0                                      ? 0
                   : static_cast<size_t>(len) < sizeof line - 1 ? static_cast<size_t>(len)
                                                                : sizeof line - 2;
  line[n] = '\n';
  syscall(SYS_write, 2, line, n + 1);
}

// The program that holds the model lock a second: it is stopped, or slow,
// inside an access or a call of the simulator.
void sayHeld() {
  int32_t pid = __atomic_load_n(&shared->holder, __ATOMIC_RELAXED);
  if (pid == 0) {
    // Stopped between taking the lock and naming itself: the process of the
    // thread that the lock's word names as its owner.
    char status[1024];
    readProc(
        static_cast<int32_t>(__atomic_load_n(&shared->lock.__data.__lock, __ATOMIC_RELAXED) & FUTEX_TID_MASK),
        "status", status, sizeof status);
    const char *tgid = after(status, "\nTgid:");
    pid = tgid != nullptr ? static_cast<int32_t>(numberAt(tgid)) : 0;
  }
  char name[64];
  readProc(pid, "comm", name, sizeof name);
  for (char *c = name; *c != '\0'; ++c)
    if (*c == '\n')
      *c = '\0';
  char line[PATH_MAX + 256];
  Text text(line, sizeof line);
  text << "kelsim: the simulated boards of '" << sharedPath << "' are held by program "
       << static_cast<long>(pid) << " (" << (name[0] != '\0' ? name : "?")
       << "), stopped or slow inside an access of a board or a call of the simulator; waiting for it\n";
  syscall(SYS_write, 2, line, text.size());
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
  // Only another process's listener is woken: this one's has nothing to hand.
  void interruptTaken(int n) override {
    delivered[n] = shared->boards[n].irq.interrupts;
    const uint32_t mine = listenerPid.load(std::memory_order_relaxed) == getpid() ? 1 : 0;
    if (__atomic_load_n(&shared->listeners, __ATOMIC_ACQUIRE) <= mine)
      return;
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

void initialise(SharedFile *f, bool own) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&f->lock, &attr);
  pthread_mutexattr_destroy(&attr);
  for (Board &b : f->boards)
    resetBoard(b);
  memset(f->processes, 0, sizeof f->processes);
  memset(f->feeders, 0, sizeof f->feeders);
  f->irqWord = 0;
  f->recoveries = 0;
  f->holder = 0;
  f->own = own;
  f->listeners = 0;
  f->size = sizeof(SharedFile);
  f->magic = kMagic;
}

// A usable file whose programs have all ended: none removed it.
bool abandoned(SharedFile *f) {
  if (!usable(f))
    return false;
  for (const Process &p : f->processes)
    if (alive(load(p.who)))
      return false;
  return true;
}

// The file of a program that shares its boards with no one but the
// programs it starts, named after its user.
constexpr char kOwnPrefix[] = "kelsim-boards-";

// Removes the own files of this user whose programs have all ended (killed,
// all of them): no program can find them again.
void removeAbandoned(const char *dir) {
  char prefix[64];
  snprintf(prefix, sizeof prefix, "%s%u-", kOwnPrefix, static_cast<unsigned>(getuid()));
  DIR *d = opendir(dir);
  if (d == nullptr)
    return;
  while (const dirent *e = readdir(d)) {
    if (strncmp(e->d_name, prefix, strlen(prefix)) != 0)
      continue;
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    struct stat st;
    if (fd < 0)
      continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == getuid() && st.st_size == static_cast<off_t>(sizeof(SharedFile))) {
      void *at = reinterpret_cast<void *>(
          syscall(SYS_mmap, nullptr, sizeof(SharedFile), PROT_READ, MAP_SHARED, fd, off_t{0}));
      if (at != MAP_FAILED && abandoned(static_cast<SharedFile *>(at)))
        unlink(path);
      if (at != MAP_FAILED)
        syscall(SYS_munmap, at, sizeof(SharedFile));
    }
    syscall(SYS_close, fd);
  }
  closedir(d);
}

} // namespace

// At the program's end: its place is given up, and the last program of a
// file made for a program and those it starts removes it. What it counted
// is taken back under the model lock; the file's lock, taken after, decides
// the last program and is never held while the model lock is waited for, so
// that a program starting meanwhile waits for the board itself (and names
// its holder).
__attribute__((destructor)) void leaveBoards() {
  static std::atomic<int> left{0};
  if (shared == nullptr || left.exchange(getpid()) == getpid())
    return;
  Process *p = thisProcess();
  const bool held = modelLockHeldHere();
  if (!held)
    lockModel();
  if (p != nullptr)
    giveBack(*p);
  if (!held)
    unlockModel();
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, sharedPath, O_RDWR | O_CLOEXEC));
  if (fd >= 0)
    flock(fd, LOCK_EX);
  struct stat st;
  const bool same = fd >= 0 && fstat(fd, &st) == 0 && st.st_ino == sharedIno;
  if (p != nullptr)
    freePlace(*p, self());
  if (same && !othersAlive() && shared->own)
    unlink(sharedPath);
  if (fd >= 0)
    syscall(SYS_close, fd);
}

// The file's lock through the C library's own calls, not a sanitizer's
// interceptors, which would see it taken and given back inside the faults
// of the program's accesses (the model lock is told to the thread
// sanitizer as the simulator's own, where it runs). Looked up once, where
// the file is first used.
struct LockCalls {
  int (*trylock)(pthread_mutex_t *);
  int (*lock)(pthread_mutex_t *);
  int (*clocklock)(pthread_mutex_t *, clockid_t, const timespec *);
  int (*unlock)(pthread_mutex_t *);
  int (*consistent)(pthread_mutex_t *);
};
template <class F> F libcCall(const char *name, F fallback) {
  void *f = dlsym(RTLD_NEXT, name);
  return f != nullptr ? reinterpret_cast<F>(f) : fallback;
}
const LockCalls &lockCalls() {
  static const LockCalls calls = {
      libcCall("pthread_mutex_trylock", &pthread_mutex_trylock),
      libcCall("pthread_mutex_lock", &pthread_mutex_lock),
      libcCall("pthread_mutex_clocklock", &pthread_mutex_clocklock),
      libcCall("pthread_mutex_unlock", &pthread_mutex_unlock),
      libcCall("pthread_mutex_consistent", &pthread_mutex_consistent),
  };
  return calls;
}

// The boards lie in the program's memory, where a board's registers do
// not: the file is mapped between two inaccessible pages, so that a stray
// access past a window or a buffer placed beside it faults, as it would on
// a machine with a board, instead of changing every program's board.
static size_t guardPage() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
static size_t guardedSpan() {
  const size_t page = guardPage();
  return (sizeof(SharedFile) + page - 1) / page * page + 2 * page;
}
static void *mapGuarded(int fd) {
  auto *span = static_cast<uint8_t *>(
      reinterpret_cast<void *>(syscall(SYS_mmap, nullptr, guardedSpan(), PROT_NONE,
                                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, off_t{0})));
  if (reinterpret_cast<void *>(span) == MAP_FAILED)
    return MAP_FAILED;
  void *at = reinterpret_cast<void *>(syscall(SYS_mmap, span + guardPage(), sizeof(SharedFile),
                                              PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, off_t{0}));
  if (at == MAP_FAILED)
    syscall(SYS_munmap, span, guardedSpan());
  return at;
}
static void unmapGuarded(void *at) {
  syscall(SYS_munmap, static_cast<uint8_t *>(at) - guardPage(), guardedSpan());
}

bool sharedAttach(const char *path, bool own, char *err, size_t errlen) {
  lockCalls(); // looked up here, never first inside a fault
  int fd;
  struct stat st;
  // The first process makes the file; the others wait until it is made. A
  // file that its last program removed meanwhile is made anew.
  for (;;) {
    fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CREAT | O_CLOEXEC, 0660));
    if (fd < 0) {
      // A file there that this user may not open: its nodes are there too,
      // and refuse the user as the kernel refuses a node it may not open.
      const int why = errno;
      struct stat there;
      refused = why == EACCES && stat(path, &there) == 0;
      if (refused)
        sharedStat = there;
      snprintf(err, errlen, "'%s' cannot be opened: %s%s", path, strerror(why),
               refused ? "; an open of its nodes fails with EACCES" : "");
      return false;
    }
    flock(fd, LOCK_EX);
    struct stat now;
    if (fstat(fd, &st) != 0 || stat(path, &now) != 0 || now.st_ino == st.st_ino)
      break;
    syscall(SYS_close, fd);
  }
  bool ok = S_ISREG(st.st_mode);
  const bool fresh = ok && st.st_size == 0;
  // The user's own, or readable and writable by the owner and the group,
  // whatever the umask.
  const mode_t perm = own ? 0600 : 0660;
  if (fresh && st.st_uid == geteuid() && fchmod(fd, perm) == 0)
    st.st_mode = (st.st_mode & ~07777u) | perm;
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
    at = mapGuarded(fd);
    if (at == MAP_FAILED) {
      snprintf(err, errlen, "'%s' cannot be mapped: %s", path, strerror(errno));
      ok = false;
    }
  }
  SharedFile *f = static_cast<SharedFile *>(at);
  if (ok && fresh)
    initialise(f, own);
  if (ok && !usable(f)) {
    snprintf(err, errlen, "'%s' is no file of shared boards", path);
    unmapGuarded(at);
    ok = false;
  }
  if (ok && !fresh && abandoned(f))
    say("kelsim: KELSIM_SHARED: '%s': the boards of programs that have all ended, taken as they left them",
        path);
  if (ok) {
    snprintf(sharedPath, sizeof sharedPath, "%s", path);
    sharedIno = st.st_ino;
    sharedStat = st;
    shared = f;
    lockerPid = getpid();
    // Its place, taken under the file's lock, keeps the file from its last
    // program's removal. Only when programs killed long ago take every
    // place are theirs given back first; the model lock is not waited for
    // here otherwise, so that a program starting beside this one waits for
    // the board itself.
    if (thisProcess() == nullptr) {
      sharedLock();
      forgetTheDead();
      sharedUnlock();
      thisProcess();
    }
  }
  flock(fd, LOCK_UN);
  syscall(SYS_close, fd);
  if (!ok)
    return false;
  // What programs killed long ago still count is taken back.
  sharedLock();
  forgetTheDead();
  sharedUnlock();
  useBoards(f->boards);
  useWaveRecords(f->waves);
  listenToInterrupts(&fileInterrupts);
  for (int n = 0; n < KELSIM_MAX_BOARDS; ++n)
    delivered[n] = f->boards[n].irq.interrupts;
  return true;
}

bool sharedBoards() { return shared != nullptr; }

bool sharedOwnBoards(char *path, size_t len) {
  const char *dir = getenv("XDG_RUNTIME_DIR");
  struct stat st;
  if (dir == nullptr || dir[0] != '/' || stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
    dir = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
  removeAbandoned(dir);
  for (unsigned serial = 0; serial < 100; ++serial) {
    snprintf(path, len, "%s/%s%u-%d-%u", dir, kOwnPrefix, static_cast<unsigned>(getuid()),
             static_cast<int>(getpid()), serial);
    const int fd =
        static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd >= 0) {
      syscall(SYS_close, fd);
      return true;
    }
    if (errno != EEXIST)
      return false;
  }
  return false;
}

// The holder is known to the others: a waiter that waits a second names it.
// Its clock is read by a system call of its own, not through the C library,
// which a sanitizer's runtime intercepts (and may run a handler it held back
// at).
void sharedLock() {
  int r = lockCalls().trylock(&shared->lock);
  if (r == EBUSY) {
    timespec until;
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &until);
    until.tv_sec += kHeldSayS;
    r = lockCalls().clocklock(&shared->lock, CLOCK_MONOTONIC, &until);
    if (r == ETIMEDOUT) {
      sayHeld();
      r = lockCalls().lock(&shared->lock);
    }
  }
  if (r == EOWNERDEAD) {
    recover();
    lockCalls().consistent(&shared->lock);
  }
  __atomic_store_n(&shared->holder, lockerPid.load(std::memory_order_relaxed), __ATOMIC_RELAXED);
}

bool sharedTryLock() {
  const int r = lockCalls().trylock(&shared->lock);
  if (r == EOWNERDEAD) {
    recover();
    lockCalls().consistent(&shared->lock);
  }
  if (r == EBUSY)
    return false;
  __atomic_store_n(&shared->holder, lockerPid.load(std::memory_order_relaxed), __ATOMIC_RELAXED);
  return true;
}

void sharedUnlock() {
  __atomic_store_n(&shared->holder, 0, __ATOMIC_RELAXED);
  lockCalls().unlock(&shared->lock);
}

void sharedForkChild() {
  lockerPid = getpid();
  if (shared != nullptr)
    thisProcess();
}

bool sharedRefused() { return refused; }

void sharedNodeOwner(uid_t *uid, gid_t *gid, mode_t *mode) {
  if (shared == nullptr && !refused)
    return;
  *uid = sharedStat.st_uid;
  *gid = sharedStat.st_gid;
  *mode = sharedStat.st_mode & 0777;
}

void sharedWantFeed(int n) { wantsFeed[n] = true; }

// Model lock held, or at a node's open. Its clock is read by a system call
// of its own: it runs inside an access of a program that does not feed the
// board (below the link's catch-up), where a sanitizer's runtime would run a
// handler that it held back.
bool sharedFeeds(int n) {
  if (shared == nullptr)
    return true;
  uint64_t who = load(shared->feeders[n]);
  if (who == self())
    return true;
  if (!wantsFeed[n] || !opened[n])
    return false;
  const uint64_t now = monotonicNs();
  if (who != 0 && now - feederLookedAt[n] < kFeederLookNs)
    return false;
  feederLookedAt[n] = now;
  return (who == 0 || !alive(who)) && __atomic_compare_exchange_n(&shared->feeders[n], &who, self(), false,
                                                                  __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}

// A child of fork starts its own listener at its first open. A program that
// would feed the board and finds no feeder feeds it from now on.
void sharedNodeOpened(int n) {
  const int pid = getpid();
  if (shared == nullptr)
    return;
  if (listenerPid.exchange(pid) != pid) {
    if (Process *p = thisProcess();
        p != nullptr && __atomic_exchange_n(&p->listening, 1, __ATOMIC_ACQ_REL) == 0)
      __atomic_add_fetch(&shared->listeners, 1, __ATOMIC_ACQ_REL);
    startQuietThread(listener, "the shared boards' interrupts");
  }
  opened[n] = true;
  if (wantsFeed[n]) {
    feederLookedAt[n] = 0;
    sharedFeeds(n);
  }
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

// A program that ends through _exit (a shell does, a child of fork often)
// gives up its place too.
extern "C" void _exit(int status) {
  kelsim::leaveBoards();
  syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

extern "C" void _Exit(int status) __attribute__((alias("_exit")));

extern "C" uint64_t kelsim_shared_recoveries(void) {
  if (kelsim::shared == nullptr)
    return 0;
  kelsim::ApiLock lock;
  return kelsim::shared->recoveries;
}
