// Mail turned into the text form of an MMS: fixture mails dropped into ORLIXIN and converted
// with an encoder that cannot start, so the header file, the part files and the generated
// SMIL stay for inspection; plus the header fix of an attached binary MMS.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/email/inbound_mail.h"
#include "relay/email/mail_to_mms.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/test_support.h"

namespace {

class MailToMms : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    Settings("");
    SetMmsEncoderPath(dir_.File("no-such-encoder"));
  }
  void TearDown() override {
    SetMmsEncoderPath("");
    PublishRelayOptions(nullptr);
  }
  void Settings(const std::string& orlix) {
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nDomainName=relay.example\r\nConvertEMailWAVAMR=No\r\n"
                                    "ConvertEMailBMPJPG=No\r\n" + orlix));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    LoadGatewaySettings();
    PublishRelayOptions(std::make_shared<const RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }

  // Converts the mail (envelope line added) and gives the header file with its random
  // transaction and store path replaced by "T" and "S".
  std::string Convert(const std::string& mailText) {
    const InboundMail mail = ConvertQueued("0000ABCD", mailText);
    EXPECT_TRUE(mail.failed && mail.keep);  // the encoder could not start
    std::string header = ReadTextFile(Decode("0000ABCD.HDR"));
    header = std::regex_replace(header, std::regex("Transaction-ID: [0-9A-F]{8}"), "Transaction-ID: T");
    header = std::regex_replace(header, std::regex("Message-ID: [0-9]{8}/[0-9]{2}/[0-9A-F]{8}"), "Message-ID: S");
    return header;
  }
  // Queues the mail (envelope line added) as the queue file of the stem and converts it.
  InboundMail ConvertQueued(const std::string& stem, const std::string& mailText) {
    std::filesystem::create_directories(dir_.File("ORLIXIN"));
    const std::string path = dir_.File("ORLIXIN/" + stem + ".RFC");
    data_ = "X-ORLIX-RCPT-TO: +447700900123/TYPE=PLMN\r\n" + mailText;
    EXPECT_TRUE(WriteTextFile(path, data_));
    InboundMail mail;
    mail.fileName = path;
    mail.data = data_;
    ReadInboundHeaders(mail.data, &mail.info, &mail.recipients);
    ConvertMailToMMS(&mail);
    return mail;
  }
  std::string Decode(const std::string& name) const { return dir_.File("ORLIXIN/DECODE/" + name); }
  std::string Part(const std::string& name) const { return ReadTextFile(Decode("0000ABCD/" + name)); }

  TempDir dir_;
  std::string data_;
};

constexpr char kHead[] =
    "X-Mms-Message-Type: m-retrieve-conf\r\nX-Mms-Transaction-ID: T\r\nX-Mms-Mms-Version: Auto\r\n"
    "X-Mms-Message-ID: S\r\nTo: BCC: +447700900123/TYPE=PLMN\r\n";

TEST_F(MailToMms, PlainLatin1Text) {
  const std::string header = Convert(
      "From: Bob <bob@example.test>\r\nTo: +447700900123\r\nSubject: =?iso-8859-1?Q?caf=E9?=\r\n"
      "Content-Type: text/plain;\r\n charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: quoted-printable\r\n"
      "Message-ID: <m1@example.test>\r\n\r\nCaf=E9 au lait\r\n");
  // The envelope recipient also stands in To: its entry is labelled "TO: " and listed again.
  EXPECT_EQ(header, "X-Mms-Message-Type: m-retrieve-conf\r\nX-Mms-Transaction-ID: T\r\nX-Mms-Mms-Version: Auto\r\n"
                    "X-Mms-Message-ID: S\r\nTo: TO: +447700900123/TYPE=PLMN\r\nTO: +447700900123/TYPE=PLMN\r\n"
                        "From: Bob <bob@example.test>\r\nSubject: caf\xC3\xA9\r\n"
                        "X-SarvoMMS-Content-Location: 0000ABCD/body.txt;text/plain;charset=utf-8\r\n"
                        "X-SarvoMMS-Content-Location: 0000ABCD/sarvosms.smil;application/smil;charset=utf-8\r\n");
  EXPECT_EQ(Part("body.txt"), "Caf\xC3\xA9 au lait");
  EXPECT_EQ(Part("sarvosms.smil"),
            "<smil>\r\n<head>\r\n<layout>\r\n"
            "<region id=\"Image\" height=\"100%\" width=\"100%\" fit=\"meet\"/>\r\n"
            "<region id=\"Text\" height=\"100%\" width=\"100%\" fit=\"scroll\"/>\r\n"
            "</layout>\r\n</head>\r\n<body>\r\n<par dur=\"3s\">\r\n<text src=\"body.txt\" region=\"Text\"/>\r\n"
            "</par>\r\n</body>\r\n</smil>\r\n");
}

