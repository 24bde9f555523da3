// test-labels: e2e
// Messages handed in at "/INBOUNDSMS/" to the built tollans, on its device port and its web
// port, in one run with the fake SQL module (the store of ids already received) in the
// program folder: the device port's kept connection, 404 and 413; a repeated id stored once;
// a message that cannot be stored answered 503, and taken when sent again; no secret of a
// request in the debug log.
//
// Subtle: the inbound folder is swapped with a regular file of its name in one step
// (RENAME_EXCHANGE), so the program's own workers can never recreate it in between; no file
// can be made inside a regular file, whoever runs the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/shm/shared_block.h"
#include "tests/gateway/web/web_answers.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kStartWaitMs = 20000;
constexpr int kAnswerWaitSeconds = 20;

const std::string kOk = "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n";
const std::string kUnavailable = "HTTP/1.1 503 Service Unavailable\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n";
const std::string kTooLarge = "HTTP/1.1 413 Request Entity Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// One client connection to the program on 127.0.0.1.
class Client {
 public:
  explicit Client(unsigned short port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    timeval limit{kAnswerWaitSeconds, 0};
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  }
  ~Client() { close(socket_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  void Send(const std::string& text) { ::send(socket_, text.data(), text.size(), MSG_NOSIGNAL); }
  // Exactly count bytes, or what came before the peer closed.
  std::string Read(size_t count) {
    std::string text;
    char block[4096];
    while (text.size() < count) {
      const ssize_t got = recv(socket_, block, std::min(sizeof(block), count - text.size()), 0);
      if (got <= 0) break;
      text.append(block, static_cast<size_t>(got));
    }
    return text;
  }
  std::string ReadToEnd() { return Read(SIZE_MAX); }
  // One request and the answer of the expected length.
  std::string Ask(const std::string& request, const std::string& expected) {
    Send(request);
    return Read(expected.size());
  }

 private:
  int socket_ = -1;
  bool connected_ = false;
};

std::string Get(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: gw\r\n" + headers + "\r\n";
}

std::string Post(const std::string& target, const std::string& body, const std::string& headers = "") {
  return "POST " + target + " HTTP/1.1\r\nHost: gw\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

class InboundHttpSmsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    devicePort_ = FindFreePort();
    webPort_ = FindFreePort();
    while (webPort_ == devicePort_) webPort_ = FindFreePort();
    ASSERT_TRUE(WriteTextFile(
        data_.File("TOLLAN.INI"),
        "[TOLLAN]\r\nDebug=Yes\r\nWebPort=" + std::to_string(webPort_) + "\r\nSarvosmsModemPort=" +
            std::to_string(devicePort_) +
            "\r\nHttpMaxBodySize=2048\r\n"
            "Modem1=SarvoSMSModem - phone1\r\nModem2=HTTP - Acme\r\n"
            "[SarvoSMSModem - phone1]\r\nPhoneNumber=+447700900002\r\n"
            "[HTTP - Acme]\r\nServerType=acme\r\nSenderAddress=+100\r\n"));
    fs::create_directories(data_.File("PRIVATE/HTTPSMSC/acme"));
    ASSERT_TRUE(WriteTextFile(data_.File("PRIVATE/HTTPSMSC/acme/TEMPLATE.INI"),
                              "[ReceivePush]\r\nMsgID=id\r\nFrom=src\r\nText=msg\r\n"));
    fs::copy_file(BuildFakesDir() + "/fake_veldra_httpsmsin.so", program_.File("libveldra.so"));
    ASSERT_TRUE(gateway_.Start(BuildBinDir() + "/tollans", {},
                               {"SARVO_DATA_DIR=" + data_.path(), "SARVO_PROGRAM_DIR=" + program_.path()},
                               data_.File("tollans.out")));
    running_ = true;
    ASSERT_TRUE(WaitUntil(kStartWaitMs, [this] { return Client(devicePort_).connected(); })) << Output();
    ASSERT_TRUE(WaitUntil(kStartWaitMs, [this] { return Client(webPort_).connected(); })) << Output();
  }

  void TearDown() override {
    if (running_) Stop();
  }

  void Stop() {
    running_ = false;
    gateway_.Signal(SIGTERM);
    int status = -1;
    EXPECT_TRUE(gateway_.Wait(30000, &status)) << Output();
    EXPECT_EQ(status, 0) << Output();
    RemoveSharedBlock("SARVO_TOLLAN_ShMem", data_.path());
  }

  std::string Output() const { return ReadTextFile(data_.File("tollans.out")); }
  std::string DebugLog() const { return ReadTextFile(data_.File("LOGS/SMSDEBUG.LOG")); }
  // Received-message files (the ".in" file or its archived copy) holding the text.
  size_t StoredWithText(const std::string& text) const {
    return FilesWithLine(data_.File("SMS-IN"), "Data=" + text).size();
  }

  // Received files the inbound workers have not finished with yet.
  size_t WaitingInboundFiles() const {
    size_t count = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(data_.File("SMS-IN"), error), end; !error && it != end;
         it.increment(error)) {
      std::string extension = it->path().extension().string();
      std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
      if (it->is_regular_file(error) && extension == ".in") ++count;
    }
    return count;
  }

