// The HTTP client against a scripted loopback server: request form, proxies, statuses,
// answer shapes, kept connections, redirects, secrets in the debug log, the size cap,
// time-outs on the installed clock, the local PHP short-cut; and the answer reader, the
// socket wait, URL server parts and the [IPNotify] look-up on their own.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/http/client/http_client.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/base/memory.h"
#include "foundation/mime/mime.h"
#include "gateway/web/php/php_request.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/support/child_process.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"

namespace {

// Fetches URLs with RetrieveURL from a scripted server on loopback and checks both ends: what the
// client returned and logged, and what the server received. Most tests go through Fetch, which
// loads the result with stale values first, so a field the client forgets to set is noticed. The
// fixture points settings and debug log at a folder of its own and compares the count of live
// memory blocks before and after each test. Settings must be written before the fetch that needs
// them, and a manual clock installed before the waiting starts. The later tests call the answer
// reader, the socket wait and the small helpers directly.
constexpr const char* kAbsent = "<absent>";

// Replaces every "{port}" with the port.
std::string WithPort(std::string text, unsigned port) {
  const std::string mark = "{port}";
  // The search goes on from where the number was put in, and digits cannot form the mark again, so
  // the loop ends. With port 80, "a:{port}/{port}" becomes "a:80/{port}" and then "a:80/80".
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.replace(at, mark.size(), std::to_string(port));
  }
  return text;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  // Moves on by one character, so overlapping matches count as well: "aa" is found twice in "aaa".
  // The comparison is case-sensitive.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The tests fill this by position, as in {nullptr, nullptr, false, &held, 5}, so the order of the
// fields must stay. The pointers are borrowed: a string behind proxy or extraHeaders must live
// until Fetch has copied it into the request.
struct FetchArgs {
  const char* proxy = nullptr;
  const char* extraHeaders = nullptr;
  bool acceptAnyStatus = false;
  KeptHttpConnection* keepAlive = nullptr;
  unsigned timeoutSeconds = 20;
};

struct FetchResult {
  bool ok = false;
  bool answered = false;  // an answer came back
  std::string answer;
  // Filled only when the call succeeded; after a failure it stays empty, while answer may still
  // hold what the server sent.
  std::string body;
  std::string contentType;
  unsigned headerLength = 0;
  unsigned bodyLength = 0;
  std::string error;
};

// Turns the arguments into a request, runs it and copies the outcome into plain values. A null
// proxy or extraHeaders leaves the request's own default alone.
FetchResult Fetch(const std::string& url, const FetchArgs& args = {}) {
  HttpClientRequest request;
  request.url = url;
  if (args.proxy != nullptr) request.proxy = args.proxy;
  if (args.extraHeaders != nullptr) request.extraHeaders = args.extraHeaders;
  request.acceptAnyStatus = args.acceptAnyStatus;
  request.keepAlive = args.keepAlive;
  request.timeoutSeconds = args.timeoutSeconds;
  // Left over from an earlier call: the call fills the result afresh.
  HttpClientResult fetched;
  fetched.ok = true;
  fetched.answer = "stale";
  fetched.contentType = "unset";
  fetched.errorText = "unset";
  fetched.headerLength = 12345;
  fetched.bodyLength = 12345;
  FetchResult result;
  result.ok = RetrieveURL(request, &fetched);
  // The return value and the flag in the result must agree; this is checked here for every fetch
  // of every test.
  EXPECT_EQ(fetched.ok, result.ok);
  // Told from the text alone, so a failing call has to clear the "stale" put in above, or it would
  // count as answered.
  result.answered = !fetched.answer.empty();
  result.answer = fetched.answer;
  // The body is read only after success and becomes a string of its own, because fetched ends with
  // this function.
  if (result.ok) result.body = std::string(fetched.Body());
  result.headerLength = fetched.headerLength;
  result.bodyLength = fetched.bodyLength;
  result.contentType = fetched.contentType;
  result.error = fetched.errorText;
  return result;
}

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder comes first, since the settings file and the log folder made below lie inside it.
    ASSERT_TRUE(UseDataFolder(dir_));
    ORLIXIniSetFilename(dir_.File("ORLIX.INI").c_str());
    mkdir(dir_.File("LOGS").c_str(), 0770);
    ResetDebugLogForTest();
    // Debug logging is switched on because many tests look for a line in the log, and one proves
    // that a password is missing from it.
    auto options = std::make_shared<GatewayOptions>();
    options->debug = true;
    PublishGatewayOptions(options);
    g_Gateway.stopFlag = 0;
    // Taken last, so that blocks allocated by the set-up belong to the starting count and only
    // those of the test itself can make a difference.
    blocksAtStart_ = GWLiveBlockCount();
  }
  void TearDown() override {
    // Every answer buffer of every path was freed.
    EXPECT_EQ(GWLiveBlockCount(), blocksAtStart_);
    // The handler, the clock, the stop flag and the options are shared by the whole process. They
    // are put back here and not only in the tests, because a failed ASSERT leaves a test before
    // its own last lines.
    SetLocalPhpHandler(nullptr);
    // A manual clock is a local variable of the test that installed it, so the installed pointer
    // must not outlast that test.
    InstallClock(nullptr);
    g_Gateway.stopFlag = 0;
    ResetDebugLogForTest();
    PublishGatewayOptions(nullptr);
    ORLIXIniSetFilename("");
  }

  void WriteSettings(const std::string& lines) {
    ASSERT_TRUE(WriteTextFile(dir_.File("TOLLAN.INI"), "[TOLLAN]\r\n" + lines));
    // Loops write this file again for each case with another port. Dropping the cached copy makes
    // the next look-up see the new text and not the port of a peer that is gone.
    IniDropCache(dir_.File("TOLLAN.INI"));
  }
  // Reads the file again on each call, so a check sees the lines written up to that moment.
  std::string Log() const { return ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG")); }

  TempDir dir_;
  unsigned blocksAtStart_ = 0;
};

