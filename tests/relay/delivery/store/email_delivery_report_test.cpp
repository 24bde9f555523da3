// Delivery reports the relay makes about one recipient of a message (refused by a route,
// expired, or undeliverable mail), read back as the mail files the queues pick up: the whole
// file of an e-mail report, the phone and VASP forms after the report route of the message-ID
// store (a fake SQL bridge), the endings of negative reports and every silent refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/files/unique_files.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/date_text.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/store/message_status.h"
#include "relay/email/inbound_mail.h"
#include "relay/foundation/relay_settings.h"
#include "tests/relay/relay_test_logs.h"
#include "tests/support/fake_bridge_folder.h"
#include "tests/support/test_support.h"

namespace {

// Registered while statics are initialised, so it is in place before the tests run. GoogleTest
// owns the object, and the variable exists only to make the call happen.
[[maybe_unused]] const ::testing::Environment* const kBridge =
    ::testing::AddGlobalTestEnvironment(new FakeBridgeFolder("fake_veldra_mmsids.so"));

// Takes the header line "name: value" out of the mail and gives its value; "" when the mail
// has none, or more than one.
std::string TakeHeader(std::string* mail, const std::string& name) {
  // The added CRLF lets the first header line match the same pattern as the later ones, and the +2
  // keeps the CRLF that ends the last header. The body is cut off, so text there cannot pass for a
  // header.
  const std::string head = "\r\n" + mail->substr(0, mail->find("\r\n\r\n") + 2);
  const std::string start = "\r\n" + name + ": ";
  const size_t at = head.find(start);
  // With no match or a second one the mail stays unchanged, and the empty value makes the caller's
  // check fail.
  if (at == std::string::npos || head.find(start, at + 1) != std::string::npos) return "";
  // Starts behind the CRLF of the match itself. For "A: 1", "B: 2" and name B, at is 6 and end is
  // 12, so the value is the one character "2", and erasing 6 characters at 6 removes "B: 2" with
  // its CRLF from the mail.
  const size_t end = head.find("\r\n", at + 2);
  const std::string value = head.substr(at + start.size(), end - at - start.size());
  mail->erase(at, end - at);  // the leading "\r\n" of head stands for the line's own end
  return value;
}

// Sets up a relay with a fixed clock, its own data folder and one outbound provider. The tests
// call GenerateEMailDeliveryReport and then read the queue folders and the activity log.
class Mm7DeliveryReport : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetLocal(2026, 12, 16, 7, 5, 0);
    InstallClock(&clock_);
    ASSERT_TRUE(UseDataFolder(dir_));
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nHostName=relay.example\r\nDomainName=mms.example\r\n"
                                    "SystemUser1=ops\r\nVASPConfigDir=" +
                                        dir_.path() + "\r\n"));
    // The INI reader caches files, so the cached copy is dropped before the new text is loaded.
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    LoadGatewaySettings();
    // The relay options are read from the gateway settings, so this has to follow
    // LoadGatewaySettings.
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
    // The route the fake store names for "local-receipt-identifier-0001".
    ASSERT_TRUE(CreateDirectoryPath(dir_.File("VASPOUT/AcmeVasp/")));
    ASSERT_TRUE(WriteTextFile(dir_.File("VASPOUT/AcmeVasp/VASP.INI"), "[VASP]\r\nProtocol=MM7\r\n"));
  }
  // The log is closed because it lies in this test's folder. The clock is a member of the fixture,
  // so it must be uninstalled before the fixture is destroyed or the global pointer would dangle.
  void TearDown() override {
    CloseActivityLog();
    PublishRelayOptions(nullptr);
    InstallClock(nullptr);
  }

  std::vector<std::string> Mails(const std::string& queue) const {
    return ReadMatchingFiles(dir_.File(queue), "*.RFC");
  }

  std::string ActivityLog() const { return RelayActivityLog(); }

  TempDir dir_;
  ManualClock clock_;
};

