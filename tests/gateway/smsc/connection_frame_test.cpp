// The connection seat thread against a scripted kind of link: seat locks, edits of the
// connection list, backups, credit limits, quiet hours, kinds not built yet and the
// interface alerts of an outage.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/log/activity_logs.h"
#include "foundation/log/event_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/accounting/link_counters.h"
#include "foundation/base/memory.h"
#include "foundation/base/thread_table.h"
#include "gateway/main/smsc_threads.h"
#include "gateway/messaging/queue/error_queue.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "gateway/messaging/queue/pending_files.h"
#include "gateway/smsc/connection_thread.h"
#include "gateway/smsc/frame/interface_alerts.h"
#include "gateway/smsc/http/sdk_role.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;

// A link that connects by script, serves by running the frame's restart checks until they
// (or the stop flag) end it, and records what each seat did.
class FrameLink {
 public:
  // The open lambda keeps a pointer to this object, and seats get the kind by address, so a
  // FrameLink has to outlive its seat threads. startBranches rises before any connect is tried, so
  // a count of 0 proves that a seat ended or waited without even opening a link.
  FrameLink() {
    kind.prefix = "SMPP - ";
    kind.open = [this](ConnectionSeat& seat) -> std::unique_ptr<Link> {
      ++startBranches;
      return std::make_unique<SeatLink>(seat, *this);
    };
  }

  // Queues failures for one connection name. Each Connect takes one text from the front, so after
  // a count of 5 the first five attempts fail in turn and the sixth succeeds.
  void FailConnects(const std::string& name, int count, const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    for (int i = 0; i < count; ++i) failures_[name].push_back(text);
  }
  // One set of limits serves every seat and connection, and Limits() reads it anew at each call.
  void SetLimits(const LinkLimits& limits) {
    std::lock_guard<std::mutex> hold(lock_);
    limits_ = limits;
  }
  // The link's next serving ends by itself (the link-failure flag set), for this reason.
  void DropNextServing(const std::string& name, const std::string& reason) {
    std::lock_guard<std::mutex> hold(lock_);
    drops_[name] = reason;
  }
  // Counts attempts, failed ones included, and over all seats that served this name. A name that
  // was not tried yet reads as 0, because the map lookup inserts a zero entry.
  int Connects(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    return connects_[name];
  }
  // The connection the seat is serving now ("" when none).
  std::string Serving(unsigned n, unsigned t) {
    std::lock_guard<std::mutex> hold(lock_);
    return serving_[std::make_pair(n, t)];
  }

  LinkKind kind;
  std::atomic<int> startBranches{0};
  std::atomic<int> disconnects{0};
  std::atomic<int> dropped{0};
  // Makes Serve return at once instead of looping, so that each pass of the seat shows up as one
  // more Connect.
  std::atomic<bool> serveReturnsAtOnce{false};

 private:
  class SeatLink final : public Link {
   public:
    SeatLink(ConnectionSeat& seat, FrameLink& frame) : Link(seat), frame_(frame) {}
    // Compares the connection list entry of this seat's number with the name it is serving. An
    // edited entry differs, and so does a removed one, which reads as the empty default. A seat
    // with connection number 0 has no entry to compare, so it is left out.
    bool SettingsNeedReconnect() override {
      if (seat_.connectionNumber == 0) return false;
      const std::string key = "Modem" + std::to_string(seat_.connectionNumber);
      char entry[501];
      SMSIniGetProfileString("TOLLAN", key.c_str(), "", entry, sizeof(entry));
      return seat_.connectionName != entry;
    }
    LinkLimits Limits() override {
      std::lock_guard<std::mutex> hold(frame_.lock_);
      return frame_.limits_;
    }
    bool Connect(std::string* failureText) override {
      std::lock_guard<std::mutex> hold(frame_.lock_);
      // Counted before the scripted failures are looked at, so a failing attempt counts too.
      ++frame_.connects_[seat_.connectionName];
      auto& failures = frame_.failures_[seat_.connectionName];
      if (!failures.empty()) {
        *failureText = failures.front();
        failures.pop_front();
        return false;
      }
      return true;
    }
    void Serve() override {
      const auto key = std::make_pair(seat_.connectionNumber, seat_.threadNumber);
      // SetServing takes lock_ itself and the mutex is not recursive, so both calls to it stay
      // outside the block that holds the lock.
      frame_.SetServing(key, seat_.connectionName);
      {
        std::lock_guard<std::mutex> hold(frame_.lock_);
        auto drop = frame_.drops_.find(seat_.connectionName);
        // A scripted drop is used up here: it ends this serving only, and the next one under the
        // same name runs on. Setting linkFailure before the loop means the loop body is not
        // entered at all, and the reason is kept for EndReason.
        if (drop != frame_.drops_.end()) {
          endReason_ = drop->second;
          frame_.drops_.erase(drop);
          seat_.linkFailure = true;
          ++frame_.dropped;
        }
      }
      // The pause is in real time, so the restart checks go on even while a test's manual clock
      // stands still. An edit of the settings file is therefore noticed without moving the clock.
      while (!seat_.linkFailure && !frame_.serveReturnsAtOnce && GetShutdownFlag() == 0 && !seat_.restart) {
        RunRestartChecks(seat_, true);
        std::this_thread::sleep_for(2ms);
      }
      // Cleared as soon as serving ends, so an empty name from Serving() means either not yet
      // serving or no longer serving.
      frame_.SetServing(key, "");
    }
    void Disconnect() override { ++frame_.disconnects; }
    std::string EndReason() override { return endReason_; }
    SubmitResult Submit(std::unique_ptr<Submission>&) override { return SubmitResult{}; }

