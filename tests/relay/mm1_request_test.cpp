// MM1 requests on the relay's web port: the addressing of the URL, the answer PDU, the
// submission's statuses in their order, the recipients handed to delivery and the reports.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/http/access/failed_login_delay.h"
#include "foundation/http/wire/body_memory.h"
#include "platform/ini/ini.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/orlixdll/vasp_accounts.h"
#include "relay/web/mm1_request.h"
#include "relay/web/mm1_submit.h"
#include "relay/web/relay_connection.h"
#include "tests/support/mms_octets.h"
#include "tests/support/relay_request_driver.h"

namespace {

// The last message handed to the delivery stage, and whether it takes it.
struct DeliveryFake {
  int calls = 0;
  bool accept = true;
  RelayDeliveryRequest last;
  std::string pdu;  // a copy: the request's PDU is gone after the answer
};
DeliveryFake g_delivery;

bool FakeDeliver(RelayDeliveryRequest& request) {
  ++g_delivery.calls;
  g_delivery.last = request;
  g_delivery.pdu.assign(reinterpret_cast<const char*>(request.pdu), request.length);
  if (!g_delivery.accept) request.reason = "Quota of recipient";
  return g_delivery.accept;
}

struct SendReq {
  int version = 0x92;
  bool contentType = true;
  std::vector<std::string> to = {"+447700900456/TYPE=PLMN"};
  std::string subject = "hello";
  std::vector<int> extra;  // more header octets before the Content-Type
  MmsOctets Build() const {
    MmsOctets pdu;
    AppendOctets(&pdu, {0x8C, 0x80, 0x98});
    AppendZeroText(&pdu, "T-1");
    AppendOctets(&pdu, {0x8D, version, 0x89, 0x01, 0x81});
    for (const std::string& address : to) {
      AppendOctets(&pdu, {0x97});
      AppendZeroText(&pdu, address);
    }
    AppendOctets(&pdu, {0x96});
    AppendZeroText(&pdu, subject);
    for (int octet : extra) pdu.push_back(static_cast<unsigned char>(octet));
    if (contentType) AppendOctets(&pdu, {0x84, 0xA3, 0x00});
    return pdu;
  }
};

// count Delivery-Report fields (two octets each), for a PDU of many header fields.
std::vector<int> RepeatedFields(int count) {
  std::vector<int> octets;
  for (int i = 0; i < count; ++i) octets.insert(octets.end(), {0x86, 0x80});
  return octets;
}

std::string Post(const std::string& path, const MmsOctets& pdu, const std::string& headers = "",
                 const std::string& peer = "192.0.2.10") {
  const std::string request = "POST " + path + " HTTP/1.1\r\nContent-Type: application/vnd.wap.mms-message\r\n" +
                              headers + "Content-Length: " + std::to_string(pdu.size()) + "\r\n\r\n" +
                              std::string(pdu.begin(), pdu.end());
  return DriveRelayRequest(request, peer);
}

// The status octet (after 0x92) and the text or Message-ID of an answer PDU.
struct Answer {
  int type = -1;
  int status = -1;
  std::string text;
  std::string messageId;
  std::string transaction;
};

Answer Decode(const std::string& http) {
  Answer answer;
  const std::string pdu = AnswerBody(http);
  for (size_t i = 0; i + 1 < pdu.size(); ++i) {
    const unsigned char code = static_cast<unsigned char>(pdu[i]);
    if (code == 0x8C) answer.type = static_cast<unsigned char>(pdu[++i]);
    else if (code == 0x8D) ++i;
    else if (code == 0x92) answer.status = static_cast<unsigned char>(pdu[++i]);
    else if (code == 0x98 || code == 0x93 || code == 0x8B) {
      const std::string text = pdu.c_str() + i + 1;
      (code == 0x98 ? answer.transaction : code == 0x93 ? answer.text : answer.messageId) = text;
      i += text.size() + 1;
    }
  }
  return answer;
}

void AddUser(const std::string& number, const std::string& password) {
  unsigned char record[kOrlixUserRecordSize] = {};
  SetOrlixRecordText(record, kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize, number);
  SetOrlixRecordText(record, kOrlixPasswordOffset, kOrlixPasswordSize, password);
  ASSERT_NE(ORLIXAddUser(record), 0);
}

class Mm1Submit : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.Orlix("HostName=relay.example\r\n");
    g_delivery = DeliveryFake();
    g_RelayDeliver = FakeDeliver;
    AddUser("+447700900123", "secret");
  }
  void TearDown() override { g_RelayDeliver = nullptr; }
  // A provider account that may submit with the password "pw".
  void AddProvider(const std::string& name) {
    const std::string account = VaspAccountsFolder() + name + "/";
    std::filesystem::create_directories(account);
    ASSERT_TRUE(WriteTextFile(account + "VASP.INI", "[Account]\r\nPassword=pw\r\nAllowMM7=Yes\r\n"));
  }
  RelayTestFolder folder_;
};

