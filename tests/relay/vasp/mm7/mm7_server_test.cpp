// The MM7 server driven in-process: the access matrix, the request forms of every dialect,
// the boundary forms, the errors, the account's schema settings and what reaches the
// delivery stage (read back with the relay's own PDU reader).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/routes/route_names.h"
#include "platform/ini/ini.h"
#include "platform/orlixdll/vasp_accounts.h"
#include "relay/foundation/relay_getters.h"
#include "relay/delivery/deliver_mms.h"
#include "relay/delivery/fanout_queue.h"
#include "relay/delivery/store/message_status.h"
#include "relay/delivery/store/message_store.h"
#include "relay/vasp/mm7/mm7_answer.h"
#include "relay/vasp/mm7/mm7_request.h"
#include "relay/vasp/mm7/mm7_server.h"
#include "relay/web/mm1_codec.h"
#include "relay/web/mm1_submit.h"
#include "tests/support/build_paths.h"
#include "tests/support/relay_request_driver.h"
#include "tests/support/test_support.h"

namespace {

// What the fake delivery stage saw of one message, copied out of the request so that it can be
// compared after the answer is back.
struct Delivered {
  std::vector<std::string> recipients;
  std::string account, sender, pathId, messageId;
  std::string pdu;
};
// Grows by one entry for each accepted message and is emptied in SetUp. Tests that post several
// messages either clear it between posts or count on from the earlier entries.
std::vector<Delivered> g_delivered;
std::string g_refusal;  // non-empty: the fake delivery stage refuses with this text

// Plays both outcomes of the delivery stage. A refusal puts its text in the request's reason and
// records nothing, so an empty g_delivered also proves that no message was accepted.
bool CaptureDelivery(RelayDeliveryRequest& request) {
  if (!g_refusal.empty()) {
    request.reason = g_refusal;
    return false;
  }
  // The values follow the member order of Delivered. Four neighbours are plain strings, so a
  // swapped pair would compile and only show up as a wrong comparison.
  g_delivered.push_back({request.recipients, request.account, request.sender, request.pathId, request.messageId,
                         std::string(reinterpret_cast<const char*>(request.pdu), request.length)});
  return true;
}

// "vasp1:secret" and "vasp1:wrong".
constexpr char kGoodBasic[] = "Authorization: Basic dmFzcDE6c2VjcmV0\r\n";
constexpr char kWrongBasic[] = "Authorization: Basic dmFzcDE6d3Jvbmc=\r\n";
// The boundary b1 is the one written in the multipart bodies of these tests; a body with other
// delimiters needs its own content type.
constexpr char kMultipart[] = "multipart/related; type=\"text/xml\"; boundary=\"b1\"";
// The relay's identifier of the message the report fixtures are about.
constexpr char kReportedMessage[] = "20261216-05-0A0B0C0D@relay.example";

std::string Fixture(const std::string& name) { return ReadTextFile(SourceDir() + "/tests/fixtures/mm7/" + name); }

// The first line of an answer without its line break. If there is no CR LF, find gives npos and
// the whole text comes back, which makes a failed comparison readable.
std::string Status(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The SubmitReq fixture with other recipients.
std::string SubmitWith(const std::string& recipients) {
  std::string soap = Fixture("submitreq.mime");
  // 12 is the length of "<Recipients>", so the replaced range starts behind the opening tag and
  // ends before the closing one, and both tags stay. The fixture has to write them without a
  // prefix.
  const size_t from = soap.find("<Recipients>") + 12;
  soap.replace(from, soap.find("</Recipients>") - from, recipients);
  return soap;
}

// distinct numbers, the whole list named `times` times over.
std::string NumbersNamed(int distinct, int times) {
  // With 2 distinct numbers named 2 times the list reads +447709100000, +447709100001,
  // +447709100000, +447709100001. A repeat lies a whole round away from its first mention, so
  // dropping equal neighbours would not be enough to find it.
  std::string list;
  for (int round = 0; round < times; ++round) {
    for (int i = 0; i < distinct; ++i) list += "<To><Number>+44770" + std::to_string(9100000 + i) + "</Number></To>";
  }
  return list;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> out;
  // The directory iterator throws on a folder that does not exist. Returning an empty list makes a
  // queue that was never created look the same as an empty one.
  if (!std::filesystem::exists(folder)) return out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) out.push_back(entry.path().string());
  }
  return out;
}

// The text between <name> and </name> (any prefix-free element), or "" when absent.
std::string ElementText(const std::string& body, const std::string& name) {
  // The search is for the bare tag, so an element with attributes counts as absent; that is why
  // TransactionID is checked with find in the tests. The first match is used.
  const size_t open = body.find("<" + name + ">");
  if (open == std::string::npos) return "";
  // The 2 stands for the angle brackets: for MessageID, 9 letters, the text begins 11 characters
  // after the tag's start.
  const size_t from = open + name.size() + 2;
  return body.substr(from, body.find("</" + name + ">", from) - from);
}

// Lookups over the header fields of one PDU. The fields hold pointers, not text of their own, so
// the string given to ReadPdu should stay alive as long as the view is used.
struct PduView {
  std::vector<Mm1PduField> fields;
  // Gives the first field with the code, or null. Headers that can repeat, such as the recipients,
  // are read with All instead.
  const Mm1PduField* Find(unsigned char code) const {
    for (const Mm1PduField& field : fields) {
      if (field.code == code) return &field;
    }
    return nullptr;
  }
  // The first byte of a field's value as a number. An absent field and one with an empty value
  // both give -1, which equals none of the expected tokens, so a missing header fails the
  // comparison instead of reading past the end.
  int Token(unsigned char code) const {
    const Mm1PduField* field = Find(code);
    return field == nullptr || field->value == field->end ? -1 : field->value[0];
  }
  // The marker text keeps a missing header apart from one that is present but empty.
  std::string Text(unsigned char code) const {
    const Mm1PduField* field = Find(code);
    return field == nullptr ? "<absent>" : Mm1FieldText(*field);
  }
  // Keeps the order in which the fields stand in the PDU and gives an empty list when the code
  // does not occur.
  std::vector<std::string> All(unsigned char code) const {
    std::vector<std::string> out;
    for (const Mm1PduField& field : fields) {
      if (field.code == code) out.push_back(Mm1FieldText(field));
    }
    return out;
  }
};
PduView ReadPdu(const std::string& pdu) {
  return {Mm1HeaderFields(reinterpret_cast<const unsigned char*>(pdu.data()), pdu.size())};
}

