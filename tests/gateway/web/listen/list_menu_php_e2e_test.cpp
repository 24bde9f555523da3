// test-labels: e2e
// The built tollans serving distribution lists, the web menu and PHP pages to curl: 20
// parallel additions to one list lose no line, menu paths written to leave the html folder
// (sent as they are) stay inside it, and a PHP page runs through the FastCGI pool.
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Each run starts its own gateway process: program_ is its program folder with the pages, run_ its
// data folder, settings and ports. SetUp fills both folders and writes the settings before the
// start, then polls with curl until the web port answers. A failed ASSERT in SetUp skips the test
// body, while TearDown still stops the gateway.
class ListMenuPhpPagesE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(access("/usr/bin/php-cgi", X_OK), 0) << "php-cgi is missing: run scripts/setup";
    ASSERT_FALSE(FindOnPath("curl").empty()) << "curl is missing: run scripts/setup";
    fs::create_directories(program_.File("html"));
    // Linux file names are case-sensitive, so html and HTML are two folders, the first for pages
    // and the second for the list template.
    fs::create_directories(program_.File("HTML"));
    fs::create_directories(run_.data_.File("PHP"));
    // The same name inside and outside html, with different contents: the answer itself tells
    // which of the two files was served.
    ASSERT_TRUE(WriteTextFile(program_.File("html/x"), "INSIDE"));
    ASSERT_TRUE(WriteTextFile(program_.File("x"), "OUTSIDE"));
    ASSERT_TRUE(WriteTextFile(program_.File("html/default.htm"), "<!@@StartBlockUserLoggedIn@@>logged in<!@@EndBlockUserLoggedIn@@>"));
    ASSERT_TRUE(WriteTextFile(program_.File("HTML/DList Index.htm"), "<li>@@DListIndex@@</li>\r\n"));
    ASSERT_TRUE(WriteTextFile(run_.data_.File("PHP/hello.php"), "<?php echo 'hello ', $_SERVER['REQUEST_METHOD'];"));
    run_.WriteSettings({}, "PHPEnable=Yes\r\nPHP-CGI.EXE=/usr/bin/php-cgi\r\n");
    run_.StartGateway({"SARVO_PROGRAM_DIR=" + program_.path()});
    // curl prints 000 as the status when no HTTP answer came, so any real status, even a refused
    // login, counts as up.
    const bool up = WaitUntil(kGatewayBindWaitMs, [&] {
      int status = 0;
      return RunAndCapture({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "2", Url("/x")},
                           &status) != "000";
    });
    ASSERT_TRUE(up) << run_.Diagnostics();
  }
  void TearDown() override { run_.StopGateway(); }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(run_.webPort_) + path;
  }
  std::string Curl(const std::vector<std::string>& options, const std::string& path) const {
    std::vector<std::string> command = {"curl", "-s", "--max-time", "30", "-u", "localsystem:vokt"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(Url(path));
    return RunAndCapture(command);
  }

  // Declared before run_ and therefore destroyed after it.
  TempDir program_;
  GatewayRun run_;
};

TEST_F(ListMenuPhpPagesE2e, ListsMenuAndPhpPages) {
  std::vector<std::future<std::string>> additions;
  for (int i = 0; i < 20; ++i) {
    // The async policy gives each addition its own thread; the default policy may defer the calls
    // until get() and run them one after the other. Adding i to 10 keeps two digits, 10 to 29, so
    // every number has 11 + 2 = 13 characters.
    additions.push_back(std::async(std::launch::async, [this, i] {
      return Curl({}, "/DLists?DListName=crowd&DListMemberAction=Add&DListMember=%2B4477009001" + std::to_string(10 + i));
    }));
  }
  for (auto& addition : additions) addition.get();
  const std::string list = ReadTextFile(run_.data_.File("DLists/localsystem/crowd.TXT"));
  const std::vector<std::string> lines = SplitLines(list);
  EXPECT_EQ(lines.size(), 20u) << list;
  // The set catches a line written twice in place of a lost one, which the count alone would let
  // pass.
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 20u) << list;
  EXPECT_EQ(list.size(), 20u * (13 + 2));  // thirteen characters and CR LF each
  EXPECT_EQ(Curl({}, "/DLists?DListName=crowd&DListAction=List").substr(0, 12), "OK : crowd\r\n");

  // Plain dots, encoded dots, encoded slashes and a backslash. Without --path-as-is curl would
  // itself remove the dot segments before sending.
  for (const char* path : {"/../x", "/%2e%2e/x", "/..%2f..%2fx", "/..\\x"}) {
    EXPECT_EQ(Curl({"--path-as-is"}, path), "INSIDE") << path;
  }
  EXPECT_EQ(Curl({}, "/"), "logged in");

  EXPECT_EQ(Curl({}, "/PHP/hello.php"), "hello GET");
  EXPECT_EQ(Curl({"-X", "PUT"}, "/PHP/hello.php"), "hello GET");
  EXPECT_NE(Curl({"--path-as-is", "-i"}, "/PHP/../TOLLAN.INI").find("404 Not Found"), std::string::npos);
  EXPECT_NE(run_.DebugLog().find("PHP FastCGI Support initialised"), std::string::npos);
}

}  // namespace