TEST_F(Mm1Submit, AcceptedMessageIsStoredUnderADatedPathAndAnsweredWithItsMessageId) {
  const std::string http = Post("/+447700900123=secret", SendReq().Build());
  EXPECT_EQ(http.rfind("HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Type: application/vnd.wap.mms-message\r\n", 0), 0u)
      << http;
  const Answer answer = Decode(http);
  EXPECT_EQ(answer.type, 0x81);
  EXPECT_EQ(answer.status, 0x80);
  EXPECT_EQ(answer.transaction, "T-1");
  ASSERT_EQ(g_delivery.calls, 1);
  const RelayDeliveryRequest& d = g_delivery.last;
  EXPECT_EQ(d.account, "+447700900123");
  EXPECT_EQ(d.recipients, std::vector<std::string>{"TO: +447700900456/TYPE=PLMN"});
  EXPECT_EQ(d.pathId.size(), 20u);
  EXPECT_EQ(d.pathId[8], '/');
  EXPECT_EQ(d.pathId[11], '/');
  std::string expectedId = d.pathId;
  for (char& c : expectedId) c = c == '/' ? '-' : c;
  EXPECT_EQ(answer.messageId, expectedId + "@relay.example");
  EXPECT_EQ(d.messageId, answer.messageId);
  EXPECT_TRUE(std::filesystem::is_directory(folder_.Store() + d.pathId.substr(0, 11)));
  EXPECT_EQ(d.origin, "192.0.2.10");
  EXPECT_FALSE(d.internal);
}

TEST_F(Mm1Submit, StatusesFollowTheCheckOrderAndTheClientVersion) {
  struct Case {
    const char* name;
    std::string path;
    SendReq request;
    const char* settings;
    int status;
    const char* text;
  };
  SendReq v10;
  v10.version = 0x90;
  SendReq noType;
  noType.contentType = false;
  SendReq noTypeV10 = noType;
  noTypeV10.version = 0x90;
  SendReq hide11;
  hide11.version = 0x91;
  hide11.extra = {0x94, 0x80};
  SendReq hide12 = hide11;
  hide12.version = 0x92;
  SendReq charging10;
  charging10.version = 0x90;
  charging10.extra = {0x9C, 0x80};
  SendReq charging12 = charging10;
  charging12.version = 0x92;
  SendReq badRecipients;
  badRecipients.to = {"a@b@c", "letters", "+1234567890123456789012"};
  SendReq oneBad;
  oneBad.to = {"a@b@c", "user@example.test/TYPE=X"};
  const Case cases[] = {
      {"not identified 1.2", "/", SendReq(), "", 0xC1, ""},
      {"not identified 1.0", "/", v10, "", 0x84, ""},
      {"wrong password", "/+447700900123=wrong", SendReq(), "", 0xC1, ""},
      {"marker typed as password", "/+447700900123=**PendingSignup**", SendReq(), "", 0xC1, ""},
      {"no content type", "/+447700900123=secret", noType, "", 0xE2, ""},
      {"no content type 1.0", "/+447700900123=secret", noTypeV10, "", 0x83, ""},
      {"hide from 1.1", "/+447700900123=secret", hide11, "", 0x80, ""},
      {"hide from 1.2", "/+447700900123=secret", hide12, "", 0xEA, ""},
      {"reply charging 1.0", "/+447700900123=secret", charging10, "", 0x87, ""},
      {"reply charging 1.2", "/+447700900123=secret", charging12, "", 0xE9, ""},
      {"no valid recipient", "/+447700900123=secret", badRecipients, "", 0xE2, "No valid recipients for message"},
      {"size limit", "/+447700900123=secret", SendReq(), "MMSMessageSizeLimit=0\r\n", 0x80, ""},
  };
  for (const Case& c : cases) {
    folder_.Orlix(c.settings);
    const Answer answer = Decode(Post(c.path, c.request.Build()));
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.text, c.text) << c.name;
  }
  // Of two recipients the invalid one is dropped; an e-mail address loses its type suffix.
  g_delivery.calls = 0;
  EXPECT_EQ(Decode(Post("/+447700900123=secret", oneBad.Build())).status, 0x80);
  ASSERT_EQ(g_delivery.calls, 1);
  EXPECT_EQ(g_delivery.last.recipients, std::vector<std::string>{"TO: user@example.test"});
}

