// The status reports the gateway writes itself for a local user's outbound message: the
// rejected and the en-route report, their ".REC" files, the accounting call that may refuse
// or change them, and the counter.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/http/client/http_client.h"
#include "foundation/accounting/statistics.h"
#include "gateway/messaging/routing/local_users.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/support/inbound_entry_state.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Each test writes a gateway status report through WriteRejectedReceipt or WriteEnrouteReceipt and
// compares the ".REC" file found under SMS-IN with literal text. SetUp builds a data folder, a
// fixed clock, an outbound queue file and a local HTTP peer that stands in for the accounting
// server. A test must call Configure before it writes a report, because only then do the settings
// hold the peer's URL and the connection's section. The peer answers with whatever answer_ holds
// at the time of the request, so a test steers accounting by assigning that field.
constexpr const char* kConnection = "SMPP - a:1";
// Longer than the text field of a report, which keeps the first 19 characters: "Hello there, this
// i".
constexpr const char* kOriginalText = "Hello there, this is longer than nineteen";

// "yyMMddhhmm" of a file time, as the report text writes dates.
std::string ReportDate(FileTime time) {
  // 2026-03-04 05:01 gives "2603040501"; seconds are dropped and the year keeps its last two
  // digits.
  LocalTime t;
  EXPECT_TRUE(FileTimeToLocalTime(time, &t));
  char text[32];
  snprintf(text, sizeof(text), "%02u%02u%02u%02u%02u", t.year % 100u, unsigned{t.month},
           unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute});
  return text;
}

class GatewayReceipts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\n"));
    g_Gateway.tollanIniPath = dir_.File("TOLLAN.INI");
    ResetDebugLogForTest();
    ResetInboundRoutingCacheForTest();
    fs::create_directories(dir_.File("LOGS"));
    fs::create_directories(dir_.File("USERS/carol"));
    // This flag file is what lets carol receive, so a report for her carries RouteToLocalUser. No
    // other user gets one.
    ASSERT_TRUE(WriteTextFile(dir_.File("USERS/carol/RECV.FLG"), ""));
    // The done date of the reports comes from this clock: 05:06:07 appears as "2603040506".
    clock_.SetLocal(2026, 3, 4, 5, 6, 7);
    InstallClock(&clock_);
    OpenInboundEntryState();
    // The lambda reads answer_ anew at each request, so a test can change the answer between cases
    // without a new peer.
    peer_ = std::make_unique<ScriptedHttpPeer>(
        [this](const ScriptedRequest&) { return HttpAnswer(200, answer_); });
    ASSERT_TRUE(peer_->ok());

    // The outbound queue file the report is about; its creation time is the submit date.
    fs::create_directories(dir_.File("Q"));
    // The file name without its extension, ABCD1234, is the id expected in the report's text and
    // in ReceiptMessageId.
    queuePath_ = dir_.File("Q/ABCD1234.req");
    ASSERT_TRUE(WriteTextFile(queuePath_, "[SMS]\r\nPhoneNumber=+15550002\r\n"));
    queueFd_ = open(queuePath_.c_str(), O_RDWR);
    ASSERT_GE(queueFd_, 0);
    LocalTime submitted{.year = 2026, .month = 3, .day = 4, .hour = 5, .minute = 1};
    SetFileCreationTimeFd(queueFd_, LocalTimeToFileTime(submitted));  // may be unsupported
    FileTime created = 0;
    // Read back instead of assuming 05:01: where the creation time cannot be set, the file keeps
    // its real one, and the expected submit date has to follow it.
    ASSERT_TRUE(GetFileCreationTimeFd(queueFd_, &created));
    submitDate_ = ReportDate(created);
  }

  void TearDown() override {
    // Still -1 when SetUp stopped before opening the file; TearDown runs in that case too.
    if (queueFd_ >= 0) close(queueFd_);
    DrainAccountingKeepAlive();
    CloseInboundEntryState();
    // clock_ is a member of the fixture and is destroyed after this, so the global clock must not
    // keep pointing to it.
    InstallClock(nullptr);
    ResetInboundRoutingCacheForTest();
    g_Gateway.tollanIniPath.clear();
    PublishGatewayOptions(nullptr);
    ResetDebugLogForTest();
    SMSIniSetFilename(nullptr);
  }

  // TOLLAN.INI with the accounting URL, the extra [TOLLAN] lines and the connection's section.
  void Configure(const std::string& tollanExtra, const std::string& connectionSettings = "") {
    // The whole file is replaced, so nothing carries over from an earlier case. Each extra line
    // must end with its own line break, or the section heading that follows would be joined to it.
    const std::string path = dir_.File("TOLLAN.INI");
    ASSERT_TRUE(WriteTextFile(path, "[TOLLAN]\r\nSMSAccountingURL=" + peer_->Url("/acct") +
                                        "\r\nModem1=" + kConnection + "\r\n" + tollanExtra +
                                        "[" + kConnection + "]\r\n" + connectionSettings));
    // Must come before the load, so that a second call in the same test reads the new text and not
    // the cached one.
    IniDropCache(path);
    LoadGatewaySettings();
  }

  std::vector<fs::path> ReportFiles() const {
    std::vector<fs::path> files;
    // Tests delete SMS-IN between cases, and the iterator would throw on a missing folder; a
    // missing folder counts as no reports.
    if (!fs::exists(dir_.File("SMS-IN"))) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.File("SMS-IN"))) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
  }

  std::string OnlyReport() const {
    const std::vector<fs::path> files = ReportFiles();
    EXPECT_EQ(files.size(), 1u);
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // above and an empty text lets the caller continue.
    if (files.size() != 1) return "";
    EXPECT_EQ(files[0].extension(), ".REC");
    return ReadTextFile(files[0].string());
  }

  // The default code 0x1045 has more digits than the report shows: only the last three hex digits
  // remain, giving err:045.
  bool Reject(const char* submitUser = "carol", uint32_t code = 0x1045,
              const char* text = kOriginalText) {
    return WriteRejectedReceipt(queueFd_, queuePath_, kConnection, submitUser, "+15550001",
                                "+15550002", code, text);
  }

  TempDir dir_;
  ManualClock clock_;
  std::unique_ptr<ScriptedHttpPeer> peer_;
  std::string answer_;
  std::string queuePath_;
  int queueFd_ = -1;
  std::string submitDate_;
};

