// Data buffer transmit: a send is one status read, the copy of the caller's
// bytes, and two writes of the control word; a refused send is the status
// read alone.
#include <cstring>

#include "kelsimDataBuf.h"
#include "simBoard.h"

using namespace kel::test;

namespace {

constexpr size_t kCtrl = KOFF(TxDataBufControl);
constexpr size_t kArea = KOFF(TxDatabuf);
constexpr uint32_t kReadyMode = EVR_TXDBUF_TXDBREADY | EVR_TXDBUF_TXDBMODE;

std::vector<char> bytesOf(size_t n, unsigned seed) {
  std::vector<char> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<char>(i * 11 + seed * 5 + 3);
  return v;
}

class TransmitTest : public SimBoard {
protected:
  std::vector<uint8_t> area() const {
    std::vector<uint8_t> v(EVR_DBUF_BYTES);
    for (uint32_t i = 0; i < v.size(); ++i)
      v[i] = kelsim_peek8(board, static_cast<uint32_t>(kArea + i));
    return v;
  }
};

struct RefusalRow {
  const char *name;
  uint32_t status;
  int size;
};

TEST_F(TransmitTest, RefusedSendTouchesNothing) {
  const RefusalRow rows[] = {
      {"transmit mode off", EVR_TXDBUF_TXDBREADY, 8},
      {"transmitter not ready", EVR_TXDBUF_TXDBMODE, 8},
      {"neither", 0, 8},
      {"size 0", kReadyMode, 0},
      {"size 1", kReadyMode, 1},
      {"size 2", kReadyMode, 2},
      {"size 3", kReadyMode, 3},
      {"size 6", kReadyMode, 6},
      {"size 2047", kReadyMode, 2047},
      {"size 2049", kReadyMode, 2049},
      {"size 2052", kReadyMode, 2052},
      {"size -4", kReadyMode, -4},
      {"size -2048", kReadyMode, -2048},
      {"every other bit set, not ready", ~EVR_TXDBUF_TXDBREADY, 8},
  };
  kelsim_fill_pattern(board);
  const std::vector<uint8_t> before = area();
  const std::vector<char> data = bytesOf(EVR_DBUF_BYTES + 8, 1);
  const std::vector<char> copy = data;
  for (const RefusalRow &r : rows) {
    SCOPED_TRACE(r.name);
    poke32(kCtrl, r.status);
    takeTrace();
    EXPECT_EQ(EvrSendTxDBuf(pEr, data.data(), r.size), -1);
    EXPECT_EQ(takeTrace(), (std::vector<Access>{R32(kCtrl, r.status)}));
    EXPECT_EQ(peek32(kCtrl), r.status);
    EXPECT_TRUE(area() == before);
    EXPECT_TRUE(data == copy);
  }
  EXPECT_EQ(kelsim_sent_count(board), 0u);
}

struct SendRow {
  const char *name;
  uint32_t status;
  int size;
  uint32_t first; // the second write is first | TXDBSEND
};

TEST_F(TransmitTest, SendCopiesTheBytesThenWritesTheControlWordTwice) {
  const SendRow rows[] = {
      {"ready and mode, 8 bytes", kReadyMode, 8, 0x00130008},
      {"smallest", kReadyMode, 4, 0x00130004},
      {"2044 bytes", kReadyMode, 2044, 0x001307FC},
      // TXDB2K carries the size of a full area; the size field is 0.
      {"2048 bytes", kReadyMode, 2048, 0x00130800},
      {"stale TXDBSEND and size cleared", kReadyMode | EVR_TXDBUF_TXDBSEND | 0x7FF, 4, 0x00130004},
      {"TXDB2K of a 2048-byte send cleared", kReadyMode | EVR_TXDBUF_TXDB2K, 8, 0x00130008},
      {"other bits written back as read", 0xFFFFFFFF, 12, 0xFFFBF00C},
  };
  unsigned seed = 0;
  for (const SendRow &r : rows) {
    SCOPED_TRACE(r.name);
    kelsim_fill_pattern(board);
    poke32(kCtrl, r.status);
    takeTrace();
    const std::vector<char> data = bytesOf(static_cast<size_t>(r.size), ++seed);
    ASSERT_EQ(EvrSendTxDBuf(pEr, data.data(), r.size), r.size);

    // The copy first, one byte store each in address order, then the two
    // stores of the control word, nothing read between or after them.
    std::vector<Access> expect{R32(kCtrl, r.status)};
    for (size_t i = 0; i < data.size(); ++i)
      expect.push_back(W8(kArea + i, static_cast<uint8_t>(data[i])));
    expect.push_back(W32(kCtrl, r.first));
    expect.push_back(W32(kCtrl, r.first | EVR_TXDBUF_TXDBSEND));
    EXPECT_EQ(takeTrace(), expect);

    const std::vector<uint8_t> now = area();
    EXPECT_EQ(memcmp(now.data(), data.data(), data.size()), 0) << "first byte to send lands lowest";
    for (size_t i = data.size(); i < now.size(); ++i)
      ASSERT_EQ(now[i], 0xf0 | ((kArea + i) & 0xf)) << "beyond the buffer at " << i;
    kelsim_transmit_done(board);
  }
}

TEST_F(TransmitTest, LowestAddressGoesFirst) {
  const char bytes[] = {0x12, 0x34, 0x56, 0x78, 0x01, 0x02, 0x03, 0x04};
  poke32(kCtrl, kReadyMode);
  ASSERT_EQ(EvrSendTxDBuf(pEr, bytes, sizeof bytes), 8);
  for (uint32_t i = 0; i < sizeof bytes; ++i)
    EXPECT_EQ(kelsim_peek8(board, static_cast<uint32_t>(kArea + i)), static_cast<uint8_t>(bytes[i])) << i;
}

// Buffers sent by the library reach the board unchanged, each at its own
// size (the 8 bytes after 2048 too); while the board is sending, the next
// send is refused and nothing more goes out.
TEST_F(TransmitTest, SentBuffersArriveUnchanged) {
  EXPECT_EQ(EvrSetTxDBufMode(pEr, 1) & kReadyMode, static_cast<int>(kReadyMode));
  unsigned seed = 0, sends = 0;
  for (int size : {4, 2044, 2048, 8}) {
    SCOPED_TRACE(size);
    const std::vector<char> data = bytesOf(static_cast<size_t>(size), ++seed);
    ASSERT_EQ(EvrSendTxDBuf(pEr, data.data(), size), size);
    ++sends;
    EXPECT_EQ(EvrGetTxDBufStatus(pEr) & EVR_TXDBUF_TXDBREADY, 0);
    EXPECT_EQ(EvrSendTxDBuf(pEr, data.data(), 4), -1) << "board busy";

    std::vector<uint8_t> got(EVR_DBUF_BYTES + 4);
    ASSERT_EQ(kelsim_sent_buffer(board, got.data(), got.size()), size);
    EXPECT_EQ(memcmp(got.data(), data.data(), data.size()), 0);
    EXPECT_EQ(kelsim_sent_count(board), sends);
    kelsim_transmit_done(board);
    EXPECT_NE(EvrGetTxDBufStatus(pEr) & EVR_TXDBUF_TXDBREADY, 0);
  }
  EvrSetTxDBufMode(pEr, 0);
  EXPECT_EQ(EvrSendTxDBuf(pEr, "abcd", 4), -1) << "transmit mode off";
  EXPECT_EQ(kelsim_sent_count(board), sends);
}

} // namespace
