// Data buffer receive: the status is read once and decides alone whether a
// buffer is taken; a taken buffer is copied byte for byte, lowest address
// first, never beyond the caller's capacity. Also the mode switches of both
// directions.
#include <climits>
#include <cstring>

#include "kelsimDataBuf.h"
#include "simBoard.h"

using namespace kel::test;

namespace {

constexpr size_t kCtrl = KOFF(DataBufControl);
constexpr size_t kArea = KOFF(Databuf);
constexpr uint8_t kUntouched = 0xA5;

// A byte for each position that differs from its neighbours and from its
// position within a word, so that a swapped or shifted byte shows.
uint8_t byteAt(size_t i, unsigned seed) { return static_cast<uint8_t>(i * 13 + seed * 7 + 1); }

std::vector<uint8_t> bytesOf(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = byteAt(i, seed);
  return v;
}

class ReceiveTest : public SimBoard {
protected:
  void fillArea(unsigned seed) const {
    for (uint32_t i = 0; i < EVR_DBUF_BYTES; ++i)
      kelsim_poke8(board, static_cast<uint32_t>(kArea + i), byteAt(i, seed));
  }
};

using ModeTest = SimBoard;

struct SetterRow {
  const char *name;
  int (*setter)(volatile KelErRegs *, int);
  size_t off;
  uint32_t before;
  int enable;
  uint32_t written;
};

// Both mode setters and the reception switch: what each writes, and that
// each answers with the register read after its write.
TEST_F(ModeTest, ModeAndReceptionWritesAnswerWithTheRegisterReadBack) {
  constexpr size_t tx = KOFF(TxDataBufControl);
  const uint32_t any = 0xFFFF2FFF;
  const SetterRow rows[] = {
      {"rx mode on writes RXDBMODE alone", EvrSetDBufMode, kCtrl, any, 1, EVR_DBUF_RXDBMODE},
      {"rx mode on with -7", EvrSetDBufMode, kCtrl, any, -7, EVR_DBUF_RXDBMODE},
      {"rx mode off writes 0", EvrSetDBufMode, kCtrl, any, 0, 0},
      {"tx mode on writes TXDBMODE alone", EvrSetTxDBufMode, tx, any, 1, EVR_TXDBUF_TXDBMODE},
      {"tx mode on with 2", EvrSetTxDBufMode, tx, any, 2, EVR_TXDBUF_TXDBMODE},
      {"tx mode off writes 0", EvrSetTxDBufMode, tx, any, 0, 0},
      // Reception: RXDBSTART or RXDBDONE set, everything else as read.
      {"start after a buffer", EvrReceiveDBuf, kCtrl, 0x00005010, 1, 0x0000D010},
      {"start keeps other bits", EvrReceiveDBuf, kCtrl, 0xFFFF0FFF, 3, 0xFFFF8FFF},
      {"stop", EvrReceiveDBuf, kCtrl, 0x00001000, 0, 0x00005000},
      {"stop leaves RXDBSTART set", EvrReceiveDBuf, kCtrl, 0x00009000, 0, 0x0000D000},
  };
  for (const SetterRow &r : rows) {
    SCOPED_TRACE(r.name);
    poke32(r.off, r.before);
    const int result = r.setter(pEr, r.enable);
    const std::vector<Access> trace = takeTrace();
    std::vector<Access> expect{W32(r.off, r.written), R32(r.off, peek32(r.off))};
    if (r.setter == EvrReceiveDBuf)
      expect.insert(expect.begin(), R32(r.off, r.before));
    EXPECT_EQ(trace, expect);
    EXPECT_EQ(result, static_cast<int>(peek32(r.off)));
  }
}

struct GetRow {
  const char *name;
  uint32_t status;
  int size;
  int result;
  size_t copied;
};

TEST_F(ReceiveTest, StatusDecidesWhatIsCopied) {
  const GetRow rows[] = {
      {"complete, fits exactly", 0x00005010, 16, 16, 16},
      {"complete, one byte too large", 0x00005010, 15, -1, 0},
      {"complete, 12 bytes", 0x0000500C, 12, 12, 12},
      {"receive mode off", 0x00004010, 64, -1, 0},
      {"not complete", 0x00001010, 64, -1, 0},
      {"neither mode nor complete, size field full", 0x000027FF, 2048, -1, 0},
      {"empty buffer", 0x00005000, 0, 0, 0},
      {"bad buffer is copied and refused", 0x00007008, 64, -1, 8},
      {"bad buffer too large copies nothing", 0x00007008, 7, -1, 0},
      {"negative capacity", 0x00005010, -1, -1, 0},
      {"most negative capacity", 0x00005000, INT_MIN, -1, 0},
      {"largest buffer", 0x000057FF, 2048, 2047, 2047},
      {"largest buffer, capacity 2046", 0x000057FF, 2046, -1, 0},
      {"other bits ignored", 0xFFFFD804, 4, 4, 4},
  };
  unsigned seed = 0;
  for (const GetRow &r : rows) {
    SCOPED_TRACE(r.name);
    fillArea(++seed);
    poke32(kCtrl, r.status);
    takeTrace();
    std::vector<char> dbuf(EVR_DBUF_BYTES + 16, static_cast<char>(kUntouched));
    EXPECT_EQ(EvrGetDBuf(pEr, dbuf.data(), r.size), r.result);

    for (size_t i = 0; i < dbuf.size(); ++i) {
      const uint8_t want = i < r.copied ? byteAt(i, seed) : kUntouched;
      ASSERT_EQ(static_cast<uint8_t>(dbuf[i]), want) << "dbuf[" << i << "]";
    }
    // One read of the status, then one byte load each of the bytes copied,
    // in address order.
    std::vector<Access> expect{R32(kCtrl, r.status)};
    for (size_t i = 0; i < r.copied; ++i)
      expect.push_back(R8(kArea + i, byteAt(i, seed)));
    EXPECT_EQ(takeTrace(), expect);
    EXPECT_EQ(peek32(kCtrl), r.status);
  }
}

TEST_F(ReceiveTest, LowestAddressLandsFirst) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  for (uint32_t i = 0; i < sizeof bytes; ++i)
    kelsim_poke8(board, static_cast<uint32_t>(kArea + i), bytes[i]);
  poke32(kCtrl, EVR_DBUF_RXDBMODE | EVR_DBUF_RXDBDONE | sizeof bytes);
  char dbuf[sizeof bytes] = {};
  ASSERT_EQ(EvrGetDBuf(pEr, dbuf, sizeof dbuf), 8);
  EXPECT_EQ(memcmp(dbuf, bytes, sizeof bytes), 0);
}