TEST_F(Mm7DeliveryReport, EMailReportWholeFileAndActivityLine) {
  // The arguments are, in order, who gets the report, the recipient it is about, message
  // identifier, subject, application identifier, reply application identifier, status and status
  // text. The expected mail shows where each one ends up.
  GenerateEMailDeliveryReport("user@mail.example", "+447700900001", "MID-9", "Hi", "app-1", "app-2", "Rejected",
                              "Invalid Message Format");
  // A mail address as receiver sends the report to the outgoing queue; phone and provider reports
  // go to ORLIXIN instead.
  EXPECT_TRUE(Mails("ORLIXIN").empty());
  const std::vector<std::string> mails = Mails("ORLIXOUT");
  ASSERT_EQ(mails.size(), 1u);
  std::string mail = mails[0];
  // Date and Message-ID are checked and taken out first, so that the rest can be compared as one
  // fixed text.
  EXPECT_EQ(TakeHeader(&mail, "Date"), FormatRFC822Date());  // the manual clock's time
  const std::string id = TakeHeader(&mail, "Message-ID");
  EXPECT_EQ(id.rfind('<', 0), 0u) << id;
  // 13 is the length of "@mms.example>", so the identifier must end with the configured domain and
  // the closing bracket.
  EXPECT_EQ(id.size() - id.rfind("@mms.example>"), 13u) << id;
  EXPECT_EQ(mail,
            "X-Mms-3GPP-MMS-Version: 5.3.0\r\n"
            "X-Mms-Message-Type: MM4_delivery_report.REQ\r\n"
            "To: user@mail.example\r\n"
            "X-Mms-Message-ID: \"MID-9\"\r\n"
            "References: MID-9\r\n"
            "In-Reply-To: MID-9\r\n"
            "X-Mms-Status: Rejected\r\n"
            "X-Mms-MM-Status-Code: Rejected\r\n"
            "X-Mms-Status-Text: Invalid Message Format\r\n"
            "X-ORLIX-Auth-User: localsystem\r\n"
            "Sender: ops@mms.example\r\n"
            "MIME-Version: 1.0\r\n"
            "From: +447700900001@mms.example\r\n"
            "X-Mms-Applic-ID: app-1\r\n"
            "X-Mms-Reply-Applic-ID: app-2\r\n"
            "Subject: Not Delivered: Hi\r\n"
            "\r\n"
            "The MMS message that you sent to \"+447700900001\" with subject \"Hi\" was not delivered.\r\n"
            "Status: Rejected\r\n"
            "Invalid Message Format\r\n");
  const std::string log = ActivityLog();
  const size_t line = log.find(",MMSIN-DeliveryReport,,+447700900001,user@mail.example,MID-9,");
  ASSERT_NE(line, std::string::npos) << log;
  // The log line gives the file name and then the size of the whole file. It is compared with
  // mails[0] because the copy in mail has already lost two header lines.
  EXPECT_NE(log.find(".RFC," + std::to_string(mails[0].size()), line), std::string::npos) << log;
}

