// test-labels: browser
// The page of a message reached by an SMS link as the recipient's browser shows it: the relay
// writes the page (built-in template and an operator's template file) and headless Chromium
// (Debian's chromium, driven by puppeteer-core of tests/peers through
// tests/browser/message_page.mjs) opens it from the file, reports what a reader sees and
// saves a screenshot beside it. Pictures are drawn by ImageMagick's convert.
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/pages/sms_link_delivery.h"
#include "relay/foundation/relay_settings.h"
#include "tests/relay/browser_tools.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/json_value.h"
#include "tests/support/mms_octets.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr char kConvert[] = "/usr/bin/convert";

void AppendPart(MmsOctets* body, const MmsOctets& headers, const std::string& data) {
  body->push_back(static_cast<unsigned char>(headers.size()));
  std::string lengths(1, static_cast<char>(data.size() & 0x7F));
  for (size_t value = data.size() >> 7; value != 0; value >>= 7) {
    lengths.insert(lengths.begin(), static_cast<char>(0x80 | (value & 0x7F)));
  }
  body->insert(body->end(), lengths.begin(), lengths.end());
  body->insert(body->end(), headers.begin(), headers.end());
  body->insert(body->end(), data.begin(), data.end());
}

// m-retrieve-conf with a subject, a UTF-8 text part and a GIF picture.
MmsOctets Message(const std::string& subject, const std::string& text, const std::string& gif) {
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, 0x84, 0x98});
  AppendZeroText(&pdu, "T1");
  AppendOctets(&pdu, {0x8D, 0x92, 0x96});
  AppendZeroText(&pdu, subject);
  AppendOctets(&pdu, {0x84, 0xA3, 0x02});
  MmsOctets textHeaders;
  AppendOctets(&textHeaders, {0x03, 0x83, 0x81, 0xEA, 0x8E});
  AppendZeroText(&textHeaders, "note.txt");
  AppendPart(&pdu, textHeaders, text);
  MmsOctets imageHeaders;
  AppendOctets(&imageHeaders, {0x9D, 0x8E});
  AppendZeroText(&imageHeaders, "sky.gif");
  AppendPart(&pdu, imageHeaders, gif);
  return pdu;
}

class SmsLinkPageInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(access(kChromium, X_OK), 0) << "run scripts/setup (package chromium)";
    ASSERT_TRUE(fs::exists(SourceDir() + "/tests/peers/node_modules/puppeteer-core"))
        << "run scripts/setup (npm package puppeteer-core)";
    ASSERT_TRUE(UseDataFolder(dir_));
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nHostName=relay.example\r\nVASPConfigDir=" + dir_.path() +
                                        "\r\nMmsSmsDataDir=" + dir_.File("MMSSMS") + "\r\nDataDir=" +
                                        dir_.File("DATA") + "\r\n"));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
    fs::create_directories(dir_.File("VASPOUT/smsroute"));
    ASSERT_TRUE(WriteTextFile(dir_.File("VASPOUT/smsroute/VASP.INI"),
                              "[MMSSMS]\r\nServerURL=http://view.example\r\n"));
    PageDeliveryServices services;
    services.sendTextSms = [](const std::string&, const std::string&, const std::string&) { return true; };
    services.writeWebMessageStatus = [this](const SmsLinkStatus& status) { names_.push_back(status.name); };
    SetPageDeliveryServices(services);

    const std::string gif = dir_.File("sky.gif");
    int status = -1;
    RunAndCapture({kConvert, "-size", "80x60", "gradient:blue-white", gif}, &status);
    ASSERT_EQ(status, 0) << "run scripts/setup (package imagemagick)";
    gif_ = ReadTextFile(gif);
  }
  void TearDown() override {
    SetPageDeliveryServices({});
    PublishRelayOptions(nullptr);
  }

  // Delivers one message to one SMS-link recipient and returns its written page.
  std::string WritePage() {
    MmsDeliveryCall call;
    call.submitter = "+447700900001";
    call.sender = "+447700900001/TYPE=PLMN";
    call.displayName = "Ann <i>Lee</i>";
    call.hostName = "relay.example";
    call.storeName = "20261216/03/0000ABCD";
    call.messageNumber = 0xABCD;
    call.pdu = Message("Tea & <cake>", "Hello <b>world</b> & see you", gif_);
    call.recipients = {"TO: +447700900123/TYPE=SMS::smsroute"};
    names_.clear();
    EXPECT_TRUE(DeliverBySmsLink(call));
    if (names_.size() != 1) return "";
    const std::string stem = dir_.File("MMSSMS/" + names_[0]);
    // The stylesheet the pages link to is the operator's; a plain one stands in for it.
    WriteTextFile(stem.substr(0, stem.rfind('/') + 1) + "sarvosms.css", "p.subject { font-weight: bold; }\n");
    return stem + ".HTM";
  }

  TempDir dir_;
  std::string gif_;
  std::vector<std::string> names_;
};

