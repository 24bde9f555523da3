// test-labels: peers
// test-resource-lock: udp2948
// MMS sent through the URL interface to the relay, inside the program: the request is driven
// in-process, the built kestro encodes it, a scripted HTTP peer stands in for the relay and
// records the loop-back post. The posted MMS are decoded by Debian's tshark (one run over one
// capture of all of them) and the generated SMIL checked with xmllint. On the direct road the
// stand-in serves the stored message and the notification is caught on 127.0.0.2:2948;
// notifications given as text headers are encoded by the built kestro too.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/base/memory.h"
#include "foundation/mime/mime.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state.h"
#include "gateway/web/url_submission.h"
#include "foundation/mms/mms_body_parts.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "platform/shm/shared_block.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/push_capture_tools.h"
#include "tests/support/push_datagram_catcher.h"
#include "tests/support/quota_test_files.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"
#include "tests/support/web_request_driver.h"

namespace {

constexpr const char* kPassword = "Zq9-loop-pw";
constexpr const char* kBoundary = "----test-boundary-7f3a";
const std::string kJpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01 tiny jpeg \xFF\xD9", 25);

std::string SendConfirmation(const std::string& tail) {
  return std::string("\x8C\x81\x98T1\x00\x8D\x92\x92\x80", 10) + tail;
}
const std::string kWithMessageId = SendConfirmation(std::string("\x8B" "relay-msg-42\x00", 14));

struct FormField {
  std::string name;
  std::string value;
  std::string fileName;  // a file upload when not empty
};

std::string MultipartRequest(const std::vector<FormField>& fields, const std::string& phone = "%2B4712345678") {
  std::string body;
  for (const FormField& field : fields) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + field.name + "\"";
    if (!field.fileName.empty()) body += "; filename=\"" + field.fileName + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + field.value + "\r\n";
  }
  body += std::string("--") + kBoundary + "--\r\n";
  const std::string auth = Base64EncodeString(std::string("localsystem:") + kPassword);
  return "POST /?PhoneNumber=" + phone + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + auth +
         "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

class MmsRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SARVO_PROGRAM_DIR", BuildBinDir().c_str(), 1);
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_, std::string("[TOLLAN]\r\nLocalSystemPassword=") + kPassword + "\r\n"));
    ASSERT_EQ(relayBlock_.Claim("SARVO_ORLIX_ShMem", ProgramDataDirectory()), SharedBlockClaim::kClaimed);
  }
  void TearDown() override {
    relayBlock_.Release();
    RemoveSharedBlock("SARVO_ORLIX_ShMem", ProgramDataDirectory());
    ORLIXIniSetFilename("");
    PublishGatewayOptions(nullptr);
    unsetenv("SARVO_PROGRAM_DIR");
    StopDebugLogForTest();
  }
  // A file of its own each time: settings files are re-read by their time stamps, which two
  // writes within a second would share.
  void UseRelaySettings(const std::string& text) {
    const std::string path = dir_.File("ORLIX-" + std::to_string(++orlixFiles_) + ".INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\n" + text));
    ORLIXIniSetFilename(path.c_str());
  }
  void UseRelay(const ScriptedHttpPeer& relay) {
    UseRelaySettings("WebPortDynamic=" + std::to_string(relay.port()) + "\r\n");
  }
  // Files left in the message store and in TEMP (the folders themselves not counted).
  std::vector<std::string> LeftFiles() const {
    std::vector<std::string> left;
    const std::string out = RunAndCapture({"find", dir_.File("ORLIXDATA"), dir_.File("PRIVATE/TEMP"), "-type", "f"});
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) left.push_back(line);
    return left;
  }
  TempDir dir_;
  SharedBlock relayBlock_;
  unsigned orlixFiles_ = 0;
};