constexpr char kMixed[] =
    "From: bob@example.test\r\nSubject: Pics\r\nContent-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"
    "preamble\r\n--XX\r\nContent-Type: image/gif; name=\"a/b:c.gif\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "R0lGODlh\r\n--XX\r\nContent-Type: text/plain\r\n\r\nLook\r\n--XX\r\n"
    "Content-Type: image/gif\r\nContent-Disposition: attachment; filename=\"a/b:c.gif\"\r\n"
    "Content-ID: <id7@x>\r\nContent-Transfer-Encoding: base64\r\n\r\nR0lGODlh\r\n--XX\r\n"
    "Content-Type: application/x-msdownload; name=\"run.exe\"\r\n\r\nMZ\r\n--XX--\r\n";

TEST_F(MailToMms, ImagesTextAndNames) {
  const std::string header = Convert(kMixed);
  // The text part has no name and the second "a-b-c.gif" is taken: both get random names.
  ASSERT_EQ(header.rfind(kHead, 0), 0u) << header;
  const std::regex expected("From: bob@example\\.test\r\nSubject: Pics\r\n"
                            "X-SarvoMMS-Content-Location: 0000ABCD/a-b-c\\.gif;image/gif\r\n"
                            "X-SarvoMMS-Content-Location: 0000ABCD/[0-9A-F]{8}\\.txt;text/plain\r\n"
                            "X-SarvoMMS-Content-Location: 0000ABCD/[0-9A-F]{8}\\.gif;image/gif\r\n"
                            "X-SarvoMMS-Content-ID: id7@x\r\n"
                            "X-SarvoMMS-Content-Location: 0000ABCD/sarvosms\\.smil;application/smil;charset=utf-8\r\n");
  EXPECT_TRUE(std::regex_match(header.substr(sizeof kHead - 1), expected)) << header;
  EXPECT_EQ(Part("a-b-c.gif"), "GIF89a");
  const std::string smil = Part("sarvosms.smil");
  EXPECT_NE(smil.find("top=\"75%\""), std::string::npos) << smil;
  EXPECT_NE(smil.find("<par dur=\"5s\">\r\n<img src=\"a-b-c.gif\" region=\"Image\"/>\r\n<text src="), std::string::npos)
      << smil;
  EXPECT_NE(smil.find("</par>\r\n<par dur=\"5s\">\r\n<img src="), std::string::npos) << smil;
  EXPECT_EQ(smil.find("run.exe"), std::string::npos);
}

TEST_F(MailToMms, AlternativeKeepsTextOnly) {
  const std::string alternative =
      "From: bob@example.test\r\nSubject: Alt\r\nContent-Type: multipart/alternative; boundary=B1\r\n\r\n"
      "--B1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPlain words\r\n--B1\r\n"
      "Content-Type: text/html\r\n\r\n<p>Rich <b>words</b></p>\r\n--B1--\r\n";
  const std::string header = Convert(alternative);
  EXPECT_EQ(header.find("text/html"), std::string::npos) << header;
  EXPECT_EQ(std::count(header.begin(), header.end(), '\n'), 9) << header;

  // The same HTML part in a mixed mail is kept as text.
  std::string mixed = alternative;
  mixed.replace(mixed.find("multipart/alternative"), 21, "multipart/mixed");
  const std::string converted = Convert(mixed);
  EXPECT_EQ(std::count(converted.begin(), converted.end(), '\n'), 10) << converted;
  std::smatch html;
  ASSERT_TRUE(std::regex_search(converted, html, std::regex("0000ABCD/([0-9A-F]{8}\\.html?);text/plain")))
      << converted;
  EXPECT_EQ(Part(html[1]).find("<b>"), std::string::npos);
  EXPECT_NE(Part(html[1]).find("Rich"), std::string::npos);
}

TEST_F(MailToMms, QuotedReplyAndEmptyText) {
  const std::string header = Convert(
      "From: bob@example.test\r\nSubject: Re: x\r\nContent-Type: multipart/mixed; boundary=Q\r\n\r\n"
      "--Q\r\nContent-Type: text/plain\r\n\r\n> only quoted\r\n> lines\r\n--Q\r\nContent-Type: text/plain\r\n\r\n"
      "  \r\n--Q\r\nContent-Type: image/jpeg; name=p.jpg\r\n\r\nJPG\r\n--Q--\r\n");
  // The quoted text part no longer names a part; the blank one was never written.
  EXPECT_NE(header.find("X-XXXXXXMS-Content-Location: 0000ABCD/"), std::string::npos) << header;
  EXPECT_EQ(header.find("X-SarvoMMS-Content-Location: 0000ABCD/p.jpg;image/jpeg"),
            header.find("X-SarvoMMS-Content-Location:")) << header;
  EXPECT_EQ(Part("sarvosms.smil").find("<text"), std::string::npos);
}

