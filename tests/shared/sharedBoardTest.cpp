// sharedBoardTest.cpp - several programs on one simulated board: each is a
// run of sharedPeer, with the boards' file in the test's own folder.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peers.h"

using namespace kel::test;

namespace {

class SharedBoard : public ::testing::Test {
protected:
  void SetUp() override {
    char dir[] = "/tmp/kelsim-shared-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    env_ = peerEnvironment({"KELSIM_NODES=/dev/kel-shared0", "KELSIM_SHARED=" + dir_ + "/boards"});
  }

  void TearDown() override {
    unlink((dir_ + "/boards").c_str());
    rmdir(dir_.c_str());
  }

  Peer start(std::vector<std::string> args) {
    args.insert(args.begin(), SHARED_PEER);
    return startPeer(std::move(args), env_);
  }
  static std::string line(const Peer &p) { return peerLine(p); }
  static int finish(Peer &p) { return finishPeer(p); }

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
// board over from it. The lock is held for a small part of each access, so
// that it may take many kills.
TEST_F(SharedBoard, TheBoardGoesOnWhenAProgramIsKilledMidAccess) {
  run({"program-fifo", "0x21"});
  int kills = 0;
  while (run({"recoveries"}) == "0" && kills < 2000) {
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
