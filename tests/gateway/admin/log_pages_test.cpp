// The log pages of /ADMIN: downloads confined to the log folders, the list of logs, the event
// log newest first with "Clear", and the activity page's cookie filters over the daily logs.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "foundation/log/event_log.h"
#include "platform/clock/clock.h"
#include "tests/support/admin_pages_folder.h"

namespace {

// Every test gets its own program folder and a clock that stands still until moved, so the dated
// file names and time stamps below can be written as literals.
class LogPages : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown still runs, so it must cope with a
    // clock that was not installed yet.
    ASSERT_TRUE(folder_.ok());
    SetEventSyslogForTest(false);
    clock_.SetLocal(2026, 1, 15, 10, 30, 0);
    InstallClock(&clock_);
    std::error_code error;
    std::filesystem::create_directories(Log(""), error);
  }
  void TearDown() override {
    // The installed pointer refers to a member of this fixture, which is destroyed right after
    // TearDown; leaving it in place would let the next test read a dead clock.
    InstallClock(nullptr);
    SetEventSyslogForTest(true);
  }
  // An empty name gives the LOGS folder itself, which is how SetUp creates it.
  std::string Log(const std::string& name) const { return folder_.dir().File("LOGS/" + name); }

  AdminPagesFolder folder_;
  ManualClock clock_;
};

