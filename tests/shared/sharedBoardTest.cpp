// sharedBoardTest.cpp - several programs on one simulated board: each is a
// run of sharedPeer, with the boards' file in the test's own folder, or
// without a file named (a program and the programs it starts).
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peers.h"
#include "simBoard.h"

using namespace kel::test;

namespace {

// One signal's changes in a Value Change Dump after its levels at the start,
// as "#tick level " each.
std::string changesOf(const std::string &path, const std::string &name) {
  std::ifstream in(path);
  std::string word, id, tick, changes;
  bool started = false; // past $dumpvars ... $end
  while (in >> word) {
    if (word == "$var") {
      std::string type, width, varId, varName;
      in >> type >> width >> varId >> varName;
      if (varName == name)
        id = varId;
    } else if (word == "$dumpvars") {
      while (in >> word && word != "$end") {
      }
      started = true;
    } else if (word[0] == '#') {
      tick = word;
    } else if (started && !id.empty() && word.substr(1) == id) {
      changes += tick + " " + word[0] + " ";
    }
  }
  return changes;
}

class SharedBoard : public ::testing::Test {
protected:
  void SetUp() override {
    char dir[] = "/tmp/kelsim-shared-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    file_ = dir_ + "/boards";
    env_ = peerEnvironment({"KELSIM_NODES=/dev/kel-shared0", "KELSIM_SHARED=" + file_});
  }

  void TearDown() override {
    unlink(file_.c_str());
    rmdir(dir_.c_str());
  }

  Peer start(std::vector<std::string> args) {
    args.insert(args.begin(), SHARED_PEER);
    return startPeer(std::move(args), env_);
  }
  static std::string line(const Peer &p) { return peerLine(p); }
  static int finish(Peer &p) { return finishPeer(p); }
  // A peer whose standard error comes with its output.
  Peer startWithErrors(const std::string &what) {
    return startPeer({"/bin/sh", "-c", "exec \"$0\" \"$1\" 2>&1", SHARED_PEER, what}, env_);
  }

  // A peer run as user and group uid, with its standard error in its
  // output ("no exec" when that user cannot run it).
  Peer startAs(uid_t uid, const std::string &what) {
    std::vector<std::string> strings = env_;
    std::vector<char *> envp;
    for (std::string &e : strings)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = SHARED_PEER, arg = what;
    char *argv[] = {self.data(), arg.data(), nullptr};
    int pipeFds[2];
    Peer p;
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
      return p;
    p.pid = fork();
    if (p.pid == 0) {
      dup2(pipeFds[1], STDOUT_FILENO);
      dup2(pipeFds[1], STDERR_FILENO);
      if (setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0)
        execve(argv[0], argv, envp.data());
      (void)!write(STDOUT_FILENO, "no exec\n", 8);
      _exit(127);
    }
    close(pipeFds[1]);
    p.out = pipeFds[0];
    p.exits = p.pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, p.pid, 0)) : -1;
    return p;
  }

  // Runs a peer to its end: its first line, and whether it ended well.
  std::string run(std::vector<std::string> args) {
    Peer p = start(std::move(args));
    const std::string out = line(p);
    EXPECT_EQ(finish(p), 0) << "sharedPeer ended badly after '" << out << "'";
    return out;
  }

  std::string dir_;
  std::string file_;
  std::vector<std::string> env_;
};

TEST_F(SharedBoard, AProgramSeesTheWritesOfOneBeforeItAsTheBoardIs) {
  run({"set-delay", "1234"});
  EXPECT_EQ(run({"get-delay"}), "1234");
  run({"set-delay", "77"});
  EXPECT_EQ(run({"get-delay"}), "77");
}

TEST_F(SharedBoard, OneFifoForEveryProgram) {
  run({"program-fifo", "0x21"});
  run({"receive", "0x21", "5"});
  run({"receive", "0x22", "3"}); // not mapped to the FIFO
  EXPECT_EQ(run({"drain"}), "5");
  EXPECT_EQ(run({"drain"}), "0");
}

