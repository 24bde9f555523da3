// Every login of the relay as a guesser meets it: wrong passwords from one address with a good
// login of another name between them, door by door (MM1 in the URL and by Basic, EAIF, MM7,
// SMTP AUTH, POP3, the user portal, the operator pages and provisioning, the sign-up code and
// the code of a new number). Each wrong try waits longer than the one before it, whatever the
// good logins between; a password in another letter case is a wrong one unless
// PasswordsIgnoreCase says otherwise; and no password given in a URL reaches a log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/http/access/failed_login_delay.h"
#include "foundation/log/repeat_limit.h"
#include "foundation/mime/mime.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/password_scrambler.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/orlixdll/vasp_accounts.h"
#include "platform/quillon/quillon.h"
#include "relay/email/pop3_server.h"
#include "relay/email/smtp_server.h"
#include "relay/vasp/mm7/mm7_server.h"
#include "relay/web/mm1_submit.h"
#include "relay/web/relay_admin_pages.h"
#include "relay/web/relay_connection.h"
#include "relay/web/signup_pages.h"
#include "tests/support/line_session.h"
#include "tests/support/manual_clock_scope.h"
#include "tests/support/mms_octets.h"
#include "tests/support/relay_user_pages_folder.h"
#include "tests/support/test_support.h"

namespace login_doors {

constexpr char kGuessedPhone[] = "+447700900123";  // alias "ann", password "Secret"
constexpr char kOwnPhone[] = "+447700900555";      // alias "own", password "mine"
constexpr char kNewNumber[] = "+447700900777";     // where "own" wants to move
constexpr char kSignupNumber[] = "+447700900888";  // a visitor's sign-up

bool SmtpLogin(LineSession& session, const std::string& user, const std::string& password) {
  EXPECT_EQ(session.Command("AUTH LOGIN " + Base64EncodeString(user)), "334 UGFzc3dvcmQ6");
  return session.Command(Base64EncodeString(password)) == "235 Ok";
}

bool Pop3Login(const std::string& user, const std::string& password) {
  LineSession session(ThreadProcessConnectionPOP3);
  session.Line();  // the greeting
  EXPECT_EQ(session.Command("USER " + user), "+OK Password Required");
  return session.Command("PASS " + password) == "+OK";
}

// An m-send-req to one phone.
std::string DoorSendReq() {
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, 0x80, 0x98});
  AppendZeroText(&pdu, "T-1");
  AppendOctets(&pdu, {0x8D, 0x92, 0x89, 0x01, 0x81, 0x97});
  AppendZeroText(&pdu, "+447700900456/TYPE=PLMN");
  AppendOctets(&pdu, {0x84, 0xA3, 0x00});
  return std::string(pdu.begin(), pdu.end());
}

// The answer to an MM1 post of an m-send-req.
std::string Mm1Post(const std::string& path, const std::string& headers = "", const std::string& peer = "127.0.0.1") {
  const std::string pdu = DoorSendReq();
  return DriveRelayRequest("POST " + path + " HTTP/1.1\r\nContent-Type: application/vnd.wap.mms-message\r\n" + headers +
                               "Content-Length: " + std::to_string(pdu.size()) + "\r\n\r\n" + pdu,
                           peer);
}

// True when the MM1 post was taken as coming from a known sender: its answer is no PDU with
// the status "sender not identified" (0xC1); an identified EAIF provider gets HTTP statuses.
// A connection shut unanswered lets nobody in.
bool Mm1AnswerIdentified(const std::string& answer) {
  if (answer.empty()) return false;
  if (answer.find("Content-Type: application/vnd.wap.mms-message") == std::string::npos) return true;
  const std::string body = AnswerBody(answer);
  for (size_t i = 0; i + 1 < body.size(); ++i) {
    const unsigned char code = static_cast<unsigned char>(body[i]);
    if (code == 0x98) i += strlen(body.c_str() + i + 1) + 1;
    else if (code == 0x8C || code == 0x8D) ++i;
    else if (code == 0x92) return static_cast<unsigned char>(body[i + 1]) != 0xC1;
  }
  ADD_FAILURE() << "no status in " << answer;
  return false;
}

bool Mm1Identified(const std::string& path, const std::string& headers = "", const std::string& peer = "127.0.0.1") {
  return Mm1AnswerIdentified(Mm1Post(path, headers, peer));
}

std::string Basic(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + Base64EncodeString(user + ":" + password) + "\r\n";
}

// True unless the answer asks for credentials (or there is none: the connection was shut).
bool NotRefused(const std::string& answer) { return !answer.empty() && answer.find(" 401 ") == std::string::npos; }

