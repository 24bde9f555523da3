// The HTTP wire helpers: header look-ups, chunked bodies, whole-request reads over loopback
// sockets (pipelining, silence, size caps), sends, the graceful close and HTTP dates.
#include "foundation/http/wire/http_wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/http/wire/body_memory.h"
#include "foundation/http/wire/http_wire_internal.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/base/memory.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;

// A connected pair of loopback TCP sockets: "peer" plays the remote client or server.
struct LoopbackPair {
  // The end handed to the code under test. Resetting it ends the peer's receive loop; a test that
  // gives the descriptor away must release it here first.
  UniqueFd local;
  UniqueFd peer;

  // Connecting before accepting on one thread works because the kernel completes a loopback
  // connection from the listener's backlog. A constructor cannot return a failure, so an early
  // return leaves local unset and Ok() reports it.
  LoopbackPair() {
    UniqueFd listener(ListenOnLoopbackV4(1));
    if (!listener.Valid()) return;
    peer.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(BoundPort(listener.Get()));
    if (connect(peer.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return;
    local.Reset(AcceptWithin(listener.Get(), 5000, nullptr));
  }
  bool Ok() const { return local.Valid() && peer.Valid(); }

  // send may take only part of the bytes, so the loop goes on from what was taken. MSG_NOSIGNAL
  // makes a broken connection an error return instead of a SIGPIPE that would end the test
  // program. The call blocks while the socket buffers are full, so large texts need a reader at
  // work or a thread of their own. An empty text counts as sent.
  bool PeerSends(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t sent = send(peer.Get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      done += static_cast<size_t>(sent);
    }
    return true;
  }
  // Everything the peer receives until the local side closes (or 10 s pass).
  std::string PeerReceivesAll() const {
    std::string bytes;
    char block[4096];
    for (;;) {
      // The 10 s apply to one wait and start afresh after each block received. A timeout, an error
      // and an orderly end return the same way, with what came so far, so callers have to compare
      // the content.
      pollfd watch{peer.Get(), POLLIN, 0};
      if (poll(&watch, 1, 10000) <= 0) return bytes;
      const ssize_t got = recv(peer.Get(), block, sizeof(block), 0);
      if (got <= 0) return bytes;
      bytes.append(block, static_cast<size_t>(got));
    }
  }
};

// The result of one ProcessRead, with the block copied out and freed.
struct ReadResult {
  bool ok = false;
  bool tooLarge = false;
  // Stays empty when the read returned no block. As a std::string it can hold zero bytes that the
  // body may contain.
  std::string request;
};

// Whether the reads of a test wait inside recv (the web server's way) or poll first.
bool g_waitInRecv = false;

// One connection's reads, carrying pipelined bytes from one read to the next.
struct Connection {
  explicit Connection(int connected) : socket(connected) {}
  // Borrowed from the test's LoopbackPair; the destructor below frees the carried block but does
  // not close this.
  int socket;
  // Bytes that arrived behind the end of the last request, owned by this object between reads.
  // ProcessRead uses them up before it needs the socket, and sets the pointer to null and the
  // length to 0 when nothing is left over.
  char* carry = nullptr;
  unsigned carryLength = 0;
  // Kept as long as the connection and passed to each read that waits inside recv; the polling
  // form is called without it.
  SocketReadWait wait;

  ~Connection() { GWfree(carry); }
  // Chooses the form of ProcessRead by g_waitInRecv, copies the returned block into the result and
  // frees it. Two rules are checked on every call: the block has a zero right behind its counted
  // length, and there is a block exactly when the read succeeded.
  ReadResult Read(void* tls = nullptr) {
    ReadResult result;
    char* buffer = nullptr;
    unsigned length = 0;
    result.ok = g_waitInRecv
                    ? ProcessRead(socket, tls, &buffer, &length, &carry, &carryLength, &result.tooLarge, &wait)
                    : ProcessRead(socket, tls, &buffer, &length, &carry, &carryLength, &result.tooLarge);
    if (buffer != nullptr) {
      result.request.assign(buffer, length);
      EXPECT_EQ(buffer[length], '\0');
      GWfree(buffer);
    }
    EXPECT_EQ(result.ok, buffer != nullptr);
    return result;
  }
};

// Every test gets its own data folder, TOLLAN.INI and a debug log it can search.
class HttpWire : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    auto options = std::make_shared<GatewayOptions>();
    options->debug = true;
    // Debug output is switched on here because many tests tell from the log which rule ended a
    // read.
    PublishGatewayOptions(options);
    ResetDebugLogForTest();
  }
  // Undoes what lives outside the fixture: the clock, the options, the INI file name, the
  // environment variable, the data folders and the log. Left in place, they would carry over to
  // the next test of the process. The clock matters most: a test that leaves early on a failed
  // ASSERT has destroyed its ManualClock while it is still installed.
  void TearDown() override {
    InstallClock(nullptr);
    PublishGatewayOptions(nullptr);
    SMSIniSetFilename(nullptr);
    unsetenv("SARVO_DATA_DIR");
    ResetDataDirectoriesForTest();
    ResetDebugLogForTest();
  }

  // Writes one key of section TOLLAN in the test's own folder. The ASSERT returns from this helper
  // only, so after a failed write the calling test is marked as failed but goes on.
  void SetTollan(const char* key, const char* value) {
    ASSERT_TRUE(IniWriteString(dir_.File("TOLLAN.INI"), "TOLLAN", key, value));
  }
  // Reads the file anew at each call, so the result holds what was logged up to then. The folder
  // text is joined to the file name as it is and therefore has to end in a separator.
  static std::string DebugLog() {
    char folder[kQuillonPathSize] = "";
    GetDebugLogDirectory(folder);
    return ReadTextFile(std::string(folder) + "SMSDEBUG.LOG");
  }

  TempDir dir_;
};

// Runs the read on a thread while the ManualClock moves forward 1 s at a time, until the
// read ends or maxSeconds of clock time have passed. The seconds moved are reported.
ReadResult ReadWhileClockRuns(ManualClock& clock, Connection& connection, int maxSeconds, int* secondsMoved) {
  auto pending = std::async(std::launch::async, [&] { return connection.Read(); });
  int moved = 0;
  // The 2 ms of real time per step let the reader look at the clock before it moves on. The reader
  // can still be late, so the seconds moved may pass the limit under test and serve callers as a
  // lower bound only.
  while (pending.wait_for(2ms) != std::future_status::ready && moved < maxSeconds) {
    clock.AdvanceMs(1000);
    ++moved;
  }
  if (secondsMoved != nullptr) *secondsMoved = moved;
  // A read still running is reported as a failed one. The future of std::async waits for its task
  // when destroyed, so even this return completes only after the read has ended.
  if (pending.wait_for(0ms) != std::future_status::ready) return ReadResult{};
  return pending.get();
}

// ---- Header helpers ----------------------------------------------------------------------

TEST_F(HttpWire, HeaderLengthsAndEnds) {
  struct Case {
    const char* text;
    unsigned httpHeaderLength;  // GetHttpHeaderLength
    // The line holding a blank and CR LF adds 3 to the 25 bytes before it, so 28. Text without an
    // end gives its full length, so that length alone does not tell an ended block from an open
    // one.
    unsigned blockLength;       // GetHeaderBlockLength
    const char* rewritten;      // the text after GetHeaderBlockLength
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nbody", 27, 27, "GET / HTTP/1.1\r\nHost: a\r\n\r\nbody"},
      {"GET / HTTP/1.1\nHost: a\n\nbody", 24, 24, "GET / HTTP/1.1\nHost: a\n\nbody"},
      // A line of blanks and CRs ends the block but is no LF LF for the strict rule.
      {"GET / HTTP/1.1\r\nHost: a\r\n \r\nbody", 0, 28, "GET / HTTP/1.1\r\nHost: a\r\n \r\nbody"},
      // A lone CR after LF becomes LF and ends the header.
      {"GET / HTTP/1.1\n\rbody", 0, 16, "GET / HTTP/1.1\n\nbody"},
      // No end: the strict rule gives 0, the block rule the text length.
      {"GET / HTTP/1.1\r\nHost: a\r\n", 0, 25, "GET / HTTP/1.1\r\nHost: a\r\n"},
      {"", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GetHttpHeaderLength(c.text), c.httpHeaderLength);
    // GetHeaderBlockLength can change a CR to LF in place, so it needs a writable copy; a string
    // literal must not be written to.
    std::string text = c.text;
    EXPECT_EQ(GetHeaderBlockLength(text.data()), c.blockLength);
    EXPECT_EQ(text, c.rewritten);
    // A fresh copy, because the call above may have rewritten the first one and FindHeaderEnd has
    // to see the text as it came.
    std::string again = c.text;
    char* body = FindHeaderEnd(again.data());
    // Taking the full length as "not ended" works here because each row with an ended header has
    // "body" behind it. Where GetHeaderBlockLength falls back to the full length, FindHeaderEnd
    // returns null.
    const bool ended = c.blockLength != 0 && c.blockLength != strlen(c.text);
    EXPECT_EQ(body, ended ? again.data() + c.blockLength : nullptr);
  }
}

