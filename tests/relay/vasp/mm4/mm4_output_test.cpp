// The MM4 output of the VASP queue workers: the mail composed for forwards and reports in both
// forms, and the SMTP transaction against a scripted peer driven through the real worker.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "relay/vasp/mm4/mm4_out_message.h"
#include "relay/vasp/mm4/mm4_out_session.h"
#include "tests/relay/vasp/vasp_queue_fixture.h"
#include "tests/support/mms_octets.h"
#include "tests/support/scripted_smtp_peer.h"

namespace {

using vasp_test::VaspQueueFolder;
namespace fs = std::filesystem;

// ---- Composition -------------------------------------------------------------------------------

// An m-send-req with the given header fields (already encoded) and a text/plain body "Hi!".
std::vector<unsigned char> SendReq(const std::string& fields) {
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, 0x80, 0x98});
  AppendZeroText(&pdu, "T1");
  AppendOctets(&pdu, {0x8D, 0x92});
  pdu.insert(pdu.end(), fields.begin(), fields.end());
  AppendOctets(&pdu, {0x84, 0x83, 'H', 'i', '!'});
  return pdu;
}

// A report PDU of the type with the fields.
std::vector<unsigned char> Report(int type, const std::string& fields) {
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, type, 0x8D, 0x92});
  pdu.insert(pdu.end(), fields.begin(), fields.end());
  return pdu;
}

Mm4OutRelayValues Relay() {
  Mm4OutRelayValues relay;
  relay.hostName = "relay.example";
  relay.date = "Wed, 16 Dec 2026 09:00:00 +0000";
  return relay;
}

VaspRouteSettings Mm4Route() {
  VaspRouteSettings settings;
  settings.protocol = VaspProtocol::kMM4;
  settings.maxRecips = 1;
  settings.mmsOriginatorSystem = "system-user";
  settings.domainMapping = {{"+44*", "mms.uk.example"}};
  return settings;
}

Mm4OutBatch Batch(std::vector<unsigned char>* pdu, std::vector<std::string> recipients, size_t first = 0) {
  Mm4OutBatch batch;
  batch.pdu = std::span<const unsigned char>(pdu->data(), pdu->size());
  batch.messageType = (*pdu)[1];
  batch.messageId = "20240101/12/0A1B2C3D@relay.example";
  batch.sender = "+447700900456/TYPE=PLMN";
  batch.recipients = std::move(recipients);
  batch.firstIndex = first;
  batch.routeRecipientCount = first + batch.recipients.size();
  return batch;
}

std::string HeaderOf(const std::string& text) { return text.substr(0, text.find("\r\n\r\n") + 2); }

