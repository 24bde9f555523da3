// test-labels: peers
// The outbound mail thread against a real mail server: postfix's smtp-sink on a loopback port
// receives ORLIXOUT mail through the smart-host and the static mail-exchanger paths and dumps
// each transaction, which must hold the message as written (dot lines unchanged after the
// server's un-stuffing) and no envelope line.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "relay/email/mail_queue.h"
#include "relay/email/smtp_out.h"
#include "tests/support/child_process.h"
#include "tests/support/relay_request_driver.h"
#include "tests/support/test_support.h"

namespace {

bool Accepts(unsigned short port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

std::vector<std::string> Dumps(const std::string& folder) {
  std::vector<std::string> texts;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind("mail", 0) == 0) texts.push_back(ReadTextFile(entry.path().string()));
  }
  return texts;
}

TEST(MailOutPeers, SmtpSinkReceivesTheMessageAsWritten) {
  const std::string sink = FindOnPath("smtp-sink").empty() ? "/usr/sbin/smtp-sink" : FindOnPath("smtp-sink");
  ASSERT_TRUE(std::filesystem::exists(sink)) << "postfix's smtp-sink is missing (scripts/setup installs postfix)";
  RelayTestFolder folder;
  TempDir sinkDir;
  const std::string dumps = sinkDir.path();
  chmod(dumps.c_str(), 0777);  // smtp-sink drops to "nobody" when started as root
  const unsigned short port = FindFreePort();
  std::vector<std::string> arguments;
  if (geteuid() == 0) arguments = {"-u", "nobody"};
  arguments.insert(arguments.end(), {"-d", dumps + "/mail", "127.0.0.1:" + std::to_string(port), "10"});
  ChildProcess server;
  ASSERT_TRUE(server.Start(sink, arguments, {}, folder.Data() + "sink.log"));
  ASSERT_TRUE(WaitUntil(10000, [&] { return Accepts(port); }));

  const std::string body = ".leading dot\r\n..two dots\r\n.\r\nX-ORLIX-Body: stays\r\nlast\r\n";
  struct Case {
    const char* name;
    std::string settings;
    std::string recipient;
  };
  const std::vector<Case> cases = {
      {"smart host", "RelayHost=127.0.0.1:" + std::to_string(port) + "\r\n", "hidden@far.test"},
      {"static mail exchanger", "[MXLookup]\r\nnear.test=127.0.0.1:" + std::to_string(port) + "\r\n", "bcc@near.test"},
  };
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder.Orlix(c.settings);
    std::string path;
    ASSERT_TRUE(WriteMailQueueFile(kMailOutFolder,
                                   "X-ORLIXSMTP-RCPT-TO: " + c.recipient +
                                       "\r\nFrom: pat@origin.test\r\nTo: shown@far.test\r\nSubject: dots\r\n\r\n" + body,
                                   &path));
    RouteSmtpOutPass();
    EXPECT_FALSE(PathExists(path));
    ++expected;
    ASSERT_TRUE(WaitUntil(10000, [&] { return Dumps(dumps).size() == expected; }));
  }
  for (const std::string& dump : Dumps(dumps)) {
    EXPECT_NE(dump.find("X-Mail-Args: <pat@origin.test>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\nSubject: dots\n\n.leading dot\n..two dots\n.\nX-ORLIX-Body: stays\nlast\n"), std::string::npos)
        << dump;
    const size_t headerEnd = dump.find("\n\n");
    EXPECT_EQ(dump.substr(0, headerEnd).find("X-ORLIX"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("shown@far.test"), dump.find("To: shown@far.test") + 4);
  }
  const std::vector<std::string> all = Dumps(dumps);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[0].find("X-Rcpt-Args: <hidden@far.test>") != std::string::npos ||
              all[1].find("X-Rcpt-Args: <hidden@far.test>") != std::string::npos);
  EXPECT_TRUE(all[0].find("X-Rcpt-Args: <bcc@near.test>") != std::string::npos ||
              all[1].find("X-Rcpt-Args: <bcc@near.test>") != std::string::npos);
}

}  // namespace
