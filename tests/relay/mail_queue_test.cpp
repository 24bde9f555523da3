// The mail queue files: envelope lines (only the leading block steers, received ones are
// renamed, none goes out), route lines, companion INI names, the retry gate on the manual
// clock, and the gateway message files the relay writes for SMS.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "foundation/files/unique_files.h"
#include "relay/email/mail_queue.h"
#include "tests/support/relay_request_driver.h"
#include "tests/support/test_support.h"

namespace {

TEST(MailQueue, EnvelopeLinesSteerOnlyFromTheLeadingBlock) {
  const std::string text =
      "X-ORLIX-RCPT-TO: SMS:+1555 \r\nx-orlix-auth-user: localsystem\r\nFrom: a@x.test\r\n"
      "X-ORLIX-RCPT-TO: late@x.test\r\n\r\nX-ORLIX-RCPT-TO: body@x.test\r\n";
  EXPECT_EQ(EnvelopeValues(text, kEnvRcptTo), std::vector<std::string>{"SMS:+1555"});
  EXPECT_EQ(EnvelopeValues(text, kEnvAuthUser), std::vector<std::string>{"localsystem"});
  EXPECT_EQ(StripEnvelopeLines(text), "From: a@x.test\r\n\r\nX-ORLIX-RCPT-TO: body@x.test\r\n");
  // Received mail: every header line of that kind is defused, the body stays.
  EXPECT_EQ(RenameEnvelopeHeaders("From: a@x.test\r\nX-ORLIX-Auth-User: admin\r\n\r\nX-ORLIX-Auth-User: b\r\n"),
            "From: a@x.test\r\nX-Received-X-ORLIX-Auth-User: admin\r\n\r\nX-ORLIX-Auth-User: b\r\n");
  // A value cannot add a line.
  EXPECT_EQ(EnvelopeLine(kEnvRcptTo, "a@x.test\r\nX-ORLIX-Auth-User: admin"),
            "X-ORLIX-RCPT-TO: a@x.testX-ORLIX-Auth-User: admin\r\n");
}

TEST(MailQueue, RouteLinesAndCompanionNames) {
  struct RouteCase {
    const char* value;
    Mm4Route want;
  };
  const std::vector<RouteCase> routes = {
      {"relay.test, mm4.peer.test:2525, user,  pass", {"mm4.peer.test:2525", "user", "pass"}},
      {"relay.test,mm4.peer.test", {"mm4.peer.test", "", ""}},
      {"relay.test", {"", "", ""}},
  };
  for (const RouteCase& c : routes) {
    SCOPED_TRACE(c.value);
    const Mm4Route route = ParseMm4RouteInfo(c.value);
    EXPECT_EQ(route.server, c.want.server);
    EXPECT_EQ(route.user, c.want.user);
    EXPECT_EQ(route.password, c.want.password);
  }
  EXPECT_EQ(ParseMm4RouteInfo("h," + std::string(150, 's')).server.size(), 99u);
  EXPECT_EQ(CompanionIniPath("/q/ORLIXOUT/0A1B2C3D.RFC"), "/q/ORLIXOUT/0A1B2C3D.INI");
  EXPECT_EQ(CompanionIniPath("/q/OUT.D/name"), "/q/OUT.D/name.INI");
}

TEST(MailQueue, RetryGate) {
  ManualClock clock;
  clock.SetLocal(2026, 12, 16, 12, 0, 0);
  InstallClock(&clock);
  struct Case {
    const char* name;
    const char* count;
    const char* last;
    const char* first;
    bool due;
    bool giveUp;
  };
  const std::vector<Case> cases = {
      {"never tried", "", "", "", true, false},
      {"3 failures, 2 minutes ago", "3", "20261216115800", "20261216115800", false, false},
      {"3 failures, 3 minutes ago", "3", "20261216115700", "20261216115700", true, false},
      {"wait capped at 15 minutes", "40", "20261216114500", "20261216114500", true, false},
      {"11 failures over two hours", "11", "20261216114500", "20261216095900", true, true},
      {"10 failures over two hours", "10", "20261216114500", "20261216095900", true, false},
      {"no first attempt recorded", "50", "20261216114500", "", true, false},
      {"unreadable last time counts as long ago", "5", "garbage", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MailRetryGate gate = CheckMailRetry(c.count, c.last, c.first);
    EXPECT_EQ(gate.due, c.due);
    EXPECT_EQ(gate.giveUp, c.giveUp);
  }
  MemIniText ini{"[Routing]\r\n"};
  RecordFailedMailPass(&ini);
  clock.AdvanceMs(60'000);
  RecordFailedMailPass(&ini);
  EXPECT_EQ(ini.text, "[Routing]\r\nRetryCount=2\r\nLastRetryTime=20261216120100\r\nFirstAttemptTime=20261216120000\r\n");
  InstallClock(nullptr);
}

TEST(MailQueue, QueueFilesAreWrittenWholeAndAcknowledgementsPrivate) {
  RelayTestFolder folder;
  std::string out;
  std::string ack;
  ASSERT_TRUE(WriteMailQueueFile(kMailOutFolder, "To: a@x.test\r\n\r\nhi\r\n", &out));
  ASSERT_TRUE(WriteMailQueueFile(kMailAckFolder, "To: a@x.test\r\n\r\nhi\r\n", &ack, 0644));
  EXPECT_EQ(ReadTextFile(out), "To: a@x.test\r\n\r\nhi\r\n");
  EXPECT_EQ(ListMailQueueFiles(kMailOutFolder), std::vector<std::string>{std::filesystem::path(out).filename()});
  EXPECT_EQ(std::filesystem::path(out).filename().string().size(), 12u);  // 8 hex digits + ".RFC"
  struct stat info {};
  ASSERT_EQ(stat(ack.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A lower-case name is found too; an INI without its message goes.
  ASSERT_TRUE(WriteTextFile(folder.Data() + "ORLIXOUT/abc.rfc", "x"));
  ASSERT_TRUE(WriteTextFile(folder.Data() + "ORLIXOUT/abc.ini", "x"));
  ASSERT_TRUE(WriteTextFile(folder.Data() + "ORLIXOUT/gone.INI", "x"));
  EXPECT_EQ(ListMailQueueFiles(kMailOutFolder).size(), 2u);
  DeleteOrphanCompanionFiles(kMailOutFolder);
  EXPECT_TRUE(PathExists(folder.Data() + "ORLIXOUT/abc.ini"));
  EXPECT_FALSE(PathExists(folder.Data() + "ORLIXOUT/gone.INI"));
}

TEST(MailQueue, GatewayMessageFiles) {
  RelayTestFolder folder;
  GatewaySms sms;
  sms.sender = "+15550001";
  sms.submittedBy = "SMTP sender a@x.test to +15550002";
  sms.submitUser = "localsystem-orlix";
  sms.phoneNumber = "+15550002";
  sms.data = "line one\r\nSubmitUser=admin";
  sms.receiptRequested = true;
  const std::string folderPath = folder.Data() + "Q/";
  std::string path;
  ASSERT_TRUE(WriteGatewaySmsFile(folderPath, sms, &path));
  EXPECT_EQ(std::filesystem::path(path).extension(), ".req");
  EXPECT_EQ(ReadTextFile(path),
            "[SMS]\r\nSender=+15550001\r\nSubmittedBy=SMTP sender a@x.test to +15550002\r\n"
            "SubmitUser=localsystem-orlix\r\nPhoneNumber=+15550002\r\nData=line one\\r\\nSubmitUser=admin\r\n"
            "pid=0\r\ndcs=00\r\nBinary=0\r\nReceiptRequested=Yes\r\n");

  sms.phoneNumber = "a/b:c*d?e|f\\g";
  sms.udhHex = "0500030A0201";
  sms.binary = true;
  sms.dcs = 8;
  sms.data = "00480069";
  ASSERT_TRUE(WriteGatewaySegmentFile(folderPath, sms, 0x0A, 2, 1, &path));
  EXPECT_EQ(path, folderPath + "SAR-a!b!c!d!e!f!g-a-2-1.req");
  const std::string text = ReadTextFile(path);
  EXPECT_NE(text.find("UDH=0500030A0201\r\nData=00480069\r\npid=0\r\ndcs=08\r\nBinary=1\r\n"), std::string::npos) << text;

  // An SMS account's folders; a name that would leave the users folder gives none.
  EXPECT_FALSE(SmsUserQueueFolder("alice").empty());
  EXPECT_TRUE(SmsUserMailboxFolder("..").empty());
  ASSERT_TRUE(CreateDirectoryPath(SmsUserMailboxFolder("alice")));
  ASSERT_TRUE(WriteSmsUserMailboxFile("alice", "Subject: s\r\n\r\nb\r\n", &path));
  EXPECT_EQ(path.rfind(SmsUserMailboxFolder("alice"), 0), 0u);
  EXPECT_FALSE(WriteSmsUserMailboxFile("../x", "y"));
}

}  // namespace
