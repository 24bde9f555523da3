// test-labels: e2e
// The built relay on a fresh data folder: a phone posts an m-send-req with curl and its
// account's Basic credentials, the m-send-conf is read back by tshark, the recipient's
// notification waits in the gateway's queue as a binary SMS file, and the recipient fetches
// the stored message with its number, which marks it retrieved.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ini/ini.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/quillon/quillon.h"
#include "tests/relay/relay_start_wait.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/relay_request_driver.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tshark_mms.h"

namespace {

class Mm1PhoneE2e : public ::testing::Test, public GatewayRun {};

TEST_F(Mm1PhoneE2e, PhoneSubmitsAndTheRecipientFetches) {
  const unsigned short port = FindFreePort();
  unsigned short sslPort = FindFreePort();
  while (sslPort == port) sslPort = FindFreePort();
  std::filesystem::create_directories(data_.File("PRIVATE/SSL"));
  TestCertificates certificates;
  ASSERT_TRUE(MakeTestCertificates(data_.File("PRIVATE/SSL"), &certificates)) << certificates.error;
  ASSERT_TRUE(UseDataFolder(data_, "[TOLLAN]\r\nSSLCertificateFile=" + certificates.server.certificate +
                                       "\r\nSSLKeyFile=" + certificates.server.key + "\r\n"));
  ASSERT_NO_FATAL_FAILURE(UseRelaySettingsWithPhone(data_, "Debug=Yes\r\nHostName=relay.example\r\nIPAddress=127.0.0.1\r\nWebPort=" +
                                       std::to_string(port) + "\r\nWebPortSSL=" + std::to_string(sslPort) +
                                       "\r\nSMTPPort=0\r\nConvertImages=No\r\n"));

  ASSERT_NO_FATAL_FAILURE(StartProgram(Program::kRelay));
  ASSERT_TRUE(WaitUntil(kStartWaitMs, [&] {
    return ReadTextFile(data_.File("orlix.out")).find("service started") != std::string::npos;
  })) << Diagnostics();
  EXPECT_NE(ReadTextFile(data_.File("orlix.out")).find("Using web port " + std::to_string(port) + "."), std::string::npos);

  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  const std::string answerFile = data_.File("answer.bin");
  int status = -1;
  RunAndCapture({"/usr/bin/curl", "-s", "-o", answerFile, "--data-binary",
                 "@" + SourceDir() + "/tests/fixtures/mm1/send-req-text.bin", "-H",
                 "Content-Type: application/vnd.wap.mms-message", "-u", "+447700900123:secret", base},
                &status);
  ASSERT_EQ(status, 0);
  const std::string answer = ReadTextFile(answerFile);
  ASSERT_FALSE(answer.empty()) << Diagnostics();

  const std::vector<TsharkFrame> frames = TsharkFrames(TsharkMmsView(data_, "answer", {answer}));
  ASSERT_EQ(frames.size(), 1u);
  const auto& fields = frames[0].fields;
  ASSERT_TRUE(fields.count("Response-Status")) << TsharkMmsView(data_, "answer2", {answer});
  EXPECT_EQ(fields.at("X-Mms-Message-Type"), "m-send-conf (0x81)");
  EXPECT_EQ(fields.at("Response-Status"), "Ok (0x80)");
  EXPECT_EQ(fields.at("X-Mms-Transaction-ID"), "T-curl-1");
  const std::string messageId = fields.at("Message-Id");
  ASSERT_GT(messageId.size(), 14u);
  EXPECT_EQ(messageId.substr(messageId.size() - 14), "@relay.example");

  // The notification for the recipient's phone, in the gateway's queue (one binary SMS file
  // per segment).
  const std::vector<std::string> queued = FilesUnder(QueueFolder(), {".req"});
  ASSERT_FALSE(queued.empty()) << Diagnostics();
  for (const std::string& file : queued) EXPECT_EQ(KeyValue(ReadTextFile(file), "Binary="), "1") << file;

  // The store path is the Message-ID before the "@", "-" for "/".
  std::string store = messageId.substr(0, messageId.find('@'));
  for (char& c : store) c = c == '-' ? '/' : c;
  const std::string fetched = RunAndCapture(
      {"/usr/bin/curl", "-s", "-i", base + store + ".mms?id=%2B447700900456"}, &status);
  EXPECT_EQ(fetched.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << fetched.substr(0, 400) << Diagnostics();
  std::vector<TsharkFrame> stored = TsharkFrames(TsharkMmsView(data_, "stored", {AnswerBody(fetched)}));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].fields["X-Mms-Message-Type"].find("m-retrieve-conf"), std::string::npos);
  EXPECT_EQ(stored[0].fields["Subject"], "Hello from MM1");

  // The same message over the SSL web port (a second fetch counts no second retrieval).
  const std::string overTls = RunAndCapture({"/usr/bin/curl", "-s", "-i", "--cacert", certificates.caCertificate,
                                             "https://127.0.0.1:" + std::to_string(sslPort) + "/" + store +
                                                 ".mms?id=%2B447700900456"},
                                            &status);
  EXPECT_EQ(overTls.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << overTls.substr(0, 300) << Diagnostics();
  EXPECT_EQ(AnswerBody(overTls), AnswerBody(fetched));
  // Plain HTTP on the SSL port fails the handshake: no answer, the connection closed.
  const std::string plain =
      RunAndCapture({"/usr/bin/curl", "-s", "-i", "--max-time", "20", "http://127.0.0.1:" + std::to_string(sslPort) + "/"},
                    &status);
  EXPECT_EQ(plain.find("HTTP/1."), std::string::npos) << plain;

  // The sender asked for a delivery report: the fetch wrote it as a mail for the sender, which
  // the mail intake turns into the report the sender's phone is told of.
  EXPECT_TRUE(WaitUntil(kStartWaitMs, [&] {
    return ReadLogs("ORLIX").find(",MMSIN-DeliveryReport,") != std::string::npos;
  })) << ReadLogs("ORLIX") << Diagnostics();
  StopProgram(Program::kRelay);
  std::string statusFile;
  for (const std::string& file : FilesUnder(data_.File("ORLIXDATA"), {".INI"})) statusFile += ReadTextFile(file);
  EXPECT_NE(statusFile.find("+447700900456=Delivrd"), std::string::npos) << statusFile;
}

}  // namespace
