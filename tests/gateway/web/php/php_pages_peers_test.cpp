// test-labels: peers
// PHP pages with Debian's php-cgi: FastCGI requests (records checked in the debug dumps),
// script status and headers, the remote refusal beside the program's own calls, restarts
// of worn-out and killed interpreters, and the CGI fallback with its time limit.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/base/memory.h"
#include "gateway/web/php/php_cgi.h"
#include "gateway/web/php/php_request.h"
#include "gateway/web/php/php_workers.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/retrieve_url_call.h"
#include "tests/support/test_support.h"
#include "tests/support/web_request_driver.h"

namespace {

// Runs real scripts through the gateway's PHP support and checks what comes back. The fixture
// writes the settings and four small scripts into a data folder, Get and Post drive whole HTTP
// requests, and Set changes the INI to choose FastCGI, the CGI fallback or the limit under test.
// Worker slots outlast a single request, so they are reset before and after each test. Where a
// test has to wait out a time limit, a second thread moves a manual clock, and that thread must be
// joined before the clock is taken away.
constexpr char kPhpCgi[] = "/usr/bin/php-cgi";

size_t CountOf(const std::string& text, const std::string& pattern) {
  size_t count = 0;
  // The search goes on one character after each hit, so overlapping hits count too: "aa" is found
  // twice in "aaa".
  for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1)) ++count;
  return count;
}

