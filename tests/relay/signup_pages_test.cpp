// The sign-up pages driven through the relay's request steps: the code (keyed, four letters,
// any case), the phone number checks, the code SMS files in the gateway's queue (read back as
// INI text), the account step's checks and the re-check of the number, the redirect without
// credentials, cancel buttons and static files.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log/activity_logs.h"
#include "foundation/log/event_log.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/orlixdll/orlix_users.h"
#include "relay/web/mm1_submit.h"
#include "relay/web/signup_pages.h"
#include "tests/support/relay_user_pages_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr char kNumber[] = "+447700900123";

class Signup : public ::testing::Test {
 protected:
  void SetUp() override {
    pages_.relay().Orlix("SystemTitle=Relay\r\n");
    // The activity log stays open on the folder of the test that wrote first: this test's
    // lines go to this test's folder.
    CloseActivityLog();
  }

  std::string Post(const std::string& path, const std::string& body, const std::string& headers = "Host: relay.example\r\n") {
    return RelayUserPagesFolder::Request("POST", path, body, "", "", headers);
  }
  std::string PostFrom(const std::string& peer, const std::string& path, const std::string& body) {
    return RelayUserPagesFolder::Request("POST", path, body, "", "", "Host: relay.example\r\n", peer);
  }
  // Asks for a code SMS to the number (as "%2B..." in a form).
  void SendCode(const std::string& formNumber) {
    ASSERT_NE(Post("/SIGNUP", "PhoneNumber=" + formNumber).find("/SIGNUP/AUTHCODE"), std::string::npos);
  }
  std::string Get(const std::string& path) { return RelayUserPagesFolder::Request("GET", path); }

  // The code SMS files in the gateway's queue folder, oldest name first.
  std::vector<std::string> CodeFiles() {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(pages_.File("Q"), error)) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
  }
  static std::string Key(const std::string& file, const char* key) {
    return IniGetStringUncached(file, "SMS", key, "<absent>");
  }

  RelayUserPagesFolder pages_;
};

