// The push proxy client against an in-process PPG: the queue pass keeps a refused push and
// deletes an accepted one or one without a phone, and the request carries the PAP control
// document, the push body and the credentials as the PPG reads them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/mime/mime.h"
#include "foundation/mms/mms_body_parts.h"
#include "foundation/mms/push_routes.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/content/mime_multipart.h"
#include "relay/delivery/notify/pap_push_client.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"

namespace {

class RelayPapClient : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UseDataFolder(dir_)); }
  void TearDown() override { PublishRelayOptions(nullptr); }

  void Orlix(const std::string& wapppg) {
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nHostName=mms.example\r\n[WAPPPG]\r\n" + wapppg));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }

  std::vector<std::string> QueueFiles() const {
    std::vector<std::string> names;
    const std::filesystem::path folder = dir_.path() + "/OUTPPGQ";
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().string());
    return names;
  }

  TempDir dir_;
};

// The request's multipart body read back with the relay's own MIME reader, as parts a phone
// would see.
std::vector<MmsBodyPart> RequestParts(const ScriptedRequest& request, std::string* pdu) {
  const MimeEntity entity =
      ParseMIMEMultipart("Content-Type: " + request.Header("Content-Type") + "\r\n\r\n" + request.Body());
  *pdu = std::string("\x8C\x84\x84", 3);
  AppendMimeEntityAsMmsBody(entity, pdu);
  return ReadMMSBodyParts(reinterpret_cast<const unsigned char*>(pdu->data()), pdu->size());
}

std::string DataOf(const MmsBodyPart& part) { return std::string(reinterpret_cast<const char*>(part.data), part.dataLength); }

TEST_F(RelayPapClient, QueuePassKeepsRefusedPushesAndDeletesAcceptedOnes) {
  ScriptedHttpPeer ppg({HttpAnswer(400, "bad"), HttpAnswer(202, "<pap/>", "", "HTTP/1.0")});
  ASSERT_TRUE(ppg.ok());
  Orlix("URL=" + ppg.HostPort() + "\r\nUser=pusher\r\nPassword=s3cret\r\nPushAddressDomain=ppg.example\r\n");

  // A push body far longer than a 1,023-character line (1,500 octets), and a file without phone.
  std::string bodyHex;
  for (int i = 0; i < 1500; ++i) bodyHex += "A5";
  std::string kept;
  ASSERT_TRUE(WritePpgQueueFile("+447700900123", "application/vnd.wap.mms-message", "0106" "01" "BE" + bodyHex, &kept,
                                "X-WAP-Application:MMS.UA"));
  ASSERT_TRUE(WriteTextFile(dir_.File("OUTPPGQ/nophone.REQ"), "[WAPPUSH]\r\nContentType=text/plain\r\nData=00\r\n"));

  ProcessPpgQueueOnce();
  EXPECT_EQ(QueueFiles(), std::vector<std::string>{kept});  // refused: kept; no phone: deleted unsent
  ASSERT_EQ(ppg.Requests().size(), 1u);

  ProcessPpgQueueOnce();
  EXPECT_TRUE(QueueFiles().empty());
  const std::vector<ScriptedRequest> requests = ppg.Requests();
  ASSERT_EQ(requests.size(), 2u);

  const ScriptedRequest& post = requests[1];
  EXPECT_EQ(post.RequestLine(), "POST / HTTP/1.0");
  EXPECT_EQ(post.Header("Authorization"), "Basic " + Base64EncodeString("pusher:s3cret"));
  EXPECT_EQ(post.Header("Host"), ppg.HostPort());
  EXPECT_EQ(post.Header("Connection"), "Close");
  EXPECT_NE(post.Header("Content-Type").find("multipart/related; boundary=\"--mime-boundary-wap-push-"),
            std::string::npos);
  EXPECT_TRUE(post.Header("Content-Type").ends_with("; type=\"application/xml\"")) << post.Header("Content-Type");
  EXPECT_EQ(std::stoul(post.Header("Content-Length")), post.Body().size());

  std::string pdu;
  const std::vector<MmsBodyPart> parts = RequestParts(post, &pdu);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].contentType, "application/xml");
  const std::string document = DataOf(parts[0]);
  EXPECT_NE(document.find("<address address-value=\"WAPPUSH=+447700900123/TYPE=PLMN@ppg.example\"></address>"),
            std::string::npos)
      << document;
  EXPECT_NE(document.find("@mms.example\">"), std::string::npos) << document;
  EXPECT_EQ(parts[1].contentType, "application/vnd.wap.mms-message");
  EXPECT_EQ(parts[1].xHeaders, std::vector<std::string>{"X-Wap-Application-id: 4"});
  EXPECT_EQ(DataOf(parts[1]), std::string(1500, '\xA5'));
}

