// The relay's plain-text provisioning requests: each action's answers and what they leave in
// the user database and the users' folders, the operator login with its delete and modify
// passwords, and the refusal of other peers and of requests sent from another site.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/log/event_log.h"
#include "foundation/records/relay_accounts.h"
#include "foundation/settings/relay/relay_user_folders.h"
#include "foundation/text/password_scrambler.h"
#include "relay/web/relay_admin_pages.h"
#include "relay/web/relay_connection.h"
#include "tests/relay/relay_operator_logins.h"
#include "tests/support/manual_clock_scope.h"
#include "tests/support/relay_request_driver.h"

namespace {

// Each test writes a whole HTTP request as text, passes it to DriveRelayRequest and compares the
// reply, then reads the user database to see what the request left there. The fixture installs the
// operator pages, writes settings with a scrambled administrator password and holds the data
// folder. Requests within one test work on the same users, so table rows and the calls after them
// depend on their order. An action that refuses still answers status 200 with ERROR in the body,
// while a refused login gives 401 and a refused peer or site gives 403.
constexpr char kOk[] =
    "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\n"
    "Cache-Control: no-cache\r\n\r\nOK\r\n";

// GoogleTest constructs a new fixture object for each test, so folder_ and the settings from SetUp
// are made again every time. A test that needs other settings calls folder_.Orlix itself before
// its requests.
class ProvisionApi : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallRelayOperatorPages();
    folder_.Orlix(Settings(""));
  }
  // The extra settings go after the two administrator lines and must bring their own line ends.
  // The password is stored scrambled with the key from PasswordScrambleKey, while the login sent
  // in a request carries it unscrambled in Basic form.
  std::string Settings(const std::string& more) {
    return "AdminUser=admin\r\nAdminPassword=" + ScramblePassword(PasswordScrambleKey(), "pw") + "\r\n" + more;
  }
  // The query goes into the request line untouched, so callers must percent-encode it themselves:
  // a phone number's plus is written %2B. A null login leaves out the Authorization header
  // altogether, which is a different case from a wrong login. Each line in headers must end with
  // CR LF, because the blank line that closes the request is added straight after them.
  std::string Provision(const std::string& query, const char* login = kAdminLogin, const std::string& headers = "",
                        const std::string& peer = "127.0.0.1") {
    // The host and port matter to the cross-site rows in LoginsAndRefusals: a Referer that names
    // relay.example:8080 is accepted, and one that names another host gets 403.
    std::string request = "GET /PROVISION?" + query + " HTTP/1.0\r\nHost: relay.example:8080\r\n";
    if (login != nullptr) request += std::string("Authorization: Basic ") + login + "\r\n";
    return DriveRelayRequest(request + headers + "\r\n", peer);
  }
  static std::string Error(const std::string& text) {
    std::string answer = kOk;
    // The last four characters of kOk are "OK" and its line end. Replacing just those keeps the
    // status line and headers, so an expected error differs from a success only in its body. If
    // the end of kOk changes, the count of 4 must change with it.
    return answer.replace(answer.size() - 4, 4, "ERROR\r\n" + text + "\r\n");
  }
  RelayTestFolder folder_;
};

