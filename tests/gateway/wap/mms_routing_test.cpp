// Routing a received MMS onwards: the VASP queue pair read back with the INI reader, the
// report mails read back from ORLIXOUT, the loop-back post to a stub relay, and the sender
// address embedded in a Subject.
#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/mime/wsp_readers.h"
#include "foundation/mms/mms_header_text.h"
#include "gateway/wap/mms_services.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/mms_octets.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/posix_regex.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Append(Bytes* out, std::initializer_list<int> octets) { AppendOctets(out, octets); }
void AppendText(Bytes* out, const std::string& text) { AppendZeroText(out, text); }
// The length octet counts the token 0x80, the address and its closing zero, hence size + 2:
// "+15550002222/TYPE=PLMN" has 22 characters and gives 24. A single length octet serves values up
// to 30, so the address may have at most 28 characters.
Bytes FromField(const std::string& address) {
  Bytes field{0x89, static_cast<unsigned char>(address.size() + 2), 0x80};
  AppendText(&field, address);
  return field;
}

// A message (m-retrieve-conf) with a From, To, Message-ID and one text part.
Bytes RetrieveConf(const std::string& messageId = "mid-1") {
  Bytes pdu{0x8C, 0x84, 0x98};
  AppendText(&pdu, "tid-1");
  Append(&pdu, {0x8D, 0x92});
  Bytes from = FromField("+15550002222/TYPE=PLMN");
  pdu.insert(pdu.end(), from.begin(), from.end());
  Append(&pdu, {0x97});
  AppendText(&pdu, "+15550001111/TYPE=PLMN");
  Append(&pdu, {0x8B});
  AppendText(&pdu, messageId);
  Append(&pdu, {0x96});
  AppendText(&pdu, "Hi");
  // A retrieve status comes first, which the relay test expects to be dropped, and then
  // Content-Type with its body. These last eight octets are compared as they stand after the post.
  Append(&pdu, {0x99, 0x80, 0x84, 0xA3, 0x01, 0x01, 0x02, 0x83, 'o', 'k'});
  return pdu;
}

// A delivery report (status Retrieved or Rejected) from the given phone.
Bytes DeliveryReport(int status, const std::string& to = "+15550003333/TYPE=PLMN") {
  // A delivery report has no From here: the phone it speaks about is in To, and the tests expect
  // that phone as the sender of the routed entry. The status octet decides the mail's wording,
  // 0x81 for delivered and 0x82 for not delivered.
  Bytes pdu{0x8C, 0x86, 0x8D, 0x92, 0x8B};
  AppendText(&pdu, "mid-2");
  Append(&pdu, {0x97});
  AppendText(&pdu, to);
  Append(&pdu, {0x85, 0x04, 0x5E, 0x34, 0xBF, 0x80, 0x95, status});
  return pdu;
}

// Unlike the delivery report, the phone that opened the message is in From and the e-mail address
// in To, so the routed sender has to come from From.
Bytes ReadReport() {
  Bytes pdu{0x8C, 0x88, 0x8D, 0x92, 0x8B};
  AppendText(&pdu, "mid-3");
  Append(&pdu, {0x97});
  AppendText(&pdu, "someone@example.com");
  Bytes from = FromField("+15550004444/TYPE=PLMN");
  pdu.insert(pdu.end(), from.begin(), from.end());
  Append(&pdu, {0x9B, 0x80});
  return pdu;
}

// The error code form of the iterator makes a folder that does not exist yet an empty list instead
// of an exception, which the first route of a test relies on. The extension includes its dot and
// is compared with case; the order of the result is whatever the file system gives.
std::vector<std::string> FilesIn(const std::string& folder, const std::string& extension) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == extension) found.push_back(entry.path().string());
  }
  return found;
}

class MmsRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolderWithDebugLog(data_));
    SetOrlix("[ORLIX]\r\n");
  }
  // The log is closed and the INI name cleared before the temporary folder, a member, is removed
  // with the fixture.
  void TearDown() override {
    StopDebugLogForTest();
    ORLIXIniSetFilename("");
  }
  // May be called again within a test: the cached copy is dropped after the write, so the next
  // lookup reads the new text. A failed assertion here ends this helper but not the test that
  // called it.
  void SetOrlix(const std::string& text) {
    ASSERT_TRUE(WriteTextFile(data_.File("ORLIX.INI"), text));
    IniDropCache(data_.File("ORLIX.INI"));
    ORLIXIniSetFilename(data_.File("ORLIX.INI").c_str());
  }
  void SetTollan(const std::string& text) {
    ASSERT_TRUE(WriteTextFile(data_.File("TOLLAN.INI"), text));
    IniDropCache(data_.File("TOLLAN.INI"));
  }

  // Routes the PDU to a VASP and gives the one new entry's ".ini" path.
  std::string RouteToVasp(const Bytes& pdu, const char* recipient) {
    // Entries of earlier calls are removed first, so the one file found afterwards must be the new
    // one. The list is complete before the first removal, so the folder is not changed while it is
    // being read.
    for (const std::string& old : FilesIn(data_.File("VASPQ"), ".mms")) std::filesystem::remove(old);
    EXPECT_EQ(RouteInboundMMSToVASP("acme", recipient, pdu.data(), pdu.size(), nullptr, 0, 0, "", "", ""), 1);
    const std::vector<std::string> mms = FilesIn(data_.File("VASPQ"), ".mms");
    EXPECT_EQ(mms.size(), 1u);
    // The size check above does not stop the test, so an empty result has to return before the
    // first element is used.
    if (mms.empty()) return "";
    EXPECT_EQ(ReadTextFile(mms[0]), std::string(pdu.begin(), pdu.end()));
    // The two files of an entry share a name, so "x.mms" loses four characters and becomes
    // "x.ini".
    return mms[0].substr(0, mms[0].size() - 4) + ".ini";
  }
  // A missing key and an empty value both come back as "", so a test that needs to tell them apart
  // must look at the file's text as well.
  std::string Key(const std::string& ini, const char* section, const char* key) {
    return IniGetStringUncached(ini, section, key, "");
  }

  // Routes the PDU to an e-mail address and gives the one new mail.
  std::string RouteToMail(const Bytes& pdu, const char* subject, const char* messageId, const char* references) {
    for (const std::string& old : FilesIn(data_.File("ORLIXOUT"), ".RFC")) std::filesystem::remove(old);
    // The first argument picks the road: an address with "@" leads to a mail in ORLIXOUT for a
    // report, where "acme" above leads to a queue pair in VASPQ. A message instead of a report is
    // posted to the relay, so this helper suits the two reports.
    EXPECT_EQ(RouteInboundMMSToVASP("ann@example.com", "", pdu.data(), pdu.size(), nullptr, 0, 0, subject,
                                    messageId, references),
              1);
    const std::vector<std::string> mails = FilesIn(data_.File("ORLIXOUT"), ".RFC");
    EXPECT_EQ(mails.size(), 1u);
    return mails.empty() ? "" : ReadTextFile(mails[0]);
  }

  TempDir data_;
};

TEST_F(MmsRouting, VaspEntriesForAMessageAndTheTwoReports) {
  const std::string message = RouteToVasp(RetrieveConf(), "+15559990000/TYPE=PLMN");
  // The type the recipient came with is replaced, not added to: "/TYPE=PLMN" becomes
  // "/TYPE=VASP:acme". The bare number of the delivery report below ends up in the same form.
  EXPECT_EQ(Key(message, "Recipients", "Recip1"), "+15559990000/TYPE=VASP:acme");
  EXPECT_EQ(Key(message, "Routing", "SenderAddress"), "+15550002222/TYPE=PLMN");
  EXPECT_EQ(Key(message, "Routing", "MessageID"), "mid-1");

  // Without a recipient the message's own To is used.
  const std::string ownTo = RouteToVasp(RetrieveConf(), "");
  EXPECT_EQ(Key(ownTo, "Recipients", "Recip1"), "+15550001111/TYPE=VASP:acme");

  const std::string delivery = RouteToVasp(DeliveryReport(0x81), "+15559990000");
  EXPECT_EQ(Key(delivery, "Recipients", "Recip1"), "+15559990000/TYPE=VASP:acme");
  EXPECT_EQ(Key(delivery, "Routing", "SenderAddress"), "+15550003333/TYPE=PLMN");
  EXPECT_EQ(Key(delivery, "Routing", "MessageID"), "mid-2");

  // A read report is routed as a message is.
  const std::string read = RouteToVasp(ReadReport(), "+15559990000/TYPE=PLMN");
  EXPECT_EQ(Key(read, "Recipients", "Recip1"), "+15559990000/TYPE=VASP:acme");
  EXPECT_EQ(Key(read, "Routing", "SenderAddress"), "+15550004444/TYPE=PLMN");
}