TEST_F(RelayPapClient, AddressesBodiesAndRefusedUrls) {
  ScriptedHttpPeer ppg({HttpAnswer(200), HttpAnswer(204), HttpAnswer(302)});
  ASSERT_TRUE(ppg.ok());
  // No scheme and no path: "http://" assumed, posted to "/"; no user, no Authorization.
  Orlix("URL=" + ppg.HostPort() + "  \r\n");
  EXPECT_TRUE(DeliverWAPPushViaPAP("+1\"&<", "application/vnd.wap.sic", "x-wap-application:wml.ua", "C0FFEE1"));
  // A path and user information: the path is kept, the user information neither sent nor used.
  Orlix("URL=http://someone:pw@" + ppg.HostPort() + "/pap/push?x=1\r\n");
  EXPECT_TRUE(DeliverWAPPushViaPAP("+2", "text/plain", "", "4142"));
  // Any status but 2xx is a failure.
  EXPECT_FALSE(DeliverWAPPushViaPAP("+3", "text/plain", "", "41"));

  const std::vector<ScriptedRequest> requests = ppg.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Target(), "/");
  bool present = true;
  requests[0].Header("Authorization", &present);
  EXPECT_FALSE(present);
  std::string pdu;
  std::vector<MmsBodyPart> parts = RequestParts(requests[0], &pdu);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_NE(DataOf(parts[0]).find("address-value=\"WAPPUSH=+1&quot;&amp;&lt;/TYPE=PLMN\""), std::string::npos);
  EXPECT_EQ(parts[1].xHeaders, std::vector<std::string>{"X-Wap-Application-id: x-wap-application:wml.ua"});
  EXPECT_EQ(DataOf(parts[1]), "\xC0\xFF\xEE");  // the unpaired last digit is dropped
  EXPECT_EQ(requests[1].Target(), "/pap/push?x=1");
  requests[1].Header("Authorization", &present);
  EXPECT_FALSE(present);
  parts = RequestParts(requests[1], &pdu);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_TRUE(parts[1].xHeaders.empty());
  EXPECT_EQ(DataOf(parts[1]), "AB");

  // Nothing is posted without a URL, to a scheme other than http, or to a closed port.
  const size_t before = ppg.Requests().size();
  Orlix("URL=\r\n");
  EXPECT_FALSE(DeliverWAPPushViaPAP("+4", "text/plain", "", "41"));
  Orlix("URL=https://" + ppg.HostPort() + "/\r\n");
  EXPECT_FALSE(DeliverWAPPushViaPAP("+4", "text/plain", "", "41"));
  Orlix("URL=http://127.0.0.1:1/\r\n");
  EXPECT_FALSE(DeliverWAPPushViaPAP("+4", "text/plain", "", "41"));
  EXPECT_EQ(ppg.Requests().size(), before);
}

TEST(RelayPapClientDocument, ControlDocumentLines) {
  EXPECT_EQ(BuildPapControlDocument(0x00ABCDEF, "+447700900123", "mms.example", ""),
            "<?xml version=\"1.0\"?>\r\n"
            "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\"\r\n"
            "          \"http://www.wapforum.org/DTD/pap_2.0.dtd\"\r\n"
            "          [<?wap-pap-ver supported-versions=\"2.0,1.*\"?>]>\r\n"
            "<pap>\r\n"
            "   <push-message push-id=\"00abcdef@mms.example\">\r\n"
            "      <address address-value=\"WAPPUSH=+447700900123/TYPE=PLMN\"></address>\r\n"
            "   </push-message>\r\n"
            "</pap>\r\n");
}

}  // namespace
