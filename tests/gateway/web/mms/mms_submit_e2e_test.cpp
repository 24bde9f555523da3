// test-labels: e2e
// An MMS sent through the URL interface of the built tollans: curl posts a text and a JPEG
// with the loop-back account, the built kestro encodes it, and a scripted HTTP peer in the
// relay's place answers with an m-send-conf; the test holds the relay's liveness lock, and
// releases it to see the refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/mms/mms_body_parts.h"
#include "platform/shm/shared_block.h"
#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"

namespace {

const std::string kJpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01 tiny jpeg \xFF\xD9", 25);

class MmsRelaySubmitEndToEnd : public ::testing::Test, public GatewayRun {
 protected:
  void TearDown() override { Finish(); }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(webPort_) + "/"; }
  bool WaitForWebPort() {
    return WaitUntil(kGatewayBindWaitMs, [&] {
      int status = 0;
      const std::string code =
          RunAndCapture({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "2", BaseUrl()}, &status);
      return status == 0 && code != "000";
    });
  }
  // The status code and the page of a form upload with the loop-back account.
  std::pair<std::string, std::string> PostMms(const std::string& name) {
    const std::string page = data_.File(name + ".page");
    const std::string code = RunAndCapture(
        {"curl", "-s", "--max-time", "60", "-u", "localsystem:vokt", "-F", "MMSText=Hello", "-F",
         "MMSFile=@" + data_.File("photo.jpg") + ";type=image/jpeg", "-o", page, "-w", "%{http_code}",
         BaseUrl() + "?PhoneNumber=%2B4712345678"});
    return {code, ReadTextFile(page)};
  }
};

TEST_F(MmsRelaySubmitEndToEnd, TextAndPictureReachTheRelayAsOneMms) {
  const std::string confirmation = std::string("\x8C\x81\x98T1\x00\x8D\x92\x92\x80", 10) +
                                   std::string("\x8B" "relay-msg-42\x00", 14);
  ScriptedHttpPeer relay({HttpAnswer(200, confirmation, "X-SarvoSMS-RecipInfo: +4712345678 accepted\r\n", "HTTP/1.0")});
  ASSERT_TRUE(relay.ok());
  ASSERT_TRUE(WriteTextFile(data_.File("photo.jpg"), kJpeg));
  ASSERT_NO_FATAL_FAILURE(WriteSettings());
  ASSERT_TRUE(WriteTextFile(data_.File("ORLIX.INI"), "[ORLIX]\r\nWebPortDynamic=" + std::to_string(relay.port()) + "\r\n"));
  SharedBlock relayBlock;
  ASSERT_EQ(relayBlock.Claim("SARVO_ORLIX_ShMem", data_.path()), SharedBlockClaim::kClaimed);
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  ASSERT_TRUE(WaitForWebPort()) << Diagnostics();

  const auto [code, page] = PostMms("sent");
  EXPECT_EQ(code, "200") << page << Diagnostics();
  EXPECT_NE(page.find("MMSMessageID=relay-msg-42"), std::string::npos) << page << Diagnostics();
  EXPECT_NE(page.find("+4712345678 accepted"), std::string::npos) << page;
  ASSERT_EQ(relay.Requests().size(), 1u) << Diagnostics();
  const std::string body = relay.Requests()[0].Body();
  ASSERT_GE(body.size(), 2u);
  EXPECT_EQ(body.substr(0, 2), std::string("\x8C\x80", 2)) << "an m-send-req";
  const std::vector<MmsBodyPart> parts = ReadMMSBodyParts(reinterpret_cast<const unsigned char*>(body.data()), body.size());
  std::vector<std::string> types;
  for (const MmsBodyPart& part : parts) types.push_back(part.contentType);
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"application/smil", "image/jpeg", "text/plain"}));

  relayBlock.Release();
  const auto [refusedCode, refused] = PostMms("refused");
  EXPECT_EQ(refusedCode, "500") << refused;
  EXPECT_NE(refused.find("ORLIX Service Not Active"), std::string::npos) << refused;
  EXPECT_EQ(relay.Requests().size(), 1u);
  StopGateway();
  RemoveSharedBlock("SARVO_ORLIX_ShMem", data_.path());
}

}  // namespace