std::string BodyOf(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  // Splits at the first blank line, so later ones stay in the body. An answer with no blank line
  // gives "", the same as an empty body.
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// Without a line end, find gives npos and the whole answer is returned, which then shows up in the
// failed comparison.
std::string StatusOf(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// A manual clock moved on by a thread of its own while moving() holds, so waits of seconds
// pass in a blink and later waits are never cut short by a busy machine.
class MovingClock {
 public:
  // The clock is installed before the thread starts. moving() is called on that thread, so it must
  // not touch anything the test changes without a lock.
  MovingClock(int64_t stepMs, std::function<bool()> moving) : stepMs_(stepMs) {
    InstallClock(&clock_);
    mover_ = std::thread([this, moving] {
      while (!done_.load()) {
        if (moving()) clock_.AdvanceMs(stepMs_);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  // The thread is joined first, since it uses clock_, and the clock is uninstalled before the
  // member goes away. As this is a destructor, it also happens when an ASSERT leaves the test
  // early.
  ~MovingClock() {
    done_ = true;
    mover_.join();
    InstallClock(nullptr);
  }

 private:
  ManualClock clock_;
  int64_t stepMs_;
  std::atomic<bool> done_{false};
  std::thread mover_;
};

class PhpPagesPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing interpreter fails the test instead of skipping it.
    ASSERT_EQ(access(kPhpCgi, X_OK), 0) << kPhpCgi << " is missing: run scripts/setup";
    ASSERT_TRUE(UseDataFolderWithDebugLog(
        dir_, std::string("[TOLLAN]\r\nDebug=Yes\r\nPHPEnable=Yes\r\nWebAuth=No\r\nPHP-CGI.EXE=") + kPhpCgi + "\r\n"));
    ASSERT_EQ(mkdir(dir_.File("PHP").c_str(), 0700), 0);
    Script("hello.php", "<?php echo 'hello';");
    // Prints the method, the body's length and MD5, the query string and the client address in one
    // line, so one comparison checks them all. An unset query string prints as "-".
    Script("echo.php",
           "<?php $in = file_get_contents('php://input');"
           "echo $_SERVER['REQUEST_METHOD'], ' ', strlen($in), ' ', md5($in), ' ', $_SERVER['QUERY_STRING'] ?? '-',"
           " ' ', $_SERVER['REMOTE_ADDR'];");
    Script("redirect.php", "<?php header('Location: /next', true, 302);");
    Script("length.php", "<?php header('Content-Length: 99'); echo 'abc';");
    ResetPhpWorkersForTest();
  }
  void TearDown() override {
    ResetPhpWorkersForTest();
    StopDebugLogForTest();
  }

  // ASSERT macros return from the function they stand in without a value, so helpers that use them
  // have to be void.
  void Script(const std::string& name, const std::string& text) { ASSERT_TRUE(WriteTextFile(dir_.File("PHP/" + name), text)); }
  void Set(const char* key, const char* value) {
    ASSERT_TRUE(IniWriteString(dir_.File("TOLLAN.INI"), "TOLLAN", key, value));
  }
  static std::string Get(const std::string& path, const std::string& method = "GET") {
    return DriveWebRequest(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8800\r\n\r\n");
  }
  static std::string Post(const std::string& path, const std::string& body) {
    return DriveWebRequest("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8800\r\nContent-Type: text/plain\r\n"
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  TempDir dir_;
};

TEST_F(PhpPagesPeers, GetPostAndOtherMethodsOverFastCgi) {
  Set("PHPFastCGIDebug", "Yes");
  std::string answer = Get("/PHP/hello.php");
  EXPECT_EQ(StatusOf(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("Connection: Keep-Alive\r\nContent-Length: 5\r\n"), std::string::npos) << answer;
  EXPECT_EQ(BodyOf(answer), "hello");

  const std::string body(4000, 'b');
  answer = Post("/PHP/echo.php?a=1", body);
  // The length and the MD5 together show that the body was put together again from its records
  // without loss or reordering.
  EXPECT_EQ(BodyOf(answer), "POST 4000 " + std::string("f0b0cef902590cb356a25d5ef9c47e6e") + " a=1 127.0.0.1")
      << answer;
  // PUT reaches the script as GET with no input; the sum is the MD5 of an empty string.
  EXPECT_EQ(BodyOf(Get("/PHP/echo.php", "PUT")), "GET 0 d41d8cd98f00b204e9800998ecf8427e - 127.0.0.1");

  const std::string log = ReadDebugLog(dir_);
  EXPECT_NE(log.find("PHP FastCGI Support initialised on 127.0.0.1:"), std::string::npos);
  // The 4000 octets go out as 1500, 1500 and 1000, each with an 8-octet header: two records of
  // 1508 and one of 1008.
  EXPECT_EQ(CountOf(log, "Sent record of 1508 octets"), 2u);
  EXPECT_EQ(CountOf(log, "Sent record of 1008 octets"), 1u);
  // Each of the three requests ends its parameters and its input with an empty record.
  EXPECT_EQ(CountOf(log, "Sent record of 8 octets"), 6u);
  EXPECT_EQ(CountOf(log, "Got FCGI_END_REQUEST"), 3u);
}

TEST_F(PhpPagesPeers, ScriptStatusAndHeadersBecomeTheAnswer) {
  const std::string answer = Get("/PHP/redirect.php");
  EXPECT_EQ(StatusOf(answer), "HTTP/1.1 302 Found");
  EXPECT_NE(answer.find("\r\nContent-Length: 0\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\r\nLocation: /next\r\n"), std::string::npos) << answer;
  EXPECT_EQ(BodyOf(answer), "");

  // A length the script states itself never stands beside the answer's own.
  const std::string stated = Get("/PHP/length.php");
  EXPECT_EQ(CountOf(stated, "Content-Length:"), 1u) << stated;
  EXPECT_NE(stated.find("Content-Length: 3\r\n"), std::string::npos) << stated;
  EXPECT_EQ(BodyOf(stated), "abc");
}

TEST_F(PhpPagesPeers, RemoteClientsAreRefusedButTheProgramsOwnCallsAreServed) {
  EXPECT_EQ(StatusOf(DriveWebRequest("GET /PHP/hello.php HTTP/1.1\r\nHost: h\r\n\r\n", "127.0.0.2")),
            "HTTP/1.1 403 Forbidden");
  const std::string request = "GET /PHP/echo.php?x HTTP/1.1\r\nHost: 127.0.0.1:8800\r\nAccept: */*\r\n\r\n";
  char* response = nullptr;
  char contentType[101] = "";
  unsigned headerLength = 0;
  unsigned bodyLength = 0;
  // With -1 for the socket, the answer comes back in a buffer that the caller frees with GWfree.
  // Both sizes are the whole request, as it has no body.
  ASSERT_TRUE(ProcessPHPRequest(-1, nullptr, request.c_str(), static_cast<unsigned>(request.size()),
                                static_cast<unsigned>(request.size()), true, true, &response, contentType,
                                &headerLength, &bodyLength));
  const std::string answer(response, headerLength + bodyLength);
  GWfree(response);
  EXPECT_EQ(StatusOf(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(answer.substr(headerLength), "GET 0 d41d8cd98f00b204e9800998ecf8427e x 127.0.0.1");
  EXPECT_EQ(std::string(contentType), "text/html; charset=UTF-8");

  // RetrieveURL of a page on the program's own web port takes the same road, no socket.
  Set("WebPort", "18999");
  SetLocalPhpHandler(ProcessPHPRequest);
  const RetrieveUrlResult fetched = CallRetrieveURL("http://127.0.0.1:18999/PHP/echo.php?y");
  // Taken out right after the call, ahead of the checks, so the handler does not stay behind for
  // later tests.
  SetLocalPhpHandler(nullptr);
  EXPECT_TRUE(fetched.ok) << fetched.error;
  EXPECT_EQ(fetched.body, "GET 0 d41d8cd98f00b204e9800998ecf8427e y 127.0.0.1");

  Set("PHPAllowRemote", "Yes");
  EXPECT_EQ(BodyOf(DriveWebRequest("GET /PHP/echo.php HTTP/1.1\r\nHost: h\r\n\r\n", "127.0.0.2")),
            "GET 0 d41d8cd98f00b204e9800998ecf8427e - 127.0.0.2");
}

TEST_F(PhpPagesPeers, AWornOutInterpreterIsRestartedFiveRequestsEarly) {
  Set("PHPMaxRequests", "100");  // raised to 500
  // With a single slot all requests go to slot 0, so its process and count tell the whole story.
  Set("PHPMaxThreads", "1");
  ASSERT_EQ(BodyOf(Get("/PHP/hello.php")), "hello");
  const int first = PhpWorkerProcessForTest(0);
  ASSERT_GT(first, 0);
  // The request above was the first, so the loop ends with 494 served by the same process. The
  // limit of 500 less five is 495: that request is still answered, and the one after it is the
  // first of a new process.
  for (int i = 2; i <= 494; ++i) ASSERT_EQ(BodyOf(Get("/PHP/hello.php")), "hello") << i;
  EXPECT_EQ(PhpWorkerProcessForTest(0), first);
  EXPECT_EQ(PhpWorkerRequestCountForTest(0), 494u);
  ASSERT_EQ(BodyOf(Get("/PHP/hello.php")), "hello");  // the 495th: the slot is restarted after it
  ASSERT_EQ(BodyOf(Get("/PHP/hello.php")), "hello");
  EXPECT_NE(PhpWorkerProcessForTest(0), first);
  EXPECT_EQ(PhpWorkerRequestCountForTest(0), 1u);
}

TEST_F(PhpPagesPeers, AKilledInterpreterIsStartedAgain) {
  Set("PHPMaxThreads", "1");
  ASSERT_EQ(BodyOf(Get("/PHP/hello.php")), "hello");
  const int pid = PhpWorkerProcessForTest(0);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // Signal 0 only asks whether the process exists, and a dead child still counts until it is
  // reaped. The wait ends after 2000 tries at the latest.
  for (int i = 0; i < 2000 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(BodyOf(Get("/PHP/hello.php")), "hello");
  // The log shows that the request ran into the dead connection, yet its caller still got the
  // page.
  EXPECT_NE(ReadDebugLog(dir_).find("FastCGI Connection Reset"), std::string::npos);
  EXPECT_NE(PhpWorkerProcessForTest(0), pid);
}

TEST_F(PhpPagesPeers, CgiRunsTakeThePostBodyOnStandardInput) {
  Set("PHPFastCGIEnable", "No");
  // "name=value&x=" is 13 characters, so the script has to report 3013.
  const std::string body = "name=value&x=" + std::string(3000, 'y');
  std::string answer = Post("/PHP/echo.php", body);
  EXPECT_EQ(StatusOf(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(BodyOf(answer).substr(0, 9), "POST 3013");
  EXPECT_EQ(BodyOf(Get("/PHP/redirect.php")), "");
  EXPECT_EQ(StatusOf(Get("/PHP/redirect.php")), "HTTP/1.1 302 Found");
  // No process in slot 0 means that FastCGI was not started on the side.
  EXPECT_EQ(PhpWorkerProcessForTest(0), -1);
  EXPECT_NE(ReadDebugLog(dir_).find("Before CreateProcess"), std::string::npos);
}

TEST_F(PhpPagesPeers, WithoutSlotsRequestsRunByCgiAfterTheRounds) {
  Set("PHPMaxThreads", "0");
  // The clock moves until the rounds have given up, never on to the CGI run's 60 s.
  MovingClock clock(10, [this] { return ReadDebugLog(dir_).find("FastCGI Request Failed") == std::string::npos; });
  EXPECT_EQ(BodyOf(Get("/PHP/hello.php")), "hello");
  EXPECT_NE(ReadDebugLog(dir_).find("FastCGI Request Failed"), std::string::npos);
  EXPECT_NE(ReadDebugLog(dir_).find("Before CreateProcess"), std::string::npos);
}

TEST_F(PhpPagesPeers, ACgiRunPastItsLimitAnswersItsOutputSoFar) {
  // The script marks when it has printed its first part; only then does the clock move, so a
  // slow start of the interpreter never counts against the limit.
  const std::string marker = dir_.File("started.flag");
  // The output buffers are closed first, so "started" has left the script before the marker file
  // appears. The five seconds of sleep are real time.
  Script("slow.php", "<?php while (ob_get_level()) ob_end_flush(); echo 'started'; flush(); touch('" + marker +
                         "'); sleep(5); echo 'finished';");
  PhpCgiRun run;
  run.interpreter = kPhpCgi;
  run.folder = dir_.File("PHP");
  // php-cgi built with its redirect check refuses to run a script unless REDIRECT_STATUS is set.
  run.environment = {"GATEWAY_INTERFACE=CGI/1.1", "REDIRECT_STATUS=200", "REQUEST_METHOD=GET",
                     "SCRIPT_FILENAME=" + dir_.File("PHP/slow.php")};
  ManualClock clock;
  InstallClock(&clock);
  std::atomic<bool> done{false};
  std::thread mover([&] {
    while (!done.load()) {
      if (access(marker.c_str(), F_OK) == 0) clock.AdvanceMs(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::string output;
  // At 100 ms a step, the 2000 ms limit is reached about 20 steps after the marker, long before
  // the script wakes up.
  const PhpCgiOutcome outcome = RunPhpCgi(run, 2000, &output);
  done = true;
  // Nothing between the thread's start and this join may leave the test, as destroying a running
  // std::thread ends the program.
  mover.join();
  InstallClock(nullptr);
  EXPECT_EQ(outcome, PhpCgiOutcome::kStillRunning);
  EXPECT_NE(output.find("started"), std::string::npos) << output;
  EXPECT_EQ(output.find("finished"), std::string::npos) << output;
}

}  // namespace
