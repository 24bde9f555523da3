// Interface alerts of an SMS centre connection: the two texts with and without a route name,
// their event-log entries and alert mail, "DisableEventLog", and a broken event log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/log/event_log.h"
#include "gateway/smsc/frame/interface_alerts.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/test_support.h"

namespace {

// Builds the alert texts for one connection and follows the two reports to where an operator finds
// them, the event log file and the mail files in ORLIXOUT. Each test writes an INI text through
// SetIni into a temporary data folder, calls the functions with kAlertedLink and then reads the
// files back. SetIni has to come before the call, because the route name, the mail recipient and
// the event-log switch come from that text. The folder lives as long as the fixture, so the files
// of several reports in one test add up.
constexpr const char* kAlertedLink = "SMPP - 127.0.0.1:2775";

class InterfaceAlert : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_));
    // Event entries stay out of the system log while the test runs; TearDown switches this back on
    // for the rest of the process.
    SetEventSyslogForTest(false);
  }
  void TearDown() override {
    SetEventSyslogForTest(true);
    StopDebugLogForTest();
  }
  // A new file name for each text: no cached text of an earlier one is read.
  void SetIni(const std::string& tollan, const std::string& link = "") {
    const std::string path = dir_.File("TOLLAN" + std::to_string(++iniCount_) + ".INI");
    // The connection's section header follows the [TOLLAN] lines directly, so a caller's text must
    // end in a line break or be empty; otherwise the header would be glued to the last key.
    ASSERT_TRUE(WriteTextFile(path, "[TOLLAN]\r\n" + tollan + "[" + kAlertedLink + "]\r\n" + link));
    SMSIniSetFilename(path.c_str());
  }
  std::string EventLog() const { return ReadTextFile(dir_.File("LOGS/EVENTLOG.LOG")); }
  std::vector<std::string> Mails() const {
    std::vector<FolderEntry> found;
    std::vector<std::string> mails;
    // A failed search gives an empty list, so a test that expects mail fails on the count rather
    // than here.
    if (!FindFiles(dir_.File("ORLIXOUT/*.RFC"), &found)) return mails;
    for (const FolderEntry& entry : found) mails.push_back(ReadTextFile(dir_.File("ORLIXOUT/" + entry.name)));
    return mails;
  }

  TempDir dir_;
  int iniCount_ = 0;
};

TEST_F(InterfaceAlert, TextsNameTheRouteAndTheConnection) {
  struct Case {
    const char* link;
    const char* errorText;
    const char* resolvedText;
  };
  const Case cases[] = {
      {"",
       "Error initializing SMSC Interface 'SMPP - 127.0.0.1:2775'.  Interface is not available.",
       "SMSC Interface 'SMPP - 127.0.0.1:2775' successfully initialized.  Error condition resolved."},
      {"RouteName=Main\r\n",
       "Error initializing SMSC Interface 'Main' (SMPP - 127.0.0.1:2775).  Interface is not available.",
       "SMSC Interface 'Main' (SMPP - 127.0.0.1:2775) successfully initialized.  Error condition resolved."},
      // A route name equal to the connection's own name (letter case aside) is named once.
      {"RouteName=smpp - 127.0.0.1:2775\r\n",
       "Error initializing SMSC Interface 'smpp - 127.0.0.1:2775'.  Interface is not available.",
       "SMSC Interface 'smpp - 127.0.0.1:2775' successfully initialized.  Error condition resolved."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    SetIni("", c.link);
    EXPECT_EQ(SMSCInterfaceErrorText(kAlertedLink), c.errorText);
    EXPECT_EQ(SMSCInterfaceResolvedText(kAlertedLink), c.resolvedText);
  }
}

TEST_F(InterfaceAlert, ReportsReachTheEventLogAndTheMail) {
  SetIni("AlertEMailRecip=ops@example.test\r\n", "RouteName=Main\r\n");
  ReportSMSCInterfaceError(kAlertedLink);
  ReportSMSCInterfaceResolved(kAlertedLink);

  const std::string log = EventLog();
  // The search starts at the comma in front of the entry type, so whatever the line holds before
  // it, such as a time, is not compared.
  const size_t error = log.find(",Error,SarvoSMS,Error initializing SMSC Interface 'Main' (" +
                                std::string(kAlertedLink) + ").  Interface is not available.\r\n");
  const size_t resolved = log.find(",Information,SarvoSMS,SMSC Interface 'Main' (" + std::string(kAlertedLink) +
                                   ") successfully initialized.  Error condition resolved.\r\n");
  ASSERT_NE(error, std::string::npos) << log;
  ASSERT_NE(resolved, std::string::npos) << log;
  EXPECT_LT(error, resolved);

  const std::vector<std::string> mails = Mails();
  ASSERT_EQ(mails.size(), 2u);
  // Joined, because the order in which the folder lists the two mails need not be the order in
  // which they were sent.
  const std::string both = mails[0] + mails[1];
  EXPECT_NE(both.find("Subject:  SarvoSMS Alert - ERROR\r\n\r\nError initializing SMSC Interface 'Main'"),
            std::string::npos)
      << both;
  // The blank line directly before the text shows that it opens the mail body and is not just part
  // of a header.
  EXPECT_NE(both.find("\r\n\r\nSMSC Interface 'Main' (" + std::string(kAlertedLink) + ") successfully initialized."),
            std::string::npos)
      << both;
}

// With the event log off, or when it cannot be written, the operator still gets the mail.
TEST_F(InterfaceAlert, MailGoesOutWithoutTheEventLog) {
  SetIni("AlertEMailRecip=ops@example.test\r\nDisableEventLog=Yes\r\n");
  ReportSMSCInterfaceError(kAlertedLink);
  EXPECT_EQ(EventLog(), "");
  std::vector<std::string> mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("\r\n\r\nError initializing SMSC Interface '" + std::string(kAlertedLink) +
                          "'.  Interface is not available.\r\n"),
            std::string::npos)
      << mails[0];

  // Making a folder under the log's name only succeeds because the disabled log left no file
  // there, so this line also confirms the first half of the test.
  ASSERT_EQ(mkdir(dir_.File("LOGS/EVENTLOG.LOG").c_str(), 0770), 0);  // unwritable, even for root
  // The new text leaves out DisableEventLog, so this report does try the log and runs into the
  // folder.
  SetIni("AlertEMailRecip=ops@example.test\r\n");
  ReportSMSCInterfaceResolved(kAlertedLink);
  mails = Mails();
  // The mail of the first report is still in the folder, so two files mean one new mail.
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_NE((mails[0] + mails[1]).find("successfully initialized.  Error condition resolved."), std::string::npos);
}

}  // namespace