TEST_F(HttpWire, HeaderValuesStayInTheHeaderBlock) {
  // The "Host:" behind the \x01 in X-Junk comes first but does not start a line, so the look-up
  // must pass over it to the "host:" line below. The value of X-Note begins with a tab and blanks,
  // which are skipped, and ends at its next tab.
  const char* request =
      "POST /send HTTP/1.1\r\n"
      "X-Junk: a\x01Host: evil\r\n"
      "host: example.org:8080 extra\r\n"
      "X-Note:\t  spaced value\tend\r\n"
      "Content-Length:   12\r\n"
      "User-Agent: Agent/1.0\x01hidden\r\n"
      "\r\n"
      "Content-Type: not/a-header\r\n";
  struct Case {
    const char* name;
    unsigned size;
    bool found;
    const char* value;
  };
  const Case cases[] = {
      {"Host:", 100, true, "example.org:8080 extra"},
      {"HOST:", 100, true, "example.org:8080 extra"},
      {"X-Note:", 100, true, "spaced value"},  // a tab is a control character
      {"X-Note:", 7, true, "spaced"},          // size - 1 characters
      {"User-Agent:", 100, true, "Agent/1.0"},
      {"Content-Type:", 100, false, ""},  // only in the body
      {"Note:", 100, false, ""},          // not at a line start
      {"Missing:", 100, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(c.size));
    char out[128];
    // Fills the output so that a header not found must write an empty text; otherwise a zero left
    // on the stack could pass for one.
    memset(out, 'x', sizeof(out));
    EXPECT_EQ(GetHttpHeaderValue(request, c.name, out, c.size), c.found);
    EXPECT_STREQ(out, c.value);
  }
  EXPECT_EQ(GetContentLength(request), 12u);

  char host[kHttpShortHeaderSize];
  // The host ends at a blank too, unlike the general look-up, which returned "example.org:8080
  // extra" for the same line.
  GetHostHeader(request, host);
  EXPECT_STREQ(host, "example.org:8080");
  char agent[kHttpShortHeaderSize];
  GetUserAgentHeader(request, agent);
  EXPECT_STREQ(agent, "Agent/1.0");
}

TEST_F(HttpWire, ShortHeaderOutputsAreCutAt100Characters) {
  const std::string longValue(150, 'a');
  const std::string request =
      "GET / HTTP/1.1\r\nUser-agent: " + longValue + "\r\nHost: " + longValue + "\r\n\r\n";
  // The eight spare bytes, filled with 'x' like the rest, let a missing or misplaced terminating
  // zero show as extra characters in the comparison.
  char agent[kHttpShortHeaderSize + 8];
  memset(agent, 'x', sizeof(agent));
  GetUserAgentHeader(request.c_str(), agent);
  EXPECT_EQ(std::string(agent), std::string(100, 'a'));
  char host[kHttpShortHeaderSize + 8];
  memset(host, 'x', sizeof(host));
  GetHostHeader(request.c_str(), host);
  EXPECT_EQ(std::string(host), std::string(100, 'a'));
  // Absent headers give empty texts.
  GetHostHeader("GET / HTTP/1.1\r\n\r\n", host);
  // host still held the 100 characters of the call before, so the empty text must have been
  // written by this one.
  EXPECT_STREQ(host, "");
}

// The host goes back out in a redirect's Location header: it ends at any control byte.
TEST_F(HttpWire, HostEndsAtEveryControlByte) {
  // 0x7F lies above the printable characters, so a check for bytes below the blank alone would let
  // it through. The tab and \x01 rows cover the low range, and the last row shows that a port is
  // kept.
  const struct {
    const char* request;
    const char* host;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: gw.example\x7F\r\nSet-Cookie: x\r\n\r\n", "gw.example"},
      {"GET / HTTP/1.1\r\nHost: gw.example\tx\r\n\r\n", "gw.example"},
      {"GET / HTTP/1.1\r\nHost: gw.example\x01x\r\n\r\n", "gw.example"},
      {"GET / HTTP/1.1\r\nHost: gw.example:8080\r\n\r\n", "gw.example:8080"},
  };
  for (const auto& c : cases) {
    char host[kHttpShortHeaderSize];
    GetHostHeader(c.request, host);
    EXPECT_STREQ(host, c.host) << c.request;
  }
}

// GetContentLength reads leniently: it skips blanks and tabs, takes digits up to the first other
// character, gives 0 for no digits and UINT64_MAX for a number too large to hold. 4294967296 is 2
// to the power 32, which a 32-bit result would turn into 0. Whether a value is acceptable at all
// is decided by HttpContentLengthValid in the next test.
TEST_F(HttpWire, ContentLengthEdges) {
  struct Case {
    const char* text;
    uint64_t length;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1\r\ncontent-length:7\r\n\r\n", 7},
      {"POST / HTTP/1.1\r\nContent-Length: \t 42abc\r\n\r\n", 42},
      {"POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", 0},
      {"POST / HTTP/1.1\r\n\r\nContent-Length: 9\r\n", 0},  // body text
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", UINT64_MAX},
      {"POST / HTTP/1.1\r\nContent-Length: 4294967296\r\n\r\n", 4294967296ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GetContentLength(c.text), c.length);
  }
}

// A request's end is told by its Content-Length: a value that is no number, or two that
// differ, leave it unknown (a request smuggled behind another), so the head is refused.
TEST_F(HttpWire, ContentLengthsThatCannotBeTrusted) {
  struct Case {
    const char* headers;
    // Repeated lengths pass when they are equal, as two lines or as a list in one, because they
    // still name a single end. "42abc" fails here although GetContentLength reads 42 from it. With
    // chunked coding the length is not judged, so even -1 passes.
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"Content-Length: 12\r\n", true},
      {"Content-Length: 12\r\ncontent-length:12\r\n", true},
      {"Content-Length: 12, 12\r\n", true},
      {"Content-Length: 12\r\nContent-Length: 13\r\n", false},
      {"Content-Length: 12, 13\r\n", false},
      {"Content-Length: -1\r\n", false},
      {"Content-Length: abc\r\n", false},
      {"Content-Length: 42abc\r\n", false},
      {"Content-Length:\r\n", false},
      {"Content-Length: 99999999999999999999999\r\n", false},
      {"Transfer-Encoding: chunked\r\nContent-Length: -1\r\n", true},  // the chunks decide
  };
  for (const Case& c : cases) {
    // The last "Content-Length: x" stands behind the blank line and so belongs to the body. The
    // rows expected to be valid would fail if the check read on past the head.
    const std::string head = std::string("POST / HTTP/1.1\r\nHost: h\r\n") + c.headers + "\r\nContent-Length: x";
    SCOPED_TRACE(c.headers);
    EXPECT_EQ(HttpContentLengthValid(head.c_str()), c.valid);
  }
}

// 0 means that no status was found. Blanks in front are skipped, but "HTTP/" must be in capitals
// and the number must be on the same line. A number too large to hold gives 0 as well and not some
// wrapped value.
TEST_F(HttpWire, StatusCodes) {
  struct Case {
    const char* text;
    // Offset 10 leaves "HTTP/1.1 4", so the status is 4: the digits behind the end are in memory
    // but must not be read.
    size_t endOffset;  // where the data ends (0: the whole text)
    unsigned status;
  };
  const Case cases[] = {
      {"HTTP/1.1 404 Not Found\r\n\r\n", 0, 404},
      {"  HTTP/1.0   200 OK\r\n", 0, 200},
      {"HTTP/1.1 301", 0, 301},
      {"HTTP/1.1 404 Not Found", 10, 4},  // digits only while the data lasts
      {"ICY 200 OK\r\n", 0, 0},
      {"http/1.1 200 OK\r\n", 0, 0},
      {"HTTP/1.1\r\n200 OK\r\n", 0, 0},  // no code on the status line
      {"HTTP/1.1 OK\r\n", 0, 0},
      {"HTTP/", 0, 0},
      {"HTTP/1.1 99999999999999\r\n", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const size_t end = c.endOffset != 0 ? c.endOffset : strlen(c.text);
    EXPECT_EQ(GetHttpStatusCode(c.text, c.text + end), c.status);
  }
}

TEST_F(HttpWire, FindHeaderAtLineStartAndFindBytes) {
  const char* text = "Authorization: one\r\nX-Authorization: two\r\n\tauthorization:three";
  const char* first = FindHeaderAtLineStart(text, "authorization:");
  ASSERT_NE(first, nullptr);
  // The result points right behind the colon, at the blank before "one"; skipping blanks is left
  // to the caller. The next search can start from this pointer.
  EXPECT_EQ(first, text + strlen("Authorization:"));
  // After a control character (the tab) also counts; "X-Authorization" never does.
  const char* second = FindHeaderAtLineStart(first, "authorization:");
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second, "three");
  EXPECT_EQ(FindHeaderAtLineStart("X-Authorization: a", "Authorization:"), nullptr);
  // The text is shorter than the name, so the comparison has to stop at the terminating zero.
  EXPECT_EQ(FindHeaderAtLineStart("Auth", "Authorization:"), nullptr);

  // Holds zero bytes and has no terminator, so FindBytes must go by the length alone. "xyz" starts
  // at index 5 and needs indexes 5 to 7, so a length of 7 cuts off its "z". The final "y" at index
  // 9 must not lead to a look at a tenth index for "yx". An empty pattern finds nothing.
  const char bytes[] = {'a', '\0', 'b', 'c', '\0', 'x', 'y', 'z', 'x', 'y'};
  EXPECT_EQ(FindBytes(bytes, "xyz", sizeof(bytes)), bytes + 5);
  EXPECT_EQ(FindBytes(bytes, "bc", sizeof(bytes)), bytes + 2);
  EXPECT_EQ(FindBytes(bytes, "xyz", 7), nullptr);  // cut by the length
  EXPECT_EQ(FindBytes(bytes, "yx", sizeof(bytes)), nullptr);
  EXPECT_EQ(FindBytes(bytes, "", sizeof(bytes)), nullptr);
}