// Decodes the PDUs, each wrapped as a WSP push from UDP 9200 to 2948, in one tshark run.
std::vector<TsharkFrame> DecodeWithTshark(const TempDir& dir, const std::vector<std::string>& pdus) {
  const std::string shown = TsharkMmsView(dir, "posted", pdus);
  // The test's JPEG is a few made-up octets, which tshark's image dissector calls malformed.
  return TsharkFrames(shown, "JFIF");
}

TEST_F(MmsRelay, ComposedMessagesReachTheRelay) {
  ASSERT_EQ(access(kTsharkTool, X_OK), 0) << "run scripts/setup (package tshark)";
  ASSERT_EQ(access(kXmllintTool, X_OK), 0) << "run scripts/setup (package libxml2-utils)";
  const std::string answerHeaders =
      "Content-Type: application/vnd.wap.mms-message\r\nX-SarvoSMS-RecipInfo: +4712345678 ok\r\n"
      "X-SarvoSMS-RecipInfo:    second info\r\n";
  ScriptedHttpPeer relay(std::vector<ScriptedAnswer>(3, HttpAnswer(200, kWithMessageId, answerHeaders, "HTTP/1.0")));
  ASSERT_TRUE(relay.ok());
  UseRelay(relay);

  // Text and an uploaded JPEG.
  const std::string plain = DriveWebRequest(MultipartRequest({{"MMSText", "Hello", ""},
                                                              {"MMSSUBJECT", "Gr\xC3\xBC\xC3\x9F" "e", ""},
                                                              {"MMSBCC", "No", ""},
                                                              {"MMSFile", kJpeg, "photo.jpg"}}));
  EXPECT_NE(plain.find(" 200 "), std::string::npos) << plain;
  EXPECT_NE(plain.find("MMSMessageID=relay-msg-42"), std::string::npos) << plain;
  EXPECT_NE(plain.find("+4712345678 ok"), std::string::npos) << plain;
  EXPECT_NE(plain.find("second info"), std::string::npos) << plain;

  // The same picture wrapped for combined delivery, to a blind copy.
  const std::string drm = DriveWebRequest(MultipartRequest({{"MMSText", "Locked", ""},
                                                            {"MMSBCC", "Yes", ""},
                                                            {"DRMRestrict", "Yes", ""},
                                                            {"DRMPermissionDisplay", "Yes", ""},
                                                            {"MMSFile", kJpeg, "photo.jpg"}}));
  EXPECT_NE(drm.find("MMSMessageID=relay-msg-42"), std::string::npos) << drm;

  ASSERT_TRUE(relay.WaitForRequests(2, 5000));
  const std::vector<ScriptedRequest> posts = relay.Requests();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].RequestLine(), std::string("POST /localSystem=") + kPassword + "?SubmitUser=localsystem HTTP/1.0");
  EXPECT_EQ(posts[0].Header("Content-Type"), "application/vnd.wap.mms-message");
  EXPECT_EQ(posts[0].Header("Content-length"), std::to_string(posts[0].Body().size()));
  EXPECT_EQ(ReadDebugLog(dir_).find(kPassword), std::string::npos) << "the password never reaches the debug log";

  // The SMIL the gateway generated, by the MMS's own part reader, is well-formed XML.
  const std::string first = posts[0].Body();
  const std::vector<MmsBodyPart> parts =
      ReadMMSBodyParts(reinterpret_cast<const unsigned char*>(first.data()), first.size());
  std::string smil;
  for (const MmsBodyPart& part : parts) {
    if (part.contentType == "application/smil") smil.assign(reinterpret_cast<const char*>(part.data), part.dataLength);
  }
  ASSERT_FALSE(smil.empty());
  EXPECT_LT(smil.find("<text src="), smil.find("<img src=\"photo.jpg\"")) << smil;
  ASSERT_TRUE(WriteTextFile(dir_.File("posted.smil"), smil));
  int status = -1;
  const std::string lint = RunAndCapture({kXmllintTool, "--noout", dir_.File("posted.smil")}, &status);
  EXPECT_EQ(status, 0) << lint;

  const std::vector<TsharkFrame> frames = DecodeWithTshark(dir_, {posts[0].Body(), posts[1].Body()});
  ASSERT_EQ(frames.size(), 2u);
  for (const TsharkFrame& frame : frames) EXPECT_FALSE(frame.malformed) << RunAndCapture({kTsharkTool, "-n", "-r", dir_.File("posted.pcap"), "-V", "-O", "mmse"});
  EXPECT_EQ(frames[0].fields.at("X-Mms-Message-Type"), "m-send-req (0x80)");
  EXPECT_EQ(frames[0].fields.at("To"), "+4712345678/TYPE=PLMN");
  EXPECT_EQ(frames[0].fields.at("Subject").rfind("Gr", 0), 0u) << frames[0].fields.at("Subject");
  EXPECT_EQ(frames[0].fields.at("Subject").find("=?"), std::string::npos) << "the encoded word is decoded";
  std::vector<std::string> types = frames[0].partTypes;
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"application/smil", "image/jpeg", "text/plain"}));
  EXPECT_EQ(frames[1].fields.at("Bcc"), "+4712345678/TYPE=PLMN");
  EXPECT_EQ(frames[1].fields.count("To"), 0u);
  types = frames[1].partTypes;
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"application/smil", "application/vnd.oma.drm.message", "text/plain"}));

  EXPECT_EQ(LeftFiles(), std::vector<std::string>{}) << "work files, uploads and stored messages are removed";
}

