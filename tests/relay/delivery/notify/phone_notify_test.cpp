// test-exports
// Phone notifications in a temporary data folder: the push header forms, segmentation at the
// binary SMS limit, the gateway queue folders, the content location forms, the transport
// choice, the MMS-IN hand-off's callback and the loop-back text SMS.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/spool_directories.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/deliver_mms.h"
#include "relay/delivery/notify/phone_notify.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/mms_octets.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"

namespace {

std::string HexOf(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

class PhoneNotify : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    Settings("", "");
    SetDebugLogName("ORLIXDEBUG");
    ResetDebugLogForTest();
  }
  void TearDown() override {
    CloseDebugLogFile();
    PublishRelayOptions(nullptr);
    SetDebugLogName("SMSDEBUG");
    ResetDebugLogForTest();
  }

  void Settings(const std::string& tollan, const std::string& orlix) {
    const std::string tollanPath = dir_.File("TOLLAN.INI");
    ASSERT_TRUE(WriteTextFile(tollanPath, "[TOLLAN]\r\n" + tollan));
    IniDropCache(tollanPath);
    SMSIniSetFilename(tollanPath.c_str());
    const std::string orlixPath = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(orlixPath, "[ORLIX]\r\nDebug=Yes\r\nNokia3510Compatible=No\r\n" + orlix));
    IniDropCache(orlixPath);
    ORLIXIniSetFilename(orlixPath.c_str());
    LoadGatewaySettings();
    RelayOptions options = ReadRelayOptions(GatewaySettingsSource());
    options.debug = true;
    PublishRelayOptions(std::make_shared<const RelayOptions>(options));
  }

  std::vector<std::string> FilesUnder(const std::string& folder) const {
    std::vector<std::string> out;
    if (!std::filesystem::exists(folder)) return out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) out.push_back(entry.path().string());
    }
    return out;
  }

  MmsDeliveryCall Call() const {
    MmsDeliveryCall call;
    call.recipients = {"+447700900001/TYPE=PLMN"};
    call.submitter = "+447700900111";
    call.sender = "+447700900111/TYPE=PLMN";
    call.submittedBy = "relay";
    call.storeName = "20261216/03/0A1B2C3D";
    call.messageNumber = 0x0A1B2C3D;
    call.hostName = "X";
    return call;
  }

  TempDir dir_;
};

TEST_F(PhoneNotify, PushHeaderForms) {
  EXPECT_EQ(MmsPushHeaderHex(0x7F, true), "7F0622" + HexOf("application/vnd.wap.mms-message") + "00AF84");
  EXPECT_EQ(MmsPushHeaderHex(0x01, false), "010603BEAF84");
}

// One segment up to 2 x 140 - 14 hex digits; beyond it 256 digits a segment with an 8-bit
// reference, 254 with a 16-bit one; SendLongMessagesAsIs never splits.
TEST_F(PhoneNotify, SegmentsAtTheBinaryLimit) {
  struct Case {
    size_t digits;
    bool asIs;
    bool ref16;
    std::vector<std::string> udhs;
    std::vector<size_t> sizes;
  } cases[] = {
      {266, false, false, {"0605040B8423F0"}, {266}},
      {268, false, false, {"0B05040B8423F00003A70201", "0B05040B8423F00003A70202"}, {256, 12}},
      {268, false, true, {"0C05040B8423F0080400A70201", "0C05040B8423F0080400A70202"}, {254, 14}},
      {513, false, false, {"0B05040B8423F00003A70301", "0B05040B8423F00003A70302", "0B05040B8423F00003A70303"},
       {256, 256, 1}},
      {2000, true, false, {"0605040B8423F0"}, {2000}},
  };
  for (const Case& c : cases) {
    std::string hex;
    for (size_t i = 0; i < c.digits; ++i) hex += "0123456789ABCDEF"[i % 16];
    const std::vector<PushSegment> segments = SplitPushIntoSegments(hex, 0xA7, 140, c.asIs, c.ref16);
    ASSERT_EQ(segments.size(), c.udhs.size()) << c.digits;
    std::string joined;
    for (size_t i = 0; i < segments.size(); ++i) {
      EXPECT_EQ(segments[i].udh, c.udhs[i]) << c.digits << " " << i;
      EXPECT_EQ(segments[i].data.size(), c.sizes[i]) << c.digits << " " << i;
      joined += segments[i].data;
    }
    EXPECT_EQ(joined, hex);
  }
}

TEST_F(PhoneNotify, ContentLocationForms) {
  EXPECT_EQ(MmsContentLocation("X", 8080, "20150212/09/0A1B2C3D", "+447700900123", true),
            "http://X:8080/0F2C90A1B2C3D?I447700900123");
  EXPECT_EQ(MmsContentLocation("mms.example", 80, "20150212/09/0A1B2C3D", "+447700900123", false),
            "http://mms.example/20150212/09/0A1B2C3D.MMS?id=%2b447700900123");
  // A store name the compact form cannot carry keeps the long form; an e-mail recipient is escaped.
  EXPECT_EQ(MmsContentLocation("h", 81, "19991231/23/00000001", "a.b@c", true),
            "http://h:81/19991231/23/00000001.MMS?id=a%2eb%40c");
}