TEST_F(SharedBoard, AnInterruptTakenInOneProgramReachesTheFileOfAnother) {
  run({"program-fifo", "0x21"});
  Peer waiter = start({"wait-irq"});
  ASSERT_EQ(line(waiter), "armed");
  run({"receive", "0x21", "1"});
  EXPECT_EQ(line(waiter), "1");
  EXPECT_EQ(finish(waiter), 0);
}

// The outputs' changes that the board recorded while one program received
// codes are in the boards' file: another program writes them.
TEST_F(SharedBoard, AnotherProgramWritesTheOutputsThatOneRecorded) {
  run({"program-pulse"});
  run({"advance", "100"});
  run({"receive", "0x11", "1"});
  run({"advance", "50"});
  run({"receive", "0x12", "1"});
  const std::string dump = dir_ + "/board.vcd";
  EXPECT_EQ(run({"vcd", dump}), "written");
  EXPECT_EQ(changesOf(dump, "pulse1"), "#100 1 #150 0 ");
  unlink(dump.c_str());
}

// A program killed while it holds the board's lock inside an access (stopped
// there first, as a program that waits for it shows): the next program
// takes the board over from it.
TEST_F(SharedBoard, TheBoardGoesOnWhenAProgramIsKilledMidAccess) {
  run({"program-fifo", "0x21"});
  Peer hammer = start({"hammer"});
  ASSERT_EQ(line(hammer), "running");
  Peer forker = startWithErrors("fork-at-signals");
  ASSERT_EQ(line(forker), "ready");
  bool killed = false;
  for (int tries = 0; tries < 20000 && !killed; ++tries) {
    kill(hammer.pid, SIGSTOP);
    int status;
    ASSERT_EQ(waitpid(hammer.pid, &status, WUNTRACED), hammer.pid);
    kill(forker.pid, SIGUSR1);
    std::string first = line(forker);
    killed = first != "forked";
    kill(hammer.pid, killed ? SIGKILL : SIGCONT);
    while (first != "forked" && !first.empty())
      first = line(forker);
    ASSERT_EQ(first, "forked");
  }
  ASSERT_TRUE(killed) << "never stopped holding the board";
  finish(hammer);
  kill(forker.pid, SIGTERM);
  EXPECT_EQ(finish(forker), 0);
  EXPECT_NE(run({"recoveries"}), "0");
  run({"set-delay", "99"});
  EXPECT_EQ(run({"get-delay"}), "99");
  run({"receive", "0x21", "2"});
  EXPECT_EQ(run({"drain"}), "2");
}

} // namespace