  // Swaps the inbound folder with a regular file of its name, or back.
  bool SwapInboundFolder() {
    return renameat2(AT_FDCWD, data_.File("SMS-IN").c_str(), AT_FDCWD, data_.File("SMS-IN.swapped").c_str(),
                     RENAME_EXCHANGE) == 0;
  }

  TempDir data_;
  TempDir program_;
  ChildProcess gateway_;
  bool running_ = false;
  unsigned short devicePort_ = 0;
  unsigned short webPort_ = 0;
};

TEST_F(InboundHttpSmsRun, DevicePortWebPortDuplicatesStoringFailuresAndSecrets) {
  const std::string device = "X-SarvoSMS-DeviceName: phone1\r\n";
  {
    SCOPED_TRACE("device port: one kept connection, then a body over the cap");
    Client client(devicePort_);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.Ask(Get("/INBOUNDSMS/SarvoSMSModem?From=%2B447700900001&Text=device+hello", device), kOk), kOk);
    EXPECT_EQ(client.Ask(Get("/other"), kNotFoundAnswer), kNotFoundAnswer);
    EXPECT_EQ(client.Ask(Get("/INBOUNDSMS/SarvoSMSModem?From=%2B447700900001&Text=hi",
                             "X-SarvoSMS-DeviceName: phone9\r\n"),
                         kNotFoundAnswer),
              kNotFoundAnswer);
    client.Send(Post("/INBOUNDSMS/SarvoSMSModem", "From=%2B4401&Text=" + std::string(3000, 'x'), device));
    EXPECT_EQ(client.ReadToEnd(), kTooLarge);
  }
  {
    SCOPED_TRACE("the same id twice on one connection, on the web port");
    Client client(webPort_);
    ASSERT_TRUE(client.connected());
    const std::string request = Get("/INBOUNDSMS/acme?id=dup-1&src=%2B4402&msg=only+once");
    EXPECT_EQ(client.Ask(request, kOk), kOk);
    EXPECT_EQ(client.Ask(request, kOk), kOk);
  }
  {
    SCOPED_TRACE("storing fails, then the resend is taken");
    // The workers finish the messages taken so far first: the swap is meant for the entry
    // only, not for a worker in the middle of archiving.
    ASSERT_TRUE(WaitUntil(kStartWaitMs, [this] {
      return WaitingInboundFiles() == 0 && StoredWithText("device hello") == 1 && StoredWithText("only once") == 1;
    })) << DebugLog();
    ASSERT_TRUE(fs::is_directory(data_.File("SMS-IN")));
    ASSERT_TRUE(WriteTextFile(data_.File("SMS-IN.swapped"), "not a folder"));
    ASSERT_TRUE(SwapInboundFolder());
    const std::string request = Get("/INBOUNDSMS/acme?id=retry-1&src=%2B4403&msg=sent+again");
    Client client(devicePort_);
    EXPECT_EQ(client.Ask(request, kUnavailable), kUnavailable);
    ASSERT_TRUE(SwapInboundFolder());
    EXPECT_EQ(client.Ask(request, kOk), kOk);
  }
  {
    SCOPED_TRACE("secrets of a request");
    Client client(webPort_);
    EXPECT_EQ(client.Ask(Post("/INBOUNDSMS/acme", "src=%2B4404&msg=with+secrets&Password=hunter2&passcode=v1ct0ry",
                              "Authorization: Basic dXNlcjpzM2NyZXQ=\r\n"),
                         kOk),
              kOk);
  }
  Stop();

  EXPECT_EQ(StoredWithText("device hello"), 1u);
  EXPECT_EQ(StoredWithText("only once"), 1u);
  EXPECT_EQ(StoredWithText("sent again"), 1u);
  EXPECT_EQ(StoredWithText("with secrets"), 1u);
  const std::string log = DebugLog();
  EXPECT_NE(log.find("Already got this one"), std::string::npos);
  EXPECT_NE(log.find("ProcessInboundRequest:  POST /INBOUNDSMS/acme"), std::string::npos);
  for (const char* secret : {"hunter2", "v1ct0ry", "dXNlcjpzM2NyZXQ="}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
