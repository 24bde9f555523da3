// test-exports
// The delivery entry in a temporary data folder: recipient classification and refusals,
// forced routes of a submitting VASP, report routing through the message-ID store of the SQL
// module, and the gateway queue files phone recipients leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/accounting/link_counters.h"
#include "foundation/accounting/statistics.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/spool_directories.h"
#include "foundation/log/activity_logs.h"
#include "foundation/log/event_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/deliver_mms.h"
#include "relay/delivery/fanout_queue.h"
#include "relay/delivery/routing/outbound_routing.h"
#include "relay/delivery/store/message_store.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/mms_octets.h"
#include "tests/relay/relay_test_logs.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* kStoreName = "20261216/03/0A1B2C3D";
constexpr uint32_t kNumber = 0x0A1B2C3D;

// An m-send-req (or another type) from +447700900111 with subject "Hello" and one text part.
MmsOctets SendRequest(int type = 0x80, bool withType = true) {
  MmsOctets pdu;
  if (withType) AppendOctets(&pdu, {0x8C, type});
  AppendOctets(&pdu, {0x98});
  AppendZeroText(&pdu, "T1");
  AppendOctets(&pdu, {0x8D, 0x92, 0x89, 25, 0x80});
  AppendZeroText(&pdu, "+447700900111/TYPE=PLMN");
  AppendOctets(&pdu, {0x96});
  AppendZeroText(&pdu, "Hello");
  AppendOctets(&pdu, {0x86, 0x80, 0x84, 0xA3, 0x01, 0x01, 0x05, 0x83});
  for (char c : std::string("Hello")) pdu.push_back(static_cast<unsigned char>(c));
  return pdu;
}

std::string g_dataFolder;

std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(folder)) return out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) out.push_back(entry.path().string());
  }
  return out;
}

class DeliverMms : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEventSyslogForTest(false);
    ASSERT_TRUE(UseDataFolder(dir_));
    Orlix("");
    g_dataFolder = dir_.path() + "/ORLIXDATA/";
    InstallMessageStoreSteps();
    SetDebugLogName("ORLIXDEBUG");
    ResetDebugLogForTest();
    ResetOutboundRoutingTableForTest();
  }
  void TearDown() override {
    CloseDebugLogFile();
    SetMessageStoreSteps({});
    PublishRelayOptions(nullptr);
    SetDebugLogName("SMSDEBUG");
    ResetDebugLogForTest();
  }

  void Orlix(const std::string& extra) {
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nDebug=Yes\r\nHostName=mms.example\r\nWebPort=80\r\n"
                                 "Nokia3510Compatible=No\r\nShortMMSNotification=Yes\r\n" + extra));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    LoadGatewaySettings();
    RelayOptions options = ReadRelayOptions(GatewaySettingsSource());
    options.debug = true;
    PublishRelayOptions(std::make_shared<const RelayOptions>(options));
  }

  void VaspIn(const std::string& account, const std::string& lines) {
    const std::string folder = dir_.path() + "/VASPIN/" + account;
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(WriteTextFile(folder + "/VASP.INI", "[VASP]\r\n" + lines));
    IniDropCache(folder + "/VASP.INI");
  }

  int Deliver(std::vector<std::string>* recipients, const std::string& submitter, const MmsOctets& pdu,
              std::string* error, const char* options = nullptr, std::string* info = nullptr) {
    return DeliverMMSMessage(recipients, recipients->size(), submitter, "+447700900111/TYPE=PLMN", "", "test",
                             "relay", kNumber, kStoreName, "", 0, false, pdu.data(), pdu.size(), options, error,
                             nullptr, nullptr, info);
  }

  std::vector<std::string> QueueFiles() const { return FilesUnder(dir_.path() + "/Q"); }
  // One phone more than a delivery reaches within its call; numbers gets them in order.
  static std::vector<std::string> LongPhoneList(std::string* numbers) {
    std::vector<std::string> recipients;
    for (size_t i = 0; i <= kInlineFanOutLimit; ++i) {
      const std::string number = "+4477009" + std::to_string(10000 + i);
      recipients.push_back("TO: " + number + "/TYPE=PLMN");
      *numbers += number + " ";
    }
    return recipients;
  }
  // The numbers of the first (or only) segment files in the gateway queue, sorted.
  std::string QueuedNumbers() const {
    std::vector<std::string> numbers;
    for (const std::string& file : QueueFiles()) {
      const std::string text = ReadTextFile(file);
      const size_t at = text.find("PhoneNumber=");
      if (at == std::string::npos) continue;
      const std::string number = text.substr(at + 12, text.find('\r', at) - at - 12);
      if (std::find(numbers.begin(), numbers.end(), number) == numbers.end()) numbers.push_back(number);
    }
    std::sort(numbers.begin(), numbers.end());
    std::string all;
    for (const std::string& number : numbers) all += number + " ";
    return all;
  }
  std::string DebugLogAnywhere() const {
    std::string all;
    for (const std::string& file : FilesUnder(dir_.path())) {
      if (file.find("ORLIXDEBUG.LOG") != std::string::npos) all += ReadTextFile(file);
    }
    return all;
  }

  TempDir dir_;
};

