// The "mailto:" action: the mail file the relay picks up, read back line by line, for the
// address forms, the query values, status-report headings, hostile header values,
// attachments, the receipts' short form and the invalid-recipient answer (read back from the
// outbound queue).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/mime/mime.h"
#include "foundation/text/date_text.h"
#include "gateway/messaging/inbound/actions/two_way_actions.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/posix_regex.h"
#include "tests/support/test_support.h"
#include "tests/support/two_way_messages.h"

namespace {

// Copies a value into a fixed-size record field and cuts one that is too long without any sign.
// strncpy writes no terminator when the value fills the field, so the last byte is set by hand.
// The size must be at least 1, as size - 1 would wrap round for 0.
void Copy(char* field, size_t size, const std::string& value) {
  std::strncpy(field, value.c_str(), size - 1);
  field[size - 1] = '\0';
}

// Builds the received message most tests start from. The sizes come from sizeof on the record's
// own arrays, which works only as long as these fields are arrays and not pointers.
SmsMessageRecord Message(const std::string& sender, const std::string& recipient, const std::string& data) {
  SmsMessageRecord record;
  Copy(record.Sender, sizeof record.Sender, sender);
  Copy(record.PhoneNumber, sizeof record.PhoneNumber, recipient);
  Copy(record.Data, sizeof record.Data, data);
  return record;
}

// Takes the one "Message-ID:" line out of the lines and gives its value, which is fresh for
// every mail: "<" time "." 16 hex digits "@" the relay's mail domain ">".
std::string TakeMessageId(std::vector<std::string>* lines) {
  // Stays empty when no such line is found, and the pattern check at the end then fails the test,
  // so a missing identifier is caught as well as a malformed one.
  std::string id;
  // The walk ends at the first empty line, so text in the body that looks like this header is left
  // alone. The index moves on only past a line that stays: after an erase the next line has
  // already slid into position i.
  for (size_t i = 0; i < lines->size() && !(*lines)[i].empty();) {
    if (!(*lines)[i].starts_with("Message-ID: ")) {
      ++i;
      continue;
    }
    // The ASSERT macros need a function that returns void, so this helper uses EXPECT and carries
    // on after a failure.
    EXPECT_TRUE(id.empty()) << "two Message-ID lines";
    id = (*lines)[i].substr(12);
    lines->erase(lines->begin() + static_cast<std::ptrdiff_t>(i));
  }
  // The domain is the one seen when ORLIX.INI sets no DomainName. A test that sets DomainName has
  // to read the identifier itself, as EachMailHasAMessageIdOfItsOwn does.
  EXPECT_TRUE(RegexMatch(id, "<[0-9]+\\.[0-9a-f]{16}@sarvosms>")) << id;
  return id;
}

// Cuts only at the CR LF pair, so a lone CR or LF stays inside its line, where
// ControlBytesNeverStartAHeader looks for it. "a\r\n\r\nb" gives "a", "" and "b"; a final CR LF
// adds no empty line at the end, and empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Gives each test a data folder of its own and a manual clock. The tests compare the mail's date
// with FormatRFC822Date() called afterwards, which can only work while the time does not move
// between the two.
class TwoWayMail : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_));
    clock_.SetLocal(2026, 3, 14, 9, 26, 53);
    InstallClock(&clock_);
  }
  // Runs before the members are destroyed, so the installed pointer to clock_ is withdrawn while
  // the clock still exists, and the settings name no longer points into this test's folder.
  void TearDown() override {
    InstallClock(nullptr);
    ORLIXIniSetFilename("");
    StopDebugLogForTest();
  }

  // Has to run before the mail is made. The ASSERT leaves only this helper: when the write fails
  // the test is marked failed, but its body goes on.
  void UseOrlixIni(const std::string& text) {
    const std::string orlix = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(orlix, text));
    ORLIXIniSetFilename(orlix.c_str());
  }

  // The names of the mail files waiting for the relay.
  std::vector<std::string> MailFiles() const {
    std::vector<FolderEntry> entries;
    // The order of the names found is not fixed here, so callers that take element 0 rely on there
    // being a single mail.
    FindFiles(dir_.File("ORLIXOUT/*.RFC"), &entries);
    std::vector<std::string> names;
    for (const FolderEntry& entry : entries) {
      if (!entry.isDirectory) names.push_back(entry.name);
    }
    return names;
  }
  // The one mail file's text.
  std::string OnlyMail() const {
    const std::vector<std::string> names = MailFiles();
    EXPECT_EQ(names.size(), 1u);
    // With no mail the result is empty text, so names[0] is never read from an empty list; the
    // count check above has already failed the test.
    return names.empty() ? "" : ReadTextFile(dir_.File("ORLIXOUT/" + names[0]));
  }

  // Runs the action and returns the mail it left. OnlyMail() expects a single file, so a test
  // calling this twice must delete the first mail in between. The two empty arguments are the
  // route and SMPP options that a reply to the sender would carry, as
  // NoAtSignAnswersTheSenderInstead shows.
  std::string Run(const std::string& mailto, const SmsMessageRecord& record, bool shortForm = false) {
    EXPECT_TRUE(RunMailToAction(mailto, record, shortForm, "", ""));
    return OnlyMail();
  }

  TempDir dir_;
  ManualClock clock_;
};