// Header name and scheme are compared without regard to case, and extra blanks before either value
// part are skipped. Another scheme, a header in the body, a missing value and one that does not
// decode all end with both texts empty.
TEST_F(HttpWire, BasicAuthCredentials) {
  struct Case {
    const char* request;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      // "user:pass"
      {"GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n", "user", "pass"},
      // "username": no colon, all user name
      {"GET / HTTP/1.1\r\nAuthorization: Basic dXNlcm5hbWU=\r\n\r\n", "username", ""},
      // "a:b:c": the first colon splits
      {"GET / HTTP/1.1\r\nauthorization:   bAsIc   YTpiOmM=\r\n\r\n", "a", "b:c"},
      {"GET / HTTP/1.1\r\nAuthorization: Bearer dXNlcjpwYXNz\r\n\r\n", "", ""},
      {"GET / HTTP/1.1\r\n\r\nAuthorization: Basic dXNlcjpwYXNz\r\n", "", ""},  // body text
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", "", ""},
      {"GET / HTTP/1.1\r\nAuthorization: Basic\r\n\r\n", "", ""},
      {"GET / HTTP/1.1\r\nAuthorization: Basic !!!!\r\n\r\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Both start as "stale" so that rows without credentials show that the outputs are emptied and
    // not merely left alone.
    std::string user = "stale";
    std::string password = "stale";
    GetBasicAuthCredentials(c.request, &user, &password);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
  }
}

TEST_F(HttpWire, ALongAuthorizationValueIsCutNotOverrun) {
  std::string request = "GET / HTTP/1.1\r\nAuthorization: Basic ";
  for (int i = 0; i < 200; ++i) request += "YWFh";  // "aaa" repeated, 800 characters
  request += "\r\n\r\n";
  std::string user;
  std::string password;
  GetBasicAuthCredentials(request.c_str(), &user, &password);
  // 250 characters decode to 187 bytes (62 whole groups and two characters).
  EXPECT_EQ(user, std::string(187, 'a'));
  // The decoded text has no colon, so all of it counts as the user name.
  EXPECT_EQ(password, "");
}

// ---- Completeness, chunks and size caps --------------------------------------------------

TEST_F(HttpWire, MessageCompleteness) {
  const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    std::string message;
    // 0 while more bytes are needed, otherwise the length of the first message alone. For the
    // pipelined row the head is 38 bytes and the body 2, which gives 40 of the 45 bytes present;
    // the rest belongs to the next request.
    unsigned complete;
  };
  // Broken framing counts as complete with all the bytes received, head 47 plus "zz" CR LF 4, so
  // 51, because waiting for more would not mend it. An absurd length stays incomplete here; it is
  // HttpMessageTooLarge that refuses it.
  const Case cases[] = {
      {"header not ended", "GET / HTTP/1.1\r\nHost: a\r\n", 0},
      {"no body", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", 27},
      {"length 10, 4 there", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcd", 0},
      {"length 10, all there", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcdefghij", 49},
      {"pipelined after length", "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nabGET /", 40},
      {"absurd length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\nab", 0},
      {"chunked, zero chunk missing", chunked.substr(0, chunked.size() - 5), 0},
      {"chunked, last CR LF missing", chunked.substr(0, chunked.size() - 2), 0},
      {"chunked complete", chunked, static_cast<unsigned>(chunked.size())},
      {"chunked, pipelined after", chunked + "GET / HTTP/1.1\r\n\r\n", static_cast<unsigned>(chunked.size())},
      {"chunked, broken framing", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer must be one byte longer than the length passed, or the zero would be written
    // outside it. That byte starts as 'x' so that the write can be seen.
    std::vector<char> buffer(c.message.begin(), c.message.end());
    buffer.push_back('x');  // HttpMessageComplete writes the zero here
    EXPECT_EQ(HttpMessageComplete(buffer.data(), static_cast<unsigned>(c.message.size())), c.complete);
    EXPECT_EQ(buffer.back(), '\0');
  }
}

TEST_F(HttpWire, ChunkedBodies) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string body;
    // Also true when the framing is broken, together with error: it says that no more data is to
    // be awaited, not that the body is good. Callers have to look at both.
    bool complete;  // HttpChunkComplete
    bool error;
    // What is left depends on the failure. A bad character in a later size line keeps the chunks
    // joined so far and puts the unread rest behind them, as in "WikiZ" CR LF. In the rows with an
    // invalid length the body stays as it came.
    std::string joined;  // the body after HttpChunkStrip
    // The bad character is logged in hex with the two bytes behind it: "Z" CR LF is 5A 0D 0A.
    // Where the data ends first, zeros take their place, as in 47 00 00.
    const char* logLine;
  };
  // The row with a zero byte gives std::string its length, 13, since the literal would otherwise
  // end at that zero. Sixteen F are the largest 64-bit number, so adding anything to it wraps
  // round. The 17-digit size needs a 65th bit: with that bit dropped it would read as 0, which is
  // the size of the last chunk.
  const Case cases[] = {
      {"Wiki", "4\r\nWiki\r\n0\r\n\r\n", true, false, "Wiki", nullptr},
      {"two chunks and an extension", "2;name=v\r\nWi\r\n2\r\nki\r\n0\r\n\r\n", true, false, "Wiki", nullptr},
      {"16 hex digits", "0000000000000004\r\nWiki\r\n0\r\n\r\n", true, false, "Wiki", nullptr},
      {"trailers", "4\r\nWiki\r\n0\r\nX-Sum: 1\r\n\r\n", true, false, "Wiki", nullptr},
      {"zero bytes in the data", std::string("3\r\na\0b\r\n0\r\n\r\n", 13), true, false,
       std::string("a\0b", 3), nullptr},
      {"not finished", "4\r\nWiki\r\n", false, false, "Wiki", nullptr},
      {"size line not finished", "4\r\nWiki\r\n1", false, false, "Wiki1", nullptr},
      {"invalid character", "4\r\nWiki\r\nZ\r\n", true, true, "WikiZ\r\n",
       "Invalid character in chunked length field:  5A 0D 0A"},
      {"invalid character at the end", "4\r\nWiki\r\nG", true, true, "WikiG",
       "Invalid character in chunked length field:  47 00 00"},
      {"data not followed by CR LF", "4\r\nWikipedia\r\n0\r\n\r\n", true, true, "4\r\nWikipedia\r\n0\r\n\r\n",
       "Invalid length in chunked HTTP response"},
      {"size of 16 F", "FFFFFFFFFFFFFFFF\r\nWiki\r\n0\r\n\r\n", true, true,
       "FFFFFFFFFFFFFFFF\r\nWiki\r\n0\r\n\r\n", "Invalid length in chunked HTTP response"},
      {"size of 17 digits", "10000000000000000\r\nx\r\n", true, true, "10000000000000000\r\nx\r\n",
       "Invalid length in chunked HTTP response"},
      {"endless size line", "4;" + std::string(2000, 'e'), true, true, "4;" + std::string(2000, 'e'),
       "Invalid length in chunked HTTP response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = head + c.body;
    // Starts as the opposite of what is expected, so the function must set it on success as well
    // as on failure.
    bool error = !c.error;
    EXPECT_EQ(HttpChunkComplete(message.data(), static_cast<unsigned>(message.size()), &error), c.complete);
    EXPECT_EQ(error, c.error);

    // HttpChunkStrip moves the data together in place and lowers the length, so it gets a writable
    // copy with a terminating zero, while message stays as it was.
    std::vector<char> buffer(message.begin(), message.end());
    buffer.push_back('\0');
    unsigned length = static_cast<unsigned>(message.size());
    error = !c.error;
    EXPECT_EQ(HttpChunkStrip(buffer.data(), &length, &error), c.complete);
    EXPECT_EQ(error, c.error);
    // Built from the length and not from the terminator, because a joined body may hold zero
    // bytes. The head is unchanged and still names the chunked coding.
    EXPECT_EQ(std::string(buffer.data(), length), head + c.joined);
    EXPECT_EQ(buffer[length], '\0');
    if (c.logLine != nullptr) {
      EXPECT_NE(DebugLog().find(std::string("HttpChunkComplete:  ") + c.logLine), std::string::npos);
      EXPECT_NE(DebugLog().find(std::string("HttpChunkStrip:  ") + c.logLine), std::string::npos);
    }
  }
}

// The new length covers the joined body and the bytes of the next request with nothing to mark the
// border: "Wiki" and "GET /next" run together. Whoever needs them apart has to take the message's
// length from HttpMessageComplete before stripping.
TEST_F(HttpWire, StripKeepsBytesAfterTheMessageBehindTheBody) {
  std::string message =
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n0\r\n\r\nGET /next";
  unsigned length = static_cast<unsigned>(message.size());
  bool error = true;
  EXPECT_TRUE(HttpChunkStrip(message.data(), &length, &error));
  EXPECT_FALSE(error);
  EXPECT_EQ(message.substr(0, length), "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nWikiGET /next");
}

// The default of 64 MiB (67108864) applies when the key is absent, zero, negative or not a plain
// number, so "12kb" does not mean 12. Blanks around a number are allowed, and a number that is too
// large is lowered to 2147483647.
TEST_F(HttpWire, MaxBodySizeSetting) {
  struct Case {
    const char* value;  // null: key absent
    uint64_t size;
  };
  const Case cases[] = {
      {nullptr, 67108864}, {"1024", 1024},     {" 2048 ", 2048}, {"0", 67108864},
      {"lots", 67108864},  {"12kb", 67108864}, {"-5", 67108864}, {"99999999999999999999", 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(absent)");
    // Nothing removes a key once it is written, so the row for the absent key has to stay first.
    if (c.value != nullptr) SetTollan("HttpMaxBodySize", c.value);
    EXPECT_EQ(GetHttpMaxBodySize(), c.size);
  }
}

TEST_F(HttpWire, TooLargeRules) {
  // The cap is for the body: a length of 1024 passes and 1025 does not. The header has a limit of
  // its own at 64 KiB, which holds even when the header did end. Chunk sizes are hexadecimal: 200
  // and 200 make 512 + 512 = 1024, while 200 and 201 make 1025 and are refused from the size line,
  // before that chunk's data has come.
  const uint64_t cap = 1024;
  const std::string chunkedHead = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string message;
    bool tooLarge;
  };
  const Case cases[] = {
      {"small request", "GET / HTTP/1.1\r\n\r\n", false},
      {"length at the cap", "POST / HTTP/1.1\r\nContent-Length: 1024\r\n\r\n", false},
      {"length over the cap", "POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\n", true},
      {"absurd length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", true},
      {"header not ended in 64 KiB", "GET / HTTP/1.1\r\nX: " + std::string(65536, 'a'), true},
      {"header short of 64 KiB", "GET / HTTP/1.1\r\nX: " + std::string(60000, 'a'), false},
      {"header ended after 64 KiB", "GET / HTTP/1.1\r\nX: " + std::string(65536, 'a') + "\r\n\r\n", true},
      {"chunks within the cap", chunkedHead + "200\r\n" + std::string(512, 'a') + "\r\n200\r\n", false},
      {"chunks adding up over it", chunkedHead + "200\r\n" + std::string(512, 'a') + "\r\n201\r\n", true},
      {"chunk size of 16 F", chunkedHead + "FFFFFFFFFFFFFFFF\r\n", true},
      {"answer without length", "HTTP/1.0 200 OK\r\n\r\n" + std::string(1025, 'a'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HttpMessageTooLarge(c.message.data(), static_cast<unsigned>(c.message.size()), cap),
              c.tooLarge);
  }
}

// Fed one message a few bytes at a time, the read loop's tracker must give the same answers
// as the whole-buffer rules at every step, although it never walks settled chunks again.
TEST_F(HttpWire, IncrementalTrackingAgreesWithTheWholeBufferRules) {
  std::string manyChunks = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 40; ++i) manyChunks += "3;x=" + std::to_string(i) + "\r\nabc\r\n";
  manyChunks += "0\r\nX-Trailer: t\r\n\r\nGET /next HTTP/1.1\r\n\r\n";
  // The first two messages have another request behind them, which must not be counted in. The
  // third breaks its framing with an X where CR LF belongs. The chunks of the fourth add up to
  // 0x300 + 0x101 = 768 + 257 = 1025, one byte over the cap.
  const std::string messages[] = {
      manyChunks,
      "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789GET / HTTP/1.1\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n4\r\nWikiX\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n300\r\n" + std::string(768, 'a') + "\r\n101\r\n",
      "GET / HTTP/1.1\r\n\r\n",
  };
  const uint64_t cap = 1024;
  for (const std::string& message : messages) {
    SCOPED_TRACE(message.substr(0, 60));
    // A step of 1 tries each prefix of the message, so size lines, data and CR LFs are all split
    // somewhere. Steps of 7 and 64 let one update meet several parts of the framing at once.
    for (const unsigned step : {1u, 7u, 64u}) {
      http_wire::MessageTracker tracker(cap);
      bool stopped = false;
      // Starts with no data at all and holds the last step to the message size; otherwise a tail
      // shorter than a step would not be offered. The loop ends at the first final answer, because
      // a tracker follows a single message.
      for (unsigned length = 0; !stopped; length = std::min<unsigned>(length + step, message.size())) {
        std::string prefix = message.substr(0, length);
        bool tooLarge = false;
        const unsigned complete = tracker.Update(prefix.c_str(), length, &tooLarge);
        // HttpMessageComplete writes a zero behind the length and takes a writable buffer, so it
        // works on a copy of its own.
        std::string copy = prefix;
        EXPECT_EQ(tooLarge ? 0u : complete, HttpMessageComplete(copy.data(), length)) << "at " << length;
        // Once the message is complete only its own length is judged, so that bytes of the next
        // request do not count towards its size.
        EXPECT_EQ(tooLarge, HttpMessageTooLarge(prefix.data(), complete != 0 ? complete : length, cap))
            << "at " << length;
        stopped = complete != 0 || tooLarge || length == message.size();
      }
    }
  }
}

// ---- ProcessRead ---------------------------------------------------------------------------

// Every read test runs polling first and waiting inside recv.
class HttpWireRead : public HttpWire, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    HttpWire::SetUp();
    // Set after the base SetUp; Connection::Read looks at this flag at each call.
    g_waitInRecv = GetParam();
  }
  void TearDown() override {
    // The flag outlives the test, and the plain HttpWire tests that use Connection expect polling.
    g_waitInRecv = false;
    HttpWire::TearDown();
  }
};

INSTANTIATE_TEST_SUITE_P(Waits, HttpWireRead, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "InRecv" : "Polling";
                         });