TEST_F(Mm1Submit, RefusedByDeliveryAnswersItsReason) {
  g_delivery.accept = false;
  const Answer answer = Decode(Post("/+447700900123=secret", SendReq().Build()));
  EXPECT_EQ(answer.status, 0xE5);
  EXPECT_EQ(answer.text, "Quota of recipient");
}

TEST_F(Mm1Submit, MsisdnHeaderFromATrustedGatewayProvisionsTheNumber) {
  folder_.Orlix("MSISDNHeader=X-MSISDN\r\nMSISDNHeaderGateways=10.0.*.*\r\nMSISDNHeaderDefaultCountryCode=44\r\n");
  // From an untrusted peer the header is ignored and the request needs credentials.
  EXPECT_EQ(Decode(Post("/", SendReq().Build(), "X-MSISDN: 07700900999\r\n", "192.0.2.10")).status, 0xC1);
  unsigned char record[kOrlixUserRecordSize] = {};
  EXPECT_EQ(ORLIXFindUserRecord("+447700900999", record), 0);

  EXPECT_EQ(Decode(Post("/", SendReq().Build(), "X-MSISDN: 07700900999\r\n", "10.0.0.7")).status, 0x80);
  ASSERT_NE(ORLIXFindUserRecord("+447700900999", record), 0);
  EXPECT_EQ(OrlixRecordText(record, kOrlixPasswordOffset, kOrlixPasswordSize), kAutoProvisionMarker);
  EXPECT_EQ(record[kOrlixMmsVersionMarkOffset], kOrlixMmsVersionMark);
  EXPECT_EQ(record[kOrlixMmsVersionOffset], 0x92);
  EXPECT_EQ(g_delivery.last.account, "+447700900999");
  // The marker never works as a typed password.
  EXPECT_EQ(Decode(Post("/+447700900999=**PendingSignup**", SendReq().Build())).status, 0xC1);

  folder_.Orlix("MSISDNHeader=X-MSISDN\r\nMSISDNHeaderGateways=10.0.*.*\r\nMSISDNHeaderSkipProvision=Yes\r\n");
  EXPECT_EQ(Decode(Post("/", SendReq().Build(), "X-MSISDN: 15550001\r\n", "10.0.0.7")).status, 0x80);
  EXPECT_EQ(ORLIXFindUserRecord("15550001", record), 0);
  EXPECT_EQ(g_delivery.last.account, "15550001");
}

TEST_F(Mm1Submit, InternalAccountFromTheLocalHostOnly) {
  const std::string path = "/mm1/LocalSystem=vokt?Sender=%2B447700900001&SubmitUser=me";
  EXPECT_EQ(Decode(Post(path, SendReq().Build(), "", "127.0.0.1")).status, 0x80);
  EXPECT_TRUE(g_delivery.last.internal);
  EXPECT_EQ(g_delivery.last.sender, "+447700900001");
  EXPECT_EQ(g_delivery.last.description, "LocalSystem");
  ASSERT_NE(g_delivery.last.arguments, nullptr);
  // A remote peer with the right password is not the internal account.
  g_delivery.calls = 0;
  EXPECT_EQ(Decode(Post(path, SendReq().Build(), "", "192.0.2.10")).status, 0xC1);
  EXPECT_EQ(g_delivery.calls, 0);
  // The password compares exactly.
  EXPECT_EQ(Decode(Post("/mm1/localsystem=VOKT", SendReq().Build(), "", "127.0.0.1")).status, 0xC1);
  EXPECT_EQ(g_delivery.calls, 0);
}