TEST_F(Mm7DeliveryReport, PositiveReportToAPhoneThroughTheReportRoute) {
  // The store knows the message but not its sender: the number given stays, as a phone address.
  GenerateEMailDeliveryReport("+447700900111", "bob@example.com", "local-gone-0003", "Hi", "", "", "retrieved", "");
  EXPECT_TRUE(Mails("ORLIXOUT").empty());
  const std::vector<std::string> mails = Mails("ORLIXIN");
  ASSERT_EQ(mails.size(), 1u);
  const std::string& mail = mails[0];
  for (const char* line : {"\r\nX-ORLIX-RCPT-TO: +447700900111/TYPE=PLMN\r\nTo: +447700900111/TYPE=PLMN@mms.example\r\n"
                           "X-Mms-Message-ID: \"local-gone-0003\"\r\nX-Mms-Status: retrieved\r\n",
                           "\r\nSubject: Delivered: Hi\r\n\r\n"}) {
    EXPECT_NE(mail.find(line), std::string::npos) << line << mail;
  }
  // The phone form names the message only in X-Mms-Message-ID, while the e-mail form adds
  // References and In-Reply-To.
  EXPECT_EQ(mail.find("References:"), std::string::npos);
  // The text of a positive report ends without a CRLF, and its date and time come from the manual
  // clock.
  EXPECT_TRUE(mail.ends_with("The MMS message that you sent to \"bob@example.com\" with subject \"Hi\" was delivered to "
                             "the recipient's mobile phone on " +
                             FormatLocalDateText() + " @ " + FormatLocalTimeText()))
      << mail;
  // Only e-mail reports are logged here; the inbound processing logs the others.
  EXPECT_EQ(ActivityLog().find("MMSIN-DeliveryReport"), std::string::npos);

  // A message that came from a provider: the report goes back by the provider's route.
  GenerateEMailDeliveryReport("+447700900999", "bob@example.com", "local-receipt-identifier-0001", "Hi", "", "",
                              "Expired", "");
  // The first report is still in the queue, and nothing here fixes the order in which the files
  // are read, so any of them may match.
  bool found = false;
  for (const std::string& text : Mails("ORLIXIN")) {
    found = found || text.find("\r\nX-ORLIX-RCPT-TO: +447700900123/TYPE=VASP:AcmeVasp\r\n"
                               "To: +447700900123/TYPE=VASP:AcmeVasp\r\n") != std::string::npos;
  }
  EXPECT_TRUE(found);
}

// Every report is a whole mail for a strict server (date, its own identifier, MIME version, a
// sender with a domain), and the relay's own intake still reads the phone it names as the
// bare number.
TEST_F(Mm7DeliveryReport, ReportsAreWholeMailsAndReadBackWithTheSameSender) {
  GenerateEMailDeliveryReport("+447700900111", "+447700900001", "MID-1", "Hi", "", "", "Rejected", "");
  // This number already has a type, and the first one is bare. Both forms must survive the way
  // through a From address and back.
  GenerateEMailDeliveryReport("+447700900111", "+447700900002/TYPE=PLMN", "MID-2", "Hi", "", "", "Retrieved", "");
  std::vector<std::string> mails = Mails("ORLIXIN");
  ASSERT_EQ(mails.size(), 2u);
  std::vector<std::string> ids;
  std::vector<std::string> senders;
  for (std::string& mail : mails) {
    InboundMessageInfo info;
    InboundRecipients recipients;
    // Must run before the TakeHeader calls, which remove the From line that the sender is read
    // from.
    ReadInboundHeaders(mail, &info, &recipients);
    senders.push_back(info.sender);
    EXPECT_EQ(TakeHeader(&mail, "Date"), FormatRFC822Date());
    EXPECT_EQ(TakeHeader(&mail, "MIME-Version"), "1.0");
    ids.push_back(TakeHeader(&mail, "Message-ID"));
    const std::string from = TakeHeader(&mail, "From");
    // 12 is the length of "@mms.example", so the From address has to end with it.
    EXPECT_EQ(from.size() - from.rfind("@mms.example"), 12u) << from;
  }
  // Sorted because the reading order of the files need not be the order in which the reports were
  // made.
  std::sort(senders.begin(), senders.end());
  // The intake drops the domain that was added for mail, but a /TYPE=PLMN supplied by the caller
  // stays.
  EXPECT_EQ(senders, (std::vector<std::string>{"+447700900001", "+447700900002/TYPE=PLMN"}));
  EXPECT_NE(ids[0], ids[1]);
  for (const std::string& id : ids) EXPECT_FALSE(id.empty());
}

