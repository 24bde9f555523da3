// test-labels: peers
// The mail copy and the VASP queue entries read by independent readers: the .RFC files by
// Python's standard email package (tests/peers/mail-summary.py), the queued PDUs by Debian's
// tshark, each started once.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/handoff/email_copy.h"
#include "relay/delivery/handoff/vasp_handoff.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/mail_summary.h"
#include "tests/support/mms_octets.h"
#include "tests/support/test_support.h"
#include "tests/support/tshark_mms.h"

namespace {

namespace fs = std::filesystem;

void AppendText(MmsOctets* out, const std::string& text) {
  out->insert(out->end(), text.begin(), text.end());
}

void AppendPart(MmsOctets* body, const MmsOctets& headers, const std::string& data) {
  body->push_back(static_cast<unsigned char>(headers.size()));
  body->push_back(static_cast<unsigned char>(data.size()));
  body->insert(body->end(), headers.begin(), headers.end());
  AppendText(body, data);
}

// m-retrieve-conf, multipart/related: a SMIL part showing an image by "cid:", the image
// (first after the SMIL) and a UTF-8 text part. subject: the UTF-8 subject's text.
MmsOctets RelatedMessage(const std::string& subject) {
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, 0x84, 0x98});
  AppendZeroText(&pdu, "T1");
  AppendOctets(&pdu, {0x8D, 0x92, 0x96, static_cast<int>(subject.size() + 2), 0xEA});
  AppendZeroText(&pdu, subject);
  AppendOctets(&pdu, {0x86, 0x80, 0x90, 0x80, 0x8F, 0x82});
  AppendOctets(&pdu, {0x84, 0x1B, 0xB3, 0x8A});
  AppendZeroText(&pdu, "<smil>");
  AppendOctets(&pdu, {0x89});
  AppendZeroText(&pdu, "application/smil");
  pdu.push_back(3);

  MmsOctets smil;
  AppendZeroText(&smil, "application/smil");
  AppendOctets(&smil, {0xC0});
  AppendZeroText(&smil, "<smil>");
  AppendPart(&pdu, smil, "<smil><body><par><img src=\"cid:img1\"/><text src=\"text.txt\"/></par></body></smil>");
  MmsOctets image;
  AppendOctets(&image, {0x9E, 0x8E});
  AppendZeroText(&image, "photo.jpg");
  AppendOctets(&image, {0xC0});
  AppendZeroText(&image, "<img1>");
  AppendPart(&pdu, image, std::string("\xFF\xD8\xFF\xE0JPEGDATA", 12));
  MmsOctets text;
  AppendOctets(&text, {0x03, 0x83, 0x81, 0xEA, 0x8E});
  AppendZeroText(&text, "text.txt");
  AppendPart(&pdu, text, "Hello there");
  return pdu;
}

class HandOffPeers : public ::testing::Test {
 protected:
  void Settings(const std::string& orlix) {
    ASSERT_TRUE(UseDataFolder(dir_));
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nVASPQDir=" + dir_.File("VASPQ") +
                                        "\r\nHostName=relay.example\r\n" + orlix));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }
  void TearDown() override { PublishRelayOptions(nullptr); }

  MmsDeliveryCall Call(uint32_t number, const std::string& subject) {
    MmsDeliveryCall call;
    call.submitter = "localsystem-test";
    call.sender = "+447700900001/TYPE=PLMN";
    call.storeName = "20261216/03/0000ABCD";
    call.messageNumber = number;
    call.pdu = RelatedMessage(subject);
    call.recipients = {"TO: ann@example.com", "CC: bob@example.com", "BCC: carl@example.com",
                       "TO: +447700900002/TYPE=PLMN"};
    return call;
  }

  TempDir dir_;
};

class EmailCopy : public HandOffPeers {};
class VaspHandoffPeers : public HandOffPeers {};