class Mm7Server : public ::testing::Test {
 protected:
  // The capture stage and both globals are reset before each test, then the default account is
  // written. A test that needs the real stage puts previous_ back itself.
  void SetUp() override {
    InstallMm7Server();
    previous_ = g_RelayDeliver.exchange(&CaptureDelivery);
    g_delivered.clear();
    g_refusal.clear();
    Account("vasp1", "Password=secret\r\nAllowMM7=Yes\r\n");
    // vasp1's route carried the message that the report fixtures name.
    ASSERT_TRUE(AddCarrierTracking("vasp1", kReportedMessage));
  }
  void TearDown() override { g_RelayDeliver = previous_; }

  // Creates the folders on the way. The ASSERT returns from this helper alone, and it needs a void
  // function, so a caller goes on after a failed write although the test is marked as failed.
  static void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(WriteTextFile(path, text)) << path;
  }
  // The login side of an account: password, permission, allowed addresses and sender. The file is
  // separate from the one Inbound writes, although both are called VASP.INI.
  static void Account(const std::string& name, const std::string& lines) {
    WriteFile(VaspAccountsFolder() + name + "/VASP.INI", "[Account]\r\n" + lines);
  }
  // The settings for what comes in from an account, in the configuration folder and under another
  // section. Tests rewrite the same path several times, so the cached copy is dropped to make the
  // next request see the new lines.
  static void Inbound(const std::string& name, const std::string& lines) {
    const std::string path = GetVASPConfigDirectory() + "VASPIN/" + name + "/VASP.INI";
    WriteFile(path, "[VASP]\r\n" + lines);
    IniDropCache(path);
  }

  // Sends one complete request through the relay in-process and returns the raw answer. The
  // credentials are a whole header line with its CR LF, or empty for a login by path or address;
  // an empty content type leaves the header out altogether.
  static std::string Post(const std::string& body, const std::string& contentType = kMultipart,
                          const std::string& credentials = kGoodBasic, const std::string& path = "/mm7",
                          const std::string& peer = "127.0.0.1") {
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: relay\r\n" + credentials +
                                (contentType.empty() ? "" : "Content-Type: " + contentType + "\r\n") +
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return DriveRelayRequest(request, peer);
  }

  RelayTestFolder folder_;
  RelayDeliverFunction previous_ = nullptr;
};

TEST_F(Mm7Server, AccessMatrix) {
  // The right password is not enough for this account: its case below expects 401 because MM7 is
  // switched off.
  Account("nomm7", "Password=pw\r\nAllowMM7=No\r\n");
  Account("fenced", "Password=pw\r\nAllowMM7=Yes\r\nAllowedAddresses=10.5.*.*;10.6.0.1\r\n");
  Account("10.1.2.3", "Password=\r\nAllowMM7=Yes\r\n");
  Account("10.1.2.4", "Password=set\r\nAllowMM7=Yes\r\n");
  struct Case {
    const char* credentials;
    const char* path;
    const char* peer;
    const char* status;
  };
  const Case cases[] = {
      {kGoodBasic, "/mm7", "127.0.0.1", "HTTP/1.1 200 OK"},
      // The password compares exactly.
      {"Authorization: Basic dmFzcDE6U0VDUkVU\r\n", "/mm7", "127.0.0.1", "HTTP/1.1 401 Auth Required"},  // SECRET
      {"", "/mm7/vasp1=secret", "127.0.0.1", "HTTP/1.1 200 OK"},
      {"", "/MM7/VASP1=secret?x=1", "127.0.0.1", "HTTP/1.1 200 OK"},
      {"", "/mq8/gmmb5=CtIuJo", "127.0.0.1", "HTTP/1.1 401 Auth Required"},
      {"", "/mm7/vasp1=wrong", "127.0.0.1", "HTTP/1.1 401 Auth Required"},
      // A wrong password never falls back to the account named by the peer's address.
      {kWrongBasic, "/mm7", "10.1.2.3", "HTTP/1.1 401 Auth Required"},
      {"", "/mm7", "10.1.2.3", "HTTP/1.1 200 OK"},
      {"", "/mm7/nosuchaccount=x", "10.1.2.3", "HTTP/1.1 200 OK"},
      {"", "/mm7", "10.9.9.9", "HTTP/1.1 401 Auth Required"},
      {"", "/mm7", "10.1.2.4", "HTTP/1.1 401 Auth Required"},
      // An address account is no password-less login for other peers that name it.
      {"", "/mm7/10.1.2.3=", "127.0.0.1", "HTTP/1.1 401 Auth Required"},
      {"", "/mm7/nomm7=pw", "127.0.0.1", "HTTP/1.1 401 Auth Required"},
      {"", "/mm7/fenced=pw", "10.6.0.1", "HTTP/1.1 200 OK"},
      {"", "/mm7/fenced=pw", "127.0.0.1", "HTTP/1.1 403 Forbidden"},
  };
  for (const Case& c : cases) {
    const std::string answer = Post(Fixture("submitreq.mime"), kMultipart, c.credentials, c.path, c.peer);
    EXPECT_EQ(Status(answer), c.status) << c.path << " " << c.credentials << " from " << c.peer;
    // A failed login has to carry the challenge, since clients wait for it before they send Basic
    // credentials. The 403 for a known account at a wrong address is a different refusal and is
    // left out here.
    if (Status(answer) == "HTTP/1.1 401 Auth Required") {
      EXPECT_NE(answer.find("\r\nWWW-Authenticate: Basic realm=MM7\r\n"), std::string::npos);
    }
  }
  const std::string refused = Post(Fixture("submitreq.mime"), kMultipart, "", "/mm7/fenced=pw");
  EXPECT_NE(refused.find("Access not allowed for account fenced from IP address 127.0.0.1"), std::string::npos);
  // The HTML body is framed with a CR LF that its Content-Length does not count.
  const std::string body = AnswerBody(refused);
  EXPECT_NE(refused.find("Content-Length: " + std::to_string(body.size() - 2) + "\r\n"), std::string::npos);
}