TEST_F(MmsRelay, RelayFailuresGiveTheirPages) {
  const struct {
    const char* name;
    ScriptedAnswer answer;
    const char* heading;
  } cases[] = {
      {"not found", HttpAnswer(404, "", "", "HTTP/1.0"), "Error code 404 from ORLIX"},
      {"no body", HttpAnswer(200, "", "", "HTTP/1.0"), "Incomplete response from ORLIX"},
      {"response text", HttpAnswer(200, SendConfirmation(std::string("\x93" "Quota exceeded\x00", 16)), "", "HTTP/1.0"),
       "Quota exceeded"},
      {"neither", HttpAnswer(200, SendConfirmation(""), "", "HTTP/1.0"), "MMS Submission Failure"},
  };
  for (const auto& c : cases) {
    ScriptedHttpPeer relay({c.answer});
    UseRelay(relay);
    const std::string page = DriveWebRequest(MultipartRequest({{"MMSText", "Hello", ""}}));
    EXPECT_NE(page.find(" 500 Internal Error"), std::string::npos) << c.name << "\n" << page;
    EXPECT_NE(page.find(std::string("Error:  ") + c.heading), std::string::npos) << c.name << "\n" << page;
    EXPECT_EQ(LeftFiles(), std::vector<std::string>{}) << c.name;
  }

  // Nobody listening on the relay's port.
  const unsigned short closed = FindFreePort();
  UseRelaySettings("WebPort=" + std::to_string(closed) + "\r\n");
  const std::string page = DriveWebRequest(MultipartRequest({{"MMSText", "Hello", ""}}));
  EXPECT_NE(page.find("Error:  Unable to connect to 127.0.0.1:" + std::to_string(closed)), std::string::npos) << page;
  EXPECT_EQ(LeftFiles(), std::vector<std::string>{});
}