TEST_F(Signup, CodeIsFourLettersKeyedByTheInstallationAndComparedWithoutCase) {
  SendCode("%2B447700900123");
  const std::string code = ComputeSignupAuthCode(kNumber);
  ASSERT_EQ(code.size(), 4u);
  for (char c : code) EXPECT_TRUE(c >= 'A' && c <= 'Z') << code;
  EXPECT_EQ(ComputeSignupAuthCode(kNumber), code);
  std::string lower = code;
  for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
  EXPECT_TRUE(IsSignupAuthCode(kNumber, lower));
  EXPECT_FALSE(IsSignupAuthCode(kNumber, ""));
  EXPECT_FALSE(IsSignupAuthCode("", code));

  // The key is private to the installation: owner-only, and another installation's key gives
  // other codes (a handful of numbers so one chance match cannot pass).
  struct stat info {};
  ASSERT_EQ(stat(pages_.File("PRIVATE/SIGNUP.KEY").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::vector<std::string> before;
  for (int i = 0; i < 5; ++i) before.push_back(ComputeSignupAuthCode("+4477009000" + std::to_string(10 + i)));
  fs::remove(pages_.File("PRIVATE/SIGNUP.KEY"));
  ResetSignupStateForTest();
  std::vector<std::string> after;
  for (int i = 0; i < 5; ++i) after.push_back(ComputeSignupAuthCode("+4477009000" + std::to_string(10 + i)));
  EXPECT_NE(before, after);
}

TEST_F(Signup, PhoneNumberStepRefusesBadAndTakenNumbers) {
  RelayUserPagesFolder::AddUser("+447700900001", "taken", "pw");
  RelayUserPagesFolder::AddUser("+447700900002", "", kAutoProvisionMarker);
  const std::string format = "Invalid format for phone number, please use international format";
  struct Case {
    const char* number;
    const char* error;  // "" when the code page follows
  } cases[] = {
      {"", "Please enter your phone number"},
      {"%2B0447700900123", format.c_str()},
      {"%2B44+7700900123", format.c_str()},
      {"%2B4477009OO123", format.c_str()},
      {"447700900123", format.c_str()},
      {"%2B", format.c_str()},
      {"%2B447700900001", "Phone number is already registered to this system"},
      {"%2B123456789012345678901234567890123456789012345678901", format.c_str()},  // longer than a record keeps
      {"%2B447700900002", ""},  // auto-provisioned, waiting for its owner
      {"%2B12125551210", ""},
  };
  for (const Case& c : cases) {
    const std::string answer = Post("/SIGNUP", std::string("PhoneNumber=") + c.number + "&SignUpNext=Next");
    SCOPED_TRACE(c.number);
    ASSERT_NE(answer.find("200 OK"), std::string::npos) << answer;
    if (*c.error != '\0') {
      EXPECT_NE(answer.find(c.error), std::string::npos) << answer;
      EXPECT_NE(answer.find("<title>Relay sign-up</title>"), std::string::npos);
    } else {
      EXPECT_NE(answer.find("/SIGNUP/AUTHCODE"), std::string::npos) << answer;
      EXPECT_EQ(answer.find("class=\"error\""), std::string::npos) << answer;
    }
  }
  EXPECT_EQ(CodeFiles().size(), 2u);
}

TEST_F(Signup, CodeSmsIsAGatewayMessageFileSentOnceInARow) {
  Post("/SIGNUP", "PhoneNumber=%2B447700900123");
  Post("/SIGNUP", "PhoneNumber=%2B447700900123");
  std::vector<std::string> files = CodeFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Key(files[0], "SubmittedBy"), "SYSTEM - MMS SignUpAuth");
  EXPECT_EQ(Key(files[0], "PhoneNumber"), kNumber);
  EXPECT_EQ(Key(files[0], "Data"),
            "Your authorization code for Relay sign-up is " + ComputeSignupAuthCode(kNumber));
  EXPECT_EQ(fs::path(files[0]).extension(), ".req");
  // The relay's activity log names the visitor's address, the number and the file.
  std::string log;
  for (const auto& entry : fs::directory_iterator(pages_.File("LOGS"))) {
    if (entry.path().filename().string().rfind("ORLIX-", 0) == 0) log += ReadTextFile(entry.path().string());
  }
  EXPECT_NE(log.find(",MMSSignUpAuth,127.0.0.1,,+447700900123,," + fs::path(files[0]).filename().string()),
            std::string::npos)
      << log;

  Post("/SIGNUP", "PhoneNumber=%2B447700900124");
  Post("/SIGNUP", "PhoneNumber=%2B447700900123");
  EXPECT_EQ(CodeFiles().size(), 3u);
}

// Without a SystemTitle of its own the code SMS names the service, never "for  sign-up".
TEST_F(Signup, CodeSmsNamesTheServiceWithoutASystemTitle) {
  pages_.relay().Orlix("");
  Post("/SIGNUP", "PhoneNumber=%2B447700900123");
  const std::vector<std::string> files = CodeFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Key(files[0], "Data"), "Your authorization code for SarvoSMS sign-up is " + ComputeSignupAuthCode(kNumber));
}

TEST_F(Signup, CodeSmsNeedsTheCodeTokenAndKeepsToTheHourlyLimit) {
  pages_.relay().Orlix("SMSAuthCodeTemplate=Welcome to @@SystemTitle@@\r\n");
  const std::string answer = Post("/SIGNUP", "PhoneNumber=%2B447700900123");
  EXPECT_NE(answer.find("/SIGNUP/AUTHCODE"), std::string::npos);
  EXPECT_TRUE(CodeFiles().empty());

  // Alternating numbers get past the last-number memory, not past the limit per visitor;
  // an hour later the visitor may ask again.
  ManualClock clock;
  InstallClock(&clock);
  pages_.relay().Orlix("SignUpCodesPerHour=2\r\nSMSAuthCodeTemplate=code @@authcode@@\r\n");
  ResetSignupStateForTest();
  for (const char* number : {"%2B447700900201", "%2B447700900202", "%2B447700900203"}) {
    Post("/SIGNUP", std::string("PhoneNumber=") + number);
    clock.AdvanceMs(60000);
  }
  EXPECT_EQ(CodeFiles().size(), 2u);
  clock.AdvanceMs(3600000 - 3 * 60000);
  Post("/SIGNUP", "PhoneNumber=%2B447700900204");
  InstallClock(nullptr);
  ASSERT_EQ(CodeFiles().size(), 3u);
  EXPECT_EQ(Key(CodeFiles()[0], "Data").substr(0, 5), "code ");
}

