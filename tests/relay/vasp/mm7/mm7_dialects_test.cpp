// The MM7 dialects: the EricssonMM7, AnnyWay and LogicaCMG requests checked line by line
// against hand-written documents, the FirstHop envelope of the MM7 builder, and the branches
// against an in-process peer: one connection per batch with Basic credentials and
// "Connection: close", every answer a peer gives and the counters it leaves, reports dropped.
#include "relay/vasp/mm7/mm7_dialects.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/unique_files.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/content/wsp_to_mime.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/mem_ini.h"
#include "relay/vasp/mm7/mm7_answer.h"
#include "relay/vasp/mm7/mm7_client_request.h"
#include "relay/vasp/mm7/mm7_variant_exchange.h"
#include "relay/vasp/vasp_route_settings.h"
#include "relay/vasp/vasp_worker_state.h"
#include "tests/relay/relay_test_logs.h"
#include "tests/relay/vasp/relay_test_settings.h"
#include "tests/support/mms_octets.h"
#include "tests/support/no_bridge_folder.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct PduFields {
  int type = 0x80;
  std::string subject = "Hi";
  int messageClass = 0;
  int priority = 0;
  int deliveryReport = 0;
  int readReport = 0;
  bool contentType = true;
};

// A stored message whose content is one text/plain part "Hello".
MmsOctets Pdu(const PduFields& f) {
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, f.type, 0x98});
  AppendZeroText(&pdu, "T1");
  AppendOctets(&pdu, {0x8D, 0x92, 0x89, 0x11, 0x80});
  AppendZeroText(&pdu, "+4477/TYPE=PLMN");
  if (!f.subject.empty()) {
    AppendOctets(&pdu, {0x96});
    AppendZeroText(&pdu, f.subject);
  }
  if (f.messageClass) AppendOctets(&pdu, {0x8A, f.messageClass});
  if (f.priority) AppendOctets(&pdu, {0x8F, f.priority});
  if (f.deliveryReport) AppendOctets(&pdu, {0x86, f.deliveryReport});
  if (f.readReport) AppendOctets(&pdu, {0x90, f.readReport});
  if (f.contentType) AppendOctets(&pdu, {0x84, 0xA3, 0x01, 0x01, 0x05, 0x83, 'H', 'e', 'l', 'l', 'o'});
  return pdu;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

// Lines written with "\n" in the expectations are CR LF in the request.
std::string Crlf(std::string text) {
  ReplaceAll(&text, "\n", "\r\n");
  return text;
}

const std::regex kTransactionForm("[0-9]{14}-[0-9A-F]{8}@relay\\.example");

class Mm7Dialect : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetLocal(2026, 12, 16, 3, 10, 0);
    InstallClock(&clock_);
    ASSERT_TRUE(UseDataFolder(dir_));
    ASSERT_TRUE(LoadRelayTestSettings(dir_.File("ORLIX.INI"), "Debug=Yes\r\n"));
    RelayOptions options = ReadRelayOptions(GatewaySettingsSource());
    options.debug = true;
    PublishRelayOptions(std::make_shared<const RelayOptions>(options));
    SetDebugLogName("ORLIXDEBUG");
    ResetDebugLogForTest();
  }
  void TearDown() override {
    CloseDebugLogFile();
    SetDebugLogName("SMSDEBUG");
    ResetDebugLogForTest();
    CloseActivityLog();
    DrainMmsAccountingKeepAlive();
    PublishRelayOptions(nullptr);
    InstallClock(nullptr);
  }

  // The route "peer": its VASP.INI written and read back by the real reader.
  void Route(const std::string& lines) {
    ASSERT_TRUE(CreateDirectoryPath(GetVaspRouteFolder("peer")));
    const std::string path = GetVaspRouteIniPath("peer");
    ASSERT_TRUE(WriteTextFile(path, "[VASP]\r\n" + lines));
    IniDropCache(path);
    settings_ = ReadVaspRouteSettings("peer");
  }

  MM7DialectRequest Build(MM7DialectKind dialect, const PduFields& fields, std::vector<std::string> recipients,
                          std::string_view created = "") {
    pdu_ = Pdu(fields);
    MM7ClientBatch batch;
    batch.pdu = pdu_;
    batch.messageId = "0001.0002@relay.example";
    batch.routingSender = "+4477/TYPE=PLMN";
    batch.recipients = std::move(recipients);
    batch.headerRecipients = headerRecipients_;
    return BuildMM7DialectRequest(dialect, settings_, batch, created);
  }

  // The request with its transaction identifier and boundary as {T} and {B}.
  static std::string Normal(std::string text, const MM7DialectRequest& request) {
    ReplaceAll(&text, request.transactionId, "{T}");
    ReplaceAll(&text, request.boundary, "{B}");
    return text;
  }

  std::string ActivityLog() const { return RelayActivityLog(); }
  std::string DebugLog() const { return RelayDebugLogs(dir_.File("LOGS")); }

  TempDir dir_;
  ManualClock clock_;
  VaspRouteSettings settings_;
  std::vector<std::string> headerRecipients_;
  MmsOctets pdu_;
};

