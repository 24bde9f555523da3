// test-resource-lock: udp2948
// The IP notification queue: datagrams from port 9200 caught on the phone's port 2948, the
// retry lines read back with the queue's own reader, the pauses and the day's lifetime on the
// manual clock, and the files dropped once the message is fetched.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/notify/ip_notify.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/push_datagram_catcher.h"
#include "tests/support/test_support.h"

namespace {

constexpr char kPhone[] = "+447700900123";
constexpr char kStorePath[] = "20261216\\10\\0A1B2C3D";

class IpNotify : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    clock_.SetLocal(2026, 12, 16, 10, 0, 0);
    InstallClock(&clock_);
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\n[IPNotify]\r\n+447700900123=127.0.0.2\r\n"));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
    SetStatus("Pending");
  }
  void TearDown() override {
    PublishRelayOptions(nullptr);
    InstallClock(nullptr);
  }

  void SetStatus(const std::string& state) {
    const std::string folder = dir_.path() + "/ORLIXDATA/20261216/10";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(WriteTextFile(folder + "/0A1B2C3D.INI", "[Message]\r\nSender=+447700900999\r\n\r\n"
                                                         "[Recipient Status]\r\n" +
                                                             std::string(kPhone) + "=" + state + "\r\n"));
  }

  // The recipient's status key is always kPhone; phone is the key of its [IPNotify] entry.
  std::string Queue(const std::string& phone, const std::string& pushHex, const std::string& messageId) {
    std::string path;
    EXPECT_TRUE(WriteIpNotifyQueueFile(phone, kPhone, pushHex, messageId, &path));
    return path;
  }

  IpNotifyEntry Read(const std::string& path) { return ReadIpNotifyFile(ReadTextFile(path)); }

  void AdvanceMinutes(int minutes) { clock_.AdvanceMs(minutes * 60'000LL); }

  TempDir dir_;
  ManualClock clock_;
};

std::string Stamp(const LocalTime& time) {
  char text[16];
  FormatSystemTime14(time, text);
  return text;
}

TEST_F(IpNotify, SentAtOnceThenAfterGrowingPausesUntilFetched) {
  PushDatagramCatcher phone;
  ASSERT_TRUE(phone.bound()) << phone.error();
  const std::string path = Queue(kPhone, "0106" "03" "BEAF84" "C0FFEE", kStorePath);

  ProcessIpNotifyQueueOnce();
  unsigned sourcePort = 0;
  EXPECT_EQ(phone.Next(&sourcePort), "\x01\x06\x03\xBE\xAF\x84\xC0\xFF\xEE");
  EXPECT_EQ(sourcePort, 9200u);
  IpNotifyEntry entry = Read(path);
  EXPECT_EQ(entry.retryCount, 1u);
  EXPECT_EQ(Stamp(entry.lastRetryTime), "20261216100000");
  EXPECT_EQ(Stamp(entry.firstAttemptTime), "20261216100000");
  // The delivery stage's lines stay above the retry lines.
  const std::string text = ReadTextFile(path);
  EXPECT_EQ(text.substr(0, 13), "[IPNotify]\r\nP");
  EXPECT_NE(text.find("MessageID=20261216\\10\\0A1B2C3D\r\nRetryCount=1\r\nLastRetryTime=20261216100000\r\n"
                      "FirstAttemptTime=20261216100000\r\n"),
            std::string::npos)
      << text;

  // Not yet due after half a minute: the file is untouched.
  clock_.AdvanceMs(30'000);
  ProcessIpNotifyQueueOnce();
  EXPECT_EQ(ReadTextFile(path), text);

  // Due one minute after the first send, then two minutes after the second.
  clock_.AdvanceMs(30'000);
  ProcessIpNotifyQueueOnce();
  EXPECT_FALSE(phone.Next().empty());
  entry = Read(path);
  EXPECT_EQ(entry.retryCount, 2u);
  EXPECT_EQ(Stamp(entry.lastRetryTime), "20261216100100");
  EXPECT_EQ(Stamp(entry.firstAttemptTime), "20261216100000");
  AdvanceMinutes(1);
  ProcessIpNotifyQueueOnce();
  EXPECT_EQ(Read(path).retryCount, 2u);
  AdvanceMinutes(1);
  ProcessIpNotifyQueueOnce();
  EXPECT_EQ(Read(path).retryCount, 3u);
  EXPECT_FALSE(phone.Next().empty());

  // Fetched: the next due pass drops the file.
  SetStatus("Delivrd");
  AdvanceMinutes(3);
  ProcessIpNotifyQueueOnce();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(IpNotify, DroppedAfterADayWithoutMessageIdOrForAnotherFile) {
  PushDatagramCatcher phone;
  ASSERT_TRUE(phone.bound()) << phone.error();
  // No [IPNotify] entry: nothing is sent, yet the retry lines are kept and the file ages out.
  const std::string unknown = Queue("+449999", "01", kStorePath);
  // No MessageID: sent once, dropped at the next due pass.
  const std::string once = Queue(kPhone, "0102ZZ03", "");
  // A MessageID that is no store path never reaches a file outside the data folder.
  const std::string foreign = Queue(kPhone, "01", "../../TOLLAN");

  ProcessIpNotifyQueueOnce();
  EXPECT_EQ(phone.Next(), "\x01\x02");  // up to the first character that is not hex
  EXPECT_EQ(Read(unknown).retryCount, 1u);
  EXPECT_EQ(Read(once).retryCount, 1u);
  EXPECT_FALSE(std::filesystem::exists(foreign));

  AdvanceMinutes(1);
  ProcessIpNotifyQueueOnce();
  EXPECT_FALSE(std::filesystem::exists(once));
  EXPECT_EQ(Read(unknown).retryCount, 2u);

  // Every ten minutes at most, for a day after the first send.
  for (int elapsed = 1; elapsed + 10 < 1440; elapsed += 10) {
    AdvanceMinutes(10);
    ProcessIpNotifyQueueOnce();
  }
  ASSERT_TRUE(std::filesystem::exists(unknown));
  EXPECT_GT(Read(unknown).retryCount, 100u);
  AdvanceMinutes(11);
  ProcessIpNotifyQueueOnce();
  EXPECT_FALSE(std::filesystem::exists(unknown));
}

TEST_F(IpNotify, RetryPauses) {
  struct Case {
    unsigned count;
    int minutesAgo;  // -1: no last send recorded
    bool due;
  };
  const Case cases[] = {{0, 0, true},  {1, 0, false}, {1, 1, true},   {3, 2, false}, {3, 3, true},
                        {15, 9, false}, {15, 10, true}, {4, -1, true}};
  for (const Case& c : cases) {
    LocalTime now;
    GetLocalTime(&now);
    const FileTime at = LocalTimeToFileTime(now) - static_cast<FileTime>(std::max(c.minutesAgo, 0)) * 60 * 10'000'000ULL;
    LocalTime last;
    ASSERT_TRUE(FileTimeToLocalTime(at, &last));
    EXPECT_EQ(IPNotifyRetryDue(c.count, c.minutesAgo < 0 ? nullptr : &last), c.due)
        << c.count << " " << c.minutesAgo;
  }
}

TEST_F(IpNotify, FileReaderTakesKeysAtLineStartsUpToTheEmptyLine) {
  const IpNotifyEntry entry = ReadIpNotifyFile(
      "[IPNotify]\r\nphonenumber=\t +1\r\nOriginalRecipient=+1/TYPE=PLMN\r\nPushData=0A0B\r\nMessageID=x\r\n"
      "RetryCount=7\r\nLastRetryTime=2026121610\r\nFirstAttemptTime=20261216095900\r\n\r\nPhoneNumber=+2\r\n");
  EXPECT_EQ(entry.phoneNumber, "+1");
  EXPECT_EQ(entry.originalRecipient, "+1/TYPE=PLMN");
  EXPECT_EQ(entry.pushData, "0A0B");
  EXPECT_EQ(entry.messageId, "x");
  EXPECT_EQ(entry.retryCount, 7u);
  EXPECT_FALSE(entry.hasLastRetryTime);  // not 14 digits: no time
  ASSERT_TRUE(entry.hasFirstAttemptTime);
  EXPECT_EQ(Stamp(entry.firstAttemptTime), "20261216095900");
}

}  // namespace