// Refusals and the empty list: result 0, the error text of the last refused entry, no file.
TEST_F(DeliverMms, RefusedListsLeaveNoFiles) {
  struct Case {
    std::vector<std::string> recipients;
    const char* error;
  } cases[] = {
      {{"D-TO: +447700900001/TYPE=PLMN", "D-CC: +447700900002/TYPE=PLMN"}, ""},
      {{"", ""}, ""},
      {{"+447700900001/TYPE=PLMN", "TO: +447700900002/TYPE=NOSUCH", "CC: 12345"}, "Invalid Recipient: CC: 12345"},
      {{"TO: +447700900002/TYPE=DENY", "+447700900001/TYPE=PLMN"}, "Unsupported Recipient: TO: +447700900002"},
      {{"+447700900001/TYPE=PLMN", "TO: +447700900002/TYPE=NOSUCH"}, "Invalid Recipient: TO: +447700900002/TYPE=NOSUCH"},
  };
  for (Case& c : cases) {
    std::string error = "left over";
    EXPECT_EQ(Deliver(&c.recipients, "+447700900111", SendRequest(), &error), 0) << c.error;
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(QueueFiles().empty()) << c.error;
    EXPECT_TRUE(FilesUnder(g_dataFolder).empty()) << c.error;
  }
  EXPECT_NE(DebugLogAnywhere().find("Invalid recips or no recips"), std::string::npos);
}

TEST_F(DeliverMms, MessageTypeIsChecked) {
  std::vector<std::string> recipients{"+447700900001/TYPE=PLMN"};
  std::string error;
  EXPECT_EQ(Deliver(&recipients, "+447700900111", SendRequest(0x80, false), &error), 0);
  EXPECT_EQ(Deliver(&recipients, "+447700900111", SendRequest(0x82), &error), 0);
  const std::string log = DebugLogAnywhere();
  EXPECT_NE(log.find("MMS Message Type header is missing"), std::string::npos);
  EXPECT_NE(log.find("MMS Message Type header is invalid"), std::string::npos);
  EXPECT_TRUE(QueueFiles().empty());
}