// Without SMSDomainName the sender becomes number plus "@sms". The second address goes on a line
// starting with a space, which marks it as a continuation of the To header, and a mail without a
// subject still has the Subject line with nothing after its space.
TEST_F(TwoWayMail, TwoAddressesGiveAContinuationLineAndTheCommaStays) {
  const std::string mail = Run("ann@example.org,bob@example.net", Message("+15550001", "+15550002", "Hello"));
  const std::vector<std::string> expected = {
      "From: +15550001@sms",
      "To: ann@example.org,",
      " bob@example.net",
      "Date: " + FormatRFC822Date(),
      "MIME-Version: 1.0",
      "Subject: ",
      "Content-Type: text/plain; charset=\"utf-8\"",
      "",
      "Hello",
  };
  std::vector<std::string> lines = SplitLines(mail);
  // The identifier differs from mail to mail, so it is checked by pattern and removed before the
  // exact comparison. Its position among the headers is therefore not tested.
  TakeMessageId(&lines);
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(RegexMatch(MailFiles()[0], "[0-9A-F]{8}\\.RFC")) << MailFiles()[0];
}

// Query values are decoded: "%3C" becomes "<", "%40" becomes "@", and "+" becomes a space just
// like a literal one, so "Hello there+again" reads "Hello there again". A body in the query
// replaces the message text, here "ignored".
TEST_F(TwoWayMail, QueryValuesGiveTheirOwnHeaders) {
  UseOrlixIni("[ORLIX]\r\nSMSDomainName=texts.example.com\r\n");
  const std::string mail =
      Run("ann@example.org?to=bob@example.net,cy@example.net&cc=dee@example.org&bcc=eve@example.org"
          "&subject=Hello there+again&inreplyto=%3Cm1%40example.org%3E&references=%3Cr0%40example.org%3E"
          "&body=Line+one%0D%0ALine two",
          Message("+15550001@carrier", "+15550002", "ignored"));
  // SMSDomainName takes the place of the sender's own "@carrier". The address before "?" and the
  // "to" value each get a To header. References lists the given identifier first and then the one
  // being answered, on a continuation line.
  const std::vector<std::string> expected = {
      "From: +15550001@texts.example.com",
      "To: ann@example.org",
      "To: bob@example.net,",
      " cy@example.net",
      "Cc: dee@example.org",
      "Bcc: eve@example.org",
      "Date: " + FormatRFC822Date(),
      "MIME-Version: 1.0",
      "Subject: Hello there again",
      "In-Reply-To: <m1@example.org>",
      "References: <r0@example.org>",
      " <m1@example.org>",
      "Content-Type: text/plain; charset=\"utf-8\"",
      "",
      "Line one",
      "Line two",
  };
  std::vector<std::string> lines = SplitLines(mail);
  TakeMessageId(&lines);
  EXPECT_EQ(lines, expected);
}

// With no "references" value the answered identifier stands alone in References, and the next
// header follows directly, so it is not repeated on a second line.
TEST_F(TwoWayMail, InReplyToWithoutReferencesIsTheReference) {
  const std::string mail = Run("ann@example.org?subject=Re%3A+hi&inreplyto=%3Cm1%40example.org%3E",
                               Message("+15550001", "+15550002", "Yes"));
  std::vector<std::string> lines = SplitLines(mail);
  TakeMessageId(&lines);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[4], "Subject: Re: hi");
  EXPECT_EQ(lines[5], "In-Reply-To: <m1@example.org>");
  EXPECT_EQ(lines[6], "References: <m1@example.org>");
  EXPECT_EQ(lines[7], "Content-Type: text/plain; charset=\"utf-8\"");
}

