// test-labels: e2e
// The administration as curl sees it against the built tollans: the exact status lines,
// realms and bodies of the refusals, the dispatch terminators and the look-up order of
// names under /ADMIN, the queue page, a plain-text provisioning reply, and an XML status
// that xmllint accepts although a connection's error text holds "<" and "&". One gateway
// run serves every case; the address allow-list is narrowed last.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/text/password_scrambler.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

class AdminEndToEnd : public ::testing::Test, public GatewayRun {
 protected:
  void TearDown() override { Finish(); }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(webPort_) + path; }
  std::string Program(const std::string& name) const { return data_.File("program/" + name); }

  // A program folder of links to the built programs and modules, with its own WEBADMIN copy.
  void MakeProgramFolder() {
    std::error_code error;
    fs::create_directories(Program(""), error);
    for (const auto& entry : fs::directory_iterator(BuildBinDir())) {
      if (entry.path().filename() == "WEBADMIN") continue;
      fs::create_symlink(entry.path(), Program(entry.path().filename().string()), error);
    }
    fs::copy(SourceDir() + "/gateway/admin/WEBADMIN", Program("WEBADMIN"), fs::copy_options::recursive, error);
    ASSERT_FALSE(error) << error.message();
  }

  void WriteTollan(const std::string& extra) {
    const std::string text = "[TOLLAN]\r\nWebPort=" + std::to_string(webPort_) +
                             "\r\nDebug=Yes\r\nModem1=SDKLink - Test\r\nAdminUser=admin\r\nAdminPassword=" +
                             ScramblePassword("qumbesk", "secret") + "\r\nAdminPasswordDelete=remove\r\n" + extra +
                             "\r\n[AdminCommands]\r\nSTATUSX=" + Program("statusx.sh") + "\r\n" +
                             // Only standing by (a backup of a route never down), the connection
                             // leaves the error file the test writes alone.
                             "[Modem - SDKLink - Test]\r\nBackupForRoute=Standby\r\n";
    ASSERT_TRUE(WriteTextFile(data_.File("TOLLAN.INI.new"), text));
    ASSERT_EQ(::rename(data_.File("TOLLAN.INI.new").c_str(), data_.File("TOLLAN.INI").c_str()), 0);
  }

  // The whole answer (status line, headers, body) of curl with the arguments.
  std::string Curl(std::vector<std::string> arguments) {
    std::vector<std::string> command = {"curl", "-s", "-i", "--max-time", "20"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunAndCapture(command);
  }
  std::string Admin(const std::string& path, std::vector<std::string> more = {}) {
    more.insert(more.begin(), {"-u", "admin:secret"});
    more.push_back(Url(path));
    return Curl(more);
  }
};

