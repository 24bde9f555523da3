// The password-recovery page driven through the relay's request steps, with the gateway's URL
// interface played by an in-process HTTP peer: the form, the unknown number, the SMS text of
// the template, the confirmation, an unreachable gateway and the cancel button.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "foundation/mime/mime.h"
#include "relay/web/signup_pages.h"
#include "tests/support/relay_user_pages_folder.h"
#include "tests/support/scripted_http_peer.h"

namespace {

class PasswordRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    pages_.relay().Orlix("SystemTitle=Relay\r\n");
    RelayUserPagesFolder::AddUser("+447700900123", "ann", "Se&cret");
    pages_.GatewayAt(gateway_.port());
  }
  static std::string Post(const std::string& body) { return RelayUserPagesFolder::Request("POST", "/PASSWORD", body); }

  RelayUserPagesFolder pages_;
  ScriptedHttpPeer gateway_{[](const ScriptedRequest&) { return HttpAnswer(500, "refused"); }};
};

TEST_F(PasswordRecovery, FirstVisitShowsTheFormWithoutError) {
  const std::string answer = RelayUserPagesFolder::Request("GET", "/password");
  EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("action=\"/PASSWORD\""), std::string::npos);
  EXPECT_EQ(answer.find("class=\"error\""), std::string::npos);
  EXPECT_EQ(answer.find("@@"), std::string::npos);
}

TEST_F(PasswordRecovery, UnknownNumberIsShownWithTheErrorAfterTheDelay) {
  const std::string answer = Post("PhoneNumber=%2B447700900999&RecoverPassword=Send");
  EXPECT_NE(answer.find("Phone number not defined to system"), std::string::npos) << answer;
  EXPECT_NE(answer.find("value=\"+447700900999\""), std::string::npos);
  EXPECT_EQ(RelayUserPagesFolder::Delays().size(), 1u);
  EXPECT_TRUE(gateway_.Requests().empty());
}

TEST_F(PasswordRecovery, TheLoginGoesByGatewaySmsToTheAccountsPhone) {
  // The gateway's answer is not examined: an answer at all is a sent message.
  const std::string answer = Post("PhoneNumber=%2B447700900123&RecoverPassword.x=2");
  EXPECT_NE(answer.find("sent by SMS to <b>+447700900123</b>"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("Se&cret"), std::string::npos);
  ASSERT_EQ(gateway_.Requests().size(), 1u);
  const ScriptedRequest request = gateway_.Requests()[0];
  EXPECT_EQ(request.Target(),
            "/?PhoneNumber=%2B447700900123&Text=Relay%20Login%20--%20Username%3A%20ann%20%20Password%3A%20Se%26cret");
  EXPECT_EQ(request.Header("Authorization"), "Basic " + Base64EncodeString("localsystem:vokt"));

  pages_.relay().Orlix("SMSPasswordTemplate=@@password@@ for @@USERNAME@@\r\n");
  Post("PhoneNumber=%2B447700900123&RecoverPassword=Send");
  ASSERT_EQ(gateway_.Requests().size(), 2u);
  EXPECT_EQ(gateway_.Requests()[1].Target(), "/?PhoneNumber=%2B447700900123&Text=Se%26cret%20for%20ann");
}

TEST_F(PasswordRecovery, UnreachableGatewayAndCancel) {
  pages_.GatewayAt(1);
  std::string answer = Post("PhoneNumber=%2B447700900123&RecoverPassword=Send");
  EXPECT_NE(answer.find("Internal Error - Unable to connect to SMS Gateway to send message"), std::string::npos);
  EXPECT_NE(answer.find("value=\"+447700900123\""), std::string::npos);

  EXPECT_EQ(Post("RecoverPasswordCancel=Cancel&CancelRedirect=http%3A%2F%2Fshop.example%2F"),
            "HTTP/1.0 302 Redirect\r\nLocation: http://shop.example/\r\n\r\n");
  // Cancel without a place to go: the form again.
  answer = Post("RecoverPasswordCancel=Cancel&PhoneNumber=%2B44");
  EXPECT_NE(answer.find("value=\"+44\""), std::string::npos);

  // A phone is not flooded: past the hourly limit the page says so and sends nothing.
  pages_.relay().Orlix("SignUpCodesPerHour=1\r\n");
  ResetSignupStateForTest();
  pages_.GatewayAt(gateway_.port());
  Post("PhoneNumber=%2B447700900123&RecoverPassword=Send");
  answer = Post("PhoneNumber=%2B447700900123&RecoverPassword=Send");
  EXPECT_NE(answer.find("Too many requests for this phone number"), std::string::npos) << answer;
  EXPECT_EQ(gateway_.Requests().size(), 1u);

  std::filesystem::remove(pages_.ProgramFile("ORLIXSIGNUP/PASSWORD.HTM"));
  EXPECT_EQ(Post(""), "HTTP/1.0 404 File Not Found\r\n\r\n");
}

}  // namespace