TEST_F(GatewayReceipts, RejectedReportLines) {
  Configure("");
  const uint32_t before = GetStatCounterToday(SMSINQSIZE);
  ASSERT_TRUE(Reject());
  EXPECT_EQ(OnlyReport(),
            "[SMS-IN]\r\nModemName=SMPP - a:1\r\nRouteToLocalUser=carol\r\n"
            "Sender=+15550002\r\nPhoneNumber=+15550001\r\n"
            "Data=id:ABCD1234 sub:001 dlvrd:000 submit date:" + submitDate_ +
            " done date:2603040506 stat:REJECTD err:045 text:Hello there, this i\r\n"
            "Binary=0\r\nReceiptFailed=Yes\r\nReceiptMessageId=ABCD1234\r\n");
  // Compared with the value read before the call, since the day's count need not start at zero.
  EXPECT_EQ(GetStatCounterToday(SMSINQSIZE), before + 1);

  // The accounting call reports the receipt for the user, sender and recipient swapped.
  ASSERT_EQ(peer_->Requests().size(), 1u);
  const std::string target = peer_->Requests()[0].Target();
  EXPECT_NE(target.find("Type=SMSIN&ReceiptUser=carol"), std::string::npos) << target;
}

TEST_F(GatewayReceipts, EnrouteReportLines) {
  const struct {
    const char* name;
    std::string connectionSettings;
    const char* stat;
    const char* optionsLine;  // "" when none
  } cases[] = {
      {"defaults", "", "ENROUTE", ""},
      {"configured", "DeliveryReportEnrouteStat=ACCEPTD\r\nDeliveryReportEnrouteSMPPOptions=SMPPOption_x=1\r\n",
       "ACCEPTD", "SMPPOptions=SMPPOption_x=1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // OnlyReport demands exactly one file, so the previous case's report has to go first.
    fs::remove_all(dir_.File("SMS-IN"));
    Configure("", c.connectionSettings);
    ASSERT_TRUE(WriteEnrouteReceipt(queueFd_, queuePath_, kConnection, "carol", "+15550001",
                                    "+15550002", "short"));
    EXPECT_EQ(OnlyReport(),
              "[SMS-IN]\r\nModemName=SMPP - a:1\r\nRouteToLocalUser=carol\r\n"
              "Sender=+15550002\r\nPhoneNumber=+15550001\r\n"
              "Data=id:ABCD1234 sub:001 dlvrd:001 submit date:" + submitDate_ +
              " done date:2603040506 stat:" + c.stat + " err:000 text:short\r\n"
              "Binary=0\r\nReceiptIntransit=Yes\r\nReceiptMessageId=ABCD1234\r\n" + c.optionsLine);
  }
}

TEST_F(GatewayReceipts, SubmitterWhoMayNotReceiveGetsNoRoute) {
  Configure("");
  // dave has no user folder. "../USERS/carol" leads to carol's real folder if simply joined to the
  // path, so it shows that a name with path parts is not accepted as a user. The report itself is
  // still written each time.
  for (const char* user : {"dave", "../USERS/carol", ""}) {
    SCOPED_TRACE(user);
    fs::remove_all(dir_.File("SMS-IN"));
    ASSERT_TRUE(Reject(user));
    EXPECT_EQ(OnlyReport().find("RouteToLocalUser="), std::string::npos);
  }
}

TEST_F(GatewayReceipts, AccountingAnswers) {
  // "written" is both the expected return value and whether a file and a count appear. The allowed
  // changes come out in the report's own order: the answer gives Validity first, the report
  // ServiceType first.
  const struct {
    const char* name;
    std::string tollanExtra;
    std::string answer;
    bool written;
    const char* tail;  // the report's lines after ReceiptMessageId
  } cases[] = {
      {"accepted", "", "OK", true, ""},
      {"refused with an error code", "", "SMPPErrorCode=0x45", false, ""},
      {"dropped", "", "AcceptMessage=No", false, ""},
      {"changes ignored unless allowed", "", "Validity=60\r\nServiceType=WAP", true, ""},
      {"changes allowed", "SMSAccountingAllowChanges=Yes\r\n",
       "Validity=60\nServiceType=WAP\nSMPPOption_tag=7", true,
       "ServiceType=WAP\r\nValidity=60\r\nSMPPOptions=SMPPOption_tag=7\r\n"},
      {"extended accounting off", "AccountingExtended=No\r\n", "SMPPErrorCode=0x45", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.File("SMS-IN"));
    answer_ = c.answer;
    Configure(c.tollanExtra);
    const uint32_t before = GetStatCounterToday(SMSINQSIZE);
    EXPECT_EQ(Reject(), c.written);
    if (!c.written) {
      EXPECT_TRUE(ReportFiles().empty());
      EXPECT_EQ(GetStatCounterToday(SMSINQSIZE), before);
      continue;
    }
    const std::string text = OnlyReport();
    const std::string idLine = "ReceiptMessageId=ABCD1234\r\n";
    const size_t at = text.find(idLine);
    ASSERT_NE(at, std::string::npos) << text;
    // Compares everything up to the end of the file, so an unexpected extra line fails as well.
    EXPECT_EQ(text.substr(at + idLine.size()), c.tail);
    EXPECT_EQ(GetStatCounterToday(SMSINQSIZE), before + 1);
  }
}

TEST_F(GatewayReceipts, ValuesWithLineBreaksAreEscaped) {
  Configure("");
  // Written raw, the line break in the sender's number would start a RouteToLocalUser line of its
  // own and send the report to another user.
  ASSERT_TRUE(WriteRejectedReceipt(queueFd_, queuePath_, kConnection, "carol",
                                   "+1\r\nRouteToLocalUser=mallory", "+2", 0x45, "ab\r\ncd"));
  const std::string text = OnlyReport();
  EXPECT_NE(text.find("\r\nPhoneNumber=+1\\r\\nRouteToLocalUser=mallory\r\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" err:045 text:ab\\r\\ncd\r\n"), std::string::npos) << text;
  // In the escaped form the character before the key is the letter "n", not a line feed, so this
  // search matches only a real new line.
  EXPECT_EQ(text.find("\nRouteToLocalUser=mallory"), std::string::npos);
}

TEST_F(GatewayReceipts, WithoutOpenQueueFileTheNamedFileGivesTheSubmitDate) {
  Configure("");
  // With -1 as descriptor the date must come from the path. The empty connection and submitter
  // leave out the ModemName and RouteToLocalUser lines, and 0xFFFF is shown as FFF.
  ASSERT_TRUE(WriteRejectedReceipt(-1, queuePath_, "", "", "+1", "+2", 0xFFFF, "x"));
  const std::string text = OnlyReport();
  EXPECT_EQ(text,
            "[SMS-IN]\r\nSender=+2\r\nPhoneNumber=+1\r\n"
            "Data=id:ABCD1234 sub:001 dlvrd:000 submit date:" + submitDate_ +
            " done date:2603040506 stat:REJECTD err:FFF text:x\r\n"
            "Binary=0\r\nReceiptFailed=Yes\r\nReceiptMessageId=ABCD1234\r\n");
}

TEST_F(GatewayReceipts, UncreatableFileWritesNothing) {
  // No folder can be created below a regular file, so opening the report fails whatever rights the
  // test runs with.
  ASSERT_TRUE(WriteTextFile(dir_.File("blocker"), "x"));
  Configure("SmsInDir=" + dir_.File("blocker/SMS-IN") + "\r\n");
  const uint32_t before = GetStatCounterToday(SMSINQSIZE);
  EXPECT_FALSE(Reject());
  EXPECT_EQ(GetStatCounterToday(SMSINQSIZE), before);
}

}  // namespace
