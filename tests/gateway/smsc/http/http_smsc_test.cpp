// The HTTP SMS centre link's settings (with the template's [Send] fallback and the re-check)
// and the pieces of its requests and answers: place-holders, masks, message ids, next-page
// URLs and connection names.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "gateway/smsc/http/http_link.h"
#include "gateway/smsc/http/http_poll.h"
#include "gateway/smsc/http/http_request_text.h"
#include "gateway/smsc/http/http_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* kLink = "HTTP - 127.0.0.1:8080";

// Named as the suite; the settings record is ::HttpSettings.
class HttpSettings : public ::testing::Test {
 protected:
  void Use(const std::string& connectionKeys, const std::string& tollanKeys = "") {
    Settings("[TOLLAN]\r\nModem1=" + std::string(kLink) + "\r\n" + tollanKeys + "[" + std::string(kLink) +
             "]\r\n" + connectionKeys);
  }
  // A rewritten settings file is read afresh.
  void Settings(const std::string& text) {
    ASSERT_TRUE(UseDataFolder(dir_, text));
    IniDropCache(dir_.File("TOLLAN.INI"));
  }
  // A template folder of the private data folder.
  void Template(const std::string& folder, const std::string& file, const std::string& text) {
    char privateFolder[kQuillonPathSize] = "";
    GetPrivateDataDirectory(privateFolder);
    const std::string path = std::string(privateFolder) + "HTTPSMSC/" + folder;
    mkdir((std::string(privateFolder) + "HTTPSMSC").c_str(), 0755);
    mkdir(path.c_str(), 0755);
    ASSERT_TRUE(WriteTextFile(path + "/" + file, text));
  }
  TempDir dir_;
};


TEST_F(HttpSettings, NoKeysGiveTheDefaultGetTemplates) {
  Use("");
  ::HttpSettings s;
  LoadHttpSet(1, kLink, &s);
  EXPECT_EQ(s.templateText, "/?PhoneNumber=@@PhoneNumber@@&Sender=@@Sender@@&Text=@@Text@@");
  EXPECT_NE(s.templateBinary.find("&Binary=1&Data=@@Data@@"), std::string::npos);
  EXPECT_FALSE(s.httpUseAuth);
  EXPECT_FALSE(s.useSSL);
  EXPECT_FALSE(s.useKeepAlive);
  EXPECT_EQ(s.pollInterval, 0u);
  EXPECT_TRUE(s.templateFile.empty());
  EXPECT_TRUE(s.senderAddressOverride);
  EXPECT_EQ(s.creditLimitResetDay, 1u);
  EXPECT_FALSE(CheckReloadHttpSet(1, kLink, &s));
  EXPECT_TRUE(s.senderAddressOverride);
}

TEST_F(HttpSettings, TemplateSendSectionFillsWhatTheConnectionLeavesOpen) {
  Use("ServerType=Acme\r\nCreditLimitResetDay=0\r\n");
  Template("acme", "template.ini",
           "[Send]\r\nUseKeepAlive=Yes\r\nSenderAddressOverride=No\r\nUserName=tmpl\r\nRawXmlValues=Yes\r\n");
  ::HttpSettings s;
  LoadHttpSet(1, kLink, &s);
  EXPECT_FALSE(s.templateFile.empty());
  EXPECT_TRUE(s.useKeepAlive);
  EXPECT_FALSE(s.senderAddressOverride);
  EXPECT_TRUE(s.rawXmlValues);
  EXPECT_EQ(s.userName, "tmpl");
  EXPECT_EQ(s.messageIDResponsePrefix, "MessageID=");
  EXPECT_EQ(s.creditLimitResetDay, 1u);
  EXPECT_FALSE(CheckReloadHttpSet(1, kLink, &s));
  EXPECT_FALSE(s.senderAddressOverride) << "the template's value stays after a re-check";
  EXPECT_EQ(s.userName, "tmpl");

  // The connection turns keep-alive off: a new connection.
  Use("ServerType=Acme\r\nUseKeepAlive=No\r\n");
  EXPECT_TRUE(CheckReloadHttpSet(1, kLink, &s));
}