   private:
    FrameLink& frame_;
    std::string endReason_;
  };

  void SetServing(std::pair<unsigned, unsigned> seat, const std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    serving_[seat] = name;
  }

  std::mutex lock_;
  LinkLimits limits_;
  std::map<std::string, int> connects_;
  std::map<std::string, std::deque<std::string>> failures_;
  std::map<std::string, std::string> drops_;
  std::map<std::pair<unsigned, unsigned>, std::string> serving_;
};

// Held through a unique_ptr in the fixture, because the running thread keeps a raw pointer to it
// and tests keep references. Adding further seats to the vector must not move it.
struct SeatThread {
  std::thread thread;
  std::atomic<bool> done{false};
};

// Searches on from one character past each match, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// These keys carry no section header, so the text has to be appended while [TOLLAN] is still the
// last section opened, before any section of a connection.
constexpr const char* kRetryKeys = "InitRetryDelay=1\r\nInitRetryDelayMax=2\r\n";

class ConnectionFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Gateway.stopFlag.store(0);
    g_Gateway.routeResetRequested.store(false);
    ResetPendingQueueFilesForTest();  // no queue mirror or its thread from an earlier test
    ASSERT_TRUE(UseDataFolderWithDebugLog(data_));
    InstallDebugLogHooks();
    InstallSleepStopCheck();
    SetEventSyslogForTest(false);
    SetLinkKindForTest("SMPP - ", &link_.kind);
  }

  // The order matters. The stop flag comes first, then every seat is joined, and only then are the
  // link kind and the clock taken away, since running seats use both.
  void TearDown() override {
    SetShutdownFlag();
    for (auto& seat : seats_) {
      // A seat may be sleeping on the manual clock, which moves only when a test moves it. A plain
      // join could then wait forever, so the clock is pushed on by a second per round until the
      // seat reports that it is done.
      while (!seat->done.load()) {
        if (manual_ != nullptr) manual_->AdvanceMs(1000);
        std::this_thread::sleep_for(1ms);
      }
      seat->thread.join();
    }
    ResetPendingQueueFilesForTest();  // the queue passes' mirror thread ends with the test
    SetLinkKindForTest("SMPP - ", nullptr);
    InstallClock(nullptr);
    StopDebugLogForTest();
    CloseSMSOutLog();  // the open log file belongs to this test's data folder
    // Cleared again because the flag is global, and a set flag would stop whatever runs next.
    g_Gateway.stopFlag.store(0);
  }

  // Replaces the whole file. Tests call it again while seats are running to edit the connection
  // list under them, so the new text must repeat every entry that is to stay.
  void Configure(const std::string& ini) {
    ASSERT_TRUE(WriteTextFile(data_.File("TOLLAN.INI"), ini));
  }

  // Runs the clock on a ManualClock from the given local time.
  void UseManualClock(int year, int month, int day, int hour, int minute) {
    manual_ = std::make_unique<ManualClock>();
    manual_->SetLocal(year, month, day, hour, minute, 0);
    InstallClock(manual_.get());
  }

  SeatThread& StartSeat(unsigned n, unsigned t) {
    // The thread's argument is one text of lock file, connection number and thread number, such as
    // "<lock file>,2,1" for the first seat of connection 2. It comes from GWmalloc because the
    // seat thread takes it over and frees it.
    const std::string text =
        GetRouteLockFileName(n, t) + "," + std::to_string(n) + "," + std::to_string(t);
    char* argument = static_cast<char*>(GWmalloc(text.size() + 1));
    memcpy(argument, text.c_str(), text.size() + 1);
    return StartThread(argument);
  }

  // Also called directly with a null argument, which starts the virtual seat.
  SeatThread& StartThread(void* argument) {
    seats_.push_back(std::make_unique<SeatThread>());
    SeatThread* seat = seats_.back().get();
    seat->thread = std::thread([seat, argument] {
      ThreadProcessModem(argument);
      // Set as the thread's last act, so once done is true a join returns without needing the
      // clock to move.
      seat->done.store(true);
    });
    return *seat;
  }

  // Moves the manual clock in steps (giving the seat threads real time between them) until
  // the condition holds; the manual milliseconds it took, or -1 when maxMs passed without.
  template <typename Condition>
  int64_t AdvanceUntil(int64_t stepMs, int64_t maxMs, Condition condition, int looksPerStep = 5) {
    // The condition is looked at before the first step and once more after the last one. With a
    // step of 100 and a limit of 5000 it gets 51 rounds of looks, at 0, 100 and so on up to 5000.
    // The result is a multiple of the step, and it can run past the true moment when a seat thread
    // is slow to react.
    for (int64_t advanced = 0;; advanced += stepMs) {
      for (int look = 0; look < looksPerStep; ++look) {
        if (condition()) return advanced;
        std::this_thread::sleep_for(1ms);
      }
      if (advanced >= maxMs) return -1;
      manual_->AdvanceMs(stepMs);
    }
  }
  void RunClockFor(int64_t stepMs, int64_t totalMs) {
    // The condition is never true, so the clock moves by the full total. For 500 and 20000 that is
    // 40 steps, with five real milliseconds or more for the seats before each step.
    AdvanceUntil(stepMs, totalMs, [] { return false; });
  }

  std::string DebugLog() { return ReadDebugLog(data_); }
  std::string EventLog() { return ReadTextFile(LogDirectory() + "EVENTLOG.LOG"); }
  // Joins every matching log file, so a search finds a line whichever file it went to. No file at
  // all gives an empty text.
  std::string OutLog() {
    std::vector<FolderEntry> entries;
    FindFiles(LogDirectory() + "SMSOUT-*.LOG", &entries);
    std::string text;
    for (const FolderEntry& entry : entries) {
      if (!entry.isDirectory) text += ReadTextFile(LogDirectory() + entry.name);
    }
    return text;
  }
  static std::string StatusOf(const std::string& connection) {
    return ReadTextFile(BuildLinkStatusPath(connection.c_str()));
  }

  void DropAndBindAgain(bool reports);

  TempDir data_;
  FrameLink link_;
  std::unique_ptr<ManualClock> manual_;
  std::vector<std::unique_ptr<SeatThread>> seats_;
};

