// The retry schedule on the manual clock: message waits, attempt and age limits, the link
// reconnection time, and the retry section written into a claimed message file.
#include "gateway/messaging/queue/retry_schedule.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "foundation/settings/routes/connection_names.h"
#include "gateway/messaging/file/message_file.h"
#include "foundation/files/message_writer.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "tests/support/test_support.h"

namespace {

class Retry : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetLocal(2026, 3, 14, 10, 30, 0);
    InstallClock(&clock_);
    Settings("");
  }
  void TearDown() override { InstallClock(nullptr); }

  // TOLLAN.INI with the given text after "[TOLLAN]" (a fresh file, so no cache is stale).
  void Settings(const std::string& text) {
    const std::string ini = dir_.File("TOLLAN" + std::to_string(++inis_) + ".INI");
    ASSERT_TRUE(WriteTextFile(ini, "[TOLLAN]\r\n" + text));
    SMSIniSetFilename(ini.c_str());
  }

  // The local time the given number of seconds ago.
  LocalTime SecondsAgo(int64_t seconds) {
    LocalTime t;
    FileTimeToLocalTime(GetSystemTimeAsFileTime() - seconds * kFileTimeUnitsPerSecond, &t);
    return t;
  }

  // A queue file published now (on the manual clock), then claimed as a sender claims it.
  SharedFile QueueFile(const std::string& name, const std::string& text) {
    SharedFile file;
    EXPECT_TRUE(PublishMessageFile(dir_.File(name), Text(text), false) == FileStatus::kOk);
    EXPECT_EQ(ClaimFile(dir_.File(name), &file), FileStatus::kOk);
    return file;
  }

  static MessageFileText Text(const std::string& raw) {
    MessageFileText text;
    text.AddRawText(raw);
    return text;
  }

  static SmsMessageRecord Load(int fd) {
    SmsMessageRecord record;
    ::lseek(fd, 0, SEEK_SET);
    LoadSMSMessage(fd, &record);
    return record;
  }

  TempDir dir_;
  ManualClock clock_;
  int inis_ = 0;
};

TEST_F(Retry, DelayWithDefaults) {
  const LocalTime never{};
  EXPECT_TRUE(IsRetryDelayElapsed(0, &never, nullptr));
  EXPECT_TRUE(IsRetryDelayElapsed(5, &never, nullptr));  // year 0: never retried
  const LocalTime now = SecondsAgo(0);
  EXPECT_TRUE(IsRetryDelayElapsed(0, &now, nullptr));
  EXPECT_TRUE(IsRetryDelayElapsed(1, &now, nullptr));  // the first retry follows at once
  const LocalTime ago59 = SecondsAgo(59);
  const LocalTime ago61 = SecondsAgo(61);
  EXPECT_FALSE(IsRetryDelayElapsed(3, &ago59, nullptr));  // waits 60 s
  EXPECT_TRUE(IsRetryDelayElapsed(3, &ago61, nullptr));
  const LocalTime ago29 = SecondsAgo(29);
  const LocalTime ago30 = SecondsAgo(30);
  EXPECT_FALSE(IsRetryDelayElapsed(2, &ago29, nullptr));
  EXPECT_TRUE(IsRetryDelayElapsed(2, &ago30, nullptr));  // at, not only after
}

TEST_F(Retry, DelaySettings) {
  struct Case {
    const char* settings;
    int32_t retryCount;
    int64_t notYet;    // seconds ago: still waiting
    int64_t eligible;  // seconds ago: may be tried
  };
  const Case cases[] = {
      {"RetryDelayMax=45\r\n", 5, 44, 46},           // bounded at 45 s, not 120 s
      {"RetryDelayAfterAttempts=0\r\n", 1, 29, 31},  // the first retry already waits 30 s
      {"RetryDelayAfterAttempts=3\r\n", 3, 29, 31},  // two free retries, then 1 × 30 s
      {"RetryDelayMultiplier=0\r\nRetryDelay=50\r\n", 9, 49, 51},  // always one delay
      {"RetryDelayMultiplier=3\r\nRetryDelay=10\r\n", 3, 59, 61},  // 3 × 2 × 10
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Settings(c.settings);
    const LocalTime notYet = SecondsAgo(c.notYet);
    const LocalTime eligible = SecondsAgo(c.eligible);
    EXPECT_FALSE(IsRetryDelayElapsed(c.retryCount, &notYet, nullptr));
    EXPECT_TRUE(IsRetryDelayElapsed(c.retryCount, &eligible, nullptr));
  }

  // A non-numeric delay counts 0: no wait.
  Settings("RetryDelay=abc\r\n");
  const LocalTime now = SecondsAgo(0);
  EXPECT_TRUE(IsRetryDelayElapsed(3, &now, nullptr));
}