TEST_F(HttpSettings, AServerTypeOutsideTheTemplateFolderGivesNoTemplate) {
  Use("ServerType=../x\r\n");
  Template("x", "TEMPLATE.INI", "[Send]\r\nUseKeepAlive=Yes\r\n");
  ::HttpSettings s;
  LoadHttpSet(1, kLink, &s);
  EXPECT_TRUE(s.templateFile.empty());
  EXPECT_FALSE(s.useKeepAlive);
}

TEST_F(HttpSettings, ReceiveSwitchesAndAChangedEntryReconnect) {
  const std::string companion = "SarvoSMSModem - phone1";
  Settings("[TOLLAN]\r\nModem1=" + companion + "\r\n[" + companion +
                                      "]\r\nReceiveSMS=Yes\r\nReceiveMMS=Yes\r\n");
  ::HttpSettings s;
  LoadHttpSet(1, companion.c_str(), &s);
  EXPECT_TRUE(s.companion);
  EXPECT_TRUE(s.sendLongMessage && s.longTextAsText && s.unicodeAsText);
  EXPECT_TRUE(s.receiveMMS);
  Settings("[TOLLAN]\r\nModem1=" + companion + "\r\n[" + companion +
                                      "]\r\nReceiveSMS=Yes\r\nReceiveMMS=No\r\n");
  EXPECT_TRUE(CheckReloadHttpSet(1, companion.c_str(), &s));
  EXPECT_FALSE(s.receiveMMS);
  EXPECT_FALSE(CheckReloadHttpSet(1, companion.c_str(), &s));
  Settings("[TOLLAN]\r\nModem1=HTTP - other\r\n");
  EXPECT_TRUE(CheckReloadHttpSet(1, companion.c_str(), &s));
}

TEST_F(HttpSettings, AnswerTextChecksStopAtTheFirstMissingKey) {
  Use("ParseSuccess=ACCEPTED\r\nParseFailure1=ERR\r\n");
  const char* err = "HTTP/1.1 200 OK\r\n\r\nerr: accepted";
  EXPECT_FALSE(CheckParseFailure(kLink, err)) << "ParseFailure1 is never read without ParseFailure";
  EXPECT_TRUE(CheckParseSuccess(kLink, err));
  EXPECT_FALSE(CheckParseSuccess(kLink, "HTTP/1.1 200 OK\r\n\r\nrefused"));
  EXPECT_FALSE(CheckParseSuccess(kLink, "HTTP/1.1 200 OK"));
  Use("ParseFailure=bad\r\nParseFailure1=ERR\r\nParseFailure3=never\r\n");
  EXPECT_TRUE(CheckParseFailure(kLink, "HTTP/1.1 200 OK\r\n\r\nerr 12"));
  EXPECT_FALSE(CheckParseFailure(kLink, "HTTP/1.1 200 OK\r\n\r\nnever"));
  EXPECT_FALSE(CheckParseFailure(kLink, "HTTP/1.1 200 OK\r\nX-Note: bad\r\n\r\nfine"));
  EXPECT_TRUE(CheckParseSuccess(kLink, "HTTP/1.1 200 OK\r\n\r\nanything"));
}

// ---- Requests and answers ---------------------------------------------------------------------

TEST(HttpSmscPieces, PlaceholdersAreFilledInOnePassByPlace) {
  const std::vector<HttpPlaceholder> values = {{"Password", "s3cr3t"},
                                               {"Text", "a<b & \"q\"\n@@Password@@"},
                                               {"PhoneNumber", "+447700900123"},
                                               {"UDHBin", "%05%00", false, true},
                                               {"Extra", "x y", true}};
  EXPECT_EQ(FillPlaceholders("GET /?to=@@PhoneNumber@@&t=@@text@@&u=@@UDHBin@@&e=@@Extra@@ HTTP/1.1", values, true,
                             HttpBodyKind::kRaw),
            "GET /?to=%2B447700900123&t=a%3Cb%20%26%20%22q%22%0A@@Password@@&u=%05%00&e=x%20y HTTP/1.1");
  EXPECT_EQ(FillPlaceholders("{\"t\":\"@@Text@@\",\"e\":\"@@Extra@@\"}", values, false, HttpBodyKind::kJson),
            "{\"t\":\"a<b & \\\"q\\\"\\n@@Password@@\",\"e\":\"@@Extra@@\"}");
  EXPECT_EQ(FillPlaceholders("<t>@@Text@@</t>", values, false, HttpBodyKind::kXml),
            "<t>a&lt;b &amp; &quot;q&quot;\n@@Password@@</t>");
  EXPECT_EQ(FillPlaceholders("<t>@@Text@@</t>", values, false, HttpBodyKind::kRaw),
            "<t>a<b & \"q\"\n@@Password@@</t>");
  EXPECT_EQ(FillPlaceholders("a@@b@@Password@@c@@", values, true, HttpBodyKind::kRaw), "a@@bs3cr3tc@@");
}