// Runs work on a thread while moving the installed manual clock forward a second at a time,
// until the work has finished (at most 30 s of real time).
void RunWhileClockMoves(ManualClock& clock, const std::function<void()>& work) {
  // Atomic because the worker sets it while the loop below reads it.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
  });
  // The deadline is taken from the system's steady clock; the installed clock is the one being
  // pushed forward and could not limit real time.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < end) {
    // Two real milliseconds stand for one second on the installed clock, so a time-out of 20 s
    // passes in roughly 40 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    clock.AdvanceMs(1000);
  }
  // The worker uses done and work by reference, so it must end before this function returns. The
  // join also makes whatever the work stored visible to the caller, which reads it without a lock.
  worker.join();
}

// ---- The request ------------------------------------------------------------------------

TEST_F(HttpClient, RequestFollowsTheUrl) {
  struct Case {
    const char* name;
    const char* url;
    const char* extraHeaders;
    const char* requestLine;
    std::map<std::string, std::string> headers;  // kAbsent: must not be there
    const char* body;
  };
  // "u:p" in Base64 is dTpw. A user name alone is sent with its colon, "only:", giving b25seTo=.
  // For posts the query moves into the body and is counted there: "a=1&b=2" makes a Content-Length
  // of 7, "z=9" one of 3, and no query one of 0.
  const std::vector<Case> cases = {
      {"no scheme is plain http", "127.0.0.1:{port}/path/page?x=1&y=2", nullptr,
       "GET /path/page?x=1&y=2 HTTP/1.1",
       {{"Host", "127.0.0.1:{port}"}, {"User-Agent", "Sarvo SMS/MMS Gateway v2015.02.12"},
        {"Accept", "*/*"}, {"Connection", "close"}, {"Authorization", kAbsent},
        {"Content-Length", kAbsent}},
       ""},
      {"capital HTTPS without a usable TLS module goes plain", "HTTPS://127.0.0.1:{port}/s",
       nullptr, "GET /s HTTP/1.1", {{"Host", "127.0.0.1:{port}"}}, ""},
      {"credentials become Basic authorization", "http://u:p@127.0.0.1:{port}/a", nullptr,
       "GET /a HTTP/1.1", {{"Authorization", "Basic dTpw"}, {"Host", "127.0.0.1:{port}"}}, ""},
      {"user name without password", "http://only@127.0.0.1:{port}/a", nullptr, "GET /a HTTP/1.1",
       {{"Authorization", "Basic b25seTo="}}, ""},
      {"backslash separates the path", "127.0.0.1:{port}\\dir\\f", nullptr, "GET /dir\\f HTTP/1.1",
       {{"Host", "127.0.0.1:{port}"}}, ""},
      {"no path", "http://127.0.0.1:{port}", nullptr, "GET / HTTP/1.1", {}, ""},
      {"trailing blanks are trimmed", "http://127.0.0.1:{port}/t  \t ", nullptr, "GET /t HTTP/1.1",
       {}, ""},
      {"caller's User-Agent and Accept win", "http://127.0.0.1:{port}/h",
       "User-Agent: Mine/1.0\r\nAccept: text/plain\r\n", "GET /h HTTP/1.1",
       {{"User-Agent", "Mine/1.0"}, {"Accept", "text/plain"}}, ""},
      {"httppost posts the query", "httppost://127.0.0.1:{port}/submit?a=1&b=2", nullptr,
       "POST /submit HTTP/1.1",
       {{"Content-Type", "application/x-www-form-urlencoded"}, {"Content-Length", "7"}},
       "a=1&b=2"},
      {"httppost without a query", "HttpPost://127.0.0.1:{port}/submit", nullptr,
       "POST /submit HTTP/1.1", {{"Content-Length", "0"}}, ""},
      {"httpspost without a usable TLS module posts plain", "httpspost://127.0.0.1:{port}/p?z=9",
       nullptr, "POST /p HTTP/1.1", {{"Content-Length", "3"}}, "z=9"},
      {"sarvosmslocal is this gateway's web port", "http://sarvosmslocal/local?k=v", nullptr,
       "GET /local?k=v HTTP/1.1", {{"Host", "127.0.0.1:{port}"}}, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A new peer for each case, so the single request expected below can only come from this case.
    ScriptedHttpPeer peer({HttpAnswer(200, "fine")});
    ASSERT_TRUE(peer.ok());
    // The peer's port is known only once it runs, so the settings follow it. The sarvosmslocal URL
    // carries no port of its own and reaches the peer only through this WebPort.
    WriteSettings(WithPort("WebPort={port}\r\n", peer.port()));
    const FetchResult result =
        Fetch(WithPort(test.url, peer.port()), FetchArgs{nullptr, test.extraHeaders});
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.body, "fine");
    const std::vector<ScriptedRequest> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const ScriptedRequest& request = requests[0];
    EXPECT_EQ(request.RequestLine(), test.requestLine);
    for (const auto& [name, value] : test.headers) {
      // Tells a header that is missing from one that is there but empty; the text alone would be
      // the same for both.
      bool present = false;
      const std::string got = request.Header(name, &present);
      if (std::string(value) == kAbsent) {
        EXPECT_FALSE(present) << name;
      } else {
        EXPECT_TRUE(present) << name;
        // The expected value may hold the port mark too, as Host does, so it is filled in the same
        // way as the URL.
        EXPECT_EQ(got, WithPort(value, peer.port())) << name;
      }
    }
    // Once in all: a User-Agent or Accept given by the caller has to replace the client's own
    // line, not stand beside it.
    EXPECT_EQ(CountOf(request.HeaderBlock(), "User-Agent:"), 1u);
    EXPECT_EQ(CountOf(request.HeaderBlock(), "Accept:"), 1u);
    EXPECT_EQ(request.Body(), test.body);
  }
}

