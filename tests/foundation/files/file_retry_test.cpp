// Reads and writes that ride out EAGAIN-like shortages: a full non-blocking pipe plays the
// shortage, a helper thread drains it and moves the manual clock past the retry waits. The
// helper acts only once the worker sleeps (it read the steady clock), so at least one retry
// happens however the threads are scheduled.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/files/file_retry.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/posix_regex.h"
#include "tests/support/test_support.h"

namespace {

// A manual clock that counts reads of the steady time: only a retry sleep reads it here.
class WatchedClock final : public Clock {
 public:
  int64_t RealtimeNs() const override { return manual_.RealtimeNs(); }
  int64_t MonotonicNs() const override {
    ++steadyReads_;
    return manual_.MonotonicNs();
  }
  int64_t PollSliceNs() const override { return manual_.PollSliceNs(); }
  void AdvanceMs(int64_t ms) { manual_.AdvanceMs(ms); }
  long SteadyReads() const { return steadyReads_.load(); }

 private:
  ManualClock manual_;
  mutable std::atomic<long> steadyReads_{0};
};

class FileRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SARVO_DATA_DIR", dir_.path().c_str(), 1);
    ResetDataDirectoriesForTest();
    ResetDebugLogForTest();
    auto options = std::make_shared<GatewayOptions>();
    options->debug = true;
    PublishGatewayOptions(options);
    ASSERT_EQ(pipe2(pipe_, O_NONBLOCK | O_CLOEXEC), 0);
    InstallClock(&clock_);
  }
  void TearDown() override {
    InstallClock(nullptr);
    close(pipe_[0]);
    close(pipe_[1]);
    PublishGatewayOptions(nullptr);
    ResetDebugLogForTest();
  }
  std::string DebugLogText() const { return ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG")); }

  // Runs work while a helper moves the clock on (and optionally drains or feeds the pipe).
  template <typename Work, typename Helper>
  void WithClockMover(Work work, Helper helper) {
    std::atomic<bool> done{false};
    std::thread mover([&] {
      while (!done.load()) {
        helper();
        clock_.AdvanceMs(100);
        usleep(200);
      }
    });
    work();
    done = true;
    mover.join();
  }

  void Drain() {
    char sink[65536];
    while (read(pipe_[0], sink, sizeof(sink)) > 0) {
    }
  }

  TempDir dir_;
  WatchedClock clock_;
  int pipe_[2] = {-1, -1};
};

TEST_F(FileRetry, WriteRetriesAShortageAndFinishesAShortWrite) {
  const std::string data(200 * 1024, 'w');  // more than the pipe holds: a short write first
  bool ok = false;
  unsigned done = 0;
  WithClockMover([&] { ok = WriteFileWithRetry(pipe_[1], data.data(), data.size(), &done); },
                 [&] {
                   if (clock_.SteadyReads() > 0) Drain();
                 });
  Drain();
  EXPECT_TRUE(ok);
  EXPECT_EQ(done, data.size());
  EXPECT_TRUE(RegexSearch(DebugLogText(),
                          "WriteFileWithRetry:  Debug:  ERROR_NO_SYSTEM_RESOURCES triggered [0-9]+ "
                          "retry attempts?\r\n"))
      << DebugLogText();
}

TEST_F(FileRetry, WriteGivesUpAfterTwentyRetries) {
  Drain();
  const std::string fill(65536, 'f');
  while (write(pipe_[1], fill.data(), fill.size()) > 0) {
  }
  const int64_t start = MonotonicMs();
  bool ok = true;
  unsigned done = 99;
  int error = 0;
  WithClockMover(
      [&] {
        ok = WriteFileWithRetry(pipe_[1], "x", 1, &done);
        error = errno;
      },
      [] {});
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, EAGAIN);
  EXPECT_EQ(done, 0u);
  // Waits of 100 ms times the failure count, 1 to 20: 21 seconds on the clock.
  EXPECT_GE(MonotonicMs() - start, 21000);
  EXPECT_NE(DebugLogText().find("WriteFileWithRetry:  Debug:  ERROR_NO_SYSTEM_RESOURCES failed\r\n"),
            std::string::npos);
}

TEST_F(FileRetry, ReadRetriesUntilDataArrives) {
  char buffer[16] = {};
  unsigned done = 0;
  bool ok = false;
  bool fed = false;
  WithClockMover([&] { ok = ReadFileWithRetry(pipe_[0], buffer, sizeof(buffer), &done); },
                 [&] {
                   if (!fed && clock_.SteadyReads() > 0) fed = write(pipe_[1], "hello", 5) == 5;
                 });
  EXPECT_TRUE(ok);
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(std::string(buffer, done), "hello");
  EXPECT_NE(DebugLogText().find("ReadFileWithRetry:  Debug:  ERROR_NO_SYSTEM_RESOURCES triggered "),
            std::string::npos);
}

TEST_F(FileRetry, OtherErrorsReturnAtOnceWithoutALine) {
  char buffer[4];
  unsigned done = 7;
  EXPECT_FALSE(ReadFileWithRetry(-1, buffer, sizeof(buffer), &done));
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(WriteFileWithRetry(-1, "x", 1, nullptr));
  EXPECT_EQ(DebugLogText().find("ERROR_NO_SYSTEM_RESOURCES"), std::string::npos);
}

TEST_F(FileRetry, WriteStringToFileGivesTheByteCount) {
  const std::string path = dir_.File("text.txt");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(WriteStringToFile(fd, "Hello\r\n"), 7u);
  EXPECT_EQ(WriteStringToFile(fd, ""), 0u);
  close(fd);
  EXPECT_EQ(ReadTextFile(path), "Hello\r\n");
  EXPECT_EQ(WriteStringToFile(fd, "closed"), 0u);
}

}  // namespace