TEST(HttpSmscPieces, BodyKindsFollowTheHead) {
  EXPECT_EQ(BodyKindOf("POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n", false),
            HttpBodyKind::kForm);
  EXPECT_EQ(BodyKindOf("POST / HTTP/1.1\r\nContent-Type: application/json\r\n", false), HttpBodyKind::kJson);
  EXPECT_EQ(BodyKindOf("POST / HTTP/1.1\r\ncontent-type: text/XML\r\n", false), HttpBodyKind::kXml);
  EXPECT_EQ(BodyKindOf("POST / HTTP/1.1\r\nContent-Type: text/xml\r\n", true), HttpBodyKind::kRaw);
  EXPECT_EQ(BodyKindOf("POST /xml HTTP/1.1\r\nContent-Type: text/plain\r\n", false), HttpBodyKind::kRaw);
}

TEST(HttpSmscPieces, SecretsNeverReachTheLogInTheClear) {
  const std::string masked =
      MaskSecrets("GET /?user=u&pwd=p@ss&x=1 HTTP/1.1\r\nAuthorization: Basic dTpwQHNz\r\n\r\n{\"p\":\"p@ss\"}",
                  {"p@ss", "acct-pw", ""});
  EXPECT_EQ(masked.find("p@ss"), std::string::npos);
  EXPECT_EQ(masked.find("dTpwQHNz"), std::string::npos);
  EXPECT_NE(masked.find("user=u"), std::string::npos);
}

TEST(HttpSmscPieces, MessageIdsAfterAPrefix) {
  EXPECT_EQ(MessageIdAfterPrefix("HTTP/1.1 200 OK\r\n\r\nOK messageid=  abc123.", "MessageID="), "abc123");
  EXPECT_EQ(MessageIdAfterPrefix("HTTP/1.1 200 OK\r\n\r\n<r>MessageID=77;,</r>", "MessageID="), "77");
  EXPECT_EQ(MessageIdAfterPrefix("HTTP/1.1 200 OK\r\nMessageID=hdr\r\n\r\nnone", "MessageID="), "hdr");
  EXPECT_EQ(MessageIdAfterPrefix("HTTP/1.1 200 OK\r\n\r\nnone", "MessageID="), "");
}

TEST(HttpSmscPieces, NextPageUrlsStayOnTheSmsCentre) {
  EXPECT_TRUE(AcceptableNextPageUrl("/poll?page=2", "127.0.0.1"));
  EXPECT_TRUE(AcceptableNextPageUrl("http://127.0.0.1:81/poll?page=2", "127.0.0.1"));
  EXPECT_TRUE(AcceptableNextPageUrl("HTTPS://Example.org/p", "example.org"));
  for (const char* bad : {"/poll\r\nX-Evil: 1", "//evil.example/p", "http://evil.example/p",
                          "http://127.0.0.1@evil.example/p", "http://evil.example\\@127.0.0.1/", "page 2",
                          "ftp://127.0.0.1/p", ""}) {
    EXPECT_FALSE(AcceptableNextPageUrl(bad, "127.0.0.1")) << bad;
  }
}

TEST(HttpSmscPieces, ConnectionNames) {
  std::string host;
  uint16_t port = 0;
  ParseHttpConnectionName("HTTP - 192.0.2.10:81#2", &host, &port);
  EXPECT_EQ(host, "192.0.2.10");
  EXPECT_EQ(port, 81);
  ParseHttpConnectionName("HTTP - 192.0.2.10#12", &host, &port);
  EXPECT_EQ(host, "192.0.2.10");
  EXPECT_EQ(port, 80);
  EXPECT_EQ(CompanionHostText("SarvoSMSModem -   phone1 "), "sarvosmsmodem_phone1");
}

}  // namespace