TEST_F(MmsRelay, InactiveRelayAndUnsafeNames) {
  ScriptedHttpPeer relay({HttpAnswer(200, kWithMessageId, "", "HTTP/1.0")});
  UseRelay(relay);
  // A file outside TEMP named by the request is neither sent nor removed.
  ASSERT_TRUE(WriteTextFile(dir_.File("PRIVATE/secret.jpg"), "SECRET"));
  const std::string page = DriveWebRequest(MultipartRequest({{"MMSText", "x", ""}, {"MMSFile", "../secret.jpg", ""}}));
  EXPECT_NE(page.find("MMSMessageID=relay-msg-42"), std::string::npos) << page;
  ASSERT_TRUE(relay.WaitForRequests(1, 5000));
  EXPECT_EQ(relay.Requests()[0].Body().find("SECRET"), std::string::npos);
  EXPECT_EQ(ReadTextFile(dir_.File("PRIVATE/secret.jpg")), "SECRET");

  relayBlock_.Release();
  const std::string inactive = DriveWebRequest(MultipartRequest({{"MMSText", "x", ""}}));
  EXPECT_NE(inactive.find(" 500 Internal Error"), std::string::npos) << inactive;
  EXPECT_NE(inactive.find("Error:  ORLIX Service Not Active"), std::string::npos) << inactive;
  EXPECT_EQ(relay.Requests().size(), 1u);
}

std::string HexOf(const std::string& bytes) {
  std::string hex;
  char pair[4];
  for (const unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02X ", c);
    hex += pair;
  }
  return hex;
}

// One datagram on 127.0.0.2:2948 and the port it came from; "" when none came in 5 s.
std::string CatchDatagram(unsigned* sourcePort) {
  PushDatagramCatcher catcher;
  if (!catcher.bound()) return "not bound: " + catcher.error();
  return catcher.Next(sourcePort);
}

TEST_F(MmsRelay, DirectRoadNotifiesFromTheStore) {
  // The stand-in plays the relay's web port serving the stored message.
  ScriptedHttpPeer web([&](const ScriptedRequest& request) {
    const std::string stored = ReadTextFile(dir_.File("ORLIXDATA") + request.Target());
    return HttpAnswer(stored.empty() ? 404 : 200, stored, "Content-Type: application/vnd.wap.mms-message\r\n");
  });
  ASSERT_TRUE(web.ok());
  ASSERT_TRUE(UseDataFolderWithDebugLog(dir_, std::string("[TOLLAN]\r\nLocalSystemPassword=") + kPassword +
                                                  "\r\nRouteMMSViaORLIX=No\r\n"));
  UseRelaySettings("HostName=127.0.0.1\r\nWebPort=" + std::to_string(web.port()) + "\r\n");
  std::string datagram;
  unsigned sourcePort = 0;
  std::thread catcher([&] { datagram = CatchDatagram(&sourcePort); });
  usleep(100000);
  const std::string page =
      DriveWebRequest(MultipartRequest({{"MMSText", "Hello", ""}, {"MMSFile", kJpeg, "photo.jpg"}}, "127.0.0.2"));
  catcher.join();
  EXPECT_NE(page.find(" 200 "), std::string::npos) << page;
  ASSERT_EQ(web.Requests().size(), 1u);
  const std::string target = web.Requests()[0].Target();
  EXPECT_EQ(target.size(), std::string("/YYYYMMDD/HH/12345678a.MMS").size()) << target;
  EXPECT_FALSE(ReadTextFile(dir_.File("ORLIXDATA") + target).empty()) << "the stored message stays for retrieval";
  EXPECT_EQ(sourcePort, 9200u);
  EXPECT_NE(datagram.find("\x83http://127.0.0.1:" + std::to_string(web.port()) + target), std::string::npos);
  EXPECT_NE(datagram.find(std::string("\x8C\x82", 2)), std::string::npos);

  // tshark reads the datagram as the phone would.
  ASSERT_EQ(access(kTsharkTool, X_OK), 0) << "run scripts/setup (package tshark)";
  ASSERT_TRUE(WriteTextFile(dir_.File("datagram.txt"), Text2PcapDump({datagram})));
  int status = -1;
  RunAndCapture({kText2PcapTool, "-q", "-u", "9200,2948", dir_.File("datagram.txt"), dir_.File("datagram.pcap")}, &status);
  ASSERT_EQ(status, 0);
  const std::string fields =
      RunAndCapture({kTsharkTool, "-n", "-r", dir_.File("datagram.pcap"), "-T", "fields", "-E", "separator=|", "-e",
                     "mmse.message_type", "-e", "mmse.message_size", "-e", "mmse.expiry.rel", "-e",
                     "mmse.content_location"},
                    &status);
  ASSERT_EQ(status, 0);
  const std::string storedSize = std::to_string(ReadTextFile(dir_.File("ORLIXDATA") + target).size());
  EXPECT_EQ(fields, "0x82|" + storedSize + "|604800.000000000|http://127.0.0.1:" + std::to_string(web.port()) + target + "\n");
}