// The board takes a buffer only with receive mode on and reception started.
TEST_F(ReceiveTest, BoardTakesABufferOnlyWhileReceiving) {
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(kelsim_receive_buffer(board, bytes, sizeof bytes, 0), -1) << "mode off";
  EvrSetDBufMode(pEr, 1);
  EXPECT_EQ(kelsim_receive_buffer(board, bytes, sizeof bytes, 0), -1) << "not started";
  EvrReceiveDBuf(pEr, 1);
  EvrReceiveDBuf(pEr, 0);
  EXPECT_EQ(kelsim_receive_buffer(board, bytes, sizeof bytes, 0), -1) << "stopped";
  EXPECT_EQ(EvrGetDBufStatus(pEr), static_cast<int>(EVR_DBUF_RXDBMODE));
  EXPECT_EQ(peek32(KOFF(IrqFlag)), 0u);
}

struct ArrivalRow {
  size_t size;
  bool bad;
};

// A buffer that the board receives reaches the caller unchanged, reception
// restarted for each.
TEST_F(ReceiveTest, ReceivedBuffersArriveUnchanged) {
  const ArrivalRow rows[] = {{0, false}, {4, false}, {2044, false}, {2047, false}, {100, true}, {3, false}};
  EvrSetDBufMode(pEr, 1);
  unsigned seed = 0;
  for (const ArrivalRow &r : rows) {
    SCOPED_TRACE(testing::Message() << r.size << (r.bad ? " bad" : ""));
    const std::vector<uint8_t> sent = bytesOf(r.size, ++seed);
    EXPECT_EQ(EvrReceiveDBuf(pEr, 1) & EVR_DBUF_RXDBDONE, 0);
    EXPECT_EQ(EvrGetDBuf(pEr, nullptr, 0), -1) << "no buffer yet";
    ASSERT_EQ(kelsim_receive_buffer(board, sent.data(), sent.size(), r.bad), 0);
    EXPECT_NE(peek32(KOFF(IrqFlag)) & EVR_IRQ_DBUF, 0u);

    std::vector<char> got(EVR_DBUF_BYTES, static_cast<char>(kUntouched));
    EXPECT_EQ(EvrGetDBuf(pEr, got.data(), static_cast<int>(got.size())),
              r.bad ? -1 : static_cast<int>(r.size));
    EXPECT_TRUE(r.size == 0 || memcmp(got.data(), sent.data(), r.size) == 0);
    EXPECT_EQ(static_cast<uint8_t>(got[r.size]), kUntouched);
    poke32(KOFF(IrqFlag), 0);
  }
}

} // namespace