TEST_F(Signup, CodeSmsKeepToTheHourlyLimitOfAllVisitorsTogether) {
  // Twenty addresses, five numbers each, within the limit per visitor and per number: the
  // limit of all together holds, and the visitors of one IPv6 /64 are one visitor.
  ManualClock clock;
  InstallClock(&clock);
  SetEventSyslogForTest(false);  // the operator hears of the limit in the event log
  pages_.relay().Orlix("SignUpCodesPerHour=5\r\nSignUpCodesPerHourTotal=12\r\nSMSAuthCodeTemplate=code @@authcode@@\r\n");
  ResetSignupStateForTest();
  int number = 300;
  for (int visitor = 1; visitor <= 20; ++visitor) {
    for (int i = 0; i < 5; ++i) PostFrom("192.0.2." + std::to_string(visitor), "/SIGNUP", "PhoneNumber=%2B447700900" + std::to_string(number++));
  }
  EXPECT_EQ(CodeFiles().size(), 12u);
  clock.AdvanceMs(3600000);
  for (int host = 1; host <= 7; ++host) {
    PostFrom("2001:db8:7:7::" + std::to_string(host), "/SIGNUP", "PhoneNumber=%2B447700900" + std::to_string(number++));
  }
  InstallClock(nullptr);
  SetEventSyslogForTest(true);
  EXPECT_EQ(CodeFiles().size(), 17u);
}

TEST_F(Signup, CodeStepTakesTheCodeInAnyCaseAndDelaysWrongOnes) {
  SendCode("%2B447700900123");
  std::string code = ComputeSignupAuthCode(kNumber);
  std::string answer = Post("/SIGNUP/AUTHCODE", "PhoneNumber=%2B447700900123&AuthCode=");
  EXPECT_NE(answer.find("Please enter your authorisation code"), std::string::npos);
  EXPECT_TRUE(RelayUserPagesFolder::Delays().empty());

  const std::string wrong = code == "AAAA" ? "BBBB" : "AAAA";
  answer = Post("/SIGNUP/AUTHCODE", "PhoneNumber=%2B447700900123&AuthCode=" + wrong);
  EXPECT_NE(answer.find("Invalid authorisation code.  Please re-enter"), std::string::npos);
  EXPECT_EQ(RelayUserPagesFolder::Delays(), std::vector<uint32_t>({1000}));

  for (char& c : code) c = static_cast<char>(c - 'A' + 'a');
  answer = Post("/SIGNUP/AUTHCODE", "PhoneNumber=%2B447700900123&AuthCode=" + code);
  EXPECT_NE(answer.find("action=\"/SIGNUP/ACCOUNT\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("name=\"AuthCode\" value=\"" + code + "\""), std::string::npos);
}