TEST(Mm1Addressing, PrefixCredentialsAndArguments) {
  struct Case {
    const char* requestLine;
    Mm1Prefix prefix;
    const char* account;
    const char* password;
    std::vector<std::string> arguments;
  } cases[] = {
      {"POST /user=pw HTTP/1.1", Mm1Prefix::kNone, "user", "pw", {}},
      {"POST /MM1/vasp=pw/x?a=1&b=%2B2?c=%zz HTTP/1.1", Mm1Prefix::kMm1, "vasp", "pw", {"a=1", "b=+2", "c=zz"}},
      {"POST /eaif HTTP/1.1", Mm1Prefix::kEaif, "", "", {}},
      {"POST http://relay:8080/eaif/acct=p HTTP/1.1", Mm1Prefix::kEaif, "acct", "p", {}},
      {"POST /name-pass HTTP/1.1", Mm1Prefix::kNone, "name", "pass", {}},
      {"POST /mm1/name-pass HTTP/1.1", Mm1Prefix::kMm1, "name-pass", "", {}},
  };
  for (const Case& c : cases) {
    std::string text = std::string(c.requestLine) + "\r\n\r\n";
    RelayRequest request;
    request.request = text.data();
    request.length = static_cast<unsigned>(text.size());
    request.bodyOffset = request.length;
    request.path = RelayRequestPath(text);
    const Mm1Addressing addressing = ParseMm1Addressing(request);
    EXPECT_EQ(addressing.prefix, c.prefix) << c.requestLine;
    EXPECT_EQ(addressing.account, c.account) << c.requestLine;
    EXPECT_EQ(addressing.password, c.password) << c.requestLine;
    EXPECT_EQ(addressing.arguments, c.arguments) << c.requestLine;
  }
  // Basic credentials win over the path; long ones are cut to their fields.
  std::string text = "POST /a=b HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n";
  RelayRequest request;
  request.request = text.data();
  request.length = request.bodyOffset = static_cast<unsigned>(text.size());
  request.path = RelayRequestPath(text);
  EXPECT_EQ(ParseMm1Addressing(request).account, "user");
  EXPECT_EQ(ParseMm1Addressing(request).password, "pass");
  text = "POST /" + std::string(600, 'n') + "=" + std::string(200, 'p') + " HTTP/1.1\r\n\r\n";
  request.request = text.data();
  request.length = request.bodyOffset = static_cast<unsigned>(text.size());
  request.path = RelayRequestPath(text);
  EXPECT_EQ(ParseMm1Addressing(request).account.size(), kMm1AccountMax);
  EXPECT_EQ(ParseMm1Addressing(request).password.size(), kMm1PasswordMax);
  EXPECT_EQ(MaskPathCredentials("POST /mm1/user=secret?Sender=1 HTTP/1.1"), "POST /mm1/user=******?Sender=1 HTTP/1.1");
}

TEST(Mm1Addressing, AnswerPduCopiesTheTransactionOrSaysNil) {
  MmsOctets request;
  AppendOctets(&request, {0x8C, 0x80, 0x98});
  AppendZeroText(&request, "abc");
  EXPECT_EQ(BuildMm1AnswerPdu(0x81, request.data(), request.size(), 0x92, 0x80, 0x8B, "id@h"),
            (std::vector<unsigned char>{0x8C, 0x81, 0x98, 'a', 'b', 'c', 0, 0x8D, 0x92, 0x92, 0x80, 0x8B, 'i', 'd',
                                        '@', 'h', 0}));
  EXPECT_EQ(BuildMm1AnswerPdu(0x81, nullptr, 0, 0x90, 0x88),
            (std::vector<unsigned char>{0x8C, 0x81, 0x98, 'n', 'i', 'l', 0, 0x8D, 0x90, 0x92, 0x88}));
  // A transaction id that runs to the end of the PDU is still ended by a zero octet.
  const unsigned char cut[] = {0x8C, 0x80, 0x98, 'x', 'y'};
  EXPECT_EQ(BuildMm1AnswerPdu(0x81, cut, sizeof(cut), 0x92, 0x80),
            (std::vector<unsigned char>{0x8C, 0x81, 0x98, 'x', 'y', 0, 0x8D, 0x92, 0x92, 0x80}));
}

class Mm1Report : public Mm1Submit {};

TEST_F(Mm1Report, AcknowledgementsWrongDirectionAndMailboxRequests) {
  struct Case {
    int type;
    int version;
    const char* path;
    int answerType;  // -1: the empty answer
    int status;
    const char* text;
  } cases[] = {
      {0x83, 0x92, "/", -1, -1, ""},
      {0x85, 0x92, "/", -1, -1, ""},
      {0x81, 0x92, "/", 0x81, 0x88, ""},
      {0x84, 0x92, "/", 0x81, 0x88, ""},
      {0x95, 0x92, "/", 0x81, 0x88, ""},
      {0x86, 0x92, "/", 0x81, 0x88, ""},
      {0x86, 0x92, "/eaif/", 0x81, 0x88, ""},
      {0x8D, 0x92, "/", 0x8E, 0xE0, "Mbox transactions not supported"},
      {0x8D, 0x90, "/", 0x8E, 0x81, "Mbox transactions not supported"},
      {0x8B, 0x92, "/", 0x8C, 0xE0, "Mbox transactions not supported"},
      {0x8F, 0x92, "/", 0x90, 0xE0, "Mbox transactions not supported"},
      {0x91, 0x92, "/", 0x92, 0xE0, "Mbox transactions not supported"},
  };
  for (const Case& c : cases) {
    MmsOctets pdu;
    AppendOctets(&pdu, {0x8C, c.type, 0x98});
    AppendZeroText(&pdu, "T9");
    AppendOctets(&pdu, {0x8D, c.version});
    const std::string http = Post(c.path, pdu);
    if (c.answerType < 0) {
      EXPECT_NE(http.find("200 OK"), std::string::npos) << c.type;
      EXPECT_NE(http.find("Content-Length: 0\r\n\r\n"), std::string::npos) << c.type;
      EXPECT_EQ(AnswerBody(http), "") << c.type;
      continue;
    }
    const Answer answer = Decode(http);
    EXPECT_EQ(answer.type, c.answerType) << c.type;
    EXPECT_EQ(answer.status, c.status) << c.type;
    EXPECT_EQ(answer.text, c.text) << c.type;
    EXPECT_EQ(answer.transaction, "T9") << c.type;
  }
  EXPECT_EQ(g_delivery.calls, 0);
}