TEST(Mm4Output, ForwardCarriesEveryHeaderInOrderAndTheContentAsMime) {
  std::vector<unsigned char> pdu = SendReq(OctetText({0x8A, 0x81, 0x8F, 0x82, 0x86, 0x80, 0x90, 0x81}) +
                                           OctetText({0x96}) + ZeroText("Hello") + OctetText({0xB7}) +
                                           ZeroText("app.one") + OctetText({0xB8}) + ZeroText("app.reply"));
  VaspRouteSettings settings = Mm4Route();
  settings.requestAck = true;
  settings.extraHeader = "X-Route: m4\r\n";  // a trailing line break does not end the header
  Mm4OutBatch batch = Batch(&pdu, {"+447700900123"});
  batch.headerRecipients = {"TO:+447700900123", "CC:friend@mail.example", "BCC:+447700900999"};
  const Mm4OutMessage mail = BuildMm4OutMessage(settings, batch, Relay());
  ASSERT_EQ(mail.result, Mm4OutResult::kBuilt);
  EXPECT_EQ(mail.text,
            "X-Mms-3GPP-MMS-Version: 5.5.0\r\n"
            "X-Mms-Message-Type: MM4_forward.REQ\r\n"
            "X-Mms-Transaction-ID: \"20240101/12/0A1B2C3D--p447700900123--p447700900456\"\r\n"
            "X-Mms-Message-ID: \"20240101.12.0A1B2C3D@relay.example\"\r\n"
            "X-Mms-Ack-Request: Yes\r\n"
            "X-Mms-Originator-System: system-user@mms.uk.example\r\n"
            "Message-ID: <20240101.12.0A1B2C3D@relay.example>\r\n"
            "Date: Wed, 16 Dec 2026 09:00:00 +0000\r\n"
            "Sender: +447700900456/TYPE=PLMN@mms.uk.example\r\n"
            "From: +447700900456/TYPE=PLMN@mms.uk.example\r\n"
            "To: +447700900123/TYPE=PLMN\r\n"
            "Cc: friend@mail.example\r\n"
            "X-Mms-Message-Class: Advertisement\r\n"
            "X-Mms-Priority: High\r\n"
            "X-Mms-Delivery-Report: Yes\r\n"
            "X-Mms-Read-Reply: No\r\n"
            "X-Mms-Applic-ID: app.one\r\n"
            "X-Mms-Reply-Applic-ID: app.reply\r\n"
            "Subject: Hello\r\n"
            "X-Route: m4\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain\r\n"
            "\r\n"
            "Hi!\r\n"
            "\r\n");
  EXPECT_EQ(mail.mailFrom, "+447700900456/TYPE=PLMN@mms.uk.example");
  EXPECT_EQ(mail.rcptTo, (std::vector<std::string>{"+447700900123/TYPE=PLMN@mms.uk.example"}));
  EXPECT_EQ(mail.applicId, "app.one");
  EXPECT_EQ(mail.replyApplicId, "app.reply");

  // The Generic form: plain mail, addresses in e-mail form, a Subject in any case.
  settings.genericMessageFormat = true;
  std::vector<unsigned char> plain = SendReq("");
  Mm4OutBatch plainBatch = Batch(&plain, {"+447700900123"});
  plainBatch.headerRecipients = batch.headerRecipients;
  const Mm4OutMessage generic = BuildMm4OutMessage(settings, plainBatch, Relay());
  EXPECT_EQ(HeaderOf(generic.text),
            "Message-ID: <20240101.12.0A1B2C3D@relay.example>\r\n"
            "Date: Wed, 16 Dec 2026 09:00:00 +0000\r\n"
            "From: +447700900456@mms.uk.example\r\n"
            "To: +447700900123@mms.uk.example\r\n"
            "Cc: friend@mail.example\r\n"
            "Subject: Multimedia Message\r\n"
            "X-Route: m4\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain\r\n");
  EXPECT_EQ(generic.mailFrom, "+447700900456@mms.uk.example");
  EXPECT_EQ(generic.rcptTo, (std::vector<std::string>{"+447700900123@mms.uk.example"}));
}

TEST(Mm4Output, IdentifiersOfLaterBatchesAndOfBatchesOfManyRecipients) {
  std::vector<unsigned char> pdu = SendReq("");
  const struct {
    unsigned maxRecips;
    size_t first;
    const char* transactionId;
    const char* messageId;
  } cases[] = {
      {1, 0, "20240101/12/0A1B2C3D--p447700900123--p447700900456", "20240101.12.0A1B2C3D@relay.example"},
      {1, 50, "20240101/12/0A1B2C3D--p447700900123--p447700900456", "20240101.12.0A1B2C3D@relay.example.x50"},
      {100, 0, "20240101/12/0A1B2C3D", "20240101.12.0A1B2C3D@relay.example"},
      {100, 50, "20240101/12/0A1B2C3D-x50", "20240101.12.0A1B2C3D@relay.example.x50"},
  };
  for (const auto& c : cases) {
    VaspRouteSettings settings = Mm4Route();
    settings.maxRecips = c.maxRecips;
    const Mm4OutMessage mail = BuildMm4OutMessage(settings, Batch(&pdu, {"+447700900123"}, c.first), Relay());
    EXPECT_EQ(mail.transactionId, c.transactionId) << c.maxRecips << "/" << c.first;
    EXPECT_EQ(mail.messageId, c.messageId) << c.maxRecips << "/" << c.first;
    EXPECT_NE(mail.text.find("Message-ID: <" + std::string(c.messageId) + ">\r\n"), std::string::npos);
  }
}

