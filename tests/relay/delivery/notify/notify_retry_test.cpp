// Notification retries on the manual clock: the schedule of a message nobody fetches, the
// gateway files each retry writes (read back whole), the segment forms of long notifications,
// the VASP's own queue, and the end of retries once every recipient has fetched the message.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/notify/notify_retry.h"
#include "relay/foundation/relay_jobs.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/test_support.h"

namespace {

constexpr char kPhone[] = "+447700900001";

class NotifyRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    InstallClock(&clock_);
    Settings("", "NotifyRetryAttempts=3\r\n");
  }
  void TearDown() override {
    PublishRelayOptions(nullptr);
    InstallClock(nullptr);
    g_Gateway.stopFlag = 0;  // a test that asked for the stop
  }

  void Settings(const std::string& tollan, const std::string& orlix) {
    const std::string tollanPath = dir_.File("TOLLAN.INI");
    ASSERT_TRUE(WriteTextFile(tollanPath, "[TOLLAN]\r\n" + tollan));
    IniDropCache(tollanPath);
    SMSIniSetFilename(tollanPath.c_str());
    const std::string orlixPath = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(orlixPath, "[ORLIX]\r\n" + orlix));
    IniDropCache(orlixPath);
    ORLIXIniSetFilename(orlixPath.c_str());
    LoadGatewaySettings();
    PublishRelayOptions(std::make_shared<const RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }

  // A stored message's status file; the clock is set to the file's creation time.
  std::string StoreMessage(const std::string& sections) {
    const std::string folder = dir_.path() + "/ORLIXDATA/20261216/10";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/0A1B2C3D.INI";
    std::filesystem::remove(path);
    EXPECT_TRUE(WriteTextFile(path, "[Message]\r\nSender=+447700900999\r\n" + sections));
    IniDropCache(path);
    FileTime created = 0;
    EXPECT_TRUE(GetFileCreationTime(path, &created));
    clock_.SetRealtimeNs(static_cast<int64_t>(FileTimeToPosixTime(created)) * 1000000000);
    return path;
  }

  std::vector<std::string> QueueFiles(const std::string& folder = "/Q/MMSQ__") const {
    std::vector<std::string> out;
    const std::string root = dir_.path() + folder;
    if (!std::filesystem::exists(root)) return out;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
      if (entry.is_regular_file()) out.push_back(entry.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  void ClearQueue() { std::filesystem::remove_all(dir_.path() + "/Q"); }

  TempDir dir_;
  ManualClock clock_;
};

std::string PendingMessage(const std::string& pdu, const std::string& extra = "") {
  return "[Recipient Status]\r\n" + std::string(kPhone) + "=Pending\r\n+447700900002=Delivrd\r\n[NotifyPDU]\r\n" +
         kPhone + "=" + pdu + "\r\n+447700900002=00\r\n[NotifyID]\r\n" + kPhone + "=4660\r\n" + extra;
}

TEST_F(NotifyRetry, ScheduleAndFiles) {
  struct Case {
    std::string orlix;
    std::set<int> minutes;  // minutes after storing at which a retry is written
  };
  const Case cases[] = {
      {"NotifyRetryAttempts=\r\n", {}},
      {"NotifyRetryAttempts=3\r\n", {15, 45, 90}},
      {"NotifyRetryAttempts=3\r\nNotifyRetryDelay=0\r\nNotifyRetryDelayMultiplier=2\r\n", {30, 90}},
      {"NotifyRetryAttempts=4\r\nNotifyRetryDelay=10\r\nNotifyRetryDelayMax=25\r\n", {10, 30, 55, 80}},
  };
  for (const Case& c : cases) {
    Settings("", c.orlix);
    const std::string path = StoreMessage(PendingMessage("0106"));
    ClearQueue();
    std::set<int> minutes;
    for (int minute = 1; minute <= 120; ++minute) {
      clock_.AdvanceMs(60000);
      const size_t before = QueueFiles().size();
      RetryMMSNotifications();
      if (QueueFiles().size() > before) minutes.insert(minute);
    }
    EXPECT_EQ(minutes, c.minutes) << c.orlix;
    IniDropCache(path);
    EXPECT_EQ(IniGetString(path, "Retry", "RetryCount", "0"), std::to_string(c.minutes.size())) << c.orlix;
  }

  // Each retry writes the fetched recipient nothing and the pending one its notification.
  const std::vector<std::string> files = QueueFiles();
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(ReadTextFile(files[0]),
            "[SMS]\r\nSubmitUser=localsystem-orlix\r\nPhoneNumber=+447700900001\r\nData=0106\r\n"
            "UDH=0605040B8423F0\r\npid=00\r\ndcs=F5\r\nBinary=1\r\n");
}

TEST_F(NotifyRetry, LongNotificationsGoInSegments) {
  struct Case {
    const char* tollan;
    size_t hexLength;
    std::vector<std::string> udhs;
    size_t firstSlice;
  };
  const Case cases[] = {
      {"MaxSMSSegmentLengthBinary=140\r\n", 200, {"0605040B8423F0"}, 200},
      {"MaxSMSSegmentLengthBinary=140\r\n", 300, {"0B05040B8423F00003340201", "0B05040B8423F00003340202"}, 256},
      {"MaxSMSSegmentLengthBinary=140\r\nConcatRef16Bit=Yes\r\n",
       300,
       {"0C05040B8423F0080400340201", "0C05040B8423F0080400340202"},
       254},
  };
  for (const Case& c : cases) {
    Settings(c.tollan, "NotifyRetryAttempts=1\r\n");
    std::string pdu;
    for (size_t i = 0; pdu.size() < c.hexLength; ++i) pdu += "0123456789ABCDEF"[i % 16];
    StoreMessage(PendingMessage(pdu));
    ClearQueue();
    clock_.AdvanceMs(15 * 60000);
    RetryMMSNotifications();
    const std::vector<std::string> files = QueueFiles();
    ASSERT_EQ(files.size(), c.udhs.size()) << c.tollan << c.hexLength;
    std::string joined;
    for (size_t i = 0; i < files.size(); ++i) {
      if (files.size() > 1) {
        EXPECT_NE(files[i].find("/SAR-+447700900001-34-2-" + std::to_string(i + 1) + ".req"), std::string::npos)
            << files[i];
      }
      EXPECT_EQ(IniGetStringUncached(files[i], "SMS", "UDH", ""), c.udhs[i]) << files[i];
      const std::string data = IniGetStringUncached(files[i], "SMS", "Data", "");
      if (i == 0) {
        EXPECT_EQ(data.size(), c.firstSlice);
      }
      joined += data;
    }
    EXPECT_EQ(joined, pdu);
  }
}

TEST_F(NotifyRetry, VaspSubmissionsUseTheAccountQueue) {
  Settings("SeparateUserQueues=Yes\r\n", "NotifyRetryAttempts=1\r\n");
  StoreMessage(PendingMessage("0106", "[NotifySubmitUser]\r\n+447700900001=VASP:acme\r\n"));
  clock_.AdvanceMs(15 * 60000);
  RetryMMSNotifications();
  EXPECT_TRUE(QueueFiles().empty());
  const std::vector<std::string> files = QueueFiles("/Q/MMSQ__VASP-acme");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(IniGetStringUncached(files[0], "SMS", "SubmitUser", ""), "localsystem-orlix");
}

TEST_F(NotifyRetry, EndsOnceEveryoneFetchedOrScanned) {
  // All fetched: marked scanned, nothing sent, never counted again.
  const std::string path = StoreMessage(
      "[Recipient Status]\r\n+447700900001=Delivered\r\n+447700900002=DELIVRD\r\n[NotifyPDU]\r\n+447700900001=0106\r\n");
  clock_.AdvanceMs(15 * 60000);
  RetryMMSNotifications();
  IniDropCache(path);
  EXPECT_EQ(IniGetString(path, "UndeliveredScan", "Scanned", ""), "Yes");
  EXPECT_EQ(IniGetString(path, "Retry", "RetryCount", ""), "");
  EXPECT_TRUE(QueueFiles().empty());

  // Already scanned, or a LastRetry stamp without digits: left alone.
  for (const std::string extra : {"[UndeliveredScan]\r\nScanned=Yes\r\n", "[Retry]\r\nLastRetry=soon\r\n"}) {
    const std::string pending = StoreMessage(PendingMessage("0106", extra));
    clock_.AdvanceMs(120 * 60000);
    RetryMMSNotifications();
    EXPECT_TRUE(QueueFiles().empty()) << extra;
    IniDropCache(pending);
    EXPECT_EQ(IniGetString(pending, "Retry", "RetryCount", ""), "") << extra;
  }

  // A pending recipient without a stored notification or message still counts a retry.
  const std::string bare = StoreMessage("[Recipient Status]\r\n+447700900001=Pending\r\n");
  clock_.AdvanceMs(15 * 60000);
  RetryMMSNotifications();
  IniDropCache(bare);
  EXPECT_EQ(IniGetString(bare, "Retry", "RetryCount", ""), "1");
  EXPECT_TRUE(QueueFiles().empty());
}

// A pending recipient whose notification was never recorded (the push proxy or IP notification
// carried it, or it could not be written at the time) is notified from the stored message;
// a message that gave pushed pages has recipients that were never to be notified, and is left.
TEST_F(NotifyRetry, UnrecordedNotificationIsBuiltFromTheStoredMessage) {
  Settings("SendLongMessagesAsIs=Yes\r\n", "NotifyRetryAttempts=2\r\nHostName=mms.example\r\nWebPort=80\r\n");
  const std::string status = StoreMessage("[Recipient Status]\r\n" + std::string(kPhone) +
                                          "=Pending\r\n[Recipient MMS Version]\r\n" + kPhone + "=1.1\r\n");
  std::string stored = "\x8C\x84\x98" "0A1B2C3D";
  stored += std::string("\0\x8D\x92\x96", 4) + "Hello" + std::string("\0\x84\xA3\x01\x01\x02\x83", 7) + "Hi";
  const std::string storedPath = status.substr(0, status.size() - 4) + ".MMS";
  ASSERT_TRUE(WriteTextFile(storedPath, stored));
  clock_.AdvanceMs(15 * 60000);
  RetryMMSNotifications();
  const std::vector<std::string> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(IniGetStringUncached(files[0], "SMS", "PhoneNumber", ""), kPhone);
  const std::string hex = IniGetStringUncached(files[0], "SMS", "Data", "");
  std::string push;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) push += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  ASSERT_GT(push.size(), 3u);
  EXPECT_EQ(push[1], '\x06');
  const std::string body = push.substr(3 + static_cast<unsigned char>(push[2]));
  EXPECT_EQ(body.substr(0, 2), "\x8C\x82");                        // m-notification-ind
  EXPECT_NE(body.find(std::string("\x8D\x91", 2)), std::string::npos);  // its recipient's version
  EXPECT_NE(body.find("+447700900999/TYPE=PLMN"), std::string::npos);     // the stored sender
  EXPECT_NE(body.find(std::string("\x96Hello\0", 7)), std::string::npos);
  EXPECT_NE(body.find("http://mms.example/20261216/10/0A1B2C3D.MMS?id=%2b447700900001"), std::string::npos);
  IniDropCache(status);
  EXPECT_EQ(IniGetString(status, "Retry", "RetryCount", ""), "1");

  // The same message with its pushed pages: nothing to build.
  ASSERT_TRUE(WriteTextFile(status.substr(0, status.size() - 4) + ".HDR", "Subject: Hello\r\n"));
  ClearQueue();
  clock_.AdvanceMs(30 * 60000);
  RetryMMSNotifications();
  EXPECT_TRUE(QueueFiles().empty());
  IniDropCache(status);
  EXPECT_EQ(IniGetString(status, "Retry", "RetryCount", ""), "2");
}