TEST_F(Retry, ConnectionSectionOverridesTollan) {
  Settings("RetryDelay=60\r\nRetryMaxAttempts=7\r\n[" + EncodeConnectionName("SMPP - fast") +
           "]\r\nRetryDelay=10\r\nRetryMaxAttempts=\r\n");
  const LocalTime ago11 = SecondsAgo(11);
  EXPECT_TRUE(IsRetryDelayElapsed(2, &ago11, "SMPP - fast"));
  EXPECT_FALSE(IsRetryDelayElapsed(2, &ago11, "SMPP - slow"));  // no section: [TOLLAN]
  EXPECT_FALSE(IsRetryDelayElapsed(2, &ago11, nullptr));
  // An empty value in the connection's section falls back to [TOLLAN].
  EXPECT_EQ(GetRetryMaxAttempts("SMPP - fast"), 7u);
}

TEST_F(Retry, MaxAttempts) {
  EXPECT_EQ(GetRetryMaxAttempts(nullptr), 20u);
  EXPECT_EQ(GetRetryMaxAttempts("SMPP - a"), 20u);
  Settings("RetryMaxAttempts=3\r\n");
  EXPECT_EQ(GetRetryMaxAttempts("SMPP - a"), 3u);
  Settings("RetryMaxAttempts=0\r\n");
  EXPECT_EQ(GetRetryMaxAttempts(nullptr), 0u);
}

TEST_F(Retry, MessageAge) {
  SharedFile file = QueueFile("old.req", "[SMS]\r\nPhoneNumber=1\r\n");
  FileTime created = 0;
  ASSERT_TRUE(GetFileCreationTimeFd(file.Fd(), &created));
  if (created != GetSystemTimeAsFileTime()) {
    GTEST_SKIP() << "this file system keeps no creation time of our own";
  }
  EXPECT_FALSE(IsMessageTooOld(file.Fd(), nullptr));
  clock_.AdvanceMs(23LL * 3600 * 1000);
  EXPECT_FALSE(IsMessageTooOld(file.Fd(), nullptr));
  clock_.AdvanceMs(2LL * 3600 * 1000);  // 25 hours: past the default 1440 minutes
  EXPECT_TRUE(IsMessageTooOld(file.Fd(), nullptr));

  SharedFile fresh = QueueFile("fresh.req", "[SMS]\r\nPhoneNumber=1\r\n");
  clock_.AdvanceMs(1);
  EXPECT_FALSE(IsMessageTooOld(fresh.Fd(), nullptr));
  Settings("RetryMaxAge=0\r\n");  // every file is too old
  EXPECT_TRUE(IsMessageTooOld(fresh.Fd(), nullptr));
  Settings("RetryMaxAge=10\r\n");
  EXPECT_FALSE(IsMessageTooOld(fresh.Fd(), nullptr));

  EXPECT_FALSE(IsMessageTooOld(-1, nullptr));  // an unreadable creation time is never too old
}

TEST_F(Retry, TimeElapsed) {
  const LocalTime never{};
  EXPECT_TRUE(IsTimeElapsed(5, &never));
  const LocalTime now = SecondsAgo(0);
  EXPECT_TRUE(IsTimeElapsed(0, &now));
  const LocalTime ago299 = SecondsAgo(299);
  const LocalTime ago300 = SecondsAgo(300);
  EXPECT_FALSE(IsTimeElapsed(5, &ago299));
  EXPECT_TRUE(IsTimeElapsed(5, &ago300));
}

TEST_F(Retry, InitRetryTime) {
  const time_t now = CurrentPosixTime();
  EXPECT_EQ(GetInitRetryTime(0, nullptr), now);
  EXPECT_EQ(GetInitRetryTime(1, nullptr), now + 20);
  EXPECT_EQ(GetInitRetryTime(2, "SMPP - a"), now + 40);
  EXPECT_EQ(GetInitRetryTime(20, nullptr), now + 300);

  Settings("InitRetryDelayMax=0\r\n");
  EXPECT_EQ(GetInitRetryTime(20, nullptr), now);  // a maximum of 0 without a delay: no wait

  Settings("InitRetryDelay=10\r\nInitRetryDelayMultiplier=2\r\nInitRetryDelayAfterAttempts=2\r\n");
  EXPECT_EQ(GetInitRetryTime(1, nullptr), now);       // one free reconnection
  EXPECT_EQ(GetInitRetryTime(3, nullptr), now + 40);  // 2 × 2 × 10
  EXPECT_EQ(GetInitRetryTime(100, nullptr), now + 300);
  EXPECT_EQ(GetInitRetryTime(4000000000u, nullptr), now + 300);

  Settings("InitRetryDelay=7\r\nInitRetryDelayMultiplier=0\r\nInitRetryDelayMax=0\r\n");
  EXPECT_EQ(GetInitRetryTime(9, nullptr), now + 7);
}