// The heading is chosen by the word after "stat:" and names the message's Sender, not its
// PhoneNumber. The full report text follows the heading after an empty line.
TEST_F(TwoWayMail, StatusReportsGetAHeading) {
  struct Case {
    const char* stat;
    const char* heading;
  };
  // DELETED gets the same heading as DELIVRD, and its two leading spaces show that blanks after
  // "stat:" are skipped.
  const Case cases[] = {
      {"DELIVRD", "DELIVERED.\r\n\r\nMessage delivered to +15550001"},
      {"ENROUTE", "SENT.\r\n\r\nMessage sent to +15550001"},
      {"UNDELIV", "ERROR.\r\n\r\nMessage NOT delivered to +15550001"},
      {"  DELETED", "DELIVERED.\r\n\r\nMessage delivered to +15550001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stat);
    const std::string data = std::string("id:7 sub:001 dlvrd:001 stat:") + c.stat + " err:000 text:hi";
    const std::string mail = Run("ann@example.org", Message("+15550001", "+15550002", data));
    const size_t body = mail.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    // The first empty line ends the headers; adding 4 steps over the two CR LF pairs that form it.
    EXPECT_EQ(mail.substr(body + 4), std::string(c.heading) + "\r\n\r\n" + data);
    // Removes this round's mail, since the next Run() expects to find exactly one file. The
    // plain-text check after the loop depends on this too.
    ASSERT_EQ(unlink(dir_.File("ORLIXOUT/" + MailFiles()[0]).c_str()), 0);
  }
  // Text that only mentions a status is not a report.
  const std::string mail = Run("ann@example.org", Message("+15550001", "+15550002", "my stat:DELIVRD"));
  EXPECT_EQ(mail.substr(mail.find("\r\n\r\n") + 4), "my stat:DELIVRD");
}

// Puts line breaks into the sender, the address and the query values. Query values are decoded and
// lose their CR and LF, so "Hi%0D%0ABcc:" turns into "HiBcc:" within the Subject line. The address
// before "?" is not decoded and keeps its "%0A" as plain characters.
TEST_F(TwoWayMail, ControlBytesNeverStartAHeader) {
  SmsMessageRecord record = Message("+1555\r\nBcc: spy@example.org", "+15550002", "Body\r\nBcc: not-a-header");
  const std::string mail =
      Run("ann@example.org%0A?subject=Hi%0D%0ABcc:%20x@example.org&cc=c@example.org%0D%0ATo:%20y@example.org"
          "&inreplyto=a%0Db",
          record);
  const std::vector<std::string> lines = SplitLines(mail);
  // Without an empty line this equals lines.size(), which the next check turns into a failure
  // before the loop could take body lines for headers.
  const size_t headerEnd = std::find(lines.begin(), lines.end(), "") - lines.begin();
  ASSERT_LT(headerEnd, lines.size());
  int subjects = 0;
  for (size_t i = 0; i < headerEnd; ++i) {
    EXPECT_FALSE(lines[i].starts_with("Bcc:")) << lines[i];
    // SplitLines() cuts only at CR LF pairs, so a single CR left over from "a%0Db" in the
    // inreplyto value would show up here.
    EXPECT_EQ(lines[i].find_first_of("\r\n\t"), std::string::npos) << lines[i];
    if (lines[i].starts_with("Subject: ")) {
      ++subjects;
      EXPECT_EQ(lines[i], "Subject: HiBcc: x@example.org");
    }
  }
  EXPECT_EQ(subjects, 1);
  EXPECT_EQ(lines[0], "From: +1555Bcc: spy@sms");
  EXPECT_EQ(lines[1], "To: ann@example.org%0A");
  EXPECT_EQ(lines[2], "Cc: c@example.orgTo: y@example.org");
  // The body keeps its line breaks: it is not a header.
  EXPECT_EQ(std::string(lines.back()), "Bcc: not-a-header");
}

// Names four attachments, of which only two can be sent. The other two are left out without
// failing the mail, since Run() expects success.
TEST_F(TwoWayMail, AttachmentsFromTheArchiveInBase64Parts) {
  ASSERT_EQ(mkdir(dir_.File("SMS-INA").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir_.File("SMS-INA/20260314").c_str(), 0700), 0);
  std::string picture;
  // As 7 is odd, the low byte runs through all 256 values, including zero, CR and LF. 70001 leaves
  // 2 when divided by 3, so the Base64 text also ends in padding.
  for (int i = 0; i < 70001; ++i) picture += static_cast<char>((i * 7) & 0xFF);  // two encoder blocks
  ASSERT_TRUE(WriteTextFile(dir_.File("SMS-INA/20260314/pic.jpg"), picture));
  ASSERT_TRUE(WriteTextFile(dir_.File("SMS-INA/note.txt"), "sixty bytes exactly: 0123456789012345678901234567890123456"));
  ASSERT_TRUE(WriteTextFile(dir_.File("secret.txt"), "not for mailing"));

  SmsMessageRecord record = Message("+15550001", "+15550002", "See these");
  // The backslash is accepted as a folder separator, and the mail names the file without its
  // folder.
  Copy(record.AttachFile[0], sizeof record.AttachFile[0], "20260314\\pic.jpg");
  Copy(record.AttachFile[1], sizeof record.AttachFile[1], "note.txt");
  // This file exists, but its path leads out of SMS-INA, so it is the path that must keep it out
  // of the mail.
  Copy(record.AttachFile[2], sizeof record.AttachFile[2], "../secret.txt");
  // No such file is made.
  Copy(record.AttachFile[3], sizeof record.AttachFile[3], "gone.gif");
  const std::string mail = Run("ann@example.org?subject=Files", record);

  std::vector<std::string> lines = SplitLines(mail);
  TakeMessageId(&lines);
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[2], "Date: " + FormatRFC822Date());
  EXPECT_EQ(lines[3], "MIME-Version: 1.0");
  EXPECT_EQ(lines[4], "Subject: Files");
  std::vector<std::string> groups;
  const PosixRegex boundaryLine(
      "Content-Type: multipart/mixed; boundary=\"(---mImE-bOUNdarY-------[0-9a-f]{8}\\.[0-9a-f]{8})\"");
  ASSERT_TRUE(boundaryLine.Match(lines[5], &groups)) << lines[5];
  // groups[0] is the text captured by the parentheses, not the whole match; the delimiter lines
  // below are built from it.
  const std::string boundary = groups[0];
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], "This is the preamble of a MIME multipart message.");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "--" + boundary);
  EXPECT_EQ(lines[10], "Content-Type: text/plain; charset=\"utf-8\"");
  EXPECT_EQ(lines[11], "");
  EXPECT_EQ(lines[12], "See these");
  EXPECT_EQ(lines.back(), "--" + boundary + "--");

  // Each part read back: its headers, then Base64 lines of at most 80 characters.
  struct Part {
    std::vector<std::string> headers;
    std::string base64;
  };
  std::vector<Part> parts;
  // Starts behind the one-line text part and stops before the last line, the closing delimiter
  // already checked above.
  for (size_t i = 13; i + 1 < lines.size(); ++i) {
    if (lines[i] == "--" + boundary) {
      parts.emplace_back();
      // Collects headers up to the empty line that ends them; the outer loop's own step then
      // passes that line.
      for (++i; i < lines.size() && !lines[i].empty(); ++i) parts.back().headers.push_back(lines[i]);
      continue;
    }
    // A line ahead of the first delimiter would otherwise be added to the last element of an empty
    // list.
    ASSERT_FALSE(parts.empty()) << lines[i];
    EXPECT_LE(lines[i].size(), 80u);
    parts.back().base64 += lines[i];
  }
  ASSERT_EQ(parts.size(), 2u);
  const std::vector<std::string> pictureHeaders = {"Content-Type: image/jpeg; name=\"pic.jpg\"",
                                                   "Content-disposition: attachment; filename=\"pic.jpg\"",
                                                   "Content-Transfer-Encoding: base64"};
  EXPECT_EQ(parts[0].headers, pictureHeaders);
  EXPECT_EQ(Base64DecodeBuffer(parts[0].base64), picture);
  EXPECT_EQ(parts[1].headers[0], "Content-Type: text/plain; name=\"note.txt\"");
  EXPECT_EQ(Base64DecodeBuffer(parts[1].base64), ReadTextFile(dir_.File("SMS-INA/note.txt")));
  // An attached file would appear in Base64, so its encoded form is what is searched for. At 20
  // characters it fits within one encoded line.
  EXPECT_EQ(mail.find(Base64EncodeString("not for mailing")), std::string::npos);
}

