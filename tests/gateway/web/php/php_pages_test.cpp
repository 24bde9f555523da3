// PHP pages without an interpreter: the FastCGI records as octets, the request line and
// output rules, the refusals and error pages, and the slot reservation's 5 s of rounds on a
// manual clock.
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "gateway/web/php/fastcgi_records.h"
#include "gateway/web/php/php_request.h"
#include "gateway/web/php/php_workers.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/test_support.h"
#include "tests/support/web_request_driver.h"

namespace {

// Checks record layouts, parsing rules and refusals without running a script. The first two tests
// call the record and parsing functions directly and compare exact results. The other two use a
// fixture with a data folder, a PHP folder and one script, and it resets the worker slots before
// and after: one sends whole web requests into the refusals, the other asks for a slot while a
// second thread moves a manual clock.
TEST(PhpPages, FastCgiRecordsAsOctets) {
  // The id goes high octet first. The body holds role 1, the responder, and flag 1, which keeps
  // the connection open. The explicit 16 is needed because the text holds zero octets.
  EXPECT_EQ(FastCgiBeginRequest(0x0102), std::string("\x01\x01\x01\x02\x00\x08\x00\x00"
                                                     "\x00\x01\x01\x00\x00\x00\x00\x00",
                                                     16));
  const std::string longValue(200, 'v');
  const std::string params = FastCgiParams(7, {"A=b", "LONG=" + longValue, "EMPTY"});
  // Lengths below 128 take one octet; 200 takes four with the top bit set, 80 00 00 C8. The
  // literal before "Ab" is split because the compiler would read A and b as more hex digits. An
  // entry without "=" becomes a name with an empty value.
  const std::string content = std::string("\x01\x01" "Ab", 4) + std::string("\x04\x80\x00\x00\xC8", 5) + "LONG" +
                              longValue + std::string("\x05\x00", 2) + "EMPTY";
  EXPECT_EQ(params, FastCgiRecord(kFcgiParams, 7, content) + std::string("\x01\x04\x00\x07\x00\x00\x00\x00", 8));
  EXPECT_EQ(FastCgiRecord(kFcgiStdin, 7, "").size(), kFcgiHeaderLength);

  const std::vector<std::string> stdin = FastCgiStdinRecords(3, std::string(4000, 'x'));
  // 1500, 1500 and 1000 octets of data. The empty record that ends the input is not part of this
  // list.
  ASSERT_EQ(stdin.size(), 3u);
  EXPECT_EQ(stdin[0].size(), 1508u);
  EXPECT_EQ(stdin[1].size(), 1508u);
  EXPECT_EQ(stdin[2].size(), 1008u);
  const FastCgiHeader header = ParseFastCgiHeader(reinterpret_cast<const unsigned char*>(stdin[2].data()));
  EXPECT_EQ(header.type, kFcgiStdin);
  EXPECT_EQ(header.requestId, 3);
  EXPECT_EQ(header.contentLength, 1000);

  // Parameters beyond one record's 65,535 octets go in more records of whole pairs.
  const std::string big(40000, 'z');
  const std::string split = FastCgiParams(1, {"X=" + big, "Y=" + big});
  // A pair takes 1 + 4 + 1 + 40000 = 40006 octets, so two do not fit in one record. Two records
  // and the empty one make three headers, 80036 octets in all.
  EXPECT_EQ(split.size(), 3 * kFcgiHeaderLength + 2 * (1 + 4 + 1 + big.size()));
}

TEST(PhpPages, RequestLineAndScriptOutput) {
  struct Case {
    const char* request;
    const char* method;
    const char* path;
    const char* query;
  };
  // Other methods become GET, and the method and the /PHP/ prefix match in either letter case.
  // Steps up with ".." stop at the PHP folder, with backslashes counting as separators, while the
  // query keeps its dots.
  const Case cases[] = {
      {"GET /PHP/hello.php HTTP/1.1", "GET", "hello.php", ""},
      {"PUT /php/a/b.php?x=1&y HTTP/1.1", "GET", "a/b.php", "x=1&y"},
      {"post /PHP/../gateway.ini HTTP/1.1", "POST", "gateway.ini", ""},
      {"HEAD /PHP/x/..\\..\\y.php HTTP/1.0", "HEAD", "y.php", ""},
      {"GET /PHP/a/../b/../../c.php?q=../d HTTP/1.1", "GET", "c.php", "q=../d"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.request);
    const PhpRequestLine line = ParsePhpRequestLine(entry.request);
    EXPECT_EQ(line.method, entry.method);
    EXPECT_EQ(line.path, entry.path);
    EXPECT_EQ(line.query, entry.query);
  }

  // The Status line becomes the status and leaves the headers, which keep their closing blank
  // line.
  PhpScriptOutput output = SplitPhpOutput("Status: 302 Found\r\nLocation: /next\r\n\r\n");
  EXPECT_EQ(output.status, "302 Found");
  EXPECT_EQ(output.headers, "Location: /next\r\n\r\n");
  EXPECT_EQ(output.body, "");
  // The first line has a colon, but the words before it hold a space and are no header name, so
  // everything is body.
  output = SplitPhpOutput("plain text: no headers\r\n\r\nmore");
  EXPECT_EQ(output.status, "200 OK");
  EXPECT_EQ(output.headers, "");
  EXPECT_EQ(output.body, "plain text: no headers\r\n\r\nmore");
  // Without a blank line the whole output counts as headers.
  output = SplitPhpOutput("X-A: 1\nunended");
  EXPECT_EQ(output.headers, "X-A: 1\nunended");
  EXPECT_EQ(output.body, "");
}

class PhpPagesRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_, "[TOLLAN]\r\nDebug=Yes\r\nPHPEnable=Yes\r\n"));
    ASSERT_EQ(mkdir(dir_.File("PHP").c_str(), 0700), 0);
    // The script exists, so the refusals of page.php below cannot come from a missing file.
    ASSERT_TRUE(WriteTextFile(dir_.File("PHP/page.php"), "<?php echo 1;"));
    ResetPhpWorkersForTest();
  }
  void TearDown() override {
    ResetPhpWorkersForTest();
    StopDebugLogForTest();
  }
  TempDir dir_;
};

