// A bound client's submissions as the engine hands them over: the splits of long text and
// binary data, the client's own segments with and without the segment-reference store, the
// lines of the queued file read back with the real reader, the order of the refusals, the
// credit given back when no file comes of a submission, and the throughput wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/accounting/quotas.h"
#include "foundation/accounting/user_state.h"
#include "foundation/base/debug_log.h"
#include "foundation/charset/charset.h"
#include "foundation/http/client/http_client.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "gateway/messaging/file/message_file.h"
#include "gateway/smsc/smpp_server/smpp_server.h"
#include "gateway/smsc/smpp_server/smpp_server_internal.h"
#include "platform/clock/clock.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/sms_centre_text.h"
#include "tests/support/stepping_clock.h"
#include "tests/support/test_support.h"

// Rows name only the fields of a submission they change.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace fs = std::filesystem;

// The segment-reference store of the SQL module, in memory: the gateway's reference of a
// client's group.
std::map<std::string, unsigned> g_groups;

std::string GroupKey(const char* account, const char* recipient, unsigned reference, unsigned count) {
  return std::string(account) + "/" + recipient + "/" + std::to_string(reference) + "/" +
         std::to_string(count);
}

int FakeSarGet(const char* account, const char* recipient, unsigned reference, unsigned count,
               unsigned, unsigned* newReference) {
  const auto found = g_groups.find(GroupKey(account, recipient, reference, count));
  if (found == g_groups.end()) return 0;
  *newReference = found->second;
  return 1;
}

int FakeSarAdd(const char* account, const char* recipient, unsigned reference, unsigned count,
               unsigned, unsigned newReference) {
  g_groups[GroupKey(account, recipient, reference, count)] = newReference;
  return 1;
}

// One queued file as the reader sees it.
struct Queued {
  std::string path;
  std::string name;
  std::string text;
  SmsMessageRecord record;
};

class SmppServerIntake : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetUserStatesForTest();  // no cached quota, credit or interval of an earlier test
    InstallClock(&clock_);
    Use("");
  }

  void TearDown() override {
    // The account's record goes with what a test set on it and the quota and credit files
    // it cached from this test's folder; so do the kept accounting connections to its peer.
    for (UserState* state : held_) ReleaseUserState(state);
    held_.clear();
    ResetUserStatesForTest();
    DrainAccountingKeepAlive();
    g_groups.clear();
    SetSegmentReferenceStoreForTest(nullptr);
    ResetDebugLogForTest();
    PublishGatewayOptions(nullptr);
    InstallClock(nullptr);
  }

  // The data folder with these [TOLLAN] lines (and any further sections after them).
  void Use(const std::string& settings) {
    ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\nDebug=Yes\r\n" + settings));
    fs::create_directories(dir_.File("LOGS"));
    clock_.AdvanceMs(1000);  // the settings cache looks again
    ResetDebugLogForTest();
    LoadGatewaySettings();
  }

  struct Submit {
    std::string account = "acme";
    std::string sender = "4790000001";
    std::string recipient = "4790000002";
    uint8_t pid = 0;
    uint8_t dcs = 0;
    std::string udh;
    std::string message = "hello";
    unsigned flags = 0;
    bool binary = false;
    std::string receiptId;
    std::string extra;
  };

  int Send(const Submit& s, std::string* messageId = nullptr) {
    char recipient[150];
    std::snprintf(recipient, sizeof(recipient), "%s", s.recipient.c_str());
    char id[kSmppMessageIdSize] = "x";
    const int status = SMPPServerReceiveMessageCallback(
        "127.0.0.1", s.account.c_str(), s.sender.c_str(), recipient, s.pid, s.dcs, s.udh.c_str(),
        s.message.c_str(), s.flags, s.binary ? 1 : 0, s.receiptId.c_str(), id, s.extra.c_str());
    if (messageId != nullptr) *messageId = id;
    return status;
  }

  // Every queued request file, in name order.
  std::vector<Queued> QueuedFiles() const {
    std::vector<Queued> files;
    const fs::path queue = dir_.File("Q");
    if (!fs::exists(queue)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(queue)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".req") continue;
      Queued file;
      file.path = entry.path().string();
      file.name = entry.path().filename().string();
      file.text = ReadTextFile(file.path);
      SharedFile open;
      EXPECT_EQ(OpenForReading(file.path, &open), FileStatus::kOk);
      LoadSMSMessage(open.Fd(), &file.record);
      files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end(), [](const Queued& a, const Queued& b) { return a.name < b.name; });
    return files;
  }

  // The septets of a segment's packed data behind headerOctets of header.
  static std::string Unpacked(const std::string& hex, unsigned headerOctets) {
    std::vector<unsigned char> gsm(400, 0);
    unsigned count = 300;
    UnpackSeptetsFromHex(hex.c_str(), gsm.data(), &count, headerOctets);
    std::string septets(reinterpret_cast<const char*>(gsm.data()), count);
    // Seven spare bits at the end are padding (a blank); the test texts hold none of their own.
    if (!septets.empty() && (septets.back() == ' ' || septets.back() == '\0')) septets.pop_back();
    return septets;
  }

  static std::string Packed(const std::string& septets, unsigned headerOctets) {
    std::vector<char> hex(2 * septets.size() + 8, '\0');
    PackSeptetsToHex(reinterpret_cast<const unsigned char*>(septets.data()),
                     static_cast<unsigned>(septets.size()), hex.data(), static_cast<unsigned>(hex.size()),
                     headerOctets);
    return hex.data();
  }

  std::string DebugLog() const { return ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG")); }

  // The account's record, held for the test only: other tests count its references.
  UserState* Hold(const char* account) {
    UserState* state = AcquireUserState(account);
    if (state != nullptr) held_.push_back(state);
    return state;
  }

  SteppingClock clock_;
  TempDir dir_;
  std::vector<UserState*> held_;
};