TEST_P(HttpWireRead, PipelinedRequestsAreCarriedToTheNextRead) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  const std::string first = "GET /first HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string second = "POST /second HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
  // Both requests go out in one send, so the first read can receive bytes of the second and has to
  // keep them for later.
  ASSERT_TRUE(pair.PeerSends("\r\n\r\n" + first + second));

  Connection connection{pair.local.Get()};
  const ReadResult one = connection.Read();
  ASSERT_TRUE(one.ok);
  EXPECT_EQ(one.request, first);  // blank lines in front dropped
  EXPECT_EQ(connection.carryLength, second.size());
  EXPECT_NE(DebugLog().find("ProcessRead:  " + std::to_string(second.size()) +
                            " bytes written to HTTP proxy socket pipeline"),
            std::string::npos);

  // The second read needs no socket data at all.
  const ReadResult two = connection.Read();
  ASSERT_TRUE(two.ok);
  EXPECT_EQ(two.request, second);
  // With the carried bytes used up, pointer and length are both cleared. A pointer left behind
  // would be freed again by the destructor of Connection.
  EXPECT_EQ(connection.carry, nullptr);
  EXPECT_EQ(connection.carryLength, 0u);
  EXPECT_NE(DebugLog().find("ProcessRead:  " + std::to_string(second.size()) +
                            " bytes read from HTTP proxy socket pipeline"),
            std::string::npos);
}

TEST_P(HttpWireRead, ChunkedRequestIsJoinedAndAPipelinedOneKept) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  const std::string head = "POST /in HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string next = "GET /next HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(pair.PeerSends(head + "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n" + next));

  Connection connection{pair.local.Get()};
  const ReadResult joined = connection.Read();
  ASSERT_TRUE(joined.ok);
  // The body is joined under a head that still says chunked, so the caller must not undo the
  // chunks again. Unlike HttpChunkStrip on its own, ProcessRead moves the following request to the
  // carried bytes instead of leaving it behind the body.
  EXPECT_EQ(joined.request, head + "Wikipedia");
  const ReadResult after = connection.Read();
  ASSERT_TRUE(after.ok);
  EXPECT_EQ(after.request, next);
}

TEST_P(HttpWireRead, RequestArrivingInPiecesGrowsTheBuffer) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  const std::string body(10000, 'b');
  const std::string request = "POST / HTTP/1.1\r\nContent-Length: 10000\r\n\r\n" + body;
  // Head and body are 42 + 10000 = 10042 bytes and go out as three pieces of 3000 and one of 1042.
  // The pauses let the reader run in between, so the request has to be put together from several
  // receives.
  std::thread writer([&] {
    for (size_t at = 0; at < request.size(); at += 3000) {
      pair.PeerSends(request.substr(at, 3000));
      std::this_thread::sleep_for(5ms);
    }
  });
  Connection connection{pair.local.Get()};
  const ReadResult result = connection.Read();
  writer.join();
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.request, request);
  EXPECT_EQ(connection.carry, nullptr);
}

// A plain read fills the buffer's room without asking how much is waiting: requests ending
// just before, at and after the first buffer's end (and far beyond it), each followed by a
// pipelined one, come out whole, terminated, and the next one intact.
TEST_P(HttpWireRead, RequestsAroundTheBufferEdgesComeOutWhole) {
  const std::string next = "GET /next HTTP/1.1\r\n\r\n";
  for (const size_t total : {200u, 1023u, 1024u, 1025u, 2046u, 2047u, 2048u, 2049u, 3072u,
                             5000u, 70000u}) {
    SCOPED_TRACE(total);
    const std::string head = "POST / HTTP/1.1\r\nContent-Length: ";
    // The body length that makes the whole request exactly total bytes long.
    std::string request;
    // The digits of the length are part of the size, so the body length is searched for. For a
    // total of 200 the head takes 33 bytes before the number, 3 digits and 4 bytes of CR LFs,
    // which is 40, so the body is 160.
    for (size_t body = total; body > 0; --body) {
      request = head + std::to_string(body) + "\r\n\r\n";
      if (request.size() + body == total) {
        request += std::string(body, 'b');
        break;
      }
    }
    // Some totals cannot be built: 99 body bytes give 138 and 100 give 140, so 139 has no
    // solution. The check stops such a size from being tested with the wrong request.
    ASSERT_EQ(request.size(), total);
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    // Sent from another thread because the largest requests may not fit in the socket buffers, and
    // a blocking send would then wait for a read that has not begun.
    std::thread writer([&] { pair.PeerSends(request + next); });
    Connection connection{pair.local.Get()};
    const ReadResult first = connection.Read();
    writer.join();
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.request, request);
    const ReadResult second = connection.Read();
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.request, next);
  }
}