// The subject rows keep reports from answering reports: a subject that starts with "delivered:" or
// "not delivered:", in whatever case, is taken for a report and produces nothing. An empty
// receiver does the same, while an empty message identifier only leaves out its header line.
TEST_F(Mm7DeliveryReport, EndingsAndSilentRefusals) {
  const std::string sentence = "The MMS message that you sent to \"+447700900001\" with subject \"Hi\" was not delivered.\r\n";
  const struct {
    const char* name;
    const char* to;
    const char* messageId;
    const char* subject;
    const char* status;
    const char* statusText;
    std::string ending;  // empty: no report at all
    // Text that must not occur anywhere in the mail, used where an empty argument has to drop its
    // header line altogether; null skips the check.
    const char* absent = nullptr;
  } cases[] = {
      {"status, no text", "a@b.example", "MID-1", "Hi", "Expired", "", sentence + "Status: Expired\r\n",
       "X-Mms-Status-Text"},
      {"neither status nor text", "a@b.example", "MID-1", "Hi", "", "", sentence},
      {"text, no status", "a@b.example", "MID-1", "Hi", "", "Gone", sentence + "Gone\r\n"},
      {"no message identifier", "a@b.example", "", "Hi", "Failed", "", sentence + "Status: Failed\r\n",
       "X-Mms-Message-ID"},
      {"report about a report", "a@b.example", "MID-1", "delivered: Hi", "Rejected", "", ""},
      {"report about a negative report", "a@b.example", "MID-1", "NOT DELIVERED: Hi", "Rejected", "", ""},
      {"nobody to report to", "", "MID-1", "Hi", "Rejected", "", ""},
  };
  for (const auto& c : cases) {
    // Both queues are emptied so that a case sees only its own mail; the report code makes the
    // folder again when it needs it.
    std::filesystem::remove_all(dir_.File("ORLIXOUT"));
    std::filesystem::remove_all(dir_.File("ORLIXIN"));
    GenerateEMailDeliveryReport(c.to, "+447700900001", c.messageId, c.subject, "", "", c.status, c.statusText);
    const std::vector<std::string> mails = Mails("ORLIXOUT");
    if (c.ending.empty()) {
      EXPECT_TRUE(mails.empty() && Mails("ORLIXIN").empty()) << c.name;
      continue;
    }
    ASSERT_EQ(mails.size(), 1u) << c.name;
    // The blank line in front of the ending ties it to the start of the body, so extra text before
    // the sentence would fail as well.
    EXPECT_TRUE(mails[0].ends_with("\r\n\r\n" + c.ending)) << c.name << "\n" << mails[0];
    if (c.absent != nullptr) {
      EXPECT_EQ(mails[0].find(c.absent), std::string::npos) << c.name;
    }
  }
}

TEST_F(Mm7DeliveryReport, OutsideValuesCannotAddHeaderLines) {
  // The recipient, message identifier, subject and status text each carry a line break followed by
  // a Bcc line.
  GenerateEMailDeliveryReport("a@b.example", "+4477\r\nBcc: x@evil.example", "MID\r\nBcc: y@evil.example",
                              "Hi\r\nBcc: z@evil.example", "", "", "Rejected", "bad\r\nBcc: w@evil.example");
  const std::vector<std::string> mails = Mails("ORLIXOUT");
  ASSERT_EQ(mails.size(), 1u);
  // Searches the whole mail, body included. The word Bcc may remain inside a line, but it must not
  // start one.
  EXPECT_EQ(mails[0].find("\r\nBcc:"), std::string::npos) << mails[0];
}

TEST_F(Mm7DeliveryReport, QueueThatCannotBeMadeEndsSilently) {
  // A plain file takes the place of the queue folder, so the folder cannot be created.
  ASSERT_TRUE(WriteTextFile(dir_.File("ORLIXOUT"), "not a folder"));
  GenerateEMailDeliveryReport("a@b.example", "+447700900001", "MID-1", "Hi", "", "", "Rejected", "");
  EXPECT_EQ(ReadTextFile(dir_.File("ORLIXOUT")), "not a folder");
  // Nothing was queued, so no activity line may claim a report; the file in the way must also keep
  // its content.
  EXPECT_EQ(ActivityLog().find("MMSIN-DeliveryReport"), std::string::npos);
}

}  // namespace