// Through a proxy the request line carries the whole URL, because the proxy has to learn the
// target from it. User name and password are taken out of that URL and sent as Authorization, and
// the query of a post still goes into the body. The HTTPS URL goes out as http here, as there is
// no usable TLS module.
TEST_F(HttpClient, ProxyGetsTheAbsoluteFormExceptForLoopbackHosts) {
  struct Case {
    const char* url;
    const char* requestLine;
    const char* host;
    const char* authorization;
  };
  // Only the proxy is contacted: the named hosts are never resolved.
  const std::vector<Case> cases = {
      {"http://host.invalid/x?q=1", "GET http://host.invalid/x?q=1 HTTP/1.1", "host.invalid", kAbsent},
      {"http://host.invalid:8080/x", "GET http://host.invalid:8080/x HTTP/1.1", "host.invalid:8080", kAbsent},
      {"HTTPS://host.invalid/s", "GET http://host.invalid/s HTTP/1.1", "host.invalid", kAbsent},
      {"http://u:p@host.invalid/a", "GET http://host.invalid/a HTTP/1.1", "host.invalid", "Basic dTpw"},
      {"httppost://host.invalid/f?a=1", "POST http://host.invalid/f HTTP/1.1", "host.invalid", kAbsent},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.url);
    ScriptedHttpPeer proxy({HttpAnswer(200, "via proxy")});
    ASSERT_TRUE(proxy.ok());
    // Kept in a variable because FetchArgs holds only a pointer to the text.
    const std::string proxyText = proxy.HostPort();
    const FetchResult result = Fetch(test.url, FetchArgs{proxyText.c_str()});
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.body, "via proxy");
    const std::vector<ScriptedRequest> requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].RequestLine(), test.requestLine);
    EXPECT_EQ(requests[0].Header("Host"), test.host);
    bool present = false;
    const std::string authorization = requests[0].Header("Authorization", &present);
    // A missing header is turned into the kAbsent text, so one comparison covers both kinds of
    // case.
    EXPECT_EQ(present ? authorization : std::string(kAbsent), test.authorization);
  }

  // A 127.0.0.x host is reached directly even when the proxy is not there at all.
  ScriptedHttpPeer direct({HttpAnswer(200, "direct")});
  // Nothing is meant to listen on this port, so a fetch that tried the proxy would fail. Success
  // below therefore shows that the proxy was left out.
  const std::string deadProxy = "127.0.0.1:" + std::to_string(FindFreePort());
  const FetchResult result = Fetch(direct.Url("/d"), FetchArgs{deadProxy.c_str()});
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.body, "direct");
  ASSERT_EQ(direct.Requests().size(), 1u);
  EXPECT_EQ(direct.Requests()[0].RequestLine(), "GET /d HTTP/1.1");
}

// Covers failures before any request is sent. An unreachable server is named by its host only, an
// unreachable proxy by host and port, and a URL that is turned down leaves the error text empty.
TEST_F(HttpClient, RefusedConnectionsAndBadUrlsFail) {
  // The URLs with a wrong scheme or control bytes point at this living peer. They could be fetched
  // if the client let them through, so the empty request list at the end shows that the client
  // itself stopped them.
  ScriptedHttpPeer peer({HttpAnswer(200, "never")});
  ASSERT_TRUE(peer.ok());
  const std::string dead = std::to_string(FindFreePort());
  // Must outlive the table below, which keeps a pointer into it.
  const std::string deadProxy = "127.0.0.1:" + dead;
  struct Case {
    std::string url;
    const char* proxy;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + dead + "/x", nullptr, "HTTP Connection failed for 127.0.0.1"},
      {"http://host.invalid/x", deadProxy.c_str(), "HTTP Connection failed for " + deadProxy},
      {"ftp://127.0.0.1:" + std::to_string(peer.port()) + "/x", nullptr, ""},
      {"http:///nohost", nullptr, ""},
      // A line break would end the request line and add a header of the URL's choosing.
      {peer.Url("/a\r\nX-Injected: 1"), nullptr, ""},
      // Nor may any other control byte reach the request line.
      {peer.Url("/a\tb"), nullptr, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.url);
    const FetchResult result = Fetch(test.url, FetchArgs{test.proxy});
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.answered);
    EXPECT_EQ(result.error, test.error);
  }
  EXPECT_TRUE(peer.Requests().empty());
}

// ---- Statuses and answer shapes -----------------------------------------------------------

TEST_F(HttpClient, StatusDecidesTheResult) {
  struct Case {
    const char* name;
    std::string answer;
    bool acceptAnyStatus;
    bool ok;
    const char* error;
    const char* body;  // checked on success
  };
  // Accepting any status lets a 500 pass as success, but a status that cannot be read as a number
  // fails either way. A 302 without Location has nowhere to go and is treated like any other
  // refused status.
  const std::vector<Case> cases = {
      {"200", HttpAnswer(200, "hello", "Content-Type: text/plain; charset=utf-8\r\n").bytes, false,
       true, "", "hello"},
      {"500 refused", HttpAnswer(500, "oops").bytes, false, false, "HTTP Response Error Code 500", ""},
      {"500 accepted", HttpAnswer(500, "oops").bytes, true, true, "", "oops"},
      {"404 refused", HttpAnswer(404, "").bytes, false, false, "HTTP Response Error Code 404", ""},
      {"302 without Location", HttpAnswer(302, "").bytes, false, false,
       "HTTP Response Error Code 302", ""},
      {"unreadable status", "HTTP/1.1 abc\r\nContent-Length: 0\r\n\r\n", false, false,
       "HTTP Response Error Code unknown", ""},
      {"unreadable status is no digit even when any is accepted",
       "HTTP/1.1 abc\r\nContent-Length: 0\r\n\r\n", true, false, "HTTP Response Error Code unknown", ""},
      {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", false, true, "", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ScriptedAnswer answer;
    // The bytes are sent as they stand, which allows a status line such as "HTTP/1.1 abc".
    answer.bytes = test.answer;
    ScriptedHttpPeer peer({answer});
    const FetchResult result = Fetch(peer.Url("/s"), FetchArgs{nullptr, nullptr, test.acceptAnyStatus});
    EXPECT_EQ(result.ok, test.ok);
    EXPECT_EQ(result.error, test.error);
    // A refused status leaves the answer with the caller.
    EXPECT_TRUE(result.answered);
    // Byte for byte the same, because no case here is chunked or has an interim block that the
    // client would take out.
    EXPECT_EQ(result.answer, test.answer);
    if (test.ok) {
      EXPECT_EQ(result.body, test.body);
      // Header and body lengths together cover the whole answer, so the header length includes the
      // blank line and is also the offset of the body.
      EXPECT_EQ(result.headerLength + result.bodyLength, test.answer.size());
    }
  }
  ScriptedHttpPeer typed({HttpAnswer(200, "x", "Content-Type: text/plain; charset=utf-8\r\n")});
  EXPECT_EQ(Fetch(typed.Url("/")).contentType, "text/plain; charset=utf-8");
}

TEST_F(HttpClient, AnswersAreReadWhole) {
  // The interim part is sent first and the real answer 50 ms later, so the client has to go on
  // reading after it has already seen a complete header block.
  ScriptedAnswer late = HttpAnswer(200, "done");
  late.interim = "HTTP/1.1 100 Continue\r\n\r\n";
  late.delayMs = 50;
  ScriptedAnswer twoInterims = HttpAnswer(200, "done");
  // Here both interim blocks and the final answer arrive together, so dropping one block must not
  // lose the bytes behind it.
  twoInterims.bytes = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + twoInterims.bytes;
  // Four of the ten announced bytes come with the header and the other six after the pause; a
  // reader that stops at the first receive would return "0123".
  ScriptedAnswer slowBody;
  slowBody.interim = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123";
  slowBody.delayMs = 50;
  slowBody.bytes = "456789";
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    const char* body;
    const char* statusLine;
  };
  const std::vector<Case> cases = {
      {"100 Continue before the status", late, "done", "HTTP/1.1 200 OK"},
      {"two interim blocks", twoInterims, "done", "HTTP/1.1 200 OK"},
      {"body ended by the close", EofBodyAnswer("until the very end", "HTTP/1.0"),
       "until the very end", "HTTP/1.0 200 OK"},
      {"chunked body joined", ChunkedAnswer("Wikipedia in chunks.", {4, 5, 1}), "Wikipedia in chunks.",
       "HTTP/1.1 200 OK"},
      {"body in two sends", slowBody, "0123456789", "HTTP/1.1 200 OK"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ScriptedHttpPeer peer({test.answer});
    const FetchResult result = Fetch(peer.Url("/a"));
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.body, test.body);
    // The kept answer has to begin with the final status line, which shows that the interim blocks
    // were removed from the text and not just skipped.
    EXPECT_EQ(result.answer.substr(0, result.answer.find("\r\n")), test.statusLine);
    // This holds for the chunked case too, because the chunk sizes are taken out and only the
    // joined body is counted.
    EXPECT_EQ(result.headerLength + result.bodyLength, result.answer.size());
  }
}