TEST_P(HttpWireRead, ContentLengthTenWaitsForTheRest) {
  ManualClock clock;
  InstallClock(&clock);
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  const std::string head = "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
  ASSERT_TRUE(pair.PeerSends(head + "abcd"));

  Connection connection{pair.local.Get()};
  auto pending = std::async(std::launch::async, [&] { return connection.Read(); });
  // 55 s of silence in the body, under "WebIdleTimeout": still waiting.
  for (int second = 0; second < 55; ++second) {
    clock.AdvanceMs(1000);
    std::this_thread::sleep_for(1ms);
  }
  // The head has arrived, so the 30 s allowed for headers no longer apply, and 55 s are less than
  // the 60 s allowed for silence. The 50 ms of real time give the reader a chance to act on the
  // last clock step if it wrongly would.
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
  ASSERT_TRUE(pair.PeerSends("efghij"));
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  const ReadResult result = pending.get();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.request, head + "abcdefghij");
}

TEST_P(HttpWireRead, BodySilenceLongerThanWebIdleTimeoutEndsTheRead) {
  struct Case {
    unsigned idleSeconds;  // 0: the default
    int endsAfter;
  };
  for (const Case& c : {Case{0, 60}, Case{90, 90}}) {
    SCOPED_TRACE(c.idleSeconds);
    ResetDebugLogForTest();
    // Copies the published options, so that debug stays on and just the timeouts differ.
    auto options = std::make_shared<GatewayOptions>(*GatewayOptionsSnapshot());
    if (c.idleSeconds != 0) options->webIdleTimeout = c.idleSeconds;
    options->webRequestTimeout = 3600;  // the whole request's limit has tests of its own
    PublishGatewayOptions(options);
    ManualClock clock;
    InstallClock(&clock);
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    const std::string partial = "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcd";
    ASSERT_TRUE(pair.PeerSends(partial));

    Connection connection{pair.local.Get()};
    int seconds = 0;
    const ReadResult result = ReadWhileClockRuns(clock, connection, 600, &seconds);
    // The clock belongs to this round of the loop and has to be taken out before the round ends.
    InstallClock(nullptr);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.tooLarge);
    // Not before the limit; how soon after it the reader notices depends on when it is
    // scheduled while the clock runs, so the log line below says which limit ended it.
    EXPECT_GE(seconds, c.endsAfter);
    const std::string log = DebugLog();
    EXPECT_NE(log.find("ProcessRead:  No data for " + std::to_string(c.endsAfter) +
                       " seconds while reading the request body"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ProcessRead:  Received " + std::to_string(partial.size()) +
                       " bytes - incomplete HTTP request"),
              std::string::npos);
  }
}

// Closes the peer when a test leaves early, so a read still waiting on the manual clock ends
// (at the end of the peer's bytes) and its future can be destroyed.
struct ClosePeerOnExit {
  LoopbackPair& pair;
  ~ClosePeerOnExit() { pair.peer.Reset(); }
};

// Waits (real time) until every byte the peer sent has reached the local socket and been
// read from it, or the read has ended, so that the clock moves only between the reader's
// reads.
bool ReaderTookEverything(const LoopbackPair& pair, std::future<ReadResult>& pending) {
  // SIOCOUTQ on the peer counts bytes sent but not yet acknowledged, FIONREAD on the local socket
  // those received but not yet read. Asked in this order, two zeros mean that nothing is on its
  // way: acknowledged bytes have reached the local socket, and none are left waiting there.
  return WaitUntil(10000, [&] {
    if (pending.wait_for(0ms) == std::future_status::ready) return true;
    int unacknowledged = 0;
    int unread = 0;
    return ioctl(pair.peer.Get(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0 &&
           ioctl(pair.local.Get(), FIONREAD, &unread) == 0 && unread == 0;
  });
}

TEST_P(HttpWireRead, HeadersTricklingInEndAtWebHeaderTimeout) {
  // One byte every 20 s keeps the connection busy but never finishes the headers: the
  // headers' time runs from the start of the read, whatever arrives meanwhile.
  struct Case {
    unsigned headerSeconds;  // 0: the default
    int endsAfter;
  };
  for (const Case& c : {Case{0, 30}, Case{50, 50}}) {
    SCOPED_TRACE(c.headerSeconds);
    ResetDebugLogForTest();
    auto options = std::make_shared<GatewayOptions>(*GatewayOptionsSnapshot());
    if (c.headerSeconds != 0) options->webHeaderTimeout = c.headerSeconds;
    PublishGatewayOptions(options);
    ManualClock clock;
    InstallClock(&clock);
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.PeerSends("GET / HTTP/1.1\r\n"));

    Connection connection{pair.local.Get()};
    auto pending = std::async(std::launch::async, [&] { return connection.Read(); });
    // Declared after pending and therefore destroyed before it. The future's destructor waits for
    // the read, and with the manual clock standing still that read ends only because the peer was
    // closed first.
    const ClosePeerOnExit closer{pair};
    int seconds = 0;
    while (pending.wait_for(0ms) != std::future_status::ready && seconds < 300) {
      // Bytes go out at 0, 20 and 40 s, so no silence comes near the idle limit and the header
      // limit alone can end the read.
      if (seconds % 20 == 0) {
        ASSERT_TRUE(pair.PeerSends("X"));
      }
      // Without this the clock could pass the limit while a byte is still on its way, and the test
      // would no longer show a busy connection.
      ASSERT_TRUE(ReaderTookEverything(pair, pending));
      clock.AdvanceMs(1000);
      ++seconds;
      // The result is not used; the call is a short pause in real time that lets the reader see
      // the new clock value, and it returns at once when the read has ended.
      pending.wait_for(2ms);
    }
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    InstallClock(nullptr);
    EXPECT_FALSE(pending.get().ok);
    // Not before the limit; how soon after it the reader notices depends on when it is
    // scheduled while the clock runs, so the log line below says which limit ended it.
    EXPECT_GE(seconds, c.endsAfter);
    EXPECT_NE(DebugLog().find("ProcessRead:  Request headers not complete within " +
                              std::to_string(c.endsAfter) + " seconds"),
              std::string::npos)
        << DebugLog();
  }
}

TEST_P(HttpWireRead, SlowBodyArrivesWhileNoGapExceedsWebIdleTimeout) {
  // Headers at once, then a byte every 50 s: 250 s in all, far past the headers' limit.
  // The whole request's limit is far off here: it has tests of its own.
  auto options = std::make_shared<GatewayOptions>(*GatewayOptionsSnapshot());
  options->webRequestTimeout = 3600;
  PublishGatewayOptions(options);
  ManualClock clock;
  InstallClock(&clock);
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  const std::string head = "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  ASSERT_TRUE(pair.PeerSends(head));

  Connection connection{pair.local.Get()};
  auto pending = std::async(std::launch::async, [&] { return connection.Read(); });
  const ClosePeerOnExit closer{pair};
  for (const char byte : std::string("abcde")) {
    // The byte sent last must have been read before the clock moves on. Otherwise the gap seen by
    // the reader would not be the intended 50 s.
    ASSERT_TRUE(ReaderTookEverything(pair, pending));
    for (int second = 0; second < 50; ++second) {
      clock.AdvanceMs(1000);
      std::this_thread::sleep_for(1ms);
    }
    // After each gap the read must still be waiting, neither ended by a limit nor finished before
    // its last byte.
    ASSERT_NE(pending.wait_for(0ms), std::future_status::ready);
    ASSERT_TRUE(pair.PeerSends(std::string(1, byte)));
  }
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  const ReadResult result = pending.get();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.request, head + "abcde");
}