TEST_F(Signup, AccountStepChecksThenCreatesTheAccount) {
  RelayUserPagesFolder::AddUser("+447700900001", "bob", "pw");
  SendCode("%2B447700900123");
  const std::string base = "PhoneNumber=%2B447700900123&AuthCode=" + ComputeSignupAuthCode(kNumber);
  struct Case {
    const char* fields;
    const char* error;
  } cases[] = {
      {"&EMailAlias=ann&Password1=a&Password2=b", "Password fields do not match."},
      {"&EMailAlias=ann&Password1=Secret&Password2=secret", "Password fields do not match."},
      {"&EMailAlias=ann&Password1=&Password2=", "Password is required"},
      {"&EMailAlias=&Password1=a&Password2=a", "MMS E-Mail Account name is required"},
      {"&EMailAlias=BOB&Password1=a&Password2=a", "E-Mail Account BOB is already in use"},
      // A value holding a token is shown as typed, not expanded.
      {"&EMailAlias=%40%40SystemTitle%40%40&Password1=a&Password2=a",
       "value=\"@@SystemTitle@@\""},
      {"&EMailAlias=ann+lee&Password1=a&Password2=a", "MMS E-Mail Account name must be at most 50 characters"},
      {"&EMailAlias=ann%40x&Password1=a&Password2=a", "MMS E-Mail Account name must be at most 50 characters"},
      {"&EMailAlias=ann%0D%0AX&Password1=a&Password2=a", "MMS E-Mail Account name must be at most 50 characters"},
      {"&EMailAlias=ann&Password1=123456789012345678901234567890123456789012345678901&"
       "Password2=123456789012345678901234567890123456789012345678901",
       "Password is too long"},
  };
  for (const Case& c : cases) {
    const std::string answer = Post("/SIGNUP/ACCOUNT", base + c.fields);
    EXPECT_NE(answer.find(c.error), std::string::npos) << c.fields << "\n" << answer;
    EXPECT_EQ(RelayUserPagesFolder::UserField(kNumber, kOrlixAliasOffset, kOrlixAliasSize), "");
  }

  const std::string answer =
      Post("/SIGNUP/ACCOUNT",
           base + "&EMailAlias=ann&FullName=Ann%0D%0A%3CLee%3E&Password1=Secret&Password2=Secret");
  EXPECT_NE(answer.find("id=\"done\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("e-mail account <b>ann</b>"), std::string::npos);
  EXPECT_EQ(RelayUserPagesFolder::UserField(kNumber, kOrlixAliasOffset, kOrlixAliasSize), "ann");
  EXPECT_EQ(RelayUserPagesFolder::UserField(kNumber, kOrlixPasswordOffset, kOrlixPasswordSize), "Secret");
  // Line breaks in the name become blanks.
  EXPECT_EQ(RelayUserPagesFolder::UserField(kNumber, kOrlixFullNameOffset, kOrlixFullNameSize), "Ann  <Lee>");
  char owner[kOrlixPhoneNumberSize] = "";
  ASSERT_EQ(ORLIXFindAlias("ann", owner), 1);
  EXPECT_STREQ(owner, kNumber);
}

TEST_F(Signup, OldCodeCannotTakeOverARegisteredNumber) {
  SendCode("%2B447700900123");
  RelayUserPagesFolder::AddUser(kNumber, "ann", "original");
  const std::string answer = Post("/SIGNUP/ACCOUNT", "PhoneNumber=%2B447700900123&AuthCode=" +
                                                         ComputeSignupAuthCode(kNumber) +
                                                         "&EMailAlias=ann&Password1=new&Password2=new");
  EXPECT_NE(answer.find("Phone number is already registered to this system"), std::string::npos) << answer;
  EXPECT_EQ(RelayUserPagesFolder::UserField(kNumber, kOrlixPasswordOffset, kOrlixPasswordSize), "original");

  // A wrong code sends the visitor back to the code page, delayed.
  const std::string wrong = Post("/SIGNUP/ACCOUNT", "PhoneNumber=%2B447700900999&AuthCode=ZZZZ&EMailAlias=x&"
                                                    "Password1=a&Password2=a");
  if (ComputeSignupAuthCode("+447700900999") != "ZZZZ") {
    EXPECT_NE(wrong.find("Invalid authorisation code.  Please re-enter"), std::string::npos);
    EXPECT_EQ(RelayUserPagesFolder::Delays().size(), 1u);
  }
}

TEST_F(Signup, AutoProvisionedNumberSignsUpKeepingItsAlias) {
  RelayUserPagesFolder::AddUser(kNumber, "ann", kAutoProvisionMarker);
  SendCode("%2B447700900123");
  const std::string answer = Post("/SIGNUP/ACCOUNT", "PhoneNumber=%2B447700900123&AuthCode=" +
                                                         ComputeSignupAuthCode(kNumber) +
                                                         "&EMailAlias=ann&Password1=pw&Password2=pw");
  EXPECT_NE(answer.find("id=\"done\""), std::string::npos) << answer;
  EXPECT_EQ(RelayUserPagesFolder::UserField(kNumber, kOrlixPasswordOffset, kOrlixPasswordSize), "pw");
}

TEST_F(Signup, SuccessRedirectsToThePortalWithoutCredentials) {
  const std::string answer = Post("/SIGNUP/SUCCESS", "PhoneNumber=%2B447700900123&Password=secret");
  EXPECT_EQ(answer, "HTTP/1.0 302 Redirect\r\nLocation: http://relay.example/USER\r\n\r\n");
}

TEST_F(Signup, CancelButtonsGoBackOneStepOrAway) {
  EXPECT_EQ(Post("/SIGNUP", "SignUpCancel=Cancel&CancelRedirect=http%3A%2F%2Fshop.example%2F"),
            "HTTP/1.0 302 Redirect\r\nLocation: http://shop.example/\r\n\r\n");
  // A redirect holding a line break would add a header: the page is shown instead.
  std::string answer = Post("/SIGNUP", "SignUpCancel.x=3&CancelRedirect=http%3A%2F%2Fa%0D%0ASet-Cookie%3A+x");
  EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos) << answer;
  EXPECT_NE(answer.find("action=\"/SIGNUP\""), std::string::npos);

  answer = Post("/SIGNUP/AUTHCODE", "PhoneNumber=%2B447700900123&SignUpCancel=Back");
  EXPECT_NE(answer.find("action=\"/SIGNUP\""), std::string::npos);
  EXPECT_NE(answer.find("value=\"+447700900123\""), std::string::npos);
  answer = Post("/SIGNUP/ACCOUNT", "PhoneNumber=%2B447700900123&SignUpCancel=Back");
  EXPECT_NE(answer.find("action=\"/SIGNUP/AUTHCODE\""), std::string::npos);
}

TEST_F(Signup, OtherRequestsGetTheFirstPageOrAStaticFile) {
  std::string answer = Get("/SIGNUP/ACCOUNT");
  EXPECT_NE(answer.find("action=\"/SIGNUP\""), std::string::npos);
  EXPECT_EQ(answer.find("class=\"error\""), std::string::npos);

  const std::string css = ReadTextFile(pages_.ProgramFile("ORLIXSIGNUP/sarvo.css"));
  answer = Get("/signup/SARVO.CSS");
  EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\nContent-Type: text/css\r\nContent-Length: " + std::to_string(css.size()) +
                        "\r\n\r\n" + css);
  WriteTextFile(pages_.File("secret.txt"), "secret");
  for (const char* path : {"/SIGNUP/../../secret.txt", "/SIGNUP/nothing.htm", "/SIGNUP/sarvo.css?x=1"}) {
    EXPECT_EQ(Get(path), "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n") << path;
  }

  fs::remove(pages_.ProgramFile("ORLIXSIGNUP/INDEX.HTM"));
  EXPECT_EQ(Get("/SIGNUP"), "HTTP/1.0 404 File Not Found\r\n\r\n");
}