// The test itself holds the seat's lock, as another holder would, and the seat must give way
// before it opens a link.
TEST_F(ConnectionFrame, HeldSeatEndsAtOnceWithoutTouchingItsLockFile) {
  Configure("[TOLLAN]\r\nModem1=SMPP - a:1\r\n");
  const std::string lock = GetRouteLockFileName(1, 1);
  SharedFile held;
  ASSERT_EQ(HoldLockFile(lock, &held), FileStatus::kOk);
  ASSERT_EQ(write(held.Fd(), "holder", 6), 6);
  struct stat before {};
  ASSERT_EQ(stat(lock.c_str(), &before), 0);
  // Taken before StartSeat allocates the argument, so an equal count afterwards shows that the
  // seat freed it even on this early way out.
  const unsigned blocksBefore = GWLiveBlockCount();

  SeatThread& seat = StartSeat(1, 1);
  ASSERT_TRUE(WaitUntil(10000, [&] { return seat.done.load(); }));

  struct stat after {};
  ASSERT_EQ(stat(lock.c_str(), &after), 0);
  // The same inode shows the file was not deleted and made again, the same modification time shows
  // that nothing was written, and the text shows that it was not emptied.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(ReadTextFile(lock), "holder");
  EXPECT_EQ(link_.startBranches.load(), 0);
  EXPECT_EQ(link_.Connects("SMPP - a:1"), 0);
  EXPECT_EQ(GWLiveBlockCount(), blocksBefore) << "the argument text is freed";
  EXPECT_EQ(GetRunningWorkerCount(), 0);
  held.Close();
}

TEST_F(ConnectionFrame, RemovedEntryEndsItsSeatsAndRemovesTheirLocks) {
  Configure("[TOLLAN]\r\nModem1=SMPP - a:1\r\nModem2=SMPP - b:2\r\n");
  SeatThread& first = StartSeat(1, 1);
  SeatThread& second = StartSeat(2, 1);
  SeatThread& third = StartSeat(2, 2);
  ASSERT_TRUE(WaitUntil(10000, [&] {
    return link_.Serving(1, 1) == "SMPP - a:1" && link_.Serving(2, 1) == "SMPP - b:2" &&
           link_.Serving(2, 2) == "SMPP - b:2";
  }));
  EXPECT_TRUE(PathExists(GetRouteLockFileName(2, 1)));

  Configure("[TOLLAN]\r\nModem1=SMPP - a:1\r\n");
  // No manual clock is installed here: the seats notice the edit through the restart checks that
  // Serve runs every few real milliseconds.
  ASSERT_TRUE(WaitUntil(10000, [&] { return second.done.load() && third.done.load(); }));
  EXPECT_FALSE(PathExists(GetRouteLockFileName(2, 1)));
  EXPECT_FALSE(PathExists(GetRouteLockFileName(2, 2)));
  EXPECT_EQ(link_.Serving(2, 1), "");
  // One for each of the two seats of connection 2. A third would mean that the seat of connection
  // 1 was closed as well.
  EXPECT_EQ(link_.disconnects.load(), 2);

  // The other connection is left alone.
  EXPECT_FALSE(first.done.load());
  EXPECT_EQ(link_.Serving(1, 1), "SMPP - a:1");
  EXPECT_TRUE(PathExists(GetRouteLockFileName(1, 1)));
  // Still the first connect, so the edit did not make this seat drop its link and connect again.
  EXPECT_EQ(link_.Connects("SMPP - a:1"), 1);
}

