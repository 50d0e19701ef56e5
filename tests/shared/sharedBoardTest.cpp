// sharedBoardTest.cpp - several programs on one simulated board: each is a
// run of sharedPeer, with the boards' file in the test's own folder.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char **environ;

namespace {

constexpr int kTimeoutMs = 20000;

struct Peer {
  pid_t pid = -1;
  int out = -1;   // its standard output
  int exits = -1; // a pidfd: readable once it has ended
};

class SharedBoard : public ::testing::Test {
protected:
  void SetUp() override {
    char dir[] = "/tmp/kelsim-shared-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    for (char **e = environ; *e; ++e)
      if (strncmp(*e, "KELSIM_", 7) != 0)
        env_.push_back(*e);
    env_.push_back("KELSIM_NODES=/dev/kel-shared0");
    env_.push_back("KELSIM_SHARED=" + dir_ + "/boards");
  }

  void TearDown() override {
    unlink((dir_ + "/boards").c_str());
    rmdir(dir_.c_str());
  }

  Peer start(std::vector<std::string> args) {
    args.insert(args.begin(), SHARED_PEER);
    std::vector<char *> argv, envp;
    for (std::string &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : env_)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    int pipeFds[2];
    Peer p;
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
      return p;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (posix_spawn(&p.pid, SHARED_PEER, &actions, nullptr, argv.data(), envp.data()) != 0)
      p.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    p.out = pipeFds[0];
    p.exits = p.pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, p.pid, 0)) : -1;
    return p;
  }

  // The next line the peer prints ("" when it prints none in time).
  static std::string line(const Peer &p) {
    std::string text;
    char c;
    pollfd pfd = {p.out, POLLIN, 0};
    while (poll(&pfd, 1, kTimeoutMs) == 1 && read(p.out, &c, 1) == 1 && c != '\n')
      text += c;
    return text;
  }

  // Its exit status once it ends, -1 when it does not end in time.
  static int finish(Peer &p) {
    pollfd pfd = {p.exits, POLLIN, 0};
    int status = -1;
    if (poll(&pfd, 1, kTimeoutMs) == 1)
      waitpid(p.pid, &status, 0);
    close(p.out);
    close(p.exits);
    return status;
  }

  // Runs a peer to its end: its first line, and whether it ended well.
  std::string run(std::vector<std::string> args) {
    Peer p = start(std::move(args));
    const std::string out = line(p);
    EXPECT_EQ(finish(p), 0) << "sharedPeer ended badly after '" << out << "'";
    return out;
  }

  std::string dir_;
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

// A program killed while it accesses the board: sooner or later the kill
// comes while it holds the board's lock, and the next program takes the
// board over from it.
TEST_F(SharedBoard, TheBoardGoesOnWhenAProgramIsKilledMidAccess) {
  run({"program-fifo", "0x21"});
  int kills = 0;
  while (run({"recoveries"}) == "0" && kills < 200) {
    Peer hammer = start({"hammer"});
    ASSERT_EQ(line(hammer), "running");
    kill(hammer.pid, SIGKILL);
    ASSERT_NE(finish(hammer), -1);
    ++kills;
  }
  EXPECT_NE(run({"recoveries"}), "0") << kills << " programs killed, none holding the board";
  run({"set-delay", "99"});
  EXPECT_EQ(run({"get-delay"}), "99");
  run({"receive", "0x21", "2"});
  EXPECT_EQ(run({"drain"}), "2");
}

} // namespace
