// test-exports
// The MM1 route's m-send-req built from a queued message (read back with the relay's own MMS
// decoder and field by field), and the batch settled from the answers an MMS centre gives:
// the entry's lines, the activity log, the non-delivery reports, the remote-ID store and the
// route's VASP.INI after sender learning.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/log/activity_logs.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/scramble/body_scramble.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/modules/library_binding.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "platform/veldra/veldra.h"
#include "relay/content/mms_decode.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/mem_ini.h"
#include "relay/vasp/mm1/mm1_send_request.h"
#include "relay/vasp/recipient_headers.h"
#include "relay/vasp/vasp_route_settings.h"
#include "tests/relay/relay_test_logs.h"
#include "tests/relay/vasp/relay_test_settings.h"
#include "tests/support/mms_octets.h"
#include "tests/support/test_support.h"

namespace {

constexpr char kSender[] = "+447700900001/TYPE=PLMN";
constexpr char kMessageId[] = "0001.0002@relay.example";

// A queued m-send-req: To +447700900101, Cc +447700900102, subject "Hi", a class, a delivery
// report asked, reply charging (1.1), Store (1.2), Applic-ID (1.3), then a multipart body.
MmsOctets QueuedMessage() {
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, 0x80, 0x98});
  AppendZeroText(&pdu, "T1");
  AppendOctets(&pdu, {0x8D, 0x93, 0x89, 0x01, 0x81, 0x97});
  AppendZeroText(&pdu, "+447700900101/TYPE=PLMN");
  AppendOctets(&pdu, {0x82});
  AppendZeroText(&pdu, "+447700900102/TYPE=PLMN");
  AppendOctets(&pdu, {0x96});
  AppendZeroText(&pdu, "Hi");
  AppendOctets(&pdu, {0x8A, 0x80, 0x86, 0x80, 0x90, 0x81, 0x9C, 0x80, 0xA2, 0x80, 0xB7});
  AppendZeroText(&pdu, "app.one");
  AppendOctets(&pdu, {0xB8});
  AppendZeroText(&pdu, "reply.app");
  // multipart/related, one text/plain part "hello".
  AppendOctets(&pdu, {0x84, 0xB3, 0x01, 0x01, 0x05, 0x83, 'h', 'e', 'l', 'l', 'o'});
  return pdu;
}

// The field of a PDU, code first; empty when absent.
std::vector<unsigned char> Field(const std::vector<unsigned char>& pdu, unsigned char code) {
  std::vector<unsigned char> out(pdu.size() + 1);
  size_t length = 0;
  if (!FindWSPHeaderField(pdu.data(), pdu.size(), code, out.data(), length, out.size())) return {};
  out.resize(length);
  return out;
}

std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The local message a peer's identifier leads to, from the store the relay uses (the SQL
// module when it is there, else the tracking index); empty when none.
std::string StoredRemoteId(const std::string& remoteId) {
  if (BindSqlLibrary() != nullptr) {
    const auto get = ModuleEntryAs<int (*)(char*)>(BoundModule::kVeldra, "sqlMMSRemoteIDGet");
    if (get == nullptr) return "";
    char buffer[kVeldraFieldSize] = "";
    std::strncpy(buffer, remoteId.c_str(), sizeof(buffer) - 1);
    return get(buffer) != 0 ? buffer : "";
  }
  std::string local;
  return FindMM7MessageIDTracking(remoteId, &local) ? local : "";
}