TEST_F(Mm7Server, AWrongLoginIsRefusedBeforeTheBodyIsRead) {
  // The head announces 10 MB and the provider stops after the first bytes: a server that
  // waited for the body before the login would answer nothing.
  struct Case {
    const char* credentials;
    const char* path;
    const char* status;
  };
  // The login fails in three ways: a wrong header, a wrong pair in the path, and no credentials
  // from a peer that has no address account.
  const Case cases[] = {
      {kWrongBasic, "/mm7", "HTTP/1.1 401 Auth Required"},
      {"", "/mm7/vasp1=wrong", "HTTP/1.1 401 Auth Required"},
      {"", "/mm7", "HTTP/1.1 401 Auth Required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.credentials);
    // The body sent is 6 bytes of the 10000000 announced, so an answer can come only from a
    // decision made on the head.
    const std::string answer =
        DriveRelayConnection(std::string("POST ") + c.path + " HTTP/1.1\r\nHost: relay\r\n" + c.credentials +
                             "Content-Type: " + kMultipart + "\r\nContent-Length: 10000000\r\n\r\n--b1\r\n");
    EXPECT_EQ(Status(answer), c.status) << answer;
  }
  EXPECT_TRUE(g_delivered.empty());
}

TEST_F(Mm7Server, SslRequiredRefusesPlainConnections) {
  // The login sent by Post is valid, which leaves the setting as the one reason for the 403.
  folder_.Orlix("MM7SSLRequired=Yes\r\n");
  const std::string answer = Post(Fixture("submitreq.mime"));
  EXPECT_EQ(Status(answer), "HTTP/1.1 403 Forbidden");
  EXPECT_NE(answer.find("ERROR:  Connection not allowed.SSL/TLS is required for MM7 connections"), std::string::npos);
  EXPECT_TRUE(g_delivered.empty());
}

TEST_F(Mm7Server, SubmitReqBoundaryFormsReachDelivery) {
  // The same boundary in double quotes, in single quotes, bare, and in capitals with spaces around
  // the equals sign. All four must find the parts of the same fixture.
  const char* types[] = {
      "multipart/related; type=\"text/xml\"; boundary=\"b1\"",
      "multipart/related; boundary='b1'; type=\"text/xml\"",
      "Multipart/Related; boundary=b1; type=text/xml",
      "multipart/related; BOUNDARY = b1",
  };
  for (const char* type : types) {
    // Emptied for each form, so the size check below proves exactly one delivery per request.
    g_delivered.clear();
    const std::string answer = Post(Fixture("submitreq.mime"), type);
    ASSERT_EQ(Status(answer), "HTTP/1.1 200 OK") << type << "\n" << answer;
    const std::string body = AnswerBody(answer);
    EXPECT_NE(body.find("<SubmitRsp xmlns=\"" + std::string(kMm7Schema12) + "\">"), std::string::npos);
    EXPECT_EQ(ElementText(body, "StatusCode"), "1000");
    EXPECT_NE(body.find("env:mustUnderstand=\"1\">tx-submit-1</TransactionID>"), std::string::npos);
    ASSERT_EQ(g_delivered.size(), 1u) << type;
    const Delivered& d = g_delivered[0];
    EXPECT_EQ(ElementText(body, "MessageID"), d.messageId);
    EXPECT_EQ(d.messageId, std::string(d.pathId).replace(8, 1, "-").replace(11, 1, "-") + "@" + GetMMSHostName());
    EXPECT_EQ(d.account, "VASP:vasp1");
    EXPECT_EQ(d.sender, "12345");
    // Four recipients reach the delivery stage, while the two header kinds counted below hold
    // three of them. The list, not the PDU, is therefore the complete record of who gets the
    // message.
    EXPECT_EQ(d.recipients.size(), 4u);
    const PduView pdu = ReadPdu(d.pdu);
    EXPECT_EQ(pdu.Token(0x8C), 0x80);
    EXPECT_EQ(pdu.Text(0x8B), d.messageId);
    // Inside the PDU the sender carries an address type, whereas the request's own sender field
    // above is the bare number.
    EXPECT_EQ(Mm1FromAddress(*pdu.Find(0x89)), "12345/TYPE=PLMN");
    EXPECT_EQ(pdu.All(0x97).size(), 2u);
    EXPECT_EQ(pdu.All(0x82).size(), 1u);
    EXPECT_EQ(pdu.Text(0x96), "Fish & chips");
    EXPECT_EQ(pdu.Token(0x8A), 0x82);
    EXPECT_EQ(pdu.Token(0x8F), 0x82);
    EXPECT_EQ(pdu.Token(0x86), 0x80);
    EXPECT_NE(pdu.Find(0x84), nullptr);
    EXPECT_NE(d.pdu.find("Hello from the provider"), std::string::npos);
  }
}

TEST_F(Mm7Server, AccountSenderAutoBccAndLineBreaks) {
  // ForceSender makes the account's SenderAddress win over the 12345 written in the fixture, both
  // in the request and in the PDU.
  Account("forced", "Password=pw\r\nAllowMM7=Yes\r\nForceSender=Yes\r\nSenderAddress=SHORT1\r\n");
  Inbound("forced", "StripWhiteSpace=Yes\r\n");
  // The trailing blanks belong to the test: the copy address has to arrive trimmed, as the last
  // recipient.
  folder_.Orlix("AutoBCC=copy@example.org  \r\n");
  const std::string answer = Post(Fixture("submitreq.mime"), kMultipart, "", "/mm7/forced=pw");
  ASSERT_EQ(Status(answer), "HTTP/1.1 200 OK") << answer;
  const std::string body = AnswerBody(answer);
  EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos);
  EXPECT_NE(answer.find("Content-Type: text/xml\r\n"), std::string::npos);
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].sender, "SHORT1");
  EXPECT_EQ(g_delivered[0].recipients.back(), "BCC: copy@example.org");
  EXPECT_EQ(Mm1FromAddress(*ReadPdu(g_delivered[0].pdu).Find(0x89)), "SHORT1/TYPE=PLMN");

  // An envelope written on one line is answered on one line without the setting.
  g_delivered.clear();
  std::string oneLine = Fixture("submitreq.mime");
  const size_t start = oneLine.find("<?xml");
  // 15 is the length of "</env:Envelope>", so the range includes the closing tag.
  const size_t end = oneLine.find("</env:Envelope>") + 15;
  std::string envelope = oneLine.substr(start, end - start);
  // Line breaks are removed from the envelope alone. Those around it separate MIME headers and
  // boundaries, and without them the body could not be split into parts.
  std::erase_if(envelope, [](char c) { return c == '\r' || c == '\n'; });
  oneLine.replace(start, end - start, envelope);
  const std::string flat = AnswerBody(Post(oneLine));
  EXPECT_EQ(flat.find_first_of("\r\n"), std::string::npos) << flat;
  // The counter-check: the untouched fixture, sent by the same account, is answered with line
  // breaks, so the flat answer above follows from the request's form.
  EXPECT_NE(AnswerBody(Post(Fixture("submitreq.mime"))).find("\r\n"), std::string::npos);
}

