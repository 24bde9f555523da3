// foundation/http/client/: outgoing HTTP requests, kept connections, the gateway loop-back.
// The gateway's one HTTP client (RetrieveURL), its response reader, the keep-alive pool of
// accounting connections and the small socket and address helpers around them.
//
// Subtle: a caller's keep-alive socket that dies between two calls costs one retry on a new
// connection, never a failure by itself; and a connection is only handed back for reuse
// after an HTTP/1.1 answer whose "Connection:" value does not begin with "close".
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <deque>

#include "foundation/state/product_banner.h"

// Longest content type and error text RetrieveURL reports, plus one (the sizes callers of
// the PHP handler give its outputs).
constexpr unsigned kRetrieveURLContentTypeSize = 100;
constexpr unsigned kRetrieveURLErrorTextSize = 256;
// Room of LookupIPNotify's address output (terminating zero included).
constexpr unsigned kIPNotifyAddressSize = 250;
// The product banner sent as User-Agent.
inline constexpr const char* kHttpClientUserAgent = kGatewayBanner;

// Whether a TLS connection of RetrieveURL checks the server's certificate and host name:
// [TOLLAN] "SSLVerifyServer" (TlsVerifyServerDefault), or a caller's own choice (a
// connection's "SSLVerifyServer").
enum class TlsVerifyChoice { kDefault, kVerify, kNoVerify };

// A connection a caller keeps between calls: socket -1 when there is none; the TLS session
// of a TLS connection, else null; and the peer it was opened to (KeptConnectionTarget). A
// kept connection carries a request only to that same peer: after a reload changed a server,
// port or TLS choice, the connection to the former peer is closed instead of reused.
struct KeptHttpConnection {
  int socket = -1;
  void* tls = nullptr;
  std::string target;
};

// Frees the session and closes the socket at once (no graceful close); *kept is left empty.
void CloseKeptConnection(KeptHttpConnection* kept);

// The peer of a kept connection as reuse compares it.
struct KeptConnectionPeer {
  std::string_view host;     // case ignored
  uint16_t port = 0;
  bool tls = false;
  bool verified = false;     // with TLS: the server's certificate was checked
  std::string_view via;      // the proxy the connection goes through; empty: direct
  std::string_view account;  // a session that logs in: the account it logged in as
};
// The text two connections to the same peer share (KeptHttpConnection::target).
std::string KeptConnectionTarget(const KeptConnectionPeer& peer);

// What RetrieveURL fetches, and how.
struct HttpClientRequest {
  // "http://", "https://", "httppost://", "httpspost://" (any case); no "://" means
  // "http://". Optional "user:password@" before the host. A POST sends the query as its form.
  std::string_view url;
  std::string_view proxy;         // "host:port", or empty for none
  std::string_view extraHeaders;  // request header lines, each ended by CR LF
  bool acceptAnyStatus = false;   // any status beginning with a digit counts as success
  unsigned timeoutSeconds = 30;   // the wait for the answer, from its last bytes
  TlsVerifyChoice verify = TlsVerifyChoice::kDefault;
  // The caller's kept connection (may be null: the request then asks the server to close).
  // Taken over at the start and left at socket -1, or given a connection worth keeping.
  KeptHttpConnection* keepAlive = nullptr;
};

// What came back.
struct HttpClientResult {
  bool ok = false;
  // The whole answer, chunked body joined; kept on a failed status too. Empty when no
  // answer came back.
  std::string answer;
  std::string contentType;  // on success; at most kRetrieveURLContentTypeSize - 1 characters
  unsigned headerLength = 0;  // on success: bytes up to and including the empty line
  unsigned bodyLength = 0;    // on success: bytes after it
  std::string errorText;    // why it failed; at most kRetrieveURLErrorTextSize - 1 characters

  std::string_view Body() const {
    if (headerLength > answer.size()) return {};
    return std::string_view(answer).substr(headerLength, bodyLength);
  }
};

