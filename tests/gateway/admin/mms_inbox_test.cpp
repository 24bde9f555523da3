// The inbox pages: a user's mailbox (/INBOX) with received MMS whose summary and part folder
// are built on the first view, a message without a multipart boundary, deletion of all three
// files, orphan clean-up, attachments that cannot run script, the address-book name of the
// sender; the administrator's inbox (/ADMIN/INBOX) over SMS-IN and MMS-IN; the number match.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/files/spool_directories.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/text/phone_numbers.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "tests/support/admin_pages_folder.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The tests write spool files straight into the directories the fixture has looked up, request a
// page with User() or Admin(), and check both the returned text and what is left on disk. For a
// message stored as .RFC the first mailbox view also creates the .HDR summary and the .DEC part
// folder, so a test that needs a part has to view the inbox first. Received() stamps files with
// chosen creation times because the order of the list is checked. PhoneNumbersMatch is tested by
// direct calls, without a page or a spool file.
const char kPng[] = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Four parts, each with something a check relies on: text that contains markup, an image name with
// a space, an HTML attachment, and an audio name with an apostrophe. The boundary stands on a
// folded continuation line, so the Content-Type header must be unfolded before the body can be
// split. The subject is inserted as it is, so a line break in it would start a new header.
std::string MultipartMessage(const std::string& subject) {
  // The address carries a route suffix and a domain: the summary is expected to lose only the
  // domain, the page cell both.
  return "From: +447700900123/TYPE=PLMN@sarvosms\r\n"
         "To: bob@sarvosms\r\n"
         "Subject: " + subject + "\r\n"
         "X-Mms-Message-Class: Personal\r\n"
         "Received: by relay\r\n"
         "Content-Type: multipart/mixed;\r\n"
         "\tboundary=\"b1\"\r\n"
         "\r\n"
         "--b1\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "\r\n"
         "Hello <b>there</b> & <img src=x onerror=alert(1)>\r\n"
         "--b1\r\n"
         "Content-Type: image/png; name=\"pic 1.png\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n" + std::string(kPng) + "\r\n"
         "--b1\r\n"
         "Content-Type: text/html\r\n"
         "Content-Disposition: attachment; filename=\"page.html\"\r\n"
         "\r\n"
         "<script>alert(2)</script>\r\n"
         "--b1\r\n"
         "Content-Type: audio/midi; name=\"tone'1.mid\"\r\n"
         "\r\n"
         "MThd\r\n"
         "--b1--\r\n";
}

// The tests append file names directly to the four paths, so each path must end in a separator.
// GoogleTest builds a new fixture object for each test, so neither the folder nor the paths carry
// over.
class MmsInbox : public ::testing::Test {
 protected:
  // The account has to exist before its record can be found, and the record needs the password
  // "bpw" because User() logs in with it. A failed ASSERT in here also keeps the test body from
  // running.
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    ASSERT_TRUE(AddUserStoreAccount("bob", true));
    SmsUserFile* users = nullptr;
    ASSERT_TRUE(SMSOpenUserFile(&users, 1));
    SmsAccountRecord record;
    ASSERT_TRUE(SMSFindUserRecord(users, "bob", record.data()));
    record.SetPassword("bpw");
    // SetPassword changes only the local record; this call is what brings the new password into
    // the user store.
    SMSAddUser(users, record.data());
    SMSCloseUserFile(users);
    // One buffer serves all four look-ups, so each result is copied into its string before the
    // next call overwrites it.
    char folder[kQuillonPathSize] = "";
    ASSERT_TRUE(GetUserMMSQDirectory(folder, "bob"));
    mailbox_ = folder;
    ASSERT_TRUE(GetUserQueueDirectory(folder, "bob"));
    queue_ = folder;
    ASSERT_TRUE(GetSMSInDirectory(folder));
    smsIn_ = folder;
    ASSERT_TRUE(GetMMSInDirectory(folder));
    mmsIn_ = folder;
    std::error_code error;
    // A directory that is already there is no error. DLists/bob is included so that a test can
    // write bob's ADDRESS.LST with a plain file write.
    for (const std::string& path : {mailbox_, queue_, smsIn_, mmsIn_, folder_.dir().File("DLists/bob")}) {
      fs::create_directories(path, error);
    }
  }

  // Writes a file received `minute` minutes after 2026-12-01 10:00 local time.
  void Received(const std::string& path, const std::string& text, int minute) {
    // A failed ASSERT returns from this helper only and the calling test goes on. The macro also
    // requires the function to return void.
    ASSERT_TRUE(WriteTextFile(path, text));
    LocalTime time;
    time.year = 2026;
    time.month = 12;
    time.day = 1;
    time.hour = 10;
    time.minute = minute;
    // The file must exist before its time can be set. With fixed minutes the expected order does
    // not depend on how quickly the files were written: minute 5 is listed above minute 1.
    ASSERT_TRUE(SetFileCreationTime(path, LocalTimeToFileTime(time)));
  }

  std::string User(const std::string& path) { return folder_.Get(path, "bob", "bpw"); }
  // Leaves the login to the defaults of Get(), while User() passes bob's name and password.
  std::string Admin(const std::string& path) { return folder_.Get(path); }

  AdminPagesFolder folder_;
  std::string mailbox_, queue_, smsIn_, mmsIn_;
};

