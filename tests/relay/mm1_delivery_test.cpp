// A phone's MM1 submission through the real delivery stage: answered Ok only when the
// recipient's notification is queued or kept for the notification retries (never Ok with
// nothing behind it); the phone user's daily limit counts each accepted message once and
// nothing refused; and the status counters of one phone MMS and its delivery report.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/accounting/daily_counter_file.h"
#include "foundation/accounting/statistics.h"
#include "foundation/log/event_log.h"
#include "foundation/settings/relay/relay_user_folders.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/store/message_store.h"
#include "relay/email/inbound_mail.h"
#include "relay/email/mail_to_mms.h"
#include "relay/foundation/relay_jobs.h"
#include "relay/web/mm1_codec.h"
#include "relay/web/mm1_submit.h"
#include "tests/relay/wsp_uintvar.h"
#include "tests/support/mms_octets.h"
#include "tests/support/relay_request_driver.h"
#include "tests/support/scripted_http_peer.h"

namespace mm1_delivery {

namespace fs = std::filesystem;

constexpr char kSender[] = "+447700900123";
constexpr char kRecipient[] = "+447700900456";

// The relay's own delivery stage, as the web port has it when no test replaces it.
const RelayDeliverFunction g_realDelivery = g_RelayDeliver.load();

// The sender's m-send-req to the recipient with a text part of the given length, asking for a
// delivery report.
MmsOctets SendRequest(size_t textLength = 5) {
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, 0x80, 0x98});
  AppendZeroText(&pdu, "T-1");
  AppendOctets(&pdu, {0x8D, 0x92, 0x89, 0x01, 0x81, 0x97});
  AppendZeroText(&pdu, std::string(kRecipient) + "/TYPE=PLMN");
  AppendOctets(&pdu, {0x86, 0x80, 0x84, 0xA3, 0x01, 0x01});
  std::string length;
  Uintvar(&length, textLength);
  pdu.insert(pdu.end(), length.begin(), length.end());
  AppendOctets(&pdu, {0x83});
  pdu.insert(pdu.end(), textLength, 'x');
  return pdu;
}

// The m-send-conf of an answer: its status, text and Message-ID.
struct SendConf {
  int status = -1;
  std::string text;
  std::string messageId;
};

SendConf ReadSendConf(const std::string& answer) {
  SendConf conf;
  const std::string body = AnswerBody(answer);
  const auto* data = reinterpret_cast<const unsigned char*>(body.data());
  for (const Mm1PduField& field : Mm1HeaderFields(data, body.size())) {
    if (field.code == 0x92 && field.value < field.end) conf.status = *field.value;
    if (field.code == 0x93) conf.text = Mm1FieldText(field);
    if (field.code == 0x8B) conf.messageId = Mm1FieldText(field);
  }
  return conf;
}

// The files below the folder with the extension, or all of them ("").
std::vector<std::string> FilesBelow(const std::string& folder, const std::string& extension) {
  std::vector<std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension)) {
      files.push_back(entry.path().string());
    }
  }
  return files;
}