TEST(Mm4Output, RecipientHeadersByDomainSupportCcAndFolding) {
  std::vector<unsigned char> pdu = SendReq("");
  const std::vector<std::string> three = {"+447700900001", "+447700900002", "ann@mail.example"};

  // Domain with an at sign: every envelope recipient and the To header are that address.
  VaspRouteSettings settings = Mm4Route();
  settings.maxRecips = 3;
  settings.domain = "gateway@mm4.example";
  Mm4OutMessage mail = BuildMm4OutMessage(settings, Batch(&pdu, three), Relay());
  EXPECT_EQ(mail.rcptTo, std::vector<std::string>(3, "gateway@mm4.example"));
  EXPECT_NE(mail.text.find("\r\nTo: gateway@mm4.example\r\n"), std::string::npos) << mail.text;

  // SupportCC off: the batch behind "To :", one per folded line, up to 100 route recipients.
  settings.domain = "mm4.example";
  settings.supportCc = false;
  Mm4OutBatch batch = Batch(&pdu, three);
  batch.routeRecipientCount = 100;
  mail = BuildMm4OutMessage(settings, batch, Relay());
  EXPECT_NE(mail.text.find("\r\nTo :+447700900001/TYPE=PLMN,\r\n +447700900002/TYPE=PLMN,\r\n ann@mail.example\r\n"),
            std::string::npos)
      << mail.text;
  EXPECT_EQ(mail.rcptTo[0], "+447700900001/TYPE=PLMN@mm4.example");
  EXPECT_EQ(mail.rcptTo[2], "ann@mail.example");
  batch.routeRecipientCount = 101;
  mail = BuildMm4OutMessage(settings, batch, Relay());
  EXPECT_NE(mail.text.find("\r\nTo: +447700900456/TYPE=PLMN\r\n"), std::string::npos) << mail.text;

  // The message's own lists, folded after every entry or (RecipHeaderTest) after every third;
  // Bcc entries never appear.
  settings = Mm4Route();
  batch = Batch(&pdu, {"+447700900001"});
  for (int i = 1; i <= 7; ++i) batch.headerRecipients.push_back("TO:+4477009000" + std::to_string(10 + i));
  batch.headerRecipients.push_back("BCC:+447700900099");
  batch.headerRecipients.push_back("CC:+447700900050");
  mail = BuildMm4OutMessage(settings, batch, Relay());
  EXPECT_NE(mail.text.find("\r\nTo: +447700900011/TYPE=PLMN,\r\n +447700900012/TYPE=PLMN,\r\n"), std::string::npos);
  settings.recipHeaderTest = true;
  mail = BuildMm4OutMessage(settings, batch, Relay());
  EXPECT_NE(mail.text.find("\r\nTo: +447700900011/TYPE=PLMN, +447700900012/TYPE=PLMN, +447700900013/TYPE=PLMN,\r\n"
                           " +447700900014/TYPE=PLMN, +447700900015/TYPE=PLMN, +447700900016/TYPE=PLMN,\r\n"
                           " +447700900017/TYPE=PLMN\r\nCc: +447700900050/TYPE=PLMN\r\n"),
            std::string::npos)
      << mail.text;
  EXPECT_EQ(mail.text.find("447700900099"), std::string::npos);
}

TEST(Mm4Output, SubjectRules) {
  VaspRouteSettings settings = Mm4Route();
  // Encoded-string-value in ISO-8859-1 (MIBenum 4) with a character above 0x7F.
  std::vector<unsigned char> latin = SendReq(OctetText({0x96, 0x0C, 0x84}) + ZeroText("Caf\xE9 ok?_x"));
  Mm4OutMessage mail = BuildMm4OutMessage(settings, Batch(&latin, {"+447700900123"}), Relay());
  EXPECT_NE(mail.text.find("\r\nSubject: =?utf-8?Q?Caf=C3=A9_ok=3F=5Fx?=\r\n"), std::string::npos) << mail.text;
  EXPECT_EQ(mail.subject, "Caf\xC3\xA9 ok?_x");

  // No Subject field: none on an MM4 route, the default text when it is forced.
  std::vector<unsigned char> bare = SendReq("");
  mail = BuildMm4OutMessage(settings, Batch(&bare, {"+447700900123"}), Relay());
  EXPECT_EQ(mail.text.find("Subject:"), std::string::npos);
  settings.forceSubjectHeader = true;
  Mm4OutRelayValues relay = Relay();
  relay.multimediaMessage = "Nachricht";
  mail = BuildMm4OutMessage(settings, Batch(&bare, {"+447700900123"}), relay);
  EXPECT_NE(mail.text.find("\r\nSubject: Nachricht\r\n"), std::string::npos);

  // A line break in a subject or an address cannot open a header of its own.
  std::vector<unsigned char> hostile = SendReq(OctetText({0x96}) + ZeroText("Hi\r\nBcc: victim@example"));
  Mm4OutBatch batch = Batch(&hostile, {"+4477\r\nBcc: x@example"});
  mail = BuildMm4OutMessage(settings, batch, Relay());
  EXPECT_EQ(mail.text.find("\nBcc:"), std::string::npos) << mail.text;
  EXPECT_NE(mail.text.find("\r\nSubject: HiBcc: victim@example\r\n"), std::string::npos);
}

