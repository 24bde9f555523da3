// Header enrichment over ICAP: the reader's idea of a complete answer (ICAP and HTTP, null,
// chunked and broken bodies), what each answer does to the phone's request, and the
// exchange against an in-process ICAP server that answers from a script: exact request
// bytes, 204 and 200 answers, refusals, connection reuse, the retry after a kept connection
// the server had dropped, and a changed server never asked over the former one's connection.
#include "relay/content/icap_client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/base/memory.h"
#include "platform/clock/clock.h"
#include "relay/content/icap_codec.h"
#include "relay/foundation/relay_http_client.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/test_ports.h"
#include "tests/support/stepping_clock.h"

namespace {

// ---- Reading answers --------------------------------------------------------------------

TEST(IcapClientCodec, KnowsWhenAnAnswerIsComplete) {
  const std::string modified = "GET /x HTTP/1.1\r\nX-MSISDN: 447700900123\r\n\r\n";
  const std::string n = std::to_string(modified.size());
  constexpr int kWhole = -1;  // complete with every byte held
  const struct {
    const char* name;
    std::string bytes;
    int complete;  // 0: still waiting; kWhole; else the message length
    bool error;
  } cases[] = {
      {"204", "ICAP/1.0 204 Unmodified\r\nISTag: \"x\"\r\n\r\n", kWhole, false},
      {"header not ended", "ICAP/1.0 204 Unmodified\r\nISTag: \"x\"\r\n", 0, false},
      {"null body whole", "ICAP/1.0 200 OK\r\nEncapsulated: req-hdr=0, null-body=" + n + "\r\n\r\n" + modified, kWhole,
       false},
      {"null body short", "ICAP/1.0 200 OK\r\nEncapsulated: req-hdr=0, null-body=" + n + "\r\n\r\n" + modified.substr(5), 0,
       false},
      {"offset beginning with 0 adds nothing", "ICAP/1.0 200 OK\r\nEncapsulated: null-body=0\r\n\r\n", kWhole, false},
      {"chunked body ends at zero chunk with extension",
       "ICAP/1.0 200 OK\r\nEncapsulated: req-hdr=0, req-body=" + n + "\r\n\r\n" + modified + "5\r\nhello\r\n0; ieof\r\n\r\n",
       kWhole, false},
      {"chunked body without the last empty line",
       "ICAP/1.0 200 OK\r\nEncapsulated: req-hdr=0, req-body=" + n + "\r\n\r\n" + modified + "5\r\nhello\r\n0\r\n", 0, false},
      {"chunked body cut inside a chunk",
       "ICAP/1.0 200 OK\r\nEncapsulated: req-hdr=0, req-body=" + n + "\r\n\r\n" + modified + "a\r\nhel", 0, false},
      {"size line not hex", "ICAP/1.0 200 OK\r\nEncapsulated: res-body=0\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", kWhole, true},
      {"chunk data longer than its size", "ICAP/1.0 200 OK\r\nEncapsulated: res-body=0\r\n\r\n3\r\nhello\r\n0\r\n\r\n", kWhole,
       true},
      {"HTTP with length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", 41, false},
      {"HTTP short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", 0, false},
      {"HTTP chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", kWhole, false},
  };
  for (const auto& c : cases) {
    std::vector<char> buffer(c.bytes.begin(), c.bytes.end());
    buffer.push_back('\0');
    std::string note;
    const unsigned held = static_cast<unsigned>(c.bytes.size());
    const unsigned expected = c.complete == kWhole ? held : static_cast<unsigned>(c.complete);
    EXPECT_EQ(IsIcapResponseComplete(buffer.data(), held, &note), expected) << c.name << ": " << note;
    bool error = false;
    if (c.error) {
      EXPECT_EQ(HttpChunkComplete1(buffer.data(), held, &error), held) << c.name;
      EXPECT_TRUE(error) << c.name;
    }
  }
}

TEST(IcapClientCodec, ReadsStatusLines) {
  const struct {
    const char* text;
    size_t cut;  // bytes the reader may look at (0: all)
    unsigned status;
  } cases[] = {
      {"ICAP/1.0 204 Unmodified\r\n", 0, 204}, {" \ticap/1.0 200 OK\r\n", 0, 200}, {"HTTP/1.1 200 OK\r\n", 0, 0},
      {"ICAP/1.0 OK\r\n", 0, 0},                {"ICAP/1.0 2001\r\n", 11, 20},    {"ICAP/1.0 65736\r\n", 0, 65535},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    const char* end = c.cut != 0 ? c.text + c.cut : nullptr;
    EXPECT_EQ(GetICAPStatusCode(c.text, end), c.status) << c.text;
  }
  EXPECT_TRUE(IsICAPMessage("  Icap/1.0 204"));
  EXPECT_FALSE(IsICAPMessage("HTTP/1.0 204"));
}

TEST(IcapClientCodec, AnswerDecidesTheRequest) {
  const std::string block = "GET / HTTP/1.1\r\nHost: a\r\nX-MSISDN: 447700900123\r\n\r\n";
  const struct {
    const char* name;
    std::string answer;
    IcapOutcome::Kind kind;
    unsigned status;
    std::string headerBlock;
  } cases[] = {
      {"modified", "ICAP/1.0 200 OK\r\nEncapsulated: req-hdr=0, null-body=52\r\n\r\n" + block + "ignored body",
       IcapOutcome::kModified, 200, block},
      {"200 without req-hdr", "ICAP/1.0 200 OK\r\nEncapsulated: res-hdr=0, null-body=52\r\n\r\n" + block,
       IcapOutcome::kUnusable, 200, ""},
      {"200 whose HTTP block never ends", "ICAP/1.0 200 OK\r\nEncapsulated: req-hdr=0, null-body=9\r\n\r\nGET / x\r\n",
       IcapOutcome::kUnusable, 200, ""},
      {"unmodified", "ICAP/1.0 204 Unmodified\r\n\r\n", IcapOutcome::kUnmodified, 204, ""},
      {"refused", "ICAP/1.0 500 Server Error\r\n\r\n", IcapOutcome::kRefused, 500, ""},
      {"not ICAP", "HTTP/1.1 200 OK\r\n\r\n", IcapOutcome::kNoStatus, 0, ""},
  };
  for (const auto& c : cases) {
    const IcapOutcome outcome = ReadIcapAnswer(c.answer.data(), static_cast<unsigned>(c.answer.size()));
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(outcome.headerBlock, c.headerBlock) << c.name;
  }
}

TEST(IcapClientCodec, RemovesNamedHeaderLinesOnly) {
  const struct {
    const char* request;
    const char* after;
    unsigned removed;
  } cases[] = {
      {"POST /x-msisdn: HTTP/1.1\r\nX-MSISDN: 1\r\nHost: a\r\nx-msisdn:2\r\n\r\nbody", "POST /x-msisdn: HTTP/1.1\r\nHost: a\r\n\r\nbody", 2},
      {"GET / HTTP/1.1\r\nX-MSISDN: 1\r\n  folded\r\nX-MSISDN-Other: 3\r\n\r\n", "GET / HTTP/1.1\r\nX-MSISDN-Other: 3\r\n\r\n", 1},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nX-MSISDN: in the body", "GET / HTTP/1.1\r\nHost: a\r\n\r\nX-MSISDN: in the body", 0},
  };
  for (const auto& c : cases) {
    std::string buffer = c.request;
    unsigned total = static_cast<unsigned>(buffer.size());
    unsigned header = static_cast<unsigned>(buffer.find("\r\n\r\n") + 4);
    EXPECT_EQ(RemoveHeaderLines(buffer.data(), &header, &total, "X-MSISDN"), c.removed) << c.request;
    EXPECT_EQ(std::string(buffer.data(), total), c.after);
    EXPECT_EQ(header, std::string(c.after).find("\r\n\r\n") + 4);
  }
}

TEST(IcapClientCodec, RequestNamesTheServerAsWritten) {
  const struct {
    const char* server;
    const char* head;
  } cases[] = {
      {"icap.example", "REQMOD icap://icap.example/ ICAP/1.0\r\nHost: icap.example\r\n"},
      {"icap.example:1344", "REQMOD icap://icap.example:1344/ ICAP/1.0\r\nHost: icap.example:1344\r\n"},
      {"icap.example:1344/echo", "REQMOD icap://icap.example:1344/echo ICAP/1.0\r\nHost: icap.example:1344\r\n"},
  };
  for (const auto& c : cases) {
    const std::string request =
        BuildIcapRequest(c.server, "Wed, 16 Dec 2026 03:00:00 GMT", "GET / HTTP/1.1\r\n\r\n", "1.2.3.4\r\n");
    EXPECT_EQ(request.rfind(c.head, 0), 0u) << request;
    EXPECT_NE(request.find("\r\nDate: Wed, 16 Dec 2026 03:00:00 GMT\r\nEncapsulated: req-hdr=0, null-body=18\r\n"
                           "X-Client-IP: 1.2.3.4\r\nAllow: 204\r\n\r\nGET / HTTP/1.1\r\n\r\n"),
              std::string::npos)
        << request;
  }
}

// A peer that goes silent leaves the reader after the idle limit; a broken chunked body
// ends the wait at once with what arrived.
TEST(IcapClientCodec, ResponseWaitEndsOnSilenceAndOnBrokenChunks) {
  SteppingClock clock;
  InstallClock(&clock);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  char* response = nullptr;
  const std::string partial = "ICAP/1.0 200 OK\r\nEncapsulated: req-hdr=0, null-body=40\r\n\r\nGET";
  ASSERT_EQ(write(pair[1], partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
  EXPECT_EQ(IcapResponseWait(pair[0], &response, 2), 0u);
  EXPECT_EQ(response, nullptr);

  const std::string broken = "ICAP/1.0 200 OK\r\nEncapsulated: res-body=0\r\n\r\n5\r\nhello!!\r\n0\r\n\r\n";
  int second[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
  ASSERT_EQ(write(second[1], broken.data(), broken.size()), static_cast<ssize_t>(broken.size()));
  EXPECT_EQ(IcapResponseWait(second[0], &response, 20), broken.size());
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(std::string(response), broken);
  GWfree(response);
  InstallClock(nullptr);
  for (int fd : {pair[0], pair[1], second[0], second[1]}) close(fd);
}

// ---- The exchange ------------------------------------------------------------------------

struct IcapScriptStep {
  std::string answer;          // sent after the whole request arrived
  bool closeWithoutAnswer = false;
};

// An ICAP server on a loopback port: each connection on its own thread reads requests
// (ICAP header block plus the encapsulated header block), records them and answers from
// the shared script in order.
class ScriptedIcapServer {
 public:
  explicit ScriptedIcapServer(std::vector<IcapScriptStep> script) : script_(std::move(script)) {
    listener_ = ListenOnLoopbackV4(8);
    port_ = BoundPort(listener_);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~ScriptedIcapServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    close(listener_);
    {
      std::lock_guard<std::mutex> lock(lock_);
      for (int client : clients_) shutdown(client, SHUT_RDWR);
    }
    for (std::thread& t : threads_) t.join();
    for (int client : clients_) close(client);
  }
  uint16_t port() const { return port_; }
  unsigned connections() const { return connections_.load(); }
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
  }

 private:
  void Accept() {
    while (!stopping_) {
      const int client = AcceptWithin(listener_, 200, nullptr);
      if (client < 0) continue;
      std::lock_guard<std::mutex> lock(lock_);
      clients_.push_back(client);
      ++connections_;
      threads_.emplace_back([this, client] { Serve(client); });
    }
  }
  void Serve(int client) {
    std::string pending;
    char chunk[4096];
    for (;;) {
      const size_t icapEnd = pending.find("\r\n\r\n");
      const size_t httpEnd = icapEnd == std::string::npos ? std::string::npos : pending.find("\r\n\r\n", icapEnd + 4);
      if (httpEnd == std::string::npos) {
        const ssize_t got = recv(client, chunk, sizeof chunk, 0);
        if (got <= 0) return;
        pending.append(chunk, static_cast<size_t>(got));
        continue;
      }
      IcapScriptStep step;
      {
        std::lock_guard<std::mutex> lock(lock_);
        requests_.push_back(pending.substr(0, httpEnd + 4));
        if (next_ < script_.size()) step = script_[next_++];
        else step.answer = "ICAP/1.0 500 No scripted answer\r\n\r\n";
      }
      pending.erase(0, httpEnd + 4);
      if (step.closeWithoutAnswer) {
        shutdown(client, SHUT_RDWR);
        return;
      }
      send(client, step.answer.data(), step.answer.size(), MSG_NOSIGNAL);
    }
  }

  std::vector<IcapScriptStep> script_;
  size_t next_ = 0;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<unsigned> connections_{0};
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
  std::vector<int> clients_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// The phone's request as the connection worker holds it: a GWmalloc block.
struct WorkerRequest {
  char* buffer = nullptr;
  unsigned header = 0;
  unsigned total = 0;
  explicit WorkerRequest(const std::string& bytes) {
    buffer = static_cast<char*>(GWmalloc(bytes.size() + 1));
    memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    total = static_cast<unsigned>(bytes.size());
    header = static_cast<unsigned>(bytes.find("\r\n\r\n") + 4);
  }
  ~WorkerRequest() { GWfree(buffer); }
  std::string Bytes() const { return std::string(buffer, total); }
  std::string Header() const { return std::string(buffer, header); }
  bool Run() { return ICAPHeaderPreProcess(&buffer, &header, &total, "10.1.2.3"); }
};

class IcapClient : public ::testing::Test {
 protected:
  void UseServer(const std::string& server) {
    RelayOptions options = *RelaySettings();
    options.msisdnIcapServer = server;
    options.msisdnHeader = "X-MSISDN";
    PublishRelayOptions(std::make_shared<const RelayOptions>(options));
  }
  void TearDown() override {
    DrainRelayKeepAlivePools();
    PublishRelayOptions(nullptr);
  }
  const std::string phoneHeader_ = "POST /mm1 HTTP/1.1\r\nHost: relay\r\nContent-Length: 6\r\n\r\n";
};

TEST_F(IcapClient, OffWithoutServer) {
  ScriptedIcapServer server({});
  UseServer("");
  WorkerRequest request(phoneHeader_ + "abc");
  EXPECT_FALSE(request.Run());
  EXPECT_EQ(request.Bytes(), phoneHeader_ + "abc");
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(IcapClient, UnmodifiedAnswerKeepsRequestAndConnection) {
  ScriptedIcapServer server({{"ICAP/1.0 204 Unmodified\r\nISTag: \"1\"\r\n\r\n"}, {"ICAP/1.0 204 Unmodified\r\n\r\n"}});
  const std::string setting = "127.0.0.1:" + std::to_string(server.port());
  UseServer(setting);
  // The phone's own number header never reaches the server and is not believed afterwards.
  const size_t cut = phoneHeader_.find("Content-Length");
  WorkerRequest first(phoneHeader_.substr(0, cut) + "X-MSISDN: 447700900999\r\n" + phoneHeader_.substr(cut) + "abc");
  EXPECT_TRUE(first.Run());
  EXPECT_EQ(first.Bytes(), phoneHeader_ + "abc");
  EXPECT_EQ(first.header, phoneHeader_.size());
  WorkerRequest second(phoneHeader_);
  EXPECT_TRUE(second.Run());
  EXPECT_EQ(server.connections(), 1u) << "the kept connection was not reused";

  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string& sent = requests[0];
  const size_t icapEnd = sent.find("\r\n\r\n") + 4;
  EXPECT_EQ(sent.substr(icapEnd), phoneHeader_) << "the header block alone, byte for byte";
  const std::string icapHead = sent.substr(0, icapEnd);
  EXPECT_EQ(icapHead.rfind("REQMOD icap://" + setting + "/ ICAP/1.0\r\nHost: " + setting + "\r\nDate: ", 0), 0u) << icapHead;
  const std::string tail = "\r\nEncapsulated: req-hdr=0, null-body=" + std::to_string(phoneHeader_.size()) +
                           "\r\nX-Client-IP: 10.1.2.3\r\nAllow: 204\r\n\r\n";
  ASSERT_GT(icapHead.size(), tail.size());
  EXPECT_EQ(icapHead.substr(icapHead.size() - tail.size()), tail);
  EXPECT_NE(icapHead.find(" GMT\r\n"), std::string::npos);
}

TEST_F(IcapClient, ModifiedAnswerReplacesTheHeaderBlock) {
  std::string added = "POST /mm1 HTTP/1.1\r\nHost: relay\r\nContent-Length: 6\r\nX-MSISDN: 447700900123\r\nX-Pad: ";
  added += std::string(180 - added.size() - 4, 'p') + "\r\n\r\n";
  ASSERT_EQ(added.size(), 180u);
  ScriptedIcapServer server({{"ICAP/1.0 200 OK\r\nISTag: \"1\"\r\nEncapsulated: req-hdr=0, null-body=180\r\n\r\n" + added}});
  UseServer("127.0.0.1:" + std::to_string(server.port()));
  WorkerRequest request(phoneHeader_ + "abc");
  EXPECT_TRUE(request.Run());
  EXPECT_EQ(request.Header(), added);
  EXPECT_EQ(request.Bytes(), added + "abc") << "the body bytes already read follow the new block";
  EXPECT_EQ(request.total, 183u);
}

TEST_F(IcapClient, OtherAnswersLeaveTheRequest) {
  const struct {
    const char* name;
    std::string answer;
  } cases[] = {
      {"200 without req-hdr", "ICAP/1.0 200 OK\r\nEncapsulated: res-hdr=0, null-body=19\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"},
      {"refusal", "ICAP/1.0 403 Forbidden\r\n\r\n"},
      {"not ICAP", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    ScriptedIcapServer server({{c.answer}});
    UseServer("127.0.0.1:" + std::to_string(server.port()));
    WorkerRequest request(phoneHeader_ + "abc");
    EXPECT_FALSE(request.Run()) << c.name;
    EXPECT_EQ(request.Bytes(), phoneHeader_ + "abc") << c.name;
    DrainRelayKeepAlivePools();
  }
}

TEST_F(IcapClient, DroppedKeptConnectionIsReplacedOnce) {
  // The first connection answers once, then closes on the next request without a word.
  ScriptedIcapServer server({{"ICAP/1.0 204 Unmodified\r\n\r\n"},
                             {"", true},
                             {"ICAP/1.0 204 Unmodified\r\n\r\n"},
                             {"", true}});
  UseServer("127.0.0.1:" + std::to_string(server.port()));
  WorkerRequest first(phoneHeader_);
  EXPECT_TRUE(first.Run());
  WorkerRequest second(phoneHeader_);
  EXPECT_TRUE(second.Run()) << "the exchange was not repeated on a new connection";
  EXPECT_EQ(server.connections(), 2u);
  // A new connection that yields nothing is not tried again.
  DrainRelayKeepAlivePools();
  WorkerRequest third(phoneHeader_);
  EXPECT_FALSE(third.Run());
  EXPECT_EQ(server.connections(), 3u);
  EXPECT_EQ(third.Bytes(), phoneHeader_);
}

TEST_F(IcapClient, ChangedServerIsNotAskedOverTheConnectionKeptToTheFormerOne) {
  ScriptedIcapServer former({{"ICAP/1.0 204 Unmodified\r\n\r\n"}, {"ICAP/1.0 204 Unmodified\r\n\r\n"}});
  ScriptedIcapServer current({{"ICAP/1.0 204 Unmodified\r\n\r\n"}, {"ICAP/1.0 204 Unmodified\r\n\r\n"}});
  UseServer("127.0.0.1:" + std::to_string(former.port()));
  WorkerRequest first(phoneHeader_);
  EXPECT_TRUE(first.Run());
  // A reload names another server while the former one's connection waits in the pool.
  UseServer("127.0.0.1:" + std::to_string(current.port()));
  for (int i = 0; i < 2; ++i) {
    WorkerRequest next(phoneHeader_);
    EXPECT_TRUE(next.Run());
  }
  EXPECT_EQ(former.requests().size(), 1u) << "a request went to the former server";
  EXPECT_EQ(current.requests().size(), 2u);
  EXPECT_EQ(current.connections(), 1u) << "the new server's connection was not kept in turn";
}

TEST_F(IcapClient, UnreachableServerFails) {
  PortReservation closed;  // held, not listening: refused
  UseServer("127.0.0.1:" + std::to_string(closed.port()));
  WorkerRequest request(phoneHeader_);
  EXPECT_FALSE(request.Run());
  EXPECT_EQ(request.Bytes(), phoneHeader_);
}

}  // namespace
