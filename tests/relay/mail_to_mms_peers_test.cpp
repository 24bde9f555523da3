// test-labels: peers
// Mail converted with the real programs: the kestro encoder builds the MMS that the delivery
// stage stores for the phone (read back with the relay's MMS decoder, its status file with
// the INI reader), and ImageMagick turns a BMP attachment into JPEG, SoX and our AMR
// converter a WAV attachment into AMR; mail taken by the SMTP server reaches the store too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/quillon/quillon.h"
#include "relay/content/mms_decode.h"
#include "relay/delivery/deliver_mms.h"
#include "relay/delivery/store/message_store.h"
#include "relay/email/inbound_mail.h"
#include "relay/email/mail_to_mms.h"
#include "relay/email/smtp_server.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/build_paths.h"
#include "tests/support/line_session.h"
#include "tests/support/test_support.h"

namespace {

// A 2x2 24-bit BMP.
std::string SmallBmp() {
  std::string bmp = std::string("BM", 2);
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](uint16_t v) {
    bmp.push_back(static_cast<char>(v & 0xFF));
    bmp.push_back(static_cast<char>(v >> 8));
  };
  u32(70); u32(0); u32(54);
  u32(40); u32(2); u32(2); u16(1); u16(24); u32(0); u32(16); u32(2835); u32(2835); u32(0); u32(0);
  for (int row = 0; row < 2; ++row) bmp += std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00", 8);
  return bmp;
}

// A tenth of a second of 8 kHz mono 16-bit silence.
std::string SmallWav() {
  std::string wav;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](uint16_t v) {
    wav.push_back(static_cast<char>(v & 0xFF));
    wav.push_back(static_cast<char>(v >> 8));
  };
  const uint32_t bytes = 1600;
  wav += "RIFF";
  u32(36 + bytes);
  wav += "WAVEfmt ";
  u32(16); u16(1); u16(1); u32(8000); u32(16000); u16(2); u16(16);
  wav += "data";
  u32(bytes);
  wav += std::string(bytes, '\0');
  return wav;
}

std::string Base64(const std::string& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out.push_back(table[(v >> k) & 63]);
  }
  if (i < bytes.size()) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(table[(v >> 18) & 63]);
    out.push_back(table[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

class MailToMmsPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    // Our AMR converter lies in the build's bin folder; the conversions need all tools.
    const char* oldPath = std::getenv("PATH");
    setenv("PATH", (BuildBinDir() + ":" + (oldPath ? oldPath : "/usr/bin")).c_str(), 1);
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nHostName=mms.example\r\nDomainName=relay.example\r\n"
                                    "SMTPAllowAllContentTypes=Yes\r\n"));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    LoadGatewaySettings();
    PublishRelayOptions(
        std::make_shared<const RelayOptions>(ReadRelayOptions(GatewaySettingsSource(), ConversionToolsInstalled())));
    InstallMessageStoreSteps();
    SetMmsEncoderPath(BuildBinDir() + "/kestro");
  }
  void TearDown() override {
    SetMmsEncoderPath("");
    SetMessageStoreSteps({});
    PublishRelayOptions(nullptr);
  }

  // The stored message of the one conversion, decoded into its text form.
  std::string ConvertAndDecode(const std::string& mailText) {
    std::filesystem::create_directories(dir_.File("ORLIXIN"));
    const std::string path = dir_.File("ORLIXIN/00001234.RFC");
    const std::string data = "X-ORLIX-RCPT-TO: +447700900123/TYPE=PLMN\r\n" + mailText;
    EXPECT_TRUE(WriteTextFile(path, data));
    InboundMail mail;
    mail.fileName = path;
    mail.data = data;
    ReadInboundHeaders(mail.data, &mail.info, &mail.recipients);
    ConvertMailToMMS(&mail);
    EXPECT_FALSE(mail.failed);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("ORLIXIN/DECODE/00001234.HDR")));
    return DecodeStored(StoredMessage());
  }

  // The one message of the store ("" when there is none).
  std::string StoredMessage() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      const std::string name = entry.path().string();
      if (entry.is_regular_file() && name.ends_with(".MMS") && name.find("/ORLIXIN/") == std::string::npos) return name;
    }
    return {};
  }

  // The stored message decoded into its text form.
  std::string DecodeStored(const std::string& stored) {
    if (stored.empty()) return {};
    const std::string pdu = ReadTextFile(stored);
    MmsDecodeRequest request;
    request.pdu = reinterpret_cast<const unsigned char*>(pdu.data());
    request.length = pdu.size();
    request.textFilePath = dir_.File("decoded.txt");
    EXPECT_TRUE(ParseMMSMessageToFile(request));
    return ReadTextFile(request.textFilePath);
  }

  TempDir dir_;
};

