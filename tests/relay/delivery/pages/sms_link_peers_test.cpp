// test-labels: peers
// Messages delivered as web pages: the SMS-link store's folders, code SMS and status record,
// pushed pages with their Service Indication (read by Debian's tshark) and link SMS, and the
// pages themselves checked by xmllint (package libxml2-utils). Previews are made by
// ImageMagick's convert from a picture it drew.
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/pages/message_pages.h"
#include "relay/delivery/pages/sms_link_delivery.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/child_process.h"
#include "tests/support/mms_octets.h"
#include "tests/support/test_support.h"
#include "tests/support/tshark_mms.h"

namespace {

namespace fs = std::filesystem;

constexpr char kXmllint[] = "/usr/bin/xmllint";
constexpr char kConvert[] = "/usr/bin/convert";

struct Sent {
  std::string sender;
  std::string number;
  std::string text;
};

struct Captured {
  std::mutex lock;
  std::vector<Sent> sms;
  std::vector<std::pair<std::string, std::string>> pushes;  // number, hex
  std::vector<SmsLinkStatus> statuses;
};

std::string Picture(const TempDir& dir) {
  const std::string path = dir.File("red.gif");
  int status = -1;
  RunAndCapture({kConvert, "-size", "40x30", "xc:red", path}, &status);
  EXPECT_EQ(status, 0) << "run scripts/setup (package imagemagick)";
  return ReadTextFile(path);
}

void AppendPart(MmsOctets* body, const MmsOctets& headers, const std::string& data) {
  body->push_back(static_cast<unsigned char>(headers.size()));
  if (data.size() < 128) {
    body->push_back(static_cast<unsigned char>(data.size()));
  } else {
    body->push_back(static_cast<unsigned char>(0x80 | (data.size() >> 7)));
    body->push_back(static_cast<unsigned char>(data.size() & 0x7F));
  }
  body->insert(body->end(), headers.begin(), headers.end());
  body->insert(body->end(), data.begin(), data.end());
}

// m-retrieve-conf: the subject, a UTF-8 text part and a GIF.
MmsOctets Message(const std::string& subject, const std::string& text, const std::string& gif) {
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, 0x84, 0x98});
  AppendZeroText(&pdu, "T1");
  AppendOctets(&pdu, {0x8D, 0x92, 0x86, 0x80});
  if (!subject.empty()) {
    AppendOctets(&pdu, {0x96});
    AppendZeroText(&pdu, subject);
  }
  AppendOctets(&pdu, {0x84, 0xA3, 0x02});
  MmsOctets textHeaders;
  AppendOctets(&textHeaders, {0x03, 0x83, 0x81, 0xEA, 0x8E});
  AppendZeroText(&textHeaders, "note.txt");
  AppendPart(&pdu, textHeaders, text);
  MmsOctets imageHeaders;
  AppendOctets(&imageHeaders, {0x9D, 0x8E});
  AppendZeroText(&imageHeaders, "red.gif");
  AppendPart(&pdu, imageHeaders, gif);
  return pdu;
}

int Xmllint(const std::string& path, bool html) {
  std::vector<std::string> command = {kXmllint, "--noout", "--nonet"};
  if (html) command.push_back("--html");
  command.push_back(path);
  int status = -1;
  const std::string output = RunAndCapture(command, &status);
  EXPECT_EQ(output, "") << path;
  return status;
}

class SmsLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(access(kXmllint, X_OK), 0) << "run scripts/setup (package libxml2-utils)";
    Settings("");
    fs::create_directories(dir_.File("VASPOUT/smsroute"));
    ASSERT_TRUE(WriteTextFile(dir_.File("VASPOUT/smsroute/VASP.INI"),
                              "[MMSSMS]\r\nServerURL=http://view.example\r\nUseMMSSender=Yes\r\n"));
    PageDeliveryServices services;
    services.sendTextSms = [this](const std::string& sender, const std::string& number, const std::string& text) {
      std::lock_guard<std::mutex> guard(captured_.lock);
      captured_.sms.push_back({sender, number, text});
      return true;
    };
    services.sendServiceIndication = [this](const std::string& number, const std::string& hex, const std::string&) {
      std::lock_guard<std::mutex> guard(captured_.lock);
      captured_.pushes.emplace_back(number, hex);
      return true;
    };
    services.writeWebMessageStatus = [this](const SmsLinkStatus& status) {
      std::lock_guard<std::mutex> guard(captured_.lock);
      captured_.statuses.push_back(status);
    };
    SetPageDeliveryServices(services);
  }
  void TearDown() override {
    SetPageDeliveryServices({});
    PublishRelayOptions(nullptr);
  }

  void Settings(const std::string& orlix) {
    ASSERT_TRUE(UseDataFolder(dir_));
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nHostName=relay.example\r\nWebPort=8081\r\nVASPConfigDir=" +
                                        dir_.path() + "\r\nMmsSmsDataDir=" + dir_.File("MMSSMS") +
                                        "\r\nDataDir=" + dir_.File("DATA") + "\r\n" + orlix));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }

  MmsDeliveryCall Call(const std::string& subject, const std::string& text) {
    MmsDeliveryCall call;
    call.submitter = "+447700900001";
    call.sender = "+447700900001/TYPE=PLMN";
    call.displayName = "Ann <script>";
    call.hostName = "relay.example";
    call.storeName = "20261216/03/0000ABCD";
    call.messageNumber = 0xABCD;
    if (gif_.empty()) gif_ = Picture(dir_);
    call.pdu = Message(subject, text, gif_);
    return call;
  }

  TempDir dir_;
  Captured captured_;
  std::string gif_;
};

TEST_F(SmsLink, CodeStoreTextAndStatus) {
  MmsDeliveryCall call = Call("Hi <there> & you", "Hello <b>world</b>");
  call.recipients = {"TO: +447700900123/TYPE=SMS::smsroute", "TO: 12345/TYPE=SMS::smsroute",
                     "D-TO: +447700900999/TYPE=SMS::smsroute"};
  ASSERT_TRUE(DeliverBySmsLink(call));
  ASSERT_EQ(captured_.sms.size(), 2u);
  ASSERT_EQ(captured_.statuses.size(), 2u);
  const std::string bases[] = {"900123", "12345"};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(bases[i]);
    const Sent& sms = captured_.sms[i];
    std::smatch code;
    ASSERT_TRUE(std::regex_search(sms.text, code, std::regex("code number ([1-9][0-9]{5})\\.$"))) << sms.text;
    EXPECT_EQ(sms.text, "Multimedia message from +447700900001.  To view, go to http://view.example and enter code number " +
                            code[1].str() + ".");
    EXPECT_EQ(sms.sender, "+447700900001");
    const std::string digits = code[1].str();
    const std::string name = digits.substr(0, 2) + "/" + digits.substr(2, 2) + "/" + digits.substr(4, 2) + "/" + bases[i];
    EXPECT_EQ(captured_.statuses[i].name, name);
    EXPECT_TRUE(captured_.statuses[i].deliveryReport);
    EXPECT_EQ(captured_.statuses[i].subject, "Hi <there> & you");
    const std::string stem = dir_.File("MMSSMS/" + name);
    ASSERT_TRUE(fs::exists(stem + ".HDR"));
    ASSERT_TRUE(fs::exists(stem + ".WML"));
    ASSERT_TRUE(fs::exists(stem + ".HTM"));
    EXPECT_EQ(Xmllint(stem + ".WML", false), 0);
    EXPECT_EQ(Xmllint(stem + ".HTM", true), 0);
    const std::string wml = ReadTextFile(stem + ".WML");
    EXPECT_EQ(wml.find("<script"), std::string::npos) << wml;
    EXPECT_EQ(wml.find("<b>world"), std::string::npos) << wml;
    EXPECT_NE(wml.find("Hello &lt;b&gt;world"), std::string::npos) << wml;
    EXPECT_NE(wml.find("?PhoneNumber="), std::string::npos) << wml;
    const std::string html = ReadTextFile(stem + ".HTM");
    EXPECT_NE(html.find("-1-small.jpg"), std::string::npos) << html;  // the preview of the picture
  }
  EXPECT_EQ(captured_.sms[0].number, "+447700900123");
}