// Fetches or posts a URL and reads the whole answer, following up to 9 redirects. The result
// is filled afresh; true (also in result->ok) on success.
bool RetrieveURL(const HttpClientRequest& request, HttpClientResult* result);

// Reads one whole HTTP answer from the socket (through the TLS session when one is given
// and a TLS flag is set) into a new GWmalloc block. Returns the bytes received (header and
// body, a chunked body already joined) or 0 with *buffer null. headerOnly completes as soon
// as the header block is in (a CONNECT answer). timeoutSeconds counts from the last bytes
// received, on the installed clock. tooLarge (may be null) is set when the answer went over
// HttpMaxBodySize (then the result is 0 as well).
unsigned HttpResponseWait(int socket, void* tlsSession, char** buffer, bool headerOnly,
                          unsigned timeoutSeconds, bool* tooLarge = nullptr);

// Waits until the socket may be read, the seconds have passed or the stop flag is set. Data
// already decrypted by the TLS session counts at once. Returns 1 (or the poll result) when
// data may be read, 0 on time-out or stop, -1 on a poll error.
int WaitForSocketData(int socket, void* tlsSession, unsigned seconds);

// A FIFO of kept connections. The lock is held only to link or unlink an entry; liveness
// tests, session frees and closes happen outside it.
class KeepAliveSocketPool {
 public:
  KeepAliveSocketPool() = default;
  ~KeepAliveSocketPool();  // closes whatever is left
  KeepAliveSocketPool(const KeepAliveSocketPool&) = delete;
  KeepAliveSocketPool& operator=(const KeepAliveSocketPool&) = delete;

  // The oldest live connection, with the peer it was opened to: true with it in *kept (session
  // null when none). Dead ones on the way are logged "Closing keep-alive socket", freed and
  // closed. False (and *kept empty) when none is left. The user of the connection compares
  // its target with the peer it means to reach.
  bool Take(KeptHttpConnection* kept);
  // Appends a still-connected connection at the tail; a dead one is freed and closed at once.
  // *kept is left empty either way.
  void Return(KeptHttpConnection* kept);
  // Takes entries until none is left, closing each.
  void Drain();

 private:
  bool Pop(KeptHttpConnection* entry);

  std::recursive_mutex lock_;
  std::deque<KeptHttpConnection> entries_;
};

// The gateway's pool of accounting connections.
bool GetAccountingKeepAlive(KeptHttpConnection* kept);
void ReturnAccountingKeepAlive(KeptHttpConnection* kept);
// Main drains the pool at shutdown.
void DrainAccountingKeepAlive();

// Scheme, host and port of a URL: the text cut at the first "/" after "://" (the whole text
// when there is no such "/"; without "://" cut at the first "/").
std::string GetURLServerPart(std::string_view url);

// [IPNotify] of ORLIX.INI for the recipient cut at "/TYPE=" (the recipient itself is not
// changed). True when the value is not empty; address (kIPNotifyAddressSize bytes, may be
// null) receives it.
bool LookupIPNotify(const char* recipient, char* address);

// The web server's PHP handler, reached without a socket for the gateway's own PHP pages.
// socket is -1 for such a request (tlsSession null); the request text holds headerLength
// header bytes and totalLength bytes in all. With response given the whole answer comes
// back in a new GWmalloc block (the caller frees it) with its content type (at least
// kRetrieveURLContentTypeSize bytes) and lengths. True when an answer was produced.
using LocalPhpHandler = bool (*)(int socket, void* tlsSession, const char* request,
                                 unsigned headerLength, unsigned totalLength, bool http11,
                                 bool keepAlive, char** response, char* contentType,
                                 unsigned* responseHeaderLength, unsigned* responseBodyLength);
// Registered by the gateway at start; null removes it (local PHP URLs then go over a
// socket like any other).
void SetLocalPhpHandler(LocalPhpHandler handler);