TEST_P(HttpWireRead, AWholeRequestMustArriveWithinWebRequestTimeoutAndItsBodyRate) {
  // Every gap is far under "WebIdleTimeout" (60 s): only the whole request's time, 60 s from
  // its first byte plus a second for every 1024 bytes of body that came (not that the head
  // announces), can end a trickle.
  struct Case {
    const char* name;
    size_t bodyBytes;
    size_t bytesPerStep;
    int secondsPerStep;
    bool arrives;
    int endsAfter;  // the whole request's time, when it does not arrive
  };
  // In the first row the few bytes that came add one second to the 60, so 61. In the second the
  // last KiB is sent at 60 s, when the 9 KiB before it have already moved the limit to about 69 s.
  // In the third, 512 bytes a second earn half a second each, so after t seconds the limit is 60 +
  // t / 2, which t reaches at 120.
  const Case cases[] = {
      {"5 bytes, one every 20 s", 5, 1, 20, false, 61},
      {"10 KiB, 1 KiB every 6 s", 10240, 1024, 6, true, 0},
      {"100 KiB at half the minimum rate", 102400, 512, 1, false, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDebugLogForTest();
    ManualClock clock;
    InstallClock(&clock);
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    const std::string head = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(c.bodyBytes) + "\r\n\r\n";
    const std::string body(c.bodyBytes, 'b');
    ASSERT_TRUE(pair.PeerSends(head));
    Connection connection{pair.local.Get()};
    auto pending = std::async(std::launch::async, [&] { return connection.Read(); });
    const ClosePeerOnExit closer{pair};
    int seconds = 0;
    // Also ends when the read does, since a trickle that runs out of time is cut off with most of
    // its body unsent.
    for (size_t sent = 0; sent < body.size() && pending.wait_for(0ms) != std::future_status::ready;) {
      ASSERT_TRUE(ReaderTookEverything(pair, pending));
      for (int second = 0; second < c.secondsPerStep; ++second, ++seconds) {
        clock.AdvanceMs(1000);
        std::this_thread::sleep_for(1ms);
      }
      const size_t step = std::min(c.bytesPerStep, body.size() - sent);
      if (pending.wait_for(0ms) == std::future_status::ready) break;
      ASSERT_TRUE(pair.PeerSends(body.substr(sent, step)));
      sent += step;
    }
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    const ReadResult result = pending.get();
    InstallClock(nullptr);
    EXPECT_EQ(result.ok, c.arrives);
    if (c.arrives) {
      EXPECT_EQ(result.request, head + body);
    } else {
      EXPECT_GE(seconds, c.endsAfter);
      // (the last second's bytes may or may not have been counted when the time was looked at)
      EXPECT_TRUE(DebugLog().find("ProcessRead:  Request not complete within " + std::to_string(c.endsAfter) +
                                  " seconds of its first byte") != std::string::npos ||
                  DebugLog().find("ProcessRead:  Request not complete within " + std::to_string(c.endsAfter + 1) +
                                  " seconds of its first byte") != std::string::npos)
          << DebugLog().substr(0, 2000);
    }
  }
}

// ---- A server's read: the head first, the body's memory ------------------------------------

// What a head screen was shown, and what it answers.
struct HeadScreenRecord {
  HttpHeadDecision decision = HttpHeadDecision::kReadBody;
  // Atomic because the test thread watches it while the reader thread counts. It is raised before
  // head and bodyMemoryDuringCall are filled, so those may be looked at only after the reader has
  // been joined.
  std::atomic<int> calls{0};
  std::string head;
  uint64_t bodyMemoryDuringCall = 0;
};

HttpHeadDecision RecordHead(void* context, const char* head, unsigned headLength) {
  auto* record = static_cast<HeadScreenRecord*>(context);
  ++record->calls;
  record->head.assign(head, headLength);
  // The head must end in a zero right behind its blank line, even when the first bytes of the body
  // have arrived with it.
  EXPECT_EQ(strlen(head), headLength);
  record->bodyMemoryDuringCall = BodyMemoryInUse();
  return record->decision;
}

// One server read of the pair's local socket.
struct ServerRead {
  bool ok = false;
  HttpRequestRead read;
  std::string request;
  // Holds the body's share of the memory after the read has returned, until the test releases it.
  BodyMemoryCharge charge;
  std::atomic<bool> done{false};  // the read has ended
};

void ReadAsServer(int socket, ServerRead* out, HeadScreenRecord* screen) {
  char* buffer = nullptr;
  unsigned length = 0;
  char* carry = nullptr;
  unsigned carryLength = 0;
  out->read.limits.headerMs = 30000;
  out->read.limits.idleMs = 60000;
  // Points into the same ServerRead, so that object must stay in place while the read uses it.
  out->read.charge = &out->charge;
  out->read.peerKey = "127.0.0.1";
  // Without a record the screen keeps its default and the head is not shown to anyone.
  if (screen != nullptr) out->read.screen = {RecordHead, screen};
  out->ok = ReadHttpRequest(socket, nullptr, &buffer, &length, &carry, &carryLength, out->read);
  if (buffer != nullptr) out->request.assign(buffer, length);
  GWfree(buffer);
  GWfree(carry);
  // Set last, so a test thread that sees it knows that the result is filled and the blocks are
  // freed.
  out->done = true;
}

TEST_F(HttpWire, TheHeadIsScreenedBeforeAnyOfTheBodyIsWaitedFor) {
  const std::string head = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n\r\n";
  const std::string body(1000000, 'b');
  struct Case {
    const char* name;
    std::string first;  // sent before the read starts; the rest comes once the screen decided
    HttpHeadDecision decision;
    int screenCalls;
    bool ok;
  };
  // The first row announces 1000000 bytes and sends 3, so it can end only by the screen's answer.
  // The third request is whole when it arrives, so the screen is not asked at all: its kAnswered
  // has no effect and the read succeeds with 0 calls.
  const Case cases[] = {
      {"refused: the body is never waited for", head + "bbb", HttpHeadDecision::kAnswered, 1, false},
      {"let through: the body is read", head, HttpHeadDecision::kReadBody, 1, true},
      {"arrived whole: decided on the whole request", "GET /y HTTP/1.1\r\nHost: h\r\n\r\n",
       HttpHeadDecision::kAnswered, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.PeerSends(c.first));
    HeadScreenRecord screen;
    screen.decision = c.decision;
    ServerRead result;
    std::thread reader(ReadAsServer, pair.local.Get(), &result, &screen);
    // The rest goes only after the screen was asked (or the read ended): a read that waited
    // for the body before asking would never end.
    ASSERT_TRUE(WaitUntil(10000, [&] { return screen.calls > 0 || result.done; }));
    if (c.ok && c.screenCalls > 0) {
      ASSERT_TRUE(pair.PeerSends(body));
    }
    reader.join();
    EXPECT_EQ(screen.calls.load(), c.screenCalls);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_FALSE(result.read.tooLarge);
    EXPECT_FALSE(result.read.busy);
    EXPECT_EQ(result.read.answered, c.decision == HttpHeadDecision::kAnswered && c.screenCalls > 0);
    if (c.screenCalls > 0) {
      EXPECT_EQ(screen.head, head);  // the line and headers, nothing of the body
      // Nothing may be charged before the screen has decided, so a refused request costs no body
      // memory.
      EXPECT_EQ(screen.bodyMemoryDuringCall, 0u);
    }
    if (c.ok) {
      EXPECT_EQ(result.request, c.screenCalls > 0 ? head + body : c.first);
    }
    result.charge.Release();
    EXPECT_EQ(BodyMemoryInUse(), 0u);
  }
}

TEST_F(HttpWire, ABodyIsReadOnlyWhenTheBodyMemoryHasRoomForIt) {
  // Sets 1 MiB for all bodies together and 614400 bytes for those of one address, so either limit
  // can be reached without the other.
  SetTollan("HttpMaxBodyMemory", "1048576");
  SetTollan("HttpMaxBodyMemoryPerPeer", "614400");
  struct Case {
    const char* name;
    size_t bodyBytes;
    uint64_t heldByPeer;  // charged to 127.0.0.1 by another request meanwhile
    uint64_t heldByOther;  // charged to another address meanwhile
    bool ok;
    bool tooLarge;
    bool busy;
  };
  // Too large means that the body could not fit even with the memory empty, as 700000 against
  // 614400; busy means that it does not fit now. 200000 + 450000 = 650000 passes the peer's share,
  // and 500000 + 600000 = 1100000 passes the 1048576 of all. The 60000 bytes of the first row
  // would pass that total too, at 1060000, but are not charged.
  const Case cases[] = {
      {"a small body is never charged", 60000, 500000, 500000, true, false, false},
      {"room for it", 300000, 0, 0, true, false, false},
      {"over a peer's share at any time", 700000, 0, 0, false, true, false},
      {"over the whole memory at any time", 2000000, 0, 0, false, true, false},
      {"the peer's other bodies leave no room now", 200000, 450000, 0, false, false, true},
      {"the program's other bodies leave no room now", 500000, 0, 600000, false, false, true},
      {"another address's bodies leave room", 300000, 0, 400000, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BodyMemoryCharge peerHolds;
    BodyMemoryCharge otherHolds;
    ASSERT_EQ(ChargeBodyMemory("127.0.0.1", c.heldByPeer, &peerHolds), BodyMemoryGrant::kGranted);
    ASSERT_EQ(ChargeBodyMemory("192.0.2.7", c.heldByOther, &otherHolds), BodyMemoryGrant::kGranted);
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    const std::string head = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(c.bodyBytes) + "\r\n\r\n";
    ASSERT_TRUE(pair.PeerSends(head));
    ServerRead result;
    std::thread reader(ReadAsServer, pair.local.Get(), &result, nullptr);
    // A body that could never be held is refused from its head alone; any other is charged as
    // its bytes come, and refused once they pass what the memory has room for.
    if (!c.tooLarge) {
      std::thread([peer = pair.peer.Get(), bytes = c.bodyBytes] {
        const std::string body(bytes, 'b');
        for (size_t sent = 0; sent < body.size();) {
          const ssize_t n = send(peer, body.data() + sent, body.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<size_t>(n);
        }
      }).join();
    }
    reader.join();
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.read.tooLarge, c.tooLarge);
    EXPECT_EQ(result.read.busy, c.busy);
    if (c.ok) {
      EXPECT_EQ(result.request.size(), head.size() + c.bodyBytes);
    }
    // A read request holds its charge until its caller lets it go.
    // (with the zero byte that ends the block)
    const uint64_t charged = c.ok && c.bodyBytes > kUncountedBodyBytes ? c.bodyBytes + 1 : 0;
    EXPECT_EQ(result.charge.Bytes(), charged);
    // Checks the sum over the whole program, so a refused read that kept part of its charge would
    // show here.
    EXPECT_EQ(BodyMemoryInUse(), c.heldByPeer + c.heldByOther + charged);
    result.charge.Release();
    peerHolds.Release();
    otherHolds.Release();
    EXPECT_EQ(BodyMemoryInUse(), 0u);
  }
}

TEST_F(HttpWire, AClientThatExpectsContinueIsToldToSendItsBody) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  const std::string head = "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n";
  // Only the head goes out now. The body follows after the interim answer has been looked for, so
  // the server must send that answer without having seen a body byte.
  ASSERT_TRUE(pair.PeerSends(head));
  ServerRead result;
  std::thread reader(ReadAsServer, pair.local.Get(), &result, nullptr);
  std::string interim;
  char block[256];
  pollfd watch{pair.peer.Get(), POLLIN, 0};
  // The answer may come in pieces, so they are gathered until the blank line. The time limit turns
  // a missing answer into a failed comparison instead of an endless wait.
  while (interim.find("\r\n\r\n") == std::string::npos && poll(&watch, 1, 10000) > 0) {
    const ssize_t got = recv(pair.peer.Get(), block, sizeof(block), 0);
    if (got <= 0) break;
    interim.append(block, static_cast<size_t>(got));
  }
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(pair.PeerSends("hello"));
  reader.join();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.request, head + "hello");
}