// The configured schema decides whether a MessageID is answered at all and whether its @ is
// written as -x40x-. The third row differs in capitals as well, so the host part must match
// regardless of case; the last shows that an unknown schema behaves like none. Where no identifier
// is expected, the escaped column is not compared.
TEST_F(Mm7Server, SchemaDecidesTheMessageIdentifier) {
  struct Case {
    const char* schema;
    bool present;
    bool escaped;
  };
  const Case cases[] = {
      {"", true, false},
      {"http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-1", true, true},
      {"HTTP://WWW.3GPP.ORG/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-0", false, true},
      {"http://www.3gpp.org/MMS/Rel5/MM7/v0.09", false, false},
      {"urn:something-else", true, false},
  };
  for (const Case& c : cases) {
    // An empty schema leaves the setting out instead of writing an empty value.
    Inbound("vasp1", std::string("MM7Version=6.8.0\r\n") + (*c.schema ? std::string("MM7Schema=") + c.schema + "\r\n" : ""));
    const std::string body = AnswerBody(Post(Fixture("submitreq.mime")));
    EXPECT_EQ(ElementText(body, "MM7Version"), "6.8.0");
    const std::string id = ElementText(body, "MessageID");
    EXPECT_EQ(!id.empty(), c.present) << c.schema;
    if (!id.empty()) {
      // The two checks are opposites: an identifier contains either -x40x- or the @ itself, so one
      // that had both, or neither, would fail.
      EXPECT_EQ(id.find("-x40x-") != std::string::npos, c.escaped) << id;
      EXPECT_EQ(id.find('@') != std::string::npos, !c.escaped) << id;
    }
    if (*c.schema) {
      // The answer's namespace repeats the setting as written, capitals included.
      EXPECT_NE(body.find(std::string("<SubmitRsp xmlns=\"") + c.schema + "\">"), std::string::npos);
    }
  }
}

TEST_F(Mm7Server, DeliverReqWithoutRecipients) {
  // With neither a routing address nor a default recipient there is nobody to deliver to, so the
  // request is refused. The service code is still expected at the end of the error element.
  Inbound("vasp1", "ServiceCode=SC-9\r\n");
  std::string body = AnswerBody(Post(Fixture("deliverreq.mime")));
  EXPECT_NE(body.find("<VASPErrorRsp "), std::string::npos) << body;
  EXPECT_EQ(ElementText(body, "Details"), "No valid recipients");
  EXPECT_NE(body.find("<ServiceCode>SC-9</ServiceCode></VASPErrorRsp>"), std::string::npos);
  EXPECT_TRUE(g_delivered.empty());

  // An MMSRouting value that is a mail address becomes the recipient itself, exactly as written
  // and without a TO: prefix.
  Inbound("vasp1", "ServiceCode=SC-9\r\nMMSRouting=centre@mms.example\r\n");
  const std::string answer = Post(Fixture("deliverreq.mime"));
  body = AnswerBody(answer);
  EXPECT_EQ(Status(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(body.find("<DeliverRsp "), std::string::npos);
  // ElementText gives an empty string for a missing element, so this says that the DeliverRsp has
  // no plain MessageID to read.
  EXPECT_EQ(ElementText(body, "MessageID"), "");
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].recipients, std::vector<std::string>{"centre@mms.example"});

  g_delivered.clear();
  // ROUTE1 is a name, not an address, so the DefaultRecipient takes the message. Both settings are
  // given to show which one is used.
  Inbound("vasp1", "MMSRouting=ROUTE1\r\nDefaultRecipient=other@mms.example\r\n");
  EXPECT_EQ(Status(Post(Fixture("deliverreq.mime"))), "HTTP/1.1 200 OK");
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].recipients, std::vector<std::string>{"other@mms.example"});
}