TEST_F(Mm1Report, ReadReportGoesToTheMessagesSenderOnlyWhenComplete) {
  auto readReport = [](bool withFrom) {
    MmsOctets pdu;
    AppendOctets(&pdu, {0x8C, 0x87, 0x8D, 0x92, 0x8B});
    AppendZeroText(&pdu, "20261216-03-0000ABCD@relay.example");
    AppendOctets(&pdu, {0x97});
    AppendZeroText(&pdu, "+447700900456/TYPE=PLMN");
    if (withFrom) AppendOctets(&pdu, {0x89, 0x01, 0x81});
    AppendOctets(&pdu, {0x9B, 0x80});
    return pdu;
  };
  const std::string http = Post("/+447700900123=secret", readReport(true));
  EXPECT_NE(http.find("Content-Length: 0\r\n\r\n"), std::string::npos);
  ASSERT_EQ(g_delivery.calls, 1);
  EXPECT_EQ(g_delivery.last.recipients, std::vector<std::string>{"TO: +447700900456/TYPE=PLMN"});
  EXPECT_EQ(g_delivery.last.messageId, "20261216-03-0000ABCD@relay.example");
  EXPECT_EQ(g_delivery.last.account, "+447700900123");
  // Without From: not delivered, still the empty answer.
  const std::string faulty = Post("/+447700900123=secret", readReport(false));
  EXPECT_NE(faulty.find("Content-Length: 0\r\n\r\n"), std::string::npos);
  EXPECT_EQ(g_delivery.calls, 1);
}

}  // namespace

namespace {

TEST_F(Mm1Submit, EaifProviderGetsHttpStatusesAndEnvelopeRecipients) {
  const std::string account = VaspAccountsFolder() + "peer1/";
  std::filesystem::create_directories(account);
  ASSERT_TRUE(WriteTextFile(account + "VASP.INI",
                            "[Account]\r\nPassword=pw\r\nAllowMM7=Yes\r\nForceSender=Yes\r\nSenderAddress=1234\r\n"));
  SendReq charging;
  charging.extra = {0x9C, 0x80};
  SendReq badOnly;
  badOnly.to = {"a@b@c"};
  struct Case {
    const char* name;
    SendReq request;
    const char* headers;
    bool accept;
    const char* statusLine;
  } cases[] = {
      {"accepted", SendReq(), "", true, "HTTP/1.1 204 No Content\r\n"},
      {"reply charging", charging, "", true, "HTTP/1.1 499 Rejected\r\n"},
      {"no valid recipient", badOnly, "", true, "HTTP/1.1 400 No Valid Message Recipients\r\n"},
      {"refused by delivery", SendReq(), "", false, "HTTP/1.1 400 Message Format Corrupt\r\n"},
  };
  for (const Case& c : cases) {
    g_delivery.accept = c.accept;
    const std::string answer = Post("/eaif/peer1=pw", c.request.Build(), c.headers);
    EXPECT_EQ(answer.rfind(c.statusLine, 0), 0u) << c.name << "\n" << answer;
    EXPECT_NE(answer.find("X-Nokia-MMSC-Version: 2.0\r\n"), std::string::npos) << c.name;
    EXPECT_EQ(AnswerBody(answer), "") << c.name;
  }
  g_delivery.accept = true;
  const std::string accepted = Post("/eaif/peer1=pw", SendReq().Build(), "X-MMS-RCPT-TO: +447700900777, +447700900778\r\n");
  EXPECT_NE(accepted.find("X-Nokia-MMSC-Message-Id: " + g_delivery.last.messageId + "\r\n"), std::string::npos) << accepted;
  EXPECT_EQ(g_delivery.last.account, "VASP:peer1");
  EXPECT_EQ(g_delivery.last.sender, "1234");
  EXPECT_EQ(g_delivery.last.recipients,
            (std::vector<std::string>{"BCC: +447700900777/TYPE=PLMN", "BCC: +447700900778/TYPE=PLMN",
                                      "D-TO: +447700900456/TYPE=PLMN"}));
  // A wrong password is no provider: the phone answer PDU, not an EAIF status.
  EXPECT_EQ(Decode(Post("/eaif/peer1=wrong", SendReq().Build())).status, 0xC1);
}

}  // namespace