TEST(Mm4Output, ForwardSenderByRouteSettings) {
  const struct {
    bool force;
    bool generic;
    const char* sender;
    const char* routeSender;
    const char* from;
    const char* mailFrom;
  } cases[] = {
      {false, false, "+447700900456/TYPE=PLMN", "", "+447700900456/TYPE=PLMN", "+447700900456/TYPE=PLMN@mms.uk.example"},
      {true, false, "+447700900456/TYPE=PLMN", "4000", "4000/TYPE=PLMN", "4000/TYPE=PLMN@mms.uk.example"},
      {true, false, "+15550100/TYPE=PLMN", "4000", "4000/TYPE=PLMN", "4000/TYPE=PLMN@default.example"},
      {false, false, "", "news@shop.example", "news@shop.example", "news@shop.example"},
      {true, true, "+447700900456/TYPE=PLMN", "4000", "4000@mms.uk.example", "4000@mms.uk.example"},
      {false, false, "", "", "", ""},
  };
  for (const auto& c : cases) {
    VaspRouteSettings settings = Mm4Route();
    settings.forceSenderAddress = c.force;
    settings.genericMessageFormat = c.generic;
    settings.senderAddress = c.routeSender;
    settings.domainMapping = {{"+44*", "mms.uk.example"}, {"*", "default.example"}};
    const Mm4OutAddresses addresses = DeriveMm4OutAddresses(settings, c.sender);
    EXPECT_EQ(addresses.forwardSender, c.from) << c.sender << " " << c.routeSender;
    std::vector<unsigned char> pdu = SendReq("");
    Mm4OutBatch batch = Batch(&pdu, {"+447700900123"});
    batch.sender = c.sender;
    const Mm4OutMessage mail = BuildMm4OutMessage(settings, batch, Relay());
    EXPECT_EQ(mail.mailFrom, c.mailFrom) << c.sender << " " << c.routeSender;
    EXPECT_EQ(mail.text.find("From: ") != std::string::npos, *c.from != '\0');
  }
}

TEST(Mm4Output, DeliveryAndReadReportTexts) {
  VaspRouteSettings settings = Mm4Route();
  settings.extraHeader = "X-Extra: 1";
  std::vector<unsigned char> delivered =
      Report(0x86, OctetText({0x95, 0x81, 0xB7}) + ZeroText("app.one") + OctetText({0x96}) + ZeroText("Hello"));
  Mm4OutMessage mail = BuildMm4OutMessage(settings, Batch(&delivered, {"+447700900123"}), Relay());
  ASSERT_EQ(mail.result, Mm4OutResult::kBuilt);
  EXPECT_TRUE(std::regex_match(mail.messageId, std::regex("[0-9A-F]{8}\\.[0-9A-F]{8}@relay\\.example")))
      << mail.messageId;
  EXPECT_EQ(mail.text,
            "X-Mms-3GPP-MMS-Version: 5.5.0\r\n"
            "X-Mms-Message-Type: MM4_delivery_report.REQ\r\n"
            "X-Mms-Transaction-ID: \"" + mail.messageId + "\"\r\n"
            "X-Mms-Message-ID: \"20240101/12/0A1B2C3D@relay.example\"\r\n"
            "X-Mms-Ack-Request: No\r\n"
            "Message-ID: <" + mail.messageId + ">\r\n"
            "Date: Wed, 16 Dec 2026 09:00:00 +0000\r\n"
            "Sender: system-user@mms.uk.example\r\n"
            "From: +447700900456/TYPE=PLMN@mms.uk.example\r\n"
            "To: +447700900123/TYPE=PLMN\r\n"
            "MIME-Version: 1.0\r\n"
            "X-Mms-MM-Status-Code: Retrieved\r\n"
            "X-Mms-Status-text: Retrieved\r\n"
            "X-Mms-Applic-ID: app.one\r\n"
            "Subject: Hello\r\n"
            "\r\n"
            "X-Extra: 1\r\n"
            "MMS message delivery to +447700900123 was successful\r\n"
            "\r\n");
  EXPECT_EQ(mail.mailFrom, "system-user@mms.uk.example");

  // Other status words, a read report, and the Generic form of a report.
  std::vector<unsigned char> expired = Report(0x86, OctetText({0x95, 0x80}));
  settings.extraHeader.clear();
  mail = BuildMm4OutMessage(settings, Batch(&expired, {"+447700900123"}), Relay());
  EXPECT_NE(mail.text.find("X-Mms-Status-text: Expired\r\n\r\nMMS message delivery to +447700900123 FAILED\r\n"),
            std::string::npos);
  std::vector<unsigned char> read = Report(0x88, OctetText({0x9B, 0x81}));
  mail = BuildMm4OutMessage(settings, Batch(&read, {"+447700900123", "+447700900124"}), Relay());
  EXPECT_NE(mail.text.find("X-Mms-Message-Type: MM4_read_reply_report.REQ\r\n"), std::string::npos);
  EXPECT_NE(mail.text.find("X-Mms-Read-Status: Deleted without being read\r\n"), std::string::npos);
  EXPECT_NE(mail.text.find("\r\n\r\nMMS message was Deleted without being read by recipient\r\n"), std::string::npos);
  EXPECT_EQ(mail.rcptTo.size(), 1u);  // the first recipient alone
  settings.genericMessageFormat = true;
  mail = BuildMm4OutMessage(settings, Batch(&read, {"+447700900123"}), Relay());
  EXPECT_EQ(mail.text.find("X-Mms"), std::string::npos);
  EXPECT_EQ(mail.text.find("Sender:"), std::string::npos);
  EXPECT_NE(mail.text.find("From: +447700900456@mms.uk.example\r\nTo: +447700900123@mms.uk.example\r\n"),
            std::string::npos);
  EXPECT_EQ(mail.mailFrom, "system-user@mms.uk.example");
}