std::string BaseName(const std::string& name) { return name.substr(0, name.rfind('.')); }

// The text an SMS centre reads from the queued files.
std::string TextAtTheSmsCentre(const std::vector<Queued>& files) {
  std::vector<std::string> paths;
  for (const Queued& file : files) paths.push_back(file.path);
  return SmsCentreText(paths);
}

// "Seg000-abcdefgh Seg001-abcdefgh ..." up to length characters.
std::string NumberedText(size_t length) {
  std::string text;
  for (int i = 0; text.size() < length; ++i) {
    char piece[24];
    std::snprintf(piece, sizeof(piece), "Seg%03d-abcdefgh ", i);
    text += piece;
  }
  return text.substr(0, length);
}

// ---- Splits ------------------------------------------------------------------------------------

TEST_F(SmppServerIntake, LongTextIsSplitIntoPackedSegmentsWithOneReference) {
  struct Row {
    const char* settings;
    const char* header;  // UDH up to the reference
    unsigned referenceDigits;
    unsigned perSegment;
  };
  const Row rows[] = {{"", "050003", 2, 153}, {"ConcatRef16Bit=Yes\r\n", "060804", 4, 152}};
  for (const Row& row : rows) {
    Use(row.settings);
    fs::remove_all(dir_.File("Q"));
    std::string id;
    ASSERT_EQ(Send({.message = std::string(161, 'a')}, &id), 0);
    const std::vector<Queued> files = QueuedFiles();
    ASSERT_EQ(files.size(), 2u) << row.header;
    const std::string reference = files[0].record.UDH + std::strlen(row.header);
    for (size_t i = 0; i < 2; ++i) {
      const std::string udh = files[i].record.UDH;
      EXPECT_EQ(udh.substr(0, 6), row.header);
      EXPECT_EQ(udh.substr(6 + row.referenceDigits), i == 0 ? "0201" : "0202");
      EXPECT_EQ(udh.substr(6, row.referenceDigits), reference.substr(0, row.referenceDigits));
      EXPECT_EQ(files[i].record.Binary, 1u);
      const unsigned headerOctets = static_cast<unsigned>(udh.size() / 2);
      EXPECT_EQ(Unpacked(files[i].record.Data, headerOctets),
                std::string(i == 0 ? row.perSegment : 161 - row.perSegment, 'a'));
    }
    // The client learns the first segment's id.
    EXPECT_NE(id, "");
    EXPECT_TRUE(files[0].name.find(id) != std::string::npos || files[1].name.find(id) != std::string::npos);
    const bool firstIsOne = files[0].record.UDH[std::strlen(files[0].record.UDH) - 1] == '1';
    EXPECT_EQ(BaseName(firstIsOne ? files[0].name : files[1].name), id);
  }
}

