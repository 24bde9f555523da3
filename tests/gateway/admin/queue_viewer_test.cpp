// The message queue page: outbound SMS files and VASP entries listed oldest first and paged
// by 100, the rows of each kind (recipients, VASP names, retries, routes, converted binary
// text), deletion confined to the queues, the attachment downloads of MMS-IN, and NoUpdate.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/text/string_map.h"
#include "gateway/admin/queue_listing.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "tests/support/admin_pages_folder.h"

namespace {

// The search resumes one character after each hit, not after its end, so overlapping hits all
// count: "aa" occurs twice in "aaa".
int Count(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Text passed as `extra` follows the Data line directly, so bare keys such as "dcs=0" still belong
// to [SMS], while text that opens with "[ErrorDetail]" starts a section of its own.
std::string SmsFile(const std::string& recipient, const std::string& data, const std::string& extra = "") {
  return "[SMS]\r\nPhoneNumber=" + recipient + "\r\nSender=4711\r\nSubmitUser=alice\r\nData=" + data + "\r\n" + extra;
}

class QueueViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    std::error_code error;
    // create_directories also makes missing parents, so Q and VASPQ come into being together with
    // their sub folders.
    for (const char* name : {"Q/sub", "VASPQ/bulk", "MMS-IN"}) {
      std::filesystem::create_directories(folder_.dir().File(name), error);
    }
  }
  std::string Data(const std::string& name) const { return folder_.dir().File(name); }
  // Writes a queue file queued `second` seconds after 2026-12-01 10:00:00 local time.
  void Queue(const std::string& name, const std::string& text, int second) {
    // An ASSERT that fails here leaves only this helper, which is why it must return void; the
    // test that called it runs on with the failure recorded.
    ASSERT_TRUE(WriteTextFile(Data(name), text));
    LocalTime time;
    time.year = 2026;
    time.month = 12;
    time.day = 1;
    time.hour = 10;
    // Splitting into minutes and seconds keeps both fields in range up to 3599: 250 becomes
    // 10:04:10.
    time.minute = second / 60;
    time.second = second % 60;
    // The call stands left of && so that the time is set for each file even after an earlier one
    // failed, and `stamped_` stays false once a single call has failed.
    stamped_ = SetFileCreationTime(Data(name), LocalTimeToFileTime(time)) && stamped_;
  }
  // Names are padded to four digits, so the order by name and the order by queue time agree:
  // message 101 is 0101.REQ, queued at 10:01:41. Numbering restarts at 1 on each call, so a second
  // call in one test would write over the first files.
  void QueueSms(unsigned count) {
    for (unsigned i = 1; i <= count; ++i) {
      char name[32];
      snprintf(name, sizeof(name), "Q/%04u.REQ", i);
      Queue(name, SmsFile("+4470000" + std::to_string(i), "text " + std::to_string(i)), static_cast<int>(i));
    }
  }
  // Returns the body alone; tests that check status or header lines call folder_.Get themselves.
  // The query has to bring its own "?".
  std::string Page(const std::string& query = "") const { return AnswerBody(folder_.Get("/ADMIN/Q" + query)); }

  AdminPagesFolder folder_;
  bool stamped_ = true;  // false on a file system without user attributes
};

