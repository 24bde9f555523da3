// The four activity logs: line layout, details and their order, content conversion, day
// files on the manual clock, and that no field can add a line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "foundation/log/activity_logs.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/files/spool_directories.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/test_support.h"

namespace {

// Any failure of stat counts as absent, so a missing parent folder gives false just as a missing
// file does.
bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// Lines of a CRLF file; a bare CR or LF inside a line shows up as a broken line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A line end that closes the text adds no empty last entry, and empty text gives no lines at
  // all. For example "a\r\nb\n" becomes "a" and "b<bare line break>".
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no line end>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    // At the last character compare sees only one byte, so a lone CR that ends the text is also
    // marked as a bare break instead of passing for half of a CRLF.
    if (text.compare(end, 2, "\r\n") != 0) lines.back() += "<bare line break>";
    start = text.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
  }
  return lines;
}

// A fresh data folder with a connection section whose RouteName is "RouteA", default
// options and a manual clock at 2025-03-05 10:00:00 local time.
class ActivityLog : public ::testing::Test {
 protected:
  // The data folder is set up first because the settings and the log folder asked for at the end
  // depend on it. A failed assertion here makes gtest skip the test body, while TearDown still
  // runs.
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\n[SMPP - a]\r\nRouteName=RouteA\r\n"));
    options_ = std::make_shared<GatewayOptions>();
    Publish();
    clock_.SetLocal(2025, 3, 5, 10, 0, 0);
    InstallClock(&clock_);
    logs_ = LogDirectory();
  }

  // Network folder, logs, options and clock are process-wide, so each is put back for the next
  // test. The clock in particular was installed by address and clock_ dies with the fixture.
  void TearDown() override {
    SetNetworkFolderForTest("");
    CloseSMSOutLog();
    CloseSMSInLog();
    CloseSMSWebLog();
    CloseUserSMSLog();
    PublishGatewayOptions(nullptr);
    InstallClock(nullptr);
  }

  // Publishes a copy, so a change to options_ has no effect on the loggers until this is called
  // again. Tests therefore edit options_ first and then publish.
  void Publish() { PublishGatewayOptions(std::make_shared<GatewayOptions>(*options_)); }

  // The result is joined directly with a file name, so it has to end in a separator. The check is
  // an EXPECT because gtest's fatal assertions work only in functions that return void.
  std::string UserLogFolder(const char* account) {
    char folder[kQuillonPathSize];
    EXPECT_TRUE(GetUserLogDirectory(folder, account));
    return folder;
  }

  // Reads the whole file anew on each call, so a test can look at a log before and after a further
  // write. The name includes the day, as in "SMSOUT-20250305.LOG".
  std::vector<std::string> Log(const std::string& name) { return Lines(ReadTextFile(logs_ + name)); }

  // A plain outbound line with the given message.
  void Out(bool binary, unsigned pid, unsigned dcs, const char* udh, const char* content) {
    // The four nulls are the submitting user, the message id, the sender and the route. Null
    // leaves each of them out, so the details of the line come from the message alone.
    WriteSMSOutLog("ID1", "web", "+15550001", "OK -- SMPP - a", binary, pid, dcs, udh, content,
                   nullptr, nullptr, nullptr, nullptr);
  }

  TempDir dir_;
  ManualClock clock_;
  // The test's own working copy of the options; the loggers see what Publish last copied from it.
  std::shared_ptr<GatewayOptions> options_;
  std::string logs_;
};

TEST_F(ActivityLog, DataCodingTests) {
  struct Case {
    unsigned dcs;
    bool defaultAlphabet, unicode;
  };
  // Below 0x40 bits 2 and 3 decide: 00 and 11 give the default alphabet, 10 gives Unicode and 01
  // neither. So 0x18 is Unicode and 0x35 is neither. In the 0xF0 group a set bit 2 means neither,
  // which is why 0xF8 still counts as default alphabet. 0x108 is judged by its low byte 08.
  const Case cases[] = {
      {0x00, true, false},  {0x04, false, false}, {0x08, false, true},  {0x0C, true, false},
      {0x10, true, false},  {0x18, false, true},  {0x20, true, false},  {0x35, false, false},
      {0x40, false, false}, {0x48, false, true},  {0x80, false, false}, {0xBF, false, false},
      {0xC0, true, false},  {0xDF, true, false},  {0xE0, false, true},  {0xEF, false, true},
      {0xF0, true, false},  {0xF4, false, false}, {0xF6, false, false}, {0xF8, true, false},
      {0xFF, false, false}, {0x108, false, true},  // the byte counts
  };
  for (const Case& c : cases) {
    // The code is streamed in hex so that a failure names the row the way the table writes it.
    EXPECT_EQ(IsDCSDefaultAlphabet(c.dcs), c.defaultAlphabet) << std::hex << c.dcs;
    EXPECT_EQ(IsDCSUnicode(c.dcs), c.unicode) << std::hex << c.dcs;
  }
}