TEST_F(SmppServerIntake, AnEscapedCharacterIsNeverCutBetweenSegments) {
  // 152 letters and a euro sign (escape + e) at the segment boundary. 152 septets would leave
  // seven spare bits, whose filler a link may read as a blank: the first segment holds 151.
  std::string text(152, 'a');
  text += "\xE2\x82\xAC";
  text += std::string(10, 'b');
  ASSERT_EQ(Send({.message = text}), 0);
  const std::vector<Queued> files = QueuedFiles();
  ASSERT_EQ(files.size(), 2u);
  std::string joined;
  for (const Queued& file : files) {
    const std::string septets = Unpacked(file.record.Data, 6);
    EXPECT_NE(septets.back(), '\x1B') << "a segment ends with a lone escape";
    if (std::string(file.record.UDH).substr(10) == "01") {
      EXPECT_EQ(septets, std::string(151, 'a'));
    } else {
      EXPECT_EQ(septets, std::string("a\x1B\x65") + std::string(10, 'b'));
    }
  }
}

TEST_F(SmppServerIntake, ALongTextCodedAsUcs2IsSplitIntoUcs2Segments) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "\xD0\x96";  // U+0416
  ASSERT_EQ(Send({.dcs = 0x08, .message = text}), 0);
  const std::vector<Queued> files = QueuedFiles();
  ASSERT_EQ(files.size(), 2u);
  size_t units = 0;
  for (const Queued& file : files) {
    EXPECT_EQ(file.record.Dcs, 0x08);
    EXPECT_EQ(file.record.Binary, 1u);
    EXPECT_EQ(std::string(file.record.UDH).substr(0, 6), "050003");
    const std::string data = file.record.Data;
    ASSERT_EQ(data.size() % 4, 0u);
    for (size_t at = 0; at < data.size(); at += 4) EXPECT_EQ(data.substr(at, 4), "0416");
    units += data.size() / 4;
    EXPECT_LE(data.size() / 2 + 6, 140u);
  }
  EXPECT_EQ(units, 100u);
  // A short one stays text.
  fs::remove_all(dir_.File("Q"));
  ASSERT_EQ(Send({.dcs = 0x08, .message = "\xD0\x96\xD0\x96"}), 0);
  ASSERT_EQ(QueuedFiles().size(), 1u);
  EXPECT_EQ(QueuedFiles()[0].record.Binary, 0u);
}

// ---- Codings -----------------------------------------------------------------------------------

