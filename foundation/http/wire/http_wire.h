// foundation/http/wire/: HTTP messages on the socket, their headers, chunks and dates.
// The HTTP wire shared by the web server, the admin pages, the HTTP client and the HTTP SMS
// centre links: reading a whole request (pipelined bytes carried to the next read), telling
// when a buffered message is complete, joining chunked bodies, header look-ups, sending
// buffers and files, the graceful close, and HTTP dates.
//
// Subtle: a message buffer is a GWmalloc block with a zero byte after the last received byte,
// so the header helpers work on zero-terminated text; a body may hold zero bytes, which is
// why completeness and chunk walks take the length. Header names match ignoring case and
// only at the start of a line, and only inside the header block. Waits run on the installed
// clock (platform/clock/clock.h), so tests can run the long silences fast.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock/clock.h"

// ---- Size caps -------------------------------------------------------------------------------

// A header block must end within this many bytes.
constexpr unsigned kHttpMaxHeaderBlock = 65536;
// [TOLLAN] "HttpMaxBodySize" (bytes), read at each call: the largest body of a request or an
// answer. Default 67108864 (64 MiB); a value that is not a positive number gives the default;
// values above 2147483647 are cut to it (buffer lengths are 32-bit).
uint64_t GetHttpMaxBodySize();
// [TOLLAN] "HttpMaxBodyBeforeLogin" (bytes): the largest body read before the request's login
// is known (HttpHeadDecision::kReadBodyBeforeLogin); 0 or above HttpMaxBodySize: that size.
uint64_t GetHttpMaxBodyBeforeLogin();
// True when the message held in buffer[0, length) (more may still be coming) is too large:
// its header block has not ended within kHttpMaxHeaderBlock bytes, its Content-Length is
// over cap, its chunk sizes so far add up over cap, or (with neither length form) more than
// cap bytes follow the header. Pass exactly one message: bytes of a pipelined next message
// would count as body. Callers log "HTTP message exceeds %u bytes" with the cap.
bool HttpMessageTooLarge(const char* buffer, unsigned length, uint64_t cap);

// ---- Reading a request -----------------------------------------------------------------------

// Reads one whole request from the socket (through the TLS session when TlsActive(tls)).
// *carry / *carryLength: the connection's pipeline carry-over (a GWmalloc block or null),
// consumed at the start and refilled with bytes that arrived after this request.
// True with *buffer (GWmalloc, zero-terminated, chunked body already joined; the caller
// frees it) and *length. False with *buffer null when the peer closed, ran over a time limit
// ([TOLLAN] "WebHeaderTimeout" seconds from the start of the read for the request line and
// headers; "WebIdleTimeout" seconds of silence while the body is read; "WebRequestTimeout"
// for the whole request, see HttpReadLimits), the stop flag was set, a socket call failed,
// or memory ran out; *tooLarge (may be null) is set when the message exceeded the size caps
// (answer 413 and close).
bool ProcessRead(int socket, void* tls, char** buffer, unsigned* length, char** carry, unsigned* carryLength,
                 bool* tooLarge);
// The time limits of one read: the header block must end within headerMs of the start of the
// read, and no gap between body bytes may exceed idleMs. With headerByIdle the header block
// has no limit of its own: a gap of idleMs ends the read at any point (the relay's rule).
// With requestMs the whole request (line, headers and body) must be in within requestMs of
// its first byte, plus one second for every minBodyRate bytes of body received so far, so a
// client that trickles its bytes is cut however short its gaps are, while a large body on a
// slow link still arrives.
struct HttpReadLimits {
  int64_t headerMs = 0;
  int64_t idleMs = 0;
  bool headerByIdle = false;
  int64_t requestMs = 0;     // 0: no limit of the whole request
  uint64_t minBodyRate = 0;  // bytes a second; 0: the body adds no time
};
// ProcessRead with the caller's limits instead of the gateway's settings.
bool ProcessRead(int socket, void* tls, char** buffer, unsigned* length, char** carry, unsigned* carryLength,
                 bool* tooLarge, const HttpReadLimits& limits);
// A plain connection's receive time-out as ProcessRead last set it on the socket, kept by the
// connection's owner for the connection's life. With it ProcessRead waits for bytes inside
// recv itself (the time-out is the clock's slice, so the stop flag and the time limits are
// still looked at between slices) instead of polling before each read: one call per request
// on a keep-alive connection. Only for a blocking socket that nothing else reads with a wait
// of its own; a TLS connection ignores it.
struct SocketReadWait {
  int timeoutMs = 0;  // 0: none set, recv waits for good; -1: the socket takes none
};
// ProcessRead with the gateway's settings, waiting inside recv.
bool ProcessRead(int socket, void* tls, char** buffer, unsigned* length, char** carry, unsigned* carryLength,
                 bool* tooLarge, SocketReadWait* wait);