TEST_F(MailToMmsPeers, EncodedAndStoredWithConvertedImage) {
  if (!ConversionToolsInstalled()) GTEST_FAIL() << "ImageMagick and amrconv are missing: run scripts/setup";
  const std::string form = ConvertAndDecode(
      "From: Bob <bob@example.test>\r\nTo: +447700900123\r\nSubject: Holiday\r\n"
      "Content-Type: multipart/mixed; boundary=\"M\"\r\n\r\n--M\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\nSee the caf=E9\r\n--M\r\n"
      "Content-Type: image/bmp; name=\"pic.bmp\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      Base64(SmallBmp()) + "\r\n--M\r\nContent-Type: audio/x-wav; name=\"hi.wav\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" + Base64(SmallWav()) + "\r\n--M--\r\n");
  ASSERT_FALSE(form.empty()) << "no stored message";
  EXPECT_NE(form.find("Subject: Holiday"), std::string::npos) << form;
  EXPECT_NE(form.find("bob@example.test"), std::string::npos) << form;
  EXPECT_NE(form.find(";image/jpeg"), std::string::npos) << form;
  EXPECT_NE(form.find(";application/smil"), std::string::npos) << form;
  EXPECT_EQ(form.find("image/bmp"), std::string::npos) << form;
  EXPECT_NE(form.find(";audio/amr"), std::string::npos) << form;
  const std::string parts = dir_.File("decoded/");
  bool textFound = false;
  for (const auto& entry : std::filesystem::directory_iterator(parts)) {
    const std::string content = ReadTextFile(entry.path().string());
    if (content.find("See the caf\xC3\xA9") != std::string::npos) textFound = true;
    if (entry.path().extension() == ".smil") {
      EXPECT_NE(content.find("pic.jpg"), std::string::npos) << content;
      EXPECT_NE(content.find("<audio src=\"hi.amr\"/>"), std::string::npos) << content;
    }
  }
  EXPECT_TRUE(textFound);
}

// An anonymous mail whose From: header is folded onto its next line: the SMTP server takes it
// (the sender is a stranger) and the sender reaches the recipient's phone, in the status file
// its notification comes from and in the stored message.
TEST_F(MailToMmsPeers, FoldedSenderOfMailReachesThePhone) {
  unsigned char user[kOrlixUserRecordSize] = {};
  SetOrlixRecordText(user, kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize, "+447700900123");
  ASSERT_NE(ORLIXAddUser(user), 0);
  {
    LineSession client(ProcessSMTPConnection);
    EXPECT_EQ(client.Line(), "220 SMTP Ready");
    EXPECT_EQ(client.Command("MAIL FROM:<bob@outside.example>"), "250 Ok");
    EXPECT_EQ(client.Command("RCPT TO:<+447700900123@relay.example>"), "250 Ok");
    EXPECT_EQ(client.Command("DATA"), "354 Ok, end with \".\" on a new line...");
    EXPECT_EQ(client.Command("From:\r\n Bob\r\n\t<bob@outside.example>\r\nSubject: Folded\r\n\r\nhello\r\n."),
              "250 Message Accepted");
    EXPECT_EQ(client.Command("QUIT"), "221 Goodbye");
  }
  InstallInboundConversionRoad(ConvertMailToMMS);
  EXPECT_EQ(ScanSMTPInQueue(), 1u);
  InstallInboundConversionRoad(nullptr);

  const std::string stored = StoredMessage();
  ASSERT_FALSE(stored.empty()) << "no stored message";
  const std::string status = stored.substr(0, stored.size() - 4) + ".INI";
  EXPECT_EQ(IniGetString(status, "Message", "Sender", ""), "bob@outside.example") << ReadTextFile(status);
  const std::string form = DecodeStored(stored);
  EXPECT_NE(form.find("From: bob@outside.example"), std::string::npos) << form;
}

}  // namespace