TEST_F(Mm7Server, OtherDialectsAnswerInTheirOwnForm) {
  // Each dialect has its own element names and prefixes, so an answer in the SubmitRsp form would
  // fail here even with the right status.
  std::string answer = Post(Fixture("deliverrequest.mime"));
  EXPECT_EQ(Status(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("<mm7:deliverResponse "), std::string::npos);
  EXPECT_NE(answer.find(">tx-draft-1</mm7:Transaction-ID>"), std::string::npos);
  EXPECT_EQ(ElementText(answer, "Request-Status"), "1000");

  answer = Post(Fixture("multimediasubmit.mime"));
  EXPECT_NE(answer.find("<MultiMediaSubmitResponse "), std::string::npos) << answer;
  EXPECT_NE(answer.find(">tx-mm-1</Transaction-ID>"), std::string::npos);
  // The list is not cleared between the two posts: entry 0 is the first dialect's message and
  // entry 1 is this one.
  ASSERT_EQ(g_delivered.size(), 2u);
  EXPECT_NE(answer.find("<Message-ID xsi:type=\"xsd:string\">" + g_delivered[1].messageId + "</Message-ID>"),
            std::string::npos);
  const PduView mm = ReadPdu(g_delivered[1].pdu);
  EXPECT_EQ(mm.Token(0x8A), 0x80);  // Message-Class
  EXPECT_EQ(mm.Token(0x86), 0x80);  // Delivery-Report

  folder_.Orlix("MMSMessageSizeLimitMM7=1\r\n");
  std::string big = Fixture("multimediasubmit.mime");
  // The 2048 extra bytes go into the text part, so the request stays well formed and its size is
  // all that can be wrong with it.
  big.insert(big.find("Hello from the provider"), std::string(2048, 'x'));
  answer = Post(big);
  // This dialect reports the refusal inside a 200 answer, unlike the SubmitReq errors, which come
  // with a 500. The unchanged count of 2 then shows that the message went no further.
  EXPECT_EQ(Status(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find(">Unsupported request -Message exceeds maximum allowed size</Request-Status-Text>"),
            std::string::npos) << answer;
  EXPECT_EQ(g_delivered.size(), 2u);
}

TEST_F(Mm7Server, PapPushes) {
  // A PAP push is answered with 202 and its own content type; success is told by the code in the
  // response element, which also returns the provider's push-id.
  std::string answer = Post(Fixture("pap-send.mime"));
  EXPECT_EQ(Status(answer), "HTTP/1.1 202 Accepted");
  EXPECT_NE(answer.find("Content-Type: application/xml\r\n"), std::string::npos);
  EXPECT_NE(answer.find("<push-response push-id=\"push-7\">"), std::string::npos);
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_NE(answer.find("<response-result code=\"1000\" message-id=\"" + g_delivered[0].messageId + "\"/>"),
            std::string::npos);
  EXPECT_EQ(g_delivered[0].recipients.size(), 2u);
  EXPECT_EQ(g_delivered[0].sender, "+447700900039");
  PduView pdu = ReadPdu(g_delivered[0].pdu);
  EXPECT_EQ(pdu.Text(0x96), "Pushed");
  EXPECT_EQ(pdu.Token(0x8F), 0x80);

  g_delivered.clear();
  // A delivery report sent by PAP. It goes to the number ending in 030, while the PDU names the
  // one ending in 031 as the party it reports about.
  answer = Post(Fixture("pap-delivery.mime"));
  EXPECT_EQ(Status(answer), "HTTP/1.1 202 Accepted");
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].recipients.size(), 1u);
  EXPECT_EQ(g_delivered[0].recipients[0].find("+447700900030"), 0u);
  pdu = ReadPdu(g_delivered[0].pdu);
  EXPECT_EQ(pdu.Token(0x8C), 0x86);
  EXPECT_EQ(pdu.Token(0x8D), 0x90);
  EXPECT_EQ(pdu.Text(0x97), "+447700900031/TYPE=PLMN");
  EXPECT_EQ(pdu.Token(0x95), 0x81);

  g_delivered.clear();
  std::string other = Fixture("pap-send.mime");
  // 10 is the length of "m-send-req". With the other message type the push is still acknowledged
  // with 1000, but the empty list afterwards shows that nothing is passed on.
  other.replace(other.find("m-send-req"), 10, "m-notifyresp-ind");
  answer = Post(other);
  EXPECT_NE(answer.find("code=\"1000\""), std::string::npos);
  EXPECT_TRUE(g_delivered.empty());
}