class Mm1OutputFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetLocal(2026, 12, 16, 3, 10, 0);
    InstallClock(&clock_);
    CloseActivityLog();  // open for the day: an earlier test's file is in its own folder
    ASSERT_TRUE(UseDataFolder(dir_));
    ASSERT_TRUE(LoadRelayTestSettings(dir_.File("ORLIX.INI")));
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
    ResetMM7TrackingMonthForTest();
    worker_.routeName = "peer";
    Route("");
  }
  void TearDown() override {
    CloseActivityLog();
    DrainMmsAccountingKeepAlive();
    PublishRelayOptions(nullptr);
    InstallClock(nullptr);
  }

  // The route's VASP.INI with these [VASP] lines, and the worker's settings read from it.
  void Route(const std::string& lines) {
    ASSERT_TRUE(WriteVaspRouteIni("peer", "Protocol=MM1\r\nServer=mmsc.example/mms\r\n" + lines));
    worker_.settings = ReadVaspRouteSettings("peer");
  }

  std::unique_ptr<VaspQueuedFile> Entry(const std::vector<std::string>& recipients, MmsOctets message = QueuedMessage(),
                                        const std::string& sender = kSender) {
    auto entry = std::make_unique<VaspQueuedFile>();
    entry->message = std::move(message);
    entry->messageId = kMessageId;
    entry->senderAddress = sender;
    entry->senderBare = sender.substr(0, sender.find('/'));
    entry->messageType = GetMMSMessageType(entry->message.data(), entry->message.size());
    entry->ini.text = std::string("[Routing]\r\nMessageID=") + kMessageId + "\r\n[Recipients]\r\n";
    for (size_t i = 0; i < recipients.size(); ++i) {
      entry->recipientList.push_back(recipients[i]);
      entry->recipientKeyList.push_back(std::to_string(i + 1));
      entry->ini.text += std::to_string(i + 1) + "=" + recipients[i] + "\r\n";
    }
    ParseMMSRecipientHeaders(entry->message.data(), entry->message.data() + entry->message.size(),
                             &entry->headerRecipientList);
    batch_.first = 0;
    batch_.end = recipients.size();
    return entry;
  }

  // The PDU in the relay's text form.
  std::string Decoded(const std::vector<unsigned char>& pdu) {
    std::vector<unsigned char> block = pdu;
    block.push_back(0);
    MmsDecodeRequest request;
    request.pdu = block.data();
    request.length = pdu.size();
    request.textFilePath = dir_.File("DECODED.HDR");
    EXPECT_TRUE(ParseMMSMessageToFile(request));
    return ReadTextFile(request.textFilePath);
  }

  // The entry's [Recipients] lines, joined.
  std::string Recipients(VaspQueuedFile& entry) {
    std::string joined;
    for (const std::string& line : MemIniGetSection("Recipients", 4096, &entry.ini.text)) joined += line + ";";
    return joined;
  }

  std::string ActivityLog() const { return RelayActivityLog(); }
  std::vector<std::string> Reports() const { return ReadMatchingFiles(dir_.File("ORLIXIN"), "*.RFC"); }
  std::string RouteKey(const std::string& key) {
    IniDropCache(GetVaspRouteIniPath("peer"));
    return IniGetString(GetVaspRouteIniPath("peer"), "VASP", key, "(none)");
  }

  TempDir dir_;
  ManualClock clock_;
  VaspWorkerState worker_;
  VaspBatch batch_;
};

class Mm1OutputRequest : public Mm1OutputFixture {};
class Mm1OutputAnswer : public Mm1OutputFixture {};

