// sharedPeer.cpp - one program of several on one simulated board
// (KELSIM_NODES=/dev/kel-shared0, with or without KELSIM_SHARED naming the
// boards' file): it opens the board through the library, does what its
// arguments say and prints one line of what it saw.
//
//   sharedPeer set-delay D | get-delay | program-fifo CODE | receive CODE N |
//              drain | wait-irq | hammer | fill | recoveries | hold |
//              program-pulse | advance TICKS | vcd FILE |
//              spawn-get-delay D | fork-get-delay D | fork-signals | fork-at-signals |
//              node-mode | boards-file | boards-guarded | open-error | fork-as-other [GROUP]
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "erapi.h"
#include "kelsim.h"
#include "kelsimEvents.h"
#include "kelsimIrq.h"
#include "kelsimPulse.h"
#include "kelsimShared.h"
#include "kelsimWave.h"

namespace {

constexpr const char *kNode = "/dev/kel-shared0";

extern "C" char **environ;

int number(const char *word) { return static_cast<int>(strtol(word, nullptr, 0)); }

// Waits for the board's next interrupt: reads the count of interrupts taken.
int waitIrq(volatile KelErRegs *regs, int fd) {
  EvrIrqEnable(regs, static_cast<int>(EVR_IRQ_IRQEN | EVR_IRQ_EVENT));
  const uint32_t rearm = EVR_IRQ_FD_REARM;
  if (write(fd, &rearm, sizeof rearm) != sizeof rearm)
    return 1;
  printf("armed\n");
  fflush(stdout);
  uint32_t count = 0;
  if (read(fd, &count, sizeof count) != sizeof count)
    return 1;
  printf("%u\n", count);
  return 0;
}

// Accesses the board without end, until the program is killed.
[[noreturn]] void hammer(volatile KelErRegs *regs) {
  for (int i = 0;; ++i) {
    EvrSetPulseParams(regs, 1, 1, i & 0xffff, 1);
    if (i == 0) {
      printf("running\n");
      fflush(stdout);
    }
  }
}

// Calls the simulator without end, each call a long hold of the board.
[[noreturn]] void fill(int board) {
  printf("filling\n");
  fflush(stdout);
  for (;;)
    kelsim_fill_pattern(board);
}

// Sets the delay and starts a program that prints it.
int spawnGetDelay(volatile KelErRegs *regs, const char *self, int delay) {
  EvrSetPulseParams(regs, 0, 1, delay, 10);
  fflush(stdout);
  char get[] = "get-delay";
  char *argv[] = {const_cast<char *>(self), get, nullptr};
  pid_t pid;
  int status = -1;
  return posix_spawn(&pid, self, nullptr, nullptr, argv, environ) == 0 && waitpid(pid, &status, 0) == pid &&
                 status == 0
             ? 0
             : 1;
}

// A child of fork sets the delay; the parent prints it after the child's end.
int forkGetDelay(volatile KelErRegs *regs, int delay) {
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0)
    _exit(EvrSetPulseParams(regs, 0, 1, delay, 10) == 0 ? 0 : 1);
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0)
    return 1;
  printf("%d\n", EvrGetPulseDelay(regs, 0));
  return 0;
}

// One interrupt, with a child of fork that has the file too and an open file
// of its own: the signals of this program's file, queued (F_SETSIG).
int forkSignals(volatile KelErRegs *regs, int fd, int board) {
  const int sig = SIGRTMIN + 1;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  if (fcntl(fd, F_SETSIG, sig) != 0 || fcntl(fd, F_SETOWN, getpid()) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_ASYNC) != 0)
    return 1;
  EvrIrqEnable(regs, static_cast<int>(EVR_IRQ_IRQEN | EVR_IRQ_EVENT));
  const uint32_t rearm = EVR_IRQ_FD_REARM;
  if (write(fd, &rearm, sizeof rearm) != sizeof rearm)
    return 1;
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    KelErRegs *own = nullptr;
    const int child = EvrOpen(&own, kNode);
    uint32_t count = 0;
    _exit(child >= 0 && read(child, &count, sizeof count) == sizeof count ? 0 : 1);
  }
  int status = -1;
  if (pid < 0 || kelsim_irq_wait_reader(board, 20000) != 0)
    return 1;
  kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
  if (waitpid(pid, &status, 0) != pid || status != 0)
    return 1;
  const timespec now = {0, 0};
  int signals = 0;
  while (sigtimedwait(&set, nullptr, &now) == sig)
    ++signals;
  printf("%d\n", signals);
  return 0;
}