TEST_F(ConnectionFrame, SwappedEntriesMakeEachSeatServeTheOtherConnection) {
  Configure("[TOLLAN]\r\nModem1=SMPP - a:1\r\nModem2=SMPP - b:2\r\n");
  StartSeat(1, 1);
  StartSeat(2, 1);
  ASSERT_TRUE(WaitUntil(10000, [&] {
    return link_.Serving(1, 1) == "SMPP - a:1" && link_.Serving(2, 1) == "SMPP - b:2";
  }));

  Configure("[TOLLAN]\r\nModem1=SMPP - b:2\r\nModem2=SMPP - a:1\r\n");
  ASSERT_TRUE(WaitUntil(10000, [&] {
    return link_.Serving(1, 1) == "SMPP - b:2" && link_.Serving(2, 1) == "SMPP - a:1";
  }));
  // Lock files go by seat numbers and not by connection names, so both stay in place through the
  // swap.
  EXPECT_TRUE(PathExists(GetRouteLockFileName(1, 1)));
  EXPECT_TRUE(PathExists(GetRouteLockFileName(2, 1)));
  // Each name was connected once by its first seat and once by the seat that took it over.
  EXPECT_EQ(link_.Connects("SMPP - a:1"), 2);
  EXPECT_EQ(link_.Connects("SMPP - b:2"), 2);
}

TEST_F(ConnectionFrame, BackupServesWhilePrimaryIsDownAndStepsBackWhenItRecovers) {
  UseManualClock(2024, 5, 10, 12, 0);
  Configure(std::string("[TOLLAN]\r\nModem1=SMPP - p:1\r\nModem2=SMPP - b:2\r\n") + kRetryKeys +
            "[SMPP - b:2]\r\nBackupForRoute=modem - SMPP - p:1\r\n");
  // Only the backup gets a seat. The test plays the primary by writing and emptying its status
  // file.
  StartSeat(2, 1);
  const std::string waiting = "Route SMPP - b:2 is a backup for SMPP - p:1";
  ASSERT_GE(AdvanceUntil(100, 5000, [&] { return CountOf(DebugLog(), waiting) == 1; }), 0);
  RunClockFor(500, 20000);  // the primary is fine
  EXPECT_EQ(link_.Connects("SMPP - b:2"), 0);

  SetLinkErrorFile("SMPP - p:1", "SMPP Failure -- General Socket Error");
  std::this_thread::sleep_for(20ms);  // the backup is back in its 2-second sleep
  const int64_t took =
      AdvanceUntil(100, 10000, [&] { return link_.Serving(2, 1) == "SMPP - b:2"; }, 50);
  ASSERT_GE(took, 0);
  EXPECT_LE(took, 2100);
  EXPECT_NE(DebugLog().find("Activating backup route SMPP - b:2 for SMPP - p:1"),
            std::string::npos);

  // The primary's status file emptied: the backup closes and waits again.
  ASSERT_TRUE(WriteTextFile(BuildLinkStatusPath("SMPP - p:1"), ""));
  ASSERT_GE(AdvanceUntil(100, 5000, [&] {
              // The waiting line is logged afresh when the seat goes back to waiting, hence a
              // count of 2.
              return link_.Serving(2, 1).empty() && CountOf(DebugLog(), waiting) == 2;
            }),
            0);
  EXPECT_EQ(link_.disconnects.load(), 1);
  // Still the one connect from the takeover, so the seat did not reach for the link again after
  // stepping back.
  EXPECT_EQ(link_.Connects("SMPP - b:2"), 1);
}

TEST_F(ConnectionFrame, BackupForNothingWaitsUntilStop) {
  UseManualClock(2024, 5, 10, 12, 0);
  Configure("[TOLLAN]\r\nModem1=SMPP - b:2\r\n[SMPP - b:2]\r\nBackupForRoute=Nowhere\r\n");
  SeatThread& seat = StartSeat(1, 1);
  ASSERT_GE(AdvanceUntil(100, 5000, [&] {
              return DebugLog().find("Route SMPP - b:2 is a backup for Nowhere") !=
                     std::string::npos;
            }),
            0);
  // Ten minutes on the clock pass without a link being opened: -1 is the wanted result here,
  // meaning that the condition did not come true.
  EXPECT_EQ(AdvanceUntil(1000, 600000, [&] { return link_.startBranches.load() > 0; }), -1);
  EXPECT_FALSE(seat.done.load());

  SetShutdownFlag();
  ASSERT_GE(AdvanceUntil(1000, 10000, [&] { return seat.done.load(); }), 0);
  EXPECT_EQ(link_.Connects("SMPP - b:2"), 0);
  EXPECT_FALSE(PathExists(GetRouteLockFileName(1, 1)));
  EXPECT_EQ(DebugLog().find("Activating backup route"), std::string::npos);
}

