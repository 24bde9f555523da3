// test-exports
// The WSP module's HTTP-proxy mode, called through the program's own binding of this build's
// libteodra.so: a session to "host:port" carries requests and their whole answers, a proxy
// that closed the kept connection (before the request, or as it went out) is reached again
// once, and the proxy addresses and calls this system does not offer answer as unavailable
// (a host alone is WSP over UDP, tested in wsp_udp_session_test.cpp).
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/base/memory.h"
#include "foundation/settings/modules/library_binding.h"
#include "platform/quillon/quillon.h"
#include "platform/teodra/teodra.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"

namespace {

class TeodraProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SARVO_PROGRAM_DIR", BuildBinDir().c_str(), 1);
    ASSERT_TRUE(UseDataFolderWithDebugLog(data_));
    ASSERT_NE(BindWapLibrary(), nullptr);
    connect_ = Entry<decltype(&WSPConnect)>("WSPConnect");
    request_ = Entry<decltype(&WSPRequest)>("WSPRequest");
    disconnect_ = Entry<decltype(&WSPDisconnect)>("WSPDisconnect");
  }
  void TearDown() override { StopDebugLogForTest(); }

  template <typename Function>
  Function Entry(const char* name) {
    auto entry = ModuleEntryAs<Function>(BoundModule::kTeodra, name);
    EXPECT_NE(entry, nullptr) << name;
    return entry;
  }

  // One request on the session; the answer text, empty when none came.
  std::string Request(int* socket, const std::string& gateway, unsigned char* session, const std::string& text) {
    char* answer = nullptr;
    unsigned length = 0;
    const int result = request_(socket, gateway.c_str(), session, text.data(), static_cast<unsigned>(text.size()),
                                &answer, &length, "");
    if (result == 0 || answer == nullptr) return "";
    const std::string copy(answer, length);
    GWfree(answer);
    return copy;
  }

  const std::string kGet = "GET http://mmsc.example/m1 HTTP/1.1\r\nHost: mmsc.example\r\n\r\n";
  TempDir data_;
  decltype(&WSPConnect) connect_ = nullptr;
  decltype(&WSPRequest) request_ = nullptr;
  decltype(&WSPDisconnect) disconnect_ = nullptr;
};

TEST_F(TeodraProxy, SessionCarriesRequestsAndReconnectsOnceAfterTheProxyClosed) {
  ScriptedHttpPeer proxy({HttpAnswer(200, "first", "Content-Type: text/plain\r\n"), HttpAnswer(200, "second")});
  proxy.SetAnswersPerConnection(1);  // closes the kept connection after each answer
  const std::string gateway = proxy.HostPort();
  unsigned char session[kTeodraSessionSize];
  int socket = IPV6OpenSocket(0, 0);
  ASSERT_GE(socket, 0);
  ASSERT_EQ(connect_(&socket, gateway.c_str(), "User-Agent: test\r\n", session, ""), 1);

  const std::string first = Request(&socket, gateway, session, kGet);
  EXPECT_EQ(first.rfind("HTTP/1.1 200", 0), 0u) << first;
  EXPECT_EQ(first.substr(first.size() - 5), "first");
  ASSERT_TRUE(WaitUntil(5000, [&] {
    char octet;
    return recv(socket, &octet, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }));
  const std::string second = Request(&socket, gateway, session, "POST http://mmsc.example/ack HTTP/1.1\r\n"
                                                                "Content-length: 2\r\n\r\nok");
  EXPECT_EQ(second.substr(second.size() - 6), "second") << second;
  EXPECT_EQ(proxy.ConnectionCount(), 2u);
  const std::vector<ScriptedRequest> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].RequestLine(), "GET http://mmsc.example/m1 HTTP/1.1");
  EXPECT_EQ(requests[1].Body(), "ok");

  disconnect_(&socket, gateway.c_str(), session, "");
  EXPECT_EQ(Request(&socket, gateway, session, kGet), "");  // the session has ended
  close(socket);
}

// The proxy closes a kept connection just as the next request goes out, before the close can
// be seen: that request is sent once more on a new connection. A request dropped on a new
// connection is not sent again.
TEST_F(TeodraProxy, ARequestTheProxyDroppedWhileClosingGoesOnceMoreOnANewConnection) {
  ScriptedAnswer dropped;
  dropped.closeWithoutAnswer = true;
  ScriptedHttpPeer proxy(
      {HttpAnswer(200, "first"), dropped, HttpAnswer(200, "second"), dropped, dropped});
  const std::string gateway = proxy.HostPort();
  unsigned char session[kTeodraSessionSize];
  int socket = IPV6OpenSocket(0, 0);
  ASSERT_GE(socket, 0);
  ASSERT_EQ(connect_(&socket, gateway.c_str(), "", session, ""), 1);

  const std::string ack = "POST http://mmsc.example/ack HTTP/1.1\r\nContent-length: 2\r\n\r\nok";
  const std::string first = Request(&socket, gateway, session, kGet);
  ASSERT_GE(first.size(), 5u);
  EXPECT_EQ(first.substr(first.size() - 5), "first") << first;
  const std::string second = Request(&socket, gateway, session, ack);
  ASSERT_GE(second.size(), 6u) << "no answer to the request the proxy dropped";
  EXPECT_EQ(second.substr(second.size() - 6), "second") << second;
  std::vector<ScriptedRequest> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].connection, 0u);
  EXPECT_EQ(requests[2].connection, 1u);
  EXPECT_EQ(requests[2].Body(), "ok");

  // Dropped on the kept connection, then again on the new one: no third attempt.
  EXPECT_EQ(Request(&socket, gateway, session, kGet), "");
  requests = proxy.Requests();
  EXPECT_EQ(requests.size(), 5u);
  EXPECT_EQ(proxy.ConnectionCount(), 3u);
  disconnect_(&socket, gateway.c_str(), session, "");
  close(socket);
}

TEST_F(TeodraProxy, WhatThisSystemLacksAnswersUnavailable) {
  unsigned char session[kTeodraSessionSize];
  for (const char* gateway : {"::1", "127.0.0.1:", "127.0.0.1:http", "127.0.0.1:70000"}) {
    int socket = IPV6OpenSocket(0, 0);
    EXPECT_EQ(connect_(&socket, gateway, "", session, ""), 0) << gateway;
    close(socket);
  }
  EXPECT_EQ(Entry<decltype(&WSPRasDial)>("WSPRasDial")("Operator", "", "", "", "127.0.0.1:8080"), 2);
  char text[64];
  Entry<decltype(&WSPRasGetErrorString)>("WSPRasGetErrorString")(2, text, sizeof(text));
  EXPECT_STREQ(text, "Dial-up networking is not available");
  EXPECT_EQ(Entry<decltype(&ModemReset)>("ModemReset")("COM3"), 0);
  EXPECT_NE(ReadDebugLog(data_).find("No reset registered for modem COM3"), std::string::npos);
}

}  // namespace