// The receipts' short form: no status heading and no attachments; like every mail of the
// gateway it carries its date, identifier and MIME version.
TEST_F(TwoWayMail, ReceiptShortFormHasNoHeadingOrAttachments) {
  // The same kind of report gets a "DELIVERED." heading in the normal form; here it must be the
  // whole body.
  const std::string data = "id:7 sub:001 dlvrd:001 stat:DELIVRD err:000 text:hi";
  SmsMessageRecord record = Message("+15550001", "+15550002", data);
  Copy(record.AttachFile[0], sizeof record.AttachFile[0], "pic.jpg");
  const std::string mail =
      Run("ann@example.org,bob@example.org?cc=cy@example.org&subject=Receipt&inreplyto=%3Cm1%40x%3E", record, true);
  const std::vector<std::string> expected = {
      "From: +15550001@sms",
      "To: ann@example.org,",
      " bob@example.org",
      "Cc: cy@example.org",
      "Date: " + FormatRFC822Date(),
      "MIME-Version: 1.0",
      "Subject: Receipt",
      "In-Reply-To: <m1@x>",
      "References: <m1@x>",
      "Content-Type: text/plain; charset=\"utf-8\"",
      "",
      data,
  };
  std::vector<std::string> lines = SplitLines(mail);
  TakeMessageId(&lines);
  EXPECT_EQ(lines, expected);
}