TEST_F(ConnectionFrame, DailyCreditLimitKeepsLinkClosedUntilMidnight) {
  UseManualClock(2024, 5, 10, 23, 0);
  const std::string name = "SMPP - a:1";
  Configure("[TOLLAN]\r\nModem1=" + name + "\r\n" + kRetryKeys);
  // Counted after the manual clock is installed, so the 100 messages belong to 10 May. They equal
  // the limit, which shows that reaching it is enough to close the link.
  IncrementLinkCounter(name.c_str(), kLinkCounterSent, 100);
  LinkLimits limits;
  limits.creditLimitDay = 100;
  link_.SetLimits(limits);
  StartSeat(1, 1);

  const std::string text = "Credit Exceeded -- Daily Limit is 100, sent 100";
  ASSERT_GE(AdvanceUntil(100, 5000, [&] { return StatusOf(name) == text; }), 0);
  // An hour of retries before midnight: closed, one alert for the whole outage.
  RunClockFor(10000, 30 * 60 * 1000);
  EXPECT_EQ(link_.Connects(name), 0);
  // The many retries of one outage share a single alert.
  EXPECT_EQ(CountOf(EventLog(), SMSCInterfaceErrorText(name.c_str())), 1u);
  EXPECT_NE(OutLog().find(text), std::string::npos);
  EXPECT_NE(DebugLog().find(text), std::string::npos);

  // The clock stands at about 23:30 by now, so an hour in 10-second steps is enough to cross
  // midnight, where the daily count starts again.
  ASSERT_GE(AdvanceUntil(10000, 3600 * 1000, [&] { return link_.Connects(name) == 1; }), 0);
  LocalTime now;
  GetLocalTime(&now);
  EXPECT_EQ(now.day, 11);
  // Connects rises inside Connect, before the seat has cleared the status file and written the
  // resolved line. Both are therefore polled in real time, with the clock standing still.
  ASSERT_TRUE(WaitUntil(5000, [&] { return !PathExists(BuildLinkStatusPath(name.c_str())); }));
  ASSERT_TRUE(WaitUntil(5000, [&] {
    return CountOf(EventLog(), SMSCInterfaceResolvedText(name.c_str())) == 1;
  }));
}

TEST_F(ConnectionFrame, MonthlyCreditLimitCountsFromTheResetDay) {
  UseManualClock(2024, 5, 10, 12, 0);
  const std::string name = "SMPP - a:1";
  Configure("[TOLLAN]\r\nModem1=" + name + "\r\n" + kRetryKeys);
  // The reset day is the 10th, so these 30 from that very day count, and with the 20 of the 12th
  // they make 50, exactly the monthly limit.
  IncrementLinkCounter(name.c_str(), kLinkCounterSent, 30);
  manual_->SetLocal(2024, 5, 12, 12, 0, 0);
  IncrementLinkCounter(name.c_str(), kLinkCounterSent, 20);
  LinkLimits limits;
  // Set high so that only the monthly limit can close the link: today's count is 20.
  limits.creditLimitDay = 1000;
  limits.creditLimitMonth = 50;
  limits.creditLimitResetDay = 10;
  link_.SetLimits(limits);
  StartSeat(1, 1);

  ASSERT_GE(AdvanceUntil(100, 5000, [&] {
              return StatusOf(name) == "Credit Exceeded -- Monthly Limit is 50, sent 50";
            }),
            0);
  EXPECT_EQ(link_.Connects(name), 0);
}