TEST_F(SmppServerIntake, TextUnderEveryClientCodingReachesTheSmsCentreAsTheSameText) {
  std::string crepes;  // Latin-1 that GSM lacks (e with circumflex)
  for (int i = 0; i < 40; ++i) crepes += "cr\xC3\xAApe ";
  std::string cyrillic;
  for (int i = 0; i < 100; ++i) cyrillic += "\xD0\x96";
  struct Row {
    uint8_t dcs;  // as the client submitted it; the engine hands the text over as UTF-8
    std::string text;
    uint8_t sentDcs;  // what the SMS centre sees
    size_t files;
  };
  const Row rows[] = {
      {0x00, NumberedText(238), 0x00, 2},
      {0x01, NumberedText(238), 0x00, 2},  // IA5: what the npm client sets for any ASCII text
      {0x03, NumberedText(238), 0x00, 2},
      {0x01, "caf\xC3\xA9", 0x00, 1},  // an IA5 octet above 0x7F, read as Latin-1
      {0x03, "caf\xC3\xA9 \xC2\xA3", 0x00, 1},
      {0x03, "cr\xC3\xAApe", 0x08, 1},
      {0x03, crepes, 0x08, 4},
      {0x08, cyrillic, 0x08, 2},
  };
  for (const Row& row : rows) {
    fs::remove_all(dir_.File("Q"));
    ASSERT_EQ(Send({.dcs = row.dcs, .message = row.text}), 0) << row.text;
    const std::vector<Queued> files = QueuedFiles();
    ASSERT_EQ(files.size(), row.files) << row.text;
    for (const Queued& file : files) EXPECT_EQ(file.record.Dcs, row.sentDcs) << file.text;
    EXPECT_EQ(TextAtTheSmsCentre(files), row.text) << "data coding " << int(row.dcs);
  }
}

// A split never costs the text a character: blanks, a line break or an escape pair on a
// segment boundary reach the SMS centre, whatever the coding.
TEST_F(SmppServerIntake, ASplitTextReachesTheSmsCentreWithEveryCharacter) {
  for (const BoundaryText& row : SegmentBoundaryTexts()) {
    SCOPED_TRACE(row.name);
    Use(row.tollanLines);
    fs::remove_all(dir_.File("Q"));
    ASSERT_EQ(Send({.dcs = row.dcs, .message = row.content, .binary = row.binary}), 0);
    const std::vector<Queued> files = QueuedFiles();
    EXPECT_GT(files.size(), 1u) << "the gateway split it";
    EXPECT_EQ(TextAtTheSmsCentre(files), row.atCentre);
  }
}

TEST_F(SmppServerIntake, WhatNoLinkCouldSendIsRefusedAndNothingIsQueued) {
  std::string longUcs2;
  for (int i = 0; i < 9000; ++i) longUcs2 += "\xD0\x96";
  struct Row {
    Submit submit;
    int status;
    const char* logged;
  };
  const Row rows[] = {
      {{.recipient = "../../x"}, 0x0B, "Recipient is empty after clean-up"},
      {{.recipient = "+"}, 0x0B, "Recipient is empty after clean-up"},
      {{.recipient = ""}, 0x0B, "Recipient is empty after clean-up"},
      {{.dcs = 0x04, .message = "\xE6\x97\xA5"}, 0x45, "data coding 04 cannot carry"},
      {{.dcs = 0xF0, .message = "\xE6\x97\xA5"}, 0x45, "data coding F0 cannot carry"},
      {{.dcs = 0x02, .message = "x", .binary = false}, 0, nullptr},  // 8-bit text as Latin-1
      {{.message = std::string(16384, 'a')}, 0x01, "cannot be split"},
      {{.dcs = 0x08, .message = longUcs2}, 0x01, "cannot be split"},
      {{.dcs = 0x04, .message = std::string(2 * 134 * 256, 'A'), .binary = true}, 0x01, "cannot be split"},
  };
  for (const Row& row : rows) {
    fs::remove_all(dir_.File("Q"));
    ResetDebugLogForTest();
    fs::remove(dir_.File("LOGS/SMSDEBUG.LOG"));
    std::string id = "x";
    EXPECT_EQ(Send(row.submit, &id), row.status) << row.logged;
    if (row.status == 0) {
      EXPECT_EQ(QueuedFiles().size(), 1u);
      continue;
    }
    EXPECT_TRUE(QueuedFiles().empty()) << row.logged;
    EXPECT_EQ(id, "") << row.logged;
    EXPECT_NE(DebugLog().find(row.logged), std::string::npos) << DebugLog();
  }
}