// Guessing: after SignUpWrongCodesPerHour wrong codes for a number, or from one visitor's
// address, no code is looked at, not even the right one, until the hour is over.
TEST_F(Signup, WrongCodesAreLimitedPerNumberAndPerVisitor) {
  ManualClock clock;
  InstallClock(&clock);
  const std::string guesser = "192.0.2.10";
  const std::string owner = "192.0.2.20";
  const std::string other = "192.0.2.30";
  SendCode("%2B447700900123");
  SendCode("%2B447700900124");
  const std::string right = ComputeSignupAuthCode(kNumber);
  const std::string wrong = right == "AAAA" ? "BBBB" : "AAAA";
  const std::string tooMany = "Too many attempts.  Please try again in an hour";
  const std::string number = "PhoneNumber=%2B447700900123&AuthCode=";

  for (int i = 0; i < 5; ++i) {
    const std::string answer = PostFrom(guesser, "/SIGNUP/AUTHCODE", number + wrong);
    EXPECT_NE(answer.find("Invalid authorisation code.  Please re-enter"), std::string::npos) << i << answer;
  }
  // The number is closed, for every visitor and in both steps that take a code.
  EXPECT_NE(PostFrom(guesser, "/SIGNUP/AUTHCODE", number + right).find(tooMany), std::string::npos);
  EXPECT_NE(PostFrom(owner, "/SIGNUP/AUTHCODE", number + right).find(tooMany), std::string::npos);
  const std::string account = PostFrom(owner, "/SIGNUP/ACCOUNT", number + right + "&EMailAlias=ann&Password1=a&Password2=a");
  EXPECT_NE(account.find(tooMany), std::string::npos) << account;
  EXPECT_EQ(RelayUserPagesFolder::UserField(kNumber, kOrlixAliasOffset, kOrlixAliasSize), "");
  // So is the guesser, for other numbers too; another visitor may go on with them.
  const std::string second = "PhoneNumber=%2B447700900124&AuthCode=" + ComputeSignupAuthCode("+447700900124");
  EXPECT_NE(PostFrom(guesser, "/SIGNUP/AUTHCODE", second).find(tooMany), std::string::npos);
  EXPECT_NE(PostFrom(other, "/SIGNUP/AUTHCODE", second).find("action=\"/SIGNUP/ACCOUNT\""), std::string::npos);

  // A limit from the settings, counted per visitor over different numbers.
  pages_.relay().Orlix("SignUpWrongCodesPerHour=2\r\n");
  for (const char* tried : {"%2B447700900201", "%2B447700900202"}) {
    EXPECT_NE(PostFrom(other, "/SIGNUP/AUTHCODE", std::string("PhoneNumber=") + tried + "&AuthCode=" + wrong)
                  .find("Invalid authorisation code"),
              std::string::npos);
  }
  EXPECT_NE(PostFrom(other, "/SIGNUP/AUTHCODE", second).find(tooMany), std::string::npos);
  pages_.relay().Orlix("");

  // The hour over, the right code is taken again.
  clock.AdvanceMs(3600000);
  SendCode("%2B447700900123");  // the earlier code may be of the day before
  EXPECT_NE(PostFrom(owner, "/SIGNUP/AUTHCODE", number + ComputeSignupAuthCode(kNumber)).find("action=\"/SIGNUP/ACCOUNT\""),
            std::string::npos);
  InstallClock(nullptr);
}