TEST(Mm4Output, ServerTextGivesHostAndPort) {
  const struct {
    const char* server;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"mx.example", "mx.example", 25},
      {"mx.example:2525", "mx.example", 2525},
      {"http://mx.example:2525/path", "mx.example", 2525},
      {"mx.example\\share", "mx.example", 25},
      {"[::1]:2526", "[::1]", 2526},
  };
  for (const auto& c : cases) {
    std::string host;
    uint16_t port = 0;
    ParseMm4Server(c.server, &host, &port);
    EXPECT_EQ(host, c.host) << c.server;
    EXPECT_EQ(port, c.port) << c.server;
  }
}

// ---- The transaction through the worker ------------------------------------------------------

class Mm4OutputRoute : public VaspQueueFolder {
 protected:
  void MakeRoute(const std::string& route, uint16_t port, const std::string& lines = "") {
    Route(route, "Protocol=MM4\r\nServer=127.0.0.1:" + std::to_string(port) + "\r\n" + lines);
  }
  void QueueMessage(const std::string& name, const std::string& route, int recipients,
                    const std::string& pdu = vasp_test::Pdu()) {
    std::string ini = "[Routing]\r\nMessageID=20240101/12/0A1B2C3D@relay.example\r\nSenderAddress=+447700900456\r\n"
                      "[Recipients]\r\n";
    for (int i = 1; i <= recipients; ++i) {
      ini += "Recip" + std::to_string(i) + "=+44770090012" + std::to_string(i) + "/TYPE=VASP:" + route + "\r\n";
    }
    Queue(name, ini, pdu);
  }
  static std::vector<std::string> Accepting(int messages, bool keep = true) {
    std::vector<std::string> replies = {"250 hello"};
    for (int i = 0; i < messages; ++i) {
      for (const char* reply : {"250 sender ok", "250 recipient ok", "354 go on", "250 queued"}) replies.push_back(reply);
      replies.push_back(keep ? "250 reset" : "221 bye");
    }
    return replies;
  }
};