TEST_F(SmppServerIntake, LongBinaryDataIsSplitByOctets) {
  struct Row {
    unsigned octets;
    std::vector<size_t> hexPerSegment;
  };
  const Row rows[] = {{140, {280}}, {141, {268, 14}}};
  for (const Row& row : rows) {
    fs::remove_all(dir_.File("Q"));
    std::string data;
    for (unsigned i = 0; i < row.octets; ++i) data += "A5";
    ASSERT_EQ(Send({.dcs = 0x04, .message = data, .binary = true}), 0);
    const std::vector<Queued> files = QueuedFiles();
    ASSERT_EQ(files.size(), row.hexPerSegment.size()) << row.octets;
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(std::strlen(files[i].record.Data), row.hexPerSegment[i]) << row.octets;
      EXPECT_EQ(files[i].record.Dcs, 0x04);
      if (files.size() > 1) {
        EXPECT_EQ(std::string(files[i].record.UDH).substr(0, 6), "050003");
      }
    }
  }
}

TEST_F(SmppServerIntake, PackedSeptetsAreRepackedBehindEachHeaderWithTheClientsElements) {
  // 200 septets of packed text (dcs 0, binary) behind a client header with a port element.
  std::string septets;
  for (int i = 0; i < 200; ++i) septets += static_cast<char>('A' + i % 26);
  const std::string clientUdh = "060504158A0000";  // 16-bit ports, 7 octets with the length
  const std::string packed = Packed(septets, 7);
  ASSERT_EQ(Send({.udh = clientUdh, .message = packed, .binary = true}), 0);
  const std::vector<Queued> files = QueuedFiles();
  ASSERT_EQ(files.size(), 2u);
  std::string joined;
  for (const Queued& file : files) {
    const std::string udh = file.record.UDH;
    EXPECT_EQ(udh.substr(0, 2), "0B");  // length: concatenation and ports
    EXPECT_NE(udh.find("0504158A0000"), std::string::npos) << udh;
    joined += Unpacked(file.record.Data, static_cast<unsigned>(udh.size() / 2));
  }
  // Segment 1 sorts first by name only when its file came first; order by the UDH instead.
  EXPECT_EQ(joined.size(), septets.size());
  std::string first = Unpacked(files[0].record.Data, 12);
  std::string second = Unpacked(files[1].record.Data, 12);
  if (std::string(files[0].record.UDH).substr(8, 4) != "0201") std::swap(first, second);
  EXPECT_EQ(first + second, septets);
}

TEST_F(SmppServerIntake, AClientsOwnSegmentsPassUnsplitWithTheirOwnOrAMappedReference) {
  // Without the store: the client's reference names the files.
  for (const char* udh : {"050003AA0201", "050003AA0202"}) {
    ASSERT_EQ(Send({.udh = udh, .message = std::string(200, 'c')}), 0);
  }
  std::vector<Queued> files = QueuedFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0].name.find("SAR-4790000002-aa-2-1"), std::string::npos) << files[0].name;
  EXPECT_NE(files[1].name.find("SAR-4790000002-aa-2-2"), std::string::npos) << files[1].name;
  EXPECT_STREQ(files[0].record.Data, std::string(200, 'c').c_str());

  // With it: both segments of a group under the gateway's one reference.
  fs::remove_all(dir_.File("Q"));
  const SegmentReferenceStore store{FakeSarGet, FakeSarAdd};
  SetSegmentReferenceStoreForTest(&store);
  for (const char* udh : {"050003AA0201", "050003AA0202"}) {
    ASSERT_EQ(Send({.udh = udh, .message = "x"}), 0);
  }
  files = QueuedFiles();
  ASSERT_EQ(files.size(), 2u);
  ASSERT_EQ(g_groups.size(), 1u);
  char mapped[16];
  std::snprintf(mapped, sizeof(mapped), "-%x-2-", g_groups.begin()->second);
  for (const Queued& file : files) EXPECT_NE(file.name.find(mapped), std::string::npos) << file.name;
}

// ---- The file --------------------------------------------------------------------------------