TEST_F(MailToMms, SubjectRulesAndNoAcceptedPart) {
  Settings("MMSNoSubject=(none)\r\n");
  struct Case {
    const char* name;
    const char* headers;
    const char* subjectLine;
  };
  const Case cases[] = {
      {"missing subject", "From: a@x\r\n", "Subject: (none)\r\n"},
      {"multimedia message dropped", "From: a@x\r\nSubject: Multimedia Message\r\n", nullptr},
      {"second subject ignored", "From: a@x\r\nSubject: one\r\nSubject: two\r\n", "Subject: one\r\n"},
  };
  for (const Case& c : cases) {
    const std::string header = Convert(std::string(c.headers) + "\r\nbody\r\n");
    if (c.subjectLine) {
      EXPECT_NE(header.find(c.subjectLine), std::string::npos) << c.name << "\n" << header;
      EXPECT_EQ(header.find("Subject:"), header.rfind("Subject:")) << c.name;
    } else {
      EXPECT_EQ(header.find("Subject:"), std::string::npos) << c.name;
    }
  }
  // A body of a type the relay does not take becomes the subject as text.
  const std::string header = Convert("From: a@x\r\nSubject: Tool\r\nContent-Type: application/x-msdownload\r\n\r\nMZ\r\n");
  EXPECT_NE(header.find("0000ABCD/body.txt;text/plain\r\n"), std::string::npos) << header;
  EXPECT_EQ(Part("body.txt"), "Tool");
}

// Received header lines reach the header file on one line each, and the sender's own
// envelope-looking lines never do.
TEST_F(MailToMms, ReceivedHeaderLinesStayOneLine) {
  const std::string header =
      Convert("From: a@x\r\nX-Note: one\rTo: +15550000\r\nX-ORLIX-Auth-User: VASP:other\r\nSubject: s\r\n\r\nbody\r\n");
  EXPECT_NE(header.find("\r\nX-Note: one\\rTo: +15550000\r\n"), std::string::npos) << header;
  EXPECT_EQ(header.find("X-ORLIX"), std::string::npos) << header;
}

TEST_F(MailToMms, OwnSmilKeptWithoutGeneratedOne) {
  const std::string header = Convert(
      "From: a@x\r\nSubject: s\r\nContent-Type: multipart/related; boundary=R\r\n\r\n"
      "--R\r\nContent-Type: application/smil; name=p.smil\r\n\r\n<smil><body><par><audio src=\"t.wav\"/></par></body></smil>\r\n"
      "--R\r\nContent-Type: text/plain; name=t.txt\r\n\r\nhello\r\n--R--\r\n");
  EXPECT_EQ(header.find("sarvosms.smil"), std::string::npos) << header;
  EXPECT_NE(Part("p.smil").find("t.wav"), std::string::npos);  // no WAV conversion configured
}

// A mail for an SMS recipient only: the text (quoted reply removed) leaves as one gateway
// file and no work file stays behind.
TEST_F(MailToMms, SmsRecipientOnly) {
  ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\nQDir=" + dir_.File("Q") + "/\r\n"));
  Settings("");
  std::filesystem::create_directories(dir_.File("ORLIXIN"));
  const std::string path = dir_.File("ORLIXIN/0000ABCE.RFC");
  const std::string data =
      "X-ORLIX-RCPT-TO: SMS:+447700900555\r\nFrom: Bob <bob@example.test>\r\nSubject: Lunch\r\n"
      "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nYes, at noon\r\n\r\nOn Monday Ann wrote:\r\n> lunch?\r\n";
  ASSERT_TRUE(WriteTextFile(path, data));
  InboundMail mail;
  mail.fileName = path;
  mail.data = data;
  ReadInboundHeaders(mail.data, &mail.info, &mail.recipients);
  ASSERT_EQ(mail.recipients.sms.size(), 1u);
  ConvertMailToMMS(&mail);
  EXPECT_FALSE(mail.failed);
  EXPECT_FALSE(mail.keep);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.File("Q"))) {
    if (entry.is_regular_file()) files.push_back(ReadTextFile(entry.path().string()));
  }
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find("\r\nData=bob@example.test /Lunch /Yes, at noon\r\n"), std::string::npos) << files[0];
  EXPECT_NE(files[0].find("\r\nPhoneNumber=+447700900555\r\n"), std::string::npos) << files[0];
  EXPECT_FALSE(std::filesystem::exists(Decode("0000ABCE.HDR")));
  EXPECT_FALSE(std::filesystem::exists(Decode("0000ABCE")));
}