TEST_F(MmsRelay, ReadyMmsAndTheLinkAnswer) {
  ScriptedHttpPeer relay({HttpAnswer(200, kWithMessageId, "", "HTTP/1.0"), HttpAnswer(200, kWithMessageId, "", "HTTP/1.0")});
  UseRelay(relay);
  const std::string ready = ReadTextFile(SourceDir() + "/tests/support/mms/retrieve-conf-2parts.mms");
  ASSERT_FALSE(ready.empty());
  const std::string page = DriveWebRequest(MultipartRequest({{"MMSFile", ready, "ready.MMS"}}));
  EXPECT_NE(page.find("MMSMessageID=relay-msg-42"), std::string::npos) << page;
  ASSERT_TRUE(relay.WaitForRequests(1, 5000));
  const std::string posted = relay.Requests()[0].Body();
  EXPECT_EQ(posted.substr(0, 2), std::string("\x8C\x80", 2)) << "the message type becomes m-send-req";
  EXPECT_NE(posted.find("+4712345678/TYPE=PLMN"), std::string::npos);

  // The same message named by a URL with a query: fetched under its name without the query.
  ScriptedHttpPeer files({HttpAnswer(200, ready, "Content-Type: application/octet-stream\r\n")});
  ScriptedHttpPeer second({HttpAnswer(200, kWithMessageId, "", "HTTP/1.0")});
  UseRelay(second);
  const std::string fetched = DriveWebRequest(MultipartRequest({{"MMSFile", files.Url("/x/ready.mms?id=1"), ""}}));
  EXPECT_NE(fetched.find("MMSMessageID=relay-msg-42"), std::string::npos) << fetched;
  ASSERT_TRUE(second.WaitForRequests(1, 5000));
  EXPECT_EQ(second.Requests()[0].Body().substr(0, 2), std::string("\x8C\x80", 2));
  EXPECT_EQ(files.Requests().at(0).Target(), "/x/ready.mms?id=1");
  EXPECT_EQ(LeftFiles(), std::vector<std::string>{});

  // A link page made by the relay: the caller gets its URL instead of the answer page.
  UseRelaySettings("WebPortDynamic=" + std::to_string(relay.port()) + "\r\nHostName=mms.example\r\n");
  ASSERT_TRUE(WriteTextFile(dir_.File("ORLIXDATA/relay-msg-42.wml"), "<wml/>"));
  const std::string link = DriveWebRequest(
      MultipartRequest({{"MMSText", "x", ""}, {"MMSWAPPush", "Yes", ""}, {"MMWAPURLOnly", "Yes", ""}}));
  EXPECT_EQ(link, "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\n\r\n"
                  "URL=http://mms.example:8080/relay-msg-42.wml?id=%2B4712345678\r\n");
  ASSERT_TRUE(relay.WaitForRequests(2, 5000));
  EXPECT_NE(relay.Requests()[1].RequestLine().find("MMWAPURLOnly=Yes"), std::string::npos);
  EXPECT_NE(relay.Requests()[1].Body().find("+4712345678/TYPE=WAPP"), std::string::npos);
}