TEST_F(Mm7Dialect, EricssonSubmitDocumentAndHead) {
  Route(
      "Protocol=EricssonMM7\r\nServer=http://mm7.example:8080/mm7/in\r\nUserName=u\r\nPassword=p\r\n"
      "VASPID=vasp1\r\nVASID=svc1\r\nReverseCharging=Yes\r\nExtraHeader=X-Extra: 1\r\n");
  PduFields fields;
  fields.type = 0x84;  // a retrieved message is still submitted
  fields.subject = "Tom & Jerry <3";
  fields.messageClass = 0x82;
  fields.priority = 0x82;
  fields.deliveryReport = 0x80;
  fields.readReport = 0x81;
  const MM7DialectRequest request = Build(MM7DialectKind::kEricsson, fields, {"+222", "a&b@x.example"});
  ASSERT_EQ(request.result, MM7BuildResult::kBuilt);
  EXPECT_FALSE(request.deliver);
  EXPECT_TRUE(std::regex_match(request.transactionId, kTransactionForm)) << request.transactionId;
  EXPECT_EQ(request.transactionId.substr(0, 15), "20261216031000-");
  EXPECT_EQ(Normal(request.xml, request), Crlf(R"(<?xml version='1.0' ?>
<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema">
<SOAP-ENV:Header>
<MM7Header SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/" xmlns:ns1="urn:xml-MM7Header">
<Transaction-ID xsi:type="xsd:string">{T}</Transaction-ID>
</MM7Header>
</SOAP-ENV:Header>
<SOAP-ENV:Body>
<MultiMediaSubmit SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/" xmlns="urn:MM7Submit.Req">
<Version xsi:type="xsd:string">1</Version>
<Message-Type xsi:type="xsd:string">MM7Submit.Req</Message-Type>
<VASP-ID xsi:type="xsd:string">vasp1</VASP-ID>
<VAS-ID xsi:type="xsd:string">svc1</VAS-ID>
<Reverse-Charging xsi:type="xsd:boolean">True</Reverse-Charging>
<From xsi:type="xsd:string">+4477</From>
<Recipient Recipient-Type="TO" xsi:type="xsd:string">+222/TYPE=PLMN</Recipient>
<Recipient Recipient-Type="TO" xsi:type="xsd:string">a&amp;b@x.example</Recipient>
<Message-Class xsi:type="xsd:string">Informational</Message-Class>
<Priority xsi:type="xsd:string">High</Priority>
<Delivery-Report xsi:type="xsd:boolean">True</Delivery-Report>
<Read-Reply xsi:type="xsd:boolean">False</Read-Reply>
<Subject xsi:type="xsd:string">Tom &amp; Jerry &lt;3</Subject>
</MultiMediaSubmit>
</SOAP-ENV:Body>
</SOAP-ENV:Envelope>
)"));
  EXPECT_TRUE(request.deliveryReportAsked);
  EXPECT_EQ(Normal(request.head, request),
            "POST /mm7/in HTTP/1.1\r\nAuthorization: Basic dTpw\r\nHost: mm7.example:8080\r\n"
            "SOAPAction: \"MultiMediaSubmit\"\r\nContent-Length: " +
                std::to_string(request.body.size()) +
                "\r\nContent-Type: multipart/related; boundary=\"{B}\"; type=\"text/xml\"; start=\"<mm7_msg>\"\r\n"
                "Connection: close\r\nX-Extra: 1\r\n\r\n");
  // The envelope goes first under <mm7_msg>, the message in a part of its own under <mms_cid>.
  EXPECT_EQ(Normal(request.body, request)
                .rfind("--{B}\r\nContent-Type: text/xml; charset=utf-8\r\n"
                       "Content-ID: <mm7_msg>\r\n\r\n<?xml version='1.0' ?>\r\n",
                       0),
            0u);
  EXPECT_TRUE(Contains(Normal(request.body, request), "</SOAP-ENV:Envelope>\r\n\r\n--{B}\r\nContent-Type: "));
  EXPECT_TRUE(Contains(request.body, "Content-ID: <mms_cid>\r\n"));
  EXPECT_TRUE(Contains(request.body, "\r\n\r\nHello\r\n"));
  EXPECT_TRUE(Normal(request.body, request).ends_with("--\r\n\r\n--{B}--\r\n"));
}

TEST_F(Mm7Dialect, EricssonDeliverCarriesDateLinkedIdAndContentType) {
  Route("Protocol=EricssonMM7\r\nServer=http://mm7.example/mm7\r\nmm7DeliverReq=Yes\r\n");
  const MM7DialectRequest request =
      Build(MM7DialectKind::kEricsson, {}, {"+222", "a@b.example"}, "2026-12-16T02:09:00Z");
  ASSERT_EQ(request.result, MM7BuildResult::kBuilt);
  EXPECT_TRUE(request.deliver);
  // The content type of the converted message, as the body's second part names it.
  const std::string body = request.body;
  const size_t typeAt = body.find("Content-Type: ", body.find("--" + request.boundary, 10));
  const std::string contentType = body.substr(typeAt + 14, body.find("\r\n", typeAt) - typeAt - 14);
  std::string escapedType = contentType;
  ReplaceAll(&escapedType, "\"", "&quot;");
  EXPECT_EQ(Normal(request.xml, request), Crlf(R"(<?xml version='1.0' ?>
<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema">
<SOAP-ENV:Header>
<MM7Header SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/" xmlns:ns1="urn:xml-MM7Header">
<Transaction-ID xsi:type="xsd:string">{T}</Transaction-ID>
</MM7Header>
</SOAP-ENV:Header>
<SOAP-ENV:Body>
<MultiMediaDeliver SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/" xmlns="urn:MM7_deliver.REQ">
<Version xsi:type="xsd:string">1</Version>
<Message-Type xsi:type="xsd:string">MM7_deliver.REQ</Message-Type>
<Date xsi:type="xsd:dateTime">2026-12-16T02:09:00Z</Date>
<Linked-ID xsi:type="xsd:string">0001.0002@relay.example</Linked-ID>
<From xsi:type="xsd:string">+4477/TYPE=PLMN</From>
<Recipient Recipient-Type="TO" xsi:type="xsd:string">+222</Recipient>
<Recipient Recipient-Type="TO" xsi:type="xsd:string">a@b.example</Recipient>
<Subject xsi:type="xsd:string">Hi</Subject>
<Content-Type xsi:type="xsd:string">)") + escapedType +
                                              Crlf(R"(</Content-Type>
</MultiMediaDeliver>
</SOAP-ENV:Body>
</SOAP-ENV:Envelope>
)"));
  EXPECT_TRUE(Contains(request.head, "SOAPAction: \"MultiMediaDeliver\"\r\n"));
  EXPECT_FALSE(Contains(request.head, "Authorization"));
}

TEST_F(Mm7Dialect, AnnyWayDocumentWritesBothMessageClasses) {
  Route(
      "Protocol=MM7\r\nAnnyWay=Yes\r\nServer=http://mm7.example/a\r\nVASPID=vasp1\r\nServiceCode=sc1\r\n"
      "MessageClass=Informational\r\nReverseCharging=Yes\r\nmm7DeliverReq=Yes\r\n");
  PduFields fields;
  fields.type = 0x84;
  fields.subject = "A&B";
  fields.messageClass = 0x80;
  fields.priority = 0x81;
  fields.deliveryReport = 0x81;
  fields.readReport = 0x80;
  const MM7DialectRequest request = Build(MM7DialectKind::kAnnyWay, fields, {"+222", "a&b@x.example"});
  ASSERT_EQ(request.result, MM7BuildResult::kBuilt);
  EXPECT_FALSE(request.deliver);
  EXPECT_EQ(Normal(request.xml, request), Crlf(R"(<?xml version='1.0' encoding='UTF-8'?>
<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema">
<SOAP-ENV:Header>
<mm7:Transaction-ID  xmlns:mm7="//www.3gpp.org/MMS/Rel5/MM7" SOAP-ENV:mustUnderstand="1">
{T}
</mm7:Transaction-ID>
</SOAP-ENV:Header>
<SOAP-ENV:Body>
<mm7:submitRequest xmlns="//www.3gpp.org/MMS/Rel5/MM7" xmlns:mm7="//www.3gpp.org/MMS/Rel5/MM7">
<MM7-Version>5.3.0</MM7-Version>
<SenderIdentification>
<VASPID>vasp1</VASPID>
<SenderAddress><Number>+4477</Number></SenderAddress>
</SenderIdentification>
<Recipients>
<To>
<Number>+222</Number>
<RFC2822Address>a&amp;b@x.example</RFC2822Address>
</To>
</Recipients>
<ServiceCode>sc1</ServiceCode>
<MessageClass>Informational</MessageClass>
<MessageClass>Personal</MessageClass>
<Priority>Normal</Priority>
<ReadReply>true</ReadReply>
<Subject>A&amp;B</Subject>
<Reverse-Charging>Recipient</Reverse-Charging>
<Content href="cid:mms_cid" />
</mm7:submitRequest>
</SOAP-ENV:Body>
</SOAP-ENV:Envelope>
)"));
  EXPECT_FALSE(request.deliveryReportAsked);
  EXPECT_TRUE(Contains(request.head, "\r\nSOAPAction: \"\"\r\n"));
  EXPECT_TRUE(Contains(request.head, "start=\"<mm7_msg>\"\r\nConnection: close\r\n\r\n"));

  // ForceBCC puts the batch in a Bcc group.
  Route("Protocol=MM7\r\nAnnyWay=Yes\r\nServer=http://mm7.example/a\r\nForceBCC=Yes\r\n");
  const MM7DialectRequest bcc = Build(MM7DialectKind::kAnnyWay, {}, {"+447700900101"});
  EXPECT_TRUE(Contains(bcc.xml, "<Recipients>\r\n<Bcc>\r\n<Number>+447700900101</Number>\r\n</Bcc>\r\n</Recipients>"))
      << bcc.xml;
}

TEST_F(Mm7Dialect, LogicaCMGPushDocumentAndMessagePart) {
  Route(
      "Protocol=MM7\r\nLogicaCMG=Yes\r\nServer=http://push.example:9000/pap\r\nSupportCC=Yes\r\n"
      "UserName=u\r\nPassword=p\r\n");
  headerRecipients_ = {"TO:+222", "CC: +333", "BCC:+444"};
  PduFields fields;
  fields.subject = "Fish & <Chips>";
  fields.deliveryReport = 0x80;
  const MM7DialectRequest request = Build(MM7DialectKind::kLogicaCMG, fields, {"+222", "+333", "a&b@x.example"});
  ASSERT_EQ(request.result, MM7BuildResult::kBuilt);
  EXPECT_EQ(Normal(request.xml, request), Crlf(R"(<?xml version="1.0"?>
<!DOCTYPE pap PUBLIC "-//WAPFORUM//DTD PAP 2.0//EN" "http://www.wapforum.org/DTD/pap_2.0.dtd">
<pap>
<push-message push-id="{T}">
<address address-value="+222"/>
<address address-value="+333"/>
<address address-value="a&amp;b@x.example"/>
</push-message>
</pap>
)"));
  // The message part's own transaction identifier is a new one of the same form.
  std::string body = Normal(request.body, request);
  const size_t idAt = body.find("X-Mms-transaction-ID: ");
  ASSERT_NE(idAt, std::string::npos);
  const std::string partId = body.substr(idAt + 22, body.find("\r\n", idAt) - idAt - 22);
  EXPECT_TRUE(std::regex_match(partId, kTransactionForm)) << partId;
  ReplaceAll(&body, partId, "{T2}");
  const size_t typeAt = body.find("Content-Type: ", body.find("\r\n--{B}\r\n"));
  const std::string contentType = body.substr(typeAt + 14, body.find("\r\n", typeAt) - typeAt - 14);
  const size_t partEnd = body.find("X-Mms-Delivery-Report: yes\r\n") + 28;
  EXPECT_EQ(body.substr(0, partEnd), "--{B}\r\nContent-Type: application/xml\r\nContent-ID: <mm7_msg>\r\n\r\n" +
                                         Normal(request.xml, request) + "\r\n--{B}\r\nContent-Type: " + contentType +
                                         Crlf(R"(
Message-ID: <0001.0002@relay.example>
From: +4477
To: +222
Cc: +333
Subject: Fish & <Chips>
Mime-Version: 1.0
X-Mms-Message-Type: m-send-req
X-Mms-transaction-ID: {T2}
X-Mms-MMS-Version: 1.0
X-Mms-Delivery-Report: yes
)"));
  // The extra header lines of the conversion, an empty line, its MIME body, CR LF, the end.
  EXPECT_EQ(body.substr(partEnd, 2), "\r\n") << body;
  EXPECT_TRUE(Contains(body.substr(partEnd), "\r\n\r\nHello\r\n")) << body;
  EXPECT_TRUE(body.ends_with("--\r\n\r\n--{B}--\r\n")) << body;
  EXPECT_EQ(Normal(request.head, request),
            "POST /pap HTTP/1.1\r\nAuthorization: Basic dTpw\r\nHost: push.example:9000\r\nContent-Length: " +
                std::to_string(request.body.size()) +
                "\r\nContent-Type: multipart/related; boundary=\"{B}\"; type=\"application/xml\"; "
                "start=\"<mm7_msg>\"\r\nConnection: close\r\n\r\n");

  // Without SupportCC every batch recipient gets a To line.
  Route("Protocol=MM7\r\nLogicaCMG=Yes\r\nServer=http://push.example/pap\r\nSupportCC=No\r\n");
  const MM7DialectRequest plain = Build(MM7DialectKind::kLogicaCMG, {}, {"+222", "+444"});
  EXPECT_TRUE(Contains(plain.body, "From: +4477\r\nTo: +222\r\nTo: +444\r\nSubject: Hi\r\n")) << plain.body;
}

TEST_F(Mm7Dialect, ValuesNeverOpenMarkupOrHeaderLines) {
  const struct {
    MM7DialectKind dialect;
    const char* route;
  } cases[] = {
      {MM7DialectKind::kEricsson, "Protocol=EricssonMM7\r\nServer=http://x/\r\n"},
      {MM7DialectKind::kAnnyWay, "Protocol=MM7\r\nAnnyWay=Yes\r\nServer=http://x/\r\n"},
      {MM7DialectKind::kLogicaCMG, "Protocol=MM7\r\nLogicaCMG=Yes\r\nServer=http://x/\r\nSupportCC=No\r\n"},
  };
  for (const auto& c : cases) {
    Route(c.route);
    PduFields fields;
    fields.subject = "x</Subject><Evil/>\r\nX-Injected: 1";
    const MM7DialectRequest request = Build(c.dialect, fields, {"<a>\"&\"@x.example\r\nBcc: b@y.example"});
    ASSERT_EQ(request.result, MM7BuildResult::kBuilt);
    EXPECT_FALSE(Contains(request.xml, "<Evil/>")) << request.xml;
    EXPECT_FALSE(Contains(request.xml, "<a>")) << request.xml;
    EXPECT_FALSE(Contains(request.body, "\r\nX-Injected")) << request.body;
    EXPECT_FALSE(Contains(request.body, "\r\nBcc: ")) << request.body;
  }
}

TEST_F(Mm7Dialect, FirstHopKeepsItsOwnEnvelopePrefixAndStart) {
  Route("Protocol=MM7\r\nFirstHop=Yes\r\nNSSoapEnvelope=env\r\nServer=http://mm7.example/fh\r\n");
  pdu_ = Pdu({});
  MM7ClientBatch batch;
  batch.pdu = pdu_;
  batch.messageId = "0001.0002@relay.example";
  batch.routingSender = "+4477/TYPE=PLMN";
  batch.recipients = {"+447700900101"};
  const MM7ClientRequest request = BuildMM7ClientRequest("peer", settings_, batch);
  ASSERT_EQ(request.result, MM7BuildResult::kBuilt);
  EXPECT_TRUE(Contains(request.xml,
                       "<soap-env:Envelope xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                       "xsi:schemaLocation=\"http://schemas.xmlsoap.org/soap/envelope/ soap-envelope.xsd\">\r\n"))
      << request.xml;
  EXPECT_FALSE(Contains(request.xml, "env:Envelope xmlns:env") || Contains(request.xml, "<env:"));
  EXPECT_TRUE(Contains(request.xml, "</soap-env:Body>\r\n</soap-env:Envelope>"));
  EXPECT_TRUE(Contains(request.body, "Content-ID: <mm7-submit>\r\n"));
  EXPECT_TRUE(Contains(request.head, "; start=\"mm7-submit\"\r\n")) << request.head;
}

// The branches against an in-process peer.
class Mm7DialectBranch : public Mm7Dialect {
 protected:
  std::unique_ptr<VaspQueuedFile> NewEntry(const PduFields& fields, std::vector<std::string> recipients) {
    auto entry = std::make_unique<VaspQueuedFile>();
    entry->message = Pdu(fields);
    entry->messageId = "0001.0002@relay.example";
    entry->senderAddress = "+447700900001/TYPE=PLMN";
    entry->senderBare = "+447700900001";
    entry->messageType = static_cast<uint8_t>(fields.type);
    entry->ini.text = "[Routing]\r\nMessageID=0001.0002@relay.example\r\n[Recipients]\r\n";
    for (size_t i = 0; i < recipients.size(); ++i) {
      entry->recipientKeyList.push_back("Recip" + std::to_string(i + 1));
      entry->ini.text += "Recip" + std::to_string(i + 1) + "=" + recipients[i] + "\r\n";
    }
    entry->recipientList = std::move(recipients);
    return entry;
  }

  // Runs one batch of the whole entry through the dialect's branch.
  void Send(MM7DialectKind dialect, const std::string& server, VaspQueuedFile* entry) {
    worker_.routeName = "peer";
    worker_.settings = settings_;
    VaspBatch batch;
    batch.server = server;
    batch.first = 0;
    batch.end = entry->recipientList.size();
    switch (dialect) {
      case MM7DialectKind::kEricsson:
        SendVaspBatchEricssonMM7(worker_, *entry, batch);
        break;
      case MM7DialectKind::kLogicaCMG:
        SendVaspBatchLogicaCMG(worker_, *entry, batch);
        break;
      case MM7DialectKind::kAnnyWay:
        SendVaspBatchAnnyWay(worker_, *entry, batch);
        break;
    }
  }

  static size_t RecipientsLeft(VaspQueuedFile* entry) {
    return MemIniGetSection("Recipients", 4096, &entry->ini.text).size();
  }

  VaspWorkerState worker_;
};

const char* RouteLines(MM7DialectKind dialect) {
  switch (dialect) {
    case MM7DialectKind::kEricsson:
      return "Protocol=EricssonMM7\r\n";
    case MM7DialectKind::kLogicaCMG:
      return "Protocol=MM7\r\nLogicaCMG=Yes\r\n";
    case MM7DialectKind::kAnnyWay:
      return "Protocol=MM7\r\nAnnyWay=Yes\r\n";
  }
  return "";
}

std::string Ok(const std::string& body) { return HttpAnswer(200, body, "Content-Type: text/xml\r\n").bytes; }

TEST_F(Mm7DialectBranch, AnswersSettleTheBatchAndTheCounters) {
  using D = MM7DialectKind;
  const std::string retry = "MM7 Retry Pending - MM7 returned StatusCode=2001";
  const struct Row {
    const char* name;
    D dialect;
    bool deliver;  // mm7DeliverReq on the route
    std::string answer;
    size_t left;                         // recipients still in the entry (of two)
    unsigned connectErrors, sendErrors;  // from 0 and 5
    std::string lastError;               // from "earlier"
    std::string activity;                // status of the MMSOUT lines, empty: none
    std::string report;                  // text of the non-delivery reports, empty: none
    bool maxRecipsOne;
  } rows[] = {
      {"ericsson id", D::kEricsson, false, Ok("<R><Message-ID>p-1</Message-ID></R>"), 0, 0, 0, "", "OK", "", false},
      {"ericsson old id", D::kEricsson, false, Ok("<R><MessageID>p-2</MessageID></R>"), 0, 0, 0, "", "OK", "", false},
      {"ericsson deliver without id", D::kEricsson, true, Ok("<R/>"), 0, 0, 0, "", "OK", "", false},
      {"ericsson success code", D::kEricsson, false, Ok("<R><Request-Status>1000</Request-Status></R>"), 0, 0, 0, "",
       "OK", "", false},
      {"ericsson retry", D::kEricsson, false, Ok("<R><Request-Status>2001</Request-Status></R>"), 2, 1, 5, retry, "",
       "", false},
      {"ericsson refusal", D::kEricsson, false,
       Ok("<R><StatusCode>4004</StatusCode><StatusText>No &amp; such</StatusText></R>"), 0, 0, 0, "",
       "FAILED - MM7 returned StatusCode=4004;StatusText=\"No & such\"", "No & such", false},
      {"ericsson 3003", D::kEricsson, false, Ok("<R><Request-Status>3003</Request-Status></R>"), 2, 0, 6,
       "MM7 - got status code 3003 - multiple recipients not supported", "", "", true},
      {"ericsson 500", D::kEricsson, false, HttpAnswer(500, "x", "", "HTTP/1.1").bytes, 2, 0, 6,
       "MM7 - got unknown response - HTTP Status: 500 Internal Server Error", "", "", false},
      {"ericsson 401", D::kEricsson, false,
       HttpAnswer(401, "", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n").bytes, 2, 0, 6,
       "MM7 - got unknown response - HTTP Status: 401 Status", "", "", false},
      {"annyway retry", D::kAnnyWay, false, Ok("<R><Request-Status>2001</Request-Status></R>"), 2, 0, 6, retry, "", "",
       false},
      {"annyway refusal", D::kAnnyWay, false,
       Ok("<R><Request-Status>4004</Request-Status><Status-Text>Unknown user</Status-Text></R>"), 0, 0, 0, "",
       "FAILED - MM7 returned StatusCode=4004;StatusText=\"Unknown user\"", "Unknown user", false},
      {"annyway 3003", D::kAnnyWay, false, Ok("<R><StatusCode>3003</StatusCode></R>"), 2, 0, 6,
       "MM7 - got status code 3003 - multiple recipients not supported", "", "", true},
      {"annyway id", D::kAnnyWay, true, Ok("<R><MessageID>p-3</MessageID></R>"), 0, 0, 0, "", "OK", "", false},
      {"logica id", D::kLogicaCMG, false,
       Ok("<?xml version=\"1.0\"?><pap><Response-Result code=\"1000\" message-id=\"p-4\"/></pap>"), 0, 0, 0, "", "OK",
       "", false},
      // The status is not read: no identifier is a refusal for good, whatever the code.
      {"logica without id", D::kLogicaCMG, false,
       Ok("<pap><response-result code=\"1000\" desc=\"ok\"/><StatusCode>2001</StatusCode></pap>"), 0, 0, 0, "earlier",
       "FAILED", "Failed", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedHttpPeer peer({ScriptedAnswer{"", 0, row.answer}});
    ASSERT_TRUE(peer.ok());
    Route(std::string(RouteLines(row.dialect)) + "Server=http://" + peer.HostPort() + "/in\r\nMaxRecips=100\r\n" +
          (row.deliver ? "mm7DeliverReq=Yes\r\n" : ""));
    fs::remove_all(dir_.File("ORLIXIN"));
    fs::remove(RelayActivityLogPath());
    CloseActivityLog();
    worker_.connectErrorCount = 0;
    worker_.sendErrorCount = 5;
    worker_.processedCount = 0;
    auto entry = NewEntry({}, {"+447700900101", "a@b.example"});
    entry->lastErrorText = "earlier";
    Send(row.dialect, settings_.server, entry.get());

    EXPECT_EQ(RecipientsLeft(entry.get()), row.left);
    EXPECT_EQ(worker_.processedCount, row.left == 0 ? (row.activity == "OK" ? 1u : 2u) : 0u);
    EXPECT_EQ(worker_.connectErrorCount, row.connectErrors);
    EXPECT_EQ(worker_.sendErrorCount, row.sendErrors);
    EXPECT_EQ(entry->lastErrorText, row.lastError);

    const std::vector<ScriptedRequest> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string size = std::to_string(requests[0].Body().size());
    EXPECT_EQ(requests[0].Header("Content-Length"), size);
    EXPECT_EQ(requests[0].Header("Connection"), "close");
    const std::string log = ActivityLog();
    if (!row.activity.empty()) {
      for (const char* to : {"+447700900101", "a@b.example"}) {
        EXPECT_TRUE(Contains(log, std::string(",MMSOUT,VASP:peer,+447700900001,") + to + "," + row.activity +
                                      ",0001.0002@relay.example," + size))
            << log;
      }
    } else {
      EXPECT_FALSE(Contains(log, ",MMSOUT,")) << log;
    }
    const std::vector<std::string> mails = ReadMatchingFiles(dir_.File("ORLIXIN"), "*.RFC");
    if (row.report.empty()) {
      EXPECT_TRUE(mails.empty());
    } else {
      ASSERT_EQ(mails.size(), 2u);
      for (const std::string& mail : mails) EXPECT_TRUE(Contains(mail, row.report)) << mail;
    }
    IniDropCache(GetVaspRouteIniPath("peer"));
    EXPECT_EQ(IniGetString(GetVaspRouteIniPath("peer"), "VASP", "MaxRecips", ""), row.maxRecipsOne ? "1" : "100");
  }
}

// The relay's own MM7 server answers each dialect in kind; its answers settle the batch.
TEST_F(Mm7DialectBranch, AnswersOfTheRelaysOwnServerAreUnderstood) {
  const struct {
    const char* name;
    MM7DialectKind dialect;
    bool multiMedia, draft, pap;
    const char* error;
    bool delivered;
    const char* report;
  } rows[] = {
      {"ericsson accepted", MM7DialectKind::kEricsson, true, false, false, "", true, ""},
      {"ericsson refused", MM7DialectKind::kEricsson, true, false, false, "bad", false, "Unsupported request -bad"},
      {"annyway accepted", MM7DialectKind::kAnnyWay, false, true, false, "", true, ""},
      {"logica accepted", MM7DialectKind::kLogicaCMG, false, false, true, "", true, ""},
      {"logica refused", MM7DialectKind::kLogicaCMG, false, false, true, "bad", false, "Failed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Mm7AnswerFacts facts;
    facts.multiMediaSubmit = row.multiMedia;
    facts.draftSubmit = row.draft;
    facts.pap = row.pap;
    facts.error = row.error;
    facts.transactionId = "t-1";
    facts.pushId = "t-1";
    facts.messageId = "srv-1";
    ScriptedHttpPeer peer({ScriptedAnswer{"", 0, FormatMM7Answer(facts)}});
    ASSERT_TRUE(peer.ok());
    Route(std::string(RouteLines(row.dialect)) + "Server=http://" + peer.HostPort() + "/in\r\n");
    fs::remove_all(dir_.File("ORLIXIN"));
    worker_.sendErrorCount = 3;
    auto entry = NewEntry({}, {"+447700900101"});
    Send(row.dialect, settings_.server, entry.get());
    EXPECT_EQ(RecipientsLeft(entry.get()), 0u);
    EXPECT_EQ(worker_.sendErrorCount, 0u);
    EXPECT_EQ(worker_.connectErrorCount, 0u);
    const std::vector<std::string> mails = ReadMatchingFiles(dir_.File("ORLIXIN"), "*.RFC");
    if (row.delivered) {
      EXPECT_TRUE(mails.empty());
    } else {
      ASSERT_EQ(mails.size(), 1u);
      EXPECT_TRUE(Contains(mails[0], row.report)) << mails[0];
    }
  }
}

TEST_F(Mm7DialectBranch, EachBatchHasItsOwnConnectionWithBasicCredentialsKeptOutOfTheLog) {
  ScriptedHttpPeer peer({ScriptedAnswer{"", 0, Ok("<R><Message-ID>p-1</Message-ID></R>")},
                         ScriptedAnswer{"", 0, Ok("<R><Message-ID>p-2</Message-ID></R>")}});
  ASSERT_TRUE(peer.ok());
  Route("Protocol=EricssonMM7\r\nServer=http://" + peer.HostPort() +
        "/in\r\nUserName=alice\r\nPassword=s3cret\r\n"
        "UseKeepAlive=Yes\r\n");
  for (int i = 0; i < 2; ++i) {
    auto entry = NewEntry({}, {"+447700900101"});
    Send(MM7DialectKind::kEricsson, settings_.server, entry.get());
    EXPECT_EQ(RecipientsLeft(entry.get()), 0u);
    EXPECT_EQ(worker_.keepAlive.socket, -1);
  }
  const std::vector<ScriptedRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].connection, requests[1].connection);
  EXPECT_EQ(requests[0].RequestLine(), "POST /in HTTP/1.1");
  EXPECT_EQ(requests[0].Header("Authorization"), "Basic YWxpY2U6czNjcmV0");
  const std::string debug = DebugLog();
  EXPECT_TRUE(Contains(debug, "MM7 - got http ok response")) << debug;
  EXPECT_TRUE(Contains(debug, "MM7 - got MessageID"));
  EXPECT_TRUE(Contains(debug, "MultiMediaSubmit")) << "the request is logged";
  EXPECT_FALSE(Contains(debug, "YWxpY2U6czNjcmV0"));
  EXPECT_FALSE(Contains(debug, "s3cret"));
}

TEST_F(Mm7DialectBranch, EricssonDeliverIsDatedByTheQueuedFile) {
  ScriptedHttpPeer peer({ScriptedAnswer{"", 0, Ok("<R/>")}});
  ASSERT_TRUE(peer.ok());
  Route("Protocol=EricssonMM7\r\nmm7DeliverReq=Yes\r\nServer=http://" + peer.HostPort() + "/in\r\n");
  auto entry = NewEntry({}, {"+447700900101"});
  entry->files.mmsPath = dir_.File("queued.MMS");
  ASSERT_TRUE(WriteTextFile(entry->files.mmsPath, "x"));
  LocalTime created;
  created.year = 2026;
  created.month = 12;
  created.day = 15;
  created.hour = 23;
  created.minute = 59;
  created.second = 58;
  ASSERT_TRUE(SetFileCreationTime(entry->files.mmsPath, UtcTimeToFileTime(created)));
  Send(MM7DialectKind::kEricsson, settings_.server, entry.get());
  ASSERT_EQ(peer.Requests().size(), 1u);
  EXPECT_TRUE(Contains(peer.Requests()[0].Body(), "<Date xsi:type=\"xsd:dateTime\">2026-12-15T23:59:58Z</Date>"))
      << peer.Requests()[0].Body();
  EXPECT_EQ(RecipientsLeft(entry.get()), 0u);
}

TEST_F(Mm7DialectBranch, ReportsAreDroppedWithoutAConnection) {
  for (MM7DialectKind dialect : {MM7DialectKind::kEricsson, MM7DialectKind::kLogicaCMG, MM7DialectKind::kAnnyWay}) {
    Route(std::string(RouteLines(dialect)) + "Server=http://127.0.0.1:1/in\r\n");
    for (int type : {0x86, 0x87, 0x88}) {
      SCOPED_TRACE(type);
      fs::remove(RelayActivityLogPath());
      CloseActivityLog();
      worker_.processedCount = 0;
      PduFields fields;
      fields.type = type;
      auto entry = NewEntry(fields, {"+447700900101", "+447700900102"});
      Send(dialect, settings_.server, entry.get());
      EXPECT_EQ(RecipientsLeft(entry.get()), 1u) << "one recipient per report batch";
      EXPECT_TRUE(entry->ini.dirty);
      EXPECT_EQ(worker_.processedCount, 1u);
      EXPECT_EQ(worker_.connectErrorCount, 0u);
      EXPECT_TRUE(Contains(ActivityLog(),
                           ",MMSOUT-DeliveryReport,VASP:peer,+447700900001,+447700900101,FAILED,"
                           "0001.0002@relay.example,16"))
          << ActivityLog();
    }
  }
}

TEST_F(Mm7DialectBranch, ConnectionFailuresAndSilenceCount) {
  // An unreachable peer: a connection error.
  int port = 0;
  {
    ScriptedHttpPeer gone(std::vector<ScriptedAnswer>{});
    port = gone.port();
  }
  Route("Protocol=EricssonMM7\r\nServer=http://127.0.0.1:" + std::to_string(port) + "/in\r\n");
  auto entry = NewEntry({}, {"+447700900101"});
  Send(MM7DialectKind::kEricsson, settings_.server, entry.get());
  EXPECT_EQ(worker_.connectErrorCount, 1u);
  EXPECT_EQ(entry->lastErrorText, "MM7 - unable to connect to server 127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(RecipientsLeft(entry.get()), 1u);

  // A peer that closes without answering: a send error, and the connection count cleared.
  ScriptedHttpPeer silent({ScriptedAnswer{"", 0, "", false, true}});
  ASSERT_TRUE(silent.ok());
  Route("Protocol=MM7\r\nAnnyWay=Yes\r\nServer=http://" + silent.HostPort() + "/in\r\n");
  worker_.sendErrorCount = 0;
  Send(MM7DialectKind::kAnnyWay, settings_.server, entry.get());
  EXPECT_EQ(entry->lastErrorText, "MM7 - timeout waiting for response");
  EXPECT_EQ(worker_.sendErrorCount, 1u);
  EXPECT_EQ(worker_.connectErrorCount, 0u);
  EXPECT_EQ(RecipientsLeft(entry.get()), 1u);

  // TLS asked for and not made: nothing is sent; the script post counts it as a send error.
  ScriptedHttpPeer plain({ScriptedAnswer{"", 0, Ok("<R/>")}});
  ASSERT_TRUE(plain.ok());
  Route("Protocol=MM7\r\nLogicaCMG=Yes\r\nServer=https://" + plain.HostPort() + "/in\r\n");
  Send(MM7DialectKind::kLogicaCMG, settings_.server, entry.get());
  EXPECT_EQ(entry->lastErrorText, "MM7 - unable to negotiate SSL/TLS connection with server " + plain.HostPort());
  EXPECT_EQ(worker_.connectErrorCount, 1u);
  MM7WorkerState state;
  std::string answer;
  MM7VariantExchangeOptions options;
  options.tlsFailureIsSendError = true;
  EXPECT_FALSE(ExchangeMM7VariantRequest(MM7ExchangeRouteFor("peer", settings_, settings_.server),
                                         "POST / HTTP/1.1\r\n\r\n", "", &state, &answer, options));
  EXPECT_EQ(state.sendErrorCount, 1u);
  EXPECT_EQ(state.connectErrorCount, 0u);
  EXPECT_TRUE(plain.Requests().empty());

  // A message without a Content-Type is refused for good without a connection.
  PduFields noContent;
  noContent.contentType = false;
  auto invalid = NewEntry(noContent, {"+447700900101"});
  worker_.connectErrorCount = 0;
  Send(MM7DialectKind::kLogicaCMG, settings_.server, invalid.get());
  EXPECT_EQ(RecipientsLeft(invalid.get()), 0u);
  EXPECT_EQ(worker_.connectErrorCount, 0u);
  const std::vector<std::string> mails = ReadMatchingFiles(dir_.File("ORLIXIN"), "*.RFC");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(Contains(mails[0], "Invalid Message Format"));
}

TEST(Mm7DialectExchange, StatusTextIsBoundedAndCutAtAControlByte) {
  ScriptedHttpPeer peer(
      {ScriptedAnswer{"", 0, "HTTP/1.1 503 Busy\x01hidden\r\nContent-Length: 0\r\n\r\n"},
       ScriptedAnswer{"", 0, "HTTP/1.1 502 " + std::string(900, 'x') + "\r\nContent-Length: 0\r\n\r\n"}});
  ASSERT_TRUE(peer.ok());
  MM7ExchangeRoute route;
  route.name = "peer";
  route.serverText = peer.HostPort() + "/php";
  MM7WorkerState state;
  std::string answer;
  MM7VariantExchangeOptions options;
  options.unknownStatusPrefix = "MM7 - PHP Post - got unknown response - HTTP Status: ";
  EXPECT_FALSE(ExchangeMM7VariantRequest(route, "POST /php HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "", &state, &answer,
                                         options));
  EXPECT_EQ(state.lastErrorText, "MM7 - PHP Post - got unknown response - HTTP Status: 503 Busy");
  EXPECT_FALSE(
      ExchangeMM7VariantRequest(route, "POST /php HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "", &state, &answer));
  EXPECT_EQ(state.lastErrorText.size(), 500u);
  EXPECT_EQ(state.lastErrorText.rfind("MM7 - got unknown response - HTTP Status: 502 xxx", 0), 0u);
  EXPECT_EQ(state.sendErrorCount, 2u);
  EXPECT_EQ(MM7VariantHeadEnd("X-A: 1\r\n\r\nX-B: 2\r\n"), "Connection: close\r\nX-A: 1\r\nX-B: 2\r\n\r\n");
  EXPECT_EQ(MM7VariantBasicAuthLine("", "p"), "");
}

}  // namespace
