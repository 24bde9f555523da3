// The status page and the XML status: connection health and its colour, the relay's state,
// the day counters with the previous year's spill in early January, the per-connection rows,
// the SMPP clients from their held flag files (stale ones removed), and an XML document that
// stays well-formed whatever a centre's error text holds.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/files/link_status.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "gateway/messaging/queue/error_queue.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/shm/shared_block.h"
#include "tests/support/admin_pages_folder.h"

namespace {

// Builds the bytes of a yearly counter file: 366 slots of four bytes, lowest byte first, zero
// unless given. Slot 0 is 1 January and slot 365 the last; {359, 256} puts the bytes 0, 1, 0, 0 at
// offset 1436.
std::string Counters(std::initializer_list<std::pair<unsigned, uint32_t>> slots) {
  std::string bytes(1464, '\0');
  for (const auto& [slot, value] : slots) {
    for (int i = 0; i < 4; ++i) bytes[slot * 4 + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  return bytes;
}

class StatusPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    // On 3 January today is slot 2, and both the 7-day and the 30-day window reach back into the
    // previous year.
    clock_.SetLocal(2026, 1, 3, 12, 0, 0);
    InstallClock(&clock_);
    std::error_code error;
    std::filesystem::create_directories(Private("STATS"), error);
    std::filesystem::create_directories(Private("SMPPData/ActiveUsers"), error);
  }
  void TearDown() override {
    // The installed clock is a member of this fixture, so it must be taken out before the fixture
    // is destroyed, or later code would read a dead object.
    InstallClock(nullptr);
    block_.Release();
  }
  std::string Private(const std::string& name) const { return folder_.dir().File("PRIVATE/" + name); }
  // Plays the part of the running gateway by claiming its shared block for this data directory.
  // Tests that do not call it see the pages as they are with no gateway up.
  void ClaimGatewayBlock(bool smppListening) {
    char data[kQuillonPathSize] = "";
    GetProgramDataDirectory(data);
    ASSERT_EQ(block_.Claim("SARVO_TOLLAN_ShMem", data), SharedBlockClaim::kClaimed);
    // Slot 3 is where the status pages learn whether the SMPP server listens; with 0 the client
    // list is left out.
    block_.Store(3, smppListening ? 1 : 0);
  }

  // Declared first, so the folder is destroyed last, after the block and the clock. The numbers
  // leave a gap on purpose: Modem5 must be found although 2 to 4 are missing, while the name under
  // Modem203 must not appear.
  AdminPagesFolder folder_{"Modem1=SMPP - A\r\nModem5=Modem Five\r\nModem203=Hidden\r\n"};
  ManualClock clock_;
  SharedBlock block_;
};

// Each day holds a different power of two, so a sum shows exactly which days went into it. Seven
// days are 4+2+1 from this year and 8+16+32+64 from the last, 127. Thirty days add 128, 256 and
// the 2048 of slot 338, making 2559; the 1024 in slot 337 would show up if the window were a day
// too long.
TEST_F(StatusPage, CountersSpillIntoLastYearInEarlyJanuary) {
  // 2026: 1, 2 and 3 January; 2025 (not a leap year): 31 December back to 26 December, and
  // 5 December (the 30th day back, counted) and 4 December (not counted).
  ASSERT_TRUE(WriteTextFile(Private("STATS/SMSSENT-2026.CTR"), Counters({{0, 1}, {1, 2}, {2, 4}})));
  ASSERT_TRUE(WriteTextFile(Private("STATS/SMSSENT-2025.CTR"),
                            Counters({{364, 8}, {363, 16}, {362, 32}, {361, 64}, {360, 128}, {359, 256}, {337, 1024},
                                      {338, 2048}})));
  // A short file counts its first days and zeros for the rest.
  ASSERT_TRUE(WriteTextFile(Private("STATS/SMSSUBMIT-2026.CTR"), std::string(8, '\0') + std::string("\x05\0\0\0", 4)));
  const std::string xml = AnswerBody(folder_.Get("/ADMIN/XMLSTATUS"));
  EXPECT_NE(xml.find("<SMSSent>\r\n<MessagesToday>4</MessagesToday>\r\n<MessagesLast7Days>127</MessagesLast7Days>\r\n"
                     "<MessagesLast30Days>2559</MessagesLast30Days></SMSSent>\r\n"),
            std::string::npos)
      << xml;
  // The short file is 12 bytes: zeros for 1 and 2 January, then 5 in slot 2, which is today.
  EXPECT_NE(xml.find("<SMSSubmitted>\r\n<MessagesToday>5</MessagesToday>"), std::string::npos);
  const std::string page = folder_.Get("/ADMIN/STATUS");
  EXPECT_NE(page.find("<TD>SMS sent</TD><TD>4</TD><TD>127</TD><TD>2559</TD>"), std::string::npos) << page;
  // There is no counter file for received messages, and the cells stay empty where a file full of
  // zeros would give numbers.
  EXPECT_NE(page.find("<TD>SMS received</TD><TD></TD><TD></TD><TD></TD>"), std::string::npos);
}

TEST_F(StatusPage, ConnectionHealthAndRows) {
  const std::string healthy = folder_.Get("/ADMIN/STATUS");
  EXPECT_EQ(healthy.substr(0, healthy.find("\r\n\r\n") + 4),
            "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nExpires: Tue, 01 Jan 1980 12:00 GMT\r\n"
            "Cache-Control: max-age=0\r\nCache-Control: must-revalidate\r\n\r\n");
  EXPECT_NE(healthy.find("STYLE=\"color: green\"><PRE>All Connections OK</PRE>"), std::string::npos) << healthy;
  // The service line is judged apart from the connections: it is red here while they are all
  // green.
  EXPECT_NE(healthy.find("STYLE=\"color: red\"><PRE>ERROR:  Service is NOT Installed</PRE>"), std::string::npos);
  EXPECT_NE(healthy.find("<TD>SMS queue</TD><TD>Empty</TD>"), std::string::npos);

  SetLinkErrorFile("Modem Five", "Bind <refused> & more");
  // A connection's own counters lie directly in the private folder under its name, not in STATS.
  // Only today's slot is set, so all three columns read 9.
  ASSERT_TRUE(WriteTextFile(Private("Modem Five-2026.CTR"), Counters({{2, 9}})));
  const std::string failing = folder_.Get("/ADMIN/STATUS");
  EXPECT_NE(failing.find("STYLE=\"color: red\"><PRE>Modem Five : Bind &lt;refused&gt; &amp; more\r\n</PRE>"),
            std::string::npos)
      << failing;
  EXPECT_NE(failing.find("<TR><TD>Modem Five (Modem Five)</TD><TD>9</TD><TD>9</TD><TD>9</TD></TR>"),
            std::string::npos);
  EXPECT_EQ(failing.find("SMPP - A (SMPP - A)"), std::string::npos);  // all zero: no row

  // A receiver bind that is down is named on its own line, its transmitter being fine.
  SetLinkErrorFile("Modem Five", nullptr);
  // The receiver's error is kept under a name of its own, so clearing the connection's error in
  // the line above does not touch it. The page still reports it under the connection's plain name.
  SetLinkErrorFile(ReceiverStatusName("Modem Five").c_str(), "SMPP Receiver Failure -- Connection dropped");
  const std::string receiverDown = folder_.Get("/ADMIN/STATUS");
  EXPECT_NE(receiverDown.find("STYLE=\"color: red\"><PRE>Modem Five : SMPP Receiver Failure -- Connection dropped\r\n</PRE>"),
            std::string::npos)
      << receiverDown;
  EXPECT_NE(AnswerBody(folder_.Get("/ADMIN/XMLSTATUS"))
                .find("<Name>Modem Five</Name>\r\n<Status>ERROR</Status>\r\n<StatusDetail>SMPP Receiver Failure"),
            std::string::npos);
  EXPECT_TRUE(IsConnectionErrorFree("Modem Five")) << "routing still takes the connection";
  EXPECT_EQ(failing.find("Hidden"), std::string::npos);               // Modem202 is not defined

}

// The same readers as one XML document.
class XmlStatus : public StatusPage {};

TEST_F(XmlStatus, ElementsInOrderAndEscaped) {
  SetLinkErrorFile("Modem Five", "Bind <refused> & more");
  ASSERT_TRUE(WriteTextFile(Private("Modem Five-2026.CTR"), Counters({{2, 9}})));
  const std::string xml = AnswerBody(folder_.Get("/ADMIN/XMLSTATUS"));
  // With a start position of 0, rfind can match only at the very beginning, so nothing may come
  // before the root element and the connections start with Modem1.
  EXPECT_EQ(xml.rfind("<SarvoSMSStatus>\r\n<SMSCStatus>\r\n<Name>SMPP - A</Name>\r\n<Status>OK</Status>\r\n", 0), 0u)
      << xml;
  EXPECT_NE(xml.find("<Name>Modem Five</Name>\r\n<Status>ERROR</Status>\r\n<StatusDetail>Bind &lt;refused&gt; &amp; "
                     "more</StatusDetail>\r\n<MessagesToday>9</MessagesToday>"),
            std::string::npos);
  EXPECT_EQ(xml.find("RouteName"), std::string::npos);
  EXPECT_EQ(xml.find("SMPPClientList"), std::string::npos);  // the SMPP server does not listen
  EXPECT_NE(xml.find("<SMSOUTQ>0</SMSOUTQ>\r\n<SMSINQ>0</SMSINQ>\r\n<SMSRCPTQ>0</SMSRCPTQ>\r\n<MMSOUTQ>0</MMSOUTQ>"),
            std::string::npos);
  // The closing tag and its line end are 19 characters, so this also proves that nothing follows
  // the root element.
  EXPECT_EQ(xml.substr(xml.size() - 19), "</SarvoSMSStatus>\r\n");
}

TEST_F(StatusPage, SmppClientsFromHeldFlags) {
  // Without the listening flag the client list would be missing, whatever flag files exist.
  ClaimGatewayBlock(true);
  const std::string flags = Private("SMPPData/ActiveUsers/");
  // A flag counts as live only while somebody holds its lock, so these handles must stay open
  // until both documents have been fetched.
  SharedFile held[3];
  ASSERT_EQ(HoldLockFile(flags + "10.0.0.1-4000-T-abc.FLG", &held[0]), FileStatus::kOk);
  ASSERT_EQ(HoldLockFile(flags + "10.0.0.2-4001-S-abc.FLG", &held[1]), FileStatus::kOk);
  ASSERT_EQ(HoldLockFile(flags + "10.0.0.3-4002-R-xyz.FLG", &held[2]), FileStatus::kOk);
  ASSERT_TRUE(WriteTextFile(flags + "10.0.0.4-4003-T-gone.FLG", ""));  // nobody holds it: stale

  const std::string page = folder_.Get("/ADMIN/STATUS");
  EXPECT_NE(page.find("<H2>SMPP clients: 4</H2>"), std::string::npos) << page;
  // Fetching the page is what removes the unheld file; those still held must survive the same
  // pass.
  EXPECT_FALSE(PathExists(flags + "10.0.0.4-4003-T-gone.FLG"));
  EXPECT_TRUE(PathExists(flags + "10.0.0.1-4000-T-abc.FLG"));
  // Connections are grouped by the user name at the end of the file name: abc has a T and an S
  // flag, xyz a single one, which also takes the singular form.
  EXPECT_NE(page.find("<LI>abc - 2 connections</LI>"), std::string::npos);
  EXPECT_NE(page.find("<LI>xyz - 1 connection</LI>"), std::string::npos);
  EXPECT_EQ(page.find("gone"), std::string::npos);

  const std::string xml = AnswerBody(folder_.Get("/ADMIN/XMLSTATUS"));
  EXPECT_NE(xml.find("<SMPPClientList><ActiveConnectionCount>3</ActiveConnectionCount>\r\n"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<ActiveConnection><Name>xyz</Name><ConnectionType>R</ConnectionType><IPAddress>10.0.0.3"
                     "</IPAddress></ActiveConnection>\r\n"),
            std::string::npos);
  for (SharedFile& file : held) file.Close();
}

}  // namespace