TEST_F(ConnectionFrame, QuietHoursCloseTheLinkFromTheirStartToTheirEnd) {
  // Two minutes before the quiet hours, which run from 22 over midnight to 6, so the link can open
  // first.
  UseManualClock(2024, 5, 10, 21, 58);
  const std::string name = "SMPP - a:1";
  Configure("[TOLLAN]\r\nModem1=" + name + "\r\n" + kRetryKeys);
  LinkLimits limits;
  limits.quietHourStart = 22;
  limits.quietHourEnd = 6;
  link_.SetLimits(limits);
  StartSeat(1, 1);
  ASSERT_GE(AdvanceUntil(100, 5000, [&] { return link_.Serving(1, 1) == name; }), 0);

  // Quiet hours begin while serving: the link closes and stays closed.
  const std::string text = "Quiet Hours configured between 22 and 6";
  ASSERT_GE(AdvanceUntil(1000, 10 * 60 * 1000, [&] { return StatusOf(name) == text; }), 0);
  EXPECT_EQ(link_.disconnects.load(), 1);
  LocalTime now;
  GetLocalTime(&now);
  EXPECT_EQ(now.hour, 22);

  // Up to the last minute of the quiet hours in minutes, then in seconds, so a slow machine
  // cannot let the clock run past the hour before the seat reconnects.
  const auto lastQuietMinute = [&] {
    GetLocalTime(&now);
    return now.hour == 5 && now.minute == 59;
  };
  ASSERT_GE(AdvanceUntil(60 * 1000, 10 * 3600 * 1000, lastQuietMinute), 0);
  // The first connect was at 21:58, so the second is the one after the quiet hours.
  ASSERT_GE(AdvanceUntil(1000, 10 * 60 * 1000, [&] { return link_.Connects(name) == 2; }), 0);
  GetLocalTime(&now);
  EXPECT_EQ(now.hour, 6);
  EXPECT_EQ(OutLog().find(text), std::string::npos) << "quiet hours write no SMSOUT line";
  // Quiet hours are not an outage: hours of being closed raise no interface alert.
  EXPECT_EQ(EventLog().find(SMSCInterfaceErrorText(name.c_str())), std::string::npos);
}

TEST_F(ConnectionFrame, QuietHoursWithABoundOfZeroAreOff) {
  UseManualClock(2024, 5, 10, 23, 0);
  const std::string name = "SMPP - a:1";
  Configure("[TOLLAN]\r\nModem1=" + name + "\r\n");
  LinkLimits limits;
  limits.quietHourStart = 0;
  limits.quietHourEnd = 6;
  link_.SetLimits(limits);
  StartSeat(1, 1);
  ASSERT_GE(AdvanceUntil(100, 5000, [&] { return link_.Serving(1, 1) == name; }), 0);
}

TEST_F(ConnectionFrame, SdkLinkSeatServesUntilItsEntryChanges) {
  UseManualClock(2024, 5, 10, 12, 0);
  Configure("[TOLLAN]\r\nModem1=SDKLink - host:1\r\n");
  SeatThread& seat = StartSeat(1, 1);
  ASSERT_GE(AdvanceUntil(100, 5000, [&] { return DebugLog().find("SDKLink - host:1") != std::string::npos; }),
            0);
  RunClockFor(1000, 120000);
  EXPECT_EQ(DebugLog().find("Connection kind not available yet"), std::string::npos);
  EXPECT_FALSE(seat.done.load());
  EXPECT_TRUE(PathExists(GetRouteLockFileName(1, 1)));
  EXPECT_EQ(OutLog(), "");

  // The entry now names another connection: the idle pause's restart checks see it.
  Configure("[TOLLAN]\r\nModem1=SMPP - a:1\r\n");
  // The same thread goes on with a link of another kind; no new seat is started. The 40 seconds
  // leave room for a whole idle pause before the edit is seen.
  ASSERT_GE(AdvanceUntil(500, 40000, [&] { return link_.Serving(1, 1) == "SMPP - a:1"; }), 0);
}

TEST_F(ConnectionFrame, VirtualSeatHasNoLockAndEndsOnlyWithStop) {
  UseManualClock(2024, 5, 10, 12, 0);
  Configure("[TOLLAN]\r\n");
  SeatThread& seat = StartThread(nullptr);
  ASSERT_GE(AdvanceUntil(100, 5000, [&] {
              return DebugLog().find("SDKLINK - VirtualSMSC") != std::string::npos;
            }),
            0);
  EXPECT_EQ(AdvanceUntil(1000, 30000, [&] { return seat.done.load(); }), -1);
  EXPECT_EQ(DebugLog().find("Connection kind not available yet"), std::string::npos);
  std::vector<FolderEntry> locks;
  FindFiles(PrivateDataDirectory() + "STATS/*.LCK", &locks);
  // Each lock file found fails the test under its own name.
  for (const FolderEntry& entry : locks) ADD_FAILURE() << "lock file " << entry.name;

  SetShutdownFlag();
  ASSERT_GE(AdvanceUntil(1000, 10000, [&] { return seat.done.load(); }), 0);
}

// The SDK link's passes, timed on the manual clock by a link that accepts every message.
class PacedLink final : public Link {
 public:
  // Keeps references only, so the mutex and the list must live longer than the seat that uses the
  // link.
  PacedLink(ConnectionSeat& seat, std::mutex& lock, std::vector<int64_t>& passes)
      : Link(seat), lock_(lock), passes_(passes) {}
  bool Connect(std::string*) override { return true; }
  // Runs the real pass loop, which calls EndOfPass on this link, so the recorded times are those
  // of the loop and not of a script.
  void Serve() override { ServeSdkLinkPasses(seat_); }
  SubmitResult Submit(std::unique_ptr<Submission>&) override { return SubmitResult{}; }
  void EndOfPass(unsigned) override {
    std::lock_guard<std::mutex> hold(lock_);
    passes_.push_back(MonotonicMs());
  }