TEST(MailToMmsHeader, FixAttachedMms) {
  TempDir dir;
  // m-send-req with a Date already absent: type 0x80, transaction "T1", version, content type.
  const std::string pdu = std::string("\x8C\x80\x98T1\0\x8D\x92\x84\xA3", 10);
  const std::string path = dir.File("a.mms");
  ASSERT_TRUE(WriteTextFile(path, pdu + "BODY"));
  ASSERT_TRUE(RelayFixMMSHeader(path));
  const std::string fixed = ReadTextFile(path);
  ASSERT_GE(fixed.size(), pdu.size() + 2);
  EXPECT_EQ(static_cast<unsigned char>(fixed[1]), 0x84);
  EXPECT_EQ(fixed.substr(2, 6), pdu.substr(2, 6));
  EXPECT_EQ(static_cast<unsigned char>(fixed[8]), 0x85);
  EXPECT_EQ(static_cast<unsigned char>(fixed[9]), 4);  // a 32-bit time
  EXPECT_EQ(fixed.substr(14), pdu.substr(8) + "BODY");
  // A second fix changes nothing.
  ASSERT_TRUE(RelayFixMMSHeader(path));
  EXPECT_EQ(ReadTextFile(path), fixed);
}

}  // namespace

namespace {

// A stranger's mail of multiparts nested far deeper than any mail needs is converted within a
// fixed depth, not one call per level (the relay's SMTP intake thread would run out of stack).
TEST_F(MailToMms, DeeplyNestedMultipartsStopAtAFixedDepth) {
  constexpr int kLevels = 20000;
  std::string mail = "From: bob@example.test\r\nSubject: Deep\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
  for (int level = 1; level <= kLevels; ++level) {
    mail += "--b" + std::to_string(level - 1) + "\r\nContent-Type: multipart/mixed; boundary=\"b" +
            std::to_string(level) + "\"\r\n\r\n";
  }
  mail += "--b" + std::to_string(kLevels) + "\r\nContent-Type: text/plain\r\n\r\nDeep down\r\n";
  for (int level = kLevels; level >= 0; --level) mail += "--b" + std::to_string(level) + "--\r\n";
  const std::string header = Convert(mail);
  EXPECT_EQ(header.rfind(kHead, 0), 0u) << header.substr(0, 400);
}

// A stranger's mail of many tiny parts, spread over nested multiparts, makes at most the
// 1000 part files a message holds, not one file for every few bytes of its body.
TEST_F(MailToMms, PartsOfAllLevelsStopAtTheEntriesAMessageHolds) {
  const auto parts = [](const std::string& boundary, int count) {
    std::string body;
    for (int i = 0; i < count; ++i) body += "--" + boundary + "\r\nContent-Type: image/gif\r\n\r\nGIF\r\n";
    return body;
  };
  const std::string mail = "From: bob@example.test\r\nSubject: Many\r\nContent-Type: multipart/mixed; boundary=\"out\"\r\n\r\n" +
                           parts("out", 600) + "--out\r\nContent-Type: multipart/mixed; boundary=\"in\"\r\n\r\n" +
                           parts("in", 600) + "--in--\r\n" + parts("out", 10) + "--out--\r\n";
  const std::string header = Convert(mail);
  size_t lines = 0;
  for (size_t at = header.find("X-SarvoMMS-Content-Location: 0000ABCD/"); at != std::string::npos;
       at = header.find("X-SarvoMMS-Content-Location: 0000ABCD/", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1000u + 1u);  // and the generated presentation
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Decode("0000ABCD"))) ++files;
  EXPECT_EQ(files, 1000u + 1u);
}

// An encoder that runs but makes no message: nothing is delivered, the queue file is done
// with, and its work files go too instead of staying for good.
TEST_F(MailToMms, WorkFilesGoWhenTheEncoderMakesNothing) {
  SetMmsEncoderPath("/bin/true");
  EXPECT_FALSE(ConvertQueued("0000ABCF", kMixed).keep);
  EXPECT_FALSE(std::filesystem::exists(Decode("0000ABCF.HDR")));
  EXPECT_FALSE(std::filesystem::exists(Decode("0000ABCF")));
}

}  // namespace