// The gateway's time limits of a request read, from its settings of the moment.
HttpReadLimits GatewayRequestReadLimits();

// What a server decides about a request from its line and headers alone, before any byte of
// its body is kept: its answer has been sent (a refusal: the read ends, the body unread, and
// the connection must close), or the body is to be read: whole, or (a request whose login
// only its body can tell, such as a form naming its account) only up to [TOLLAN]
// "HttpMaxBodyBeforeLogin" bytes, a larger one being refused as too large.
enum class HttpHeadDecision { kReadBody, kReadBodyBeforeLogin, kAnswered };
// Called once per request when its header block is in and more of its body is still to come
// (a request that arrived whole has nothing left to spare and is decided whole): head is the
// request line and header block, zero-terminated (valid only during the call; copy what is
// kept).
struct HttpHeadScreen {
  HttpHeadDecision (*decide)(void* context, const char* head, unsigned headLength) = nullptr;
  void* context = nullptr;
};

class BodyMemoryCharge;
// One request read by a server: how, and how it ended.
struct HttpRequestRead {
  HttpReadLimits limits;
  SocketReadWait* wait = nullptr;   // see SocketReadWait; null: poll before each read
  HttpHeadScreen screen;            // none: every body is read
  // Receives the memory charge of the request's body (body_memory.h); the caller keeps it
  // until the request's buffer is freed. Null: the charge ends with the read.
  BodyMemoryCharge* charge = nullptr;
  // The key the client's bodies are counted under (FailedLoginPeerKey of its address).
  std::string peerKey;

  // How a false return came about (all clear after a close, time-out, stop or error).
  bool tooLarge = false;  // over the size caps, or larger than the body memory allows: answer 413
  bool busy = false;      // no room in the body memory now: answer 503
  bool answered = false;  // the screen answered the request
  bool badRequest = false;  // its Content-Length cannot be trusted (HttpContentLengthValid): answer 400
};
// ProcessRead as a server reads: the head screened before the body, the body charged to the
// program's body memory as its bytes come (never for the length it only announces), and a
// "100 Continue" sent to a client that waits for one. False ends the connection.
bool ReadHttpRequest(int socket, void* tls, char** buffer, unsigned* length, char** carry, unsigned* carryLength,
                     HttpRequestRead& read);
// The answers for a request that ended too large or without room in memory: the request was
// not read whole, so its version is unknown and the connection closes.
void SendRequestTooLarge(int socket, void* tls);
void SendRequestBusy(int socket, void* tls);
// "400 Bad Request" for a request whose end cannot be told; the connection closes.
void SendBadRequest(int socket, void* tls);
// A client whose head says "Expect: 100-continue" waits for "100 Continue" before it sends its
// body; the second sends that when the head (zero-terminated) expects it.
bool HttpExpectsContinue(const char* head);
void SendContinueIfExpected(int socket, void* tls, const char* head);

// Writes a zero byte at buffer[length] (room needed). 0 while the message is incomplete;
// else its length: header + Content-Length, or for a chunked body the end of its last chunk
// (trailers included). A malformed chunked body counts as complete with all bytes received.
unsigned HttpMessageComplete(char* buffer, unsigned length);

// True when the header block announces a body: a Content-Length above 0, or a chunked one.
bool HttpMessageHasBody(const char* buffer);