std::string Mm7Post(const std::string& path, const std::string& headers = "") {
  return DriveRelayRequest("POST " + path + " HTTP/1.1\r\nHost: relay\r\n" + headers +
                           "Content-Type: text/xml\r\nContent-Length: 4\r\n\r\n<x/>");
}

bool Mm7Login(const std::string& path, const std::string& headers = "") { return NotRefused(Mm7Post(path, headers)); }

bool PortalLogin(const std::string& user, const std::string& password) {
  return NotRefused(RelayUserPagesFolder::Request("GET", "/USER", "", user, password));
}

bool OwnPortalLogin() { return PortalLogin("own", "mine"); }

// The debug log (and its console copy) on in the data folder the test already has.
void DoorDebugLogOn(const TempDir& dir) {
  std::filesystem::create_directories(dir.File("LOGS"));
  ResetDebugLogForTest();
  auto options = std::make_shared<GatewayOptions>();
  options->debug = true;
  options->debugConsole = true;
  PublishGatewayOptions(options);
}

void DoorDebugLogOff() {
  ResetDebugLogForTest();
  PublishGatewayOptions(nullptr);
}

struct Door {
  const char* name;
  std::function<bool()> wrong;  // true when refused
  std::function<bool()> own;    // a good login of another name; true when it passed
  uint32_t stepMs = 1000;       // the growth of the wait per failure
};

}  // namespace login_doors

using namespace login_doors;

class LoginDoors : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string admin = ScramblePassword(PasswordScrambleKey(), "Secret");
    // Wrong codes of one address are refused from the sixth within the hour by default; the
    // table tries more.
    pages_.relay().Orlix("SystemTitle=Relay\r\nDomainName=mms.example\r\nSignUpWrongCodesPerHour=50\r\nAdminUser=admin\r\n"
                         "AdminPassword=" + admin + "\r\n");
    InstallMm7Server();
    InstallRelayOperatorPages();
    previous_ = g_RelayDeliver.exchange([](RelayDeliveryRequest&) { return true; });
    RelayUserPagesFolder::AddUser(kGuessedPhone, "ann", "Secret");
    RelayUserPagesFolder::AddUser(kOwnPhone, "own", "mine");
    Vasp("vasp1", "Secret");
    Vasp("vasp2", "mine");
    SmsAccount("texter", "Secret");
    SmsAccount("owner", "mine");
    SendSignupAuthCode("127.0.0.1", kSignupNumber);
    SendSignupAuthCode("127.0.0.1", kNewNumber);
  }
  void TearDown() override {
    StopDoorForTest();  // the sessions' connections still waiting, and the workers they used
    g_RelayDeliver = previous_;
    RelayWebHandlers().mm7 = nullptr;
    RelayWebHandlers().admin = nullptr;
    RelayWebHandlers().provision = nullptr;
  }

  static void Vasp(const std::string& name, const std::string& password) {
    const std::string folder = VaspAccountsFolder() + name;
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(WriteTextFile(folder + "/VASP.INI", "[Account]\r\nPassword=" + password + "\r\nAllowMM7=Yes\r\n"));
    IniDropCache(folder + "/VASP.INI");
  }
  static void SmsAccount(const std::string& name, const std::string& password) {
    SmsUserFile* users = nullptr;
    ASSERT_NE(SMSOpenUserFile(&users, 1), 0);
    SmsAccountRecord record;
    record.SetUserName(name);
    record.SetPassword(password);
    record.SetEnableSmtpLogin(true);
    SMSAddUser(users, record.data());
    SMSCloseUserFile(users);
  }
  void IgnoreCase(const char* value) {
    ASSERT_TRUE(IniWriteString(pages_.File("TOLLAN.INI"), "TOLLAN", "PasswordsIgnoreCase", value));
  }

  // The doors with a password, each as a login of the guessed account with the password given
  // (true when it passed), and a good login of another name at the same door.
  struct PasswordDoor {
    const char* name;
    std::function<bool(const std::string& password)> login;
    std::function<bool()> own;
    uint32_t stepMs = 1000;
  };
  std::vector<PasswordDoor> PasswordDoors() {
    return {
        {"MM1 in the URL", [](const std::string& pw) { return Mm1Identified(std::string("/") + kGuessedPhone + "=" + pw); },
         [] { return Mm1Identified(std::string("/") + kOwnPhone + "=mine"); }},
        {"MM1 by Basic", [](const std::string& pw) { return Mm1Identified("/", Basic("ann", pw)); },
         [] { return Mm1Identified("/", Basic("own", "mine")); }},
        {"EAIF", [](const std::string& pw) { return Mm1Identified("/eaif/vasp1=" + pw); },
         [] { return Mm1Identified("/eaif/vasp2=mine"); }},
        {"MM7 in the URL", [](const std::string& pw) { return Mm7Login("/mm7/vasp1=" + pw); },
         [] { return Mm7Login("/mm7/vasp2=mine"); }},
        {"MM7 by Basic", [](const std::string& pw) { return Mm7Login("/mm7", Basic("vasp1", pw)); },
         [] { return Mm7Login("/mm7", Basic("vasp2", "mine")); }},
        {"SMTP AUTH",
         [this](const std::string& pw) { return SmtpLogin(Smtp(), "texter", pw); },
         [this] { return SmtpLogin(Smtp(), "owner", "mine"); }, 5000},
        {"POP3", [](const std::string& pw) { return Pop3Login("texter", pw); }, [] { return Pop3Login("owner", "mine"); }},
        {"user portal", [](const std::string& pw) { return PortalLogin("ann", pw); }, OwnPortalLogin},
        {"operator pages",
         [](const std::string& pw) {
           return NotRefused(RelayUserPagesFolder::Request("GET", "/ADMIN", "", "admin", pw));
         },
         OwnPortalLogin},
        {"provisioning",
         [](const std::string& pw) {
           return NotRefused(RelayUserPagesFolder::Request("GET", "/PROVISION?AdminAction=List", "", "admin", pw));
         },
         OwnPortalLogin},
    };
  }
  LineSession& Smtp() {
    if (smtp_ == nullptr) {
      smtp_ = std::make_unique<LineSession>(ProcessSMTPConnection);
      smtp_->Line();  // the greeting
    }
    return *smtp_;
  }

  RelayUserPagesFolder pages_;
  RelayDeliverFunction previous_ = nullptr;
  std::unique_ptr<LineSession> smtp_;
};