// ---- Kept connections -------------------------------------------------------------------

TEST_F(HttpClient, KeptConnectionCarriesTheNextRequest) {
  ScriptedHttpPeer peer({HttpAnswer(200, "one"), HttpAnswer(200, "two")});
  KeptHttpConnection held;
  // References into held, so each look at them shows what the client last stored there.
  int& socket = held.socket;
  void*& tls = held.tls;
  const FetchResult first = Fetch(peer.Url("/1"), FetchArgs{nullptr, nullptr, false, &held});
  EXPECT_TRUE(first.ok);
  ASSERT_GE(socket, 0);
  const int kept = socket;
  const FetchResult second = Fetch(peer.Url("/2"), FetchArgs{nullptr, nullptr, false, &held});
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.body, "two");
  EXPECT_EQ(socket, kept);
  EXPECT_EQ(tls, nullptr);
  const std::vector<ScriptedRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The same socket number is not proof enough, since the system may give a closed number out
  // again; the peer's own count of connections settles it.
  EXPECT_EQ(requests[1].connection, requests[0].connection);
  for (const ScriptedRequest& request : requests) {
    // Starts as true, so the check passes only if the look-up really reports the header as
    // missing.
    bool present = true;
    request.Header("Connection", &present);
    EXPECT_FALSE(present) << "a keep-alive caller never asks for close";
  }
  EXPECT_NE(Log().find("Saving keep-alive socket"), std::string::npos);
  EXPECT_NE(Log().find("Using keep-alive socket"), std::string::npos);
  // A connection that was kept belongs to the caller, who has to close it.
  close(socket);
}

TEST_F(HttpClient, AnswersThatEndTheConnectionAreNotKept) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    bool kept;
  };
  // An answer over HTTP/1.0 ends the connection even when it asks for keep-alive, and "close"
  // counts in any case of letters. The status plays no part: a 500 over HTTP/1.1 fails the fetch
  // but leaves the connection usable.
  const std::vector<Case> cases = {
      {"HTTP/1.0", HttpAnswer(200, "x", "", "HTTP/1.0"), false},
      {"HTTP/1.0 asking for keep-alive", HttpAnswer(200, "x", "Connection: Keep-Alive\r\n", "HTTP/1.0"),
       false},
      {"Connection: close", HttpAnswer(200, "x", "Connection: close\r\n"), false},
      {"Connection: CLOSE", HttpAnswer(200, "x", "Connection: CLOSE\r\n"), false},
      {"Connection: keep-alive", HttpAnswer(200, "x", "Connection: keep-alive\r\n"), true},
      {"error status on HTTP/1.1", HttpAnswer(500, "x"), true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ScriptedHttpPeer peer({HttpAnswer(200, "first"), test.answer});
    KeptHttpConnection held;
    int& socket = held.socket;
    // The first fetch only provides a kept connection; the answer under test arrives on it with
    // the second.
    Fetch(peer.Url("/1"), FetchArgs{nullptr, nullptr, false, &held});
    ASSERT_GE(socket, 0);
    // The kept socket goes in; what comes out is either it again or -1, never a closed one.
    const int kept = socket;
    Fetch(peer.Url("/2"), FetchArgs{nullptr, nullptr, false, &held});
    // Shows that the second request really used the kept connection, so the outcome below belongs
    // to that socket and not to a new one.
    EXPECT_EQ(peer.ConnectionCount(), 1u);
    if (test.kept) {
      EXPECT_EQ(socket, kept);
      close(socket);
    } else {
      EXPECT_EQ(socket, -1);
    }
  }
}