TEST_F(MmsRouting, SenderValuesAddNoKeys) {
  // The identifier holds a line break followed by what would be a second recipient key. Written as
  // it is, it would become a line of its own in the INI file.
  const std::string ini = RouteToVasp(RetrieveConf("evil\r\nRecip2=+19990000000"), "+15559990000");
  // The line break is taken out and the rest kept, so the whole value stays on the MessageID line.
  EXPECT_EQ(Key(ini, "Routing", "MessageID"), "evilRecip2=+19990000000");
  EXPECT_EQ(Key(ini, "Recipients", "Recip2"), "");
  const std::string text = ReadTextFile(ini);
  EXPECT_EQ(text.find("\nRecip2"), std::string::npos) << text;
}

TEST_F(MmsRouting, ReportMailsSayWhatHappenedAndFollowTheConversation) {
  // The references handed in come first and the answered message's own identifier is added last on
  // a folded line, so mail readers can thread the report. The phone loses its type and becomes an
  // "@sms" address.
  const std::string delivered = RouteToMail(DeliveryReport(0x81), "Lunch?", "<m1@x>", "<m0@x>");
  EXPECT_NE(delivered.find("From: +15550003333@sms\r\n"), std::string::npos) << delivered;
  EXPECT_NE(delivered.find("To: ann@example.com\r\n"), std::string::npos);
  EXPECT_NE(delivered.find("Subject: Re: Lunch?\r\n"), std::string::npos);
  EXPECT_NE(delivered.find("In-Reply-To: <m1@x>\r\n"), std::string::npos);
  EXPECT_NE(delivered.find("References: <m0@x>\r\n <m1@x>\r\n"), std::string::npos);
  EXPECT_NE(delivered.find("\r\n\r\nDELIVERED.\r\n\r\nMessage delivered to +15550003333\r\n"), std::string::npos);
  // Like every mail of the gateway: its date, an identifier of its own, the MIME version.
  EXPECT_TRUE(RegexSearch(delivered, "\r\nDate: [A-Z][a-z]{2}, [0-9]+ [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} [-+][0-9]{4}\r\n"
                                     "Message-ID: <[0-9]+\\.[0-9a-f]{16}@sarvosms>\r\nMIME-Version: 1\\.0\r\n"))
      << delivered;

  // An existing reply prefix is recognised whatever its case, so no second "Re: " is put before
  // it. Without a message identifier the In-Reply-To line is left out instead of being written
  // empty.
  const std::string rejected = RouteToMail(DeliveryReport(0x82), "RE: Lunch?", "", "");
  EXPECT_NE(rejected.find("Subject: RE: Lunch?\r\n"), std::string::npos) << rejected;
  EXPECT_EQ(rejected.find("In-Reply-To"), std::string::npos);
  EXPECT_NE(rejected.find("ERROR.\r\n\r\nMessage NOT delivered to +15550003333\r\n"), std::string::npos);

  // The subject tries to open a header line of its own; the check is that no line of the mail
  // begins with "Bcc:".
  const std::string read = RouteToMail(ReadReport(), "x\r\nBcc: all@example.com", "", "");
  EXPECT_NE(read.find("OPENED (READ).\r\n\r\nThe recipient has opened the messsage. +15550004444\r\n"),
            std::string::npos)
      << read;
  EXPECT_EQ(read.find("\r\nBcc:"), std::string::npos);
}