// Forks at each SIGUSR1, its child ending at once, and says so after the
// fork; ends at SIGTERM.
int forkAtSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  printf("ready\n");
  fflush(stdout);
  while (sigwaitinfo(&set, nullptr) == SIGUSR1) {
    const pid_t pid = fork();
    if (pid == 0)
      _exit(0);
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0)
      return 1;
    printf("forked\n");
    fflush(stdout);
  }
  return 0;
}

// The boards' file that this program made for itself and those it starts,
// with a child of fork that leaves through _exit and a program it starts.
// The mappings beside the boards' file in this process: "guarded" when the
// page before it and the page after it are mapped and inaccessible.
int boardsGuarded() {
  FILE *maps = fopen("/proc/self/maps", "r");
  if (maps == nullptr)
    return 1;
  struct Mapping {
    unsigned long from, to;
    char perms[5];
    char path[512];
  };
  std::vector<Mapping> all;
  char line[1024];
  while (fgets(line, sizeof line, maps) != nullptr) {
    Mapping m{};
    if (sscanf(line, "%lx-%lx %4s %*s %*s %*s %511s", &m.from, &m.to, m.perms, m.path) >= 3)
      all.push_back(m);
  }
  fclose(maps);
  for (size_t i = 1; i + 1 < all.size(); ++i)
    if (strstr(all[i].path, "kelsim-boards-") != nullptr) {
      const bool before = all[i - 1].to == all[i].from && strcmp(all[i - 1].perms, "---p") == 0;
      const bool after = all[i + 1].from == all[i].to && strcmp(all[i + 1].perms, "---p") == 0;
      printf("%s\n", before && after ? "guarded" : "open");
      return 0;
    }
  printf("none\n");
  return 0;
}

int boardsFile(volatile KelErRegs *regs, const char *self) {
  const char *file = getenv("KELSIM_SHARED");
  printf("%s\n", file != nullptr ? file : "none");
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0)
    _exit(EvrGetPulseDelay(regs, 0) == 0 ? 0 : 1);
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0)
    return 1;
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char get[] = "get-delay";
  char *argv[] = {const_cast<char *>(self), get, nullptr};
  pid_t child;
  const bool ok = posix_spawn(&child, self, &quiet, nullptr, argv, environ) == 0 &&
                  waitpid(child, &status, 0) == child && status == 0;
  posix_spawn_file_actions_destroy(&quiet);
  return ok ? 0 : 1;
}

} // namespace

