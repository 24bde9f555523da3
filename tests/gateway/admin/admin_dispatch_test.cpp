// The entry of /ADMIN: the address allow-list, the login rule, the cross-site refusal, the
// dispatch table with its terminators, the start page's selection, the static files of the
// WEBADMIN folder and the administrator's programs; and that no password reaches the log.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log/event_log.h"
#include "foundation/records/sms_account_record.h"
#include "platform/quillon/quillon.h"
#include "tests/support/admin_pages_folder.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/manual_clock_scope.h"

namespace {

const char kLoginAnswer[] =
    "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"SarvoSMS Administration\"\r\n\r\n";

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

void AddSmsAccount(const std::string& name, const std::string& password, unsigned char admin,
                   const std::string& restrict = "", unsigned char webLoginDisabled = 0) {
  SmsUserFile* users = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&users, 1));
  SmsAccountRecord record;
  record.SetUserName(name);
  record.SetPassword(password);
  record.SetRestrictIPAddress(restrict);
  record.SetWebLogin(webLoginDisabled);
  record.data()[sms_account::kAdminEnabled.offset] = admin;
  EXPECT_TRUE(SMSAddUser(users, record.data()));
  SMSCloseUserFile(users);
}

TEST(AdminDispatch, AddressAllowListRefusesWithTheForbiddenPage) {
  AdminPagesFolder folder("AdminIPAddressList=10.0.0.*; 192.168.1.5\r\n");
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(StatusLine(folder.Get("/ADMIN", "admin", "secret", "", "192.168.1.5")), "HTTP/1.0 200 OK");
  EXPECT_EQ(StatusLine(folder.Get("/ADMIN", "admin", "secret", "", "10.0.0.77")), "HTTP/1.0 200 OK");
  EXPECT_EQ(folder.Get("/ADMIN", "admin", "secret", "", "10.0.1.1"),
            "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<HTML><HEAD><TITLE>\r\nConnection not allowed\r\n"
            "</TITLE></HEAD><BODY>\r\nERROR:  Connection not allowed from 10.0.1.1.\r\n</BODY></HTML>\r\n");
  // The same list guards the provisioning interface.
  EXPECT_EQ(StatusLine(folder.Get("/PROVISION?Type=SMS", "admin", "secret", "", "10.0.1.1")),
            "HTTP/1.0 403 Forbidden");
  EXPECT_NE(ReadDebugLog(folder.dir()).find("Connection not allowed from 10.0.1.1..."), std::string::npos);
}

