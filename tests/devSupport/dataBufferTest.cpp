// Data buffers through records: a buffer received by the simulated board
// arrives in its waveform, one the board flags bad arrives in alarm, every
// buffer once and in order or counted as lost; a buffer written to an aao
// or waveform record leaves the board, and a send the board refuses puts
// the record in alarm and writes nothing.
#include "iocHost.h"

#include <alarm.h>

#include "devKelBoard.h"
#include "kelsimDataBuf.h"

namespace kel::test {
namespace {

constexpr uint32_t kTxControl = KOFF(TxDataBufControl);

TEST(DeviceSupportDataBuffers, ReceivedBuffersArriveInTheirWaveform) {
  inOwnProcess([] {
    Booted b;
    ASSERT_TRUE(b.start(KEL_TEST_DIR "/records.db"));
    Client::Monitor m;
    ASSERT_TRUE(b.ca().monitor({"T:DbufRx"}, m));
    const std::vector<uint8_t> first = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 1, 2, 3};
    ASSERT_EQ(kelsim_receive_buffer(b.ioc.board(), first.data(), first.size(), 0), 0);
    ASSERT_TRUE(m.waitFor(2));
    EXPECT_EQ(m.updates()[1].severity, NO_ALARM);
    EXPECT_EQ(b.ca().getBytes("T:DbufRx"), first);
    // Reception was started again for the next one, which the board flags.
    const std::vector<uint8_t> bad = {9, 8, 7, 6};
    ASSERT_EQ(kelsim_receive_buffer(b.ioc.board(), bad.data(), bad.size(), 1), 0);
    ASSERT_TRUE(m.waitFor(3));
    EXPECT_EQ(m.updates()[2].severity, INVALID_ALARM);
    EXPECT_EQ(b.ca().getBytes("T:DbufRx"), bad);
  });
}

// Before the IOC runs, more buffers arrive than wait for the records: each
// is shown once with its own bytes, in order, or counted as lost.
TEST(DeviceSupportDataBuffers, BuffersUnderLoadAreEachShownOnceInOrderOrCountedLost) {
  inOwnProcess([] {
    Booted b;
    constexpr int kSent = static_cast<int>(devkel::kDataBufferDepth) + 4;
    beforeRunning([&] {
      for (int i = 1; i <= kSent; ++i) {
        SCOPED_TRACE(i);
        uint32_t served = 0;
        ASSERT_TRUE(
            awaitHandler("evr0", [&](const kelBoardCounts &c) { return served = c.interrupts, true; }));
        // The first byte tells the buffers apart.
        const uint8_t bytes[] = {static_cast<uint8_t>(i), 0x5a, 0xa5, static_cast<uint8_t>(i)};
        ASSERT_EQ(kelsim_receive_buffer(b.ioc.board(), bytes, sizeof bytes, 0), 0);
        ASSERT_TRUE(awaitHandler("evr0", [&](const kelBoardCounts &c) { return c.interrupts > served; }));
      }
    });
    ASSERT_TRUE(b.start(KEL_TEST_DIR "/records.db"));
    Client::Monitor m;
    ASSERT_TRUE(b.ca().monitor({"T:DbufCount", "T:DbufLost"}, m));
    // The last update of each record is its value now.
    auto last = [](const std::vector<Client::Monitor::Update> &u, const char *pv) {
      long value = 0;
      for (const auto &update : u)
        if (update.pv == pv)
          value = update.value;
      return value;
    };
    ASSERT_TRUE(
        m.waitUntil([&](const auto &u) { return last(u, "T:DbufCount") + last(u, "T:DbufLost") >= kSent; }));
    const long lost = b.ca().get("T:DbufLost").value;
    EXPECT_GT(lost, 0);
    EXPECT_EQ(b.ca().get("T:DbufCount").value + lost, kSent);
    EXPECT_EQ(b.ca().get("T:DbufDisorder").value, 0);
  });
}

struct SendCase {
  const char *pv;
  std::vector<uint8_t> bytes;
  bool ready; // the transmitter has sent the buffer before
  bool sent;  // the board takes it
};

const std::vector<SendCase> kSends = {
    {"T:DbufTx", {1, 2, 3, 4, 5, 6, 7, 8}, true, true},
    // Still sending the one before: refused.
    {"T:DbufTx", {9, 9, 9, 9}, false, false},
    // Not a multiple of 4: refused.
    {"T:DbufTx", {1, 2, 3, 4, 5, 6}, true, false},
    {"T:DbufTxWf", {'a', 'b', 'c', 'd'}, true, true},
};

TEST(DeviceSupportDataBuffers, SentBuffersLeaveTheBoardOrAlarm) {
  inOwnProcess([] {
    Booted b;
    ASSERT_TRUE(b.start(KEL_TEST_DIR "/records.db"));
    unsigned sent = 0;
    for (const SendCase &row : kSends) {
      SCOPED_TRACE(std::string(row.pv) + ", " + std::to_string(row.bytes.size()) + " bytes");
      if (row.ready)
        kelsim_transmit_done(b.ioc.board());
      const uint32_t status = kelsim_peek32(b.ioc.board(), kTxControl);
      kelsim_trace_clear();
      ASSERT_TRUE(b.ca().put(row.pv, DBR_CHAR, row.bytes.size(), row.bytes.data()));
      const std::vector<Access> trace = takeTrace();
      ASSERT_FALSE(trace.empty());
      EXPECT_EQ(trace.front(), R32(kTxControl, status));
      EXPECT_EQ(b.ca().get(row.pv).severity, row.sent ? NO_ALARM : INVALID_ALARM);
      if (!row.sent) {
        EXPECT_EQ(trace.size(), 1u);
        EXPECT_EQ(kelsim_sent_count(b.ioc.board()), sent);
        continue;
      }
      const uint32_t word =
          (status & 0xFFFBF800u) | static_cast<uint32_t>(row.bytes.size()) | EVR_TXDBUF_TXDBENA;
      ASSERT_GE(trace.size(), 3u);
      EXPECT_EQ(trace[trace.size() - 2], W32(kTxControl, word));
      EXPECT_EQ(trace.back(), W32(kTxControl, word | EVR_TXDBUF_TXDBSEND));
      EXPECT_EQ(kelsim_sent_count(b.ioc.board()), ++sent);
      std::vector<uint8_t> out(64);
      out.resize(static_cast<size_t>(kelsim_sent_buffer(b.ioc.board(), out.data(), out.size())));
      EXPECT_EQ(out, row.bytes);
    }
  });
}

} // namespace
} // namespace kel::test
