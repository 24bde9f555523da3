// The user portal driven through the relay's request steps, with the gateway's URL interface
// played by an in-process HTTP peer that records each query: login by number or alias, the
// pages' tokens, the operator blocks of an Operators.ini fixture, OTA settings, test SMS and
// MMS, and account changes (a new number only after its code).
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/http/client/gateway_loopback.h"
#include "foundation/mime/mime.h"
#include "foundation/text/templates.h"
#include "platform/orlixdll/orlix_users.h"
#include "relay/web/mm1_submit.h"
#include "relay/web/signup_pages.h"
#include "relay/web/user_portal.h"
#include "tests/support/relay_user_pages_folder.h"
#include "tests/support/scripted_http_peer.h"

namespace {

namespace fs = std::filesystem;

constexpr char kAnn[] = "+447700900123";
constexpr char kLoginRequired[] =
    "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"ORLIX User Settings\"\r\n"
    "Content-Type: text/html\r\n\r\n<HTML><BODY>\r\n"
    "Forgot your password?  Click <a href=\"/password\">here</a>.\r\n</BODY></HTML>\r\n";

class UserPortal : public ::testing::Test {
 protected:
  void SetUp() override {
    pages_.relay().Orlix("SystemTitle=Relay\r\nDomainName=mms.example\r\n");
    RelayUserPagesFolder::AddUser(kAnn, "ann", "Secret", "Ann <Lee>");
    pages_.GatewayAt(gateway_.port());
  }

  std::string Get(const std::string& path, const std::string& user = "ann", const std::string& password = "Secret") {
    return RelayUserPagesFolder::Request("GET", path, "", user, password);
  }
  std::string Post(const std::string& path, const std::string& body, const std::string& user = "ann",
                   const std::string& password = "Secret") {
    return RelayUserPagesFolder::Request("POST", path, body, user, password);
  }
  // The queries the gateway received.
  std::vector<std::string> Queries() {
    std::vector<std::string> targets;
    for (const ScriptedRequest& request : gateway_.Requests()) {
      EXPECT_EQ(request.Header("Authorization"), "Basic " + Base64EncodeString("localsystem:vokt"));
      targets.push_back(request.Target());
    }
    return targets;
  }