TEST_F(MmsInbox, FirstViewBuildsTheSummaryAndShowsTheParts) {
  // The book holds the national form and the sender the international one. Both end in 7700900123,
  // and this is how the name is found.
  ASSERT_TRUE(WriteTextFile(folder_.dir().File("DLists/bob/ADDRESS.LST"), "07700900123 - Friend <Fred>\r\n"));
  Received(mailbox_ + "0000ABCD.RFC", MultipartMessage("Hi <there>"), 5);
  Received(queue_ + "00000001.REQ", "[SMS]\r\nSender=+4470001\r\nPhoneNumber=bob\r\nData=an older SMS\r\n", 1);

  // This request does the building: until now only the .RFC file exists for the message.
  const std::string page = User("/INBOX");
  // The 4 added to the position keeps the blank line in the comparison, so an extra, missing or
  // reordered header fails the test.
  EXPECT_EQ(page.substr(0, page.find("\r\n\r\n") + 4),
            "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\n"
            "Cache-Control: no-cache\r\n\r\n");
  // The summary: selected headers, the relay's own domain dropped, one line per part.
  const std::string summary = ReadTextFile(mailbox_ + "0000ABCD.HDR");
  // Position 0 fixes both the start of the summary and the order of its headers. The subject is
  // stored raw here; escaping belongs to the page.
  EXPECT_EQ(summary.find("From: +447700900123/TYPE=PLMN\r\nTo: bob@sarvosms\r\nSubject: Hi <there>\r\n"
                         "X-Mms-Message-Class: Personal\r\n"),
            0u)
      << summary;
  EXPECT_EQ(summary.find("Received:"), std::string::npos);
  // The line joins part folder, file name and type. The same relative path comes back as
  // MMSAttachment when the part is requested.
  EXPECT_NE(summary.find("X-SarvoMMS-Content-Location: 0000ABCD.DEC/pic 1.png;image/png"), std::string::npos);
  // The part is stored unchanged, script included, so whatever displays it has to do the escaping.
  EXPECT_EQ(ReadTextFile(mailbox_ + "0000ABCD.DEC/page.html"), "<script>alert(2)</script>\r\n");

  const std::string body = AnswerBody(page);
  // Sender without the route suffix, with the name of the user's address book.
  EXPECT_NE(body.find("<TD TITLE='+447700900123'>+447700900123 - Friend &lt;Fred&gt;</TD>"), std::string::npos)
      << body;
  EXPECT_NE(body.find("Hi &lt;there&gt;<br/>"), std::string::npos);
  EXPECT_NE(body.find("Hello &lt;b&gt;there&lt;/b&gt; &amp; &lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  // The space becomes %20 in the path and in the query, and the separator between the parameters
  // is written &amp; because the link stands in an attribute.
  EXPECT_NE(body.find("<a href='/INBOX/pic%201.png?MMSContentType=image/png&amp;MMSAttachment=0000ABCD.DEC/pic%201.png'>"
                      "<img src='/INBOX/pic%201.png?MMSContentType=image/png&amp;MMSAttachment=0000ABCD.DEC/pic%201.png'"
                      " class='imgStyle'></a><br/>"),
            std::string::npos);
  // Other parts are links; the quote of the name cannot end the attribute.
  EXPECT_NE(body.find("<a href='/INBOX/tone&#39;1.mid?MMSContentType=audio/midi&amp;MMSAttachment=0000ABCD.DEC/tone&#39;1.mid'>"
                      "tone&#39;1.mid</a><br/>"),
            std::string::npos)
      << body;
  // A text part of any text type is shown inline, escaped.
  EXPECT_NE(body.find("&lt;script&gt;alert(2)&lt;/script&gt;"), std::string::npos);
  // An escaped copy on the page does not rule out a raw one beside it, so the absence is checked
  // separately.
  EXPECT_EQ(body.find("<script>"), std::string::npos);
  EXPECT_EQ(body.find("<img src=x"), std::string::npos);
  // Newest first: the MMS before the older SMS.
  EXPECT_LT(body.find("0000ABCD.RFC"), body.find("00000001.REQ"));
  EXPECT_NE(body.find("an older SMS"), std::string::npos);

  // Later views read the summary as it stands.
  ASSERT_TRUE(WriteTextFile(mailbox_ + "0000ABCD.HDR", "From: +4470009\r\nSubject: From the summary\r\n"));
  // The .RFC still has the old subject and text, so finding the new subject and no "Hello" shows
  // that nothing was rebuilt.
  const std::string again = AnswerBody(User("/INBOX"));
  EXPECT_NE(again.find("From the summary<br/>"), std::string::npos);
  EXPECT_EQ(again.find("Hello"), std::string::npos);
}

TEST_F(MmsInbox, AttachmentsAreServedSandboxed) {
  Received(mailbox_ + "0000ABCD.RFC", MultipartMessage("x"), 5);
  // Viewed only for its effect: it creates 0000ABCD.DEC, from which the requests below are served.
  User("/INBOX");
  const std::string html = User("/INBOX/page.html?MMSContentType=text%2Fhtml&MMSAttachment=0000ABCD.DEC%2Fpage.html");
  // The script is delivered as stored, so the headers have to restrain it: sandbox stops it from
  // running and nosniff holds the browser to the declared type.
  EXPECT_EQ(html.substr(0, html.find("\r\n\r\n") + 4),
            "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nX-Content-Type-Options: nosniff\r\n"
            "Content-Security-Policy: sandbox\r\n\r\n");
  EXPECT_EQ(AnswerBody(html), "<script>alert(2)</script>\r\n");
  // MMSAttachment selects the file, not the name in the path: p.png is asked for and "pic 1.png"
  // is served. The encoded backslash counts as a separator too.
  const std::string image = User("/INBOX/p.png?MMSContentType=image%2Fpng&MMSAttachment=0000ABCD.DEC%5Cpic%201.png");
  EXPECT_EQ(AnswerBody(image).substr(1, 3), "PNG");
  // Climbing out of the mailbox, an absolute path, climbing out by way of the part folder, and a
  // name that does not exist. All get the same bare 404, so the answer does not tell a refused
  // path from a missing file.
  for (const char* name : {"..%2FQ%2F00000001.REQ", "%2Fetc%2Fpasswd", "0000ABCD.DEC%2F..%2F..%2FMMSQ%2F0000ABCD.RFC",
                           "missing.png"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(User(std::string("/INBOX/x?MMSContentType=text%2Fplain&MMSAttachment=") + name),
              "HTTP/1.0 404 File Not Found\r\n\r\n");
  }
}

TEST_F(MmsInbox, NoBoundaryDeletionAndOrphans) {
  Received(mailbox_ + "00000002.RFC", "From: +4470002\r\nSubject: (No Subject)\r\n\r\nplain body line 1\r\nline 2\r\n", 2);
  // Leftovers of a message that is gone.
  ASSERT_TRUE(WriteTextFile(mailbox_ + "0000DEAD.HDR", "From: ghost\r\n"));
  fs::create_directories(mailbox_ + "0000DEAD.DEC");
  ASSERT_TRUE(WriteTextFile(mailbox_ + "0000DEAD.DEC/a.txt", "x"));
  // This leftover lies one level down, so the clean-up has to go into subdirectories as well.
  fs::create_directories(mailbox_ + "sub/0000BEEF.DEC");

  // One view does both jobs: it removes what has no .RFC and builds the parts of the message that
  // has one.
  const std::string body = AnswerBody(User("/INBOX"));
  EXPECT_FALSE(PathExists(mailbox_ + "0000DEAD.HDR"));
  EXPECT_FALSE(PathExists(mailbox_ + "0000DEAD.DEC"));
  EXPECT_FALSE(PathExists(mailbox_ + "sub/0000BEEF.DEC"));
  EXPECT_EQ(body.find("ghost"), std::string::npos);
  // The body became one text part named by 8 hex digits; "(No Subject)" is not shown.
  std::vector<FolderEntry> parts;
  // The name of the part is not known in advance, so it is found by pattern.
  ASSERT_TRUE(FindFiles(mailbox_ + "00000002.DEC/*.TXT", &parts));
  ASSERT_EQ(parts.size(), 1u);
  // Eight digits and the four characters of the extension make 12.
  EXPECT_EQ(parts[0].name.size(), 12u);
  EXPECT_EQ(ReadTextFile(mailbox_ + "00000002.DEC/" + parts[0].name), "plain body line 1\r\nline 2\r\n");
  // The line breaks of the text stay as they are; <br/> follows the part as a whole.
  EXPECT_NE(body.find("plain body line 1\r\nline 2\r\n<br/>"), std::string::npos) << body;
  EXPECT_EQ(body.find("No Subject"), std::string::npos);

  // Another site may not delete through the account's browser.
  const std::string crossSite =
      folder_.Get("/INBOX?DeleteMsg=00000002.RFC", "bob", "bpw", "Referer: http://evil.example/page\r\n");
  // Name and password are right here. What differs from the deletion below, which succeeds, is the
  // foreign Referer.
  EXPECT_EQ(crossSite.substr(0, 24), "HTTP/1.0 403 Forbidden\r\n");
  EXPECT_TRUE(PathExists(mailbox_ + "00000002.RFC"));

  // Only the .RFC is named, but the summary and the part folder go with it. The answer is the list
  // after the deletion, hence 0 of 0.
  const std::string after = AnswerBody(User("/INBOX?DeleteMsg=00000002.RFC"));
  EXPECT_FALSE(PathExists(mailbox_ + "00000002.RFC"));
  EXPECT_FALSE(PathExists(mailbox_ + "00000002.HDR"));
  EXPECT_FALSE(PathExists(mailbox_ + "00000002.DEC"));
  EXPECT_NE(after.find("Messages 0 - 0 of 0"), std::string::npos);
  // With NoUpdate=Yes the answer is a plain OK in place of the list.
  EXPECT_EQ(User("/INBOX?NoUpdate=Yes"), "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nOK");
}

TEST_F(MmsInbox, ASummaryBeingBuiltElsewhereShowsTheMessageWithoutContent) {
  Received(mailbox_ + "0000ABCD.RFC", MultipartMessage("Busy"), 5);
  SharedFile other;  // another request writing the summary
  // The name of the summary is now taken while its content is unfinished. The page must still
  // answer, list the message by its file name, and leave the parts unbuilt.
  ASSERT_EQ(CreateNewFile(mailbox_ + "0000ABCD.HDR", &other), FileStatus::kOk);
  const std::string busy = AnswerBody(User("/INBOX"));
  EXPECT_NE(busy.find("VALUE=\"0000ABCD.RFC\""), std::string::npos) << busy;
  EXPECT_EQ(busy.find("Busy"), std::string::npos);
  EXPECT_FALSE(PathExists(mailbox_ + "0000ABCD.DEC"));
  // Once the other writer has given up, the next view builds the summary itself, so one
  // interrupted request does not leave the message without content.
  other.Abandon();
  EXPECT_NE(AnswerBody(User("/INBOX")).find("Busy<br/>"), std::string::npos);
}

TEST_F(MmsInbox, AdministratorModeOverSmsInAndMmsIn) {
  // The shared address book only; the user's book is never read here.
  ASSERT_TRUE(WriteTextFile(folder_.dir().File("DLists/ADDRESS.LST"), "+447700900555 - Shared Sue\r\n"));
  ASSERT_TRUE(WriteTextFile(folder_.dir().File("DLists/bob/ADDRESS.LST"), "+447700900666 - Bob's Bill\r\n"));
  Received(smsIn_ + "00000010.IN", "[SMS-IN]\r\nSender=+447700900555\r\nData=sms in text\r\n", 1);
  // Only bob's book has a name for this sender, so "Bob's Bill" on the page would mean that the
  // wrong book was read. The two SMS files also cover both extensions, .IN and .SMS.
  Received(smsIn_ + "00000011.SMS", "[SMS-IN]\r\nSender=+447700900666\r\nData=second\r\n", 2);
  fs::create_directories(mmsIn_ + "00000012");
  ASSERT_TRUE(WriteTextFile(mmsIn_ + "00000012/text.txt", "mms in text"));
  // Here the message is the summary itself, with no .RFC, and its folder has the bare base name.
  // The paths use backslashes, which the page has to turn into slashes for its links. No pic.jpg
  // is written, since only its link is checked.
  Received(mmsIn_ + "00000012.HDR",
           "From: +33123/TYPE=PLMN\r\nSubject: Multimedia Message\r\n"
           "X-SarvoMMS-Content-Location: 00000012\\text.txt;text/plain\r\n"
           "X-SarvoMMS-Content-Location: 00000012\\pic.jpg;image/jpeg\r\n",
           3);
  const std::string body = AnswerBody(Admin("/ADMIN/INBOX"));
  EXPECT_NE(body.find("+447700900555 - Shared Sue"), std::string::npos);
  EXPECT_EQ(body.find("Bob's Bill"), std::string::npos);
  EXPECT_NE(body.find("sms in text"), std::string::npos);
  EXPECT_NE(body.find("mms in text<br/>"), std::string::npos);
  EXPECT_EQ(body.find("Multimedia Message"), std::string::npos);
  EXPECT_NE(body.find("<img src='/ADMIN/INBOX/pic.jpg?MMSContentType=image/jpeg&amp;MMSAttachment=00000012/pic.jpg'"),
            std::string::npos);
  EXPECT_LT(body.find("00000012.HDR"), body.find("00000011.SMS"));
  EXPECT_LT(body.find("00000011.SMS"), body.find("00000010.IN"));
  EXPECT_NE(body.find("Messages 1 - 3 of 3"), std::string::npos);

  // The middle name has leading spaces and points outside the inbox. It must be passed over
  // without stopping the list, so the names before and after it are still deleted, the MMS
  // together with its folder.
  Admin("/ADMIN/INBOX?DeleteMsg=00000012.HDR,%20%20..%2F..%2FTOLLAN.INI,00000010.IN");
  EXPECT_FALSE(PathExists(mmsIn_ + "00000012.HDR"));
  EXPECT_FALSE(PathExists(mmsIn_ + "00000012"));
  EXPECT_FALSE(PathExists(smsIn_ + "00000010.IN"));
  EXPECT_TRUE(PathExists(smsIn_ + "00000011.SMS"));
  EXPECT_TRUE(PathExists(folder_.dir().File("TOLLAN.INI")));
}

TEST_F(MmsInbox, PhoneNumbersMatch) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  // The +44 and +33 pair shares the last ten digits 7700900123 and still must not match, because
  // both are in international form. With a national form on one side those ten digits decide.
  const Case cases[] = {
      {"+447700900123", "07700900123", true},  // last ten digits
      {"447700900123", "+447700900123", true},
      {"+447700900123", "+337700900123", false},  // two international forms must be equal
      {"+447700900123", "+447700900123", true},
      {"abc", "ABC", true},
      {"12345", "012345", false},  // shorter than ten: whole text
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(PhoneNumbersMatch(c.a, c.b), c.match);
  }
}

}  // namespace