// Offset just after the first LF CR LF or LF LF, or 0.
unsigned GetHttpHeaderLength(const char* buffer);
// Offset just after the first line (after the first) that is empty or holds only blanks and
// CRs; a lone CR directly after an LF is rewritten to LF and ends the header. Without such a
// line, the text length.
unsigned GetHeaderBlockLength(char* buffer);
// The same rule, as a pointer to the body, or null when the header has not ended.
char* FindHeaderEnd(char* buffer);
// Decimal value of a "Content-Length:" line inside the header block (blanks after the colon
// skipped), else 0. Saturates at UINT64_MAX instead of wrapping.
uint64_t GetContentLength(const char* buffer);
// False when the header block's "Content-Length" cannot be trusted: a value that is not a
// decimal number (-1, empty, text after the digits), or lines (or a comma list) whose values
// differ. A request with such a head is answered 400 and closed: its end cannot be told. A
// chunked message ignores the header, as its framing decides.
bool HttpContentLengthValid(const char* buffer);
// The value of the first line of the header block that begins with name (including its
// colon, case ignored): leading blanks skipped, up to the first control character, at most
// size - 1 characters. out is empty when absent; true when the line was found.
bool GetHttpHeaderValue(const char* buffer, const char* name, char* out, unsigned size);
// The status of a response "HTTP/x.y nnn ...": after leading blanks the text must begin with
// "HTTP/"; the digits after the first blank run, read up to end. 0 otherwise.
unsigned GetHttpStatusCode(const char* buffer, const char* end);
// Just after the first occurrence of name (case ignored) that begins the text or follows a
// character below a blank; null if none. Searches the whole text.
const char* FindHeaderAtLineStart(const char* buffer, const char* name);
char* FindHeaderAtLineStart(char* buffer, const char* name);
// "Authorization: Basic <base64>" of the header block: the decoded text before the first
// ":" is the user name, the rest the password (empty without a colon). Both empty when the
// header is absent or not Basic.
void GetBasicAuthCredentials(const char* request, std::string* user, std::string* password);
// Room of the outputs of GetUserAgentHeader and GetHostHeader (100 characters + zero).
constexpr unsigned kHttpShortHeaderSize = 101;
// "User-agent:" value after leading blanks, up to the first control character, at most 100.
void GetUserAgentHeader(const char* request, char* out);
// "Host:" value up to the first blank or control character (0x7F included), at most 100.
void GetHostHeader(const char* request, char* out);
// First position inside buffer[0, length) where text's bytes follow exactly (the buffer may
// hold zero bytes); null if none or text is empty.
const char* FindBytes(const char* buffer, const char* text, unsigned length);
char* FindBytes(char* buffer, const char* text, unsigned length);

// ---- Chunked bodies --------------------------------------------------------------------------

// Walks the chunks after the header block of buffer[0, length). True when the last chunk
// (size 0) and the empty line after it (or after its trailers) are there, or when the
// framing is broken (*error set, logged), so that a reader stops waiting.
bool HttpChunkComplete(const char* buffer, unsigned length, bool* error);
// Joins the chunked body in place: removes every size line and the CR LF after each chunk's
// data, and the last chunk with its trailers; bytes after the message move down behind the
// joined body. *length shrinks accordingly and buffer[*length] is zero. True at the last
// chunk or when the framing is broken (*error set, joined as far as it went).
bool HttpChunkStrip(char* buffer, unsigned* length, bool* error);

// ---- Sending ---------------------------------------------------------------------------------

// The text and CR LF in one send; true if every byte went.
bool SendLine(int socket, void* tls, const char* text);
// Sends every byte (through the TLS session when TlsActive(tls)); false after a failed or
// empty send ("Error on send data %u").
bool SendData(int socket, void* tls, const void* data, unsigned length);
// Header and body joined in one block and sent as SendData does.
bool SendDataWithHeader(int socket, void* tls, const void* header, unsigned headerLength, const void* body,
                        unsigned bodyLength);
// Sends the whole file from its start in 16 KiB blocks, the header text (may be null) at the
// front of the first block.
bool SendAFileWithReadRetry(int socket, void* tls, int file, const char* header);

// ---- Waiting and closing ---------------------------------------------------------------------

// Waits on the installed clock until the socket is readable: 1 readable (data, close or
// error pending), 0 time-out or stop flag, -1 when the wait failed (errno set).
int WaitSocketReadable(int socket, unsigned milliseconds);
// After the last send and shutdown of sending: reads and drops what the peer still sends
// until it closes, an error, the stop flag, or seconds have passed.
void WaitForSocketClose(int socket, unsigned seconds);
// Shuts down sending, drains for 5 s as WaitForSocketClose does, closes the socket.
void CloseSocketGracefully(int socket);

// ---- Dates -----------------------------------------------------------------------------------

// "Sun, 06 Nov 1994 08:49:37 GMT" from a UTC LocalTime (dayOfWeek 0 = Sunday). A month
// outside 1-12 counts as January, a day of week above 6 as Sunday.
std::string FormatHttpDate(const LocalTime& utc);
// The local time record converted to UTC (the current UTC time when that fails), formatted
// as FormatHttpDate does.
std::string FormatHttpDateFromLocal(const LocalTime& local);
// Reads an HTTP date in any of its usual forms ("Tue, 15 Nov 1994 08:12:31 GMT",
// "Tuesday, 15-Nov-94 08:12:31 GMT", with a "+hhmm"/"-hhmm" zone) into *utc, which then
// holds UTC. 1 when the date is valid; 0 otherwise, with *utc holding the date as far as it
// was corrected, 1980-02-02 00:00:00 for a year before 1980, or the current UTC time for a
// day its month does not have (or a year beyond 9999).
int ParseHttpDate(const char* text, LocalTime* utc);