TEST(AdminDispatch, LoginRule) {
  AdminPagesFolder folder("AdminPasswordDelete=erase\r\n");
  ASSERT_TRUE(folder.ok());
  AddSmsAccount("chief", "pw1", 'j');
  AddSmsAccount("clerk", "pw2", 0);
  AddSmsAccount("remote", "pw3", 'j', "10.9.9.*");
  AddSmsAccount("blocked", "pw4", 'j', "", 1);
  struct Case {
    const char* user;
    const char* password;
    bool admitted;
  };
  const Case cases[] = {
      {"admin", "secret", true},   {"ADMIN", "secret", true},  {"admin", "erase", true},
      {"admin", "wrong", false},   {"admin", "", false},       {"", "", false},
      {"chief", "pw1", true},      {"CHIEF", "pw1", true},     {"clerk", "pw2", false},
      {"remote", "pw3", false},    {"blocked", "pw4", false},  {"chief", "pw2", false},
      // Passwords compare exactly.
      {"admin", "SeCrEt", false},  {"admin", "ERASE", false},  {"chief", "PW1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    const std::string answer = folder.Get("/ADMIN", c.user, c.password);
    if (c.admitted) {
      EXPECT_EQ(StatusLine(answer), "HTTP/1.0 200 OK");
    } else {
      EXPECT_EQ(answer, kLoginAnswer);
    }
  }
  // Credentials in the query string count too (tools that cannot send Basic).
  EXPECT_EQ(StatusLine(folder.Get("/ADMIN?User=admin&Password=secret", "")), "HTTP/1.0 200 OK");
  EXPECT_EQ(StatusLine(folder.Get("/ADMIN?UserName=chief&Password=pw1", "")), "HTTP/1.0 200 OK");
  // Without an administrator only admin-flagged accounts log in.
  folder.SetTollan("AdminUser", "");
  EXPECT_EQ(folder.Get("/ADMIN", "admin", "secret"), kLoginAnswer);
  EXPECT_EQ(StatusLine(folder.Get("/ADMIN", "chief", "pw1")), "HTTP/1.0 200 OK");
  EXPECT_EQ(StatusLine(folder.Get("/ADMIN", "remote", "pw3", "", "10.9.9.4")), "HTTP/1.0 200 OK");
  // No password of any attempt reaches the debug log.
  const std::string log = ReadDebugLog(folder.dir());
  for (const char* secret : {"secret", "SeCrEt", "erase", "pw1", "Password="}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST(AdminDispatch, CrossSiteRequestsAreRefused) {
  AdminPagesFolder folder;
  ASSERT_TRUE(folder.ok());
  struct Case {
    const char* headers;
    bool refused;
  };
  const Case cases[] = {
      {"", false},
      {"Origin: http://127.0.0.1:8800\r\n", false},
      {"Referer: http://127.0.0.1:8800/ADMIN/SMSUSERS\r\n", false},
      {"Referer: https://127.0.0.1:8800/ADMIN/SMSUSERS\r\n", true},  // not this plain connection
      {"Origin: http://127.0.0.1:8080\r\n", true},                    // the relay's port
      {"Origin: http://evil.example\r\n", true},
      {"Referer: http://evil.example/page?u=http://127.0.0.1:8800/\r\n", true},
      {"Referer: http://127.0.0.1.evil.example/\r\n", true},
      {"Sec-Fetch-Site: cross-site\r\n", true},
      {"Origin: null\r\n", true},
      {"Origin: NULL\r\nReferer: http://127.0.0.1:8800/ADMIN\r\n", true},
      {"Sec-Fetch-Site: same-origin\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    const std::string status = StatusLine(folder.Get("/ADMIN/SMSUSERS", "admin", "secret", c.headers));
    EXPECT_EQ(status, c.refused ? "HTTP/1.0 403 Forbidden" : "HTTP/1.0 200 OK");
  }
  EXPECT_EQ(StatusLine(folder.Get("/PROVISION?Type=SMS&AdminAction=CreditCheck&Name=x", "admin", "secret",
                                  "Origin: http://evil.example\r\n")),
            "HTTP/1.0 403 Forbidden");
  // A provisioning add from a page that sends "Origin: null" creates nothing.
  EXPECT_EQ(StatusLine(folder.Get("/PROVISION?Type=SMS&AdminAction=Add&Name=planted&Password=pw", "admin", "secret",
                                  "Origin: null\r\n")),
            "HTTP/1.0 403 Forbidden");
  // The same add without the header is the first to create the account.
  EXPECT_EQ(AnswerBody(folder.Get("/PROVISION?Type=SMS&AdminAction=Add&Name=planted&Password=pw")), "OK\r\n");
}

TEST(AdminDispatch, PathsReachTheirPages) {
  AdminPagesFolder folder;
  ASSERT_TRUE(folder.ok());
  // A POST with a query after the path reaches the SMS account actions (the list by default).
  const std::string list = folder.Post("/admin/smsusers?x", "SMSUserGroup=0");
  EXPECT_EQ(StatusLine(list), "HTTP/1.0 200 OK");
  EXPECT_NE(list.find("<OPTION SELECTED VALUE=\"0\">All Users</OPTION>"), std::string::npos) << list;
  // The start page with its form target.
  const std::string index = folder.Get("/ADMIN");
  EXPECT_EQ(index.substr(0, index.find("\r\n\r\n") + 4), std::string("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n"
                                                                     "Expires: Tue, 01 Jan 1980 1:00:00 GMT\r\n"
                                                                     "Cache-Control: no-cache\r\n\r\n"));
  EXPECT_NE(index.find("ACTION=\"/ADMIN\""), std::string::npos);
  // "Quit" leads to a page that needs no login, not to a login the administrator lacks.
  EXPECT_NE(index.find("<A HREF=\"/ADMIN/QUIT\">Quit</A>"), std::string::npos) << index;
  const std::string quit = folder.Get("/ADMIN/QUIT", "");
  EXPECT_EQ(StatusLine(quit), "HTTP/1.0 200 OK") << quit;
  EXPECT_NE(quit.find("<A HREF=\"/ADMIN\">Administration</A>"), std::string::npos) << quit;
  // The start page's selection; image buttons arrive as Name.x.
  EXPECT_NE(folder.Post("/ADMIN", "AdminOption=SMSUsers&AdminSelectOption=Select").find("<H1>SMS Users</H1>"),
            std::string::npos);
  EXPECT_NE(folder.Post("/ADMIN", "AdminOption=smsusers&AdminSelectOption.x=4").find("<H1>SMS Users</H1>"),
            std::string::npos);
  EXPECT_NE(folder.Post("/ADMIN", "AdminOption=SMSUsers").find("<H1>SarvoSMS Administration</H1>"),
            std::string::npos);
  EXPECT_EQ(folder.Post("/ADMIN", "AdminOption=ChgPass&AdminSelectOption=Select"), "");
  // "/ADMIN/STATUSX" is no page: the name STATUSX of the programs, then of the files.
  EXPECT_EQ(folder.Get("/ADMIN/STATUSX"), "HTTP/1.0 404 Not Found\r\n\r\n");
  // A missing template gives the page's own 404.
  ASSERT_EQ(unlink(folder.ProgramFile("WEBADMIN/INDEX.HTM").c_str()), 0);
  EXPECT_EQ(folder.Get("/ADMIN?"), "HTTP/1.0 404 File Not Found\r\n\r\n");
  // The request line is logged without its query.
  const std::string log = ReadDebugLog(folder.dir());
  EXPECT_NE(log.find("POST /admin/smsusers HTTP/1.1"), std::string::npos);
}

TEST(AdminDispatch, StaticFilesStayInTheirFolder) {
  AdminPagesFolder folder;
  ASSERT_TRUE(folder.ok());
  ASSERT_TRUE(WriteTextFile(folder.ProgramFile("WEBADMIN/heavy.txt"),
                            "a<!@@StartBlockHeavy@@>b<!@@EndBlockHeavy@@>c"));
  ASSERT_TRUE(WriteTextFile(folder.ProgramFile("secret.txt"), "not for the web"));
  ASSERT_EQ(mkdir(folder.ProgramFile("WEBADMIN/img").c_str(), 0755), 0);
  ASSERT_EQ(symlink("../../secret.txt", folder.ProgramFile("WEBADMIN/img/link.txt").c_str()), 0);
  EXPECT_EQ(folder.Get("/ADMIN/heavy.txt"),
            "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\n"
            "Cache-Control: no-cache\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_NE(folder.Get("/ADMIN/ADMIN.CSS").find("Content-Type: text/css\r\n"), std::string::npos);
  for (const char* path : {"/ADMIN/../secret.txt", "/ADMIN/..\\secret.txt", "/ADMIN/img/..%2F..%2Fsecret.txt",
                           "/ADMIN//etc/passwd", "/ADMIN/img/link.txt", "/ADMIN/img\\..\\..\\secret.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(folder.Get(path), "HTTP/1.0 404 Not Found\r\n\r\n");
  }
  // Without a login nothing is served.
  EXPECT_EQ(folder.Get("/ADMIN/heavy.txt", ""), kLoginAnswer);

  // The pages' templates are filled in at the pages' own paths, never sent with their
  // place-holders; a page of the operator's own is a file like any other.
  size_t templates = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.ProgramFile("WEBADMIN"))) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".HTM") continue;
    ++templates;
    EXPECT_EQ(folder.Get("/ADMIN/" + name), "HTTP/1.0 404 Not Found\r\n\r\n") << name;
  }
  EXPECT_GE(templates, 10u);
  EXPECT_EQ(folder.Get("/ADMIN/status.htm"), "HTTP/1.0 404 Not Found\r\n\r\n");
  const std::string status = folder.Get("/ADMIN/STATUS");
  EXPECT_EQ(StatusLine(status), "HTTP/1.0 200 OK");
  EXPECT_EQ(status.find("@@"), std::string::npos) << status;
  ASSERT_TRUE(WriteTextFile(folder.ProgramFile("WEBADMIN/help.htm"), "<P>Call ops</P>"));
  EXPECT_NE(folder.Get("/ADMIN/help.htm").find("\r\n\r\n<P>Call ops</P>"), std::string::npos);
}

TEST(AdminDispatch, AdministratorProgramsRunWithoutAShell) {
  AdminPagesFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string script = folder.ProgramFile("report.sh");
  ASSERT_TRUE(WriteTextFile(script,
                            "#!/bin/sh\n"
                            "echo '<html><body>'\n"
                            "for a in \"$@\"; do echo \"[$a]\"; done\n"
                            "cat\n"
                            "echo '</body></html>'\n"));
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  ASSERT_TRUE(WriteTextFile(folder.ProgramFile("plain.sh"), "#!/bin/sh\necho plain text\n"));
  ASSERT_EQ(chmod(folder.ProgramFile("plain.sh").c_str(), 0755), 0);
  folder.SetIni("AdminCommands", "report", "report.sh");
  folder.SetIni("AdminCommands", "plain", folder.ProgramFile("plain.sh").c_str());
  folder.SetIni("AdminCommands", "missing", "nothing.sh");

  const std::string answer = folder.Get("/ADMIN/report?CmdLine=one%20%22two%20words%22%20%3Becho%20x&StdIn=hello");
  const std::string body = "<html><body>\n[one]\n[two words]\n[;echo]\n[x]\nhello</body></html>\n";
  EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\n"
                    "Cache-Control: no-cache\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  const std::string plain = folder.Get("/ADMIN/plain");
  EXPECT_NE(plain.find("Content-Type: text/plain\r\n"), std::string::npos);
  EXPECT_EQ(AnswerBody(plain), "plain text\n");
  EXPECT_EQ(folder.Get("/ADMIN/missing"), "HTTP/1.0 404 Not Found\r\n\r\n");
  // The temporary files are gone.
  for (const auto& entry : std::filesystem::directory_iterator(folder.dir().File("PRIVATE"))) {
    EXPECT_NE(entry.path().filename().string().rfind("tmp", 0), 0u) << entry.path();
  }
}

}  // namespace

// ---- The failed-login delay of the administrator login -----------------------------------------

TEST(AdminLoginDelay, WrongPasswordsSlowTheirOwnPeerAndAGoodLoginResetsOnlyIt) {
  AdminPagesFolder folder;
  ASSERT_TRUE(folder.ok());
  std::vector<uint32_t>& waits = AdminPagesFolder::FailedLoginWaits();
  // A browser's first request without a name only asks for the login box.
  EXPECT_EQ(folder.Get("/ADMIN", ""), kLoginAnswer);
  EXPECT_TRUE(waits.empty());

  for (int i = 0; i < 8; ++i) EXPECT_EQ(folder.Get("/ADMIN", "admin", "guess" + std::to_string(i)), kLoginAnswer);
  const std::vector<uint32_t> growing = {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000};
  EXPECT_EQ(waits, growing);
  uint64_t total = 0;
  for (uint32_t ms : waits) total += ms;
  EXPECT_GE(total, 4000u);

  // Another peer's wrong answers for the guessed name wait their turn among the name's (the
  // ninth, the tenth); its good login passes at once and resets only it.
  waits.clear();
  EXPECT_EQ(folder.Get("/ADMIN", "admin", "nope", "", "10.0.0.9"), kLoginAnswer);
  EXPECT_EQ(StatusLine(folder.Get("/ADMIN", "admin", "secret", "", "10.0.0.9")), "HTTP/1.0 200 OK");
  EXPECT_EQ(folder.Get("/ADMIN", "admin", "nope", "", "10.0.0.9"), kLoginAnswer);
  // The provisioning login counts for the same peer.
  EXPECT_EQ(StatusLine(folder.Get("/PROVISION?Type=SMS&AdminAction=CreditCheck&Name=x", "admin", "nope")),
            "HTTP/1.0 401 Auth Required");
  const std::vector<uint32_t> perName = {9000, 10000, 11000};
  EXPECT_EQ(waits, perName);

  // The right password from the guessing peer is still accepted, and starts it again.
  waits.clear();
  EXPECT_EQ(StatusLine(folder.Get("/ADMIN", "admin", "secret")), "HTTP/1.0 200 OK");
  EXPECT_EQ(folder.Get("/ADMIN", "admin", "nope"), kLoginAnswer);
  EXPECT_EQ(waits, std::vector<uint32_t>{12000});  // the peer's first, the name's twelfth
}

TEST(AdminLoginDelay, RefusedLoginsWriteOneEventLineAMinutePerPeer) {
  ManualClockScope clock;
  SetEventSyslogForTest(false);
  AdminPagesFolder folder;
  ASSERT_TRUE(folder.ok());
  for (int i = 0; i < 3; ++i) folder.Get("/ADMIN", "mallory\r\n2026-01-01 forged", "topsecret" + std::to_string(i));
  folder.Get("/PROVISION?Type=SMS", "trudy", "hunter2", "", "10.0.0.9");
  // The operator reads the event log from a third address.
  const auto Events = [&folder] { return AnswerBody(folder.Get("/ADMIN/EVENTLOG", "admin", "secret", "", "10.7.7.7")); };
  const auto Count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  std::string events = Events();
  EXPECT_EQ(Count(events, "Administrator login refused from 127.0.0.1 (user mallory"), 1u) << events;
  EXPECT_EQ(Count(events, "Administrator login refused from 10.0.0.9 (user trudy)"), 1u) << events;
  EXPECT_EQ(Count(events, "\n2026-01-01 forged"), 0u);
  for (const char* secret : {"topsecret", "hunter2"}) EXPECT_EQ(events.find(secret), std::string::npos) << secret;

  clock.AdvanceMs(60000);
  folder.Get("/ADMIN", "mallory", "again");
  events = Events();
  EXPECT_EQ(Count(events, "Administrator login refused from 127.0.0.1 (user mallory"), 2u) << events;
  SetEventSyslogForTest(true);
}