TEST_F(HttpClient, KeptConnectionThatDiedIsReplaced) {
  struct Case {
    const char* name;
    std::vector<ScriptedAnswer> script;
    // The answers in the order in which the peer gives them, counted across its connections. With
    // answersPerConnection 1 the peer closes after each answer; 0 sets no such limit.
    unsigned answersPerConnection;
    bool ok;
    const char* logLine;
    unsigned requests;
    unsigned connections;
  };
  ScriptedAnswer dropped;
  dropped.closeWithoutAnswer = true;
  // In the second case /1 and the first try of /2 share a connection and the repeated /2 opens
  // another, which makes three requests on two connections. The third case gives the same counts
  // but fails, because the repeat is dropped as well and no further try follows.
  const std::vector<Case> cases = {
      // The peer closed after the first answer: seen before sending.
      {"closed while idle", {HttpAnswer(200, "1"), HttpAnswer(200, "2")}, 1, true,
       "Keep-alive socket failed, opening new connection", 2, 2},
      // The peer took the request and closed: one retry on a new connection.
      {"closed instead of answering", {HttpAnswer(200, "1"), dropped, HttpAnswer(200, "2")}, 0, true,
       "Keep-alive failed, opening new connection", 3, 2},
      // The retry is the only one.
      {"new connection fails as well", {HttpAnswer(200, "1"), dropped, dropped}, 0, false,
       "Keep-alive failed, opening new connection", 3, 2},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ScriptedHttpPeer peer(test.script);
    peer.SetAnswersPerConnection(test.answersPerConnection);
    KeptHttpConnection held;
    int& socket = held.socket;
    EXPECT_TRUE(Fetch(peer.Url("/1"), FetchArgs{nullptr, nullptr, false, &held}).ok);
    ASSERT_GE(socket, 0);
    // Let the peer's close arrive before the kept socket is looked at.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The last argument shortens the time-out to 5 s, so a peer that gives no answer cannot hold
    // the test for the usual 20.
    const FetchResult second = Fetch(peer.Url("/2"), FetchArgs{nullptr, nullptr, false, &held, 5});
    EXPECT_EQ(second.ok, test.ok);
    if (test.ok) {
      EXPECT_EQ(second.body, "2");
      EXPECT_GE(socket, 0);
      close(socket);
    } else {
      EXPECT_EQ(second.error, "HTTP timeout error or invalid server response");
      // After the failure the caller must not be left with the number of a closed socket, which
      // may soon belong to something else.
      EXPECT_EQ(socket, -1);
    }
    EXPECT_NE(Log().find(test.logLine), std::string::npos);
    EXPECT_EQ(peer.Requests().size(), test.requests);
    EXPECT_EQ(peer.ConnectionCount(), test.connections);
  }
}

// ---- Redirects --------------------------------------------------------------------------

TEST_F(HttpClient, RedirectChainsEndAtTheTenthRedirect) {
  struct Case {
    unsigned redirects;  // before an answer 200
    bool ok;
    unsigned requests;
  };
  // With nine redirects the requests run from /r0 to /r9 and the tenth is answered 200. With ten,
  // /r9 answers with a redirect to /r10, which is not followed, so the count stays at ten however
  // long the chain is.
  const std::vector<Case> cases = {{1, true, 2}, {9, true, 10}, {10, false, 10}, {12, false, 10}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.redirects);
    ScriptedHttpPeer peer([&](const ScriptedRequest& request) {
      // Cuts off "/r" and reads the rest as the step: "/r3" gives 3.
      const unsigned step = static_cast<unsigned>(std::stoul(request.Target().substr(2)));
      if (step >= test.redirects) return HttpAnswer(200, "arrived");
      // The address is taken from the request's Host header, so the handler does not need the
      // port, which is not known yet when it is passed to the peer.
      return RedirectAnswer("http://" + request.Header("Host") + "/r" + std::to_string(step + 1));
    });
    const FetchResult result = Fetch(peer.Url("/r0"));
    EXPECT_EQ(result.ok, test.ok);
    EXPECT_EQ(peer.Requests().size(), test.requests);
    if (test.ok) {
      EXPECT_EQ(result.body, "arrived");
    } else {
      // The redirect not followed stays with the caller.
      EXPECT_NE(result.answer.find("HTTP/1.1 302"), std::string::npos);
      // The line break ends the Location value, so this matches the target /r10 and nothing
      // longer.
      EXPECT_NE(result.answer.find("/r10\r\n"), std::string::npos);
      EXPECT_EQ(result.error, "HTTP Response Error Code 302");
    }
  }
}

TEST_F(HttpClient, CredentialsFollowARedirectOnlyToTheSameHost) {
  struct Case {
    const char* location;
    const char* authorization;  // of the second request
    const char* logLine;
  };
  // Hosts are compared by name: localhost counts as a new host although it reaches the same peer,
  // and the credentials stay behind. A Location with its own credentials uses those, "o:q" giving
  // bzpx. An empty log text means that no line is asked for.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:{port}/b", "Basic dTpw", "Re-using Authorization header on redirect request"},
      {"HTTP://127.0.0.1:{port}/b", "Basic dTpw", "Re-using Authorization header on redirect request"},
      {"/b", "Basic dTpw", "Re-using Authorization header on redirect request"},
      {"http://localhost:{port}/b", kAbsent, "New Host"},
      {"http://o:q@127.0.0.1:{port}/b", "Basic bzpx", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.location);
    // The handler is passed to the peer before the port is known, so it reads the port from here
    // when the request comes. The value must be stored before the fetch starts.
    std::atomic<unsigned> port{0};
    ScriptedHttpPeer peer([&](const ScriptedRequest& request) {
      if (request.Target() == "/a") return RedirectAnswer(WithPort(test.location, port.load()));
      return HttpAnswer(200, "b");
    });
    port = peer.port();
    ResetDebugLogForTest();
    const FetchResult result = Fetch(WithPort("http://u:p@127.0.0.1:{port}/a", peer.port()));
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.body, "b");
    const std::vector<ScriptedRequest> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Target(), "/b");
    bool present = false;
    const std::string authorization = requests[1].Header("Authorization", &present);
    EXPECT_EQ(present ? authorization : std::string(kAbsent), test.authorization);
    if (test.logLine[0] != '\0') {
      EXPECT_NE(Log().find(test.logLine), std::string::npos);
    }
  }
}