TEST_F(Retry, RetrySectionKeepsDataHoldingTheSectionName) {
  const std::string head =
      "[SMS]\r\nPhoneNumber=+15550001\r\nData=[ErrorDetail] in text\\r\\n[ErrorDetail]\r\n";
  SharedFile file = QueueFile("data.req", head);

  ASSERT_TRUE(WriteRetrySection(file.Fd(), 1));
  EXPECT_EQ(ReadTextFile(dir_.File("data.req")),
            head + "[ErrorDetail]\r\nRetryCount=1\r\nLastRetryTime=20260314103000\r\n");
  SmsMessageRecord record = Load(file.Fd());
  EXPECT_STREQ(record.Data, "[ErrorDetail] in text\r\n[ErrorDetail]");
  EXPECT_EQ(record.RetryCount, 1);

  // A second failure replaces the section; a sender adds its error line.
  clock_.AdvanceMs(90 * 1000);
  ASSERT_TRUE(WriteRetrySectionWithError(file.Fd(), 2, "Timeout\r\nSMSCRoute=x", "SMPP - a:1"));
  EXPECT_EQ(ReadTextFile(dir_.File("data.req")),
            head + "[ErrorDetail]\r\nRetryCount=2\r\nLastRetryTime=20260314103130\r\n"
                   "LastErrorInfo=Timeout\\r\\nSMSCRoute=x -- SMPP - a:1\r\n");
  record = Load(file.Fd());
  EXPECT_EQ(record.RetryCount, 2);
  EXPECT_EQ(record.LastRetryTime.minute, 31);
  EXPECT_EQ(record.LastRetryTime.second, 30);
  EXPECT_STREQ(record.SMSCRoute, "");

  // Shorter again: the file ends right after the new section.
  ASSERT_TRUE(WriteRetrySectionWithError(file.Fd(), 3, nullptr, "SMPP - a:1"));
  EXPECT_EQ(ReadTextFile(dir_.File("data.req")),
            head + "[ErrorDetail]\r\nRetryCount=3\r\nLastRetryTime=20260314103130\r\n"
                   "LastErrorInfo=ERROR -- SMPP - a:1\r\n");
  // Changed in place: the claim still names the queue file.
  SharedFile other;
  EXPECT_EQ(ClaimFile(dir_.File("data.req"), &other), FileStatus::kInUse);
}

TEST_F(Retry, RetrySectionEdgeFiles) {
  // A last line without its line end keeps its value.
  SharedFile open = QueueFile("open.req", "[SMS]\r\nPhoneNumber=1\r\nData=tail");
  ASSERT_TRUE(WriteRetrySection(open.Fd(), 1));
  SmsMessageRecord record = Load(open.Fd());
  EXPECT_STREQ(record.Data, "tail");
  EXPECT_EQ(record.RetryCount, 1);

  // A section written by another writer in other letter case is replaced, not shadowed.
  SharedFile lower = QueueFile("lower.req", "[SMS]\r\nPhoneNumber=1\r\n[errordetail]\r\nRetryCount=4\r\n");
  ASSERT_TRUE(WriteRetrySection(lower.Fd(), 5));
  EXPECT_EQ(Load(lower.Fd()).RetryCount, 5);
  EXPECT_EQ(ReadTextFile(dir_.File("lower.req")),
            "[SMS]\r\nPhoneNumber=1\r\n[ErrorDetail]\r\nRetryCount=5\r\n"
            "LastRetryTime=20260314103000\r\n");

  // A stray section before the message's own one never cuts the message away.
  SharedFile stray = QueueFile("stray.req", "[ErrorDetail]\r\nRetryCount=9\r\n[SMS]\r\nPhoneNumber=1\r\n");
  ASSERT_TRUE(WriteRetrySection(stray.Fd(), 1));
  record = Load(stray.Fd());
  EXPECT_STREQ(record.PhoneNumber, "1");
  EXPECT_EQ(record.RetryCount, 1);

  EXPECT_FALSE(WriteRetrySection(-1, 1));
}

}  // namespace