// One line of what the browser saw per page, in the order given.
std::vector<JsonValue> OpenInBrowser(const std::vector<std::string>& pages) {
  std::vector<std::string> command = {"/usr/bin/env", "PEERS=" + SourceDir() + "/tests/peers",
                                      std::string("CHROMIUM=") + kChromium, "node",
                                      SourceDir() + "/tests/browser/message_page.mjs"};
  command.insert(command.end(), pages.begin(), pages.end());
  int status = -1;
  const std::string output = RunAndCapture(command, &status);
  EXPECT_EQ(status, 0) << output;
  std::vector<JsonValue> seen;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    JsonValue value;
    std::string error;
    EXPECT_TRUE(ParseJson(line, &value, &error)) << error << ": " << line;
    seen.push_back(value);
  }
  return seen;
}

TEST_F(SmsLinkPageInBrowser, BuiltInAndFileTemplatesShowTheMessageAsText) {
  const std::string builtIn = WritePage();
  ASSERT_FALSE(builtIn.empty());
  ASSERT_TRUE(WriteTextFile(
      dir_.File("MMSSMS/msgtemplate.htm"),
      "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"/><title>@@SUBJECT@@</title></head><body>\r\n"
      "@@BEGINFROM@@<p class=\"from\">Sent by @@FROM@@</p>@@ENDFROM@@\r\n"
      "@@BEGINSUBJECT@@<p class=\"subject\">@@SUBJECT@@</p>@@ENDSUBJECT@@\r\n"
      "@@BEGINTEXT@@<p class=\"text\">@@TEXT@@</p>@@ENDTEXT@@\r\n"
      "@@BEGINCONTENT@@<p>@@CONTENTLINK@@</p>@@ENDCONTENT@@\r\n"
      "@@BEGINCONTENTIMAGE@@<p><img src=\"@@CONTENTURL@@\" alt=\"@@CONTENTFILENAME@@\"/></p>@@ENDCONTENTIMAGE@@\r\n"
      "</body></html>\r\n"));
  const std::string fromFile = WritePage();
  ASSERT_FALSE(fromFile.empty());
  ASSERT_NE(builtIn, fromFile);

  const std::vector<JsonValue> seen = OpenInBrowser({builtIn, fromFile});
  ASSERT_EQ(seen.size(), 2u);
  const std::string fromPrefixes[] = {"From:", "Sent by"};
  for (size_t i = 0; i < seen.size(); ++i) {
    const JsonValue& page = seen[i];
    SCOPED_TRACE(page["page"].Str());
    EXPECT_TRUE(page["problems"].Items().empty()) << page.Source();
    EXPECT_EQ(page["title"].Str(), "Tea & <cake>");
    EXPECT_EQ(page["subject"].Str(), "Tea & <cake>");
    const std::string from = page["from"].Str();
    EXPECT_EQ(from.rfind(fromPrefixes[i], 0), 0u) << from;
    EXPECT_NE(from.find("Ann <i>Lee</i> (+447700900001)"), std::string::npos) << from;
    EXPECT_EQ(page["text"].Str(), "Hello <b>world</b> & see you");
    EXPECT_TRUE(page["markupInText"].Items().empty()) << page.Source();  // no <b> element made
    ASSERT_EQ(page["images"].Items().size(), 1u) << page.Source();
    const JsonValue& image = page["images"].Items()[0];
    EXPECT_TRUE(image["complete"].Bool()) << page.Source();
    EXPECT_GT(image["width"].Int(), 0) << page.Source();
    EXPECT_GT(image["height"].Int(), 0) << page.Source();
    EXPECT_GT(fs::file_size(page["shot"].Str()), 0u);
    EXPECT_EQ(fs::path(page["shot"].Str()).parent_path(), fs::path(page["page"].Str()).parent_path());
  }
  // The template's own picture is the message's, at its own size; the built-in page shows
  // a preview.
  EXPECT_EQ(seen[1]["images"].Items()[0]["width"].Int(), 80);
  EXPECT_EQ(seen[1]["images"].Items()[0]["height"].Int(), 60);
  EXPECT_NE(seen[0]["images"].Items()[0]["src"].Str().find("-1-small.jpg"), std::string::npos);
}

}  // namespace
