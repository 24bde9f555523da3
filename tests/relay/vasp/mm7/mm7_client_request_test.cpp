// MM7 requests towards outbound routes, checked as text: the request kind and schema class
// tables, address elements and their escaping, the HTTP head, report requests, the message
// fields that follow the route's switches, and what reaches the debug log.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/mime/mime.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/mm7/mm7_client_request.h"
#include "relay/vasp/vasp_http_auth.h"
#include "tests/relay/relay_test_logs.h"
#include "tests/support/mms_octets.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr char kEarlySchema[] = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-0";
constexpr char kTimeStampSchema[] = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-6-MM7-1-1";
constexpr char kApplicSchema[] = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-6-MM7-1-4";

// What a stored message carries besides its type; 0 leaves a one-octet field out.
struct PduFields {
  int type = 0x80;
  std::string subject = "Hi";
  int messageClass = 0;
  int priority = 0;
  int deliveryReport = 0;
  int readReport = 0;
  int status = 0;      // X-Mms-Status (delivery reports)
  int readStatus = 0;  // X-Mms-Read-Status (read reports)
  std::string applicId;
  bool contentType = true;
};

MmsOctets Pdu(const PduFields& f) {
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, f.type, 0x98});
  AppendZeroText(&pdu, "T1");
  AppendOctets(&pdu, {0x8D, 0x92, 0x97});
  AppendZeroText(&pdu, "+111/TYPE=PLMN");
  if (!f.subject.empty()) {
    AppendOctets(&pdu, {0x96});
    AppendZeroText(&pdu, f.subject);
  }
  if (f.messageClass) AppendOctets(&pdu, {0x8A, f.messageClass});
  if (f.priority) AppendOctets(&pdu, {0x8F, f.priority});
  if (f.deliveryReport) AppendOctets(&pdu, {0x86, f.deliveryReport});
  if (f.readReport) AppendOctets(&pdu, {0x90, f.readReport});
  if (f.status) AppendOctets(&pdu, {0x95, f.status});
  if (f.readStatus) AppendOctets(&pdu, {0x9B, f.readStatus});
  if (!f.applicId.empty()) {
    AppendOctets(&pdu, {0xB7});
    AppendZeroText(&pdu, f.applicId);
  }
  // multipart/mixed of one text/plain part "Hello".
  if (f.contentType) AppendOctets(&pdu, {0x84, 0xA3, 0x01, 0x01, 0x05, 0x83, 'H', 'e', 'l', 'l', 'o'});
  return pdu;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Mm7ClientRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    Orlix("");
    SetDebugLogName("ORLIXDEBUG");
    ResetDebugLogForTest();
    fs::create_directories(dir_.File("VASPOUT/partner"));
    Route("");
  }
  void TearDown() override {
    CloseDebugLogFile();
    PublishRelayOptions(nullptr);
    SetDebugLogName("SMSDEBUG");
    ResetDebugLogForTest();
  }

  void Orlix(const std::string& extra) {
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nDebug=Yes\r\n" + extra));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    LoadGatewaySettings();
    RelayOptions options = ReadRelayOptions(GatewaySettingsSource());
    options.debug = true;
    PublishRelayOptions(std::make_shared<const RelayOptions>(options));
  }

  // The route's VASP.INI: Protocol and Server, then the lines given; loaded by the real reader.
  void Route(const std::string& lines) {
    const std::string path = dir_.File("VASPOUT/partner/VASP.INI");
    const std::string server =
        lines.find("Server=") == std::string::npos ? "Server=http://mm7.example:8080/mm7/in\r\n" : "";
    ASSERT_TRUE(WriteTextFile(path, "[VASP]\r\nProtocol=MM7\r\n" + server + lines));
    IniDropCache(path);
    settings_ = ReadVaspRouteSettings("partner");
  }

  MM7ClientRequest Build(const PduFields& fields = {}, std::vector<std::string> recipients = {"+222"}) {
    pdu_ = Pdu(fields);
    MM7ClientBatch batch;
    batch.pdu = pdu_;
    batch.messageId = "20261216/06/0000ABCD@relay.example";
    batch.routingSender = "+4477/TYPE=PLMN";
    batch.recipients = std::move(recipients);
    batch.headerRecipients = headerRecipients_;
    return BuildMM7ClientRequest("partner", settings_, batch);
  }

  std::string DebugLog() { return RelayDebugLogs(dir_.File("LOGS")); }

  TempDir dir_;
  VaspRouteSettings settings_;
  std::vector<std::string> headerRecipients_;
  MmsOctets pdu_;
};