// Phone recipients ("BCC: " too) each get one gateway file; "D-TO: " entries never do. The
// options reach the file as lines cut at their first control byte.
TEST_F(DeliverMms, PhoneRecipientsGetGatewayFiles) {
  std::vector<std::string> recipients{"TO: +447700900001/TYPE=PLMN", "BCC: +447700900002/TYPE=PLMN",
                                      "D-TO: +447700900003/TYPE=PLMN"};
  const char options[] = "SubmitUser=acct\r\nPhoneNumber=+15550000\0BillingInfo=ref1\nSMSCRoute=x\0MMWAPURLOnly=yes\0\0";
  std::string error;
  std::string info;
  ASSERT_EQ(Deliver(&recipients, "+447700900111", SendRequest(), &error, options, &info), 1);
  EXPECT_EQ(error, "");
  const std::vector<std::string> files = QueueFiles();
  ASSERT_EQ(files.size(), 2u);
  std::string numbers;
  for (const std::string& file : files) {
    EXPECT_NE(file.find("/Q/MMSQ__/"), std::string::npos) << file;
    const std::string text = ReadTextFile(file);
    EXPECT_EQ(text.find("[SMS]\r\nSubmittedBy=relay\r\nSubmitUser=acct\r\nPhoneNumber=+44770090000"), 0u) << text;
    EXPECT_NE(text.find("\r\nUDH=0605040B8423F0\r\npid=00\r\ndcs=F5\r\nBinary=1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nBillingInfo=ref1\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("SMSCRoute"), std::string::npos) << text;
    EXPECT_EQ(text.find("+15550000"), std::string::npos) << text;
    EXPECT_EQ(text.find("MMWAP"), std::string::npos) << text;
    numbers += text.substr(text.find("PhoneNumber=") + 12, 13) + " ";
  }
  EXPECT_NE(numbers.find("+447700900001"), std::string::npos);
  EXPECT_NE(numbers.find("+447700900002"), std::string::npos);
  EXPECT_NE(info.find("X-SarvoSMS-RecipInfo: MessageID="), std::string::npos);
  EXPECT_NE(info.find(", Recipient=+447700900002\r\n"), std::string::npos);
  const std::string status = ReadTextFile(g_dataFolder + kStoreName + ".INI");
  EXPECT_NE(status.find("[Recipient MMS Version]\r\n+447700900001=1.2\r\n+447700900002=1.2\r\n"), std::string::npos)
      << status;
  EXPECT_NE(status.find("[NotifyPDU]\r\n+447700900001="), std::string::npos) << status;
  EXPECT_EQ(status.find("+447700900003"), std::string::npos);
}

// A route the submitting VASP's account forces on its messages.
TEST_F(DeliverMms, ForcedRoutesOfTheSubmittingVasp) {
  struct Case {
    const char* route;
    std::vector<std::string> recipients;
    int result;
    std::vector<std::string> after;  // the entries afterwards (empty: not checked)
    const char* error;
    std::string queued;
  } cases[] = {
      {"Direct", {"+447700900001/TYPE=VASP:other", "+447700900002"}, 1,
       {"+447700900001/TYPE=PLMN", "+447700900002/TYPE=PLMN"}, "", "+447700900001 +447700900002 "},
      {"~LOCALONLY", {"+447700900001/TYPE=PLMN", "TO: +447700900002/TYPE=VASP:other"}, 0, {},
       "Unsupported Recipient: TO: +447700900002", ""},
      // The pushed page's Service Indication goes out by the transport choice.
      {"WAPPush", {"+447700900001/TYPE=PLMN"}, -1, {"+447700900001/TYPE=WAPP"}, "", "+447700900001 "},
      {"someone@example.com", {"+447700900001/TYPE=PLMN", "CC: +447700900002/TYPE=PLMN"}, -1,
       {"TO: someone@example.com", ""}, "", ""},
  };
  for (Case& c : cases) {
    std::filesystem::remove_all(dir_.path() + "/Q");
    VaspIn("acme", std::string("MMSRouting=") + c.route + "\r\n");
    std::string error;
    const int result = Deliver(&c.recipients, "VASP:acme", SendRequest(), &error);
    if (c.result >= 0) {
      EXPECT_EQ(result, c.result) << c.route;
    }
    if (!c.after.empty()) {
      EXPECT_EQ(c.recipients, c.after) << c.route;
    }
    EXPECT_EQ(error, c.error) << c.route;
    EXPECT_EQ(QueuedNumbers(), c.queued) << c.route;
  }
  // Each recipient handed on counts as received on the submitting account's own counter.
  EXPECT_GT(GetLinkCounterToday(RelayRouteCounterName("acme").c_str(), kLinkCounterReceived), 0u);
  EXPECT_EQ(GetLinkCounterToday(RelayRouteCounterName("VASP:acme").c_str(), kLinkCounterReceived), 0u);
}

// "~MMSIN": the message's text form in the gateway's MMS-IN folder, result 1, nothing queued.
TEST_F(DeliverMms, InboxRouteHandsTheMessageToMmsIn) {
  VaspIn("acme", "MMSRouting=~MMSIN\r\n");
  std::vector<std::string> recipients{"+447700900001/TYPE=PLMN"};
  std::string error;
  ASSERT_EQ(Deliver(&recipients, "VASP:acme", SendRequest(), &error), 1);
  char inbox[kQuillonPathSize];
  ASSERT_TRUE(GetMMSInDirectory(inbox));
  std::vector<std::string> headers;
  for (const std::string& file : FilesUnder(inbox)) {
    if (file.size() > 4 && file.substr(file.size() - 4) == ".hdr") headers.push_back(file);
  }
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_NE(ReadTextFile(headers[0]).find("Hello"), std::string::npos);
  EXPECT_TRUE(QueueFiles().empty());
  // The message asked for a delivery report: one MM4 report mail for the VASP's sender.
  const std::vector<std::string> mails = FilesUnder(dir_.path() + "/ORLIXIN");
  ASSERT_EQ(mails.size(), 1u);
  const std::string mail = ReadTextFile(mails[0]);
  EXPECT_EQ(mail.find("X-Mms-3GPP-MMS-Version: 5.3.0\r\nX-Mms-Message-Type: MM4_delivery_report.REQ\r\n"
                      "X-ORLIX-RCPT-TO: +447700900111/TYPE=PLMN\r\n"),
            0u)
      << mail;
  EXPECT_NE(mail.find("\r\nMIME-Version: 1.0\r\nFrom: +447700900001@mms.example\r\nSubject: Message Delivered\r\n\r\n"
                      "The MMS message that you sent to \"+447700900001\" was delivered"),
            std::string::npos)
      << mail;

  // With SuppressMMSInDeliveryReport no report mail is written.
  Orlix("SuppressMMSInDeliveryReport=Yes\r\n");
  std::filesystem::remove_all(dir_.path() + "/ORLIXIN");
  ASSERT_EQ(Deliver(&recipients, "VASP:acme", SendRequest(), &error), 1);
  EXPECT_TRUE(FilesUnder(dir_.path() + "/ORLIXIN").empty());
}

// A report for a message the message-ID store does not know goes to its own recipients.
TEST_F(DeliverMms, UnknownReportIdKeepsItsRecipients) {
  MmsOctets report;
  AppendOctets(&report, {0x8C, 0x86, 0x8D, 0x92, 0x8B});
  AppendZeroText(&report, "20261216/02/00000001@mms.example");
  AppendOctets(&report, {0x97});
  AppendZeroText(&report, "+447700900001/TYPE=PLMN");
  AppendOctets(&report, {0x95, 0x81});
  std::vector<std::string> recipients{"+447700900002/TYPE=PLMN"};
  std::string error;
  const int result = DeliverMMSMessage(&recipients, 1, "+447700900001", "+447700900001/TYPE=PLMN", "", "test",
                                       "relay", kNumber, kStoreName, "20261216/02/00000001@mms.example", 0, false,
                                       report.data(), report.size(), nullptr, &error, nullptr, nullptr, nullptr);
  EXPECT_EQ(result, 1);
  EXPECT_NE(DebugLogAnywhere().find("Report route unavailable"), std::string::npos);
  const std::vector<std::string> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(ReadTextFile(files[0]).find("PhoneNumber=+447700900002\r\n"), std::string::npos);
  EXPECT_TRUE(FilesUnder(g_dataFolder).empty());
}

}  // namespace

namespace {

// A read report for an MMS 1.0 phone becomes a stored message of its own: "Read: " and the
// reported message's subject, its own status file, and a notification announcing 500 octets.
TEST_F(DeliverMms, ReadReportToAnMms10PhoneIsStoredAsAMessage) {
  Orlix("DefaultMMSVersion=1.0\r\n");
  std::vector<std::string> recipients{"+447700900001/TYPE=PLMN"};
  std::string error;
  ASSERT_EQ(Deliver(&recipients, "+447700900111", SendRequest(), &error), 1);
  std::filesystem::remove_all(dir_.path() + "/Q");

  MmsOctets read;
  AppendOctets(&read, {0x8C, 0x87, 0x8D, 0x90, 0x8B});
  AppendZeroText(&read, std::string(kStoreName) + "@mms.example");
  AppendOctets(&read, {0x89, 0x19, 0x80});
  AppendZeroText(&read, "+447700900001/TYPE=PLMN");
  AppendOctets(&read, {0x9B, 0x80});
  std::vector<std::string> back{"+447700900111/TYPE=PLMN"};
  ASSERT_EQ(DeliverMMSMessage(&back, 1, "+447700900001", "+447700900001/TYPE=PLMN", "", "test", "relay", 1,
                              "20261216/03/00000001", "", 0, false, read.data(), read.size(), nullptr, &error, nullptr,
                              nullptr, nullptr),
            1);
  std::vector<std::string> stored;
  for (const std::string& file : FilesUnder(g_dataFolder)) {
    if (file.size() > 4 && file.substr(file.size() - 4) == ".MMS" && file.find("0A1B2C3D") == std::string::npos) {
      stored.push_back(file);
    }
  }
  ASSERT_EQ(stored.size(), 1u);
  const std::string pdu = ReadTextFile(stored[0]);
  EXPECT_NE(pdu.find(std::string("\x96Read: Hello", 12)), std::string::npos);
  EXPECT_NE(pdu.find("Message read:  Hello\r\n"), std::string::npos);
  const std::string status = ReadTextFile(stored[0].substr(0, stored[0].size() - 4) + ".INI");
  EXPECT_NE(status.find("Subject=Read: Hello"), std::string::npos) << status;
  EXPECT_NE(status.find("+447700900111=Pending"), std::string::npos) << status;
  const std::vector<std::string> queued = QueueFiles();
  ASSERT_EQ(queued.size(), 1u);
  const std::string file = ReadTextFile(queued[0]);
  EXPECT_NE(file.find("PhoneNumber=+447700900111\r\n"), std::string::npos);
  EXPECT_NE(file.find("8A838E0201F4"), std::string::npos) << file;
}

}  // namespace

namespace {

// A phone whose notification leaves in several segments has received one MMS: one "MMSIN"
// line (naming the first segment's file) and one count, as for a notification in one.
TEST_F(DeliverMms, OnePhoneMmsCountsOnceWhateverItsNotificationsSegments) {
  ManualClock clock;
  clock.SetLocal(2026, 12, 16, 3, 10, 0);
  InstallClock(&clock);
  const auto mmsInLines = [] {
    std::vector<std::string> lines;
    const std::string log = RelayActivityLog();
    for (size_t at = log.find(",MMSIN,"); at != std::string::npos; at = log.find(",MMSIN,", at + 1)) {
      lines.push_back(log.substr(at, log.find('\n', at) - at));
    }
    return lines;
  };
  const struct {
    const char* tollan;
    size_t files;
    const char* firstFileEnd;
  } cases[] = {{"", 1, ".req"}, {"MaxSMSSegmentLengthBinary=100\r\n", 2, "-2-1.req"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(UseDataFolder(dir_, std::string("[TOLLAN]\r\n") + c.tollan));
    IniDropCache(dir_.File("TOLLAN.INI"));
    Orlix("");
    const size_t before = mmsInLines().size();
    const uint32_t countBefore = GetStatCounterToday(MMSIN_USER);
    std::vector<std::string> recipients{"TO: +447700900001/TYPE=PLMN"};
    std::string error;
    ASSERT_EQ(Deliver(&recipients, "+447700900111", SendRequest(), &error), 1) << error;
    std::vector<std::string> files = QueueFiles();
    ASSERT_EQ(files.size(), c.files) << c.tollan;
    std::sort(files.begin(), files.end());
    const std::string first = std::filesystem::path(files[0]).filename().string();
    EXPECT_TRUE(first.ends_with(c.firstFileEnd)) << first;
    for (const std::string& file : files) std::filesystem::remove(file);

    const std::vector<std::string> lines = mmsInLines();
    ASSERT_EQ(lines.size() - before, 1u) << c.tollan << RelayActivityLog();
    EXPECT_NE(lines.back().find(",+447700900001,test," + first + ","), std::string::npos) << lines.back();
    EXPECT_EQ(GetStatCounterToday(MMSIN_USER) - countBefore, 1u) << c.tollan;
  }
  CloseActivityLog();
  InstallClock(nullptr);
}

// Deliveries run on many threads at once: every message is stored and every phone gets one
// complete queue file of its own.
TEST_F(DeliverMms, ConcurrentDeliveriesEachLeaveTheirFiles) {
  constexpr int kThreads = 8;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        char store[32];
        snprintf(store, sizeof store, "20261216/03/%08X", static_cast<unsigned>(t * 100 + i + 1));
        std::vector<std::string> recipients{"+4477009" + std::to_string(10000 + t * 100 + i) + "/TYPE=PLMN"};
        std::string error;
        const MmsOctets pdu = SendRequest();
        if (DeliverMMSMessage(&recipients, 1, "+447700900111", "+447700900111/TYPE=PLMN", "", "test", "relay",
                              static_cast<uint32_t>(t * 100 + i + 1), store, "", 0, false, pdu.data(), pdu.size(),
                              nullptr, &error, nullptr, nullptr, nullptr) == 1) {
          ++accepted;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(accepted.load(), kThreads * kEach);
  const std::vector<std::string> files = QueueFiles();
  EXPECT_EQ(files.size(), static_cast<size_t>(kThreads * kEach));
  for (const std::string& file : files) {
    const std::string text = ReadTextFile(file);
    EXPECT_NE(text.find("\r\nBinary=1\r\n"), std::string::npos) << file;
  }
  EXPECT_EQ(QueuedNumbers().size(), static_cast<size_t>(kThreads * kEach * 14));
}

}  // namespace

namespace {

// A long list: before the call returns the message is stored and its fan-out queued, and
// nothing has gone out; the queue's pass then notifies each phone once, records each in the
// status file and removes the job. A list at the limit still goes out within the call.
TEST_F(DeliverMms, ALongListIsStoredAndQueuedBeforeItsFanOut) {
  std::string expected;
  std::vector<std::string> recipients = LongPhoneList(&expected);
  std::string error;
  ASSERT_EQ(Deliver(&recipients, "+447700900111", SendRequest(), &error), 1);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(std::filesystem::exists(g_dataFolder + kStoreName + ".MMS"));
  EXPECT_TRUE(QueueFiles().empty());
  const std::vector<std::string> jobs = FilesUnder(dir_.path() + "/FANOUTQ");
  ASSERT_EQ(jobs.size(), 1u);
  FanOutJob job;
  ASSERT_TRUE(ParseFanOutJob(ReadTextFile(jobs[0]), &job));
  EXPECT_EQ(job.call.recipients, recipients);
  EXPECT_EQ(job.call.storeName, kStoreName);
  EXPECT_TRUE(job.phone);

  EXPECT_EQ(ProcessFanOutQueueOnce(), 1u);
  EXPECT_TRUE(FilesUnder(dir_.path() + "/FANOUTQ").empty());
  EXPECT_EQ(QueueFiles().size(), recipients.size());
  EXPECT_EQ(QueuedNumbers(), expected);
  const std::string status = ReadTextFile(g_dataFolder + kStoreName + ".INI");
  EXPECT_NE(status.find("+447700910000=Pending"), std::string::npos) << status;
  EXPECT_NE(status.find("[NotifyPDU]\r\n+447700910000="), std::string::npos) << status;
  EXPECT_EQ(ProcessFanOutQueueOnce(), 0u);
  EXPECT_EQ(QueueFiles().size(), recipients.size());

  // At the limit: within the call, no job.
  recipients.pop_back();
  const MmsOctets pdu = SendRequest();
  ASSERT_EQ(DeliverMMSMessage(&recipients, recipients.size(), "+447700900111", "+447700900111/TYPE=PLMN", "", "test",
                              "relay", 0x0A1B2C3E, "20261216/03/0A1B2C3E", "", 0, false, pdu.data(), pdu.size(),
                              nullptr, &error, nullptr, nullptr, nullptr),
            1);
  EXPECT_TRUE(FilesUnder(dir_.path() + "/FANOUTQ").empty());
  EXPECT_EQ(QueueFiles().size(), 2 * recipients.size() + 1);
}

}  // namespace

namespace {

// A long list's fan-out while the gateway's queue takes no file (and without notification
// retries): its phones wait in a job of their own, held back a minute, and are notified once
// the queue takes files again; nothing is dropped and the job then leaves.
TEST_F(DeliverMms, AFanOutThatCannotNotifyKeepsItsPhonesForALaterRun) {
  ManualClock clock;
  clock.SetLocal(2026, 12, 16, 3, 10, 0);
  InstallClock(&clock);
  ResetFanOutHoldsForTest();
  CloseActivityLog();
  std::string expected;
  std::vector<std::string> recipients = LongPhoneList(&expected);
  std::string error;
  ASSERT_EQ(Deliver(&recipients, "+447700900111", SendRequest(), &error), 1);
  const std::string blocker = dir_.File("not-a-folder");
  ASSERT_TRUE(WriteTextFile(blocker, "x"));
  ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\nQDir=" + blocker + "/Q\r\n"));
  IniDropCache(dir_.File("TOLLAN.INI"));

  EXPECT_EQ(ProcessFanOutQueueOnce(), 1u);
  std::vector<std::string> jobs = FilesUnder(dir_.path() + "/FANOUTQ");
  ASSERT_EQ(jobs.size(), 1u);
  FanOutJob kept;
  ASSERT_TRUE(ParseFanOutJob(ReadTextFile(jobs[0]), &kept));
  EXPECT_EQ(kept.call.recipients, recipients);
  EXPECT_TRUE(kept.phone);
  EXPECT_NE(ReadTextFile(dir_.File("LOGS/EVENTLOG.LOG")).find("tried again in a minute"), std::string::npos);
  EXPECT_EQ(ProcessFanOutQueueOnce(), 0u);  // held back
  EXPECT_EQ(RelayActivityLog().find(",MMSIN,"), std::string::npos);  // nobody handed on yet

  ASSERT_TRUE(UseDataFolder(dir_));
  IniDropCache(dir_.File("TOLLAN.INI"));
  clock.AdvanceMs(61000);
  EXPECT_EQ(ProcessFanOutQueueOnce(), 1u);
  EXPECT_TRUE(FilesUnder(dir_.path() + "/FANOUTQ").empty());
  EXPECT_EQ(QueuedNumbers(), expected);
  CloseActivityLog();
  ResetFanOutHoldsForTest();
  InstallClock(nullptr);
}

}  // namespace

namespace {

// A notification that needs two segments and gets only its first written is no notification:
// the first is taken back and the message refused for a later try, as when none is written.
TEST_F(DeliverMms, ANotificationShortOfASegmentIsNone) {
  ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\nMaxSMSSegmentLengthBinary=100\r\n"));
  IniDropCache(dir_.File("TOLLAN.INI"));
  Orlix("");
  // Every second segment's name is taken, whatever the concatenation reference.
  const std::string queue = dir_.path() + "/Q/MMSQ__/";
  for (unsigned reference = 0; reference < 256; ++reference) {
    char name[64];
    snprintf(name, sizeof name, "SAR-+447700900001-%x-2-2.req", reference);
    std::filesystem::create_directories(queue + name);
  }
  std::vector<std::string> recipients{"TO: +447700900001/TYPE=PLMN"};
  std::string error;
  EXPECT_EQ(Deliver(&recipients, "+447700900111", SendRequest(), &error), 0);
  EXPECT_EQ(error, kMessageNotStoredText);
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_FALSE(std::filesystem::exists(g_dataFolder + kStoreName + ".MMS"));
}

}  // namespace