TEST_F(EmailCopy, MailsReadByPythonEmail) {
  Settings("MMSEMailSignature=Best\\r\\nRelay\r\nEnableReadReceipt=Yes\r\n");
  ASSERT_TRUE(WriteEmailCopy(Call(0x11, "Gr\xC3\xBC\xC3\x9F" "e")));
  MmsDeliveryCall hostile = Call(0x12, "Hi\r\nBcc: x@evil.example");
  hostile.recipients.push_back("TO: dan@example.com\r\nBcc: y@evil.example");
  ASSERT_TRUE(WriteEmailCopy(hostile));
  Settings("EMailKeepSmil=Yes\r\n");
  ASSERT_TRUE(WriteEmailCopy(Call(0x13, "Kept")));

  const std::string out = dir_.File("ORLIXOUT/");
  const std::map<std::string, MailSummary> mails =
      ReadMailSummaries(dir_, {out + "00000011.RFC", out + "00000012.RFC", out + "00000013.RFC"});
  ASSERT_EQ(mails.size(), 3u);

  const MailSummary& plain = mails.at("00000011.RFC");
  EXPECT_EQ(plain.defects, "0");
  EXPECT_EQ(MailHeaderValues(plain, "From"), std::vector<std::string>{"+447700900001@relay.example"});
  EXPECT_EQ(MailHeaderValues(plain, "To"), std::vector<std::string>{"ann@example.com, +447700900002@relay.example"});
  EXPECT_EQ(MailHeaderValues(plain, "Cc"), std::vector<std::string>{"bob@example.com"});
  EXPECT_EQ(MailHeaderValues(plain, "X-ORLIXSMTP-RCPT-TO"),
            (std::vector<std::string>{"ann@example.com", "bob@example.com", "carl@example.com"}));
  EXPECT_EQ(MailHeaderValues(plain, "Subject"), std::vector<std::string>{"Gr\xC3\xBC\xC3\x9F" "e"});
  EXPECT_EQ(MailHeaderValues(plain, "Message-ID"), std::vector<std::string>{"<20261216/03/0000ABCD@relay.example>"});
  EXPECT_EQ(MailHeaderValues(plain, "Disposition-Notification-To"), std::vector<std::string>{"+447700900001@relay.example"});
  EXPECT_EQ(MailHeaderValues(plain, "X-Mms-Priority"), std::vector<std::string>{"High"});
  ASSERT_EQ(plain.parts.size(), 3u);  // the SMIL part dropped; an empty text part first
  EXPECT_EQ(plain.parts[0].rfind("text/plain|||", 0), 0u) << plain.parts[0];  // no name, no disposition
  EXPECT_NE(plain.parts[0].find("Best\\nRelay"), std::string::npos) << plain.parts[0];
  EXPECT_EQ(plain.parts[1], "image/jpeg|photo.jpg|attachment|12|");
  EXPECT_EQ(plain.parts[2].substr(0, plain.parts[2].find('|', 11)), "text/plain|text.txt");
  EXPECT_NE(plain.parts[2].find("|inline|"), std::string::npos) << plain.parts[2];
  EXPECT_NE(plain.parts[2].find("Hello there"), std::string::npos) << plain.parts[2];

  const MailSummary& hostileMail = mails.at("00000012.RFC");
  EXPECT_EQ(MailHeaderValues(hostileMail, "Bcc"), std::vector<std::string>{});
  EXPECT_EQ(MailHeaderValues(hostileMail, "Subject"), std::vector<std::string>{"Hi  Bcc: x@evil.example"});
  EXPECT_EQ(MailHeaderValues(hostileMail, "X-ORLIXSMTP-RCPT-TO").size(), 4u);

  const MailSummary& kept = mails.at("00000013.RFC");
  EXPECT_EQ(kept.defects, "0");
  ASSERT_EQ(kept.parts.size(), 4u);
  EXPECT_EQ(kept.parts[1].substr(0, kept.parts[1].find('|', 20)), "application/smil|smil.smil");
  EXPECT_NE(kept.parts[1].find("src=\"photo.jpg\""), std::string::npos) << kept.parts[1];
  EXPECT_EQ(kept.parts[1].find("cid:"), std::string::npos) << kept.parts[1];
  EXPECT_NE(kept.parts[3].find("text.txt|attachment|"), std::string::npos) << kept.parts[3];
}