TEST_F(Mm7ClientRequest, KindFollowsMessageTypeAndSwitches) {
  struct Case {
    int type;
    bool deliver, submit;
    MM7RequestKind kind;
  };
  const Case cases[] = {
      {0x84, false, false, MM7RequestKind::kDeliverReq},  {0x80, false, false, MM7RequestKind::kSubmitReq},
      {0x80, true, false, MM7RequestKind::kDeliverReq},   {0x84, false, true, MM7RequestKind::kSubmitReq},
      {0x80, true, true, MM7RequestKind::kDeliverReq},    {0x86, true, true, MM7RequestKind::kDeliveryReportReq},
      {0x87, false, false, MM7RequestKind::kReadReplyReq}, {0x88, true, false, MM7RequestKind::kReadReplyReq},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(ChooseMM7RequestKind(static_cast<uint8_t>(c.type), c.deliver, c.submit), c.kind);
    Route(std::string("mm7DeliverReq=") + (c.deliver ? "Yes" : "No") + "\r\nmm7SubmitReq=" + (c.submit ? "Yes" : "No") +
          "\r\n");
    PduFields fields;
    fields.type = c.type;
    const MM7ClientRequest request = Build(fields);
    ASSERT_EQ(request.result, MM7BuildResult::kBuilt);
    EXPECT_EQ(request.kind, c.kind);
    EXPECT_TRUE(Contains(request.xml, std::string("<") + MM7RequestKindName(c.kind) + " xmlns=\""));
  }
}

TEST_F(Mm7ClientRequest, AddressElementsAreChosenAndEscaped) {
  struct Case {
    const char* schema;
    const char* address;
    const char* shortCodeMax;
    const char* element;
  };
  const Case cases[] = {
      {kVaspMm7SchemaDefault, "12345", "", "<ShortCode>12345</ShortCode>"},
      {kVaspMm7SchemaDefault, "123456", "", "<ShortCode>123456</ShortCode>"},
      {kVaspMm7SchemaDefault, "+12345", "", "<Number>+12345</Number>"},
      {kVaspMm7SchemaDefault, "1234567", "", "<Number>1234567</Number>"},
      {kVaspMm7SchemaDefault, "1234567", "8", "<ShortCode>1234567</ShortCode>"},
      {kVaspMm7SchemaDefault, "a&b@x.example", "", "<RFC2822Address>a&amp;b@x.example</RFC2822Address>"},
      {kVaspMm7SchemaDefault, "+441234567890", "", "<Number>+441234567890</Number>"},
      {kEarlySchema, "+441234567890", "", "<Number>441234567890</Number>"},
      {kVaspMm7SchemaDefault, "1<2>&3", "", "<ShortCode>1&lt;2&gt;&amp;3</ShortCode>"},
      {kVaspMm7SchemaDefault, "news&<weather>", "", "<Number>news&amp;&lt;weather&gt;</Number>"},
      {kVaspMm7SchemaDefault, "+44\r\n77", "", "<Number>+44  77</Number>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Route(std::string("MM7Schema=") + c.schema + "\r\n" +
          (*c.shortCodeMax ? std::string("ShortCodeMaxLength=") + c.shortCodeMax + "\r\n" : std::string()));
    const MM7ClientRequest request = Build({}, {c.address});
    ASSERT_EQ(request.result, MM7BuildResult::kBuilt);
    EXPECT_TRUE(Contains(request.xml, c.element)) << request.xml;
  }
}