TEST_F(ActivityLog, MessagesAsLogged) {
  struct Case {
    const char* what;
    bool binary;
    unsigned pid, dcs;
    const char* udh;
    std::string content;
    std::string details;  // after the four fields
  };
  const std::string longText(1100, 'x');
  // Text is cut at 1024 bytes, which here would fall between the two bytes of the last character.
  // The whole character has to go, leaving 1023 bytes rather than half a UTF-8 sequence.
  const std::string cutInCharacter = std::string(1023, 'y') + "\xC3\xA9";  // é at 1023..1024
  // The first row is packed 7-bit text. The low seven bits of E8 are 68, "h"; its top bit becomes
  // the lowest bit of the next character, and with the low six bits of 32 that makes 65, "e". A
  // PID or DCS of zero is not shown, and 0x17F shows as 7F.
  const Case cases[] = {
      {"7-bit binary as text", true, 0, 0x00, nullptr, "E8329BFD06", ",Text=\"hello\""},
      {"UCS-2 binary as text", true, 0, 0x08, nullptr, "00480065006C006C006F",
       ",DCS=8;Text=\"Hello\""},
      {"8-bit stays binary", true, 0, 0xF6, nullptr, "0102FF", ",Binary=1;DCS=F6;Data=0102FF"},
      {"pid 0 dcs 0 show neither", false, 0, 0, nullptr, "hi", ",Text=\"hi\""},
      {"pid low byte", false, 0x17F, 0, nullptr, "hi", ",PID=7F;Text=\"hi\""},
      {"binary with header", true, 0x41, 0xF5, "0500030A0201", "4142",
       ",Binary=1;PID=41;DCS=F5;UDH=0500030A0201;Data=4142"},
      {"no content", false, 0, 0, nullptr, "", ""},
      {"line break escaped", false, 0, 0, nullptr, "a\r\nb\rc\nd",
       ",Text=\"a\\r\\nb\\rc\\nd\""},
      {"long text cut", false, 0, 0, nullptr, longText,
       ",Text=\"" + std::string(1024, 'x') + "\""},
      {"cut keeps characters whole", false, 0, 0, nullptr, cutInCharacter,
       ",Text=\"" + std::string(1023, 'y') + "\""},
      {"UTF-8 text kept", false, 0, 0, nullptr, "\xE2\x82\xAC 5", ",Text=\"\xE2\x82\xAC 5\""},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    Out(c.binary, c.pid, c.dcs, c.udh, c.content.c_str());
    // A row's details bring their own leading comma, so the row without content expects a line
    // that stops right after the status field.
    expected.push_back("2025-03-05 10:00:00,ID1,web,+15550001,OK -- SMPP - a" + c.details);
  }
  const std::vector<std::string> lines = Log("SMSOUT-20250305.LOG");
  // Fatal on purpose: the loop below pairs lines with cases by index and must not run past the end
  // of a shorter file.
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << cases[i].what;
}

TEST_F(ActivityLog, OutboundDetailsInOrder) {
  // The arguments come as user, message id, sender, route, but the line shows user, route, sender,
  // message id and then the text. The order in the file is fixed by the logger, not by the call.
  WriteSMSOutLog("ID2", "smpp", "+1", "OK -- SMPP - a", false, 0, 0, nullptr, "t", "bob", "77",
                 "+2", "RouteA");
  // Empty strings for user, message id and content are left out like null ones, so Sender is the
  // only detail and no stray separators appear.
  WriteSMSOutLog("ID3", "smpp", "+1", "ERROR -- busy", false, 0, 0, nullptr, "", "", "", "+2",
                 nullptr);
  EXPECT_EQ(Log("SMSOUT-20250305.LOG"),
            (std::vector<std::string>{
                "2025-03-05 10:00:00,ID2,smpp,+1,OK -- SMPP - a,SubmitUser=bob;"
                "SMSCRouteName=RouteA;Sender=+2;SMSCMsgId=77;Text=\"t\"",
                "2025-03-05 10:00:00,ID3,smpp,+1,ERROR -- busy,Sender=+2"}));
}

