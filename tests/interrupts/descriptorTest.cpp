// The descriptor scheme's reads: a failed read is counted and logged once
// and the thread goes on, an interrupted one is made again, a null handler calls nothing,
// every assignment reads its own descriptor, and a close ends the thread
// before the number is reused.
#include <cerrno>

#include "irqTests.h"

using namespace kel::test;

namespace {

constexpr int kWaitMs = 20000;
constexpr const char *kSecondNode = "/dev/kel-sim1";

class DescriptorScheme : public IrqDelivery {
protected:
  // A second board, opened for the body that runs in its own process.
  void openSecondBoard() {
    board1 = kelsim_add_node(kSecondNode);
    ASSERT_GE(board1, 0);
    fd1 = EvrOpen(&pEr1, kSecondNode);
    ASSERT_GE(fd1, 0);
  }

  int board1 = -1;
  int fd1 = -1;
  KelErRegs *pEr1 = nullptr;
};

struct FaultRow {
  const char *name;
  long result;
  int err;
  const char *line;
};

void PrintTo(const FaultRow &row, std::ostream *os) { *os << row.name; }

class ReadFault : public DescriptorScheme, public ::testing::WithParamInterface<FaultRow> {};

INSTANTIATE_TEST_SUITE_P(Reads, ReadFault,
                         ::testing::Values(FaultRow{"short", 2, 0, "Read failed, return value: 2\n"},
                                           FaultRow{"endOfFile", 0, 0, "Read failed, return value: 0\n"},
                                           FaultRow{"failed", -1, EIO, "Read failed, return value: -1\n"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A failed read is counted and the handler called with 0 (the read may have
// taken the interrupt); the thread reads on and serves the next interrupts.
// Only the first failure is logged; one that keeps failing is read again
// once a second.
TEST_P(ReadFault, IsCountedAndTheThreadGoesOn) {
  isolated([&] {
    const FaultRow &r = GetParam();
    ErrlogCapture log;
    enableEventInterrupt();
    seen.service = [&](int) {
      EvrClearIrqFlags(pEr, static_cast<int>(EVR_IRQ_EVENT));
      EvrIrqFdHandled(fd);
    };
    EvrIrqFdAssignHandler(fd, handler<0>);
    kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
    ASSERT_TRUE(seen.waitForCalls(1));
    for (int fault = 0; fault < 3; ++fault) {
      ASSERT_EQ(kelsim_irq_fail_read(board, r.result, r.err), 0);
      ASSERT_TRUE(seen.waitForCalls(static_cast<size_t>(fault) + 2)) << "fault " << fault << " not served";
    }
    kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
    ASSERT_TRUE(seen.waitForCalls(5)) << "the thread ended";
    EXPECT_EQ(log.messages(), std::vector<std::string>{r.line});
    EXPECT_EQ(readResults(), (std::vector<long>{4, r.result, r.result, r.result, 4}));
    EXPECT_EQ(seen.args(), (std::vector<int>{1, 0, 0, 0, 2}));
    EvrIrqDeliveryCounts counts;
    ASSERT_EQ(EvrIrqGetDeliveryCounts(fd, &counts), 0);
    EXPECT_EQ(counts.readFailures, 3u);
    EXPECT_EQ(counts.lastReadResult, r.result);
    EXPECT_EQ(counts.lastReadErrno, r.result < 0 ? r.err : 0);
    EXPECT_EQ(counts.lateServed, 0u);
  });
}

TEST_F(DescriptorScheme, InterruptedReadIsMadeAgain) {
  isolated([&] {
    ErrlogCapture log;
    enableEventInterrupt();
    EvrIrqFdAssignHandler(fd, handler<0>);
    ASSERT_EQ(kelsim_irq_fail_read(board, -1, EINTR), 0);
    ASSERT_EQ(kelsim_irq_wait_caught_up(board, kWaitMs), 0) << "the interrupted read not made";
    kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
    ASSERT_TRUE(seen.waitForCalls(1));
    EXPECT_EQ(seen.args(), std::vector<int>{1});
    EXPECT_EQ(readResults(), (std::vector<long>{-1, 4}));
    EXPECT_TRUE(log.messages().empty());
  });
}

// Nothing to call: the thread takes the interrupt and reads on; the failed
// read after it shows that it did.
TEST_F(DescriptorScheme, NullHandlerTakesInterruptsAndCallsNothing) {
  isolated([&] {
    ErrlogCapture log;
    enableEventInterrupt();
    EvrIrqFdAssignHandler(fd, nullptr);
    kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
    EXPECT_EQ(irqState(board).interrupts, 1u);
    ASSERT_EQ(kelsim_irq_fail_read(board, -1, EIO), 0);
    ASSERT_TRUE(log.waitForCount(1));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Read failed, return value: -1\n"});
    EXPECT_EQ(readResults(), (std::vector<long>{4, -1}));
  });
}

// Two boards, one assignment each: every interrupt reaches the handler of
// its own board, however the assignments follow each other.
TEST_F(DescriptorScheme, EachAssignmentReadsItsOwnDescriptor) {
  isolated([&] {
    openSecondBoard();
    enableEventInterrupt();
    EvrIrqEnable(pEr1, static_cast<int>(EVR_IRQ_IRQEN | EVR_IRQ_EVENT));
    seen.service = [&](int) {
      EvrClearIrqFlags(pEr, static_cast<int>(EVR_IRQ_EVENT));
      EvrIrqFdHandled(fd);
    };
    seenToo.service = [&](int) {
      EvrClearIrqFlags(pEr1, static_cast<int>(EVR_IRQ_EVENT));
      EvrIrqFdHandled(fd1);
    };
    EvrIrqFdAssignHandler(fd, handler<0>);
    EvrIrqFdAssignHandler(fd1, handler<1>);
    for (size_t round = 1; round <= 3; ++round) {
      kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
      ASSERT_TRUE(seen.waitForCalls(round)) << "board 0, round " << round;
      kelsim_raise_irq_flags(board1, EVR_IRQ_EVENT);
      ASSERT_TRUE(seenToo.waitForCalls(round)) << "board 1, round " << round;
    }
    EXPECT_EQ(seen.args(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(seenToo.args(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(seen.thread(), "evrIrqFdHandler");
    EXPECT_EQ(seenToo.thread(), "evrIrqFdHandler");
  });
}

// With every record taken an assignment is refused with a log line; a thread
// that ends gives its record back.
TEST_F(DescriptorScheme, AssignmentBeyondTheRecordsIsRefusedUntilOneIsFree) {
  isolated([&] {
    openSecondBoard();
    EvrIrqEnable(pEr1, static_cast<int>(EVR_IRQ_IRQEN | EVR_IRQ_EVENT));
    ThreadEnd end;
    seen.service = [&](int) { end.watchThisThread(); };
    for (int i = 1; i < EVR_MAX_FD_IRQ_THREADS; ++i)
      EvrIrqFdAssignHandler(fd, nullptr);
    EvrIrqFdAssignHandler(fd1, handler<0>);
    kelsim_raise_irq_flags(board1, EVR_IRQ_EVENT);
    ASSERT_TRUE(seen.waitForCalls(1));

    ErrlogCapture log;
    EvrIrqFdAssignHandler(fd, handler<1>);
    ASSERT_TRUE(log.waitForCount(1));
    char refused[128];
    snprintf(refused, sizeof refused,
             "evrIrqFdHandler not started for fd %d: all %d delivery threads in use\n", fd,
             EVR_MAX_FD_IRQ_THREADS);
    EXPECT_EQ(log.messages(), std::vector<std::string>{refused});

    ASSERT_EQ(EvrClose(fd1), 0);
    ASSERT_TRUE(end.wait());
    // EVENT is still raised on board 1: the new assignment's arming takes it.
    fd1 = EvrOpen(&pEr1, kSecondNode);
    ASSERT_GE(fd1, 0);
    EvrIrqFdAssignHandler(fd1, handler<1>);
    ASSERT_TRUE(seenToo.waitForCalls(1));
    EXPECT_EQ(seenToo.args(), std::vector<int>{2});
    EXPECT_EQ(log.messages().size(), 1u) << "the refusal only";
  });
}

// On Linux a close does not wake a read blocked on the descriptor, and the
// next open gets the same number. The thread of a closed board must neither
// call its handler again nor read the number that now names another board.
TEST_F(DescriptorScheme, CloseEndsTheThreadBeforeTheNumberIsReused) {
  isolated([&] {
    ThreadEnd end;
    enableEventInterrupt();
    seen.service = [&](int) {
      end.watchThisThread();
      EvrClearIrqFlags(pEr, static_cast<int>(EVR_IRQ_EVENT));
      EvrIrqFdHandled(fd);
    };
    EvrIrqFdAssignHandler(fd, handler<0>);
    kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
    ASSERT_TRUE(seen.waitForCalls(1));
    ASSERT_EQ(EvrClose(fd), 0);
    const int closed = fd;
    fd = -1;

    openSecondBoard();
    ASSERT_EQ(fd1, closed) << "the system gives the number again";
    EvrIrqEnable(pEr1, static_cast<int>(EVR_IRQ_IRQEN | EVR_IRQ_EVENT));
    seenToo.service = [&](int) {
      EvrClearIrqFlags(pEr1, static_cast<int>(EVR_IRQ_EVENT));
      EvrIrqFdHandled(fd1);
    };
    EvrIrqFdAssignHandler(fd1, handler<1>);
    // The closed board was re-armed by its handler: it takes one more.
    kelsim_raise_irq_flags(board, EVR_IRQ_EVENT);
    EXPECT_EQ(irqState(board).interrupts, 2u);
    for (size_t round = 1; round <= 3; ++round) {
      kelsim_raise_irq_flags(board1, EVR_IRQ_EVENT);
      ASSERT_TRUE(seenToo.waitForCalls(round)) << "round " << round;
    }
    EXPECT_EQ(seenToo.args(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(seen.args(), std::vector<int>{1});
    // The close does not wait for the thread; it ends by itself, and closes
    // its copy of the closed board.
    ASSERT_TRUE(end.wait()) << "the closed board's thread goes on";
    EXPECT_EQ(kelsim_open_fds(), 1) << "a thread still holds the closed board";
    EXPECT_EQ(EvrClose(fd1), 0);
    fd1 = -1;
  });
}

} // namespace
