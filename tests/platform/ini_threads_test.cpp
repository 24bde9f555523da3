// test-labels: unit tsan
// Cached reads from several threads: what one thread remembers of its last reads never hides
// a change that a fresh read would show (drops, looks by other threads, a cache started
// afresh, a rebound settings file), and readers racing a writer see only whole values.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/support/manual_clock_scope.h"
#include "tests/support/test_support.h"

namespace {

// One long-lived thread that runs each call given to it, so that what it remembers between
// reads (per-thread state) lasts from one step of a test to the next.
class ReaderThread {
 public:
  ReaderThread() : thread_([this] { Loop(); }) {}
  ~ReaderThread() {
    Run([this] { stop_ = true; return std::string(); });
    thread_.join();
  }
  std::string Run(std::function<std::string()> call) {
    std::unique_lock<std::mutex> hold(lock_);
    call_ = std::move(call);
    done_ = false;
    changed_.notify_all();
    changed_.wait(hold, [this] { return done_; });
    return result_;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stop_) {
      changed_.wait(hold, [this] { return call_ != nullptr; });
      result_ = call_();
      call_ = nullptr;
      done_ = true;
      changed_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::function<std::string()> call_;
  std::string result_;
  bool done_ = false;
  bool stop_ = false;
  std::thread thread_;
};

TEST(IniThreads, AThreadThatReadAFileSeesEachChangeWhenAFreshReadWould) {
  ManualClockScope clock;
  TempDir dir;
  const std::string path = dir.File("seen.ini");
  ASSERT_TRUE(WriteTextFile(path, "[a]\r\nk=one\r\n"));
  ReaderThread reader;
  const auto read = [&] { return reader.Run([&] { return IniGetString(path, "a", "k", ""); }); };
  EXPECT_EQ(read(), "one");

  // Dropped by another thread: seen at once, with no time passing.
  ASSERT_TRUE(WriteTextFile(path, "[a]\r\nk=two\r\n"));
  EXPECT_EQ(read(), "one") << "looked at the file before the interval";
  IniDropCache(path);
  EXPECT_EQ(read(), "two");

  // Edited: seen after the recheck interval.
  ASSERT_TRUE(WriteTextFile(path, "[a]\r\nk=six\r\n"));
  clock.AdvanceMs(kIniRecheckIntervalMs + 50);
  EXPECT_EQ(read(), "six");

  // Edited and looked at by another thread: seen at once by this one too.
  ASSERT_TRUE(WriteTextFile(path, "[a]\r\nk=ten\r\n"));
  clock.AdvanceMs(kIniRecheckIntervalMs + 50);
  EXPECT_EQ(IniGetString(path, "a", "k", ""), "ten");
  EXPECT_EQ(read(), "ten");

  // Dropped after so many other files were named that the cache started afresh.
  for (int i = 0; i < 4200; ++i) IniGetString(dir.File("none" + std::to_string(i) + ".ini"), "a", "k", "");
  ASSERT_TRUE(WriteTextFile(path, "[a]\r\nk=end\r\n"));
  IniDropCache(path);
  EXPECT_EQ(read(), "end");
}

TEST(IniThreads, ARebindingIsSeenAtOnceByAThreadThatReadTheOldFile) {
  ManualClockScope clock;
  TempDir dir;
  const std::string first = dir.File("FIRST.INI");
  const std::string second = dir.File("SECOND.INI");
  ASSERT_TRUE(WriteTextFile(first, "[TOLLAN]\r\nName=first\r\n"));
  ASSERT_TRUE(WriteTextFile(second, "[TOLLAN]\r\nName=second\r\n[Extra]\r\nA=1\r\n"));
  ReaderThread reader;
  const auto read = [&] {
    return reader.Run([] {
      char value[32];
      char section[32];
      SMSIniGetProfileString("TOLLAN", "Name", "", value, sizeof(value));
      SMSIniGetProfileSection("Extra", section, sizeof(section));
      return std::string(value) + "|" + section;
    });
  };
  SMSIniSetFilename(first.c_str());
  EXPECT_EQ(read(), "first|");
  SMSIniSetFilename(second.c_str());
  EXPECT_EQ(read(), "second|A=1");
  SMSIniSetFilename(first.c_str());  // a path bound before
  EXPECT_EQ(read(), "first|");
  SMSIniSetFilename(nullptr);
}

TEST(IniThreads, ReadersSeeTheOldOrTheNewValueWhileAnotherThreadRewritesAndDrops) {
  TempDir dir;
  const std::string path = dir.File("TOLLAN.INI");
  ASSERT_TRUE(WriteTextFile(path, "[TOLLAN]\r\nValue=old\r\n"));
  SMSIniSetFilename(path.c_str());
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<int> staleAtEnd{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      char buffer[16];
      while (!done.load()) {
        const std::string cached = IniGetString(path, "tollan", "value", "missing");
        SMSIniGetProfileString("TOLLAN", "Value", "missing", buffer, sizeof(buffer));
        for (const std::string& value : {cached, std::string(buffer)}) {
          if (value != "old" && value != "new") ++wrong;
        }
      }
      // Every change was made before done was set: the last value must show.
      SMSIniGetProfileString("TOLLAN", "Value", "missing", buffer, sizeof(buffer));
      if (IniGetString(path, "tollan", "value", "") != "new" || std::string(buffer) != "new") ++staleAtEnd;
    });
  }
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(IniWriteString(path, "TOLLAN", "Value", i % 2 == 0 ? "old" : "new"));
    if (i % 10 == 0) IniDropCache(path);
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  SMSIniSetFilename(nullptr);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(staleAtEnd, 0);
}

}  // namespace