TEST_F(VaspHandoffPeers, QueuedPdusReadByTshark) {
  ASSERT_EQ(access(kTsharkTool, X_OK), 0) << "run scripts/setup (package tshark)";
  Settings("");
  MmsDeliveryCall message = Call(0x21, "Queued");
  message.recipients.push_back("TO: +447700900003/TYPE=VASP:partner");
  ASSERT_TRUE(HandOffToVaspQueue(message));

  MmsDeliveryCall delivery = Call(0x22, "");
  delivery.kind = MmsDeliveryKind::kDeliveryReport;
  delivery.messageId = "orig-7";
  delivery.recipients = {"TO: +447700900003/TYPE=VASP:partner"};
  delivery.pdu.clear();
  AppendOctets(&delivery.pdu, {0x8C, 0x86, 0x8D, 0x92, 0x8B});
  AppendZeroText(&delivery.pdu, "orig-7");
  AppendOctets(&delivery.pdu, {0x95, 0x81});
  ASSERT_TRUE(HandOffToVaspQueue(delivery));

  MmsDeliveryCall read = delivery;
  read.kind = MmsDeliveryKind::kReadReport;
  read.messageId.clear();  // the report's own Message-ID names it
  read.pdu.clear();
  AppendOctets(&read.pdu, {0x8C, 0x88, 0x8D, 0x92, 0x8B});
  AppendZeroText(&read.pdu, "orig-8");
  AppendOctets(&read.pdu, {0x9B, 0x80});
  ASSERT_TRUE(HandOffToVaspQueue(read));

  // The PDUs in the order written (each .INI names its message).
  std::map<std::string, std::string> byId;
  for (const auto& item : fs::recursive_directory_iterator(dir_.File("VASPQ"))) {
    if (item.path().extension() != ".INI") continue;
    const std::string ini = item.path().string();
    IniDropCache(ini);
    byId[IniGetString(ini, "Routing", "MessageID", "")] = ReadTextFile(ini.substr(0, ini.size() - 4) + ".MMS");
  }
  ASSERT_EQ(byId.size(), 3u);
  const std::vector<std::string> ids = {"20261216/03/0000ABCD@relay.example", "orig-7", "orig-8"};
  std::vector<std::string> pdus;
  for (const std::string& id : ids) {
    ASSERT_EQ(byId.count(id), 1u) << id;
    pdus.push_back(byId[id]);
  }
  const std::string shown = TsharkMmsView(dir_, "queued", pdus);
  ASSERT_FALSE(::testing::Test::HasFailure()) << shown;
  const std::vector<TsharkFrame> frames = TsharkFrames(shown);
  ASSERT_EQ(frames.size(), 3u) << shown;
  const std::string types[] = {"m-send-req", "m-delivery-ind", "m-read-orig-ind"};
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(types[i]);
    EXPECT_FALSE(frames[i].malformed) << shown;
    ASSERT_EQ(frames[i].fields.count("X-Mms-Message-Type"), 1u) << shown;
    EXPECT_EQ(frames[i].fields.at("X-Mms-Message-Type").rfind(types[i], 0), 0u) << shown;
  }
  EXPECT_EQ(frames[0].fields.at("From"), "+447700900001/TYPE=PLMN") << shown;
  EXPECT_EQ(frames[0].fields.at("Subject"), "Queued") << shown;
  EXPECT_EQ(frames[0].fields.at("X-Mms-Transaction-ID"), "00000021") << shown;
  EXPECT_EQ(frames[1].fields.at("Message-Id"), "orig-7") << shown;
  EXPECT_EQ(frames[2].fields.at("Message-Id"), "orig-8") << shown;
  std::vector<std::string> partTypes = frames[0].partTypes;
  EXPECT_EQ(partTypes.size(), 3u) << shown;
}

}  // namespace