namespace {

// A phone or an EAIF provider names at most MMSMaxRecipients distinct recipients: more is
// refused whole (service denied, or the EAIF status) before anything is counted or handed
// on; a number named again, in whatever spelling the routing brings to one form, is one
// recipient. The gateway's own account sends its users' lists unchanged.
TEST_F(Mm1Submit, RecipientCapAndRepeatedRecipients) {
  ASSERT_NO_FATAL_FAILURE(AddProvider("peer2"));
  folder_.Orlix("HostName=relay.example\r\nMMSMaxRecipients=3\r\n");
  SendReq four;
  four.to = {"+447700900001/TYPE=PLMN", "+447700900002/TYPE=PLMN", "+447700900003/TYPE=PLMN", "+447700900004/TYPE=PLMN"};
  SendReq repeated;
  repeated.to.clear();
  for (int i = 0; i < 50; ++i) repeated.to.push_back("+447700900001/TYPE=PLMN");
  repeated.to.push_back("+447700900001");  // routed to the same form
  repeated.to.push_back("+447700900002/TYPE=PLMN");
  SendReq oldPhone = four;
  oldPhone.version = 0x90;

  g_delivery.calls = 0;
  Answer refused = Decode(Post("/+447700900123=secret", four.Build()));
  EXPECT_EQ(refused.status, 0xE1);
  EXPECT_EQ(refused.text, "Too many recipients (at most 3)");
  EXPECT_EQ(Decode(Post("/+447700900123=secret", oldPhone.Build())).status, 0x82);
  EXPECT_EQ(Post("/eaif/peer2=pw", four.Build()).rfind("HTTP/1.1 400 Too Many Recipients\r\n", 0), 0u);
  EXPECT_EQ(g_delivery.calls, 0);

  EXPECT_EQ(Decode(Post("/+447700900123=secret", repeated.Build())).status, 0x80);
  ASSERT_EQ(g_delivery.calls, 1);
  EXPECT_EQ(g_delivery.last.recipients,
            (std::vector<std::string>{"TO: +447700900001/TYPE=PLMN", "TO: +447700900002/TYPE=PLMN"}));

  // The gateway's own account (from this machine) is held to its own limits.
  EXPECT_EQ(Decode(Post("/mm1/localsystem=vokt", four.Build(), "", "127.0.0.1")).status, 0x80);
  ASSERT_EQ(g_delivery.calls, 2);
  EXPECT_TRUE(g_delivery.last.internal);
  EXPECT_EQ(g_delivery.last.recipients.size(), 4u);
}

TEST_F(Mm1Submit, ForwardCarriesAStoredMessageOfThisRelayOnly) {
  MmsOctets stored;
  AppendOctets(&stored, {0x8C, 0x84, 0x98});
  AppendZeroText(&stored, "R1");
  AppendOctets(&stored, {0x8D, 0x92, 0x89, 0x0F, 0x80});
  AppendZeroText(&stored, "+447700900111");
  AppendOctets(&stored, {0x96});
  AppendZeroText(&stored, "Holiday");
  AppendOctets(&stored, {0x84, 0xA3, 0x01, 0x01, 0x02, 0x83, 'H', 'i'});
  std::filesystem::create_directories(folder_.Store() + "20261216/03");
  ASSERT_TRUE(WriteTextFile(folder_.Store() + "20261216/03/0000ABCD.MMS", std::string(stored.begin(), stored.end())));

  auto forwardReq = [](const std::string& location) {
    MmsOctets pdu;
    AppendOctets(&pdu, {0x8C, 0x89, 0x98});
    AppendZeroText(&pdu, "F1");
    AppendOctets(&pdu, {0x8D, 0x92, 0x89, 0x01, 0x81, 0x97});
    AppendZeroText(&pdu, "+447700900999/TYPE=PLMN");
    AppendOctets(&pdu, {0x83});
    AppendZeroText(&pdu, location);
    return pdu;
  };
  const Answer answer = Decode(Post("/+447700900123=secret", forwardReq("http://relay.example/20261216/03/0000ABCD.mms")));
  EXPECT_EQ(answer.type, 0x8A);
  EXPECT_EQ(answer.status, 0x80);
  ASSERT_EQ(g_delivery.calls, 1);
  EXPECT_EQ(g_delivery.last.recipients, std::vector<std::string>{"TO: +447700900999/TYPE=PLMN"});
  const std::string& pdu = g_delivery.pdu;
  EXPECT_EQ(pdu.substr(0, 2), "\x8C\x80");
  EXPECT_NE(pdu.find("\x98" "F1"), std::string::npos);
  EXPECT_NE(pdu.find("\x96" "Holiday"), std::string::npos);
  EXPECT_NE(pdu.find(std::string("\xA0\x0F\x80+447700900111", 17)), std::string::npos);
  EXPECT_EQ(pdu.substr(pdu.size() - 8), std::string("\x84\xA3\x01\x01\x02\x83Hi", 8));

  // Another host, or a name that is not a store name: nothing is fetched.
  for (const char* location : {"http://192.0.2.55/20261216/03/0000ABCD.mms", "http://relay.example/../ORLIX.INI",
                               "ftp://relay.example/20261216/03/0000ABCD.mms"}) {
    EXPECT_EQ(Decode(Post("/+447700900123=secret", forwardReq(location))).status, 0xE4) << location;
  }
  EXPECT_EQ(g_delivery.calls, 1);
}

}  // namespace