TEST_F(ActivityLog, InboundLineNamesTheConnectionsRoute) {
  // The route comes from the settings section named like the connection. "SMPP - a" has one and
  // gets SMSCRouteName; "SMPP - b" below has none, so its line goes without. Unlike in the
  // outbound log, the message content stands before the route and the recipient.
  WriteSMSInLog("+1555", "SMPP - a", "+4400", false, 0, 0, nullptr, "hi", "r1", "r0");
  WriteSMSInLog("+1555", "SMPP - b", "+4400", true, 0, 0xF6, nullptr, "FF", nullptr, nullptr);
  // With everything but the sender null, the connection is still a field of its own, so the line
  // ends with its comma and an empty value.
  WriteSMSInLog("+1555", nullptr, nullptr, false, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Log("SMSIN-20250305.LOG"),
            (std::vector<std::string>{
                "2025-03-05 10:00:00,+1555,SMPP - a,Text=\"hi\";SMSCRouteName=RouteA;Recip=+4400;"
                "SMSCReceiptMsgId=r1;SMSCReceiptMsgIdOrig=r0",
                "2025-03-05 10:00:00,+1555,SMPP - b,Binary=1;DCS=F6;Data=FF;Recip=+4400",
                "2025-03-05 10:00:00,+1555,"}));
}

TEST_F(ActivityLog, WebLine) {
  // Here Recip and Sender come before the text, whereas the inbound log puts its recipient after
  // it.
  WriteSMSWebLog("127.0.0.1", "bob", "MSG1", "Text", "+4400", false, 0, 0, nullptr, "hi", "+1");
  EXPECT_EQ(Log("SMSWEB-20250305.LOG"),
            (std::vector<std::string>{
                "2025-03-05 10:00:00,127.0.0.1,bob,MSG1,Text,Recip=+4400;Sender=+1;Text=\"hi\""}));
}