 private:
  std::mutex& lock_;
  std::vector<int64_t>& passes_;
};

TEST_F(ConnectionFrame, SdkLinkPausesHalfASecondAfterASendAndThirtySecondsIdle) {
  // Kept beyond the test's end: the seat thread stops only in TearDown when an assertion fails.
  static std::mutex lock;
  static std::vector<int64_t> passes;
  static LinkKind kind;
  kind.prefix = "Paced - ";
  kind.open = [](ConnectionSeat& seat) -> std::unique_ptr<Link> {
    return std::make_unique<PacedLink>(seat, lock, passes);
  };
  SetLinkKindForTest("Paced - ", &kind);
  UseManualClock(2024, 5, 10, 12, 0);
  Configure("[TOLLAN]\r\nModem1=Paced - a\r\n");
  mkdir(data_.File("Q").c_str(), 0770);
  // Queued before the seat starts, so the first pass has a message to send and the passes after it
  // find none.
  ASSERT_TRUE(WriteTextFile(data_.File("Q/M1.REQ"),
                            "[SMS]\r\nPhoneNumber=+15550001\r\nData=hi\r\nSMSCRoute=Paced - a\r\n"));
  SeatThread& seat = StartSeat(1, 1);
  const auto count = [&] {
    std::lock_guard<std::mutex> hold(lock);
    return passes.size();
  };
  // Three recorded passes give two gaps: the one after a send and the one after an idle pass.
  // Together they take about 31 seconds, well within the 70 allowed.
  ASSERT_GE(AdvanceUntil(100, 70000, [&] { return count() >= 3; }), 0);
  SetShutdownFlag();
  ASSERT_GE(AdvanceUntil(1000, 60000, [&] { return seat.done.load(); }), 0);
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_FALSE(PathExists(data_.File("Q/M1.REQ"))) << "sent in the first pass";
  const int64_t afterSend = passes[1] - passes[0];
  const int64_t idle = passes[2] - passes[1];
  // The lower bounds are the pauses themselves. The upper ones allow for some clock steps of 100
  // that pass before the seat thread wakes.
  EXPECT_GE(afterSend, 500);
  EXPECT_LT(afterSend, 1000);
  EXPECT_GE(idle, 30000);
  EXPECT_LT(idle, 32000);
  SetLinkKindForTest("Paced - ", nullptr);
}

TEST_F(ConnectionFrame, ThreeFailedConnectsGiveOneAlertAndRecoveryResolvesIt) {
  UseManualClock(2024, 5, 10, 12, 0);
  const std::string name = "SMPP - a:1";
  const std::string failure = "SMPP Failure -- Unable to connect to SMPP server at a:1";
  Configure("[TOLLAN]\r\nModem1=" + name + "\r\n" + kRetryKeys + "[" + name +
            "]\r\nRouteName=R1\r\n");
  link_.FailConnects(name, 5, failure);
  StartSeat(1, 1);

  ASSERT_GE(AdvanceUntil(200, 60000, [&] { return link_.Connects(name) == 2; }), 0);
  // Holds as soon as the second attempt begins, because the first failure left the same text.
  EXPECT_EQ(StatusOf(name), failure);
  EXPECT_EQ(EventLog().find("Error initializing"), std::string::npos) << "not after two";
  const std::string out = OutLog();
  EXPECT_NE(out.find(failure), std::string::npos);
  EXPECT_NE(out.find("System"), std::string::npos);
  EXPECT_NE(out.find("R1"), std::string::npos);
  EXPECT_NE(DebugLog().find("ThreadProcessModem:  " + failure), std::string::npos);

  ASSERT_GE(AdvanceUntil(200, 60000, [&] { return link_.Serving(1, 1) == name; }), 0);
  // Five scripted failures and the attempt that succeeded.
  EXPECT_EQ(link_.Connects(name), 6);
  EXPECT_FALSE(PathExists(BuildLinkStatusPath(name.c_str())));
  const std::string events = EventLog();
  // The third failure raises the alert, and the fourth and fifth add no more.
  EXPECT_EQ(CountOf(events, SMSCInterfaceErrorText(name.c_str())), 1u);
  EXPECT_EQ(CountOf(events, SMSCInterfaceResolvedText(name.c_str())), 1u);
  EXPECT_LT(events.find(SMSCInterfaceErrorText(name.c_str())),
            events.find(SMSCInterfaceResolvedText(name.c_str())));
}

