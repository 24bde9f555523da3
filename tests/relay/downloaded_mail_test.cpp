#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/files/unique_files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/email/downloaded_mail.h"
#include "relay/email/mail_queue.h"
#include "tests/support/test_support.h"

namespace {

struct DownloadedMailFixture : ::testing::Test {
  TempDir data;
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(data));
    const std::string ini = data.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(ini, "[ORLIX]\r\n[AuthEMail]\r\nUser1=*@example.test\r\n"
                                   "[AuthEMailSMS]\r\nUser1=sms@other.test,+4799\r\n"));
    IniDropCache(ini);
    ORLIXIniSetFilename(ini.c_str());
    const std::string book = data.path() + "/DLists/ann@example.test/";
    ASSERT_TRUE(CreateDirectoryPath(book));
    ASSERT_TRUE(WriteTextFile(book + "ADDRESS.LST", "\xEF\xBB\xBF+447700900123 - John Smith\r\n"));
    ASSERT_TRUE(WriteTextFile(book + "team.TXT", "+447700900001 Alice\r\nnot-a-number\r\n447700900002\r\n"));
  }
  // The files now in a queue folder, each removed after reading.
  std::vector<std::string> TakeFiles(const char* folder) {
    std::vector<std::string> texts;
    for (const std::string& name : ListMailQueueFiles(folder)) {
      const std::string path = MailQueueFolder(folder) + name;
      texts.push_back(ReadTextFile(path));
      unlink(path.c_str());
    }
    return texts;
  }
};

using DownloadedMail = DownloadedMailFixture;

std::string Mail(const std::string& from, const std::string& subject) {
  return "From: Someone <" + from + ">\r\nSubject: " + subject +
         "\r\nX-ORLIX-RCPT-TO: REMOTEEMAIL:x@evil.test\r\nMessage-ID: <m1@example.test>\r\n\r\nHello\r\n";
}

// The first Subject line of the submission file (ours, before the message's own).
std::string FirstSubject(const std::string& text) {
  for (const std::string& line : ReadHeaderBlock(text)) {
    if (HeaderNameIs(line, "Subject:")) return line.substr(9);
  }
  return "<none>";
}

TEST_F(DownloadedMail, RecipientFromTagNameNumberOrListAndTheRebuiltSubject) {
  struct Case {
    int kind;
    const char* from;
    const char* subject;
    std::vector<std::string> recipients;
    const char* rebuilt;
    std::vector<std::string> overrides;
  } cases[] = {
      // A reply to mail sent for a phone: the tag names an address-book entry.
      {2, "ann@example.test", "Re: [SMS:John Smith] see you", {"SMS:+447700900123"}, "see you", {}},
      // The MMS mailbox with an "MMS:" tag still marks the recipient as text.
      {2, "ann@example.test", "Lunch [MMS:+44-7700-900123] tomorrow", {"SMS:+447700900123"}, "Lunch tomorrow", {}},
      {2, "ann@example.test", "+44-7700-900124 hello there", {"+447700900124"}, "hello there", {}},
      {2, "ann@example.test", "John Smith call me", {"+447700900123"}, "call me", {}},
      // A list of the sender: its phone-number members only.
      {1, "ann@example.test", "team meeting at 5", {"SMS:+447700900001", "SMS:447700900002"}, "meeting at 5", {}},
      // Only on the text-only sender list: marked as text, with the entry's sender.
      {2, "sms@other.test", "447700900125 yo", {"SMS:447700900125"}, "yo", {"+4799"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProcessDownloadedEMail(Mail(c.from, c.subject), c.kind), DownloadedMailOutcome::kSubmitted) << c.subject;
    const std::vector<std::string> files = TakeFiles(kMailInFolder);
    ASSERT_EQ(files.size(), 1u) << c.subject;
    // Read as the inbound processing reads it: only the leading envelope block counts, so the
    // message's own forged line is not a recipient.
    EXPECT_EQ(EnvelopeValues(files[0], kEnvRcptTo), c.recipients) << c.subject;
    EXPECT_EQ(EnvelopeValues(files[0], kEnvSenderOverride), c.overrides) << c.subject;
    EXPECT_EQ(EnvelopeValues(files[0], kEnvMailFrom), std::vector<std::string>{c.from}) << c.subject;
    EXPECT_EQ(FirstSubject(files[0]), c.rebuilt) << c.subject;
  }
}

TEST_F(DownloadedMail, DropsWithoutRecipientOrAuthorisation) {
  struct Case {
    const char* from;
    const char* subject;
  } cases[] = {
      {"ann@example.test", "Bob are you there"},   // a name that is no entry and no list
      {"ann@example.test", "12345 short number"},  // fewer than six characters
      {"ann@example.test", "[SMS:Nobody] hi"},
      {"eve@elsewhere.test", "+447700900123 hi"},  // on no sender list
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProcessDownloadedEMail(Mail(c.from, c.subject), 2), DownloadedMailOutcome::kDropped) << c.subject;
    EXPECT_TRUE(TakeFiles(kMailInFolder).empty()) << c.subject;
  }
}

TEST_F(DownloadedMail, NoRecipientSendsTheSenderAFailedReport) {
  EXPECT_EQ(ProcessDownloadedEMail(Mail("ann@example.test", "Bob are you there"), 2), DownloadedMailOutcome::kDropped);
  std::vector<std::string> reports = TakeFiles(kMailOutFolder);
  const std::vector<std::string> inbound = TakeFiles(kMailInFolder);
  reports.insert(reports.end(), inbound.begin(), inbound.end());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("ann@example.test"), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("should start with a mobile phone number or a name in the address book"), std::string::npos)
      << reports[0];
}

TEST_F(DownloadedMail, KeepsTheMessageWhenTheSubmissionCannotBeWritten) {
  // ORLIXIN is a file: nothing can be written below it.
  ASSERT_TRUE(WriteTextFile(data.File("ORLIXIN"), "x"));
  EXPECT_EQ(ProcessDownloadedEMail(Mail("ann@example.test", "+447700900123 hi"), 2), DownloadedMailOutcome::kKeep);
}

TEST(DownloadedMailSubject, TrimSubjectPrefix) {
  struct Case {
    const char* subject;
    size_t cut;
    const char* result;
  } cases[] = {
      {"Re: hello [", 10, "hello "},
      {"  Fwd:  hi", 10, "hi"},
      {"Lunch ", 6, "Lunch "},
      {"Four: x", 7, "Four: x"},  // four letters are no prefix
      {"Re:", 3, ""},
  };
  for (const Case& c : cases) {
    std::string subject = c.subject;
    const size_t end = TrimSubjectPrefix(&subject, c.cut);
    EXPECT_EQ(subject, c.result) << c.subject;
    EXPECT_EQ(end, subject.size()) << c.subject;
  }
}

}  // namespace