// On a network share another machine's append is not atomic with ours: the writer waits
// while that machine holds the file's first byte, then writes after its lines.
TEST_F(ActivityLog, SharedLogsOnANetworkShareWaitForTheOtherMachinesAppend) {
  const std::string path = logs_ + "SMSWEB-20250305.LOG";
  // The file has to exist before the writer starts, so that the lock can already be held on the
  // very file the writer will append to.
  ASSERT_TRUE(WriteTextFile(path, ""));
  // Makes the test's own data folder count as a network share, which is what turns on the waiting
  // under test.
  SetNetworkFolderForTest(dir_.path());
  UniqueFd other(open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
  ASSERT_GE(other.Get(), 0);
  // Holder and writer live in one process, so this works only with a lock that belongs to the open
  // file. A lock owned by the process would not keep the writer thread out.
  ASSERT_TRUE(LockFileRange(other.Get(), 0, 1));
  std::atomic<bool> written{false};
  std::thread writer([&] {
    WriteSMSWebLog("127.0.0.1", "bob", "MSG1", "Text", "+4400", false, 0, 0, nullptr, "mine", "+1");
    written = true;
  });
  // Not written while the other machine holds the lock (its retries sleep on the manual clock).
  for (int i = 0; i < 50 && !written; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The poll above gives the writer up to 50 times 2 ms to write too early, and stops sooner if it
  // does. After that the file must still be empty.
  EXPECT_EQ(ReadTextFile(path), "");
  const std::string theirs = "2025-03-05 09:59:59,other machine\r\n";
  ASSERT_EQ(write(other.Get(), theirs.data(), theirs.size()), static_cast<ssize_t>(theirs.size()));
  ASSERT_TRUE(UnlockFileRange(other.Get(), 0, 1));
  // The clock has to be moved again and again, because the writer sleeps on it between retries and
  // would not wake from real time passing. Each round allows 100 ms of manual time.
  while (!written) {
    clock_.AdvanceMs(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  writer.join();
  // Reset only after the join, so the writer sees the folder as a network share during its whole
  // append.
  SetNetworkFolderForTest("");
  EXPECT_EQ(Log("SMSWEB-20250305.LOG"),
            (std::vector<std::string>{
                "2025-03-05 09:59:59,other machine",
                "2025-03-05 10:00:00,127.0.0.1,bob,MSG1,Text,Recip=+4400;Sender=+1;Text=\"mine\""}));
}

TEST_F(ActivityLog, PerAccountLine) {
  // In this log the text has no quotes, though its line breaks are escaped as elsewhere. Sender
  // leads the details, and Binary=1 comes last instead of first.
  WriteUserSMSLog("Bob", "SMSSubmit", "+4400", "MSG1", "Text", "x", false, 0, 0, nullptr,
                  "a\r\nb", "+1");
  WriteUserSMSLog("Bob", "SMSReceive", "+4400", "MSG2", "Binary", "x", true, 0x41, 0xF6,
                  "050003", "FF", "+1");
  // Binary content in a Unicode coding is shown as text: 0041 becomes "A", and the Binary=1 mark
  // is dropped with it.
  WriteUserSMSLog("Bob", "SMSSubmit", "+4400", "MSG3", "Binary", "x", true, 0, 0x08, nullptr,
                  "0041", nullptr);
  EXPECT_EQ(Lines(ReadTextFile(UserLogFolder("Bob") + "SMS-20250305.LOG")),
            (std::vector<std::string>{
                "2025-03-05 10:00:00,Bob,SMSSubmit,+4400,MSG1,Text,x,Sender=+1;Text=a\\r\\nb",
                "2025-03-05 10:00:00,Bob,SMSReceive,+4400,MSG2,Binary,x,Sender=+1;PID=41;DCS=F6;"
                "UDH=050003;Data=FF;Binary=1",
                "2025-03-05 10:00:00,Bob,SMSSubmit,+4400,MSG3,Binary,x,DCS=8;Text=A"}));
}

TEST_F(ActivityLog, StampsFileNamesAndHexDetailsKeepTheirWidths) {
  // One-digit fields get their leading zero; PID and DCS show the low byte without one.
  clock_.SetLocal(2031, 1, 2, 3, 4, 5);
  // 0x101 keeps only its low byte 01 and prints as PID=1, not 01; 0x1F4 prints as DCS=F4 in the
  // same way.
  WriteSMSWebLog("127.0.0.1", "bob", "MSG1", "Binary", "+4400", true, 0x101, 0x1F4, nullptr, "AB",
                 "+1");
  WriteSMSOutLog("MSG1", "web", "+4400", "OK", true, 0x2A, 0x1F4, "0003", "AB", nullptr, nullptr,
                 nullptr, nullptr);
  // The text fields after the account are written in the order given, whatever they hold. 0x0F is
  // the one-digit case here and prints as PID=F.
  WriteUserSMSLog("bob", "SMSSubmit", "+4400", "127.0.0.1", "MSG1", "Binary", true, 0x0F, 0xF4,
                  nullptr, "AB", "+1");
  // The widest date and time, with two digits in every field. The new day also moves the web log
  // to a second file, so both stamps can be checked apart.
  clock_.SetLocal(2031, 12, 31, 23, 59, 59);
  WriteSMSWebLog("127.0.0.1", "bob", "MSG2", "Text", "+4400", false, 0, 0, nullptr, "hi", "+1");
  EXPECT_EQ(Log("SMSWEB-20310102.LOG"),
            (std::vector<std::string>{
                "2031-01-02 03:04:05,127.0.0.1,bob,MSG1,Binary,Recip=+4400;Sender=+1;Binary=1;PID=1;"
                "DCS=F4;Data=AB"}));
  EXPECT_EQ(Log("SMSOUT-20310102.LOG"),
            (std::vector<std::string>{
                "2031-01-02 03:04:05,MSG1,web,+4400,OK,Binary=1;PID=2A;DCS=F4;UDH=0003;Data=AB"}));
  EXPECT_EQ(Lines(ReadTextFile(UserLogFolder("bob") + "SMS-20310102.LOG")),
            (std::vector<std::string>{"2031-01-02 03:04:05,bob,SMSSubmit,+4400,127.0.0.1,MSG1,Binary,"
                                      "Sender=+1;PID=F;DCS=F4;Data=AB;Binary=1"}));
  EXPECT_EQ(Log("SMSWEB-20311231.LOG"),
            (std::vector<std::string>{
                "2031-12-31 23:59:59,127.0.0.1,bob,MSG2,Text,Recip=+4400;Sender=+1;Text=\"hi\""}));
}

TEST_F(ActivityLog, PerAccountLineIsBounded) {
  // 6000 hex digits stand for 3000 bytes. The limit of 2048 covers the whole line with stamp,
  // fields and line end, so the data must be shortened.
  const std::string data(6000, 'A');
  WriteUserSMSLog("bob", "SMSSubmit", "+1", "", "", "", true, 0, 0xF6, nullptr, data.c_str(), "");
  const std::string text = ReadTextFile(UserLogFolder("bob") + "SMS-20250305.LOG");
  EXPECT_LE(text.size(), 2048u);
  EXPECT_EQ(Lines(text).size(), 1u);
}

TEST_F(ActivityLog, ExcludedDetails) {
  // With this option the outbound line ends after its four fields. The per-account line still
  // keeps Sender and Binary=1 and loses only PID, DCS, UDH and Data.
  options_->excludeSmsDetailsFromLog = true;
  Publish();
  Out(true, 0x41, 0xF6, "050003", "FF");
  WriteUserSMSLog("bob", "SMSSubmit", "+4400", "MSG1", "Binary", "x", true, 0x41, 0xF6, "050003",
                  "FF", "+1");
  EXPECT_EQ(Log("SMSOUT-20250305.LOG"),
            (std::vector<std::string>{"2025-03-05 10:00:00,ID1,web,+15550001,OK -- SMPP - a"}));
  EXPECT_EQ(Lines(ReadTextFile(UserLogFolder("bob") + "SMS-20250305.LOG")),
            (std::vector<std::string>{
                "2025-03-05 10:00:00,bob,SMSSubmit,+4400,MSG1,Binary,x,Sender=+1;Binary=1"}));
}

TEST_F(ActivityLog, DisabledLogsWriteNothing) {
  options_->disableOutLog = true;
  options_->disableInLog = true;
  options_->disableWebLog = true;
  options_->disableUserLog = true;
  // All four switches take effect together with this one call; the writes after it must not even
  // create a file.
  Publish();
  Out(false, 0, 0, nullptr, "x");
  WriteSMSInLog("+1", "SMPP - a", "+2", false, 0, 0, nullptr, "x", nullptr, nullptr);
  WriteSMSWebLog("a", "b", "c", "d", "+2", false, 0, 0, nullptr, "x", "+1");
  WriteUserSMSLog("bob", "SMSSubmit", "+2", "", "", "", false, 0, 0, nullptr, "x", "+1");
  EXPECT_FALSE(Exists(logs_ + "SMSOUT-20250305.LOG"));
  EXPECT_FALSE(Exists(logs_ + "SMSIN-20250305.LOG"));
  EXPECT_FALSE(Exists(logs_ + "SMSWEB-20250305.LOG"));
  EXPECT_FALSE(Exists(UserLogFolder("bob") + "SMS-20250305.LOG"));
}

TEST_F(ActivityLog, LinesAroundMidnightGoToTheirOwnDaysFiles) {
  // Opens the outbound file while it is still the old day, so the first line after midnight has to
  // leave a file that is already open.
  OpenSMSOutLog();
  clock_.SetLocal(2025, 3, 5, 23, 59, 59, 900);
  Out(false, 0, 0, nullptr, "late");
  WriteSMSInLog("+1", "", "", false, 0, 0, nullptr, "late", nullptr, nullptr);
  WriteSMSWebLog("a", "b", "c", "d", "", false, 0, 0, nullptr, "late", "");
  WriteUserSMSLog("bob", "SMSSubmit", "+2", "", "", "", false, 0, 0, nullptr, "late", "");
  clock_.AdvanceMs(200);  // 2025-03-06 00:00:00.100
  Out(false, 0, 0, nullptr, "early");
  WriteSMSInLog("+1", "", "", false, 0, 0, nullptr, "early", nullptr, nullptr);
  WriteSMSWebLog("a", "b", "c", "d", "", false, 0, 0, nullptr, "early", "");
  WriteUserSMSLog("bob", "SMSSubmit", "+2", "", "", "", false, 0, 0, nullptr, "early", "");

  const std::string user = UserLogFolder("bob");
  const std::vector<std::pair<std::string, std::string>> files = {
      {logs_ + "SMSOUT-", ".LOG"}, {logs_ + "SMSIN-", ".LOG"},
      {logs_ + "SMSWEB-", ".LOG"}, {user + "SMS-", ".LOG"}};
  for (const auto& [prefix, suffix] : files) {
    const std::vector<std::string> first = Lines(ReadTextFile(prefix + "20250305" + suffix));
    const std::vector<std::string> second = Lines(ReadTextFile(prefix + "20250306" + suffix));
    // Each file must hold exactly one line, so a line that went to the wrong day shows up as two
    // in one file and none in the other.
    ASSERT_EQ(first.size(), 1u) << prefix;
    ASSERT_EQ(second.size(), 1u) << prefix;
    // rfind with position 0 tests only the start of the line, so this holds just when the stamp
    // stands first.
    EXPECT_EQ(first[0].rfind("2025-03-05 23:59:59,", 0), 0u) << first[0];
    EXPECT_NE(first[0].find("late"), std::string::npos) << first[0];
    EXPECT_EQ(second[0].rfind("2025-03-06 00:00:00,", 0), 0u) << second[0];
    EXPECT_NE(second[0].find("early"), std::string::npos) << second[0];
  }
}

TEST_F(ActivityLog, BatchWritesItsLinesAtItsEndInOrderToTheirOwnFiles) {
  const std::string web = logs_ + "SMSWEB-20250305.LOG";
  const std::string user = UserLogFolder("bob") + "SMS-20250305.LOG";
  {
    // The inner block sets the moment of writing: the batch holds the lines back until its
    // destructor runs at the closing brace.
    ActivityLogBatch batch;
    for (const char* text : {"one", "two"}) {
      WriteSMSWebLog("a", "b", "c", "d", "", false, 0, 0, nullptr, text, "");
      WriteUserSMSLog("bob", "SMSSubmit", "+2", "", "", "", false, 0, 0, nullptr, text, "");
      ActivityLogBatch inner;  // joins the outer batch: its end writes nothing
    }
    // The date changes while the batch is open. Lines belong to the day on which they were logged,
    // so "one" and "two" still go to the 5th and "three" goes to the 6th.
    clock_.SetLocal(2025, 3, 6, 0, 0, 1);
    WriteSMSWebLog("a", "b", "c", "d", "", false, 0, 0, nullptr, "three", "");
    // Also shows that the inner batches, which have ended by now, did not flush what the outer one
    // holds.
    EXPECT_FALSE(Exists(web));
    EXPECT_FALSE(Exists(user));
  }
  const std::vector<std::string> webLines = Log("SMSWEB-20250305.LOG");
  ASSERT_EQ(webLines.size(), 2u);
  EXPECT_NE(webLines[0].find("\"one\""), std::string::npos);
  EXPECT_NE(webLines[1].find("\"two\""), std::string::npos);
  ASSERT_EQ(Log("SMSWEB-20250306.LOG").size(), 1u);
  EXPECT_EQ(Lines(ReadTextFile(user)).size(), 2u);

  // A large batch writes as it goes; afterwards lines are written at once again.
  const std::string text(1000, 'x');
  {
    ActivityLogBatch batch;
    for (int i = 0; i < 100; ++i) {
      WriteSMSWebLog("a", "b", "c", "d", "", false, 0, 0, nullptr, text.c_str(), "");
    }
    // The lines are a little over 1000 bytes each, about 100 KB in all. While the batch is still
    // open at least 60 of them must be in the file, so the held text does not grow without bound.
    EXPECT_GE(Log("SMSWEB-20250306.LOG").size(), 60u);
  }
  // "three" from the first batch plus the 100 lines of this one; none was lost or written twice
  // between the early writes and the final one.
  EXPECT_EQ(Log("SMSWEB-20250306.LOG").size(), 101u);
  WriteSMSWebLog("a", "b", "c", "d", "", false, 0, 0, nullptr, "after", "");
  EXPECT_EQ(Log("SMSWEB-20250306.LOG").size(), 102u);
}

// Writes the value into every field of the four kinds of log (the user log of "bob"); their
// files, given the log folder and bob's folder.
std::vector<std::string> WriteEveryLog(const char* value, const std::string& logs,
                                       const std::string& bobFolder) {
  WriteSMSOutLog(value, value, value, value, false, 0, 0, value, value, value, value, value, value);
  WriteSMSInLog(value, value, value, false, 0, 0, value, value, value, value);
  WriteSMSWebLog(value, value, value, value, value, false, 0, 0, value, value, value);
  WriteUserSMSLog("bob", value, value, value, value, value, false, 0, 0, value, value, value);
  // The day in the names is fixed, so callers must leave the clock on the date set in SetUp.
  return {logs + "SMSOUT-20250305.LOG", logs + "SMSIN-20250305.LOG", logs + "SMSWEB-20250305.LOG",
          bobFolder + "SMS-20250305.LOG"};
}

TEST_F(ActivityLog, LineBreaksInAnyFieldStayInOneLine) {
  // After its line break the value looks like a complete log line with a valid stamp. If the break
  // went through raw, Lines would return more than one entry.
  const char* evil = "x\r\n2025-03-05 10:00:00,forged\n";
  const std::vector<std::string> files = WriteEveryLog(evil, logs_, UserLogFolder("bob"));
  for (const std::string& file : files) {
    const std::vector<std::string> lines = Lines(ReadTextFile(file));
    ASSERT_EQ(lines.size(), 1u) << file;
    EXPECT_NE(lines[0].find("x\\r\\n2025-03-05 10:00:00,forged\\n"), std::string::npos)
        << lines[0];
  }
}

// A log page splits at more than CR and LF: no control byte of a value reaches the file.
TEST_F(ActivityLog, OtherControlBytesInAnyFieldAreWrittenAsBlanks) {
  // The literals are split because a hex escape takes in every hex digit that follows: "\x01c"
  // would be the one byte 1C and not 01 followed by "c".
  const char* evil = "a\tb\x01" "c\x1A" "d\x7F" "e\x0B" "f";
  const std::vector<std::string> files = WriteEveryLog(evil, logs_, UserLogFolder("bob"));
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string text = ReadTextFile(file);
    ASSERT_GE(text.size(), 2u);
    // The first CRLF found must be the last two bytes, which proves in one step that the file
    // holds a single, finished line.
    EXPECT_EQ(text.find("\r\n"), text.size() - 2);
    for (const char c : text.substr(0, text.size() - 2)) {
      // Plain char may be signed, and bytes from 0x80 up would then compare as negative and fail
      // the test, hence the cast.
      EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != '\x7F')
          << "byte " << static_cast<int>(static_cast<unsigned char>(c));
    }
    EXPECT_NE(text.find("a b c d e f"), std::string::npos) << text;
  }
}

TEST_F(ActivityLog, NoPerAccountLineForSystemOrUnusableAccounts) {
  // Three spellings show that the system account is recognised whatever its case.
  for (const char* account : {"LocalSystem", "localsystem", "LOCALSYSTEM", ""}) {
    WriteUserSMSLog(account, "SMSSubmit", "+1", "", "", "", false, 0, 0, nullptr, "x", "+2");
    if (*account != '\0') {
      // The folder itself must be missing, so the account is turned away before anything is
      // created for it.
      EXPECT_FALSE(Exists(UserLogFolder(account))) << account;
    }
  }
  WriteUserSMSLog(nullptr, "SMSSubmit", "+1", "", "", "", false, 0, 0, nullptr, "x", "+2");
  WriteUserSMSLog("../x", "SMSSubmit", "+1", "", "", "", false, 0, 0, nullptr, "x", "+2");
  // These are the two places where "../x" could end up: reduced to "x" below USERS, or climbing
  // out of it into the data folder.
  EXPECT_FALSE(Exists(dir_.path() + "/USERS/x"));
  EXPECT_FALSE(Exists(dir_.path() + "/x"));
  // LocalSystem- accounts are ordinary ones.
  WriteUserSMSLog("localsystem-a", "SMSSubmit", "+1", "", "", "", false, 0, 0, nullptr, "x", "");
  // Only the exact name is special; a name that merely starts with it gets its own folder and
  // file.
  EXPECT_TRUE(Exists(UserLogFolder("localsystem-a") + "SMS-20250305.LOG"));
}

TEST_F(ActivityLog, PerAccountFilesFollowTheAccount) {
  // The account changes with every line, so the log has to change files each time. "Bob" shares
  // the folder of "bob", and returning to it after "alice" must append, which gives two lines
  // there and one for "alice".
  for (const char* account : {"bob", "alice", "Bob"}) {
    WriteUserSMSLog(account, "SMSSubmit", "+1", "", "", "", false, 0, 0, nullptr, account, "");
  }
  EXPECT_EQ(Lines(ReadTextFile(UserLogFolder("bob") + "SMS-20250305.LOG")).size(), 2u);
  EXPECT_EQ(Lines(ReadTextFile(UserLogFolder("alice") + "SMS-20250305.LOG")).size(), 1u);
}

TEST_F(ActivityLog, OutboundLogOpensAtStartAndAppends) {
  // Nothing has been logged yet in this test, so the folder is made by hand for the file written
  // next.
  mkdir(logs_.c_str(), 0700);
  ASSERT_TRUE(WriteTextFile(logs_ + "SMSOUT-20250305.LOG", "earlier\r\n"));
  OpenSMSOutLog();
  Out(false, 0, 0, nullptr, "x");
  CloseSMSOutLog();
  Out(false, 0, 0, nullptr, "y");  // reopened by the next line
  const std::vector<std::string> lines = Log("SMSOUT-20250305.LOG");
  // "earlier", "x" and "y": neither opening an existing file nor reopening it after a close may
  // cut off what it holds.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier");
}

// The text behind "Text=" (quoted or not) in a line; empty when there is none.
std::string TextOf(const std::string& line) {
  const size_t at = line.find("Text=");
  if (at == std::string::npos) return "";
  std::string text = line.substr(at + 5);
  // For "t0n5" in quotes the closing quote is at index 5, so 5 - 1 = 4 characters are taken from
  // index 1. Text without quotes runs to the end of the line, which works because it is the last
  // detail.
  if (!text.empty() && text.front() == '"') text = text.substr(1, text.find('"', 1) - 1);
  return text;
}

// Threads append at once while the day changes and the per-account log moves between two
// accounts: every line arrives whole and once, in the file of its own date and account.
TEST_F(ActivityLog, LinesWrittenAtOnceArriveWholeInTheirOwnFiles) {
  clock_.SetLocal(2025, 3, 5, 23, 59, 59);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  // Threads 0 and 4 write every tenth line for "alice", 2 times 20 = 40 in all; the other 1560 of
  // the 1600 go to "bob". The same function later tells which file to expect a text in.
  auto account = [](int thread, int line) { return thread % 4 == 0 && line % 10 == 0 ? "alice" : "bob"; };
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it. The rest is captured by
    // reference and outlives the threads, which are joined in this same test.
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        const std::string text = "t" + std::to_string(t) + "n" + std::to_string(i);
        WriteSMSWebLog("a", "b", "c", "d", "", false, 0, 0, nullptr, text.c_str(), "");
        WriteUserSMSLog(account(t, i), "SMSSubmit", "+2", "", "", "", false, 0, 0, nullptr,
                        text.c_str(), "");
        // Only thread 0 moves the clock, once, at its 100th line. One second from 23:59:59 lands
        // exactly on midnight while the other threads may be anywhere in their work.
        if (t == 0 && i == kLines / 2) clock_.AdvanceMs(1000);  // midnight amid the appends
      }
    });
  }
  for (std::thread& writer : writers) writer.join();

  // Every expected text per file set, counted as found.
  struct FileSet {
    std::string prefix;
    std::set<std::string> expected;
  };
  // The order matters: the indices 0, 1 and 2 used below mean web log, "bob" and "alice".
  std::vector<FileSet> sets = {{logs_ + "SMSWEB-", {}}, {UserLogFolder("bob") + "SMS-", {}},
                               {UserLogFolder("alice") + "SMS-", {}}};
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      const std::string text = "t" + std::to_string(t) + "n" + std::to_string(i);
      sets[0].expected.insert(text);
      sets[std::string(account(t, i)) == "bob" ? 1 : 2].expected.insert(text);
    }
  }
  for (FileSet& set : sets) {
    SCOPED_TRACE(set.prefix);
    // A multiset, because a plain set would hide a line that was written twice.
    std::multiset<std::string> found;
    // Which side of midnight a line falls on depends on the thread timing, so both days are read
    // into one collection; only the stamp has to agree with the file it is in.
    for (const auto& [day, stamp] : {std::pair{"20250305", "2025-03-05 "}, std::pair{"20250306", "2025-03-06 "}}) {
      for (const std::string& line : Lines(ReadTextFile(set.prefix + day + ".LOG"))) {
        EXPECT_EQ(line.rfind(stamp, 0), 0u) << line;
        found.insert(TextOf(line));
      }
    }
    EXPECT_EQ(found, std::multiset<std::string>(set.expected.begin(), set.expected.end()));
  }
}

}  // namespace