// A child of fork that becomes user 65534 (in group `group` too when it is
// not -1) is refused the node unless its permissions let that user in, as
// the kernel checks a node's permission at each open, with the caller's
// credentials.
int forkAsOther(long group) {
  fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    const gid_t groups[] = {static_cast<gid_t>(group)};
    if (setgroups(group < 0 ? 0 : 1, groups) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
      _exit(2);
    const bool may = access(kNode, R_OK | W_OK) == 0;
    const int accessError = errno;
    const int fd = open(kNode, O_RDWR);
    printf("%s access %s\n", fd < 0 ? strerror(errno) : "opened", may ? "granted" : strerror(accessError));
    fflush(stdout);
    _exit(0);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int main(int argc, char **argv) {
  KelErRegs *regs = nullptr;
  const int fd = EvrOpen(&regs, kNode);
  const int openError = errno;
  if (argc == 2 && strcmp(argv[1], "open-error") == 0) {
    struct stat st {};
    const bool seen = stat(kNode, &st) == 0;
    const bool may = access(kNode, R_OK | W_OK) == 0;
    printf("%s %o access %s\n", fd < 0 ? strerror(openError) : "opened", seen ? st.st_mode & 0777 : 0,
           may ? "granted" : strerror(errno));
    return 0;
  }
  const int board = kelsim_node_board(kNode);
  if (fd < 0 || board < 0 || argc < 2) {
    printf("no board\n");
    return 1;
  }
  const char *what = argv[1];
  if (strcmp(what, "set-delay") == 0 && argc == 3)
    return EvrSetPulseParams(regs, 0, 1, number(argv[2]), 10) == 0 ? 0 : 1;
  if (strcmp(what, "get-delay") == 0) {
    printf("%d\n", EvrGetPulseDelay(regs, 0));
    return 0;
  }
  if (strcmp(what, "program-fifo") == 0 && argc == 3) {
    EvrSetFIFOEvent(regs, 0, number(argv[2]), 1);
    EvrMapRamEnable(regs, 0, 1);
    EvrEnable(regs, 1);
    return 0;
  }
  if (strcmp(what, "receive") == 0 && argc == 4) {
    for (int i = 0; i < number(argv[3]); ++i)
      kelsim_receive(board, number(argv[2]));
    return 0;
  }
  if (strcmp(what, "drain") == 0) {
    FIFOEvent fe;
    int n = 0;
    while (EvrGetFIFOEvent(regs, &fe) == 0)
      ++n;
    printf("%d\n", n);
    return 0;
  }
  if (strcmp(what, "wait-irq") == 0)
    return waitIrq(regs, fd);
  if (strcmp(what, "hammer") == 0)
    hammer(regs);
  if (strcmp(what, "fill") == 0)
    fill(board);
  if (strcmp(what, "spawn-get-delay") == 0 && argc == 3)
    return spawnGetDelay(regs, argv[0], number(argv[2]));
  if (strcmp(what, "fork-get-delay") == 0 && argc == 3)
    return forkGetDelay(regs, number(argv[2]));
  if (strcmp(what, "fork-at-signals") == 0)
    return forkAtSignals();
  if (strcmp(what, "fork-signals") == 0)
    return forkSignals(regs, fd, board);
  if (strcmp(what, "fork-as-other") == 0)
    return forkAsOther(argc == 3 ? number(argv[2]) : -1);
  if (strcmp(what, "node-mode") == 0) {
    struct stat st {};
    const bool seen = stat(kNode, &st) == 0; // before the arguments below read st
    printf("%o %d\n", seen ? st.st_mode & 0777 : 0, seen && st.st_uid == getuid());
    return 0;
  }
  if (strcmp(what, "boards-guarded") == 0)
    return boardsGuarded();
  if (strcmp(what, "boards-file") == 0)
    return boardsFile(regs, argv[0]);
  if (strcmp(what, "recoveries") == 0) {
    printf("%llu\n", static_cast<unsigned long long>(kelsim_shared_recoveries()));
    return 0;
  }
  if (strcmp(what, "program-pulse") == 0) { // 0x11 sets generator 1, 0x12 resets it
    EvrSetPulseMap(regs, 0, 0x11, -1, 1, -1);
    EvrSetPulseMap(regs, 0, 0x12, -1, -1, 1);
    EvrSetPulseProperties(regs, 1, 0, 1, 1, 0, 1);
    EvrMapRamEnable(regs, 0, 1);
    EvrEnable(regs, 1);
    return 0;
  }
  if (strcmp(what, "advance") == 0 && argc == 3) {
    kelsim_pulse_advance(board, static_cast<uint64_t>(number(argv[2])));
    return 0;
  }
  if (strcmp(what, "vcd") == 0 && argc == 3) {
    if (kelsim_vcd_write(board, argv[2], 0) != 0)
      return 1;
    printf("written\n");
    return 0;
  }
  printf("unknown\n");
  return 1;
}
