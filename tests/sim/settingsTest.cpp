// The simulator's settings: files of event codes, rates, and the call log of
// a long run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kelsim.h"
#include "kelsimSequence.h"

namespace {

// A folder of files for one test, removed with it.
class CodeFileTest : public ::testing::Test {
protected:
  // mkdtemp writes the real name over the X's of dir_, so paths may be built from it only after
  // this. If it fails, the test's body does not run.
  void SetUp() override { ASSERT_NE(mkdtemp(dir_), nullptr); }
  // The files go first, since rmdir removes only an empty folder. A noted path that does not exist
  // merely makes remove fail, which is ignored.
  void TearDown() override {
    for (const std::string &f : made_)
      remove(f.c_str());
    rmdir(dir_);
  }
  // Notes a path for removal without creating anything: the caller makes the file, or leaves it
  // absent on purpose.
  std::string place(const char *name) {
    made_.push_back(std::string(dir_) + "/" + name);
    return made_.back();
  }
  // Each call writes codes.txt anew, because "w" truncates it, so a row of a table never sees the
  // text of the row before.
  std::string file(const std::string &text) {
    const std::string path = place("codes.txt");
    FILE *f = fopen(path.c_str(), "w");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return path;
  }
  // The codes of path, or the message; cap codes at most.
  std::string read(const std::string &path, std::vector<int> *codes, size_t cap = 1u << 16) {
    // -1 is no event code, so a place that the reader counts but does not fill shows up in the
    // comparison.
    codes->assign(cap, -1);
    char err[200] = "";
    const long n = kelsim_read_codes(path.c_str(), codes->data(), cap, err, sizeof err);
    codes->resize(n < 0 ? 0 : static_cast<size_t>(n));
    return n < 0 ? err : "";
  }
  char dir_[32] = "/tmp/kelCodesXXXXXX";
  std::vector<std::string> made_;
};

// The separator also follows the last number: list(3, ",") is "0,1,2,".
std::string list(int n, const char *separator) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += std::to_string(i % 256) + separator;
  return s;
}

// The values that list(n, ...) spells out: after 255 both start again at 0.
std::vector<int> counting(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i)
    v.push_back(i % 256);
  return v;
}

TEST_F(CodeFileTest, LinesOfAnyLengthAreReadWhole) {
  // About 2,000 characters of valid numbers. If the reader took the rest of a long line for a new
  // one, they would come back as codes in front of the 7.
  const std::string comment = "# " + list(600, " ") + "\n";
  struct Row {
    const char *what;
    std::string text;
    std::vector<int> codes;
  } rows[] = {
      {"one line of codes", list(3000, ","), counting(3000)},
      {"a long comment", comment + "7\n", {7}},
      {"a comment after a long line", list(700, " ") + "# 9 9 9\n", counting(700)},
      {"numbers as in C", "010 0x10 0X1f 0\n", {8, 16, 31, 0}},
  };
  for (const Row &row : rows) {
    std::vector<int> codes;
    EXPECT_EQ(read(file(row.text), &codes), "") << row.what;
    EXPECT_EQ(codes, row.codes) << row.what;
  }
}

TEST_F(CodeFileTest, AnErrorNamesTheLineOfTheWord) {
  const std::string longLine = list(700, ",") + "\n";
  struct Row {
    std::string text;
    size_t cap;
    std::string message; // after "<path>:"
  } rows[] = {
      {longLine + "5\n300\n", 1u << 16, "3: '300' is no event code (0..255)"},
      {"# " + longLine + "1 -1\n", 1u << 16, "2: '-1' is no event code (0..255)"},
      {"1 2\n" + std::string(100, '1') + "\n", 1u << 16,
       "2: '" + std::string(40, '1') + "...' is no event code (0..255)"},
      {"1 2\n3\n", 2, "2: more than 2 codes"},
  };
  for (const Row &row : rows) {
    std::vector<int> codes;
    const std::string path = file(row.text);
    EXPECT_EQ(read(path, &codes, row.cap), path + ":" + row.message);
  }
}