TEST_F(HttpWire, AnIncompleteRequestReachesTheDebugLogOnlyByItsStart) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  const std::string sent = "POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(50000, 'z');
  ASSERT_TRUE(pair.PeerSends(sent));
  // An orderly close leaves the bytes already sent readable, so the read takes in all of them
  // before it meets the end.
  pair.peer.Reset();
  Connection connection{pair.local.Get()};
  EXPECT_FALSE(connection.Read().ok);
  const std::string log = DebugLog();
  EXPECT_NE(log.find("Received " + std::to_string(sent.size()) + " bytes - incomplete HTTP request"),
            std::string::npos);
  // Counts the body's letter in the log: of 50000 sent at most 4096 may appear, while the size
  // logged above is still the full one.
  EXPECT_LE(static_cast<size_t>(std::count(log.begin(), log.end(), 'z')), 4096u);
}

TEST_P(HttpWireRead, PeerClosingEndsTheRead) {
  struct Case {
    const char* name;
    std::string sent;
    bool logsIncomplete;
    bool reset = false;  // an abortive close (RST) rather than an orderly one
  };
  const Case cases[] = {
      {"nothing sent", "", false},
      {"half a header", "GET / HTTP/1.1\r\nHo", true},
      {"body short", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nab", true},
      {"reset with nothing sent", "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDebugLogForTest();
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.PeerSends(c.sent));
    if (c.reset) {
      // Lingering switched on with a time of 0 makes the close send RST instead of FIN. The reader
      // then gets an error from its receive rather than an end, and must finish in the same way.
      const linger abortive{1, 0};
      ASSERT_EQ(setsockopt(pair.peer.Get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive)), 0);
    }
    pair.peer.Reset();
    Connection connection{pair.local.Get()};
    const ReadResult result = connection.Read();
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.tooLarge);
    EXPECT_EQ(connection.carry, nullptr);
    const std::string log = DebugLog();
    EXPECT_NE(log.find("ProcessRead:  End of socket"), std::string::npos);
    // Compares presence with expectation, so the rows that sent nothing also check that no
    // "Received 0 bytes" line is written.
    EXPECT_EQ(log.find("Received " + std::to_string(c.sent.size()) + " bytes - incomplete HTTP request") !=
                  std::string::npos,
              c.logsIncomplete);
  }
}

TEST_P(HttpWireRead, RequestsOverTheSizeCapAreFlaggedTooLarge) {
  SetTollan("HttpMaxBodySize", "1024");
  const std::string chunkedHead = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string sent;
    bool tooLarge;
  };
  // The second row has its whole body on the way and the third just announces it; both are
  // refused. The chunk size 258 is hexadecimal for 600, so two chunks make 1200 bytes against a
  // cap of 1024. The last row passes the 64 KiB for headers and is logged with the same line as
  // the others.
  const Case cases[] = {
      {"under the cap", "POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'a'), false},
      {"length over the cap, body sent",
       "POST / HTTP/1.1\r\nContent-Length: 2048\r\n\r\n" + std::string(2048, 'a'), true},
      {"length over the cap, header only", "POST / HTTP/1.1\r\nContent-Length: 5000000\r\n\r\n", true},
      {"chunks adding up over it",
       chunkedHead + "258\r\n" + std::string(600, 'a') + "\r\n258\r\n" + std::string(600, 'a') +
           "\r\n0\r\n\r\n",
       true},
      {"header never ending", "GET / HTTP/1.1\r\nX: " + std::string(70000, 'h'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDebugLogForTest();
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    // A refused request is not read to its end, so its rest can fill the socket buffers and block
    // the sender; on this thread that would stop the test.
    std::thread writer([&] { pair.PeerSends(c.sent); });
    Connection connection{pair.local.Get()};
    const ReadResult result = connection.Read();
    pair.local.Reset();  // a writer still blocked on the refused rest fails now
    writer.join();
    EXPECT_EQ(result.ok, !c.tooLarge);
    EXPECT_EQ(result.tooLarge, c.tooLarge);
    EXPECT_EQ(DebugLog().find("ProcessRead:  HTTP message exceeds 1024 bytes") != std::string::npos,
              c.tooLarge);
    if (!c.tooLarge) {
      EXPECT_EQ(result.request, c.sent);
    }
  }
}

TEST_P(HttpWireRead, SessionHandleIsIgnoredWithoutATlsFlag) {
  // No TLS module was started, so a session pointer must not be touched.
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  const std::string request = "GET / HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(pair.PeerSends(request));
  // An address that no object has, so any access through it would end the program at once. It goes
  // to the read and to the send below, as both take a session.
  void* staleSession = reinterpret_cast<void*>(0x10);
  Connection connection{pair.local.Get()};
  const ReadResult result = connection.Read(staleSession);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.request, request);
  ASSERT_TRUE(SendData(pair.local.Get(), staleSession, "ok", 2));
  // MSG_WAITALL keeps the receive waiting for both bytes, even if they should come separately.
  char answer[2] = {};
  EXPECT_EQ(recv(pair.peer.Get(), answer, sizeof(answer), MSG_WAITALL), 2);
}

TEST_P(HttpWireRead, StopFlagEndsTheWait) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  ASSERT_TRUE(pair.PeerSends("GET / HTTP/1.1\r\n"));
  Connection connection{pair.local.Get()};
  auto pending = std::async(std::launch::async, [&] { return connection.Read(); });
  // Lets the read get into its wait for the rest of the headers, so that the flag has to end a
  // wait in progress.
  std::this_thread::sleep_for(50ms);
  SetShutdownFlag();
  const bool ended = pending.wait_for(10s) == std::future_status::ready;
  // The flag is shared by the whole process. It is cleared before the first ASSERT that could
  // leave the test, because later reads would otherwise stop at once.
  g_Gateway.stopFlag.store(0);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(pending.get().ok);
}

// A keep-alive connection: the next request may come after a long silence and in pieces, and
// is read whole; a connection then left idle ends at "WebHeaderTimeout" with nothing read.
TEST_P(HttpWireRead, KeepAliveConnectionWaitsForEachRequestAndEndsWhenIdle) {
  ManualClock clock;
  InstallClock(&clock);
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  const std::string first = "GET /1 HTTP/1.1\r\n\r\n";
  const std::string next = "GET /2 HTTP/1.1\r\nHost: a\r\n\r\n";
  ASSERT_TRUE(pair.PeerSends(first));
  Connection connection{pair.local.Get()};
  EXPECT_EQ(connection.Read().request, first);

  auto pending = std::async(std::launch::async, [&] { return connection.Read(); });
  const ClosePeerOnExit closer{pair};
  // The 25 s of silence and the 3 s after the first piece make 28 s from the start of this read,
  // still under the 30 s for headers. The limit runs anew for each request, so the time spent on
  // the first one does not count.
  for (int seconds = 0; seconds < 25; ++seconds) {
    clock.AdvanceMs(1000);
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(pair.PeerSends(next.substr(0, 10)));
  ASSERT_TRUE(ReaderTookEverything(pair, pending));
  clock.AdvanceMs(3000);
  ASSERT_NE(pending.wait_for(2ms), std::future_status::ready);
  ASSERT_TRUE(pair.PeerSends(next.substr(10)));
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  const ReadResult two = pending.get();
  EXPECT_TRUE(two.ok);
  EXPECT_EQ(two.request, next);

  ResetDebugLogForTest();
  int seconds = 0;
  EXPECT_FALSE(ReadWhileClockRuns(clock, connection, 600, &seconds).ok);
  InstallClock(nullptr);
  EXPECT_GE(seconds, 30);
  const std::string log = DebugLog();
  EXPECT_NE(log.find("ProcessRead:  Request headers not complete within 30 seconds"), std::string::npos) << log;
  // Nothing had arrived when the time ran out, so an idle connection must not be reported as a
  // broken request.
  EXPECT_EQ(log.find("incomplete HTTP request"), std::string::npos);
}

// ---- Sending -------------------------------------------------------------------------------

TEST_F(HttpWire, SendHelpersDeliverEveryByte) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  std::string big(300000, '\0');
  // Stepping by 7 runs through all 256 byte values, zero among them, so a send that stopped at a
  // zero byte would be noticed.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // The peer has to receive alongside: 300000 bytes may not fit in the socket buffers, and the
  // send below would then block for good.
  std::future<std::string> received = std::async(std::launch::async, [&] { return pair.PeerReceivesAll(); });
  // The line is given without its end; SendLine adds the CR LF that the comparison below expects.
  EXPECT_TRUE(SendLine(pair.local.Get(), nullptr, "HTTP/1.1 200 OK"));
  EXPECT_TRUE(SendData(pair.local.Get(), nullptr, big.data(), static_cast<unsigned>(big.size())));
  EXPECT_TRUE(SendDataWithHeader(pair.local.Get(), nullptr, "head:", 5, "body", 4));
  EXPECT_TRUE(SendDataWithHeader(pair.local.Get(), nullptr, "only", 4, nullptr, 0));
  const unsigned liveBlocks = GWLiveBlockCount();
  // Closing this side is what ends the peer's receive loop, so it has to come before the wait for
  // its result.
  pair.local.Reset();
  EXPECT_EQ(received.get(), "HTTP/1.1 200 OK\r\n" + big + "head:bodyonly");
  EXPECT_EQ(GWLiveBlockCount(), liveBlocks);
}