// A retry whose notification the gateway's queue does not take (its folder lies under a plain
// file here) is no attempt: the message keeps it, and once the queue takes files again the next
// retry sends the notification, even when a single attempt is allowed.
TEST_F(NotifyRetry, RetryTheQueueDidNotTakeKeepsItsAttempt) {
  const std::string blocker = dir_.File("not-a-folder");
  ASSERT_TRUE(WriteTextFile(blocker, "x"));
  Settings("QDir=" + blocker + "/Q\r\n", "NotifyRetryAttempts=1\r\n");
  const std::string path = StoreMessage(PendingMessage("0106"));
  clock_.AdvanceMs(15 * 60000);
  RetryMMSNotifications();
  IniDropCache(path);
  EXPECT_EQ(IniGetString(path, "Retry", "RetryCount", "0"), "0");
  EXPECT_FALSE(IniGetString(path, "Retry", "LastRetry", "").empty());

  Settings("", "NotifyRetryAttempts=1\r\n");
  clock_.AdvanceMs(15 * 60000);
  RetryMMSNotifications();
  const std::vector<std::string> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(IniGetStringUncached(files[0], "SMS", "PhoneNumber", ""), kPhone);
  IniDropCache(path);
  EXPECT_EQ(IniGetString(path, "Retry", "RetryCount", "0"), "1");
}