namespace {

TEST_F(Mm1Submit, BlockedContentIsRefusedToPhonesOnly) {
  ASSERT_TRUE(WriteTextFile(folder_.Data() + "MMSBLOCK.TXT", "; refused types\r\nTEXT/PLAIN\r\n"));
  SendReq withText;
  withText.contentType = false;
  withText.extra = {0x84, 0xA3, 0x01, 0x01, 0x02, 0x83, 'H', 'i'};
  SendReq v11 = withText;
  v11.version = 0x91;
  EXPECT_EQ(Decode(Post("/+447700900123=secret", withText.Build())).text, "Message Content is not allowed");
  EXPECT_EQ(Decode(Post("/+447700900123=secret", withText.Build())).status, 0xE5);
  EXPECT_EQ(Decode(Post("/+447700900123=secret", v11.Build())).status, 0x87);
  EXPECT_EQ(g_delivery.calls, 0);

  ASSERT_NO_FATAL_FAILURE(AddProvider("peer2"));
  EXPECT_EQ(Decode(Post("/mm1/peer2=pw", withText.Build())).status, 0x80);
  EXPECT_EQ(g_delivery.calls, 1);
}

}  // namespace

namespace {

TEST_F(Mm1Report, ReadReportNamesTheMessageByTheIdItArrivedWith) {
  std::filesystem::create_directories(folder_.Store() + "20261216/03");
  ASSERT_TRUE(WriteTextFile(folder_.Store() + "20261216/03/0000ABCD.INI",
                            "[Message]\r\nSender=+447700900456\r\nOriginalMessageID=vasp-77\r\n"));
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, 0x87, 0x8D, 0x92, 0x8B});
  AppendZeroText(&pdu, "20261216-03-0000ABCD@relay.example");
  AppendOctets(&pdu, {0x97});
  AppendZeroText(&pdu, "+447700900456/TYPE=PLMN");
  AppendOctets(&pdu, {0x89, 0x01, 0x81, 0x9B, 0x80});
  Post("/+447700900123=secret", pdu);
  ASSERT_EQ(g_delivery.calls, 1);
  EXPECT_EQ(g_delivery.last.messageId, "vasp-77");
  EXPECT_NE(g_delivery.pdu.find(std::string("\x8B" "vasp-77\0", 9)), std::string::npos);
  EXPECT_EQ(g_delivery.pdu.find("0000ABCD"), std::string::npos);
}

}  // namespace