// Every mail gets an identifier of its own.
TEST_F(TwoWayMail, EachMailHasAMessageIdOfItsOwn) {
  // DomainName sets the domain of the identifier, whereas SMSDomainName sets the one in the From
  // address.
  UseOrlixIni("[ORLIX]\r\nDomainName=relay.example\r\n");
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    // The third mail uses the short form, so both forms are covered. Run() is not used because all
    // three mails have to stay in the folder.
    EXPECT_TRUE(RunMailToAction("ann@example.org", Message("+15550001", "+15550002", "Hi"), i == 2, "", ""));
  }
  for (const std::string& name : MailFiles()) {
    for (const std::string& line : SplitLines(ReadTextFile(dir_.File("ORLIXOUT/" + name)))) {
      if (line.starts_with("Message-ID: ")) ids.push_back(line.substr(12));
    }
  }
  ASSERT_EQ(ids.size(), 3u);
  std::sort(ids.begin(), ids.end());
  // std::unique only detects equal neighbours, hence the sort before it. It returns the end when
  // nothing was repeated.
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  for (const std::string& id : ids) EXPECT_TRUE(id.ends_with("@relay.example>")) << id;
}

// An address without "@" counts as handled: the action returns true, makes no mail and queues a
// reply with the two numbers exchanged. The reply quotes the whole value, query included, and
// carries the given route and SMPP options.
TEST_F(TwoWayMail, NoAtSignAnswersTheSenderInstead) {
  SmsMessageRecord record = Message("+15550001", "+15550002", "mail me");
  EXPECT_TRUE(RunMailToAction("nobody.example.org?subject=x", record, false, "SMPP-route", "0x1403=ab"));
  const std::vector<QueuedReply> replies = ReadQueuedReplies(dir_.File("Q"));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_STREQ(replies[0].record->PhoneNumber, "+15550001");
  EXPECT_STREQ(replies[0].record->Sender, "+15550002");
  EXPECT_EQ(replies[0].text,
            "Invalid e-mail recipient: nobody.example.org?subject=x.  Please specify a valid e-mail address to start "
            "the text of your message.");
  EXPECT_STREQ(replies[0].record->SMSCRoute, "SMPP-route");
  EXPECT_STREQ(replies[0].record->SMPPOptions, "0x1403=ab");
  EXPECT_TRUE(MailFiles().empty());
}

// A regular file with the folder's name keeps the mail file from being created. The action then
// returns false, and the sender gets no reply about it.
TEST_F(TwoWayMail, AMailFileThatCannotBeMadeFailsTheMessage) {
  ASSERT_TRUE(WriteTextFile(dir_.File("ORLIXOUT"), "a file where the folder should be"));
  EXPECT_FALSE(RunMailToAction("ann@example.org", Message("+15550001", "+15550002", "Hi"), false, "", ""));
  EXPECT_TRUE(ReadQueuedReplies(dir_.File("Q")).empty());
}

}  // namespace