// A stub relay: answers as scripted and records the posted m-send-req.
TEST_F(MmsRouting, MessageToMailIsPostedToTheRelayAsASendRequest) {
  // The three answers are used up in order by the three calls below, and only the first lets the
  // route succeed. The peer has to exist before the INI text is written, since its port goes into
  // WebPort.
  ScriptedHttpPeer relay({HttpAnswer(200, "ok"), HttpAnswer(500, "no"), ScriptedAnswer{"", 0, "", false, true}});
  SetTollan("[TOLLAN]\r\n");
  SetOrlix("[ORLIX]\r\nIPAddress=127.0.0.1\r\nWebPort=" + std::to_string(relay.port()) +
           "\r\nLocalSystemPassword=orlixsecret\r\n");
  const Bytes message = RetrieveConf();
  const auto route = [&] {
    return RouteInboundMMSToVASP("ann@example.com", "", message.data(), message.size(), nullptr, 0, 0, "Lunch?",
                                 "<m1@x>", "");
  };
  EXPECT_EQ(route(), 1);
  EXPECT_EQ(route(), 0);
  EXPECT_EQ(route(), 0);
  // Waiting for all three posts comes before taking the first one by index, as the peer records
  // them on its own side.
  ASSERT_TRUE(relay.WaitForRequests(3, 10000));
  const ScriptedRequest request = relay.Requests()[0];
  // The angle brackets of the message identifier are percent-encoded while "@" stays as it is.
  EXPECT_EQ(request.RequestLine(), "POST /localSystem=orlixsecret?inreplyto=%3Cm1@x%3E HTTP/1.0");
  EXPECT_EQ(request.Header("Content-Type"), "application/vnd.wap.mms-message");
  const std::string body = request.Body();
  const std::string text = MMSHeaderText(reinterpret_cast<const unsigned char*>(body.data()), body.size());
  // The type turns from a retrieved message into a send request, To becomes the mail address and
  // the subject handed in replaces the message's own "Hi". Transaction, sender and message
  // identifier are carried over.
  EXPECT_NE(text.find("Message-type: m-send-req\r\nTransaction-id: tid-1\r\nMMS-version: 1.2\r\n"
                      "To: ann@example.com\r\nFrom: +15550002222/TYPE=PLMN\r\nSubject: Lunch?\r\n"
                      "Message-id: mid-1\r\nContent-Type: application/vnd.wap.multipart.mixed\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("X-Mms-Retrieve-Status"), std::string::npos);
  // Two octets of Content-Type and six of body must arrive unchanged behind the rewritten fields.
  EXPECT_EQ(body.substr(body.size() - 8), std::string("\x84\xA3\x01\x01\x02\x83ok", 8));
  const std::string log = ReadDebugLog(data_);
  // The password is part of the request line, so a log line quoting the address in full would show
  // it.
  EXPECT_EQ(log.find("orlixsecret"), std::string::npos);
  EXPECT_NE(log.find("Error code 500 from ORLIX"), std::string::npos);
  EXPECT_NE(log.find("Invalid response from ORLIX"), std::string::npos);
}

// The subject is kept as raw octets instead of a string, so a row can also hold a form that is not
// plain text, such as a charset value or a short integer.
struct EmbedCase {
  const char* name;
  const char* orlix;
  Bytes subject;  // the Subject field's value octets
  const char* route;
};

TEST_F(MmsRouting, EmbeddedSenderAddressReplacesTheRoute) {
  const auto text = [](const std::string& value) {
    Bytes out;
    AppendText(&out, value);
    return out;
  };
  const EmbedCase cases[] = {
      {"bare name with the default domain", "EmbedSenderAddressEnabled=Yes\r\nEmbedSenderDefaultDomain=corp.example\r\n",
       text("Hello (FM: bob) there"), "bob@corp.example"},
      {"bare name with the relay's domain", "EmbedSenderAddressEnabled=Yes\r\nDomainName=relay.example\r\n",
       text("(fm:bob)"), "bob@relay.example"},
      {"full address kept", "EmbedSenderAddressEnabled=Yes\r\nEmbedSenderDefaultDomain=corp.example\r\n",
       text("(FM:  bob@home.example)"), "bob@home.example"},
      {"charset form", "EmbedSenderAddressEnabled=Yes\r\n", Bytes{0x0C, 0xEA, '(', 'F', 'M', ':', 'a', '@', 'b', ')', 0},
       "a@b"},
      {"no marker", "EmbedSenderAddressEnabled=Yes\r\n", text("Hello bob"), "vasp1"},
      {"empty name", "EmbedSenderAddressEnabled=Yes\r\n", text("(FM: )"), "vasp1"},
      {"short-integer subject", "EmbedSenderAddressEnabled=Yes\r\n", Bytes{0x81}, "vasp1"},
      {"switched off", "", text("(FM: bob)"), "vasp1"},
  };
  for (const EmbedCase& c : cases) {
    // The whole file is written anew for each row, so no key from the row before stays in force;
    // the last row depends on that to have the feature switched off.
    SetOrlix(std::string("[ORLIX]\r\n") + c.orlix);
    Bytes pdu{0x8C, 0x84, 0x96};
    pdu.insert(pdu.end(), c.subject.begin(), c.subject.end());
    Append(&pdu, {0x84, 0x83});
    // The route goes in with a value and is changed in place, so "vasp1" coming back means no
    // usable address was found and the old route stands.
    std::string route = "vasp1";
    CheckEmbedSenderAddress(pdu.data(), 0, pdu.size(), &route);
    EXPECT_EQ(route, c.route) << c.name;
  }
}

}  // namespace