// MaxQDirEntries 2: the third recipient (position 2) goes into "###1"; a VASP's own queue
// folder has ":" turned into "-".
TEST_F(PhoneNotify, GatewayQueueFolders) {
  Settings("MaxQDirEntries=2\r\n", "");
  const std::string root = dir_.path() + "/Q/";
  EXPECT_EQ(GetGatewayQueueDirectory("", 0), root + "MMSQ__/");
  EXPECT_EQ(GetGatewayQueueDirectory("", 1), root + "MMSQ__/");
  EXPECT_EQ(GetGatewayQueueDirectory("", 2), root + "MMSQ__###1/");
  EXPECT_EQ(GetGatewayQueueDirectory("", 5), root + "MMSQ__###2/");
  EXPECT_EQ(GetGatewayQueueDirectory("VASP:acme", 0), root + "MMSQ__VASP-acme/");
  EXPECT_TRUE(std::filesystem::is_directory(root + "MMSQ__###1"));
  Settings("QDir=" + dir_.path() + "/OTHERQ\r\n", "");
  EXPECT_EQ(GetGatewayQueueDirectory("", 0), dir_.path() + "/OTHERQ/MMSQ__/");
}

// The push proxy wins over an [IPNotify] entry; without it the entry picks UDP; else the
// gateway's queue. Each file holds the lines its reader takes.
TEST_F(PhoneNotify, TransportChoice) {
  const std::string push = MmsPushHeaderHex(0x21, false) + "8C82";
  MmsDeliveryCall call = Call();
  struct Case {
    const char* orlix;
    PushTransport transport;
    const char* folder;
    std::string text;
  } cases[] = {
      {"[WAPPPG]\r\nURL=http://127.0.0.1:9/ppg\r\n[IPNotify]\r\n+447700900001=127.0.0.1\r\n", PushTransport::kPushProxy,
       "/OUTPPGQ",
       "[WAPPUSH]\r\nPhoneNumber=+447700900001\r\nContentType=application/vnd.wap.mms-message\r\n"
       "XWapApplicationId=x-wap-application:mms.ua\r\nData=8C82\r\n"},
      {"[IPNotify]\r\n+447700900001=127.0.0.1\r\n", PushTransport::kIpNotify, "/IPNOTIFY",
       "[IPNotify]\r\nPhoneNumber=+447700900001\r\nOriginalRecipient=0044 7700 900001\r\nPushData=" + push +
           "\r\nMessageID=20261216/03/0A1B2C3D\r\n"},
      {"", PushTransport::kGatewaySms, "/Q/MMSQ__",
       "[SMS]\r\nSubmittedBy=relay\r\nSubmitUser=localsystem-orlix\r\nPhoneNumber=+447700900001\r\nData=" + push +
           "\r\nUDH=0605040B8423F0\r\npid=00\r\ndcs=F5\r\nBinary=1\r\n"},
  };
  for (const Case& c : cases) {
    Settings("", c.orlix);
    PushWritten written;
    ASSERT_TRUE(SendPushToPhone(call, "+447700900001", "0044 7700 900001", 0, push, call.storeName, 0x21, nullptr,
                                &written))
        << c.folder;
    EXPECT_EQ(written.transport, c.transport) << c.folder;
    ASSERT_EQ(written.files.size(), 1u) << c.folder;
    EXPECT_EQ(written.files[0].find(dir_.path() + c.folder + "/"), 0u) << written.files[0];
    EXPECT_EQ(ReadTextFile(written.files[0]), c.text) << c.folder;
    std::filesystem::remove(written.files[0]);
  }
}

// A push longer than one SMS: "SAR-" files, one per segment, each with its header; the
// recipient-info lines name each file.
TEST_F(PhoneNotify, LongPushGoesInSegmentFiles) {
  std::string push = MmsPushHeaderHex(0x33, false);
  while (push.size() < 300) push += "AB";
  MmsDeliveryCall call = Call();
  std::string info;
  PushWritten written;
  ASSERT_TRUE(SendPushToPhone(call, "+447700900001", "+447700900001", 0, push, "", 0x33, &info, &written));
  ASSERT_EQ(written.files.size(), 2u);
  EXPECT_NE(written.files[0].find("/SAR-+447700900001-33-2-1.req"), std::string::npos) << written.files[0];
  EXPECT_NE(ReadTextFile(written.files[0]).find("\r\nUDH=0B05040B8423F00003330201\r\n"), std::string::npos);
  EXPECT_NE(ReadTextFile(written.files[1]).find("\r\nUDH=0B05040B8423F00003330202\r\n"), std::string::npos);
  EXPECT_EQ(info,
            "X-SarvoSMS-RecipInfo: MessageID=SAR-+447700900001-33-2-1, Recipient=+447700900001\r\n"
            "X-SarvoSMS-RecipInfo: MessageID=SAR-+447700900001-33-2-2, Recipient=+447700900001\r\n");
}