TEST_F(QueueViewer, PagesByHundred) {
  QueueSms(250);
  struct Case {
    const char* query;
    const char* range;
    int rows;
    const char* firstId;
    const char* prev;  // "" for no link
    const char* next;
  };
  // TopMsg is the zero-based index of the first row. 150 shows 151 to 250 and has no next link
  // because 150 + 100 reaches the total; its previous link goes to 50, not to a multiple of 100.
  // 300 lies past the end and falls back to 200, where the last page of 50 rows starts. An empty
  // value counts as 0.
  const Case cases[] = {
      {"", "Messages 1 - 100 of 250", 100, "0001.REQ", "", "100"},
      {"?TopMsg=100", "Messages 101 - 200 of 250", 100, "0101.REQ", "0", "200"},
      {"?TopMsg=150", "Messages 151 - 250 of 250", 100, "0151.REQ", "50", ""},
      {"?TopMsg=300", "Messages 201 - 250 of 250", 50, "0201.REQ", "100", ""},
      {"?TopMsg=", "Messages 1 - 100 of 250", 100, "0001.REQ", "", "100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string page = Page(c.query);
    EXPECT_NE(page.find(c.range), std::string::npos) << page.substr(0, 600);
    EXPECT_EQ(Count(page, "CLASS=\"QueuedMessage\""), c.rows);
    // An id that is not on the page gives npos, the largest size_t, and so fails this comparison
    // too.
    EXPECT_LT(page.find(std::string("VALUE=\"") + c.firstId + "\""), page.find("CLASS=\"QueuedMessage\"", 1000));
    const size_t prev = page.find("ID=\"PrevPage\"");
    // Comparing the two truth values checks both directions: a link that should be there and one
    // that should not.
    EXPECT_EQ(prev != std::string::npos, c.prev[0] != '\0');
    if (c.prev[0] != '\0') {
      EXPECT_NE(page.find(std::string("/ADMIN/Q?TopMsg=") + c.prev + "\">Previous"), std::string::npos);
    }
    EXPECT_EQ(page.find("ID=\"NextPage\"") != std::string::npos, c.next[0] != '\0');
    if (c.next[0] != '\0') {
      EXPECT_NE(page.find(std::string("/ADMIN/Q?TopMsg=") + c.next + "\">Next"), std::string::npos);
    }
  }
}

TEST_F(QueueViewer, EmptyQueueAndFullFirstPage) {
  const std::string empty = folder_.Get("/ADMIN/Q");
  // The + 4 takes in the blank line, so the whole header is compared and an additional header line
  // would fail the test.
  EXPECT_EQ(empty.substr(0, empty.find("\r\n\r\n") + 4),
            "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\n"
            "Cache-Control: no-cache\r\n\r\n");
  EXPECT_NE(empty.find("Messages 0 - 0 of 0"), std::string::npos);
  EXPECT_EQ(Count(empty, "QueuedMessage"), 0);
  // "@@" encloses the placeholders of the page template, and none may be left in the answer even
  // when there are no rows to fill in.
  EXPECT_EQ(empty.find("@@"), std::string::npos);

  // Exactly one full page is the edge case for the next link: 0 + 100 equals the total, so nothing
  // follows.
  QueueSms(100);
  const std::string full = Page("?TopMsg=0");
  EXPECT_NE(full.find("Messages 1 - 100 of 100"), std::string::npos);
  EXPECT_EQ(full.find("PrevPage"), std::string::npos);
  EXPECT_EQ(full.find("NextPage"), std::string::npos);
}

TEST_F(QueueViewer, OldestFirstAcrossQueuesAndSubFolders) {
  // The files are written in an order other than their age, and the expected order alternates
  // between the two queue folders, so neither writing order nor listing one queue after the other
  // would pass.
  Queue("Q/sub/late.REQ", SmsFile("3", "third"), 30);
  Queue("VASPQ/bulk/0000000A.MMS", "pdu", 20);
  // The .MMS file and its .INI companion make one entry, whose id is the .MMS path below the queue
  // folder with forward slashes.
  Queue("VASPQ/bulk/0000000A.INI", "[Routing]\r\nSenderAddress=vasp\r\n", 20);
  Queue("Q/early.REQ", SmsFile("1", "first"), 10);
  // With second 5 this would be the very first row if it were listed, and the total would be 4.
  Queue("VASPQ/lonely.MMS", "no companion, not listed", 5);
  if (!stamped_) GTEST_SKIP() << "no user attributes on this file system: creation times cannot be set";
  const std::string page = Page();
  EXPECT_NE(page.find("Messages 1 - 3 of 3"), std::string::npos) << page;
  const size_t first = page.find("VALUE=\"early.REQ\"");
  const size_t second = page.find("VALUE=\"bulk/0000000A.MMS\"");
  const size_t third = page.find("VALUE=\"sub/late.REQ\"");
  // This has to be an ASSERT on the last position: with `third` known to be real, the two
  // comparisons below also prove that the other ids were found, since npos is smaller than
  // nothing.
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_NE(page.find("<TD>December 1, 2026 - 10:00</TD>"), std::string::npos);
  EXPECT_EQ(page.find("lonely"), std::string::npos);
}

TEST_F(QueueViewer, VaspRows) {
  std::string seven = "[Routing]\r\nMessageID=m1\r\nSenderAddress=+15550001\r\n\r\n[Recipients]\r\n";
  for (int i = 1; i <= 7; ++i) {
    // Recipients 1 and 2 share the name Alpha, so seven recipients carry six different names, and
    // V7 is the one cut off by the limit of five.
    seven += "Recip" + std::to_string(i) + "=+4479" + std::to_string(i) + "/TYPE=VASP:" +
           (i <= 2 ? std::string("Alpha") : "V" + std::to_string(i)) + "\r\n";
  }
  seven += "[RetryInfo]\r\nRetryCount=3\r\nLastErrorInfo=HTTP <500>\r\n";
  Queue("VASPQ/00000001.MMS", "pdu", 1);
  Queue("VASPQ/00000001.INI", seven, 1);
  Queue("VASPQ/00000002.MMS", "pdu", 2);
  // Five recipients are still written out one by one, where the seven above shrink to a count. The
  // VASP name is all that follows "VASP:", including a second colon, and recipients of another
  // type or without a type add no name.
  Queue("VASPQ/00000002.INI",
        "[Routing]\r\nSenderAddress=s2\r\n[Recipients]\r\nRecip1=a/TYPE=VASP:One:Two\r\nRecip2=b/TYPE=PLMN\r\n"
        "Recip3=c\r\nRecip4=d\r\nRecip5=e\r\n",
        2);
  const std::string page = Page();
  EXPECT_NE(page.find("<TD>+15550001</TD><TD>7 recipients</TD><TD></TD>"), std::string::npos) << page;
  // The retry line, then the VASP names (each once, at most five entries).
  EXPECT_NE(page.find("\r\nRetry -  3 attempt(s) - HTTP &lt;500&gt;<br/>\r\nAlpha,V3,V4,V5,V6\r\n</TD><TD>\r\nMMS Message\r\n"),
            std::string::npos);
  EXPECT_NE(page.find("<TD>s2</TD><TD>a, b, c, d, e</TD>"), std::string::npos);
  EXPECT_NE(page.find("</TD><TD>\r\nOne:Two\r\n</TD>"), std::string::npos);
}

TEST_F(QueueViewer, SmsRows) {
  StringMapInit();
  // The route text is looked up by the file name of the queued message; retried.REQ has no entry,
  // so its line stays empty below.
  ASSERT_TRUE(StringMapAdd("cached.REQ", "*=Modem A"));
  Queue("Q/cached.REQ", SmsFile("111", "<b>hello</b>", "[ErrorDetail]\r\nRetryCount=1\r\n"), 1);
  Queue("Q/retried.REQ", SmsFile("222", "again", "[ErrorDetail]\r\nRetryCount=2\r\n"), 2);
  // With dcs 0 the octets are packed 7-bit characters: E8 holds 68 ("h") plus the lowest bit of
  // "i" on top, and 34 holds the other six bits of 69 ("i").
  Queue("Q/gsm.REQ", SmsFile("333", "E834", "dcs=0\r\nBinary=1\r\n"), 3);
  // Here each character takes two octets, high one first: 0048 is "H" and 00E9 is "é", which the
  // page writes in UTF-8 as C3 A9.
  Queue("Q/ucs2.REQ", SmsFile("444", "004800E9", "dcs=08\r\nBinary=1\r\n"), 4);
  // 8-bit data has no text form, so the hex digits are shown as they are, with the user data
  // header on a line above them.
  Queue("Q/octets.REQ", SmsFile("555", "0102", "dcs=04\r\nBinary=1\r\nUDH=050003010201\r\n"), 5);
  const std::string page = Page();
  // The map is reached through free functions and does not belong to the fixture, so the entry is
  // taken out again as soon as the page has been built.
  StringMapRemove("cached.REQ");
  EXPECT_NE(page.find("<TD>4711</TD><TD>111</TD><TD>alice</TD><TD>\r\nRetry: 1 attempt<br/>\r\n*=Modem A\r\n</TD><TD>\r\n"
                      "&lt;b&gt;hello&lt;/b&gt;\r\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("\r\nRetry: 2 attempts<br/>\r\n\r\n</TD><TD>\r\nagain\r\n"), std::string::npos);
  EXPECT_NE(page.find("<TD>\r\nhi\r\n</TD>"), std::string::npos);
  EXPECT_NE(page.find("<TD>\r\nH\xC3\xA9\r\n</TD>"), std::string::npos);
  EXPECT_NE(page.find("<TD>\r\n050003010201<br/>\r\n0102\r\n</TD>"), std::string::npos);
}

TEST_F(QueueViewer, DeletesOnlyInsideTheQueues) {
  Queue("Q/a.REQ", SmsFile("1", "a"), 1);
  Queue("Q/b.REQ", SmsFile("2", "b"), 2);
  Queue("Q/sub/c.REQ", SmsFile("3", "c"), 3);
  Queue("VASPQ/bulk/0000000B.MMS", "pdu", 4);
  Queue("VASPQ/bulk/0000000B.INI", "[Routing]\r\n", 4);
  Queue("outside.REQ", SmsFile("4", "d"), 5);
  Queue("Q/keep.REQ", SmsFile("5", "e"), 6);
  // Ticked boxes each send a DeleteMsg; one value may also list several ids.
  const std::string answer = folder_.Post(
      "/ADMIN/Q", "DeleteMsg=a.REQ,%20sub%2Fc.REQ&DeleteMsg=bulk%2F0000000b.mms&DeleteMsg=..%2Foutside.REQ"
                  "&DeleteMsg=..%5Coutside.REQ&DeleteMsg=" + std::filesystem::path(Data("outside.REQ")).string() +
                  "&DeleteMsg=missing.REQ&DeleteMsg=sub%2F..%2Fb.REQ&NoUpdate=1");
  EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nOK");
  EXPECT_FALSE(PathExists(Data("Q/a.REQ")));
  EXPECT_FALSE(PathExists(Data("Q/sub/c.REQ")));
  EXPECT_FALSE(PathExists(Data("VASPQ/bulk/0000000B.MMS")));
  EXPECT_FALSE(PathExists(Data("VASPQ/bulk/0000000B.INI")));
  EXPECT_TRUE(PathExists(Data("outside.REQ")));
  EXPECT_TRUE(PathExists(Data("Q/b.REQ")));
  EXPECT_TRUE(PathExists(Data("Q/keep.REQ")));
  // A deletion in the query is carried out before the list is built, so b.REQ is already absent
  // from this same answer and keep.REQ is the only row.
  const std::string page = Page("?DeleteMsg=b.REQ");
  EXPECT_NE(page.find("Messages 1 - 1 of 1"), std::string::npos);
  EXPECT_NE(page.find("VALUE=\"keep.REQ\""), std::string::npos);
}

TEST_F(QueueViewer, AttachmentsOfMmsIn) {
  ASSERT_TRUE(WriteTextFile(Data("MMS-IN/pic.html"), "<script>alert(1)</script>"));
  // %0D%0A decodes to a line break; the content type ends there, so the rest of the value does not
  // become a header line. The two added headers tell a browser to keep to the given type and to
  // run no script from the attachment.
  EXPECT_EQ(folder_.Get("/ADMIN/Q?MMSAttachment=pic.html&MMSContentType=text/html%0D%0ASet-Cookie:%20x=1"),
            "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nX-Content-Type-Options: nosniff\r\n"
            "Content-Security-Policy: sandbox\r\n\r\n<script>alert(1)</script>");
  // Names that contain a path, with either slash, get the same answer as a plain name that does
  // not exist.
  for (const char* name : {"missing.jpg", "..%2FTOLLAN.INI", "%2Fetc%2Fpasswd", "..%5CTOLLAN.INI"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(folder_.Get(std::string("/ADMIN/Q?MMSAttachment=") + name), "HTTP/1.0 404 File Not Found\r\n\r\n");
  }
}

TEST_F(QueueViewer, MissingTemplate) {
  std::filesystem::remove(folder_.ProgramFile("WEBADMIN/MSGQ.HTM"));
  EXPECT_EQ(folder_.Get("/ADMIN/Q/"), "HTTP/1.0 404 File Not Found\r\n\r\n");
}

TEST_F(QueueViewer, DateTextsAndSlashes) {
  // The seconds are dropped, and the day loses its leading zero while the hour keeps it.
  EXPECT_EQ(FormatListDateTime("2026-01-05 07:08:09"), "January 5, 2026 - 07:08");
  std::string id = "sub\\x.REQ";
  // Both functions change the string in place, so the second call works on the result of the
  // first.
  SlashesToForward(id);
  EXPECT_EQ(id, "sub/x.REQ");
  SlashesToBackslash(id);
  EXPECT_EQ(id, "sub\\x.REQ");
}

}  // namespace