TEST_F(SmppServerIntake, TheFileHoldsWhatTheClientSentAndTheGatewayDecided) {
  Use("\r\n[SMPPOptions]\r\nfoo=0x1401\r\n");
  UserState* state = Hold("acme");
  ASSERT_NE(state, nullptr);
  state->forcedSender = "111,222";

  struct Row {
    Submit submit;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Row rows[] = {
      {{.sender = "222"}, {"Sender=222", "SubmitUser=acme", "SubmittedBy=127.0.0.1", "Binary=0"}, {}},
      {{.sender = "333"}, {"Sender=111"}, {}},
      {{.extra = "SMPPOption_foo=1; SMPPOption_bar=2"}, {"SMPPOptions=SMPPOption_foo=1"}, {"bar"}},
      {{.extra = "RouteToLocalUser=ReRouteReceived-north"}, {"SMSCRoute=north"}, {"RouteToLocalUser"}},
      {{.extra = "RouteToLocalUser=bob; ServiceType=WAP; Validity=0101"},
       {"RouteToLocalUser=bob", "ServiceType=WAP", "Validity=0101"}, {"SMSCRoute"}},
      {{.flags = 0x04 | 0x08, .receiptId = "42"}, {"ReceiptDelivered=Yes", "ReceiptMessageId=42"},
       {"ReceiptRequested", "ReceiptFailed"}},
      {{.flags = 0x02 | 0x40}, {"ReceiptRequested=Yes", "NonDelReceiptRequested=Yes"}, {"ReceiptMessageId"}},
      {{.account = ""}, {"Sender=4790000001"}, {"SubmitUser"}},
      {{.account = "", .sender = "999\r\nSMSCRoute=evil"}, {"Sender=999\\r\\nSMSCRoute=evil"}, {"\r\nSMSCRoute"}},
      {{.pid = 0x41, .dcs = 0x08}, {"pid=41", "dcs=08"}, {}},
  };
  for (const Row& row : rows) {
    fs::remove_all(dir_.File("Q"));
    ASSERT_EQ(Send(row.submit), 0);
    const std::vector<Queued> files = QueuedFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].text.rfind("[SMS]\r\n", 0), 0u);
    for (const std::string& line : row.present) {
      EXPECT_NE(files[0].text.find(line + "\r\n"), std::string::npos) << line << " in\n" << files[0].text;
    }
    for (const std::string& word : row.absent) {
      EXPECT_EQ(files[0].text.find(word), std::string::npos) << word << " in\n" << files[0].text;
    }
  }
  // An option's value naming a route or a local user is only the option's value.
  fs::remove_all(dir_.File("Q"));
  ASSERT_EQ(Send({.extra = "SMPPOption_foo=RouteToLocalUser=bob;SMPPOption_foo2=SMSCRouteInfo=x"}), 0);
  std::vector<Queued> injected = QueuedFiles();
  ASSERT_EQ(injected.size(), 1u);
  EXPECT_STREQ(injected[0].record.RouteToLocalUser, "");
  EXPECT_STREQ(injected[0].record.SMSCRoute, "");
  EXPECT_STREQ(injected[0].record.SMPPOptions, "SMPPOption_foo=RouteToLocalUser=bob");
  // The reader sees the CR LF sender as one value, and no route of its own.
  fs::remove_all(dir_.File("Q"));
  ASSERT_EQ(Send({.sender = "9\r\nSMSCRoute=evil"}), 0);
  const std::vector<Queued> files = QueuedFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_STREQ(files[0].record.SMSCRoute, "");
}

// ---- Refusals ------------------------------------------------------------------------------------