TEST_F(Mm4OutputRoute, KeptConnectionCarriesLaterEntriesWithRsetAndCredentialsAreSentOnce) {
  std::vector<std::string> replies = {"250 hello", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 ok"};
  const std::vector<std::string> rest = Accepting(2);
  replies.insert(replies.end(), rest.begin() + 1, rest.end());
  replies.push_back("221 bye");  // the peer keeps the connection until the worker's QUIT
  ScriptedSmtpPeer peer({"220 peer.test ESMTP", replies});
  Orlix("SMTPHostName=mail.relay.example\r\nDomainName=relay.example\r\nDebug=Yes\r\n");
  MakeRoute("m4", peer.Port(), "UserName=relay\r\nPassword=s3cret\r\n");
  QueueMessage("00000001", "m4", 1);
  Pass("m4");
  EXPECT_FALSE(Queued("00000001"));
  QueueMessage("00000002", "m4", 1);
  Pass("m4");
  EXPECT_FALSE(Queued("00000002"));
  EXPECT_GE(Worker("m4").keepAlive.socket, 0);

  const std::vector<std::string> lines = peer.Lines();
  ASSERT_EQ(lines.size(), 14u);  // the data counts as one line
  EXPECT_EQ(lines[0], "HELO mail.relay.example");
  EXPECT_EQ(lines[1], "AUTH LOGIN");
  EXPECT_EQ(lines[2], "cmVsYXk=");
  EXPECT_EQ(lines[3], "czNjcmV0");
  EXPECT_EQ(lines[4], "MAIL FROM:<+447700900456/TYPE=PLMN@relay.example>");
  EXPECT_EQ(lines[5], "RCPT TO:<+447700900121/TYPE=PLMN@relay.example>");
  EXPECT_EQ(lines[8], "RSET");
  EXPECT_EQ(lines[9].rfind("MAIL FROM:", 0), 0u);  // no second greeting, HELO or AUTH
  EXPECT_EQ(lines[13], "RSET");
  EXPECT_NE(peer.Data().find("X-Mms-Message-Type: MM4_forward.REQ\r\n"), std::string::npos);
  std::string logs;
  for (const std::string& text : FilesIn("LOGS", ".LOG")) logs += text;
  EXPECT_NE(logs.find("Re-using keep-alive connection"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("czNjcmV0"), std::string::npos) << "the password reached a log";
  EXPECT_EQ(logs.find("s3cret"), std::string::npos) << "the password reached a log";
  const std::vector<std::string> activity = ActivityLines();
  ASSERT_EQ(activity.size(), 2u);
  EXPECT_NE(activity[0].find(",MMSOUT,VASP:m4,+447700900456,+447700900121,OK,20240101/12/0A1B2C3D@relay.example,"),
            std::string::npos)
      << activity[0];
}

TEST_F(Mm4OutputRoute, ChangedServerIsNotServedByTheConnectionKeptToTheFormerOne) {
  ScriptedSmtpPeer former({"220 former", {"250 hello", "250 ok", "250 ok", "354 go", "250 queued", "250 reset",
                                          "221 bye"}});
  ScriptedSmtpPeer current({"220 current", {"250 hello", "250 ok", "250 ok", "354 go", "250 queued", "250 reset",
                                            "221 bye"}});
  MakeRoute("m4", former.Port());
  QueueMessage("00000004", "m4", 1);
  Pass("m4");
  EXPECT_FALSE(Queued("00000004"));
  ASSERT_GE(Worker("m4").keepAlive.socket, 0);

  MakeRoute("m4", current.Port());
  const std::string ini = QueueFolder() + "/../VASPOUT/m4/VASP.INI";
  fs::last_write_time(ini, fs::last_write_time(ini) + std::chrono::seconds(2));
  QueueMessage("00000005", "m4", 1);
  Pass("m4");
  EXPECT_FALSE(Queued("00000005"));
  EXPECT_TRUE(former.WaitDone(5000));  // closed by the worker
  EXPECT_EQ(former.Lines().size(), 6u);  // one transaction and its RSET
  const std::vector<std::string> lines = current.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("HELO ", 0), 0u);
}

TEST_F(Mm4OutputRoute, RefusedRecipientReportsTheWholeBatchAndClosesWithoutData) {
  ScriptedSmtpPeer peer({"220 peer.test", {"250 hello", "250 ok", "250 ok", "550 5.1.1 no such user"}});
  MakeRoute("m4", peer.Port(), "MaxRecips=3\r\nDomain=mm4.example\r\n");
  QueueMessage("00000003", "m4", 3);
  Pass("m4");
  EXPECT_TRUE(peer.WaitDone(5000));
  EXPECT_FALSE(Queued("00000003"));
  const std::vector<std::string> lines = peer.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "RCPT TO:<+447700900122/TYPE=PLMN@mm4.example>");
  EXPECT_EQ(Worker("m4").keepAlive.socket, -1);
  EXPECT_EQ(Worker("m4").sendErrorCount, 0u);
  const std::vector<std::string> activity = ActivityLines();
  ASSERT_EQ(activity.size(), 3u);
  for (const std::string& line : activity) EXPECT_NE(line.find(",FAILED,"), std::string::npos) << line;
  const std::vector<std::string> reports = ReadMatchingFiles(dir_.File("ORLIXIN"), "*.RFC");
  ASSERT_EQ(reports.size(), 3u);
  for (const std::string& text : reports) EXPECT_NE(text.find("no such user"), std::string::npos) << text;
}