TEST_F(Mm1OutputRequest, RequestCarriesTheBatchAndTheMessagesOwnFields) {
  auto entry = Entry({"+447700900101", "+447700900102", "+447700900103"});
  const Mm1SendRequest request = BuildMm1SendRequest(worker_, *entry, batch_);
  ASSERT_EQ(request.result, Mm1BuildResult::kBuilt);
  const std::vector<unsigned char>& pdu = request.pdu;

  const std::string text = Decoded(pdu);
  EXPECT_NE(text.find("From: +447700900001/TYPE=PLMN\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("To: +447700900101/TYPE=PLMN\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Cc: +447700900102/TYPE=PLMN\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Bcc: +447700900103/TYPE=PLMN\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Subject: Hi\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Delivery-report: Yes\r\n"), std::string::npos) << text;

  ASSERT_GE(pdu.size(), 12u);
  EXPECT_EQ(pdu[0], 0x8C);
  EXPECT_EQ(pdu[1], 0x80);
  EXPECT_EQ(pdu[2], 0x98);
  for (size_t i = 3; i < 11; ++i) EXPECT_TRUE(std::isxdigit(pdu[i]) && !std::islower(pdu[i])) << i;
  EXPECT_EQ(pdu[11], 0x00);
  EXPECT_EQ(Field(pdu, 0x8D), (std::vector<unsigned char>{0x8D, 0x90}));
  EXPECT_EQ(Field(pdu, 0x8A), (std::vector<unsigned char>{0x8A, 0x80}));
  // The read reply goes along while read receipts are on (the default).
  EXPECT_EQ(Field(pdu, 0x90), (std::vector<unsigned char>{0x90, 0x81}));
  // Version 1.0: no reply charging, no 1.2 or 1.3 fields.
  EXPECT_TRUE(Field(pdu, 0x9C).empty());
  EXPECT_TRUE(Field(pdu, 0xA2).empty());
  EXPECT_TRUE(Field(pdu, 0xB7).empty());
  // The queued Content-Type and body close the PDU byte for byte.
  const std::vector<unsigned char> tail = {0x84, 0xB3, 0x01, 0x01, 0x05, 0x83, 'h', 'e', 'l', 'l', 'o'};
  ASSERT_GE(pdu.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), pdu.end() - static_cast<std::ptrdiff_t>(tail.size())));

  // What the answer handling needs, whatever the version.
  EXPECT_EQ(request.subject, "Hi");
  EXPECT_EQ(entry->subject, "Hi");
  EXPECT_EQ(request.applicId, "app.one");
  EXPECT_EQ(request.replyApplicId, "reply.app");
  EXPECT_TRUE(request.deliveryReportAsked);
}