// A bound link that ends by itself is shown down at once (status file, SMSOUT line) with one
// event-log line naming the reason, and its next log-on writes one more; a kind that does
// not report drops writes neither.
void ConnectionFrame::DropAndBindAgain(bool reports) {
  UseManualClock(2024, 5, 10, 12, 0);
  const std::string name = "SMPP - a:1";
  // Set before the seat starts, as the seat thread reads the kind while it runs.
  link_.kind.reportsDrops = reports;
  Configure("[TOLLAN]\r\nModem1=" + name + "\r\n" + kRetryKeys);
  const std::string reason = "unbind received from the SMS centre";
  link_.DropNextServing(name, reason);
  StartSeat(1, 1);

  // The clock stands still: the link stays down, in its wait before the next attempt.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // AdvanceUntil would move the clock and let the seat reconnect, so this waits in real time with
  // a deadline of its own. The event line is awaited only for a kind that reports drops, as the
  // other would wait for it in vain.
  while (link_.dropped == 0 || link_.disconnects == 0 ||
         (reports && EventLog().find(SMSCLinkDroppedText(name.c_str(), "", reason)) == std::string::npos)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(1ms);
  }
  // Leaves time for a line that should not appear to show up, and for the status file and SMSOUT
  // line to be written when they should.
  std::this_thread::sleep_for(50ms);
  const std::string down = "Connection dropped -- " + reason;
  EXPECT_EQ(StatusOf(name), reports ? down : "");
  EXPECT_EQ(OutLog().find(down) != std::string::npos, reports);
  // The scripted drop was used up by the first serving, so this one lasts.
  ASSERT_GE(AdvanceUntil(200, 60000, [&] { return link_.Serving(1, 1) == name; }), 0);
  EXPECT_FALSE(PathExists(BuildLinkStatusPath(name.c_str())));
  const std::string events = EventLog();
  EXPECT_EQ(CountOf(events, SMSCLinkDroppedText(name.c_str(), "", reason)), reports ? 1u : 0u);
  // Matched only up to "after ", so the test does not depend on the text that follows.
  EXPECT_EQ(CountOf(events, "SMSC connection '" + name + "' bound again after "), reports ? 1u : 0u) << events;
}

TEST_F(ConnectionFrame, DroppedLinkIsShownDownUntilItBindsAgain) { DropAndBindAgain(true); }
TEST_F(ConnectionFrame, DropOfAKindThatDoesNotReportItWritesNoEvent) { DropAndBindAgain(false); }

// A link that stays usable without a connection (no network) waits for new messages on
// either "SMSOut" event between its passes.
TEST_F(ConnectionFrame, LinkWithoutNetworkWakesOnEitherOutboundEvent) {
  struct Case {
    const char* eventName;
  };
  // The connection's own name and its RouteName each have to wake the same link. Every round has
  // its own data folder, so the debug log of one cannot satisfy the search of the next.
  for (const Case& c : {Case{"SMPP - a:1"}, Case{"R1"}}) {
    SCOPED_TRACE(c.eventName);
    TempDir data;
    ASSERT_TRUE(UseDataFolderWithDebugLog(
        data, "[TOLLAN]\r\nModem1=SMPP - a:1\r\n[SMPP - a:1]\r\nRouteName=R1\r\n"));
    FrameLink link;
    link.kind.networkLink = false;
    // Serve returns at once, so the seat goes from pass to pass and the connect count tells how
    // many it has begun.
    link.serveReturnsAtOnce = true;
    SetLinkKindForTest("SMPP - ", &link.kind);
    ManualClock clock;
    // The clock is not moved until the signal has been seen, so the wait between passes cannot run
    // out by itself.
    InstallClock(&clock);
    g_Gateway.stopFlag.store(0);
    std::atomic<bool> done{false};
    const std::string text = GetRouteLockFileName(1, 1) + ",1,1";
    char* argument = static_cast<char*>(GWmalloc(text.size() + 1));
    memcpy(argument, text.c_str(), text.size() + 1);
    std::thread seat([&] {
      ThreadProcessModem(argument);
      done = true;
    });

    ASSERT_TRUE(WaitUntil(10000, [&] { return link.Connects("SMPP - a:1") == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ReadDebugLog(data).find("Signaled"), std::string::npos);
    SetEventForInterface("SMSOut", c.eventName);
    EXPECT_TRUE(WaitUntil(10000, [&] {
      return ReadDebugLog(data).find("Debug:  Signaled") != std::string::npos;
    }));
    // The short pause after a signal; far below the 1-second wait, so only the signal can
    // have ended that wait.
    for (int step = 0; step < 50 && link.Connects("SMPP - a:1") < 2; ++step) {
      // At most 50 steps of 2, or 100 milliseconds on the clock.
      clock.AdvanceMs(2);
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(link.Connects("SMPP - a:1"), 2);

    SetShutdownFlag();
    // The stopped seat may be in a timed wait, so the clock moves on until it returns. It must be
    // joined before the round ends, since it uses the link and the clock that are local to the
    // round.
    while (!done) {
      clock.AdvanceMs(1000);
      std::this_thread::sleep_for(1ms);
    }
    seat.join();
    InstallClock(nullptr);
    // Hands the prefix back to the fixture's kind, because the round's own link is about to be
    // destroyed.
    SetLinkKindForTest("SMPP - ", &link_.kind);
    StopDebugLogForTest();
  }
}

}  // namespace