// A code is worth something only for a number its SMS went to, and only for a while.
TEST_F(Signup, CodeHoldsOnlyForASentNumberWithinItsLifetime) {
  ManualClock clock;
  InstallClock(&clock);
  clock.SetLocal(2026, 12, 16, 10, 0, 0);
  const auto accepted = [&](const std::string& formNumber, const std::string& code) {
    return Post("/SIGNUP/AUTHCODE", "PhoneNumber=" + formNumber + "&AuthCode=" + code).find("action=\"/SIGNUP/ACCOUNT\"") !=
           std::string::npos;
  };
  // No SMS went to the number: its code is refused.
  EXPECT_FALSE(accepted("%2B447700900123", ComputeSignupAuthCode(kNumber)));

  SendCode("%2B447700900123");
  const std::string code = ComputeSignupAuthCode(kNumber);
  EXPECT_TRUE(accepted("%2B447700900123", code));
  // The record of the SMS survives a restart of the relay (the memory is gone, the file not).
  ResetSignupStateForTest();
  EXPECT_TRUE(accepted("%2B447700900123", code));
  // Past midnight the code of the day it was sent still holds, within the 24 hours.
  clock.AdvanceMs(20LL * 3600000);
  EXPECT_TRUE(accepted("%2B447700900123", code));
  // After them it does not.
  clock.AdvanceMs(4LL * 3600000 + 1000);
  EXPECT_FALSE(accepted("%2B447700900123", code));

  // A shorter lifetime from the settings.
  pages_.relay().Orlix("SignUpCodeLifetimeHours=1\r\n");
  SendCode("%2B447700900124");
  const std::string shortCode = ComputeSignupAuthCode("+447700900124");
  clock.AdvanceMs(59LL * 60000);
  EXPECT_TRUE(accepted("%2B447700900124", shortCode));
  clock.AdvanceMs(2LL * 60000);
  EXPECT_FALSE(accepted("%2B447700900124", shortCode));
  InstallClock(nullptr);
}

}  // namespace