TEST_F(Mm7Server, ReportsMapTheIdentifierBack) {
  // The report names the provider's identifier. It is first mapped to the relay's own, and that
  // one is covered by the carrier entry from SetUp; both entries are needed for the report to be
  // accepted.
  ASSERT_TRUE(AddMM7MessageIDTracking("provider-id-77", "20261216-05-0A0B0C0D@relay.example"));
  std::string answer = Post(Fixture("deliveryreport.xml"), "text/xml; charset=utf-8");
  EXPECT_EQ(Status(answer), "HTTP/1.1 200 OK") << answer;
  EXPECT_NE(answer.find("<DeliveryReportRsp "), std::string::npos);
  EXPECT_EQ(ElementText(answer, "MessageID"), "");
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].messageId, "20261216-05-0A0B0C0D@relay.example");
  // For a report both fields hold the relay's message identifier as it is. A submission differs:
  // there the message identifier is derived from the path identifier.
  EXPECT_EQ(g_delivered[0].pathId, g_delivered[0].messageId);
  EXPECT_EQ(g_delivered[0].sender, "+447700900040");
  ASSERT_EQ(g_delivered[0].recipients.size(), 1u);
  EXPECT_EQ(g_delivered[0].recipients[0].find("+447700900041"), 0u);
  PduView pdu = ReadPdu(g_delivered[0].pdu);
  EXPECT_EQ(pdu.Token(0x8C), 0x86);
  EXPECT_EQ(pdu.Text(0x8B), "20261216-05-0A0B0C0D@relay.example");
  EXPECT_EQ(pdu.Text(0x97), "+447700900040/TYPE=PLMN");
  EXPECT_EQ(pdu.Token(0x95), 0x81);

  struct Case {
    const char* status;
    int token;
  };
  // Both words for deletion give 0x81, while Read and an empty status give 0x80, so a report that
  // does not say what happened counts as read.
  const Case statuses[] = {{"DeletedWithoutBeingRead", 0x81}, {"Deleted", 0x81}, {"Read", 0x80}, {"", 0x80}};
  for (const Case& c : statuses) {
    g_delivered.clear();
    std::string report = Fixture("readreply.xml");
    // 23 is the length of "DeletedWithoutBeingRead". The fixture has that status, and each round
    // puts its own in place, the empty one included.
    report.replace(report.find("DeletedWithoutBeingRead"), 23, c.status);
    answer = Post(report, "text/xml");
    EXPECT_NE(answer.find("<ReadReplyRsp "), std::string::npos);
    ASSERT_EQ(g_delivered.size(), 1u);
    pdu = ReadPdu(g_delivered[0].pdu);
    // The type byte separates the two reports: 0x87 for a read reply, 0x86 for the delivery report
    // above.
    EXPECT_EQ(pdu.Token(0x8C), 0x87);
    EXPECT_EQ(pdu.Token(0x9B), c.token) << c.status;
    EXPECT_EQ(Mm1FromAddress(*pdu.Find(0x89)), "+447700900050/TYPE=PLMN");
  }

  // Under an escaping schema the identifier is unescaped before it is looked up.
  Inbound("vasp1", "MM7Schema=http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-1\r\n");
  g_delivered.clear();
  std::string escaped = Fixture("deliveryreport.xml");
  // The provider sends provider-id-77-x40x-a, but the entry below is stored under
  // provider-id-77@a. The lookup succeeds only if the text is unescaped first.
  escaped.replace(escaped.find("provider-id-77"), 14, "provider-id-77-x40x-a");
  ASSERT_TRUE(AddMM7MessageIDTracking("provider-id-77@a", "20261216-05-01020304@relay.example"));
  // This is a different relay message from the one in SetUp, so it needs a carrier entry of its
  // own.
  ASSERT_TRUE(AddCarrierTracking("vasp1", "20261216-05-01020304@relay.example"));
  Post(escaped, "text/xml");
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].messageId, "20261216-05-01020304@relay.example");
}

// A provider reports only on the messages that went out over its route (the route of its
// account's name, or its MM4AckRoute): another provider's report, or one on a message no
// route carried, is answered as for an unknown message and reaches nobody.
TEST_F(Mm7Server, ReportsAreTakenOnlyFromTheRouteThatCarriedTheMessage) {
  // The mapping is valid for all accounts in this test, so the refusals of vasp2 come from the
  // route and not from an unknown provider identifier.
  ASSERT_TRUE(AddMM7MessageIDTracking("provider-id-77", kReportedMessage));
  Account("vasp2", "Password=other\r\nAllowMM7=Yes\r\n");
  Account("vasp3", "Password=third\r\nAllowMM7=Yes\r\n");
  // vasp3 carried nothing under its own name. MM4AckRoute ties it to the route vasp1, and that is
  // enough for its report to be taken.
  Inbound("vasp3", "MM4AckRoute=vasp1\r\n");
  std::string uncarried = Fixture("readreply.xml");
  // The read report fixture holds the relay's identifier directly, so swapping in one without a
  // carrier entry gives a message that no route has carried.
  uncarried.replace(uncarried.find(kReportedMessage), std::strlen(kReportedMessage), "20261216-05-0F0F0F0F@relay.example");
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    const char* contentType;
    bool taken;
  };
  const Case cases[] = {
      {"another provider's delivery report", "/mm7/vasp2=other", Fixture("deliveryreport.xml"), "text/xml", false},
      {"another provider's read report", "/mm7/vasp2=other", Fixture("readreply.xml"), "text/xml", false},
      {"another provider's PAP report", "/mm7/vasp2=other", Fixture("pap-delivery.mime"), kMultipart, false},
      {"a message no route carried", "/mm7/vasp1=secret", uncarried, "text/xml", false},
      {"the carrier by its MM4AckRoute", "/mm7/vasp3=third", Fixture("deliveryreport.xml"), "text/xml", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_delivered.clear();
    const std::string answer = Post(c.body, c.contentType, "", c.path);
    // The number of deliveries is the real test; the answer's wording is checked afterwards for
    // the form the request came in.
    EXPECT_EQ(g_delivered.size(), c.taken ? 1u : 0u);
    if (c.taken) {
      EXPECT_NE(answer.find("<StatusCode>1000</StatusCode>"), std::string::npos) << answer;
    } else if (std::string(c.contentType) == kMultipart) {
      // PAP has its own code for this, 2000 with the text in an attribute, where the SOAP answers
      // below use 2005 and a fault string.
      EXPECT_NE(answer.find("<response-result code=\"2000\" desc=\"Message ID Not Found\"/>"), std::string::npos)
          << answer;
    } else {
      EXPECT_NE(answer.find("<StatusCode>2005</StatusCode>"), std::string::npos) << answer;
      EXPECT_NE(answer.find("<faultstring>Message ID Not Found</faultstring>"), std::string::npos) << answer;
    }
  }
}