TEST_F(Mm4OutputRoute, TemporaryRefusalsKeepTheRecipientsAndCountASendError) {
  const struct {
    const char* name;
    std::vector<std::string> replies;
    const char* routeLines;
  } cases[] = {
      {"452 to RCPT", {"250 hello", "250 ok", "452 4.2.2 mailbox full"}, ""},
      {"535 to AUTH", {"250 hello", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "535 5.7.8 bad credentials"},
       "UserName=relay\r\nPassword=wrong\r\n"},
      {"421 at the end of data", {"250 hello", "250 ok", "250 ok", "354 go", "421 4.3.0 try later"}, ""},
  };
  int n = 10;
  for (const auto& c : cases) {
    ScriptedSmtpPeer peer({"220 peer.test", c.replies});
    const std::string route = "m4t" + std::to_string(n);
    MakeRoute(route, peer.Port(), c.routeLines);
    const std::string name = "000000" + std::to_string(n++);
    QueueMessage(name, route, 1);
    Pass(route);
    EXPECT_TRUE(peer.WaitDone(5000)) << c.name;
    EXPECT_TRUE(Queued(name)) << c.name;
    EXPECT_EQ(IniValue(name, "Recipients", "Recip1"), "+447700900121/TYPE=VASP:" + route) << c.name;
    EXPECT_EQ(IniValue(name, "RetryInfo", "LastErrorInfo"), "MM4 - timeout during message transmission") << c.name;
    EXPECT_EQ(Worker(route).keepAlive.socket, -1) << c.name;
    EXPECT_EQ(Worker(route).sendErrorCount, 1u) << c.name;
    for (const std::string& line : ActivityLines()) EXPECT_NE(line.find(",Retry Pending - "), std::string::npos) << line;
    fs::remove(QueueFolder() + "/" + name + ".INI");
    fs::remove(QueueFolder() + "/" + name + ".MMS");
  }
}

TEST_F(Mm4OutputRoute, DroppedReportsInvalidMessagesAndUnreachableServer) {
  // DisableDeliveryReport: nothing is sent, the recipient leaves with a FAILED line of size 16.
  MakeRoute("m4", 1, "DisableDeliveryReport=Yes\r\n");
  QueueMessage("00000020", "m4", 1, vasp_test::Pdu(0x86));
  Pass("m4");
  EXPECT_FALSE(Queued("00000020"));
  std::string log;
  for (const std::string& text : FilesIn("LOGS", ".LOG")) log += text;
  EXPECT_NE(log.find(",MMSOUT-DeliveryReport,VASP:m4,+447700900456,+447700900121,FAILED,"
                     "20240101/12/0A1B2C3D@relay.example,16\r\n"),
            std::string::npos)
      << log;

  // A message without Content-Type: refused for good without a connection.
  MmsOctets headerOnly;
  AppendOctets(&headerOnly, {0x8C, 0x80, 0x98});
  AppendZeroText(&headerOnly, "T1");
  AppendOctets(&headerOnly, {0x8D, 0x92});
  QueueMessage("00000022", "m4", 1, std::string(headerOnly.begin(), headerOnly.end()));
  Pass("m4");
  EXPECT_FALSE(Queued("00000022"));
  const std::vector<std::string> reports = ReadMatchingFiles(dir_.File("ORLIXIN"), "*.RFC");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("Invalid Message Format"), std::string::npos) << reports[0];

  // A server nobody listens on: a connection error, the entry stays.
  MakeRoute("m4u", 1, "");
  QueueMessage("00000021", "m4u", 1);
  Pass("m4u");
  EXPECT_TRUE(Queued("00000021"));
  EXPECT_EQ(Worker("m4u").connectErrorCount, 1u);
}

}  // namespace