MmsOctets InboxMessage() {
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, 0x80, 0x98});
  AppendZeroText(&pdu, "T1");
  AppendOctets(&pdu, {0x8D, 0x92, 0x96});
  AppendZeroText(&pdu, "Hi");
  AppendOctets(&pdu, {0x84, 0xA3, 0x01, 0x01, 0x02, 0x83, 'H', 'i'});
  return pdu;
}

std::string HeaderNameIn(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    if (file.size() > 4 && file.substr(file.size() - 4) == ".hdr") return file.substr(file.rfind('/') + 1);
  }
  return "";
}

// The gateway's callback for a hand-off to MMS-IN: a URL gets the URL-encoded file name; a
// command line is run without a shell, its words as the program's arguments. Without a
// delivery-report request no report mail is written.
TEST_F(PhoneNotify, InboxHandOffRunsTheCallback) {
  ScriptedHttpPeer peer({HttpAnswer(200, "ok")});
  Settings("ReceiveMMSCallback=http://cb:pw-secret@127.0.0.1:" + std::to_string(peer.port()) +
               "/got?file=@@Filename@@\r\n",
           "");
  MmsDeliveryCall call = Call();
  const MmsOctets pdu = InboxMessage();
  call.pdu.assign(pdu.begin(), pdu.end());
  ASSERT_TRUE(HandOffToMmsInbox(call));
  char inbox[kQuillonPathSize];
  ASSERT_TRUE(GetMMSInDirectory(inbox));
  const std::string first = HeaderNameIn(FilesUnder(inbox));
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(peer.WaitForRequests(1, 10000));
  EXPECT_EQ(peer.Requests()[0].Target(), "/got?file=" + first);
  EXPECT_FALSE(peer.Requests()[0].Header("Authorization").empty());
  std::string logs;
  for (const std::string& file : FilesUnder(dir_.path())) {
    if (file.find(".LOG") != std::string::npos) logs += ReadTextFile(file);
  }
  EXPECT_NE(logs.find("http://cb:********@127.0.0.1:"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("pw-secret"), std::string::npos);
  EXPECT_TRUE(FilesUnder(dir_.path() + "/ORLIXOUT").empty());

  const std::string marks = dir_.File("marks");
  std::filesystem::create_directories(marks);
  Settings("ReceiveMMSCallback=/usr/bin/touch \"" + marks + "/a;b $(x)\" " + marks + "/got-@@Filename@@\r\n", "");
  std::filesystem::remove_all(inbox);
  ASSERT_TRUE(HandOffToMmsInbox(call));
  const std::string second = HeaderNameIn(FilesUnder(inbox));
  ASSERT_FALSE(second.empty());
  EXPECT_TRUE(std::filesystem::exists(marks + "/a;b $(x)"));
  EXPECT_TRUE(std::filesystem::exists(marks + "/got-" + second));
}

// The loop-back SMS: a GET of the gateway's web port as "localsystem" with the shared
// password as Basic authorization; the values URL-encoded; the password in no log line.
TEST_F(PhoneNotify, TextSmsThroughTheGatewaysWebPort) {
  ScriptedHttpPeer peer({HttpAnswer(200, "ok")});
  Settings("WebPort=" + std::to_string(peer.port()) + "\r\nLocalSystemPassword=s3cret-pw\r\n", "");
  SendTextSMS("Info&Co", "+447700900001", "Your code: 1 2");
  ASSERT_TRUE(peer.WaitForRequests(1, 10000));
  const ScriptedRequest request = peer.Requests()[0];
  EXPECT_EQ(request.Method(), "GET");
  EXPECT_EQ(request.Target(), "/?PhoneNumber=%2B447700900001&Text=Your%20code%3A%201%202&Sender=Info%26Co");
  EXPECT_EQ(request.Header("Authorization"), "Basic bG9jYWxzeXN0ZW06czNjcmV0LXB3");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    if (entry.is_regular_file() && entry.path().string().find(".LOG") != std::string::npos) {
      EXPECT_EQ(ReadTextFile(entry.path().string()).find("s3cret-pw"), std::string::npos) << entry.path();
    }
  }
}

// A phone's version comes from its user record when the delivery may look it up; a number
// without a record, or a look-up not allowed, gets DefaultMMSVersion.
TEST_F(PhoneNotify, VersionFromTheUserRecord) {
  Settings("", "DefaultMMSVersion=1.1\r\n");
  std::array<unsigned char, kOrlixUserRecordSize> record{};
  SetOrlixRecordText(record.data(), kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize, "+447700900001");
  record[kOrlixMmsVersionMarkOffset] = kOrlixMmsVersionMark;
  record[kOrlixMmsVersionOffset] = 0x93;
  ASSERT_EQ(ORLIXAddUser(record.data()), 1);
  EXPECT_EQ(PhoneMmsVersion("+447700900001", true), 0x93);
  EXPECT_EQ(PhoneMmsVersion("+447700900001", false), 0x91);
  EXPECT_EQ(PhoneMmsVersion("+447700900002", true), 0x91);
}

}  // namespace