TEST_F(Mm7Server, RefusalsAnswerWithTheirTexts) {
  const std::string soap = Fixture("submitreq.mime");
  // The bare envelope, from the XML declaration to the closing tag, without the MIME wrapping. The
  // 15 again counts the closing tag.
  const std::string xmlSoap = soap.substr(soap.find("<?xml"), soap.find("</env:Envelope>") + 15 - soap.find("<?xml"));
  struct Case {
    const char* name;
    std::string body;
    std::string type;
    const char* error;
  };
  // The rows follow the reading of a request: content type, boundary, first part, second part,
  // recipients. Each body is correct up to the point it tests, so a check that moved would show up
  // as a different text.
  const Case cases[] = {
      {"no type", soap, "", "Missing Content-type header"},
      {"json", soap, "application/json", "Unsupported content type in request"},
      {"xml submit", xmlSoap, "text/xml", "Unsupported MM7 transaction"},
      {"no boundary", soap, "multipart/related", "Multipart MIME boundary invalid or missing"},
      {"other boundary", soap, "multipart/related; boundary=zz", "Invalid MIME boundary"},
      {"one part", "--b1\r\nContent-Type: text/xml\r\n\r\n<a/>\r\n", kMultipart, "Closing MIME boundary not found"},
      {"no second part", "--b1\r\n\r\n<a/>\r\n--b1", kMultipart, "Second MIME content part not found"},
      {"unclosed second part", "--b1\r\n\r\n<a/>\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n", kMultipart,
       "Closing MIME boundary for second content part not found"},
      {"no recipients", "--b1\r\n\r\n<SubmitReq>x</SubmitReq>\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b1--",
       kMultipart, "No valid recipients"},
  };
  for (const Case& c : cases) {
    const std::string answer = Post(c.body, c.type);
    EXPECT_EQ(Status(answer), "HTTP/1.1 500 Internal Server Error") << c.name;
    const std::string body = AnswerBody(answer);
    // The same text has to stand in both places, for clients that read the SOAP fault and for
    // those that read the MM7 details.
    EXPECT_EQ(ElementText(body, "faultstring"), c.error) << c.name;
    EXPECT_EQ(ElementText(body, "Details"), c.error) << c.name;
    EXPECT_NE(body.find("<RSErrorRsp "), std::string::npos) << c.name;
  }
  EXPECT_TRUE(g_delivered.empty());

  // Cuts the whole transaction element out; 20 is the length of "</mm7:TransactionID>". The answer
  // still has to carry a transaction identifier, so it says unknown.
  const std::string noId = xmlSoap.substr(0, xmlSoap.find("<mm7:TransactionID")) +
                           xmlSoap.substr(xmlSoap.find("</mm7:TransactionID>") + 20);
  std::string answer = Post(noId, "text/xml");
  EXPECT_EQ(ElementText(answer, "Details"), "Missing transaction id in request");
  EXPECT_NE(answer.find("env:mustUnderstand=\"1\">unknown</TransactionID>"), std::string::npos);

  // The request is made with HTTP/1.0, and the status line answers in that version.
  answer = DriveRelayRequest("GET /mm7 HTTP/1.0\r\n" + std::string(kGoodBasic) + "\r\n");
  EXPECT_EQ(Status(answer), "HTTP/1.0 500 Internal Server Error");
  EXPECT_EQ(ElementText(answer, "faultstring"), "HTTP GET not supported on MM7 interface");

  // A delivery stage's text reaches the provider escaped.
  g_refusal = "Invalid Recipient: <a&b>";
  answer = Post(soap);
  EXPECT_EQ(ElementText(answer, "Details"), "Invalid Recipient: &lt;a&amp;b&gt;");
  // A text about the recipient gives 4003, while the not-stored text below gives 4006. The status
  // code depends on which reason the delivery stage leaves behind.
  EXPECT_EQ(ElementText(answer, "StatusCode"), "4003");
  // A message the relay could not keep now is for the provider to send again.
  g_refusal = kMessageNotStoredText;
  answer = Post(soap);
  EXPECT_EQ(ElementText(answer, "StatusCode"), "4006");
  EXPECT_EQ(ElementText(answer, "Details"), kMessageNotStoredText);

  // A size refusal comes before any quota is counted.
  g_refusal.clear();
  folder_.Orlix("MMSMessageSizeLimitMM7=1\r\n");
  std::string big = soap;
  // With the limit at 1 the fixture itself still passes, as the next post shows, and 1100 more
  // bytes take it over. The final count of 1 is that second post, since refusals record nothing.
  big.insert(big.find("Hello from the provider"), std::string(1100, 'x'));
  EXPECT_EQ(ElementText(Post(big), "Details"), "Message exceeds maximum allowed size");
  EXPECT_EQ(ElementText(Post(soap), "StatusCode"), "1000");
  EXPECT_EQ(g_delivered.size(), 1u);
}

// A long list is read in one pass (a walk that starts again for every address takes hours
// here); every address is kept, in order, To before Cc, and PAP addresses as written.
TEST_F(Mm7Server, LongRecipientListsKeepEveryAddress) {
  constexpr int kCount = 100000;
  std::string to;
  std::string pap;
  for (int i = 0; i < kCount; ++i) {
    // The base is too large for a 32-bit int, so the literal and the sum have a wider type. It
    // also gives each number the same ten digits, up to 7000099999.
    to += "<To><Number>+44" + std::to_string(7000000000 + i) + "</Number></To>";
    pap += "<address address-value=\"+44" + std::to_string(7000000000 + i) + "\"/>";
  }
  // The reader is called directly with the text and the offset at which the body starts, so this
  // head needs neither a login nor a length.
  const std::string head = "POST /mm7 HTTP/1.1\r\nContent-Type: multipart/related; boundary=b1\r\n\r\n";
  const std::string tail = "\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b1--\r\n";
  const std::string submit = head + "--b1\r\n\r\n<SubmitReq><Recipients>" + to +
                             "<Cc><Number>+15550001</Number></Cc></Recipients></SubmitReq>" + tail;
  Mm7Request read = ReadMM7Request(submit, head.size());
  ASSERT_EQ(read.error, "");
  // One more than the count, for the single Cc. The checks that follow look at the first To, the
  // last To and the end of the list, which a lost or moved address would shift.
  ASSERT_EQ(read.recipients.size(), static_cast<size_t>(kCount) + 1);
  EXPECT_EQ(read.recipients.front(), "TO: +447000000000/TYPE=PLMN");
  EXPECT_EQ(read.recipients[kCount - 1], "TO: +44" + std::to_string(7000000000 + kCount - 1) + "/TYPE=PLMN");
  EXPECT_EQ(read.recipients.back(), "CC: +15550001/TYPE=PLMN");

  const std::string push = head + "--b1\r\n\r\n<pap><push-message push-id=\"p1\">" + pap + "</push-message></pap>" + tail;
  read = ReadMM7Request(push, head.size());
  ASSERT_EQ(read.kind, Mm7Kind::kPap);
  EXPECT_EQ(read.pushId, "p1");
  ASSERT_EQ(read.recipients.size(), static_cast<size_t>(kCount));
  // Unlike the SOAP form, a PAP address gets neither a TO: prefix nor a type suffix.
  EXPECT_EQ(read.recipients.back(), "+44" + std::to_string(7000000000 + kCount - 1));
}