namespace {

// A submission's header fields are read only once its sender is known, and then within
// MM1MaxHeaderFields: past it the message is refused as corrupt (the EAIF status for a
// provider); a stranger is refused as unknown whatever the PDU holds, and the gateway's own
// account is not held to the cap.
TEST_F(Mm1Submit, HeaderFieldsPastTheCapAreRefusedOnceTheSenderIsKnown) {
  ASSERT_NO_FATAL_FAILURE(AddProvider("peer3"));
  folder_.Orlix("HostName=relay.example\r\nMM1MaxHeaderFields=100\r\n");
  SendReq many;
  many.extra = RepeatedFields(100);
  SendReq manyV10 = many;
  manyV10.version = 0x90;
  SendReq within;
  within.extra = RepeatedFields(90);
  struct Case {
    const char* name;
    std::string path;
    SendReq request;
    const char* peer;
    int status;
    const char* text;
  };
  const Case cases[] = {
      {"a stranger", "/", many, "192.0.2.10", 0xC1, ""},
      {"a wrong password", "/+447700900123=wrong", many, "192.0.2.10", 0xC1, ""},
      {"a phone past the cap", "/+447700900123=secret", many, "192.0.2.10", 0xE2, "Too many header fields"},
      {"a 1.0 phone past the cap", "/+447700900123=secret", manyV10, "192.0.2.10", 0x83, "Too many header fields"},
      {"a phone within the cap", "/+447700900123=secret", within, "192.0.2.10", 0x80, ""},
      {"the gateway's own account", "/mm1/localsystem=vokt", many, "127.0.0.1", 0x80, ""},
  };
  for (const Case& c : cases) {
    g_delivery.calls = 0;
    const Answer answer = Decode(Post(c.path, c.request.Build(), "", c.peer));
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.text, c.text) << c.name;
    EXPECT_EQ(g_delivery.calls, c.status == 0x80 ? 1 : 0) << c.name;
  }
  EXPECT_EQ(Post("/eaif/peer3=pw", many.Build()).rfind("HTTP/1.1 400 Message Format Corrupt\r\n", 0), 0u);
}

// The records of an identified sender's fields count against its address's share of the body
// memory: while other requests of that address hold the share the submission is refused for
// now (Error-transient-failure, 503 for a provider), more than the share could ever hold is
// refused for good, and nothing stays charged after the answer.
TEST_F(Mm1Submit, HeaderFieldRecordsAreChargedToTheClientsBodyMemory) {
  ASSERT_NO_FATAL_FAILURE(AddProvider("peer4"));
  const std::string tollan = folder_.Data() + "TOLLAN.INI";
  ASSERT_TRUE(IniWriteString(tollan, "TOLLAN", "HttpMaxBodyMemoryPerPeer", "400000"));
  SendReq many;  // 5,000 fields: about 120 KB of records, a 10 KB PDU
  many.extra = RepeatedFields(5000);
  const MmsOctets pdu = many.Build();

  BodyMemoryCharge held;
  ASSERT_EQ(ChargeBodyMemory(FailedLoginPeerKey("192.0.2.10"), 350000, &held), BodyMemoryGrant::kGranted);
  Answer answer = Decode(Post("/+447700900123=secret", pdu));
  EXPECT_EQ(answer.status, 0xC0);
  EXPECT_EQ(answer.text, "Server busy");
  EXPECT_EQ(Post("/eaif/peer4=pw", pdu).rfind("HTTP/1.1 503 Service Unavailable Server Busy\r\n", 0), 0u);
  EXPECT_EQ(g_delivery.calls, 0);
  EXPECT_EQ(BodyMemoryInUse(), 350000u);
  held.Release();

  EXPECT_EQ(Decode(Post("/+447700900123=secret", pdu)).status, 0x80);
  EXPECT_EQ(g_delivery.calls, 1);
  EXPECT_EQ(BodyMemoryInUse(), 0u);

  ASSERT_TRUE(IniWriteString(tollan, "TOLLAN", "HttpMaxBodyMemoryPerPeer", "100000"));
  answer = Decode(Post("/+447700900123=secret", pdu));
  EXPECT_EQ(answer.status, 0xE2);
  EXPECT_EQ(answer.text, "Too many header fields");
  EXPECT_EQ(BodyMemoryInUse(), 0u);
}

// "msisdn:" and the number in the Subject name the phone and are blanked in the message that
// is delivered, wherever the Subject stands in the PDU.
TEST_F(Mm1Submit, NumberInTheSubjectIsBlankedInTheDeliveredMessage) {
  folder_.Orlix("HostName=relay.example\r\nMSISDNHeaderInSubject=Yes\r\nMSISDNHeaderSkipProvision=Yes\r\n");
  SendReq request;
  request.subject = "Hi MSISDN: +447700900321 there";
  EXPECT_EQ(Decode(Post("/", request.Build())).status, 0x80);
  ASSERT_EQ(g_delivery.calls, 1);
  EXPECT_EQ(g_delivery.last.account, "+447700900321");
  const std::string blanked = "\x96" "Hi " + std::string(21, ' ') + " there" + std::string(1, '\0');
  EXPECT_NE(g_delivery.pdu.find(blanked), std::string::npos) << g_delivery.pdu;
}

}  // namespace