TEST_F(LoginDoors, AGuessersGoodLoginsOfAnotherNameNeverShortenItsWaits) {
  std::vector<Door> doors;
  for (const PasswordDoor& door : PasswordDoors()) {
    // The password in another letter case is the guess.
    doors.push_back({door.name, [login = door.login] { return !login("secret"); }, door.own, door.stepMs});
  }
  const std::string signupCode = ComputeSignupAuthCode(kSignupNumber);
  const std::string newCode = ComputeSignupAuthCode(kNewNumber);
  const std::string wrongSignup = signupCode == "AAAA" ? "BBBB" : "AAAA";
  const std::string wrongNew = newCode == "AAAA" ? "BBBB" : "AAAA";
  doors.push_back({"sign-up code",
                   [wrongSignup] {
                     const std::string answer = RelayUserPagesFolder::Request(
                         "POST", "/SIGNUP/AUTHCODE", "PhoneNumber=%2B447700900888&AuthCode=" + wrongSignup);
                     return answer.find("Invalid authorisation code") != std::string::npos;
                   },
                   OwnPortalLogin});
  // The mover's own login comes with every request: the good login between the wrong codes.
  doors.push_back({"code of a new number",
                   [wrongNew] {
                     const std::string answer = RelayUserPagesFolder::Request(
                         "POST", "/USER/EDIT",
                         "NewPhoneNumber=%2B447700900777&Alias=own&SaveUser=Save&AuthCode=" + wrongNew, "own", "mine");
                     return answer.find("Invalid authorisation code") != std::string::npos;
                   },
                   OwnPortalLogin});

  for (const Door& door : doors) {
    SCOPED_TRACE(door.name);
    ResetFailedLoginTable();
    RelayUserPagesFolder::Delays().clear();
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(door.wrong()) << "try " << i;
      EXPECT_TRUE(door.own()) << "try " << i;
    }
    EXPECT_EQ(RelayUserPagesFolder::Delays(),
              (std::vector<uint32_t>{door.stepMs, 2 * door.stepMs, 3 * door.stepMs}));
  }
}

TEST_F(LoginDoors, APasswordInAnotherLetterCasePassesOnlyWithTheSetting) {
  for (const PasswordDoor& door : PasswordDoors()) {
    SCOPED_TRACE(door.name);
    IgnoreCase(nullptr);
    EXPECT_TRUE(door.login("Secret"));
    EXPECT_FALSE(door.login("SECRET"));
    IgnoreCase("Yes");
    EXPECT_TRUE(door.login("SECRET"));
    EXPECT_FALSE(door.login("Secret2"));
  }
  IgnoreCase(nullptr);
}