TEST_F(MmsRelay, AccountChecksAndCharges) {
  ASSERT_TRUE(UseDataFolderWithDebugLog(dir_, std::string("[TOLLAN]\r\nLocalSystemPassword=") + kPassword +
                                                  "\r\nDefaultMsgLimitPerDay=10\r\nMMSCreditCharge=2\r\n"));
  LoadGatewaySettings();
  ScriptedHttpPeer relay({HttpAnswer(200, kWithMessageId, "", "HTTP/1.0")});
  UseRelay(relay);
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  const unsigned slot = static_cast<unsigned>(local.tm_yday);
  const std::string quota = dir_.File("USERS/alice/" + std::to_string(1900 + local.tm_year) + ".QTA");
  ASSERT_TRUE(WriteFileBytes(quota, QuotaFileBytes({{slot, 9}})));

  auto send = [&] {
    const std::string request = "GET /?PhoneNumber=%2B4712345678&MMSText=Hello HTTP/1.1\r\nHost: gw\r\n\r\n";
    return DriveSendMessageText(request, "alice");
  };
  // One MMS counts twice: over the one message left today.
  std::string answer = send();
  EXPECT_EQ(answer.rfind("HTTP/1.1 503 Service Unavailable", 0), 0u) << answer;
  EXPECT_TRUE(relay.Requests().empty());
  EXPECT_EQ(LeftFiles(), std::vector<std::string>{}) << "a refused message leaves nothing in the store";

  ASSERT_TRUE(WriteFileBytes(quota, QuotaFileBytes({{slot, 0}})));
  answer = send();
  EXPECT_NE(answer.find("MMSMessageID=relay-msg-42"), std::string::npos) << answer;
  EXPECT_EQ(QuotaSlotOnDisk(quota, slot), 2u);
  ASSERT_EQ(relay.Requests().size(), 1u);
  EXPECT_NE(relay.Requests()[0].RequestLine().find("SubmitUser=alice"), std::string::npos);
}

// Notifications from the caller's text headers go through the built kestro.
class MmsNotifyPeers : public MmsRelay {};

TEST_F(MmsNotifyPeers, TextHeadersAreEncodedByKestro) {
  std::string datagram;
  unsigned sourcePort = 0;
  std::thread catcher([&] { datagram = CatchDatagram(&sourcePort); });
  usleep(100000);
  const std::string headers =
      "X-Mms-Message-Type%3A+m-notification-ind%0D%0AX-Mms-Transaction-ID%3A+0BADF00D%0D%0AX-Mms-Priority%3A+High%0D%0A"
      "X-SarvoMMS-Content-Location%3A+secret.txt%0D%0A";
  const std::string request = "GET /?PhoneNumber=127.0.0.2&MMSURL=http%3A%2F%2Fmms.example%2Fm%2F1&"
                              "MMSNotificationHeaders=" + headers + "&MMSURLValidate=No HTTP/1.1\r\nHost: gw\r\n"
                              "Authorization: Basic " + Base64EncodeString(std::string("localsystem:") + kPassword) +
                              "\r\n\r\n";
  const std::string page = DriveWebRequest(request);
  catcher.join();
  EXPECT_NE(page.find(" 200 "), std::string::npos) << page;
  EXPECT_EQ(sourcePort, 9200u);
  ASSERT_GT(datagram.size(), 4u);
  // After the push headers: kestro's m-notification-ind with the lines the gateway added.
  // The priority is the caller's own line, which only the encoder writes.
  const std::string expected[] = {std::string("\x8F\x82", 2), std::string("\x8C\x82", 2), std::string("\x98" "0BADF00D\x00", 10),
                                  std::string("\x8D\x90", 2), std::string("\x96(no subject)\x00", 14),
                                  std::string("\x88\x05\x81\x03\x09\x3A\x80", 7),
                                  std::string("\x83http://mms.example/m/1\x00", 24)};
  for (const std::string& field : expected) EXPECT_NE(datagram.find(field), std::string::npos) << HexOf(field);
  EXPECT_EQ(LeftFiles(), std::vector<std::string>{}) << "the text header file and the encoder's output are removed";
}

}  // namespace