// Only a regular file has an end: anything else is refused before a byte is
// read, without waiting for a writer.
TEST_F(CodeFileTest, OnlyARegularFileIsRead) {
  // Nobody opens the other end, so a plain blocking open for reading would hang here.
  const std::string fifo = place("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string none = place("none");
  const struct {
    std::string path;
    const char *message;
  } rows[] = {
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"},
      {dir_, "Is a directory"},
      {none, "No such file or directory"},
  };
  for (const auto &row : rows) {
    std::vector<int> codes;
    EXPECT_EQ(read(row.path, &codes), row.path + ": " + row.message);
  }
}

TEST(SequenceRates, RatesStayWithinTheirBounds) {
  // Both bounds are accepted themselves. A positive number beyond them gets the message with the
  // range; 0, inf and a number with a plus sign get the other one.
  const struct {
    const char *rates;
    int count; // -1: refused with message
    const char *message;
  } rows[] = {
      {"1@0.001,2@1000000", 2, ""},
      {"1@100, 2@10 3@1", 3, ""},
      {"1@1e-300", -1, "'1e-300' is no rate from 0.001 to 1000000 events per second"},
      {"1@1000001", -1, "'1000001' is no rate from 0.001 to 1000000 events per second"},
      {"1@0", -1, "'0' is no rate above 0 (events per second)"},
      {"1@inf", -1, "'inf' is no rate above 0 (events per second)"},
      {"1@+5", -1, "'+5' is no rate above 0 (events per second)"},
      {"1@2.5e2", 1, ""},
  };
  for (const auto &row : rows) {
    kelsim_sequence seq;
    char err[200] = "";
    const int r = kelsim_seq_rates(&seq, row.rates, err, sizeof err);
    // nrates is looked at only after success, since seq starts uninitialised.
    EXPECT_EQ(r == 0 ? seq.nrates : -1, row.count) << row.rates;
    EXPECT_STREQ(err, row.message) << row.rates;
  }
}

// A long run keeps its newest calls and says how many went.
TEST(CallLog, KeepsTheNewestCallsAndCountsTheDropped) {
  kelsim_reset();
  ASSERT_GE(kelsim_add_node("/dev/kel-sim0"), 0);
  kelsim_calls_clear();
  const int fd = open("/dev/kel-sim0", O_RDWR);
  ASSERT_GE(fd, 0);
  const size_t extra = 5;
  // KELSIM_CALL_LOG + 3 calls here, with the open and the close, make five more than the log
  // holds. The open and the first four fcntl calls drop out.
  for (size_t i = 0; i < KELSIM_CALL_LOG + extra - 2; ++i) // with the open and the close
    fcntl(fd, F_GETFD);
  close(fd);
  ASSERT_EQ(kelsim_calls(), static_cast<size_t>(KELSIM_CALL_LOG));
  EXPECT_EQ(kelsim_calls_dropped(), extra);
  kelsim_call first{}, last{};
  ASSERT_EQ(kelsim_call_get(0, &first), 0);
  ASSERT_EQ(kelsim_call_get(KELSIM_CALL_LOG - 1, &last), 0);
  EXPECT_EQ(first.kind, KELSIM_FCNTL) << "the open is among the oldest, dropped";
  EXPECT_EQ(last.kind, KELSIM_CLOSE);
  // Index 0 is the oldest call kept, so the newest has index KELSIM_CALL_LOG - 1 and the next one
  // is refused.
  EXPECT_EQ(kelsim_call_get(KELSIM_CALL_LOG, &last), -1);
  kelsim_calls_clear();
  EXPECT_EQ(kelsim_calls(), 0u);
  EXPECT_EQ(kelsim_calls_dropped(), 0u);
  kelsim_reset();
}

} // namespace