class Mm1Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEventSyslogForTest(false);
    clock_.SetRealtimeNs(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count());
    InstallClock(&clock_);
    CloseStatCounters();  // the counters follow this test's data folder
    InstallMessageStoreSteps();
    g_RelayDeliver = g_realDelivery;
    unsigned char record[kOrlixUserRecordSize] = {};
    SetOrlixRecordText(record, kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize, kSender);
    SetOrlixRecordText(record, kOrlixPasswordOffset, kOrlixPasswordSize, "secret");
    ASSERT_NE(ORLIXAddUser(record), 0);
  }
  void TearDown() override {
    InstallInboundConversionRoad(nullptr);
    CloseStatCounters();
    SetMessageStoreSteps({});
    InstallClock(nullptr);
  }

  std::string Submit(const MmsOctets& pdu) {
    return DriveRelayRequest("POST /" + std::string(kSender) + "=secret HTTP/1.1\r\nContent-Type: "
                             "application/vnd.wap.mms-message\r\nContent-Length: " + std::to_string(pdu.size()) +
                                 "\r\n\r\n" + std::string(pdu.begin(), pdu.end()),
                             "192.0.2.10");
  }
  // TOLLAN.INI with these lines; QDir under a plain file makes the gateway's queue unwritable.
  void Tollan(const std::string& lines) {
    ASSERT_TRUE(UseDataFolder(folder_.dir(), "[TOLLAN]\r\n" + lines));
    IniDropCache(folder_.Data() + "TOLLAN.INI");
  }
  std::string Events() const { return ReadTextFile(folder_.Data() + "LOGS/EVENTLOG.LOG"); }
  uint32_t TodaysSlot(const std::string& counterFile) const {
    LocalTime now;
    GetLocalTime(&now);
    uint32_t slots[kDailyCounterSlotCount] = {};
    ReadDailyCounterFile(counterFile, slots);
    return slots[DailyCounterSlot(now.year, now.month, now.day)];
  }

  RelayTestFolder folder_;
  ManualClock clock_;
};

// The gateway's queue folder cannot be written: without notification retries the phone is
// told to try again and nothing of the message is kept; with them it is answered Ok, the
// notification is recorded, and the retry job sends it once the queue takes files again.
TEST_F(Mm1Delivery, NoOkWithoutAQueuedOrRecordedNotification) {
  const std::string blocker = folder_.Data() + "not-a-folder";
  ASSERT_TRUE(WriteTextFile(blocker, "x"));
  ASSERT_NO_FATAL_FAILURE(Tollan("QDir=" + blocker + "/Q\r\n"));

  const SendConf refused = ReadSendConf(Submit(SendRequest()));
  EXPECT_EQ(refused.status, 0xC0);  // Error-transient-failure
  EXPECT_EQ(refused.text, "Message cannot be stored");
  EXPECT_TRUE(refused.messageId.empty());
  EXPECT_EQ(FilesBelow(folder_.Store(), ""), std::vector<std::string>{}) << "nothing of it, not even a lock file";
  const std::string refusal = Events();
  EXPECT_NE(refusal.find("the notification for " + std::string(kRecipient) + " cannot be queued"), std::string::npos)
      << refusal;
  EXPECT_NE(refusal.find(blocker), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("refused for a later try"), std::string::npos) << refusal;

  folder_.Orlix("NotifyRetryAttempts=2\r\n");
  const SendConf kept = ReadSendConf(Submit(SendRequest()));
  ASSERT_EQ(kept.status, 0x80);
  ASSERT_FALSE(kept.messageId.empty());
  std::string storeName;
  ASSERT_TRUE(StoreNameFromMessageId(kept.messageId.substr(0, kept.messageId.find('@')), &storeName));
  const std::string status = folder_.Store() + storeName + ".INI";
  EXPECT_EQ(IniGetStringUncached(status, "Recipient Status", kRecipient, ""), "Pending");
  const std::string recorded = IniGetStringUncached(status, "NotifyPDU", kRecipient, "");
  EXPECT_FALSE(recorded.empty()) << ReadTextFile(status);
  EXPECT_NE(Events().find("MMS message " + kept.messageId + " from " + kSender), std::string::npos) << Events();

  // The first retry is due 15 minutes after the status file was made (within a second after
  // the test's clock was read).
  ASSERT_NO_FATAL_FAILURE(Tollan(""));
  clock_.AdvanceMs(16 * 60 * 1000);
  RetryMMSNotifications();
  // The recorded notification, in the segments its length needs.
  std::vector<std::string> queued = FilesBelow(folder_.Data() + "Q", ".req");
  ASSERT_FALSE(queued.empty());
  std::sort(queued.begin(), queued.end());
  std::string data;
  for (const std::string& file : queued) {
    EXPECT_EQ(IniGetStringUncached(file, "SMS", "PhoneNumber", ""), kRecipient);
    data += IniGetStringUncached(file, "SMS", "Data", "");
  }
  EXPECT_EQ(data, recorded);
}