// The password enters the client twice, as part of the host's credentials and as a query value,
// and leaves it a third time encoded in the Authorization header. Neither the plain nor the
// encoded form may be found in the log.
TEST_F(HttpClient, DebugLogNeverShowsThePassword) {
  const std::string password = "Pa55-w0rd!x";
  const std::string encoded = Base64EncodeString("sarvo:" + password);
  ScriptedHttpPeer peer([](const ScriptedRequest& request) {
    // Matches only if the password arrived unchanged in the query. Otherwise the peer answers 200
    // at once and the check for two requests fails.
    if (request.Target() == "/start?Password=Pa55-w0rd!x") return RedirectAnswer("/next");
    return HttpAnswer(200, "in");
  });
  const FetchResult result = Fetch(
      WithPort("http://sarvo:" + password + "@127.0.0.1:{port}/start?Password=" + password, peer.port()),
      FetchArgs{nullptr, "X-Api-Key: k\r\n"});
  EXPECT_TRUE(result.ok) << result.error;
  // Both requests carried the secret; the log shows neither form of it.
  const std::vector<ScriptedRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const ScriptedRequest& request : requests) EXPECT_EQ(request.Header("Authorization"), "Basic " + encoded);
  const std::string log = Log();
  // These two lines have to be found first; without them an empty log would pass the checks for
  // missing text below.
  EXPECT_NE(log.find("Retrieving http://127.0.0.1:"), std::string::npos);
  EXPECT_NE(log.find("Authorization:"), std::string::npos);
  EXPECT_EQ(log.find(password), std::string::npos);
  EXPECT_EQ(log.find(encoded), std::string::npos);
}

// ---- Limits and time-outs ---------------------------------------------------------------

TEST_F(HttpClient, AnswerOverTheSizeCapFails) {
  // The cap is 1 MiB. The large body is twice that and the small one half of it, so both are well
  // clear of the limit.
  WriteSettings("HttpMaxBodySize=1048576\r\n");
  const std::string big(2 * 1024 * 1024, 'b');
  const std::string fits(512 * 1024, 'f');
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    bool ok;
  };
  // An announced length can be refused from the header alone. A body that ends with the connection
  // or comes in chunks has no total in front, so the client has to count while it reads.
  const std::vector<Case> cases = {
      {"announced length", HttpAnswer(200, big), false},
      {"body ended by the close", EofBodyAnswer(big), false},
      {"chunked", ChunkedAnswer(big, {65536}), false},
      {"under the cap", HttpAnswer(200, fits), true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ResetDebugLogForTest();
    ScriptedHttpPeer peer({test.answer});
    const FetchResult result = Fetch(peer.Url("/big"));
    EXPECT_EQ(result.ok, test.ok);
    if (test.ok) {
      EXPECT_EQ(result.bodyLength, fits.size());
    } else {
      // Unlike a refused status, an answer that is too large is not handed to the caller even in
      // part.
      EXPECT_FALSE(result.answered);
      EXPECT_EQ(result.error, "HTTP response exceeds HttpMaxBodySize");
      EXPECT_NE(Log().find("HTTP message exceeds 1048576 bytes"), std::string::npos);
    }
  }
}

TEST_F(HttpClient, SilentServerTimesOutOnTheInstalledClock) {
  ScriptedAnswer silent;
  silent.delayMs = 600000;  // cut short when the peer stops
  ScriptedAnswer half;
  half.interim = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123";
  half.delayMs = 600000;
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    const char* logLine;
  };
  // The header of the second answer is 17 + 20 + 2 = 39 bytes long. With the announced 10 that
  // makes 49 expected, and with the four that came 43 received. When nothing arrives there is no
  // length to expect, so both numbers are 0.
  const std::vector<Case> cases = {
      {"nothing at all", silent, "Expected 0 bytes, got 0 bytes"},
      {"four of ten bytes", half, "Expected 49 bytes, got 43 bytes"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ManualClock clock;
    InstallClock(&clock);
    ResetDebugLogForTest();
    ScriptedHttpPeer peer({test.answer});
    FetchResult result;
    // The fetch runs on the worker thread and waits out its 20 s on the manual clock. The result
    // may be read afterwards because RunWhileClockMoves joins the worker first.
    RunWhileClockMoves(clock, [&] { result = Fetch(peer.Url("/slow")); });
    // Taken out before this round of the loop ends, because the clock ends with it.
    InstallClock(nullptr);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.answered);
    EXPECT_EQ(result.error, "HTTP timeout error or invalid server response");
    EXPECT_NE(Log().find(test.logLine), std::string::npos);
  }
}

// ---- The local PHP short-cut ------------------------------------------------------------

std::vector<std::string> g_phpRequests;

// Plays the part of the PHP pages: it checks what the client passes in, records the request and
// gives a fixed answer. As a plain function it has no object to keep results in, so the requests
// go into the global list.
bool RecordingPhpHandler(int socket, void* tls, const char* request, unsigned headerLength,
                         unsigned totalLength, bool http11, bool keepAlive, char** response,
                         char* contentType, unsigned* answerHeader, unsigned* answerBody) {
  // No connection exists on this path, which the client marks with socket -1 and no TLS session.
  EXPECT_EQ(socket, -1);
  EXPECT_EQ(tls, nullptr);
  EXPECT_TRUE(http11);
  EXPECT_FALSE(keepAlive);
  // The header length includes the blank line, so the first one has to start exactly four bytes
  // before its end.
  EXPECT_EQ(std::string(request, headerLength).find("\r\n\r\n"), headerLength - 4);
  // The total length also covers a posted body, which lies directly behind the header.
  g_phpRequests.emplace_back(request, totalLength);
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 3\r\n\r\nphp";
  *response = static_cast<char*>(GWmalloc(answer.size()));
  // Copied without a closing zero: the two lengths set below tell the client where the answer
  // ends. The block passes to the client, and the count in TearDown shows whether it was freed.
  std::memcpy(*response, answer.data(), answer.size());
  std::strcpy(contentType, "text/html");
  *answerHeader = static_cast<unsigned>(answer.size() - 3);
  *answerBody = 3;
  return true;
}