TEST_F(Mm1OutputRequest, RequestCopiesTheFieldsItsVersionKnows) {
  struct Row {
    const char* version;
    unsigned char versionByte;
    bool replyCharging, store, applicId;
  } rows[] = {
      {"", 0x90, false, false, false},
      {"1.1", 0x91, true, false, false},
      {"1.2", 0x92, true, true, false},
      {"1.3", 0x93, true, true, true},
      {"2.0", 0x90, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    Route(std::string("MMSVersion=") + row.version + "\r\n");
    auto entry = Entry({"+447700900101"});
    const Mm1SendRequest request = BuildMm1SendRequest(worker_, *entry, batch_);
    EXPECT_EQ(Field(request.pdu, 0x8D), (std::vector<unsigned char>{0x8D, row.versionByte}));
    EXPECT_EQ(!Field(request.pdu, 0x9C).empty(), row.replyCharging);
    EXPECT_EQ(!Field(request.pdu, 0xA2).empty(), row.store);
    EXPECT_EQ(!Field(request.pdu, 0xB7).empty(), row.applicId);
    EXPECT_EQ(!Field(request.pdu, 0xB8).empty(), row.applicId);
  }
}

TEST_F(Mm1OutputRequest, FromFieldFollowsTheRouteAndItsLength) {
  const std::string sender29 = std::string(27, '7') + "@x";  // 29 characters
  const std::string sender28 = std::string(26, '7') + "@x";
  const std::string long300(300, '7');
  struct Row {
    const char* name;
    std::string route;
    std::string entrySender;
    std::vector<unsigned char> head;  // the field up to the address
    std::string address;              // empty: Insert-address token
  } rows[] = {
      {"29 characters", "", sender29, {0x89, 0x1F, 0x1F, 0x80}, sender29},
      {"28 characters", "", sender28, {0x89, 0x1E, 0x80}, sender28},
      {"embedding", "EmbedSenderAddress=Yes\r\n", kSender, {0x89, 0x01, 0x81}, ""},
      {"empty sender, no setting", "", "", {0x89, 0x01, 0x81}, ""},
      {"forced", "ForceSenderAddress=Yes\r\nSenderAddress=+447700900999\r\n", kSender, {0x89, 0x19, 0x80},
       "+447700900999/TYPE=PLMN"},
      {"override wins", "SenderOverride=dev@phone.example\r\nSenderAddress=+447700900999\r\n", kSender,
       {0x89, 0x13, 0x80}, "dev@phone.example"},
      {"empty sender takes the setting", "SenderAddress=short\r\n", "", {0x89, 0x11, 0x80}, "short/TYPE=PLMN"},
      // A long address needs a two-octet uintvar; the buffer grows with it.
      {"long", "", long300 + "@x", {0x89, 0x1F, 0x82, 0x30, 0x80}, long300 + "@x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Route(row.route);
    auto entry = Entry({"+447700900101"}, QueuedMessage(), row.entrySender);
    const Mm1SendRequest request = BuildMm1SendRequest(worker_, *entry, batch_);
    std::vector<unsigned char> expected = row.head;
    if (!row.address.empty()) {
      expected.insert(expected.end(), row.address.begin(), row.address.end());
      expected.push_back(0);
    }
    EXPECT_EQ(Field(request.pdu, 0x89), expected);
  }
}

TEST_F(Mm1OutputRequest, RecipientFieldsByHeadersForceBccAndCustomHeaders) {
  struct Row {
    const char* name;
    std::string route;
    std::string lines;  // the decoded recipient lines, in PDU order
  } rows[] = {
      {"force bcc", "ForceBCC=Yes\r\n",
       "Bcc: +447700900102/TYPE=PLMN\r\nBcc: +447700900103/TYPE=PLMN\r\nBcc: a@b.example\r\n"},
      // The batch rides in the request headers; the PDU keeps the message's own To and Cc.
      {"custom headers", "UseCustomRecipHeaders=Yes\r\n",
       "To: +447700900101/TYPE=PLMN\r\nCc: +447700900102/TYPE=PLMN\r\n"},
      {"custom headers through a WAP gateway", "UseCustomRecipHeaders=Yes\r\nWAPGatewayIP=10.0.0.1\r\n",
       "Cc: +447700900102/TYPE=PLMN\r\nBcc: +447700900103/TYPE=PLMN\r\nBcc: a@b.example\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Route(row.route);
    auto entry = Entry({"+447700900102", "+447700900103", "a@b.example"});
    const Mm1SendRequest request = BuildMm1SendRequest(worker_, *entry, batch_);
    std::string lines;
    const std::string text = Decoded(request.pdu);
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find("\r\n", at);
      const std::string line = text.substr(at, end - at + 2);
      if (line.rfind("To: ", 0) == 0 || line.rfind("Cc: ", 0) == 0 || line.rfind("Bcc: ", 0) == 0) lines += line;
      if (end == std::string::npos) break;
      at = end + 2;
    }
    EXPECT_EQ(lines, row.lines) << text;
  }
}

TEST_F(Mm1OutputRequest, SubjectRulesAndAMessageWithoutContentType) {
  // No Content-Type, no subject: the default type closes the PDU; a forced subject is the
  // translated "Multimedia Message".
  MmsOctets bare;
  AppendOctets(&bare, {0x8C, 0x80, 0x98, 'T', 0x00, 0x8D, 0x90});
  Route("ForceSubjectHeader=Yes\r\n");
  auto entry = Entry({"+447700900101"}, bare);
  Mm1SendRequest request = BuildMm1SendRequest(worker_, *entry, batch_);
  ASSERT_GE(request.pdu.size(), 2u);
  EXPECT_EQ(request.pdu[request.pdu.size() - 2], 0x84);
  EXPECT_EQ(request.pdu.back(), 0xB3);
  EXPECT_EQ(request.subject, "Multimedia Message");
  EXPECT_NE(Decoded(request.pdu).find("Subject: Multimedia Message\r\n"), std::string::npos);

  // A non-ASCII subject (in the UTF-8 charset form, with '=' and '_' that a careless encoded
  // word would change) comes back as written.
  const std::string subject = "Gr\xC3\xBC\xC3\x9F" "e a=b_c";
  MmsOctets message;
  AppendOctets(&message, {0x8C, 0x80, 0x96, static_cast<int>(subject.size() + 2), 0xEA});
  AppendZeroText(&message, subject);
  AppendOctets(&message, {0x84, 0xA3});
  Route("");
  entry = Entry({"+447700900101"}, message);
  request = BuildMm1SendRequest(worker_, *entry, batch_);
  EXPECT_EQ(request.subject, subject);
  const std::vector<unsigned char> field = Field(request.pdu, 0x96);
  ASSERT_GE(field.size(), 3u);
  EXPECT_EQ(field[2], 0xEA);  // the utf-8 charset
  EXPECT_NE(Decoded(request.pdu).find("Subject: " + subject + "\r\n"), std::string::npos) << Decoded(request.pdu);

  // Forced and embedded sender: the subject carries the sender, the From the Insert token.
  Route("ForceSenderAddress=Yes\r\nEmbedSenderAddress=Yes\r\n");
  entry = Entry({"+447700900101"});
  request = BuildMm1SendRequest(worker_, *entry, batch_);
  EXPECT_EQ(request.subject, "(FM:+447700900001) Hi");
  EXPECT_EQ(Field(request.pdu, 0x89), (std::vector<unsigned char>{0x89, 0x01, 0x81}));
}

TEST_F(Mm1OutputRequest, QueuedReportIsDroppedWithoutARequest) {
  MmsOctets report;
  AppendOctets(&report, {0x8C, 0x86, 0x8D, 0x90, 0x95, 0x81});
  auto entry = Entry({"+447700900101"}, report);
  const Mm1SendRequest request = BuildMm1SendRequest(worker_, *entry, batch_);
  EXPECT_EQ(request.result, Mm1BuildResult::kReportDropped);
  EXPECT_TRUE(request.pdu.empty());
  EXPECT_EQ(Recipients(*entry), "");
  EXPECT_TRUE(entry->ini.dirty);
  EXPECT_EQ(worker_.processedCount, 1u);
  EXPECT_NE(ActivityLog().find(",MMSOUT-DeliveryReport,VASP:peer,+447700900001,+447700900101,FAILED,"
                               "0001.0002@relay.example,16"),
            std::string::npos)
      << ActivityLog();
}

// An m-send-conf body: the type, a transaction, then the given fields.
std::string SendConf(std::initializer_list<int> fields) {
  std::string body = OctetText({0x8C, 0x81, 0x98}) + ZeroText("T1") + OctetText({0x8D, 0x90});
  return body + OctetText(fields);
}

std::string Http(const std::string& status, const std::string& headers, const std::string& body = "") {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

constexpr char kMmsType[] = "Content-Type: application/vnd.wap.mms-message\r\n";

TEST_F(Mm1OutputAnswer, AnswersSettleTheBatch) {
  enum Outcome { kSent, kRefused, kStays, kRetried };
  struct Row {
    const char* name;
    std::string answer;  // empty: none
    Mm1Path path;
    Outcome outcome;
    std::string lastError;   // after a retried answer
    std::string remoteId;    // stored against the message
  } rows[] = {
      {"conf ok with id", Http("200 OK", kMmsType, SendConf({0x92, 0x80, 0x8B}) + ZeroText("peer-1")), Mm1Path::kWap,
       kSent, "", "peer-1"},
      {"conf without status or id", Http("200 OK", kMmsType, SendConf({})), Mm1Path::kDirect, kSent, "", ""},
      {"conf temporary", Http("200 OK", kMmsType, SendConf({0x92, 0xC3})), Mm1Path::kWap, kStays, "", ""},
      {"conf unresolved sender", Http("200 OK", kMmsType, SendConf({0x92, 0xE3})), Mm1Path::kWap, kStays, "", ""},
      {"conf error", Http("200 OK", kMmsType, SendConf({0x92, 0xE1})), Mm1Path::kWap, kRefused, "", ""},
      {"404", Http("404 Not Found", "Content-Type: text/html\r\n"), Mm1Path::kWap, kRefused, "", ""},
      {"503", Http("503 Busy", ""), Mm1Path::kWap, kRetried, "MM1 - got unknown response - HTTP Status: 503 Busy", ""},
      {"302", Http("302 Found", "Location: /x\r\n"), Mm1Path::kDirect, kRetried,
       "MM1 - got unknown response - HTTP Status: 302 Found", ""},
      {"401", Http("401 No", ""), Mm1Path::kDirect, kRetried, "MM1 - got unknown response - HTTP Status: 401 No", ""},
      {"no status line", "garbage\r\n\r\n", Mm1Path::kDirect, kRetried,
       "MM1 - got unknown response - HTTP Status: ", ""},
      {"html with a Nokia id (WAP)", Http("200 OK", "Content-Type: text/html\r\nX-Nokia-MMSC-Message-Id: nk-1\r\n"),
       Mm1Path::kWap, kSent, "", "nk-1"},
      {"html without an id (WAP)", Http("200 OK", "Content-Type: text/html\r\n"), Mm1Path::kWap, kRefused, "", ""},
      // The identifier is kept although the answer is refused.
      {"text with an id, no version (direct)",
       Http("200 OK", "Content-Type: text/plain\r\nX-Nokia-MMSC-Message-Id: nk-2\r\n"), Mm1Path::kDirect, kRefused, "",
       "nk-2"},
      {"text with a version (direct)", Http("200 OK", "Content-Type: text/plain\r\nX-Nokia-MMSC-Version: 1\r\n"),
       Mm1Path::kDirect, kSent, "", ""},
      {"no type (WAP)", Http("200 OK", "X-Nokia-MMSC-Message-Id: nk-3\r\n"), Mm1Path::kWap, kRefused, "", ""},
      {"no type with a version (direct)", Http("200 OK", "X-Nokia-MMSC-Version: 1\r\n"), Mm1Path::kDirect, kSent, "",
       ""},
      {"none", "", Mm1Path::kDirect, kRetried, "MM1 - timeout waiting for response", ""},
  };
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto entry = Entry({"+447700900101", "+447700900102"});
    entry->messageId = "m" + std::to_string(++number) + "@relay.example";
    Mm1SendRequest request = BuildMm1SendRequest(worker_, *entry, batch_);
    ASSERT_EQ(request.result, Mm1BuildResult::kBuilt);
    worker_.sendErrorCount = 3;
    worker_.processedCount = 0;
    entry->lastErrorText = "earlier";
    Mm1Answer answer;
    answer.received = !row.answer.empty();
    answer.bytes = Bytes(row.answer);
    answer.path = row.path;
    answer.requestLength = 321;
    const size_t reportsBefore = Reports().size();
    SettleMm1Answer(worker_, *entry, batch_, request, answer);

    const std::string line = "," + entry->messageId + ",321";
    const std::string log = ActivityLog();
    switch (row.outcome) {
      case kSent:
        EXPECT_EQ(Recipients(*entry), "");
        EXPECT_EQ(worker_.sendErrorCount, 0u);
        EXPECT_EQ(entry->lastErrorText, "");
        EXPECT_GE(worker_.processedCount, 1u);
        EXPECT_NE(log.find(",+447700900102,OK" + line), std::string::npos) << log;
        EXPECT_EQ(Reports().size(), reportsBefore);
        break;
      case kRefused:
        EXPECT_EQ(Recipients(*entry), "");
        EXPECT_EQ(worker_.sendErrorCount, 0u);
        EXPECT_GE(worker_.processedCount, 1u);
        EXPECT_NE(log.find(",+447700900102,FAILED" + line), std::string::npos) << log;
        EXPECT_EQ(Reports().size(), reportsBefore + 2);
        break;
      case kStays:
      case kRetried:
        EXPECT_NE(Recipients(*entry), "");
        EXPECT_EQ(worker_.processedCount, 0u);
        EXPECT_EQ(log.find(entry->messageId), std::string::npos) << log;
        EXPECT_EQ(worker_.sendErrorCount, row.outcome == kStays ? 3u : 4u);
        EXPECT_EQ(entry->lastErrorText, row.outcome == kStays ? std::string("earlier") : row.lastError);
        break;
    }
    if (!row.remoteId.empty()) {
      EXPECT_EQ(StoredRemoteId(row.remoteId), entry->messageId);
    }
  }
  // A refusal tells the sender why, with the subject of the message.
  const std::vector<std::string> reports = Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_NE(reports[0].find("Message Rejected by ORLIX"), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("Hi"), std::string::npos) << reports[0];
}

TEST_F(Mm1OutputAnswer, UnknownStatusTextIsCutAtItsFirstControlByte) {
  auto entry = Entry({"+447700900101"});
  const Mm1SendRequest request = BuildMm1SendRequest(worker_, *entry, batch_);
  Mm1Answer answer;
  answer.received = true;
  answer.bytes = Bytes("HTTP/1.1 500 Oops\x01[Recipients]\r\n\r\n" + std::string(900, 'x'));
  SettleMm1Answer(worker_, *entry, batch_, request, answer);
  EXPECT_EQ(entry->lastErrorText, "MM1 - got unknown response - HTTP Status: 500 Oops");
  answer.bytes = Bytes("HTTP/1.1 500 " + std::string(900, 'y'));
  SettleMm1Answer(worker_, *entry, batch_, request, answer);
  EXPECT_EQ(entry->lastErrorText.size(), 500u);
}

TEST_F(Mm1OutputAnswer, CompanionDevicesScrambledAnswerIsRead) {
  auto entry = Entry({"+447700900101"});
  const Mm1SendRequest request = BuildMm1SendRequest(worker_, *entry, batch_);
  std::string body = SendConf({0x92, 0x80, 0x8B}) + ZeroText("dev-7");
  ScrambleResponseBody(body.data(), 0, body.size(), "device-1", "Pixel");
  const std::string answerText =
      Http("200 OK",
           "Content-Type: application/x-sarvosms-inboundmessage-mms\r\nX-SarvoSMS-DeviceID: device-1\r\n"
           "X-SarvoSMS-DeviceName: Pixel\r\n",
           body);
  Mm1Answer answer;
  answer.received = true;
  answer.bytes = Bytes(answerText);
  answer.path = Mm1Path::kDirect;
  answer.requestLength = 10;
  SettleMm1Answer(worker_, *entry, batch_, request, answer);
  EXPECT_EQ(Recipients(*entry), "");
  EXPECT_NE(ActivityLog().find(",+447700900101,OK,0001.0002@relay.example,10"), std::string::npos) << ActivityLog();
  EXPECT_EQ(StoredRemoteId("dev-7"), kMessageId);

  // Through a WAP gateway the type means nothing special: no identifier, refused.
  auto other = Entry({"+447700900101"});
  answer.bytes = Bytes(answerText);
  answer.path = Mm1Path::kWap;
  SettleMm1Answer(worker_, *other, batch_, request, answer);
  EXPECT_EQ(Recipients(*other), "");
  EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(Mm1OutputAnswer, UnresolvedSenderLearnsTheDevicesAddressThenForgetsIt) {
  Route("ForceSenderAddress=Yes\r\n");
  const std::string answerText =
      Http("200 OK", std::string(kMmsType) + "X-SarvoSMS-DeviceID: +44 7700-900555;\"x\r\n", SendConf({0x92, 0xE3}));
  auto settle = [&](VaspQueuedFile& entry) {
    const Mm1SendRequest request = BuildMm1SendRequest(worker_, entry, batch_);
    Mm1Answer answer;
    answer.received = true;
    answer.bytes = Bytes(answerText);
    SettleMm1Answer(worker_, entry, batch_, request, answer);
    return request;
  };
  auto entry = Entry({"+447700900101"});
  Mm1SendRequest first = settle(*entry);
  // A forced sender with neither an address nor an override: the centre fills it in.
  EXPECT_EQ(Field(first.pdu, 0x89), (std::vector<unsigned char>{0x89, 0x01, 0x81}));
  // Only address characters of the device's value are kept.
  EXPECT_EQ(RouteKey("SenderOverride"), "+447700-900555x");
  EXPECT_NE(Recipients(*entry), "");
  EXPECT_EQ(worker_.sendErrorCount, 0u);

  // The next attempt sends as the learned address; refused again, the override goes.
  Mm1SendRequest second = settle(*entry);
  const std::vector<unsigned char> from = Field(second.pdu, 0x89);
  EXPECT_NE(std::string(from.begin(), from.end()).find("+447700-900555x/TYPE=PLMN"), std::string::npos);
  EXPECT_EQ(RouteKey("SenderOverride"), "(none)");
  EXPECT_EQ(worker_.settings.senderOverride, "");
  EXPECT_NE(Recipients(*entry), "");

  // A route with its own SenderAddress never learns; an error status is then refused.
  Route("ForceSenderAddress=Yes\r\nSenderAddress=+447700900999\r\n");
  const Mm1SendRequest request = BuildMm1SendRequest(worker_, *entry, batch_);
  Mm1Answer answer;
  answer.received = true;
  answer.bytes = Bytes(Http("200 OK", std::string(kMmsType) + "X-SarvoSMS-DeviceID: +447700900555\r\n",
                            SendConf({0x92, 0xE1})));
  SettleMm1Answer(worker_, *entry, batch_, request, answer);
  EXPECT_EQ(RouteKey("SenderOverride"), "(none)");
  EXPECT_EQ(Recipients(*entry), "");
}

TEST_F(Mm1OutputAnswer, ErrorStatusWithALearnedAddressStaysQueued) {
  Route("ForceSenderAddress=Yes\r\n");
  auto entry = Entry({"+447700900101"});
  const Mm1SendRequest request = BuildMm1SendRequest(worker_, *entry, batch_);
  Mm1Answer answer;
  answer.received = true;
  answer.bytes = Bytes(Http("200 OK", std::string(kMmsType) + "X-SarvoSMS-DeviceID: " + std::string(150, '7') + "\r\n",
                            SendConf({0x92, 0xE1})));
  SettleMm1Answer(worker_, *entry, batch_, request, answer);
  EXPECT_EQ(RouteKey("SenderOverride"), std::string(100, '7'));
  EXPECT_NE(Recipients(*entry), "");
  EXPECT_TRUE(Reports().empty());
}

}  // namespace

namespace {

// A message or an answer cut anywhere (a truncated queue file, a peer that hangs up) is built
// or settled without reading past its end.
TEST_F(Mm1OutputAnswer, CutMessagesAndAnswersAreHandled) {
  const MmsOctets whole = QueuedMessage();
  for (size_t size = 0; size <= whole.size(); ++size) {
    auto entry = Entry({"+447700900101"}, MmsOctets(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
    entry->messageType = kMmsTypeSendReq;
    const Mm1SendRequest request = BuildMm1SendRequest(worker_, *entry, batch_);
    ASSERT_EQ(request.result, Mm1BuildResult::kBuilt) << size;
  }
  auto entry = Entry({"+447700900101"});
  const Mm1SendRequest request = BuildMm1SendRequest(worker_, *entry, batch_);
  const std::string answer =
      Http("200 OK", std::string(kMmsType) + "X-SarvoSMS-DeviceID: d\r\n", SendConf({0x92, 0x80, 0x8B}) + ZeroText("id"));
  for (size_t size = 1; size <= answer.size(); ++size) {
    auto fresh = Entry({"+447700900101"});
    Mm1Answer cut;
    cut.received = true;
    cut.bytes = Bytes(answer.substr(0, size));
    cut.path = size % 2 == 0 ? Mm1Path::kWap : Mm1Path::kDirect;
    SettleMm1Answer(worker_, *fresh, batch_, request, cut);
  }
}

}  // namespace