TEST_F(SmsLink, TemplatesFromFilesAndTheirMarkers) {
  struct Case {
    std::string wml;
    bool page;
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\"?>\r\n<wml><card title=\"@@SUBJECT@@\"><p>\r\n@@BEGINTEXT@@<i>@@TEXT@@</i>@@ENDTEXT@@\r\n"
       "@@BEGINCONTENT@@@@CONTENTLINK@@@@ENDCONTENT@@\r\n</p></card></wml>\r\n",
       true},
      {"<wml>@@BEGINTEXT@@@@TEXT@@@@ENDTEXT@@</wml>", false},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_.File("MMSSMS"));
    fs::create_directories(dir_.File("MMSSMS"));
    ASSERT_TRUE(WriteTextFile(dir_.File("MMSSMS/msgtemplate.wml"), c.wml));
    MmsDeliveryCall call = Call("", "Plain text");
    call.recipients = {"+447700900123/TYPE=SMS::smsroute"};
    captured_.sms.clear();
    captured_.statuses.clear();
    ASSERT_TRUE(DeliverBySmsLink(call));
    ASSERT_EQ(captured_.statuses.size(), 1u);
    const std::string stem = dir_.File("MMSSMS/" + captured_.statuses[0].name);
    EXPECT_EQ(fs::exists(stem + ".WML"), c.page);
    EXPECT_TRUE(fs::exists(stem + ".HTM"));  // the built-in HTML template
    EXPECT_EQ(captured_.sms.size(), 1u);     // the SMS goes out with or without a page
    if (c.page) {
      EXPECT_EQ(Xmllint(stem + ".WML", false), 0);
      const std::string wml = ReadTextFile(stem + ".WML");
      EXPECT_NE(wml.find("<i>Plain text</i>"), std::string::npos) << wml;
      EXPECT_NE(wml.find("title=\"Multimedia Message\""), std::string::npos) << wml;
    }
  }
}

TEST_F(SmsLink, PushedPagesServiceIndicationAndLinkSms) {
  ASSERT_EQ(access(kTsharkTool, X_OK), 0) << "run scripts/setup (package tshark)";
  Settings("MMSSMSPrefix=New:\r\n");
  MmsDeliveryCall call = Call("Party", "Come along tonight");
  call.recipients = {"TO: +447700900123/TYPE=WAPP", "CC: +447700900124/TYPE=SMSP", "TO: +447700900125/TYPE=PLMN"};
  std::vector<std::string> pending;
  ASSERT_TRUE(DeliverPushedPages(call, &pending));
  EXPECT_EQ(pending, (std::vector<std::string>{"+447700900123", "+447700900124"}));
  const std::string stem = dir_.File("DATA/20261216/03/0000ABCD");
  EXPECT_EQ(Xmllint(stem + ".WML", false), 0);
  EXPECT_EQ(Xmllint(stem + ".HTM", true), 0);

  ASSERT_EQ(captured_.sms.size(), 1u);
  EXPECT_EQ(captured_.sms[0].number, "+447700900124");
  EXPECT_EQ(captured_.sms[0].text,
            "+447700900001 - New: Party Come along tonight "
            "http://relay.example:8081/20261216/03/0000ABCD.WML?id=%2b447700900124");
  ASSERT_EQ(captured_.pushes.size(), 1u);
  std::string datagram;
  const std::string& hex = captured_.pushes[0].second;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) datagram += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  const std::string shown = TsharkDatagramView(dir_, "si", {datagram}, "wsp,wbxml");
  EXPECT_NE(shown.find("application/vnd.wap.sic"), std::string::npos) << shown;
  EXPECT_NE(shown.find("href='http://'"), std::string::npos) << shown;
  EXPECT_NE(shown.find("'relay.example:8081/20261216/03/0000ABCD.WML?id=%2b447700900123'"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Ann <script> - Party"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Malformed"), std::string::npos) << shown;

  // Built but not sent.
  captured_.sms.clear();
  captured_.pushes.clear();
  call.urlOnly = true;
  ASSERT_TRUE(DeliverPushedPages(call, &pending));
  EXPECT_TRUE(pending.empty());
  EXPECT_TRUE(captured_.sms.empty());
  EXPECT_TRUE(captured_.pushes.empty());
}