TEST_F(HttpClient, LocalPhpPagesSkipTheSocket) {
  struct Case {
    const char* url;
    bool phpEnable;
    const char* phpRequest;  // empty: the request went over the socket
  };
  // The folder is matched in any case of letters and with a backslash behind it. The request built
  // for the handler names the host without its port. Another path, or PHPEnable=No, sends the same
  // kind of URL over the socket.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:{port}/PHP/page.php?a=1", true,
       "GET /PHP/page.php?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nUser-Agent: SarvoSMS\r\n"
       "Connection: Close\r\n\r\n"},
      {"httppost://localhost:{port}/php\\x.php?a=1&b=2", true,
       "POST /php\\x.php HTTP/1.1\r\nHost: localhost\r\nAccept: */*\r\nUser-Agent: SarvoSMS\r\n"
       "Connection: Close\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n"
       "\r\na=1&b=2"},
      {"http://SarvoSmsLocal/PHP/p.php", true,
       "GET /PHP/p.php HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nUser-Agent: SarvoSMS\r\n"
       "Connection: Close\r\n\r\n"},
      {"http://127.0.0.1:{port}/other.html", true, ""},
      {"http://127.0.0.1:{port}/PHP/page.php", false, ""},
  };
  SetLocalPhpHandler(RecordingPhpHandler);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.url);
    // The list outlives a single case, so it is emptied before each fetch.
    g_phpRequests.clear();
    ScriptedHttpPeer peer({HttpAnswer(200, "net")});
    // WebPort is the peer's port, so the URLs name the gateway's own web port, and the cases that
    // do not take the short-cut still find a server there.
    WriteSettings(WithPort("WebPort={port}\r\nPHPEnable=", peer.port()) + (test.phpEnable ? "Yes" : "No") +
                  "\r\n");
    const FetchResult result = Fetch(WithPort(test.url, peer.port()));
    EXPECT_TRUE(result.ok) << result.error;
    if (test.phpRequest[0] != '\0') {
      ASSERT_EQ(g_phpRequests.size(), 1u);
      EXPECT_EQ(g_phpRequests[0], test.phpRequest);
      EXPECT_EQ(result.body, "php");
      EXPECT_EQ(result.contentType, "text/html");
      // A good answer alone would not prove the short-cut, since the peer is running; that it saw
      // no connection does.
      EXPECT_EQ(peer.ConnectionCount(), 0u);
    } else {
      EXPECT_TRUE(g_phpRequests.empty());
      EXPECT_EQ(result.body, "net");
    }
  }
}

// A local "/PHP/" URL is answered by the gateway's PHP pages in-process, without a socket: a
// script that is not there comes back as their "File not found" page.
TEST_F(HttpClient, GatewayPhpPagesAnswerInProcess) {
  WriteSettings("WebPort=8800\r\nPHPEnable=Yes\r\n");
  SetLocalPhpHandler(ProcessPHPRequest);
  const FetchResult result = Fetch("http://sarvosmslocal/PHP/index.php");
  // The status is judged as for an answer from a socket: the 404 fails the call, but the page
  // stays with the caller.
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "HTTP Response Error Code 404");
  EXPECT_EQ(result.answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << result.answer;
  EXPECT_NE(result.answer.find("ERROR:  File not found"), std::string::npos) << result.answer;
}

// ---- The answer reader and the socket wait on their own ---------------------------------