namespace {

// A file named outlives its programs, as a board outlives an IOC's restart:
// the next program takes the boards as they were left, and says so.
TEST_F(SharedBoard, AProgramSaysItTakesTheBoardsOfProgramsThatHaveEnded) {
  run({"set-delay", "55"});
  Peer next = startWithErrors("get-delay");
  EXPECT_EQ(line(next), "kelsim: KELSIM_SHARED: '" + file_ +
                            "': the boards of programs that have all ended, taken as they left them");
  EXPECT_EQ(line(next), "55");
  EXPECT_EQ(finish(next), 0);
}

// A program stopped inside a call of the simulator holds the board: one that
// waits for it says so after a second, naming it, and goes on once it
// continues; so does a second one that starts beside the first.
TEST_F(SharedBoard, AWaitingProgramNamesTheOneThatHoldsTheBoard) {
  Peer hammer = start({"fill"});
  ASSERT_EQ(line(hammer), "filling");
  const std::string held = "kelsim: the simulated boards of '" + file_ + "' are held by program " +
                           std::to_string(hammer.pid) + " (sharedPeer)";
  bool said = false;
  for (int tries = 0; tries < 500 && !said; ++tries) {
    kill(hammer.pid, SIGSTOP);
    int status;
    ASSERT_EQ(waitpid(hammer.pid, &status, WUNTRACED), hammer.pid);
    Peer getter = startWithErrors("get-delay");
    const std::string first = line(getter);
    said = first.rfind(held, 0) == 0;
    if (said) {
      Peer beside = startWithErrors("get-delay");
      const std::string besideFirst = line(beside);
      EXPECT_EQ(besideFirst.rfind(held, 0), 0u) << besideFirst;
      kill(hammer.pid, SIGCONT);
      EXPECT_NE(line(beside), "");
      EXPECT_NE(line(getter), "");
      // Both had the board; the holder's calls, one after another, would
      // keep it from their ends a long while.
      kill(hammer.pid, SIGKILL);
      EXPECT_EQ(finish(beside), 0);
    }
    kill(hammer.pid, SIGCONT);
    EXPECT_EQ(finish(getter), 0) << first;
  }
  EXPECT_TRUE(said) << "never stopped holding the board";
  kill(hammer.pid, SIGKILL);
  finish(hammer);
}

// A program stopped inside an access holds the board; one that forks then
// waits for it, says so after a second naming it (whether the stop came
// before or after the holder named itself), and forks once it continues.
// Caught three times, as the stop falls where it may.
TEST_F(SharedBoard, AForkThatWaitsNamesTheProgramStoppedInsideAnAccess) {
  Peer hammer = start({"hammer"});
  ASSERT_EQ(line(hammer), "running");
  Peer forker = startWithErrors("fork-at-signals");
  ASSERT_EQ(line(forker), "ready");
  const std::string held = "kelsim: the simulated boards of '" + file_ + "' are held by program " +
                           std::to_string(hammer.pid) + " (sharedPeer)";
  int caught = 0;
  for (int tries = 0; tries < 20000 && caught < 3; ++tries) {
    kill(hammer.pid, SIGSTOP);
    int status;
    ASSERT_EQ(waitpid(hammer.pid, &status, WUNTRACED), hammer.pid);
    kill(forker.pid, SIGUSR1);
    std::string first = line(forker);
    kill(hammer.pid, SIGCONT);
    if (first != "forked") {
      ++caught;
      EXPECT_EQ(first.rfind(held, 0), 0u) << first;
      while (first != "forked" && !first.empty())
        first = line(forker);
      ASSERT_EQ(first, "forked");
    }
  }
  EXPECT_EQ(caught, 3) << "never stopped holding the board";
  kill(forker.pid, SIGTERM);
  EXPECT_EQ(finish(forker), 0);
  run({"set-delay", "31"}); // the holder gave the board up
  EXPECT_EQ(run({"get-delay"}), "31");
  kill(hammer.pid, SIGKILL);
  finish(hammer);
}

// Without a file named: a program and the programs it starts, by fork or
// exec, share one board, and one interrupt is one signal of each open file.
TEST(OwnBoards, AProgramAndThoseItStartsShareOneBoard) {
  const std::vector<std::string> env = peerEnvironment({"KELSIM_NODES=/dev/kel-shared0"});
  struct Row {
    std::vector<std::string> args;
    const char *seen;
  } rows[] = {
      {{"spawn-get-delay", "4711"}, "4711"},
      {{"fork-get-delay", "99"}, "99"},
      {{"fork-signals"}, "1"},
      {{"node-mode"}, "600 1"},
  };
  for (Row &r : rows) {
    SCOPED_TRACE(r.args[0]);
    // A sanitizer's runtime does not carry its threads' state into a child
    // of fork that goes on with threads.
    if (kel::test::kSanitizerRuntime && r.args[0] == "fork-signals")
      continue;
    r.args.insert(r.args.begin(), SHARED_PEER);
    Peer p = startPeer(r.args, env);
    EXPECT_EQ(peerLine(p), r.seen);
    EXPECT_EQ(finishPeer(p), 0);
  }
}

// The file that a program makes for itself and those it starts goes with
// the last of them, whether it ends through exit or _exit.
TEST(OwnBoards, TheLastProgramOfItsOwnFileRemovesIt) {
  Peer p = startPeer({SHARED_PEER, "boards-file"}, peerEnvironment({"KELSIM_NODES=/dev/kel-shared0"}));
  const std::string file = peerLine(p);
  ASSERT_EQ(file.rfind('/', 0), 0u) << file;
  ASSERT_EQ(finishPeer(p), 0);
  EXPECT_NE(access(file.c_str(), F_OK), 0) << file << " outlived its programs";
}

TEST_F(SharedBoard, ANamedFileIsTheGroupsToo) { EXPECT_EQ(run({"node-mode"}), "660 1"); }

// A user outside the file's group may not open it, nor so its nodes: their
// open fails with EACCES, as the kernel's open of a node of another group,
// after the one line that says why.
TEST_F(SharedBoard, AUserWhoMayNotOpenTheFileMayNotOpenItsNodes) {
  if (geteuid() != 0)
    GTEST_SKIP() << "runs a program as another user";
  run({"set-delay", "5"});
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  Peer other = startAs(65534, "open-error");
  const std::string first = line(other);
  if (first == "no exec") {
    finish(other);
    GTEST_SKIP() << "user 65534 cannot run " << SHARED_PEER;
  }
  EXPECT_EQ(first, "kelsim: KELSIM_SHARED: '" + file_ +
                       "' cannot be opened: Permission denied; an open of its nodes fails with EACCES");
  EXPECT_EQ(line(other), "Permission denied 660 access Permission denied");
  EXPECT_EQ(finish(other), 0);
}

// The kernel checks a node's permission at each open and access, with the
// credentials of the moment: a child of fork that becomes another user is
// refused the node of its parent's own boards (0600) and of a file named
// (0660) unless it is in the file's group, though the boards stay mapped in
// it.
TEST(OwnBoards, AChildThatBecomesAnotherUserIsRefusedTheNode) {
  if (geteuid() != 0)
    GTEST_SKIP() << "becomes another user";
  char dir[] = "/tmp/kelsim-shared-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string named = std::string("KELSIM_SHARED=") + dir + "/boards";
  const std::string group = std::to_string(getegid());
  struct Row {
    std::vector<std::string> settings;
    std::vector<std::string> args;
    const char *seen;
  } rows[] = {
      {{"KELSIM_NODES=/dev/kel-shared0"}, {"fork-as-other"}, "Permission denied access Permission denied"},
      {{"KELSIM_NODES=/dev/kel-shared0"},
       {"fork-as-other", group},
       "Permission denied access Permission denied"},
      {{"KELSIM_NODES=/dev/kel-shared0", named},
       {"fork-as-other"},
       "Permission denied access Permission denied"},
      {{"KELSIM_NODES=/dev/kel-shared0", named}, {"fork-as-other", group}, "opened access granted"},
  };
  for (Row &r : rows) {
    SCOPED_TRACE(r.settings.back() + " " + r.args.back());
    // A child that opens the node goes on with threads, which a sanitizer's
    // runtime does not carry into a child of fork.
    if (kel::test::kSanitizerRuntime && std::string(r.seen).rfind("opened", 0) == 0)
      continue;
    r.args.insert(r.args.begin(), SHARED_PEER);
    Peer p = startPeer(r.args, peerEnvironment(r.settings));
    EXPECT_EQ(peerLine(p), r.seen);
    EXPECT_EQ(finishPeer(p), 0);
  }
  unlink((std::string(dir) + "/boards").c_str());
  rmdir(dir);
}

// The boards lie in the program's memory: the file's mapping has an
// inaccessible page on each side, so that a stray access past a window
// beside it faults instead of changing every program's board.
TEST(OwnBoards, TheBoardsFileIsMappedBetweenInaccessiblePages) {
  Peer p = startPeer({SHARED_PEER, "boards-guarded"}, peerEnvironment({"KELSIM_NODES=/dev/kel-shared0"}));
  EXPECT_EQ(peerLine(p), "guarded");
  EXPECT_EQ(finishPeer(p), 0);
}

} // namespace
