// epicsHost.h - the tests as the library's EPICS host: the parts of libCom
// that they use (error log listeners, the IOC shell, the calling thread's
// name and priority), a capture of the error log, and test cases run in a
// process of their own.
#ifndef KEL_TESTS_EPICSHOST_H
#define KEL_TESTS_EPICSHOST_H

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <epicsExit.h>
#include <epicsThread.h>
#include <errlog.h>
#include <iocsh.h>

namespace kel::test {

using namespace std::chrono_literals;

// How long a test waits for something that the library's threads do.
inline constexpr auto kWait = 20s;
// The error log's buffer and longest message in the test hosts.
inline constexpr int kErrlogBuffer = 1 << 16;
inline constexpr int kErrlogMessage = 1024;

// The messages of the EPICS error log, from construction on. The log drops
// what does not fit its buffer while its thread is behind (1280 bytes unless
// set before its first use), which a loaded machine shows: the capture makes
// it large enough for every message a test expects.
class ErrlogCapture {
public:
  ErrlogCapture() {
    errlogInit2(kErrlogBuffer, kErrlogMessage);
    errlogAddListener(&ErrlogCapture::listen, this);
  }
  ~ErrlogCapture() {
    errlogFlush();
    errlogRemoveListeners(&ErrlogCapture::listen, this);
  }
  ErrlogCapture(const ErrlogCapture &) = delete;
  ErrlogCapture &operator=(const ErrlogCapture &) = delete;

  // Waits until n messages have been logged; false on time-out.
  bool waitForCount(size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return messages_.size() >= n; });
  }

  // Every message handed out so far, the queued ones included.
  std::vector<std::string> messages() {
    errlogFlush();
    std::lock_guard lock(mutex_);
    return messages_;
  }

private:
  static void listen(void *self, const char *message) {
    auto *capture = static_cast<ErrlogCapture *>(self);
    std::lock_guard lock(capture->mutex_);
    capture->messages_.emplace_back(message);
    capture->changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
};

// Runs body in a process of its own: the test program started again for
// this case alone. Interrupt threads never end and shell commands stay
// registered, so nothing that body leaves behind reaches another case. The
// case fails if body records a failure, which the process reports on its
// standard error, or if the process dies.
template <class Body> void inOwnProcess(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::testing::TestPartResultArray results;
        {
          ::testing::ScopedFakeTestPartResultReporter reporter(
              ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
          body();
        }
        bool failed = false;
        for (int i = 0; i < results.size(); ++i) {
          const ::testing::TestPartResult &r = results.GetTestPartResult(i);
          failed |= r.failed();
          std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                       r.message());
        }
        std::fflush(stdout);
        std::_Exit(failed ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace kel::test

#endif