TEST_F(LoginDoors, NoPasswordGivenInAUrlReachesALog) {
  DoorDebugLogOn(pages_.relay().dir());
  constexpr char kGuess[] = "Pw9xQ";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Mm1Identified(std::string("/") + kGuessedPhone + "=" + kGuess);
  Mm1Identified(std::string("/ann-") + kGuess);
  Mm1Identified(std::string("/mm1/vasp1=") + kGuess);
  Mm1Identified(std::string("/eaif/vasp1=") + kGuess + "?Sender=x");
  Mm7Login(std::string("/mm7/vasp1=") + kGuess);
  // The same addresses fetched as stored content.
  RelayUserPagesFolder::Request("GET", std::string("/") + kGuessedPhone + "=" + kGuess);
  RelayUserPagesFolder::Request("GET", std::string("/20261216/10/") + kGuessedPhone + "=" + kGuess);
  const std::string console = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  DoorDebugLogOff();

  EXPECT_EQ(console.find(kGuess), std::string::npos) << console;
  EXPECT_NE(console.find("HTTPGET"), std::string::npos) << console;  // the activity lines were echoed
  unsigned files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(pages_.relay().Data())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(ReadTextFile(entry.path().string()).find(kGuess), std::string::npos) << entry.path();
  }
  EXPECT_GT(files, 0u);
}

namespace login_doors {

// The clock that the failed-login waits move while they hold their peer's gate.
ManualClock& DoorClock() {
  static ManualClock clock;
  return clock;
}

}  // namespace login_doors

TEST_F(LoginDoors, TenConnectionsGuessingOverMm7AndTheMm1UrlGetFewerThanSixtyAnswersAMinute) {
  InstallClock(&DoorClock());
  SetFailedLoginSleepForTest([](uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    DoorClock().AdvanceMs(ms);
  });
  const int64_t start = MonotonicMs();
  std::atomic<int> inFirstMinute{0};
  std::atomic<int> admitted{0};
  std::vector<std::thread> connections;
  for (int c = 0; c < 10; ++c) {
    connections.emplace_back([&, c] {
      // Bounded, so that a door without a wait ends the test instead of running for ever.
      for (int n = 0; n < 200 && MonotonicMs() - start < 60000; ++n) {
        const std::string guess = "guess" + std::to_string(c) + "x" + std::to_string(n);
        const std::string answer = c % 2 == 0 ? Mm7Post("/mm7/vasp1=" + guess)
                                              : Mm1Post(std::string("/") + kGuessedPhone + "=" + guess);
        // A try too far behind the address's answers due is shut unanswered: no answer.
        if (answer.empty()) continue;
        const bool passed = c % 2 == 0 ? NotRefused(answer) : Mm1AnswerIdentified(answer);
        if (passed) ++admitted;
        if (MonotonicMs() - start <= 60000) ++inFirstMinute;
      }
    });
  }
  for (std::thread& connection : connections) connection.join();
  InstallClock(nullptr);
  EXPECT_EQ(admitted.load(), 0);
  RecordProperty("answersInTheFirstMinute", inFirstMinute.load());
  // The k-th failure of the address waits k seconds after the one before it: ten fit a minute.
  EXPECT_GE(inFirstMinute.load(), 1);
  EXPECT_LE(inFirstMinute.load(), 10);
}

TEST_F(LoginDoors, ARefusedSendersActivityLineIsWrittenOnceAMinuteWithItsCount) {
  ManualClockScope clock;
  ResetRepeatLimitsForTest();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Mm1Identified(std::string("/") + kGuessedPhone + "=guess" + std::to_string(i)));
  EXPECT_FALSE(Mm1Identified(std::string("/") + kGuessedPhone + "=other", "", "192.0.2.9"));  // another address
  clock.AdvanceMs(60000);
  EXPECT_FALSE(Mm1Identified(std::string("/") + kGuessedPhone + "=guess3"));
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(pages_.relay().Data())) {
    if (entry.path().filename().string().rfind("ORLIX-", 0) != 0) continue;
    const std::string log = ReadTextFile(entry.path().string());
    for (size_t at = 0; at < log.size();) {
      const size_t end = std::min(log.find("\r\n", at), log.size());
      const std::string line = log.substr(at, end - at);
      if (line.find("User Not Defined") != std::string::npos) lines.push_back(line.substr(line.find(",MMSIN,")));
      at = end + 2;
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       ",MMSIN,127.0.0.1,+447700900123,,User Not Defined,FAILED",
                       ",MMSIN,192.0.2.9,+447700900123,,User Not Defined,FAILED",
                       ",MMSIN,127.0.0.1,+447700900123,,User Not Defined (2 more like this not logged),FAILED",
                   }));
}