TEST(SmsLinkText, LinkSmsFitsAtAWordBoundary) {
  struct Case {
    std::string excerpt;
    std::string url;
    std::string expected;
  };
  const std::string url(60, 'u');
  const std::string longWords = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi "
                                "rho sigma tau upsilon phi chi psi omega";
  const std::string noBlank(150, 'x');
  const Case cases[] = {
      {"short", url, "short " + url},
      // 159 - 60 leaves 99 characters: cut at the last blank at or before them.
      {longWords, url, "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma tau " + url},
      {noBlank, url, noBlank + " " + url},
  };
  TempDir dir;
  ASSERT_TRUE(UseDataFolder(dir));
  PublishRelayOptions(nullptr);
  for (const Case& c : cases) {
    LinkSmsParts parts;
    parts.excerpt = c.excerpt;
    parts.url = c.url;
    EXPECT_EQ(BuildLinkSmsText(parts), c.expected);
  }
  EXPECT_EQ(TruncateAtWordBoundary("one two three", 8), "one two");
  EXPECT_EQ(TruncateAtWordBoundary("onetwothree", 5), "onetwothree");
}

}  // namespace

namespace {

// A video on a pushed page: its size turned for the rotation and a converted copy linked.
TEST_F(SmsLink, VideoSizeAndConvertedCopy) {
  const std::string plain = dir_.File("plain.mp4");
  const std::string turned = dir_.File("turned.mp4");
  int status = -1;
  RunAndCapture({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                 "testsrc=size=64x48:rate=10:duration=1", "-y", plain}, &status);
  ASSERT_EQ(status, 0) << "run scripts/setup (package ffmpeg)";
  RunAndCapture({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-i", plain, "-c", "copy", "-metadata:s:v:0",
                 "rotate=90", "-y", turned}, &status);
  ASSERT_EQ(status, 0);
  fs::create_directories(dir_.File("DATA"));
  ASSERT_TRUE(WriteTextFile(dir_.File("DATA/mmwap-template.htm"),
                            "<html><body>@@BEGINTEXT@@<p>@@TEXT@@</p>@@ENDTEXT@@@@BEGINCONTENT@@@@CONTENTLINK@@"
                            "@@ENDCONTENT@@@@BEGINCONTENTVIDEO@@<video width=\"@@CONTENTVIDEOWIDTH@@\" "
                            "height=\"@@CONTENTVIDEOHEIGHT@@\" src=\"@@CONTENTURLCONVERT-avi@@\"/>@@ENDCONTENTVIDEO@@"
                            "</body></html>"));
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, 0x84, 0x98});
  AppendZeroText(&pdu, "T1");
  AppendOctets(&pdu, {0x8D, 0x92, 0x84, 0xA3, 0x01});
  MmsOctets headers;
  AppendZeroText(&headers, "video/mp4");
  AppendOctets(&headers, {0x8E});
  AppendZeroText(&headers, "clip.mp4");
  const std::string video = ReadTextFile(turned);
  std::string lengths;
  size_t value = video.size();
  lengths.insert(lengths.begin(), static_cast<char>(value & 0x7F));
  while ((value >>= 7) != 0) lengths.insert(lengths.begin(), static_cast<char>(0x80 | (value & 0x7F)));
  pdu.push_back(static_cast<unsigned char>(headers.size()));
  pdu.insert(pdu.end(), lengths.begin(), lengths.end());
  pdu.insert(pdu.end(), headers.begin(), headers.end());
  pdu.insert(pdu.end(), video.begin(), video.end());

  MmsDeliveryCall call = Call("", "");
  call.pdu = pdu;
  call.urlOnly = true;
  call.recipients = {"TO: +447700900123/TYPE=WAPP"};
  std::vector<std::string> pending;
  ASSERT_TRUE(DeliverPushedPages(call, &pending));
  const std::string html = ReadTextFile(dir_.File("DATA/20261216/03/0000ABCD.HTM"));
  EXPECT_NE(html.find("<video width=\"48\" height=\"64\" src=\"/20261216/03/0000ABCD/clip.avi\"/>"), std::string::npos)
      << html;
  EXPECT_TRUE(fs::exists(dir_.File("DATA/20261216/03/0000ABCD/clip.avi")));
}

}  // namespace