TEST_F(Mm7ClientRequest, RecipientGroups) {
  struct Case {
    const char* route;
    std::vector<std::string> header;
    std::vector<std::string> batch;
    const char* block;
  };
  const Case cases[] = {
      {"", {"TO:+111", "CC: +222"}, {"+222", "+333"},
       "<Recipients>\r\n<To>\r\n<Number displayOnly=\"true\">+111</Number>\r\n</To>\r\n"
       "<Cc>\r\n<Number>+222</Number>\r\n</Cc>\r\n<Bcc>\r\n<Number>+333</Number>\r\n</Bcc>\r\n</Recipients>"},
      {"", {"TO:+222/TYPE=PLMN", "BCC:+333"}, {"+222", "+333"},
       "<Recipients>\r\n<To>\r\n<Number>+222</Number>\r\n</To>\r\n"
       "<Bcc>\r\n<Number>+333</Number>\r\n</Bcc>\r\n</Recipients>"},
      {"SupportCC=No\r\n", {"TO:+111"}, {"+222", "+333"},
       "<Recipients>\r\n<To>\r\n<Number>+222</Number>\r\n<Number>+333</Number>\r\n</To>\r\n</Recipients>"},
      {"ForceBCC=Yes\r\n", {"TO:+222"}, {"+222", "+333"},
       "<Recipients>\r\n<Bcc>\r\n<Number>+222</Number>\r\n<Number>+333</Number>\r\n</Bcc>\r\n</Recipients>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    Route(c.route);
    headerRecipients_ = c.header;
    const std::string xml = Build({}, c.batch).xml;
    EXPECT_TRUE(Contains(xml, c.block)) << xml;
  }
}

TEST_F(Mm7ClientRequest, EarlySchemaKeepsThePlusOfAlphanumericAddressesOnlyWithAllowAlphaRecip) {
  Route(std::string("MM7Schema=") + kEarlySchema + "\r\n");
  EXPECT_TRUE(Contains(Build({}, {"+alpha1234"}).xml, "<Number>alpha1234</Number>"));
  ASSERT_TRUE(WriteTextFile(dir_.File("TOLLAN.INI"), "[TOLLAN]\r\nAllowAlphaRecip=Yes\r\n"));
  IniDropCache(dir_.File("TOLLAN.INI"));
  Orlix("");
  EXPECT_TRUE(Contains(Build({}, {"+alpha1234"}).xml, "<Number>+alpha1234</Number>"));
  EXPECT_TRUE(Contains(Build({}, {"+4412345678"}).xml, "<Number>4412345678</Number>"));
}

TEST_F(Mm7ClientRequest, HttpHeadLines) {
  Route("Server=https://mm7.example:8443/mm7/submit\r\nUserName=vasp1\r\nPassword=pw\r\nUseKeepAlive=No\r\n"
        "ExtraHeader=X-One: 1\\r\\nX-Two: 2\\r\\n\r\n");
  ASSERT_EQ(settings_.server, "mm7.example:8443/mm7/submit");
  MM7ClientRequest request = Build();
  ASSERT_EQ(request.result, MM7BuildResult::kBuilt);
  EXPECT_EQ(request.hostPort, "mm7.example:8443");
  EXPECT_EQ(request.path, "mm7/submit");
  EXPECT_EQ(request.transactionId.size(), 16u);
  EXPECT_EQ(request.transactionId.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(request.boundary.rfind("---mime-boundary-", 0), 0u);
  const std::string expected =
      "POST /mm7/submit HTTP/1.1\r\n"
      "Authorization: Basic " + Base64EncodeString("vasp1:pw") + "\r\n"
      "Host: mm7.example:8443\r\n"
      "SOAPAction: \"\"\r\n"
      "Content-Length: " + std::to_string(request.body.size()) + "\r\n"
      "Content-Type: multipart/related; boundary=\"" + request.boundary +
      "\"; type=\"text/xml\"; start=\"<mm7_msg>\"\r\n"
      "Connection: close\r\n"
      "X-One: 1\r\nX-Two: 2\r\n"
      "\r\n";
  EXPECT_EQ(request.head, expected);

  // A report is plain XML; keep-alive and no credentials give neither line.
  settings_.useKeepAlive = true;
  settings_.userName.clear();
  settings_.extraHeader.clear();
  settings_.server = "mm7.example";
  PduFields report;
  report.type = 0x86;
  request = Build(report);
  EXPECT_EQ(request.head, "POST / HTTP/1.1\r\nHost: mm7.example\r\nSOAPAction: \"\"\r\nContent-Length: " +
                              std::to_string(request.xml.size()) +
                              "\r\nContent-Type: text/xml; charset=utf-8\r\n\r\n");
  EXPECT_EQ(request.body, request.xml);
}

TEST_F(Mm7ClientRequest, RetriedHeadCarriesTheStoredDigestAnswer) {
  Route("UserName=vasp1\r\nPassword=pw\r\n");
  ASSERT_EQ(DigestStatePath("partner"), dir_.File("VASPOUT/partner/DIGEST.INI"));
  MM7ClientRequest request = Build();
  EXPECT_TRUE(Contains(request.head, "\r\nAuthorization: Basic "));
  ASSERT_TRUE(SaveDigestChallenge("partner", false, "Digest realm=\"r\", nonce=\"n\", qop=\"auth\""));
  const std::string head = BuildMM7RequestHead("partner", settings_, request);
  EXPECT_TRUE(Contains(head, "\r\nAuthorization: Digest username=\"vasp1\", realm=\"r\", nonce=\"n\", "
                             "uri=\"/mm7/in\", qop=\"auth\", nc=\"00000001\""))
      << head;
  EXPECT_EQ(head.substr(head.find("\r\nHost:")), request.head.substr(request.head.find("\r\nHost:")));
}

TEST_F(Mm7ClientRequest, MessageWithoutContentTypeIsAnInvalidFormat) {
  PduFields fields;
  fields.contentType = false;
  const MM7ClientRequest request = Build(fields);
  EXPECT_EQ(request.result, MM7BuildResult::kInvalidMessageFormat);
  EXPECT_STREQ(MM7BuildResultText(request.result), "Invalid Message Format");
  EXPECT_TRUE(request.head.empty());
  EXPECT_STREQ(MM7BuildResultText(MM7BuildResult::kDecodeError), "MM7 - error decoding message");
  EXPECT_STREQ(MM7BuildResultText(MM7BuildResult::kMemoryError), "MM7 - memory allocation error");
}

TEST_F(Mm7ClientRequest, CutMessagesAreRefusedOrBuiltNeverReadPast) {
  PduFields fields;
  fields.subject = "Subject";
  fields.applicId = "app";
  const MmsOctets whole = Pdu(fields);
  for (size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE(length);
    // A copy of exactly that size, so a read past its end is a read past the allocation.
    const MmsOctets cut(whole.begin(), whole.begin() + static_cast<long>(length));
    MM7ClientBatch batch;
    batch.pdu = cut;
    batch.recipients = {"+222"};
    const MM7ClientRequest request = BuildMM7ClientRequest("partner", settings_, batch);
    const size_t contentTypeAt = whole.size() - 11;
    if (length <= contentTypeAt) {
      EXPECT_EQ(request.result, MM7BuildResult::kInvalidMessageFormat);
    } else if (length == contentTypeAt + 1) {
      EXPECT_EQ(request.result, MM7BuildResult::kDecodeError);  // the field's code without a value
    } else {
      EXPECT_EQ(request.result, MM7BuildResult::kBuilt);
      EXPECT_TRUE(Contains(request.head, "Content-Length: " + std::to_string(request.body.size()) + "\r\n"));
    }
  }
}

TEST_F(Mm7ClientRequest, DeliveryReportStatusWordsAndDateElement) {
  struct Case {
    int status;
    const char* word;
  };
  const Case cases[] = {{0x80, "Expired"},       {0x81, "Retrieved"},     {0x82, "Rejected"},
                        {0x83, "Indeterminate"}, {0x86, "Indeterminate"}, {0, "Indeterminate"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    PduFields fields;
    fields.type = 0x86;
    fields.status = c.status;
    const std::string xml = Build(fields, {"+333", "+444"}).xml;
    EXPECT_TRUE(Contains(xml, std::string("<MMStatus>") + c.word + "</MMStatus>\r\n<StatusText>" + c.word +
                                  "</StatusText>"));
    EXPECT_TRUE(Contains(xml, "<Recipient>\r\n<Number>+4477</Number>\r\n</Recipient>\r\n"
                              "<Sender>\r\n<Number>+333</Number>\r\n</Sender>\r\n<Date>"));
    EXPECT_FALSE(Contains(xml, "+444"));
    EXPECT_TRUE(Contains(xml, "<MessageID>20261216/06/0000ABCD@relay.example</MessageID>"));
  }
  PduFields fields;
  fields.type = 0x86;
  EXPECT_FALSE(Contains(Build(fields, {"vasp:partner"}).xml, "<Sender>"));
  Route(std::string("MM7Schema=") + kTimeStampSchema + "\r\n");
  EXPECT_TRUE(Contains(Build(fields).xml, "</Sender>\r\n<TimeStamp>"));
  Route(std::string("MM7Schema=") + kEarlySchema + "\r\n");
  EXPECT_TRUE(Contains(Build(fields).xml, "<MessageID>20261216-x2Fx-06-x2Fx-0000ABCD-x40x-relay.example</MessageID>"));
}

TEST_F(Mm7ClientRequest, ReadReplyStatusWordsAndApplicationFields) {
  const std::pair<int, const char*> cases[] = {{0x80, "Read"}, {0x81, "Deleted"}, {0x82, "Indeterminate"}};
  for (const auto& [status, word] : cases) {
    PduFields fields;
    fields.type = 0x87;
    fields.readStatus = status;
    fields.applicId = "app&1";
    const std::string xml = Build(fields).xml;
    EXPECT_TRUE(Contains(xml, "<ReadReplyReq xmlns="));
    EXPECT_TRUE(Contains(xml, "<TimeStamp>"));
    EXPECT_TRUE(Contains(xml, std::string("<MMStatus>") + word + "</MMStatus>"));
    EXPECT_FALSE(Contains(xml, "ApplicID"));
  }
  Route(std::string("MM7Schema=") + kApplicSchema + "\r\n");
  PduFields fields;
  fields.type = 0x87;
  fields.applicId = "app&1";
  EXPECT_TRUE(Contains(Build(fields).xml, "<ApplicID>app&amp;1</ApplicID>\r\n</ReadReplyReq>"));
}

TEST_F(Mm7ClientRequest, MessageFieldsFollowTheRouteSwitches) {
  struct Case {
    const char* schema;
    const char* messageClassKey;
    int messageClass;
    int deliveryReport;
    int readReport;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {kVaspMm7SchemaDefault, "", 0x81, 0x80, 0x81,
       {"<MessageClass>Advertisement</MessageClass>", "<DeliveryReport>true</DeliveryReport>",
        "<ReadReply>false</ReadReply>"},
       {}},
      {kVaspMm7SchemaDefault, "none", 0x81, 0x81, 0x80,
       {"<DeliveryReport>false</DeliveryReport>", "<ReadReply>true</ReadReply>"},
       {"<MessageClass>"}},
      {kVaspMm7SchemaDefault, "Informational", 0x80, 0, 0,
       {"<MessageClass>Informational</MessageClass>"},
       {"Personal", "<DeliveryReport>", "<ReadReply>"}},
      {kEarlySchema, "", 0x83, 0x81, 0x81, {"<MessageClass>Auto</MessageClass>"}, {"<DeliveryReport>", "<ReadReply>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messageClassKey);
    Route(std::string("MM7Schema=") + c.schema + "\r\nMessageClass=" + c.messageClassKey + "\r\n");
    PduFields fields;
    fields.messageClass = c.messageClass;
    fields.deliveryReport = c.deliveryReport;
    fields.readReport = c.readReport;
    const MM7ClientRequest request = Build(fields);
    for (const std::string& text : c.present) EXPECT_TRUE(Contains(request.xml, text)) << text;
    for (const std::string& text : c.absent) EXPECT_FALSE(Contains(request.xml, text)) << text;
    EXPECT_EQ(request.deliveryReportAsked, c.deliveryReport == 0x80);
  }
  // Read reports switched off for the relay: no ReadReply at all.
  Orlix("EnableReadReceipt=No\r\n");
  PduFields fields;
  fields.readReport = 0x80;
  EXPECT_FALSE(Contains(Build(fields).xml, "<ReadReply>"));
}

TEST_F(Mm7ClientRequest, SubjectRules) {
  struct Case {
    std::string subject;
    bool force;
    const char* expected;  // null: no Subject element
  };
  const std::string longSubject(200, 'x');
  const Case cases[] = {
      {"Tom & Jerry <3", false, "<Subject>Tom &amp; Jerry &lt;3</Subject>"},
      {"", false, nullptr},
      {"", true, "<Subject>Multimedia Message</Subject>"},
      {longSubject, false, nullptr},
  };
  for (const Case& c : cases) {
    Route(c.force ? "ForceSubjectHeader=Yes\r\n" : "");
    PduFields fields;
    fields.subject = c.subject;
    const MM7ClientRequest request = Build(fields);
    if (c.subject.size() == 200) {
      EXPECT_TRUE(Contains(request.xml, "<Subject>" + std::string(149, 'x') + "</Subject>"));
      continue;
    }
    if (c.expected == nullptr) {
      EXPECT_FALSE(Contains(request.xml, "<Subject>"));
    } else {
      EXPECT_TRUE(Contains(request.xml, c.expected)) << request.xml;
    }
  }
  // An encoded subject (UTF-8, MIBenum 106) is decoded; an empty field that is there gets the
  // translated default.
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, 0x80, 0x96, 0x06, 0xEA, 'G', 0xC3, 0xBC, 'n', 0x00});
  AppendOctets(&pdu, {0x84, 0x83, 'x'});
  MM7ClientBatch batch;
  batch.pdu = pdu;
  batch.recipients = {"+222"};
  EXPECT_TRUE(Contains(BuildMM7ClientRequest("partner", settings_, batch).xml, "<Subject>G\xC3\xBCn</Subject>"));
}

TEST_F(Mm7ClientRequest, ForcedSenderIsReplacedAndTheRoutingSenderEmbeddedInTheSubject) {
  struct Case {
    const char* route;
    std::string subject;
    const char* sender;   // the SenderAddress element
    const char* element;  // the Subject element, null: none
  };
  const Case cases[] = {
      {"SenderAddress=12345\r\nForceSenderAddress=Yes\r\n", "", "<ShortCode>12345</ShortCode>", nullptr},
      {"SenderAddress=12345\r\nForceSenderAddress=Yes\r\nEmbedSenderAddress=Yes\r\n", "", "<ShortCode>12345",
       "<Subject>(FM:+4477) </Subject>"},
      {"SenderAddress=12345\r\nForceSenderAddress=Yes\r\nEmbedSenderAddress=Yes\r\n", "A&B", "<ShortCode>12345",
       "<Subject>(FM:+4477) A&amp;B</Subject>"},
      {"EmbedSenderAddress=Yes\r\n", "A&B", "<Number>+4477</Number>", "<Subject>A&amp;B</Subject>"},
      {"SenderAddress=VASP:x\r\nForceSenderAddress=Yes\r\n", "Hi", nullptr, "<Subject>Hi</Subject>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    Route(c.route);
    PduFields fields;
    fields.subject = c.subject;
    const MM7ClientRequest request = Build(fields);
    if (c.sender == nullptr) {
      EXPECT_FALSE(Contains(request.xml, "<SenderAddress>")) << request.xml;
    } else {
      EXPECT_TRUE(Contains(request.xml, std::string("<SenderAddress>") + c.sender)) << request.xml;
    }
    if (c.element == nullptr) {
      EXPECT_FALSE(Contains(request.xml, "<Subject>")) << request.xml;
    } else {
      EXPECT_TRUE(Contains(request.xml, c.element)) << request.xml;
    }
  }
}

TEST_F(Mm7ClientRequest, StripWhiteSpaceMakesTheXmlOneLine) {
  Route("StripWhiteSpace=Yes\r\n");
  const MM7ClientRequest request = Build();
  ASSERT_EQ(request.result, MM7BuildResult::kBuilt);
  EXPECT_EQ(request.xml.find_first_of("\r\n"), std::string::npos);
  EXPECT_TRUE(Contains(request.body, "Content-ID: <mm7_msg>\r\n\r\n<?xml"));
  EXPECT_TRUE(Contains(request.body, "</env:Envelope>\r\n--" + request.boundary + "\r\n"));
}

TEST_F(Mm7ClientRequest, DebugLogShowsTheHeadButNoCredentialsAndTheBodyOnlyWhenFull) {
  Route("UserName=vasp1\r\nPassword=TopSecret\r\nServer=peer.example/mm7/vasp1=PathSecret\r\n");
  Build();
  std::string log = DebugLog();
  EXPECT_TRUE(Contains(log, "POST /mm7/vasp1=")) << log;
  EXPECT_FALSE(Contains(log, "PathSecret"));
  EXPECT_TRUE(Contains(log, "MM7 XML Generated"));
  EXPECT_FALSE(Contains(log, Base64EncodeString("vasp1:TopSecret")));
  EXPECT_FALSE(Contains(log, "<MM7Version>"));
  Orlix("DebugFull=Yes\r\n");
  Build();
  log = DebugLog();
  EXPECT_TRUE(Contains(log, "<MM7Version>"));
  EXPECT_FALSE(Contains(log, Base64EncodeString("vasp1:TopSecret")));
}

}  // namespace
