// The session PDUs of connection-oriented WSP that a client sends and reads (Connect,
// ConnectReply, Get, Post, Reply, Disconnect), and the turn of the callers' HTTP-style
// request text into a WSP request and of a WSP Reply back into HTTP-style answer text.
//
// Subtle: every length inside a PDU (uintvars, header blocks, values) is checked against
// what is left of the PDU before it is used, and a header value that would carry a control
// byte into the answer text is left out, so a gateway can never add a line the caller reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

constexpr uint8_t kWspConnect = 0x01;
constexpr uint8_t kWspConnectReply = 0x02;
constexpr uint8_t kWspRedirect = 0x03;
constexpr uint8_t kWspReply = 0x04;
constexpr uint8_t kWspDisconnect = 0x05;
constexpr uint8_t kWspGet = 0x40;
constexpr uint8_t kWspPost = 0x60;

// uintvar: seven bits an octet, high bit set on all but the last; at most five octets and 32
// bits of value.
void AppendUintvar(std::string* out, uint32_t value);
bool ReadUintvar(std::string_view data, size_t* offset, uint32_t* value);

// The capabilities this side negotiates; 0 = not named.
struct WspCapabilities {
  uint32_t clientSduSize = 0;
  uint32_t serverSduSize = 0;
};

using WspHeaderList = std::vector<std::pair<std::string, std::string>>;

// Headers as WSP header octets: each as an application header (name and value as texts).
std::string EncodeWspHeaders(const WspHeaderList& headers);

std::string WriteWspConnect(const WspCapabilities& capabilities, const WspHeaderList& headers);
struct WspConnectReply {
  uint32_t sessionId = 0;
  WspCapabilities capabilities;
};
std::optional<WspConnectReply> ReadWspConnectReply(std::string_view pdu);

std::string WriteWspGet(std::string_view uri, const WspHeaderList& headers);
std::string WriteWspPost(std::string_view uri, std::string_view contentType, const WspHeaderList& headers,
                         std::string_view body);
std::string WriteWspDisconnect(uint32_t sessionId);

struct WspReplyPdu {
  uint8_t status = 0;
  std::string contentType;
  WspHeaderList headers;  // the ones that read as text; others are left out
  std::string_view body;
};
std::optional<WspReplyPdu> ReadWspReply(std::string_view pdu);

// The HTTP status of a WSP status octet (0 for an octet no status is assigned to) and the
// reason phrase written with it.
int WspStatusToHttp(uint8_t status);
const char* HttpReasonPhrase(int status);

// The content type's name for a well-known WSP number; empty when none is assigned.
std::string_view WellKnownContentType(uint8_t number);

// A caller's request: "METHOD target HTTP/1.x", header lines, an empty line and the body.
struct HttpRequestText {
  std::string method;
  std::string target;
  WspHeaderList headers;  // without Content-Type and Content-Length, which WSP carries itself
  std::string contentType;
  std::string_view body;  // inside the text read
};
// nullopt for text without a request line, with a line that is not "Name: value" or holds a
// control byte, or a method other than GET and POST.
std::optional<HttpRequestText> ReadHttpRequestText(std::string_view text);
// The WSP request PDU of a read request (Get or Post).
std::string WriteWspRequest(const HttpRequestText& request);

// A Reply as the answer the callers read: "HTTP/1.1 <code> <reason>", the headers, a
// Content-Type and Content-Length line, an empty line and the body.
std::string WspReplyAsHttp(const WspReplyPdu& reply);