// A submission names at most MMSMaxRecipients distinct recipients: more is refused whole with
// the MM7 status 2001 before anything is counted or stored; a recipient named again counts
// once and reaches the delivery stage once.
TEST_F(Mm7Server, RecipientCapRefusesWithOperationRestrictedAndRepeatsCountOnce) {
  struct Case {
    const char* settings;
    int distinct;
    int times;
    bool accepted;
  };
  // The rows sit on both sides of the cap. Without a setting it is 1000: 2000 entries with 1000
  // distinct numbers pass, 1001 distinct ones do not. With a cap of 3, 150 entries naming 3
  // numbers pass and 4 numbers are refused.
  const Case cases[] = {
      {"", 1000, 2, true},
      {"", 1001, 1, false},
      {"MMSMaxRecipients=3\r\n", 3, 50, true},
      {"MMSMaxRecipients=3\r\n", 4, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + std::to_string(c.distinct) + " x " + std::to_string(c.times));
    folder_.Orlix(c.settings);
    g_delivered.clear();
    const std::string answer = Post(SubmitWith(NumbersNamed(c.distinct, c.times)));
    const std::string body = AnswerBody(answer);
    if (!c.accepted) {
      EXPECT_EQ(Status(answer), "HTTP/1.1 500 Internal Server Error");
      EXPECT_EQ(ElementText(body, "StatusCode"), "2001");
      EXPECT_EQ(ElementText(body, "StatusText"), "Operation restricted");
      // The refused rows are one above their cap, so the limit in the text is the distinct count
      // less one: 1000 for 1001, and 3 for 4.
      EXPECT_EQ(ElementText(body, "Details"),
                "Too many recipients (at most " + std::to_string(c.distinct - 1) + ")");
      EXPECT_TRUE(g_delivered.empty());
      continue;
    }
    EXPECT_EQ(Status(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(ElementText(body, "StatusCode"), "1000");
    ASSERT_EQ(g_delivered.size(), 1u);
    const std::vector<std::string>& recipients = g_delivered[0].recipients;
    ASSERT_EQ(recipients.size(), static_cast<size_t>(c.distinct));
    EXPECT_EQ(recipients.front(), "TO: +447709100000/TYPE=PLMN");
    // A set drops duplicates, so equal sizes mean that no recipient reached the delivery stage
    // twice.
    EXPECT_EQ(std::set<std::string>(recipients.begin(), recipients.end()).size(), recipients.size());
  }
}

// With the real delivery stage: a provider's long list is answered as soon as the message is
// stored and its fan-out queued; the notifications go out from the queue afterwards, one per
// number however often the number was named.
TEST_F(Mm7Server, TheProviderIsAnsweredBeforeTheFanOutAndEachNumberIsNotifiedOnce) {
  // SetUp has put the capture stage in place, so the real one is restored before the request is
  // made.
  g_RelayDeliver = previous_;
  folder_.Orlix("HostName=mms.example\r\nShortMMSNotification=Yes\r\nNokia3510Compatible=No\r\n");
  // The settings are loaded after the file is written, as the values above have to be in force for
  // the submission.
  LoadGatewaySettings();
  InstallMessageStoreSteps();
  constexpr int kNumbers = 25;  // more than a call reaches before its answer
  const std::string answer = Post(SubmitWith(NumbersNamed(kNumbers, 2)));
  // The store steps are in place just for the request and, further down, for the queue run, so the
  // checks between them look at a state that stands still.
  SetMessageStoreSteps({});
  ASSERT_EQ(Status(answer), "HTTP/1.1 200 OK") << answer;
  EXPECT_EQ(ElementText(AnswerBody(answer), "StatusCode"), "1000");
  EXPECT_FALSE(ElementText(AnswerBody(answer), "MessageID").empty());

  // Answered: stored and queued, nothing sent yet.
  const std::vector<std::string> stored = FilesIn(folder_.Store());
  // One stored message serves all 25 numbers, although the request named 50 entries.
  EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [](const std::string& f) { return f.ends_with(".MMS"); }), 1);
  EXPECT_TRUE(FilesIn(folder_.Data() + "Q").empty());
  ASSERT_EQ(FilesIn(folder_.Data() + "FANOUTQ").size(), 1u);

  InstallMessageStoreSteps();
  // The 1 counts the queued fan-out, not its recipients; the notifications it produced are counted
  // from the files below.
  EXPECT_EQ(ProcessFanOutQueueOnce(), 1u);
  SetMessageStoreSteps({});
  EXPECT_TRUE(FilesIn(folder_.Data() + "FANOUTQ").empty());
  // A multiset keeps repeats: a number notified twice would make 26 entries here but still 25 in
  // the set built from it, so the two size checks together rule out both doubles and gaps.
  std::multiset<std::string> notified;
  for (const std::string& file : FilesIn(folder_.Data() + "Q")) {
    const std::string text = ReadTextFile(file);
    const size_t at = text.find("PhoneNumber=");
    ASSERT_NE(at, std::string::npos) << text;
    // The number starts 12 characters on, the length of "PhoneNumber=", and runs to the end of
    // that line.
    notified.insert(text.substr(at + 12, text.find('\r', at) - at - 12));
  }
  EXPECT_EQ(notified.size(), static_cast<size_t>(kNumbers));
  EXPECT_EQ(std::set<std::string>(notified.begin(), notified.end()).size(), static_cast<size_t>(kNumbers));
  // The bare number is expected here, without the address type that it carries in the recipient
  // list.
  EXPECT_EQ(notified.count("+447709100000"), 1u);
}

}  // namespace