std::string Head(const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n") + 4); }
std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST_F(AdminEndToEnd, DispatchAndRepliesOverHttp) {
  ASSERT_FALSE(FindOnPath("curl").empty()) << "curl is missing: run scripts/setup";
  ASSERT_FALSE(FindOnPath("xmllint").empty()) << "xmllint (libxml2-utils) is missing: run scripts/setup";
  webPort_ = FindFreePort();
  ASSERT_NO_FATAL_FAILURE(MakeProgramFolder());
  ASSERT_TRUE(WriteTextFile(Program("WEBADMIN/abc.txt"), "abc"));
  ASSERT_TRUE(WriteTextFile(Program("WEBADMIN/STATUSX"), "the file, not the program"));
  ASSERT_TRUE(WriteTextFile(Program("statusx.sh"), "#!/bin/sh\necho '<?xml version=\"1.0\"?><x/>'\n"));
  ASSERT_EQ(chmod(Program("statusx.sh").c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(WriteTollan(""));
  std::error_code error;
  fs::create_directories(data_.File("PRIVATE"), error);
  ASSERT_TRUE(WriteTextFile(data_.File("PRIVATE/SDKLink - Test.ERR"), "Bind refused: <queue & window>"));
  ASSERT_NO_FATAL_FAILURE(StartGateway({"SARVO_PROGRAM_DIR=" + Program("")}));
  ASSERT_TRUE(WaitUntil(kGatewayBindWaitMs, [&] {
    return StatusLine(Curl({"--max-time", "2", Url("/ADMIN")})).rfind("HTTP/1.0 401", 0) == 0;
  })) << "the web port never answered" << Diagnostics();

  // Logins: none or a wrong password give the realm; Basic or query parameters pass.
  const std::string realm =
      "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"SarvoSMS Administration\"\r\n\r\n";
  EXPECT_EQ(Curl({Url("/ADMIN")}), realm);
  EXPECT_EQ(Curl({"-u", "admin:wrong", Url("/ADMIN")}), realm);
  EXPECT_EQ(StatusLine(Curl({Url("/ADMIN?User=admin&Password=secret")})), "HTTP/1.0 200 OK");
  // The password compares exactly.
  EXPECT_EQ(Curl({Url("/ADMIN?User=admin&Password=SECRET")}), realm);
  const std::string index = Admin("/ADMIN");
  EXPECT_EQ(Head(index), "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\n"
                         "Cache-Control: no-cache\r\n\r\n");
  EXPECT_NE(index.find("<H1>SarvoSMS Administration</H1>"), std::string::npos) << index;

  // Terminators: a POST with a query reaches the SMS accounts; STATUSX is a name, looked up
  // among the programs before the files.
  EXPECT_NE(Admin("/admin/smsusers?x", {"--data", "SMSUserGroup=0"}).find("<H1>SMS Users</H1>"), std::string::npos);
  EXPECT_NE(Admin("/ADMIN/STATUS").find("<H1>Status</H1>"), std::string::npos);
  const std::string program = Admin("/ADMIN/STATUSX");
  EXPECT_EQ(program, "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\n"
                     "Cache-Control: no-cache\r\nContent-Length: 26\r\n\r\n<?xml version=\"1.0\"?><x/>\n");

  // Static files: the whole file with its length; a missing one the short 404.
  EXPECT_EQ(Admin("/ADMIN/abc.txt"), "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nExpires: Tue, 01 Jan 1980 "
                                     "1:00:00 GMT\r\nCache-Control: no-cache\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(Admin("/ADMIN/nothing.txt"), "HTTP/1.0 404 Not Found\r\n\r\n");
  EXPECT_EQ(Admin("/ADMIN/..%2FTOLLAN.INI"), "HTTP/1.0 404 Not Found\r\n\r\n");

  // Deleting an account asks for the delete password under its own realm.
  EXPECT_EQ(Admin("/ADMIN/SMSUSERS", {"--data", "DeleteSMSUser=Delete&SMSUsersToDelete=nobody"}),
            "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"SarvoSMS Administration Delete "
            "User\"\r\n\r\n");

  // A request sent from another site's page is refused.
  EXPECT_EQ(StatusLine(Admin("/ADMIN/Q", {"-H", "Origin: http://elsewhere.example"})), "HTTP/1.0 403 Forbidden");

  // The queue page, its plain answer, and the page's own 404 once its template is gone.
  const std::string queue = Admin("/ADMIN/Q/");
  EXPECT_NE(queue.find("Messages 0 - 0 of 0"), std::string::npos) << queue;
  EXPECT_EQ(Admin("/ADMIN/Q?NoUpdate=yes"), "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nOK");
  ASSERT_TRUE(fs::remove(Program("WEBADMIN/MSGQ.HTM")));
  EXPECT_EQ(Admin("/ADMIN/Q"), "HTTP/1.0 404 File Not Found\r\n\r\n");

  // Provisioning answers in plain text.
  const std::string provision = Admin("/PROVISION?Type=Nothing");
  EXPECT_EQ(StatusLine(provision), "HTTP/1.0 200 OK");
  EXPECT_NE(provision.find("\r\n\r\nERROR\r\n"), std::string::npos) << provision;

  // The XML status is well-formed although the error text holds markup characters.
  const std::string xmlPath = data_.File("status.xml");
  ASSERT_EQ(RunAndCapture({"curl", "-s", "--max-time", "20", "-u", "admin:secret", "-o", xmlPath,
                           Url("/ADMIN/XMLSTATUS")}),
            "");
  const std::string xml = ReadTextFile(xmlPath);
  EXPECT_NE(xml.find("<StatusDetail>Bind refused: &lt;queue &amp; window&gt;</StatusDetail>"), std::string::npos)
      << xml;
  int status = -1;
  RunAndCapture({"xmllint", "--noout", xmlPath}, &status);
  EXPECT_EQ(status, 0) << xml;

  // The debug log names the missing file and never holds a password from a query.
  const std::string log = DebugLog();
  EXPECT_NE(log.find("Not found:  "), std::string::npos);
  EXPECT_NE(log.find("GET /ADMIN HTTP/1.1"), std::string::npos);
  EXPECT_EQ(log.find("SECRET"), std::string::npos);

  // Last, the allow-list: this address is no longer on it.
  ASSERT_NO_FATAL_FAILURE(WriteTollan("AdminIPAddressList=10.1.1.*; 192.168.*.*"));
  EXPECT_TRUE(WaitUntil(5000, [&] { return StatusLine(Admin("/ADMIN")) == "HTTP/1.0 403 Forbidden"; }));
  EXPECT_EQ(Admin("/ADMIN"), "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<HTML><HEAD><TITLE>\r\n"
                             "Connection not allowed\r\n</TITLE></HEAD><BODY>\r\nERROR:  Connection not allowed from "
                             "127.0.0.1.\r\n</BODY></HTML>\r\n");
  EXPECT_EQ(StatusLine(Admin("/PROVISION?Type=SMS")), "HTTP/1.0 403 Forbidden");
}

}  // namespace