// A phone user whose own daily limit is 3: refusals by the accounting callback and by size
// count nothing, three messages are accepted and counted once each, the fourth is refused by
// the limit.
TEST_F(Mm1Delivery, DailyLimitCountsEachAcceptedMessageOnce) {
  int denials = 2;
  ScriptedHttpPeer accounting([&denials](const ScriptedRequest& request) {
    const bool deny = request.RequestLine().find("PreAuth=Yes") != std::string::npos && denials-- > 0;
    return HttpAnswer(200, deny ? "PreAuth=Deny\r\nRejectMessage=No credit\r\n" : "PreAuth=Allow\r\n");
  });
  ASSERT_TRUE(accounting.ok());
  folder_.Orlix("DefaultMsgLimitPerDay=100\r\nDefaultMsgLimitPerMonth=1000\r\nMMSMessageSizeLimit=1\r\n"
                "MMSAccountingURL=" + accounting.Url("/acct") + "\r\n");
  unsigned char record[kOrlixUserRecordSize] = {};
  ASSERT_NE(ORLIXFindUserRecord(kSender, record), 0);
  const int32_t perDay = 3;
  std::memcpy(record + kOrlixMessageLimitPerDayOffset, &perDay, sizeof perDay);
  ASSERT_NE(ORLIXAddUser(record), 0);
  LocalTime now;
  GetLocalTime(&now);
  const std::string quotaFile =
      GetORLIXUserDirectory(kSender) + kSender + "-" + std::to_string(now.year) + ".QTA";

  struct Step {
    const char* name;
    MmsOctets pdu;
    int status;
    uint32_t daySlot;  // after the submission
  } steps[] = {
      {"accounting refuses", SendRequest(), 0xE1, 0},
      {"accounting refuses again", SendRequest(), 0xE1, 0},
      {"too large", SendRequest(1100), 0xE1, 0},
      {"first", SendRequest(), 0x80, 1},
      {"second", SendRequest(), 0x80, 2},
      {"third", SendRequest(), 0x80, 3},
      {"over the limit", SendRequest(), 0xE1, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(ReadSendConf(Submit(step.pdu)).status, step.status);
    EXPECT_EQ(TodaysSlot(quotaFile), step.daySlot);
  }
}

// One phone MMS fetched by its recipient, whose delivery report the relay sends back to the
// sender through its own mail queue: one MMS from users, one stored for a phone, one fetched.
TEST_F(Mm1Delivery, OnePhoneMmsAndItsReportCountOnce) {
  folder_.Orlix("HostName=relay.example\r\nConvertImages=No\r\n");
  InstallInboundConversionRoad(ConvertMailToMMS);
  const SendConf sent = ReadSendConf(Submit(SendRequest()));
  ASSERT_EQ(sent.status, 0x80);
  std::string storeName;
  ASSERT_TRUE(StoreNameFromMessageId(sent.messageId.substr(0, sent.messageId.find('@')), &storeName));
  const std::string fetched =
      DriveRelayRequest("GET /" + storeName + ".MMS?id=%2B447700900456 HTTP/1.1\r\nHost: r\r\n\r\n", "192.0.2.7");
  ASSERT_EQ(fetched.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << fetched;
  EXPECT_EQ(ScanSMTPInQueue(), 1u);
  // The report reached the sender's phone.
  bool reported = false;
  for (const std::string& file : FilesBelow(folder_.Data() + "Q", ".req")) {
    if (IniGetStringUncached(file, "SMS", "PhoneNumber", "") == kSender) reported = true;
  }
  EXPECT_TRUE(reported);


  FlushStatCounters();
  LocalTime now;
  GetLocalTime(&now);
  EXPECT_EQ(TodaysSlot(BuildStatCounterPath(MMSIN_USER, now.year)), 1u);
  EXPECT_EQ(TodaysSlot(BuildStatCounterPath(MMSOUT_ORLIX, now.year)), 1u);
  EXPECT_EQ(TodaysSlot(BuildStatCounterPath(MMSRETRIEVED, now.year)), 1u);
}

}  // namespace mm1_delivery