TEST_F(HttpWire, SendingToAGonePeerFailsWithoutASignal) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  pair.peer.Reset();
  const std::string block(1 << 20, 'x');
  const unsigned liveBlocks = GWLiveBlockCount();
  bool failed = false;
  // Sends can succeed even though the peer is gone, since the kernel takes bytes into its buffer
  // before the reset has come back. Hence up to 50 tries, which end at the first failure.
  for (int attempt = 0; attempt < 50 && !failed; ++attempt) {
    failed = !SendDataWithHeader(pair.local.Get(), nullptr, "h", 1, block.data(),
                                 static_cast<unsigned>(block.size()));
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(GWLiveBlockCount(), liveBlocks);  // the joined block was released on failure
  EXPECT_NE(DebugLog().find("SendData:  Error on send data "), std::string::npos);
  EXPECT_FALSE(SendLine(pair.local.Get(), nullptr, "late"));
}

TEST_F(HttpWire, SendAFileWithReadRetry) {
  struct Case {
    const char* name;
    size_t fileSize;
    size_t headerSize;  // 0: no header
  };
  // The sizes lie around a block of 16384 bytes: a 50-byte header and 16384 bytes of file make
  // 16434, which runs 50 bytes into a second block, and a header of 20000 is longer than a block
  // by itself.
  const Case cases[] = {
      {"header across 16 KiB blocks", 40000, 100}, {"file exactly one block with header", 16384, 50},
      {"header only, empty file", 0, 60},          {"no header", 20000, 0},
      {"header larger than a block", 5000, 20000}, {"empty file, no header", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content(c.fileSize, '\0');
    // The pattern repeats every 23 bytes, and 16384 leaves 8 when divided by 23, so a block lost,
    // doubled or out of place changes the text.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
    std::string header;
    for (size_t i = 0; i < c.headerSize; ++i) header.push_back(static_cast<char>('A' + i % 26));
    const std::string path = dir_.File("file.bin");
    ASSERT_TRUE(WriteTextFile(path, content));
    UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.Valid());
    // Moves the file position to 123, or to 0 for an empty file, where 123 % 1 is 0. Sending from
    // the current position would lose the first 123 bytes.
    lseek(file.Get(), 123 % (c.fileSize + 1), SEEK_SET);  // sending starts at the file's start anyway

    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    std::future<std::string> received =
        std::async(std::launch::async, [&] { return pair.PeerReceivesAll(); });
    EXPECT_TRUE(SendAFileWithReadRetry(pair.local.Get(), nullptr, file.Get(),
                                       c.headerSize != 0 ? header.c_str() : nullptr));
    pair.local.Reset();
    EXPECT_EQ(received.get(), header + content);
  }
}

TEST_F(HttpWire, SendAFileToAGonePeerLogsTheError) {
  const std::string path = dir_.File("big.bin");
  // 8 MiB is meant to be far more than the socket buffers take, so that sending is still under way
  // when the closed connection is noticed.
  ASSERT_TRUE(WriteTextFile(path, std::string(8 << 20, 'z')));
  UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.Valid());
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  pair.peer.Reset();
  EXPECT_FALSE(SendAFileWithReadRetry(pair.local.Get(), nullptr, file.Get(), "HTTP/1.1 200 OK\r\n\r\n"));
  const std::string log = DebugLog();
  // EPIPE (32) or ECONNRESET (104), in hex and decimal.
  const bool logged = log.find("SendAFile:  Error 00000020 (32) sending response") != std::string::npos ||
                      log.find("SendAFile:  Error 00000068 (104) sending response") != std::string::npos;
  EXPECT_TRUE(logged) << log;
}

// ---- Closing -------------------------------------------------------------------------------

TEST_F(HttpWire, WaitForSocketCloseEndsWhenThePeerCloses) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  ASSERT_TRUE(pair.PeerSends(std::string(1200, 'q')));  // drained in 500-byte reads first
  // Closes from another thread after a pause, so that the wait is already running when the end
  // arrives.
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    pair.peer.Reset();
  });
  const auto start = std::chrono::steady_clock::now();
  WaitForSocketClose(pair.local.Get(), 60);
  closer.join();
  // The call was allowed 60 s, so returning in under 30 shows that the peer's close ended it and
  // not its own limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  const std::string log = DebugLog();
  // Which of the two lines appears depends on the call that notices the end first, so either is
  // accepted.
  const bool ended =
      log.find("WaitForSocketClose:  WinSock reported recv complete") != std::string::npos ||
      log.find("WaitForSocketClose:  WinSock reported ioctlsocket complete") != std::string::npos;
  EXPECT_TRUE(ended) << log;
  char left = 0;
  // 0 means the end of the stream with nothing left before it. A byte left unread would give 1,
  // and a connection still open would give -1.
  EXPECT_EQ(recv(pair.local.Get(), &left, 1, MSG_DONTWAIT), 0);  // everything was drained
}

TEST_F(HttpWire, WaitForSocketCloseGivesUpAfterItsSeconds) {
  ManualClock clock;
  InstallClock(&clock);
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  auto waiting = std::async(std::launch::async, [&] { WaitForSocketClose(pair.local.Get(), 30); });
  int seconds = 0;
  // The peer stays open and silent, so only the clock can end the wait. The bound of 300 s keeps
  // this loop from running on if the limit is not kept.
  while (waiting.wait_for(2ms) != std::future_status::ready && seconds < 300) {
    clock.AdvanceMs(1000);
    ++seconds;
  }
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::ready);
  EXPECT_GE(seconds, 30);
  // Giving up must not be logged as an end of the connection, which is what both of these lines
  // report.
  EXPECT_EQ(DebugLog().find("WaitForSocketClose:  WinSock"), std::string::npos);
}

TEST_F(HttpWire, CloseSocketGracefullyLetsThePeerReadTheAnswer) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  // The peer still has unread request bytes on our side; a plain close would reset.
  ASSERT_TRUE(pair.PeerSends("GET / HTTP/1.1\r\nX: unread\r\n\r\n"));
  // Gives the request time to reach the local receive queue, so that it lies there unread when the
  // socket is closed.
  std::this_thread::sleep_for(20ms);
  const std::string answer(100000, 'r');
  ASSERT_TRUE(SendData(pair.local.Get(), nullptr, answer.data(), static_cast<unsigned>(answer.size())));
  // PeerReceivesAll returns at the end of the stream, so the closing side has to finish its
  // sending while the peer is still open. The peer then closes its own end, which a graceful close
  // can wait for.
  std::future<std::string> received = std::async(std::launch::async, [&] {
    std::string bytes = pair.PeerReceivesAll();
    pair.peer.Reset();
    return bytes;
  });
  // Release gives the descriptor away, so the pair does not close it a second time.
  CloseSocketGracefully(pair.local.Release());
  EXPECT_EQ(received.get(), answer);
}

// ---- Dates ---------------------------------------------------------------------------------

TEST_F(HttpWire, FormatHttpDate) {
  struct Case {
    LocalTime utc;
    const char* text;
  };
  // The weekday comes before the day, with Sunday as 0: (1994, 11, 0, 6) is Sunday, 6 November.
  // The casts are needed because the fields have 16 bits and the arguments are ints.
  auto at = [](int year, int month, int dayOfWeek, int day, int hour, int minute, int second) {
    LocalTime t;
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint16_t>(month);
    t.dayOfWeek = static_cast<uint16_t>(dayOfWeek);
    t.day = static_cast<uint16_t>(day);
    t.hour = static_cast<uint16_t>(hour);
    t.minute = static_cast<uint16_t>(minute);
    t.second = static_cast<uint16_t>(second);
    return t;
  };
  // The weekday is printed as given and not worked out from the date: 1 January 2015 was a
  // Thursday, but the weekdays 9 and 7 are out of range and come out as Sun. Months 13 and 0 come
  // out as Jan in the same way.
  const Case cases[] = {
      {at(1994, 11, 0, 6, 8, 49, 37), "Sun, 06 Nov 1994 08:49:37 GMT"},
      {at(2024, 2, 4, 29, 23, 5, 9), "Thu, 29 Feb 2024 23:05:09 GMT"},
      {at(2015, 12, 6, 12, 0, 0, 0), "Sat, 12 Dec 2015 00:00:00 GMT"},
      {at(2015, 13, 9, 1, 1, 2, 3), "Sun, 01 Jan 2015 01:02:03 GMT"},  // out of range: Jan, Sun
      {at(2015, 0, 7, 1, 1, 2, 3), "Sun, 01 Jan 2015 01:02:03 GMT"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatHttpDate(c.utc), c.text);
}

TEST_F(HttpWire, FormatHttpDateFromLocal) {
  const char* oldZone = getenv("TZ");
  // Copied because the text getenv returned may no longer be valid once setenv has replaced the
  // variable.
  const std::string saved = oldZone != nullptr ? oldZone : "";
  // EST5 is five hours behind UTC and has no summer time, so 03:49:37 local is 08:49:37 GMT on any
  // machine. tzset makes the C library take over the new zone.
  setenv("TZ", "EST5", 1);
  tzset();
  LocalTime local;
  local.year = 1994;
  local.month = 11;
  local.day = 6;
  local.hour = 3;
  local.minute = 49;
  local.second = 37;
  local.dayOfWeek = 3;  // wrong on purpose: the UTC record is computed afresh
  EXPECT_EQ(FormatHttpDateFromLocal(local), "Sun, 06 Nov 1994 08:49:37 GMT");
  // A record that is no time at all gives the current time.
  LocalTime broken;
  broken.month = 14;
  const std::string now = FormatHttpDateFromLocal(broken);
  // The current time is not known here, so only the form is checked; each date in this format has
  // 29 characters.
  EXPECT_EQ(now.size(), 29u) << now;
  EXPECT_EQ(now.substr(now.size() - 4), " GMT");
  // A variable that was not set is removed again, since setting it to an empty text would not be
  // the same. The tzset below has to follow either way, or later tests would keep the EST5 zone.
  if (oldZone != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