// With the stop flag up (the fixture takes it down again) the store walk ends before the
// first due message.
TEST_F(NotifyRetry, WalkEndsOnTheStopRequest) {
  StoreMessage(PendingMessage("0106"));
  clock_.AdvanceMs(15 * 60000);
  SetShutdownFlag();
  RetryMMSNotifications();
  EXPECT_TRUE(QueueFiles().empty());
}

TEST(NotifyRetryStamp, ReadsDigitByDigit) {
  struct Case {
    const char* stamp;
    bool valid;
    int year, month, day, hour, minute, second;
  };
  const Case cases[] = {
      {"20261216101500", true, 2026, 12, 16, 10, 15, 0},
      {"202612161015", true, 2026, 12, 16, 10, 15, 0},
      {"20261216106100", true, 2026, 12, 16, 11, 1, 0},  // minute 61 carries over
      {"2026121610x500", true, 2026, 12, 16, 10, 0, 0},  // reading stops at the letter
      {"", false, 0, 0, 0, 0, 0, 0},
      {"soon", false, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    time_t when = 0;
    ASSERT_EQ(ParseRetryStamp(c.stamp, &when), c.valid) << c.stamp;
    if (!c.valid) continue;
    struct tm local = {};
    localtime_r(&when, &local);
    EXPECT_EQ(local.tm_year + 1900, c.year) << c.stamp;
    EXPECT_EQ(local.tm_mon + 1, c.month) << c.stamp;
    EXPECT_EQ(local.tm_mday, c.day) << c.stamp;
    EXPECT_EQ(local.tm_hour, c.hour) << c.stamp;
    EXPECT_EQ(local.tm_min, c.minute) << c.stamp;
    EXPECT_EQ(local.tm_sec, c.second) << c.stamp;
  }
}

}  // namespace