class SocketPair {
 public:
  // A connected pair lets the reader be tested without a server or a port. With SOCK_CLOEXEC a
  // program started meanwhile does not inherit the ends; a copy held there would hide the writer's
  // close from the reader.
  SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_); }
  ~SocketPair() {
    for (int end : ends_) {
      if (end >= 0) close(end);
    }
  }
  int reader() const { return ends_[0]; }
  // Every test answer fits the socket buffer, so the write never waits for the reader.
  void Write(const std::string& bytes) {
    // With MSG_NOSIGNAL a closed reader shows up as a failed check; otherwise the signal would end
    // the whole test program.
    EXPECT_EQ(send(ends_[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // The reader still gets the bytes already written and then sees the end of the stream.
  void CloseWriter() {
    close(ends_[1]);
    // Marks the end as closed so that the destructor does not close the number a second time.
    ends_[1] = -1;
  }

 private:
  int ends_[2] = {-1, -1};
};

TEST_F(HttpClient, ResponseWaitReadsEachAnswerShape) {
  struct Case {
    const char* name;
    std::string bytes;
    bool closeAfter;
    bool headerOnly;
    std::string expected;  // empty: nothing usable (result 0)
  };
  const std::string hello = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  // A close ends the body only if neither a length nor chunks were announced. With Content-Length
  // 10 and four bytes received it is a broken answer and gives 0. The statuses 204 and 304 end
  // with the header, so they need neither a length nor a close.
  const std::vector<Case> cases = {
      {"announced length", hello, false, false, hello},
      {"bytes past the length are not the answer's", hello + "extra", false, false, hello},
      {"204 without length", "HTTP/1.1 204 No Content\r\n\r\n", false, false,
       "HTTP/1.1 204 No Content\r\n\r\n"},
      {"304 without length", "HTTP/1.1 304 Not Modified\r\nETag: x\r\n\r\n", false, false,
       "HTTP/1.1 304 Not Modified\r\nETag: x\r\n\r\n"},
      {"interim blocks dropped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n" + hello,
       false, false, hello},
      {"header only", "HTTP/1.1 200 Connection established\r\n\r\n", false, true,
       "HTTP/1.1 200 Connection established\r\n\r\n"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n",
       false, false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nWikipedia"},
      {"ended by the close", "HTTP/1.0 200 OK\r\n\r\nabc", true, false, "HTTP/1.0 200 OK\r\n\r\nabc"},
      {"close before the announced length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123", true,
       false, ""},
      {"close inside the header", "HTTP/1.1 200 OK\r\nContent-", true, false, ""},
      {"close inside a chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWi", true,
       false, ""},
      {"close before anything", "", true, false, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SocketPair pair;
    pair.Write(test.bytes);
    if (test.closeAfter) pair.CloseWriter();
    // Not null on purpose: the check for null after a failure passes only if the reader sets the
    // pointer itself. It is never followed.
    char* buffer = reinterpret_cast<char*>(1);
    // With headerOnly the reader stops at the blank line. The reply in that case has no length, so
    // it would otherwise read on for a body.
    const unsigned total = HttpResponseWait(pair.reader(), nullptr, &buffer, test.headerOnly, 5);
    if (test.expected.empty()) {
      EXPECT_EQ(total, 0u);
      EXPECT_EQ(buffer, nullptr);
    } else {
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(std::string(buffer, total), test.expected);
      // The reader puts a zero behind the answer for use as a C string, and the returned total
      // does not count it.
      EXPECT_EQ(buffer[total], '\0');
      GWfree(buffer);
    }
  }
}

TEST_F(HttpClient, ResponseWaitReportsTooLarge) {
  WriteSettings("HttpMaxBodySize=1024\r\n");
  struct Case {
    const char* name;
    std::string bytes;
    bool tooLarge;
  };
  // Chunk sizes are hexadecimal: 200 and 201 are 512 and 513 bytes, together 1025 and so one over
  // the cap. Each chunk alone would pass, so the sum has to be checked. Exactly 1024 is still
  // allowed.
  const std::vector<Case> cases = {
      {"announced", "HTTP/1.1 200 OK\r\nContent-Length: 1025\r\n\r\n", true},
      {"header without end", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'h'), true},
      {"chunks adding up", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n200\r\n" +
                               std::string(512, 'c') + "\r\n201\r\n" + std::string(513, 'c') + "\r\n0\r\n\r\n",
       true},
      {"exactly the cap", "HTTP/1.1 200 OK\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 'e'), false},
      // A 304 describes the entity without sending it.
      {"304 announcing a large entity", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5000\r\n\r\n", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SocketPair pair;
    // Written from a second thread because the reader may give up early, as with the endless
    // header, and leave bytes behind.
    std::thread writer([&] { pair.Write(test.bytes); });
    char* buffer = nullptr;
    // Starts as the opposite of what is expected, so the reader has to set it in both directions.
    bool tooLarge = !test.tooLarge;
    const unsigned total = HttpResponseWait(pair.reader(), nullptr, &buffer, false, 5, &tooLarge);
    EXPECT_EQ(tooLarge, test.tooLarge);
    if (test.tooLarge) {
      EXPECT_EQ(total, 0u);
      EXPECT_EQ(buffer, nullptr);
    } else {
      EXPECT_GT(total, 0u);
      GWfree(buffer);
    }
    // Let the writer finish into the socket buffer.
    std::string drain(70000 + 100, '\0');
    // MSG_DONTWAIT ends the loop when nothing is waiting. The writing end stays open, so a plain
    // recv would block here for good.
    while (recv(pair.reader(), drain.data(), drain.size(), MSG_DONTWAIT) > 0) {
    }
    // The thread uses pair and test by reference, so it has to end before this round of the loop
    // does.
    writer.join();
  }
}

TEST_F(HttpClient, WaitForSocketDataEndsOnDataTimeOutOrStop) {
  ManualClock clock;
  InstallClock(&clock);
  SocketPair pair;
  // Nothing comes: the seconds pass on the installed clock.
  int result = -2;
  // The starting value -2 is neither of the results 0 and 1 checked in this test, so a 0
  // afterwards was really returned by the wait.
  RunWhileClockMoves(clock, [&] { result = WaitForSocketData(pair.reader(), nullptr, 20); });
  EXPECT_EQ(result, 0);
  // The stop flag ends a long wait at once, without the clock moving.
  g_Gateway.stopFlag = 1;
  // Nobody moves the clock now, so the 600 s cannot run out; only the stop flag can end this wait.
  EXPECT_EQ(WaitForSocketData(pair.reader(), nullptr, 600), 0);
  // Cleared before the next wait, which has to return because of the waiting byte and not because
  // of the flag.
  g_Gateway.stopFlag = 0;
  pair.Write("x");
  EXPECT_EQ(WaitForSocketData(pair.reader(), nullptr, 600), 1);
}

// ---- Small helpers ----------------------------------------------------------------------

TEST_F(HttpClient, UrlServerPartEndsAtThePath) {
  // The two slashes behind the scheme do not count as the start of the path, and a URL without a
  // scheme is cut at its first slash. Credentials stay in the result, so it is not fit for a log
  // as it stands.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"http://host:8080/path/x?y=1", "http://host:8080"},
      {"https://host", "https://host"},
      {"http://u:p@host/a", "http://u:p@host"},
      {"host/path", "host"},
      {"", ""},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(GetURLServerPart(url), expected) << url;
}

TEST_F(HttpClient, IPNotifyIsLookedUpWithoutTheAddressType) {
  // Written to the file that SetUp named as ORLIX.INI. The key is the bare number, without the
  // type that recipients may carry.
  ASSERT_TRUE(WriteTextFile(dir_.File("ORLIX.INI"),
                            "[IPNotify]\r\n+447700900123=10.0.0.5:2948\r\nempty=\r\n"));
  IniDropCache(dir_.File("ORLIX.INI"));
  struct Case {
    const char* recipient;
    bool found;
    const char* address;
  };
  // The part from "/TYPE=" on is left out of the look-up, so both forms of the number find the
  // same entry. An entry with an empty value counts as not found, and so does a recipient that has
  // nothing in front of its type.
  const std::vector<Case> cases = {
      {"+447700900123/TYPE=PLMN", true, "10.0.0.5:2948"},
      {"+447700900123", true, "10.0.0.5:2948"},
      {"+447700900999/TYPE=PLMN", false, ""},
      {"empty", false, ""},
      {"/TYPE=PLMN", false, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.recipient);
    std::string recipient = test.recipient;
    // Filled beforehand, so the empty text expected for a failed look-up has to be written by the
    // function.
    char address[kIPNotifyAddressSize] = "unset";
    EXPECT_EQ(LookupIPNotify(recipient.c_str(), address), test.found);
    EXPECT_STREQ(address, test.address);
    // The type must not be cut off in the caller's own text, which is passed in by pointer.
    EXPECT_EQ(recipient, test.recipient);
    // Without an address buffer the function only tells whether there is an entry, with the same
    // result as before.
    EXPECT_EQ(LookupIPNotify(recipient.c_str(), nullptr), test.found);
  }
}

}  // namespace