TEST_F(LogPages, DownloadsStayInTheLogFolders) {
  ASSERT_TRUE(WriteTextFile(Log("SMSOUT-20260115.LOG"), "line one\r\n"));
  ASSERT_TRUE(WriteTextFile(Log("SMSIN-20260115.LOG"), ""));
  // This file exists one level above LOGS and has the right extension, so only the folder rule can
  // keep "..%2Fsecret.LOG" from being served.
  ASSERT_TRUE(WriteTextFile(folder_.dir().File("secret.LOG"), "outside"));
  // The lower-case name finds the upper-case file. The length 10 is the 8 characters of "line one"
  // plus CR and LF.
  EXPECT_EQ(folder_.Get("/ADMIN/LOGFILES?LogFile=smsout-20260115.log"),
            "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: "
            "no-cache\r\nConnection: close\r\nContent-Length: 10\r\n\r\nline one\r\n");
  // An empty log is answered with a 7-character text instead of an empty body, hence the
  // Content-Length of 7 below.
  EXPECT_EQ(AnswerBody(folder_.Get("/ADMIN/LOGFILES?LogFile=SMSIN-20260115.LOG")), "(Empty)");
  EXPECT_NE(folder_.Get("/ADMIN/LOGFILES?LogFile=SMSIN-20260115.LOG").find("Content-Length: 7\r\n"), std::string::npos);
  // A refused name gets the list page, not an error status. The last name differs from an existing
  // log only in its extension.
  for (const char* name : {"..%5Cx.LOG", "..%2Fsecret.LOG", "%2Fetc%2Fpasswd", "..", "SMSOUT-20260115.TXT"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(folder_.Get(std::string("/ADMIN/LOGFILES?LogFile=") + name).find("<H1>Log Files</H1>"),
              std::string::npos);
  }
}

TEST_F(LogPages, LogListLinksEveryLog) {
  ASSERT_TRUE(WriteTextFile(Log("SMSOUT-20260115.LOG"), "x"));
  // The space and "&" need two encodings: %20 and %26 inside the link, &amp; in the visible text.
  ASSERT_TRUE(WriteTextFile(Log("SMS OUT&1.LOG"), "x"));
  ASSERT_TRUE(WriteTextFile(Log("OTHER.LOG"), "x"));
  const std::string page = folder_.Get("/ADMIN/LOGFILES");
  EXPECT_NE(page.find("<LI><A HREF=\"/ADMIN/LOGFILES?LogFile=SMSOUT-20260115.LOG\">SMSOUT-20260115.LOG</A></LI>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("LogFile=SMS%20OUT%261.LOG\">SMS OUT&amp;1.LOG</A>"), std::string::npos);
  EXPECT_EQ(page.find("OTHER.LOG"), std::string::npos);
  EXPECT_EQ(page.find("UserStatsEntry"), std::string::npos);
}

TEST_F(LogPages, EventLogNewestFirstAndClear) {
  ASSERT_TRUE(WriteEventLogEntry("SarvoSMS", kEventError, "first <b>"));
  // "first" keeps the 10:30 stamp while the later entries share 10:31:00, so "third" before
  // "second" depends on the order of writing, not on the time.
  clock_.SetLocal(2026, 1, 15, 10, 31, 0);
  ASSERT_TRUE(WriteEventLogEntry("ORLIX", kEventWarning, "not ours"));
  ASSERT_TRUE(WriteEventLogEntry("SarvoSMS", kEventWarning, "second"));
  ASSERT_TRUE(WriteEventLogEntry("SarvoSMS", kEventInformation, "third"));
  const std::string page = folder_.Get("/ADMIN/EVENTLOG");
  EXPECT_EQ(page.substr(0, page.find("\r\n\r\n") + 4),
            "HTTP/1.0 200 OK\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache\r\n"
            "Content-Type: text/html\r\n\r\n");
  const std::string body = AnswerBody(page);
  EXPECT_EQ(body.find("\r\n"), std::string::npos);  // template lines without line ends
  EXPECT_NE(body.find("<UL><LI>2026-01-15 10:31:00 - Info: third</LI><LI>2026-01-15 10:31:00 - Warning: second</LI>"
                      "<LI>2026-01-15 10:30:00 - Error: first &lt;b&gt;</LI></UL>"),
            std::string::npos)
      << body;
  EXPECT_EQ(body.find("not ours"), std::string::npos);
  EXPECT_EQ(AnswerBody(folder_.Post("/ADMIN/EVENTLOG", "Clear=Clear")).find("<LI>"), std::string::npos);
  // The file is read as well because the page leaves out other sources' entries and could look
  // empty while they remain.
  EXPECT_EQ(ReadTextFile(Log("EVENTLOG.LOG")), "");
}

TEST_F(LogPages, ActivityCookieFilters) {
  ASSERT_TRUE(WriteTextFile(Log("SMSOUT-20260115.LOG"),
                            "2026-01-15 10:05:00,447700,hello\r\n2026-01-15 09:59:00,1234,other\r\n"));
  ASSERT_TRUE(WriteTextFile(Log("SMSIN-20260115.LOG"), "2026-01-15 10:10:00,447711,hi\r\n"));
  ASSERT_TRUE(WriteTextFile(Log("SMSWEB-20260115.LOG"), "2026-01-15 10:20:00,447722,<script>\r\nno comma here\r\n"));
  // These lines carry their kind in the second field; for the SMS logs the page derives it from
  // the file name, such as SMSSubmit for SMSWEB.
  ASSERT_TRUE(WriteTextFile(Log("ORLIX-20260115.LOG"),
                            "2026-01-15 10:01:00,MMSOUT,447733\r\n2026-01-15 10:02:00,MMSRETRIEVE,447744\r\n"));
  ASSERT_TRUE(WriteTextFile(Log("SMSOUT-20260101.LOG"), "2026-01-01 10:00:00,447799,too old\r\n"));
  const std::string all = AnswerBody(folder_.Get("/ADMIN/ACTIVITY"));
  // Rows of four files are merged by time: the 10:02 and 10:01 rows of one file land between the
  // 10:05 and 09:59 rows of another.
  EXPECT_NE(all.find("<LI>2026-01-15 10:20:00,SMSSubmit,447722,&lt;script&gt;</LI><LI>2026-01-15 10:10:00,SMSIn,447711,"
                     "hi</LI><LI>2026-01-15 10:05:00,SMSOut,447700,hello</LI><LI>2026-01-15 10:02:00,MMSRETRIEVE,"
                     "447744</LI><LI>2026-01-15 10:01:00,MMSOUT,447733</LI><LI>2026-01-15 09:59:00,SMSOut,1234,other"
                     "</LI></UL>"),
            std::string::npos)
      << all;
  EXPECT_EQ(all.find("too old"), std::string::npos);
  // The listed kinds are hidden, which drops 447711 (smsin) and 447744 (mmsretrieve);
  // "logfilter+447" keeps rows containing 447, which drops 1234. Three of the six rows remain. The
  // cookies around it must not disturb the parsing.
  const std::string filtered = AnswerBody(folder_.Get(
      "/ADMIN/ACTIVITY", "admin", "secret", "Cookie: a=b; recentactivityfilter=smsin-mmsretrieve-logfilter+447--; c=d\r\n"));
  EXPECT_NE(filtered.find("<UL><LI>2026-01-15 10:20:00,SMSSubmit,447722,&lt;script&gt;</LI><LI>2026-01-15 10:05:00,"
                          "SMSOut,447700,hello</LI><LI>2026-01-15 10:01:00,MMSOUT,447733</LI></UL>"),
            std::string::npos)
      << filtered;
}

}  // namespace