  RelayUserPagesFolder pages_;
  ScriptedHttpPeer gateway_{[](const ScriptedRequest&) { return HttpAnswer(200, "OK"); }};
};

TEST_F(UserPortal, LoginByNumberOrAliasWithTheStoredPassword) {
  RelayUserPagesFolder::AddUser("+447700900555", "pending", kAutoProvisionMarker);
  struct Case {
    const char* user;
    const char* password;
    const char* shown;  // the user name the page shows; null: refused
  } cases[] = {
      {"ann", "Secret", "ann"},        {kAnn, "Secret", "ann"},
      {"ANN", "Secret", "ANN"},        {"", "", nullptr},
      {"ann", "secret", nullptr},      {kAnn, "SECRET", nullptr},  // the password exactly
      {"ann", "wrong", nullptr},       {"ann", "", nullptr},
      {"+447700900999", "secret", nullptr}, {"pending", kAutoProvisionMarker, nullptr},
      {"+447700900555", kAutoProvisionMarker, nullptr},
  };
  for (const Case& c : cases) {
    const std::string answer = Get("/USER", c.user, c.password);
    SCOPED_TRACE(std::string(c.user) + ":" + c.password);
    if (c.shown != nullptr) {
      EXPECT_NE(answer.find("HTTP/1.0 200 OK"), std::string::npos) << answer;
      // The shown user name is the alias however the user logged in; tokens are escaped.
      EXPECT_NE(answer.find("<b id=\"username\">" + std::string(c.shown) + "</b> (<span id=\"mail\">" +
                            std::string(c.shown) + "&#64;mms.example</span>)"),
                std::string::npos)
          << answer;
      EXPECT_NE(answer.find("Ann &lt;Lee&gt;"), std::string::npos);
    } else {
      EXPECT_EQ(answer, kLoginRequired);
    }
  }
  // Each refused name waited the delay; an empty login did not.
  EXPECT_EQ(RelayUserPagesFolder::Delays().size(), 7u);
}

// The account's mail address on its page has a domain even where DomainName is not set: the
// relay's host name, else the default one.
TEST_F(UserPortal, TheMailAddressShownHasADomain) {
  const struct {
    const char* orlix;
    const char* shown;
  } cases[] = {
      {"DomainName=mms.example\r\nHostName=relay.example\r\n", "ann&#64;mms.example<"},
      {"HostName=relay.example\r\n", "ann&#64;relay.example<"},
      {"", "ann&#64;sarvosms<"},
  };
  for (const auto& c : cases) {
    pages_.relay().Orlix(c.orlix);
    const std::string answer = Get("/USER");
    EXPECT_NE(answer.find(c.shown), std::string::npos) << c.orlix << "\n" << answer;
  }
}

TEST_F(UserPortal, CrossSiteRequestsAreRefused) {
  const std::string good = RelayUserPagesFolder::Request("POST", "/USER", "UserOption=UserTestSMS", "ann", "Secret",
                                                         "Host: relay.example\r\nOrigin: http://relay.example\r\n");
  EXPECT_NE(good.find("SMS Message Submitted"), std::string::npos) << good;
  const std::string bad = RelayUserPagesFolder::Request("POST", "/USER", "UserOption=UserTestSMS", "ann", "Secret",
                                                        "Host: relay.example\r\nOrigin: http://evil.example\r\n");
  EXPECT_NE(bad.find("403"), std::string::npos) << bad;
  EXPECT_EQ(Queries().size(), 1u);
}

TEST_F(UserPortal, TestMessagesGoToTheOwnNumberOnceInARow) {
  std::string answer = Post("/USER", "UserOption=UserTestSMS&TestSMS=");
  EXPECT_NE(answer.find("SMS Message Submitted"), std::string::npos) << answer;
  answer = Post("/USER", "UserOption=UserTestSMS&TestSMS=again");
  EXPECT_NE(answer.find("Duplicate request ignored"), std::string::npos);
  RelayUserPagesFolder::AddUser("+447700900200", "bob", "pw");
  Post("/USER", "UserOption=UserTestSMS&TestSMS=hi+there", "bob", "pw");
  Post("/USER", "UserOption=UserTestSMS&TestSMS=hi", "ann", "Secret");

  // The MMS content is the operator's only; the form's URL is never used.
  answer = Post("/USER", "UserOption=UserTestMMS&TestMMSURL=http%3A%2F%2F127.0.0.1%2Fstore");
  EXPECT_NE(answer.find("Internal Error - MMSURL not configured"), std::string::npos);
  pages_.relay().Orlix("TestMMSURL=http://content.example/test.mms\r\n");
  ResetUserPortalStateForTest();
  answer = Post("/USER", "UserOption=UserTestMMS&TestMMSURL=http%3A%2F%2F127.0.0.1%2Fstore");
  EXPECT_NE(answer.find("MMS Message Submitted"), std::string::npos);

  EXPECT_EQ(Queries(), std::vector<std::string>({
                           "/?PhoneNumber=%2B447700900123&Text=Hello%20ann%2C%20this%20is%20a%20test%20message.",
                           "/?PhoneNumber=%2B447700900200&Text=hi%20there",
                           "/?PhoneNumber=%2B447700900123&Text=hi",
                           "/?PhoneNumber=%2B447700900123&MMSURL=http%3A//content.example/test.mms",
                       }));
}

// The forms of a page, each from "<form" to "</form>".
std::vector<std::string> PageForms(const std::string& page) {
  std::vector<std::string> forms;
  for (size_t at = page.find("<form"); at != std::string::npos; at = page.find("<form", at + 1)) {
    forms.push_back(page.substr(at, page.find("</form>", at) - at));
  }
  return forms;
}

// The home page offers a test MMS only when the operator set its content; Enter in a field
// submits the field's own form, whose first button is that field's.
TEST_F(UserPortal, HomePageOffersTheTestMmsOnlyWithContentAndEnterSendsTheFieldsForm) {
  for (const bool configured : {false, true}) {
    pages_.relay().Orlix(configured ? "TestMMSURL=http://content.example/test.mms\r\n" : "");
    const std::string page = Get("/USER");
    EXPECT_EQ(page.find("Send a test MMS") != std::string::npos, configured) << page;
    const std::vector<std::string> forms = PageForms(page);
    bool found = false;
    for (const std::string& form : forms) {
      if (form.find("id=\"TestSMS\"") == std::string::npos) continue;
      found = true;
      const size_t firstButton = form.find("type=\"submit\"");
      ASSERT_NE(firstButton, std::string::npos) << form;
      const std::string testSms = "type=\"submit\" name=\"UserOption\" value=\"UserTestSMS\"";
      EXPECT_EQ(form.substr(firstButton, testSms.size()), testSms) << form;
    }
    EXPECT_TRUE(found) << page;
  }
}

TEST_F(UserPortal, GatewayThatCannotBeReachedIsReported) {
  pages_.GatewayAt(1);
  std::string answer = Post("/USER", "UserOption=UserTestSMS");
  EXPECT_NE(answer.find("Internal Error - Unable to connect to SMS Gateway to send message"), std::string::npos);
  // The memory keeps the number, so an immediate retry is a duplicate.
  answer = Post("/USER", "UserOption=UserTestSMS");
  EXPECT_NE(answer.find("Duplicate request ignored"), std::string::npos);
  answer = Get("/USER/PHONE/OTA?OTA_BEARER=GPRS");
  EXPECT_NE(answer.find("Internal Error - Unable to connect to SMS Gateway to send settings"), std::string::npos);
}

TEST_F(UserPortal, OtaSettingsCarryOnlyOtaParametersToTheOwnNumber) {
  EXPECT_EQ(PortalOtaQuery("PhoneNumber=%2B19995550000&OTA_BEARER=GPRS&Text=spam&otaoma_napdef_name=x&"
                           "phonenumber=1&OTA_PROXY=10.0.0.1&MMSURL=http%3A%2F%2Fa&OMAOTA=1",
                           kAnn),
            "?PhoneNumber=%2B447700900123&OTA_BEARER=GPRS&otaoma_napdef_name=x&OTA_PROXY=10.0.0.1&OMAOTA=1");
  const std::string answer = Get("/USER/PHONE/OTA?PhoneNumber=%2B19995550000&OTA_BEARER=GPRS&OTA_NAME=Tele");
  EXPECT_NE(answer.find("The settings have been sent to your phone"), std::string::npos) << answer;
  EXPECT_EQ(Queries(), std::vector<std::string>({"/?PhoneNumber=%2B447700900123&OTA_BEARER=GPRS&OTA_NAME=Tele"}));
  // Without a query there is nothing to send: the settings page.
  EXPECT_NE(Get("/USER/PHONE/OTA").find("id=\"manual\""), std::string::npos);
}

TEST_F(UserPortal, OperatorBlocksFollowThePrefixRules) {
  EXPECT_TRUE(OperatorSectionApplies("+44 - Tele A", kAnn));
  EXPECT_TRUE(OperatorSectionApplies("+447700", kAnn));
  EXPECT_FALSE(OperatorSectionApplies("+1 - US", kAnn));
  EXPECT_FALSE(OperatorSectionApplies(" - nothing", kAnn));
  EXPECT_FALSE(OperatorSectionApplies("", kAnn));

  ASSERT_TRUE(WriteTextFile(pages_.ProgramFile("ORLIXUSER/Operators.ini"),
                            "[+44 - Tele A]\r\nCountry=UK\r\nOperator=Tele <A>\r\nOTA_BEARER=GPRS\r\n"
                            "OTA_GPRS_ACCESSPOINTNAME=@@internet@@\r\nOTA_PROXY=10.0.0.1\r\n"
                            "[+1 - US]\r\nCountry=US\r\nOperator=Far\r\n"
                            "[+4477 - Tele B]\r\nCountry=UK\r\nOperator=Tele B\r\nOTA_BEARER=csd\r\n"));
  std::string answer = Get("/USER/PHONE");
  const size_t a = answer.find("<h2>Tele &lt;A&gt; (UK)</h2>");
  const size_t b = answer.find("<h2>Tele B (UK)</h2>");
  ASSERT_NE(a, std::string::npos) << answer;
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_EQ(answer.find("Far"), std::string::npos);
  // Fixed values are hidden fields, "@@default@@" values editable fields with their default.
  EXPECT_NE(answer.find("<input type=\"hidden\" name=\"OTA_PROXY\" value=\"10.0.0.1\">"), std::string::npos);
  EXPECT_NE(answer.find("<input type=\"hidden\" name=\"Country\" value=\"UK\">"), std::string::npos);
  EXPECT_NE(answer.find("<label>OTA_GPRS_ACCESSPOINTNAME <input type=\"text\" name=\"OTA_GPRS_ACCESSPOINTNAME\" "
                        "value=\"internet\"></label>"),
            std::string::npos)
      << answer;
  EXPECT_EQ(answer.find("@@"), std::string::npos);

  // The manual page shows the GPRS operators only, with the defaults of missing keys.
  answer = Get("/USER/PHONE/MANUAL");
  EXPECT_NE(answer.find("Tele &lt;A&gt;"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("Tele B"), std::string::npos);
  EXPECT_NE(answer.find("<td>Access point</td><td>internet</td>"), std::string::npos);
  EXPECT_NE(answer.find("<td>User name</td><td>(blank)</td>"), std::string::npos);
  EXPECT_NE(answer.find("<td>WAP gateway</td><td>10.0.0.1</td>"), std::string::npos);

  // No applicable operator: no block at all.
  ASSERT_TRUE(WriteTextFile(pages_.ProgramFile("ORLIXUSER/Operators.ini"), "[+1 - US]\r\nOperator=Far\r\n"));
  IniDropCache(pages_.ProgramFile("ORLIXUSER/Operators.ini"));
  answer = Get("/USER/PHONE");
  EXPECT_EQ(answer.find("class=\"operator\""), std::string::npos);
  EXPECT_NE(answer.find("id=\"manual\""), std::string::npos);
}

TEST_F(UserPortal, SavingChecksTheValuesAndRedirectsWithoutCredentials) {
  RelayUserPagesFolder::AddUser("+447700900200", "bob", "pw");
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {"NewPhoneNumber=&Alias=ann", "Phone number and alias names are required"},
      {"NewPhoneNumber=%2B447700900123&Alias=ann&Password=a&ConfirmPassword=b", "Password fields do not match"},
      {"NewPhoneNumber=%2B447700900123&Alias=ann&Password=a&ConfirmPassword=A", "Password fields do not match"},
      {"NewPhoneNumber=%2B447700900200&Alias=ann", "Phone number already defined"},
      {"NewPhoneNumber=..%2F..%2Fetc&Alias=ann", "Invalid format for phone number"},
      {"NewPhoneNumber=%2B447700900123&Alias=BOB", "Alias BOB already in use by +447700900200"},
      {"NewPhoneNumber=%2B447700900123&Alias=a%0Ab", "MMS E-Mail Account name must be at most 50 characters"},
  };
  for (const Case& c : cases) {
    const std::string answer = Post("/USER/EDIT", std::string(c.body) + "&SaveUser=Save");
    EXPECT_NE(answer.find(c.error), std::string::npos) << c.body << "\n" << answer;
  }
  EXPECT_EQ(RelayUserPagesFolder::UserField(kAnn, kOrlixAliasOffset, kOrlixAliasSize), "ann");

  // The edit page never carries the password.
  std::string answer = Post("/USER", "UserOption=UserEdit");
  EXPECT_NE(answer.find("value=\"Ann &lt;Lee&gt;\""), std::string::npos) << answer;
  EXPECT_EQ(answer.find("Secret"), std::string::npos);

  // The full name alone changes; empty password fields keep the password.
  answer = Post("/USER/EDIT", "NewPhoneNumber=%2B447700900123&Alias=ann&Password=&ConfirmPassword=&FullName=Ann+Lee&"
                              "SaveUser=Save");
  EXPECT_EQ(answer, "HTTP/1.0 302 Redirect\r\nLocation: http://relay.example/USER\r\n\r\n");
  EXPECT_EQ(RelayUserPagesFolder::UserField(kAnn, kOrlixFullNameOffset, kOrlixFullNameSize), "Ann Lee");
  EXPECT_EQ(RelayUserPagesFolder::UserField(kAnn, kOrlixPasswordOffset, kOrlixPasswordSize), "Secret");

  // A new alias and password; the old alias is gone.
  Post("/USER/EDIT", "NewPhoneNumber=%2B447700900123&Alias=annie&Password=New&ConfirmPassword=New&FullName=Ann&"
                     "SaveUser.x=4");
  char owner[kOrlixPhoneNumberSize] = "";
  EXPECT_EQ(ORLIXFindAlias("ann", owner), 0);
  EXPECT_EQ(ORLIXFindAlias("annie", owner), 1);
  EXPECT_EQ(Get("/USER", "annie", "New").find("200 OK"), 9u);

  // Cancel, or no save button: the home page, nothing changed.
  answer = Post("/USER/EDIT", "NewPhoneNumber=%2B447700900123&Alias=x&EditUserCancel=Cancel&SaveUser=Save", "annie",
                "New");
  EXPECT_NE(answer.find("id=\"username\""), std::string::npos);
  EXPECT_EQ(RelayUserPagesFolder::UserField(kAnn, kOrlixAliasOffset, kOrlixAliasSize), "annie");
}

TEST_F(UserPortal, NewNumberNeedsTheCodeSentToIt) {
  const std::string move = "NewPhoneNumber=%2B447700900777&Alias=ann&FullName=Ann&SaveUser=Save";
  std::string answer = Post("/USER/EDIT", move);
  EXPECT_NE(answer.find("An authorisation code has been sent to +447700900777"), std::string::npos) << answer;
  ASSERT_TRUE(fs::exists(pages_.File("Q")));
  unsigned files = 0;
  for (const auto& entry : fs::directory_iterator(pages_.File("Q"))) {
    ++files;
    EXPECT_EQ(IniGetStringUncached(entry.path().string(), "SMS", "PhoneNumber", ""), "+447700900777");
  }
  EXPECT_EQ(files, 1u);
  EXPECT_NE(RelayUserPagesFolder::UserField(kAnn, kOrlixAliasOffset, kOrlixAliasSize), "");

  const std::string code = ComputeSignupAuthCode("+447700900777");
  answer = Post("/USER/EDIT", move + "&AuthCode=" + (code == "AAAA" ? "BBBB" : "AAAA"));
  EXPECT_NE(answer.find("Invalid authorisation code.  Please re-enter"), std::string::npos);
  EXPECT_EQ(RelayUserPagesFolder::Delays().size(), 1u);

  answer = Post("/USER/EDIT", move + "&AuthCode=" + code);
  EXPECT_EQ(answer, "HTTP/1.0 302 Redirect\r\nLocation: http://relay.example/USER\r\n\r\n");
  EXPECT_EQ(RelayUserPagesFolder::UserField(kAnn, kOrlixAliasOffset, kOrlixAliasSize), "");
  EXPECT_EQ(RelayUserPagesFolder::UserField("+447700900777", kOrlixPasswordOffset, kOrlixPasswordSize), "Secret");
  char owner[kOrlixPhoneNumberSize] = "";
  ASSERT_EQ(ORLIXFindAlias("ann", owner), 1);
  EXPECT_STREQ(owner, "+447700900777");
}

TEST_F(UserPortal, WrongCodesForANewNumberAreCountedAndEndTheCodesUse) {
  pages_.relay().Orlix("SystemTitle=Relay\r\nDomainName=mms.example\r\nSignUpWrongCodesPerHour=3\r\n");
  const std::string move = "NewPhoneNumber=%2B447700900777&Alias=ann&FullName=Ann&SaveUser=Save";
  Post("/USER/EDIT", move);
  const std::string code = ComputeSignupAuthCode("+447700900777");
  const std::string wrong = code == "AAAA" ? "BBBB" : "AAAA";
  // Each request logs the account in again; that forgets nothing of the wrong codes.
  for (int i = 0; i < 3; ++i) {
    const std::string answer = Post("/USER/EDIT", move + "&AuthCode=" + wrong);
    EXPECT_NE(answer.find("Invalid authorisation code.  Please re-enter"), std::string::npos) << i;
  }
  EXPECT_EQ(RelayUserPagesFolder::Delays(), (std::vector<uint32_t>{1000, 2000, 3000}));
  // After them even the right code is not looked at within the hour.
  const std::string answer = Post("/USER/EDIT", move + "&AuthCode=" + code);
  EXPECT_NE(answer.find("Too many attempts.  Please try again in an hour"), std::string::npos) << answer;
  EXPECT_EQ(RelayUserPagesFolder::UserField("+447700900777", kOrlixAliasOffset, kOrlixAliasSize), "");
  EXPECT_EQ(RelayUserPagesFolder::UserField(kAnn, kOrlixAliasOffset, kOrlixAliasSize), "ann");
}

TEST_F(UserPortal, GatewayIsReachedAtItsConfiguredAddressAndPort) {
  struct Case {
    const char* tollan;
    const char* url;
  } cases[] = {
      {"", "http://localsystem:vokt@127.0.0.1:8800/?x"},
      {"WebPort=0\r\n", "http://localsystem:vokt@127.0.0.1:8800/?x"},
      {"IPAddress=10.1.2.3\r\nWebPort=9000\r\n", "http://localsystem:vokt@10.1.2.3:9000/?x"},
      {"IPAddress=evil.example/path\r\n", "http://localsystem:vokt@127.0.0.1:8800/?x"},
      {"IPAddress=a@evil.example\r\n", "http://localsystem:vokt@127.0.0.1:8800/?x"},
      {"IPAddress=a b\r\nLocalSystemPassword=own\r\n", "http://localsystem:own@127.0.0.1:8800/?x"},
  };
  for (const Case& c : cases) {
    pages_.Tollan(c.tollan);
    EXPECT_EQ(GatewayAddressLoopbackUrl("?x"), c.url) << c.tollan;
  }
}

TEST_F(UserPortal, ExitAndStaticFiles) {
  EXPECT_EQ(Post("/USER", "UserExit=Log+out&CancelRedirect=http%3A%2F%2Fshop.example%2F"),
            "HTTP/1.0 302 Redirect\r\nLocation: http://shop.example/\r\n\r\n");
  EXPECT_NE(Post("/USER/PHONE", "UserPhoneExit.x=1").find("id=\"username\""), std::string::npos);
  const std::string css = ReadTextFile(pages_.ProgramFile("ORLIXUSER/sarvo.css"));
  EXPECT_EQ(Get("/user/Sarvo.css"), "HTTP/1.0 200 OK\r\nContent-Type: text/css\r\nContent-Length: " +
                                        std::to_string(css.size()) + "\r\n\r\n" + css);
  EXPECT_EQ(Get("/USER/..%2F..%2FORLIX.INI"), "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  // Static files need the login too.
  EXPECT_EQ(Get("/USER/sarvo.css", "ann", "nope"), kLoginRequired);
  fs::remove(pages_.ProgramFile("ORLIXUSER/EDITACCOUNT.HTM"));
  EXPECT_EQ(Post("/USER", "UserOption=UserEdit"), "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
