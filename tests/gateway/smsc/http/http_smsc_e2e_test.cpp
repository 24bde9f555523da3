// test-labels: e2e
// The built tollans program with one HTTP SMS centre connection against the HTTP SMS centre
// fake (tests/peers/http-smsc-fake.py): two queued messages are submitted through the type's
// SENDTEXT.TXT and logged as sent, and the type's RECVPOLL.TXT fetches two pages of received
// messages, which become inbound files with the oldest handed on first.
#include <signal.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/shm/shared_block.h"
#include "tests/gateway/smsc/whole_files.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/http_smsc_fake.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string Message(const std::string& id, const std::string& text) {
  return "<sms><id>" + id + "</id><from>+447700900050</from><to>+447700900001</to><body>" + text + "</body></sms>";
}

TEST(HttpSmscEndToEnd, SubmitsTwoAndPollsTwoPages) {
  HttpSmscFake fake;
  fake.Scenario(R"({"answers":[{"status":200,"body":"<r><status>accepted</status><id>C-1</id></r>"}],)"
                R"("poll_prefix":"/inbox",)"
                R"("pages":{"/inbox":{"body":")" +
                std::string("<list>") + Message("m3", "third polled") + Message("m2", "second polled") +
                "<next>/inbox?page=2</next></list>" + R"("},)" + R"("/inbox?page=2":{"body":")" + "<list>" +
                Message("m1", "first polled") + "</list>" + R"("}}})");
  ASSERT_TRUE(fake.Start()) << fake.Diagnostics();
  TempDir data;
  const std::string connection = "HTTP - 127.0.0.1:" + std::to_string(fake.port());
  fs::create_directories(data.File("PRIVATE/HTTPSMSC/acme"));
  Publish(data.File("PRIVATE/HTTPSMSC/acme/SENDTEXT.TXT"),
          "POST /send HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n"
          "to=@@PhoneNumber@@&from=@@Sender@@&text=@@Text@@&ref=@@MessageID@@");
  Publish(data.File("PRIVATE/HTTPSMSC/acme/RECVPOLL.TXT"), "GET /inbox HTTP/1.1\r\n\r\n");
  Publish(data.File("PRIVATE/HTTPSMSC/acme/TEMPLATE.INI"),
          "[Send]\r\nParseSuccess=accepted\r\nMessageIDResponseXML=r/id\r\n"
          "[ReceivePoll]\r\nMessage=list/sms\r\nMsgID=id\r\nFrom=from\r\nTo=to\r\nText=body\r\nNextURL=list/next\r\n");
  Publish(data.File("TOLLAN.INI"), "[TOLLAN]\r\nModem1=" + connection + "\r\nWebPort=" +
                                       std::to_string(FindFreePort()) + "\r\nDebug=Yes\r\n\r\n[" + connection +
                                       "]\r\nServerType=acme\r\nPollInterval=2\r\nInitRetryDelay=1\r\n");
  fs::create_directories(data.File("Q"));
  Publish(data.File("Q/H1.req"), "[SMS]\r\nPhoneNumber=+447700900002\r\nSender=447700900001\r\nData=Hello one\r\n");
  Publish(data.File("Q/H2.req"), "[SMS]\r\nPhoneNumber=447700900003\r\nSender=447700900001\r\nData=Hello two\r\n");

  ChildProcess gateway;
  ASSERT_TRUE(gateway.Start(BuildBinDir() + "/tollans", {}, {"SARVO_DATA_DIR=" + data.path()},
                            data.File("tollans.out")));
  const auto diagnostics = [&] {
    return "\n--- tollans:\n" + ReadTextFile(data.File("tollans.out")) + "\n--- logs:\n" +
           ReadAll(FilesUnder(data.File("LOGS"), {".LOG"})) + fake.Diagnostics();
  };
  const std::string okLine = "OK -- " + connection;
  ASSERT_TRUE(WaitUntil(30000, [&] { return CountLines(ReadAll(FilesUnder(data.File("LOGS"), {".LOG"})), okLine) >= 2; }))
      << diagnostics();
  ASSERT_TRUE(WaitUntil(30000, [&] { return FilesWithLine(data.File("SMS-IN"), "Data=").size() >= 3; }))
      << diagnostics();

  gateway.Signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(gateway.Wait(30000, &status)) << diagnostics();
  EXPECT_EQ(status, 0) << diagnostics();
  RemoveSharedBlock("SARVO_TOLLAN_ShMem", data.path());

  size_t submissions = 0;
  for (const JsonValue& request : fake.Requests()) {
    if (request["request_line"].Str() != "POST /send HTTP/1.1") continue;
    ++submissions;
    EXPECT_NE(request["body"].Str().find("&ref=H"), std::string::npos) << request["body"].Str();
  }
  EXPECT_EQ(submissions, 2u) << diagnostics();
  EXPECT_EQ(CountLines(ReadAll(FilesUnder(data.File("LOGS"), {".LOG"})), okLine), 2u) << diagnostics();
  EXPECT_TRUE(FilesUnder(data.File("Q"), {".req"}).empty()) << diagnostics();

  // Every polled message once, the oldest handed on first.
  const std::vector<std::string> inbound = FilesWithLine(data.File("SMS-IN"), "Data=");
  ASSERT_EQ(inbound.size(), 3u) << diagnostics();
  const std::string smsIn = ReadAll(FilesUnder(data.File("LOGS"), {".LOG"}));
  const size_t first = smsIn.find("first polled");
  const size_t second = smsIn.find("second polled");
  const size_t third = smsIn.find("third polled");
  ASSERT_NE(first, std::string::npos) << diagnostics();
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
}

}  // namespace