TEST_F(ProvisionApi, ActionsAnswerAndChangeTheUsers) {
  // The folder is fetched and given a file before any user exists, so that the delete at the end
  // of the test has a folder with content to remove. The path is used as a prefix with no
  // separator added.
  const std::string folder = GetORLIXUserDirectory("+447700900123");
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(WriteTextFile(folder + "+447700900123-2026.QTA", "x"));
  RelayUserRecord record;
  // The rows run in order on one database. The first Add makes the later "already defined" answers
  // possible, and SHOP clashing with shop shows that aliases are compared without regard to case.
  // A bare plus in a query decodes to a space, so the error for +447700900125 has two spaces: one
  // from the message and one from the value.
  struct Step {
    const char* query;
    std::string answer;
  } steps[] = {
      {"AdminAction=Add&PhoneNumber=%2B447700900123&Name=shop&Password=s3&MaxMsgsPerDay=5", kOk},
      {"AdminAction=Add&PhoneNumber=%2B447700900123&Name=shop", Error("PhoneNumber +447700900123 already defined")},
      {"AdminAction=add&PhoneNumber=%2B447700900124&Name=SHOP", Error("Name SHOP already defined")},
      {"AdminAction=Add&PhoneNumber=+447700900125", Error("PhoneNumber  447700900125 not allowed")},
      {"AdminAction=Add&PhoneNumber=..%2F..%2Fetc", Error("PhoneNumber ../../etc not allowed")},
      {"AdminAction=Add&Name=x", Error("No PhoneNumber specified")},
      {"AdminAction=Modify&Name=x", Error("No PhoneNumber specified")},
      {"AdminAction=Delete", Error("No PhoneNumber specified")},
      {"AdminAction=Modify&PhoneNumber=%2B447700900124&Name=shop", Error("Name shop already defined")},
      {"AdminAction=Modify&PhoneNumber=%2B447700900124&Name=kiosk&FullName=Kiosk%20Two", kOk},
      {"AdminAction=Delete&PhoneNumber=%2B447700900999", Error("User +447700900999 not found")},
      {"AdminAction=List", Error("Unsupported request")},
      {"PhoneNumber=%2B447700900123", Error("Unsupported request")},
      // A misspelt field is refused whole, never answered OK with the field ignored.
      {"AdminAction=Modify&PhoneNumber=%2B447700900123&MaxMsgPerDay=9&Nmae=x%0D%0Ay",
       Error("Unknown parameters MaxMsgPerDay, Nmae; nothing was changed")},
      {"AdminAction=Add&PhoneNumber=%2B447700900126&Password", Error("Unknown parameter Password (no value); nothing was changed")},
  };
  for (const Step& step : steps) EXPECT_EQ(Provision(step.query), step.answer) << step.query;

  ASSERT_TRUE(FindRelayUser("+447700900123", &record));
  EXPECT_EQ(record.Alias(), "shop");
  EXPECT_EQ(record.Password(), "s3");
  EXPECT_EQ(record.LimitPerDay(), 5);
  // The Add for this number named Password without a value, so the whole request was refused and
  // no user may exist, even though the number itself was valid.
  EXPECT_FALSE(FindRelayUser("+447700900126", &record));
  ASSERT_TRUE(FindRelayUser("+447700900124", &record));  // created by Modify
  EXPECT_EQ(record.FullName(), "Kiosk Two");
  // An earlier Modify of this number asked for the alias shop and was refused because another user
  // holds it. Only the next one, with kiosk, created the user and registered the alias.
  EXPECT_EQ(FindRelayAliasOwner("kiosk"), "+447700900124");
  EXPECT_FALSE(FindRelayUser(" 447700900125", &record));

  // Modify with the user's own alias keeps it.
  EXPECT_EQ(Provision("AdminAction=Modify&PhoneNumber=%2B447700900123&Name=shop"), kOk);
  EXPECT_EQ(FindRelayAliasOwner("shop"), "+447700900123");
  // Modify to another alias frees the old one.
  EXPECT_EQ(Provision("AdminAction=Modify&PhoneNumber=%2B447700900123&Name=store"), kOk);
  // An empty owner means that no user holds the alias, so another user could now take shop.
  EXPECT_EQ(FindRelayAliasOwner("shop"), "");

  EXPECT_EQ(Provision("AdminAction=Delete&PhoneNumber=%2B447700900123"), kOk);
  EXPECT_FALSE(FindRelayUser("+447700900123", &record));
  // Delete has to release the alias held at that moment, which is store after the two Modify
  // requests. A leftover entry would block the name for later users.
  EXPECT_EQ(FindRelayAliasOwner("store"), "");
  // The folder still held the QTA file written at the start, so the delete has to remove the
  // content along with the folder.
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// A request written for the gateway's /PROVISION (Type=MMS) serves the relay as well: its
// fields for the same record mean the same here (Name or UserName, the limits) or nothing
// (Type, User); a field neither program reads is still refused whole.
TEST_F(ProvisionApi, TheGatewaysRequestForTheSameRecordServesTheRelay) {
  EXPECT_EQ(Provision("Type=MMS&User=admin&AdminAction=Add&PhoneNumber=%2B447700900130&UserName=kiosk&Password=pw1&"
                      "FullName=Kiosk&MessageLimitPerDay=3&MessageLimitPerMonth=30"),
            kOk);
  RelayUserRecord record;
  ASSERT_TRUE(FindRelayUser("+447700900130", &record));
  EXPECT_EQ(record.Alias(), "kiosk");
  EXPECT_EQ(record.Password(), "pw1");
  EXPECT_EQ(record.FullName(), "Kiosk");
  // MessageLimitPerDay fills the same record field that MaxMsgsPerDay fills in the first test, and
  // UserName fills the alias just as Name does.
  EXPECT_EQ(record.LimitPerDay(), 3);
  EXPECT_EQ(record.LimitPerMonth(), 30);
  EXPECT_EQ(Provision("Type=MMS&AdminAction=Modify&PhoneNumber=%2B447700900130&Name=kiosk&Password=pw1&"
                      "MessageLimitDefault=Yes&MessageLimitPerDay=7"),
            kOk);
  ASSERT_TRUE(FindRelayUser("+447700900130", &record));
  // MessageLimitDefault=Yes wins over the MessageLimitPerDay=7 sent beside it: the daily limit
  // goes from 3 to 0, not to 7. The monthly limit drops from 30 to 0 as well, though the request
  // does not name it.
  EXPECT_EQ(record.LimitPerDay(), 0);
  EXPECT_EQ(record.LimitPerMonth(), 0);

  // The refusal lists only the unread fields, in the order they were sent. Type is left out of the
  // list because it is accepted and ignored.
  EXPECT_EQ(Provision("Type=MMS&AdminAction=Add&PhoneNumber=%2B447700900131&EnableWebLogin=Yes&MsgLimitPerDay=3"),
            Error("Unknown parameters EnableWebLogin, MsgLimitPerDay; nothing was changed"));
  EXPECT_FALSE(FindRelayUser("+447700900131", &record));
}

// A Modify changes the fields it names and keeps every other, as the gateway's does: a script
// that only sets a limit must not wipe the password and alias the user logs in with.
TEST_F(ProvisionApi, ModifyKeepsTheFieldsItIsNotGiven) {
  ASSERT_EQ(Provision("AdminAction=Add&PhoneNumber=%2B447700900140&Name=kiosk&Password=pw1&FullName=Kiosk&"
                      "MaxMsgsPerDay=3&MaxMsgsPerMonth=30"),
            kOk);
  RelayUserRecord record;
  ASSERT_TRUE(FindRelayUser("+447700900140", &record));
  // No provisioning request in these tests sets this field, so it is written straight into the
  // record and stored again. A Modify that built a fresh record from its own fields, instead of
  // starting from the stored one, would lose it.
  SetOrlixRecordText(record.bytes, kOrlixImsiOffset, kOrlixImsiSize, "234150000000001");  // the relay's own
  ASSERT_NE(ORLIXAddUser(record.bytes), 0);

  EXPECT_EQ(Provision("AdminAction=Modify&PhoneNumber=%2B447700900140&MaxMsgsPerDay=9"), kOk);
  ASSERT_TRUE(FindRelayUser("+447700900140", &record));
  EXPECT_EQ(record.Alias(), "kiosk");
  EXPECT_EQ(FindRelayAliasOwner("kiosk"), "+447700900140");
  EXPECT_EQ(record.Password(), "pw1");
  EXPECT_EQ(record.FullName(), "Kiosk");
  // Only the daily limit was sent, so 3 becomes 9 while the monthly 30 stays.
  EXPECT_EQ(record.LimitPerDay(), 9);
  EXPECT_EQ(record.LimitPerMonth(), 30);
  EXPECT_EQ(OrlixRecordText(record.bytes, kOrlixImsiOffset, kOrlixImsiSize), "234150000000001");

  EXPECT_EQ(Provision("AdminAction=Modify&PhoneNumber=%2B447700900140&Password=pw2&FullName=Kiosk%20Two"), kOk);
  ASSERT_TRUE(FindRelayUser("+447700900140", &record));
  EXPECT_EQ(record.Password(), "pw2");
  EXPECT_EQ(record.FullName(), "Kiosk Two");
  EXPECT_EQ(record.Alias(), "kiosk");
  // This request named no limit, so the 9 from the Modify before it must still stand.
  EXPECT_EQ(record.LimitPerDay(), 9);
}

// A limit that is not a whole number is refused whole, naming the field and its value, as the
// gateway refuses it: never read as 0 (the defaults) and answered OK.
TEST_F(ProvisionApi, ALimitThatIsNotAWholeNumberChangesNothing) {
  // This user is the state that every refused Modify below must leave alone: password pw, 4 a day
  // and no monthly limit.
  ASSERT_EQ(Provision("AdminAction=Add&PhoneNumber=%2B447700900150&Name=van&Password=pw&MaxMsgsPerDay=4"), kOk);
  // Besides words, the table covers a sign, trailing letters, a fraction and a number too large
  // for 32 bits. In the row that sends MaxMsgsPerDay=2 with MessageLimitPerDay=two, the first
  // value is good, yet the second must still stop the request.
  const struct {
    const char* query;
    const char* error;
  } cases[] = {
      {"AdminAction=Modify&PhoneNumber=%2B447700900150&MessageLimitPerDay=abc&Password=new",
       "MessageLimitPerDay abc is not a whole number"},
      {"AdminAction=Modify&PhoneNumber=%2B447700900150&MaxMsgsPerDay=-1", "MaxMsgsPerDay -1 is not a whole number"},
      {"AdminAction=Modify&PhoneNumber=%2B447700900150&MaxMsgsPerMonth=5x", "MaxMsgsPerMonth 5x is not a whole number"},
      {"AdminAction=Modify&PhoneNumber=%2B447700900150&MaxMsgsPerDay=2&MessageLimitPerDay=two",
       "MessageLimitPerDay two is not a whole number"},
      {"AdminAction=Modify&PhoneNumber=%2B447700900150&MessageLimitPerMonth=99999999999",
       "MessageLimitPerMonth 99999999999 is not a whole number"},
      {"AdminAction=Add&PhoneNumber=%2B447700900151&MaxMsgsPerDay=1.5", "MaxMsgsPerDay 1.5 is not a whole number"},
  };
  for (const auto& c : cases) EXPECT_EQ(Provision(c.query), Error(c.error)) << c.query;
  RelayUserRecord record;
  ASSERT_TRUE(FindRelayUser("+447700900150", &record));
  EXPECT_EQ(record.Password(), "pw");
  // The limit is still 4 and not 2, so the good half of the mixed request was not stored. In the
  // same way, the password sent beside abc was not taken.
  EXPECT_EQ(record.LimitPerDay(), 4);
  EXPECT_EQ(record.LimitPerMonth(), 0);
  EXPECT_FALSE(FindRelayUser("+447700900151", &record));
}

TEST_F(ProvisionApi, LoginsAndRefusals) {
  // With separate modify and delete passwords set, the ordinary administrator login can add users
  // but gets 401 for Modify and Delete. The modify login can add and modify, and deleting takes
  // the delete login.
  folder_.Orlix(Settings("AdminPasswordDelete=del\r\nAdminPasswordModify=mod\r\nAdminIPAddressList=127.0.0.*\r\n"));
  // The text stops inside the quoted realm on purpose. Rows close the quote at once for the
  // general login, or first append " Modify User" or " Delete User" when the action asks for its
  // own password.
  const std::string loginRequired = "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"ORLIX Administration";
  // Success rows also check the refusals above them. Had a 401 or 403 row created +1 or +2 after
  // all, the later Add would answer "already defined", and had a refused Delete removed +1, the
  // last row would answer "not found".
  struct Case {
    const char* query;
    const char* login;
    std::string headers;
    std::string answerStart;
  } cases[] = {
      {"AdminAction=Add&PhoneNumber=%2B1", nullptr, "", loginRequired + "\"\r\n\r\n"},
      {"AdminAction=Add&PhoneNumber=%2B1", "YWRtaW46d3Jvbmc=", "", loginRequired + "\"\r\n\r\n"},
      {"AdminAction=Add&PhoneNumber=%2B1", kModifyLogin, "", kOk},
      {"AdminAction=Modify&PhoneNumber=%2B1&FullName=x", kAdminLogin, "", loginRequired + " Modify User\"\r\n\r\n"},
      {"AdminAction=Modify&PhoneNumber=%2B1&FullName=x", kModifyLogin, "", kOk},
      {"AdminAction=Delete&PhoneNumber=%2B1", kModifyLogin, "", loginRequired + " Delete User\"\r\n\r\n"},
      {"AdminAction=Delete&PhoneNumber=%2B1", kAdminLogin, "", loginRequired + " Delete User\"\r\n\r\n"},
      {"AdminAction=Add&PhoneNumber=%2B2", kAdminLogin, "Origin: http://evil.example\r\n", "HTTP/1.0 403 Forbidden\r\n"},
      {"AdminAction=Add&PhoneNumber=%2B2", kAdminLogin, "Referer: http://evil.example/page\r\n",
       "HTTP/1.0 403 Forbidden\r\n"},
      {"AdminAction=Add&PhoneNumber=%2B2", kAdminLogin, "Sec-Fetch-Site: cross-site\r\n", "HTTP/1.0 403 Forbidden\r\n"},
      {"AdminAction=Add&PhoneNumber=%2B2", kAdminLogin, "Referer: http://relay.example:8080/ADMIN\r\n", kOk},
      {"AdminAction=Delete&PhoneNumber=%2B1", kDeleteLogin, "", kOk},
  };
  for (const Case& c : cases) {
    const std::string answer = Provision(c.query, c.login, c.headers);
    // Searching backwards from position 0 can only match at the very start, so this tests a
    // prefix. For the success rows that is enough, since an error has ERROR where kOk has OK.
    EXPECT_EQ(answer.rfind(c.answerStart, 0), 0u) << c.query << " " << c.headers << "\n" << answer;
  }
  RelayUserRecord record;
  EXPECT_FALSE(FindRelayUser("+1", &record));
  EXPECT_TRUE(FindRelayUser("+2", &record));

  EXPECT_EQ(Provision("AdminAction=Add&PhoneNumber=%2B3", kAdminLogin, "", "10.1.2.3"),
            "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<HTML><HEAD><TITLE>\r\nConnection not allowed\r\n"
            "</TITLE></HEAD><BODY>\r\nERROR:  Connection not allowed from 10.1.2.3.\r\n</BODY></HTML>\r\n");
  // A browser's "Origin: null" counts as another site: the add creates nothing.
  EXPECT_EQ(Provision("AdminAction=Add&PhoneNumber=%2B4", kAdminLogin, "Origin: null\r\n").rfind(
                "HTTP/1.0 403 Forbidden\r\n", 0),
            0u);
  EXPECT_FALSE(FindRelayUser("+4", &record));
  // Without an operator name nobody gets in.
  folder_.Orlix("AdminUser=\r\nAdminPasswordModify=mod\r\n");
  // Even the configured modify password does not help when it comes with an empty name that equals
  // the empty AdminUser.
  EXPECT_EQ(Provision("AdminAction=Add&PhoneNumber=%2B3", "Om1vZA=="), loginRequired + "\"\r\n\r\n");  // ":mod"
  EXPECT_FALSE(FindRelayUser("+3", &record));
}

TEST_F(ProvisionApi, WrongOperatorPasswordsSlowTheirOwnPeerAndWriteOneEventLineAMinute) {
  ManualClockScope clock;
  // Event lines are to go to the log file that Lines reads. The switch reaches beyond this test,
  // so it is turned back on at the end; an ASSERT added in between could return early and skip
  // that.
  SetEventSyslogForTest(false);
  std::filesystem::create_directories(folder_.Data() + "LOGS");
  // This is a reference to a list kept by the test folder class. It must stay a reference, because
  // clear() below has to empty the real list and not a copy.
  std::vector<uint32_t>& waits = RelayTestFolder::FailedLoginWaits();
  const std::string refused = "HTTP/1.0 401 Auth Required\r\n";
  constexpr char kWrong[] = "YWRtaW46Z3Vlc3M=";  // admin:guess
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Provision("AdminAction=Add&PhoneNumber=%2B5", kWrong).rfind(refused, 0), 0u);
  // Each wrong answer waits 1000 longer than the one before, so the eighth waits 8000.
  EXPECT_EQ(waits, (std::vector<uint32_t>{1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000}));
  // Another peer's wrong answer for the name waits as the name's ninth; its good login passes
  // at once and leaves the guesser's count alone.
  waits.clear();
  Provision("AdminAction=Add&PhoneNumber=%2B5", kWrong, "", "127.0.0.2");
  EXPECT_EQ(Provision("AdminAction=Add&PhoneNumber=%2B5", kAdminLogin, "", "127.0.0.2"), kOk);
  Provision("AdminAction=Add&PhoneNumber=%2B6", kWrong);
  // Three requests were sent but only two waits were recorded, so the good login was not held up.
  // The last wrong answer is the tenth for the name (8 + 1 + 1) and waits 10000; a count reset by
  // the good login would have given 1000.
  EXPECT_EQ(waits, (std::vector<uint32_t>{9000, 10000}));

  // One event line a minute per peer, with the name tried and never the password.
  const auto Lines = [this](const std::string& peer) {
    // The file is read again on every call and holds all lines so far, so the counts add up over
    // the test.
    const std::string log = ReadTextFile(folder_.Data() + "LOGS/EVENTLOG.LOG");
    size_t n = 0;
    const std::string what = "Administrator login refused from " + peer + " (user admin)";
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    EXPECT_EQ(log.find("guess"), std::string::npos);
    return n;
  };
  EXPECT_EQ(Lines("127.0.0.1"), 1u);
  EXPECT_EQ(Lines("127.0.0.2"), 1u);
  // The limit follows the manual clock, which stands still until it is moved. Exactly 60000 ms is
  // enough for the next refusal to write a second line.
  clock.AdvanceMs(60000);
  Provision("AdminAction=Add&PhoneNumber=%2B6", kWrong);
  EXPECT_EQ(Lines("127.0.0.1"), 2u);
  SetEventSyslogForTest(true);
}

}  // namespace
