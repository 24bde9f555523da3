// test-labels: peers
// Every mail the gateway writes into the relay's outbound mail folder, read back by an
// independent mail reader (Python's email package): the 2-way "mailto:" action in both
// forms, the mail a routed MMS report becomes and an alert mail. Each reads without defects
// and carries the date, an identifier of its own at the relay's mail domain and the MIME
// version.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log/event_log.h"
#include "foundation/text/date_text.h"
#include "gateway/messaging/inbound/actions/two_way_actions.h"
#include "gateway/wap/mms_services.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/support/mail_summary.h"
#include "tests/support/posix_regex.h"
#include "tests/support/test_support.h"

namespace {

SmsMessageRecord Texted(const char* sender, const char* recipient, const char* data) {
  SmsMessageRecord record;
  std::strncpy(record.Sender, sender, sizeof record.Sender - 1);
  std::strncpy(record.PhoneNumber, recipient, sizeof record.PhoneNumber - 1);
  std::strncpy(record.Data, data, sizeof record.Data - 1);
  return record;
}

// A delivery report for +15550003333: retrieved.
std::vector<unsigned char> DeliveryReportPdu() {
  std::vector<unsigned char> pdu{0x8C, 0x86, 0x8D, 0x92, 0x8B};
  for (const char* text : {"mid-2", "\x97+15550003333/TYPE=PLMN"}) pdu.insert(pdu.end(), text, text + std::strlen(text) + 1);
  pdu.insert(pdu.end(), {0x95, 0x81});
  return pdu;
}

class GeneratedMail : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetLocal(2026, 3, 14, 9, 26, 53);
    InstallClock(&clock_);
    ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\nAlertEMailRecip=ops@example.com\r\n"));
    IniDropCache(dir_.File("TOLLAN.INI"));
    ASSERT_TRUE(WriteTextFile(dir_.File("ORLIX.INI"), "[ORLIX]\r\nDomainName=relay.example\r\n"));
    IniDropCache(dir_.File("ORLIX.INI"));
    ORLIXIniSetFilename(dir_.File("ORLIX.INI").c_str());
    SetEventSyslogForTest(false);
  }
  void TearDown() override {
    SetEventSyslogForTest(true);
    ORLIXIniSetFilename("");
    InstallClock(nullptr);
  }

  // The mail files written since the last call, by name.
  std::vector<std::string> NewMails() {
    std::vector<FolderEntry> entries;
    FindFiles(dir_.File("ORLIXOUT/*.RFC"), &entries);
    std::vector<std::string> fresh;
    for (const FolderEntry& entry : entries) {
      if (std::find(seen_.begin(), seen_.end(), entry.name) == seen_.end()) fresh.push_back(entry.name);
    }
    seen_.insert(seen_.end(), fresh.begin(), fresh.end());
    return fresh;
  }

  TempDir dir_;
  ManualClock clock_;
  std::vector<std::string> seen_;
};

TEST_F(GeneratedMail, EveryMailOfTheGatewayCarriesItsDateIdentifierAndMimeVersion) {
  std::map<std::string, std::string> kinds;  // file name, what wrote it
  const auto wrote = [&](const char* kind) {
    const std::vector<std::string> fresh = NewMails();
    EXPECT_EQ(fresh.size(), 1u) << kind;
    for (const std::string& name : fresh) kinds[name] = kind;
  };
  ASSERT_TRUE(RunMailToAction("ann@example.org?subject=Hi", Texted("+15550001", "+15550002", "Gr\xC3\xBC\xC3\x9F" "e"),
                              false, "", ""));
  wrote("2-way mail");
  ASSERT_TRUE(RunMailToAction("ann@example.org", Texted("+15550001", "+15550002", "id:7 stat:DELIVRD"), true, "", ""));
  wrote("receipt mail");
  const std::vector<unsigned char> report = DeliveryReportPdu();
  ASSERT_EQ(RouteInboundMMSToVASP("ann@example.org", "", report.data(), report.size(), nullptr, 0, 0, "Lunch?",
                                  "<m1@x>", ""),
            1);
  wrote("report mail");
  ReportEventToEMail(kEventWarning, "Disk full");
  wrote("alert mail");
  ASSERT_EQ(kinds.size(), 4u);

  std::vector<std::string> paths;
  for (const auto& [name, kind] : kinds) paths.push_back(dir_.File("ORLIXOUT/" + name));
  const std::map<std::string, MailSummary> mails = ReadMailSummaries(dir_, paths);
  ASSERT_EQ(mails.size(), kinds.size());
  std::vector<std::string> ids;
  for (const auto& [name, mail] : mails) {
    const std::string& kind = kinds[name];
    EXPECT_EQ(mail.defects, "0") << kind;
    EXPECT_EQ(MailHeaderValues(mail, "Date"), std::vector<std::string>{FormatRFC822Date()}) << kind;
    EXPECT_EQ(MailHeaderValues(mail, "MIME-Version"), std::vector<std::string>{"1.0"}) << kind;
    const std::vector<std::string> id = MailHeaderValues(mail, "Message-ID");
    ASSERT_EQ(id.size(), 1u) << kind;
    EXPECT_TRUE(RegexMatch(id[0], "<[0-9]+\\.[0-9a-f]{16}@relay\\.example>")) << kind << ": " << id[0];
    ids.push_back(id[0]);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  // The text as a reader shows it.
  for (const auto& [name, mail] : mails) {
    if (kinds[name] != "2-way mail") continue;
    ASSERT_EQ(mail.parts.size(), 1u);
    EXPECT_EQ(mail.parts[0], "text/plain|||7|Gr\xC3\xBC\xC3\x9F" "e");
  }
}

}  // namespace