TEST_F(PhpPagesRefusals, RemoteClientsMissingScriptsAndAMissingInterpreter) {
  std::string answer = DriveWebRequest("GET /PHP/page.php HTTP/1.1\r\nHost: h\r\n\r\n", "127.0.0.2");
  const std::string page =
      "<HTML><HEAD><TITLE>\r\nConnection not allowed\r\n</TITLE></HEAD><BODY>\r\n"
      "ERROR:  PHP not enabled for remote requests\r\n</BODY></HTML>\r\n";
  EXPECT_EQ(answer, "HTTP/1.1 403 Forbidden\r\nConnection: Keep-Alive\r\nContent-Type: text/html\r\nContent-Length: " +
                        std::to_string(page.size()) + "\r\n\r\n" + page);

  // TOLLAN.INI does exist one folder up. The 404 names PHP/TOLLAN.INI, which shows that the
  // request was held inside the PHP folder.
  answer = DriveWebRequest("GET /PHP/../TOLLAN.INI HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 404 Not Found");
  EXPECT_NE(answer.find("File Not Found"), std::string::npos);
  EXPECT_NE(answer.find(dir_.File("PHP/TOLLAN.INI")), std::string::npos);

  // No interpreter anywhere: the setting names none, and PATH and PHPRC hold none.
  ASSERT_TRUE(IniWriteString(dir_.File("TOLLAN.INI"), "TOLLAN", "PHP-CGI.EXE", dir_.File("none").c_str()));
  // Copied into a string, because setenv may invalidate the pointer that getenv returned.
  const std::string path = getenv("PATH");
  setenv("PATH", dir_.path().c_str(), 1);
  unsetenv("PHPRC");
  answer = DriveWebRequest("GET /PHP/page.php HTTP/1.0\r\nHost: h\r\n\r\n");
  // Put back straight after the request, as PATH belongs to the whole test process.
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.0 404 Not Found");
  EXPECT_NE(answer.find("PHP Not Found"), std::string::npos);
  EXPECT_NE(ReadDebugLog(dir_).find("PHP support not loaded"), std::string::npos);
}

TEST_F(PhpPagesRefusals, NoSlotAfterFiveSecondsOfRounds) {
  ASSERT_TRUE(IniWriteString(dir_.File("TOLLAN.INI"), "TOLLAN", "PHPMaxThreads", "0"));
  ManualClock clock;
  InstallClock(&clock);
  std::atomic<bool> done{false};
  std::atomic<int64_t> movedMs{0};
  std::thread mover([&] {
    while (!done.load()) {
      clock.AdvanceMs(10);
      // Counts the clock's movement for the check at the end. At 10 ms a step, five seconds take
      // 500 steps.
      movedMs += 10;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // With no slots allowed, the call can return only by giving up.
  EXPECT_EQ(AcquirePHPWorker(), -1);
  done = true;
  mover.join();
  InstallClock(nullptr);
  // A lower bound only, since the thread may move the clock before the call begins and after it
  // returns.
  EXPECT_GE(movedMs.load(), 5000);
}

}  // namespace