TEST_F(SmppServerIntake, RefusalsComeInOrderAndNothingIsQueued) {
  // The pre-authorisation is answered by the peer's own threads, in real time; its first
  // answer comes late, as from a connection thread that a loaded machine starts late.
  clock_.FollowRealTime();
  std::string answer;
  ScriptedHttpPeer peer([&answer](const ScriptedRequest& request) {
    ScriptedAnswer reply = HttpAnswer(200, answer);
    if (request.connection == 0 && request.indexOnConnection == 0) reply.delayMs = 20;
    return reply;
  });
  struct Row {
    const char* name;
    std::string settings;
    std::string preAuthAnswer;
    int64_t balance;
    int status;
  };
  const std::string url = "SMSAccountingURL=" + peer.Url("/acct") + "\r\n";
  const Row rows[] = {
      // Over quota: refused before the pre-authorisation would say 0x45.
      {"quota", url + "DefaultMsgLimitPerDay=1\r\nDefaultMsgLimitPerMonth=10\r\n", "SMPPErrorCode=0x45", 5000, 88},
      // The pre-authorisation's own status, before the credit would refuse.
      {"pre-authorisation", url, "SMPPErrorCode=0x45", 500, 0x45},
      // Not enough credit, before the queue limit would refuse.
      {"credit", url + "UserOutboundQueueLimit=1\r\n", "", 500, 88},
      // The queue limit; the credit taken is given back.
      {"queue limit", url + "UserOutboundQueueLimit=1\r\n", "", 5000, 88},
  };
  UserState* state = Hold("acme");
  ASSERT_NE(state, nullptr);
  state->previousPeriodQueued = 5;
  for (const Row& row : rows) {
    Use(row.settings);
    answer = row.preAuthAnswer;
    fs::remove_all(dir_.File("Q"));
    ASSERT_TRUE(DeleteUserCreditFile("acme"));
    ASSERT_TRUE(CreateUserCreditFile("acme"));
    DebitUserCredit("acme", nullptr, -row.balance, kCreditDebit);
    if (std::string(row.name) == "quota") {
      answer = "";
      ASSERT_EQ(Send({}), 0) << "the day's one message";
      answer = row.preAuthAnswer;
      fs::remove_all(dir_.File("Q"));
      DebitUserCredit("acme", nullptr, -1000, kCreditDebit);
    }
    EXPECT_EQ(Send({}), row.status) << row.name;
    EXPECT_TRUE(QueuedFiles().empty()) << row.name;
    EXPECT_EQ(DebitUserCredit("acme", nullptr, 0, kCreditCheck), row.balance) << row.name;
    const std::string log = DebugLog();
    const bool queueLimit = std::string(row.name) == "queue limit";
    EXPECT_EQ(log.find("User over quota") != std::string::npos, !queueLimit) << row.name;
    EXPECT_EQ(log.find("User outbound queue size too large") != std::string::npos, queueLimit) << row.name;
  }
}

TEST_F(SmppServerIntake, AFileThatCannotBeCreatedGivesTheCreditBack) {
  ASSERT_TRUE(CreateUserCreditFile("acme"));
  DebitUserCredit("acme", nullptr, -3000, kCreditDebit);
  // The account's queue folder cannot be made: a file stands in its place.
  fs::create_directories(dir_.File("Q"));
  ASSERT_TRUE(WriteTextFile(dir_.File("Q/acme"), "in the way"));
  EXPECT_EQ(Send({}), 8);
  EXPECT_EQ(DebitUserCredit("acme", nullptr, 0, kCreditCheck), 3000);
  EXPECT_NE(DebugLog().find("User outbound queue file cannot be created"), std::string::npos);
  fs::remove(dir_.File("Q/acme"));
  EXPECT_EQ(Send({}), 0);
  EXPECT_EQ(DebitUserCredit("acme", nullptr, 0, kCreditCheck), 2000);
}

TEST_F(SmppServerIntake, AnAccountsSubmissionsAreSpacedByItsInterval) {
  UserState* state = Hold("acme");
  ASSERT_NE(state, nullptr);
  state->throughputIntervalMs = 100;
  std::vector<int64_t> answered;  // when each submission was let through
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Send({}), 0);
    answered.push_back(state->lastSubmissionStamp);
  }
  EXPECT_GE(answered[1] - answered[0], 100);
  EXPECT_GE(answered[2] - answered[1], 100);
  EXPECT_EQ(QueuedFiles().size(), 3u);
}

}  // namespace
