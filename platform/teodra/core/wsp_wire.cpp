// Connection-oriented WSP session PDUs and their HTTP-style text forms.
//
// Subtle: a header value's first octet says its form (0-30 a length, 31 a uintvar length,
// 32-127 a text, 128-255 a one-octet integer); a reader that skips what it does not render
// still has to honour that form, or every later header is read from the wrong offset.
#include "platform/teodra/core/wsp_wire.h"

#include <array>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

// Well-known content types, by number (WSP assigned numbers).
constexpr std::array<const char*, 0x3F> kContentTypes = {
    "*/*", "text/*", "text/html", "text/plain", "text/x-hdml", "text/x-ttml", "text/x-vCalendar",
    "text/x-vCard", "text/vnd.wap.wml", "text/vnd.wap.wmlscript", "text/vnd.wap.wta-event", "multipart/*",
    "multipart/mixed", "multipart/form-data", "multipart/byterantes", "multipart/alternative", "application/*",
    "application/java-vm", "application/x-www-form-urlencoded", "application/x-hdmlc",
    "application/vnd.wap.wmlc", "application/vnd.wap.wmlscriptc", "application/vnd.wap.wta-eventc",
    "application/vnd.wap.uaprof", "application/vnd.wap.wtls-ca-certificate",
    "application/vnd.wap.wtls-user-certificate", "application/x-x509-ca-cert", "application/x-x509-user-cert",
    "image/*", "image/gif", "image/jpeg", "image/tiff", "image/png", "image/vnd.wap.wbmp",
    "application/vnd.wap.multipart.*", "application/vnd.wap.multipart.mixed",
    "application/vnd.wap.multipart.form-data", "application/vnd.wap.multipart.byteranges",
    "application/vnd.wap.multipart.alternative", "application/xml", "text/xml", "application/vnd.wap.wbxml",
    "application/x-x968-cross-cert", "application/x-x968-ca-cert", "application/x-x968-user-cert",
    "text/vnd.wap.si", "application/vnd.wap.sic", "text/vnd.wap.sl", "application/vnd.wap.slc",
    "text/vnd.wap.co", "application/vnd.wap.coc", "application/vnd.wap.multipart.related",
    "application/vnd.wap.sia", "text/vnd.wap.connectivity-xml", "application/vnd.wap.connectivity-wbxml",
    "application/pkcs7-mime", "application/vnd.wap.hashed-certificate", "application/vnd.wap.signed-certificate",
    "application/vnd.wap.cert-response", "application/xhtml+xml", "application/wml+xml", "text/css",
    "application/vnd.wap.mms-message"};

// Well-known header field names, by number.
constexpr std::array<const char*, 0x48> kFieldNames = {
    "Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language", "Accept-Ranges", "Age", "Allow",
    "Authorization", "Cache-Control", "Connection", "Content-Base", "Content-Encoding", "Content-Language",
    "Content-Length", "Content-Location", "Content-MD5", "Content-Range", "Content-Type", "Date", "Etag",
    "Expires", "From", "Host", "If-Modified-Since", "If-Match", "If-None-Match", "If-Range",
    "If-Unmodified-Since", "Location", "Last-Modified", "Max-Forwards", "Pragma", "Proxy-Authenticate",
    "Proxy-Authorization", "Public", "Range", "Referer", "Retry-After", "Server", "Transfer-Encoding", "Upgrade",
    "User-Agent", "Vary", "Via", "Warning", "WWW-Authenticate", "Content-Disposition", "X-Wap-Application-Id",
    "X-Wap-Content-URI", "X-Wap-Initiator-URI", "Accept-Application", "Bearer-Indication", "Push-Flag", "Profile",
    "Profile-Diff", "Profile-Warning", "Expect", "TE", "Trailer", "Accept-Charset", "Accept-Encoding",
    "Cache-Control", "Content-Range", "X-Wap-Tod", "Content-ID", "Set-Cookie", "Cookie", "Encoding-Version",
    "Profile-Warning", "Content-Disposition", "X-WAP-Security", "Cache-Control"};

constexpr uint8_t kCapabilityClientSduSize = 0x00;
constexpr uint8_t kCapabilityServerSduSize = 0x01;
constexpr uint8_t kQuote = 0x7F;

bool HasControlByte(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// A Text-string: the text, a leading quote when its first octet has the high bit, and a zero.
void AppendText(std::string* out, std::string_view text) {
  if (!text.empty() && static_cast<unsigned char>(text[0]) >= 0x80) *out += static_cast<char>(kQuote);
  out->append(text.data(), text.size());
  *out += '\0';
}

// A zero-ended text at *offset (a leading quote dropped); false when no zero ends it.
bool ReadText(std::string_view data, size_t* offset, std::string* text) {
  const size_t end = data.find('\0', *offset);
  if (end == std::string_view::npos) return false;
  size_t start = *offset;
  if (start < end && (static_cast<unsigned char>(data[start]) == kQuote || data[start] == '"')) ++start;
  text->assign(data.substr(start, end - start));
  *offset = end + 1;
  return true;
}

// A value's extent at *offset by its first octet; the value's octets after any length
// prefix go to *value. False when the value runs past the end.
bool ReadValue(std::string_view data, size_t* offset, std::string_view* value, uint8_t* form) {
  if (*offset >= data.size()) return false;
  const uint8_t first = static_cast<uint8_t>(data[*offset]);
  *form = first;
  if (first <= 30 || first == 31) {
    size_t at = *offset + 1;
    uint32_t length = first;
    if (first == 31 && !ReadUintvar(data, &at, &length)) return false;
    if (length > data.size() - at) return false;
    *value = data.substr(at, length);
    *offset = at + length;
    return true;
  }
  if (first < 0x80) {
    const size_t end = data.find('\0', *offset);
    if (end == std::string_view::npos) return false;
    *value = data.substr(*offset, end - *offset);
    *offset = end + 1;
    return true;
  }
  *value = data.substr(*offset, 1);
  *offset += 1;
  return true;
}

// A multi-octet integer's value; false when it is longer than four octets.
bool IntegerOf(std::string_view octets, uint32_t* value) {
  if (octets.empty() || octets.size() > 4) return false;
  uint32_t v = 0;
  for (const char c : octets) v = (v << 8) | static_cast<uint8_t>(c);
  *value = v;
  return true;
}

// The media type of a Content-type-value; false when it cannot be read.
bool ReadContentType(std::string_view data, size_t* offset, std::string* type) {
  std::string_view value;
  uint8_t form = 0;
  if (!ReadValue(data, offset, &value, &form)) return false;
  if (form >= 0x80) {
    *type = std::string(WellKnownContentType(form & 0x7F));
    if (type->empty()) *type = "application/octet-stream";
    return true;
  }
  if (form > 31) {
    std::string text(value);
    if (!text.empty() && static_cast<unsigned char>(text[0]) == kQuote) text.erase(0, 1);
    *type = text;
    return true;
  }
  // Content-general-form: a media type (an integer or a text) and parameters, left out here.
  if (value.empty()) return false;
  const uint8_t media = static_cast<uint8_t>(value[0]);
  if (media >= 0x80) {
    *type = std::string(WellKnownContentType(media & 0x7F));
  } else if (media <= 30) {
    uint32_t number = 0;
    if (media + 1u > value.size() || !IntegerOf(value.substr(1, media), &number)) return false;
    *type = number <= 0x7F ? std::string(WellKnownContentType(static_cast<uint8_t>(number))) : std::string();
  } else {
    const size_t end = value.find('\0');
    if (end == std::string_view::npos) return false;
    *type = std::string(value.substr(0, end));
  }
  if (type->empty()) *type = "application/octet-stream";
  return true;
}

void AppendContentType(std::string* out, std::string_view type) {
  for (size_t i = 0; i < kContentTypes.size(); ++i) {
    const std::string_view known = kContentTypes[i];
    if (known.size() == type.size() && strncasecmp(known.data(), type.data(), type.size()) == 0) {
      *out += static_cast<char>(0x80 | i);
      return;
    }
  }
  AppendText(out, type);
}

// Reads the header block [offset, end) into headers (text-valued ones only).
bool ReadHeaders(std::string_view data, size_t offset, size_t end, WspHeaderList* headers) {
  const std::string_view block = data.substr(0, end);
  while (offset < end) {
    const uint8_t first = static_cast<uint8_t>(block[offset]);
    if (first == kQuote) {  // shift to another header code page and its number
      offset += 2;
      continue;
    }
    if (first >= 1 && first <= 31) {  // short-cut shift
      ++offset;
      continue;
    }
    std::string name;
    if (first >= 0x80) {
      const uint8_t number = first & 0x7F;
      name = number < kFieldNames.size() ? kFieldNames[number] : "";
      ++offset;
    } else if (!ReadText(block, &offset, &name)) {
      return false;
    }
    std::string_view value;
    uint8_t form = 0;
    if (!ReadValue(block, &offset, &value, &form)) return false;
    if (name.empty() || HasControlByte(name) || name.find(':') != std::string::npos) continue;
    std::string text;
    if (form > 31 && form < 0x80) {
      text.assign(value);
      if (!text.empty() && static_cast<unsigned char>(text[0]) == kQuote) text.erase(0, 1);
    } else if (form >= 0x80 && strcasecmp(name.c_str(), "Content-Length") != 0) {
      text = std::to_string(form & 0x7F);
    } else {
      continue;  // binary forms (dates, structured values) are not carried over
    }
    if (HasControlByte(text)) continue;
    headers->emplace_back(std::move(name), std::move(text));
  }
  return offset == end;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

void AppendUintvar(std::string* out, uint32_t value) {
  char octets[5];
  int count = 0;
  do {
    octets[count++] = static_cast<char>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  for (int i = count - 1; i >= 0; --i) *out += static_cast<char>(octets[i] | (i > 0 ? 0x80 : 0));
}

bool ReadUintvar(std::string_view data, size_t* offset, uint32_t* value) {
  uint64_t v = 0;
  for (int i = 0; i < 5; ++i) {
    if (*offset >= data.size()) return false;
    const uint8_t octet = static_cast<uint8_t>(data[(*offset)++]);
    v = (v << 7) | (octet & 0x7F);
    if ((octet & 0x80) == 0) {
      if (v > 0xFFFFFFFFu) return false;
      *value = static_cast<uint32_t>(v);
      return true;
    }
  }
  return false;
}

std::string_view WellKnownContentType(uint8_t number) {
  return number < kContentTypes.size() ? std::string_view(kContentTypes[number]) : std::string_view();
}

std::string EncodeWspHeaders(const WspHeaderList& headers) {
  std::string out;
  for (const auto& [name, value] : headers) {
    AppendText(&out, name);
    AppendText(&out, value);
  }
  return out;
}

std::string WriteWspConnect(const WspCapabilities& capabilities, const WspHeaderList& headers) {
  std::string caps;
  const auto add = [&caps](uint8_t id, uint32_t size) {
    std::string body;
    body += static_cast<char>(0x80 | id);
    AppendUintvar(&body, size);
    AppendUintvar(&caps, static_cast<uint32_t>(body.size()));
    caps += body;
  };
  if (capabilities.clientSduSize != 0) add(kCapabilityClientSduSize, capabilities.clientSduSize);
  if (capabilities.serverSduSize != 0) add(kCapabilityServerSduSize, capabilities.serverSduSize);
  const std::string head = EncodeWspHeaders(headers);
  std::string out;
  out += static_cast<char>(kWspConnect);
  out += static_cast<char>(0x10);  // version 1.0
  AppendUintvar(&out, static_cast<uint32_t>(caps.size()));
  AppendUintvar(&out, static_cast<uint32_t>(head.size()));
  return out + caps + head;
}

std::optional<WspConnectReply> ReadWspConnectReply(std::string_view pdu) {
  if (pdu.empty() || static_cast<uint8_t>(pdu[0]) != kWspConnectReply) return std::nullopt;
  size_t offset = 1;
  WspConnectReply reply;
  uint32_t capsLength = 0;
  uint32_t headersLength = 0;
  if (!ReadUintvar(pdu, &offset, &reply.sessionId) || !ReadUintvar(pdu, &offset, &capsLength) ||
      !ReadUintvar(pdu, &offset, &headersLength)) {
    return std::nullopt;
  }
  if (capsLength > pdu.size() - offset || headersLength > pdu.size() - offset - capsLength) return std::nullopt;
  const std::string_view caps = pdu.substr(offset, capsLength);
  size_t at = 0;
  while (at < caps.size()) {
    uint32_t length = 0;
    if (!ReadUintvar(caps, &at, &length) || length == 0 || length > caps.size() - at) return std::nullopt;
    const std::string_view capability = caps.substr(at, length);
    at += length;
    const uint8_t id = static_cast<uint8_t>(capability[0]);
    size_t p = 1;
    uint32_t size = 0;
    if (id == (0x80 | kCapabilityClientSduSize) && ReadUintvar(capability, &p, &size)) {
      reply.capabilities.clientSduSize = size;
    } else if (id == (0x80 | kCapabilityServerSduSize) && ReadUintvar(capability, &p, &size)) {
      reply.capabilities.serverSduSize = size;
    }
  }
  return reply;
}

std::string WriteWspGet(std::string_view uri, const WspHeaderList& headers) {
  std::string out;
  out += static_cast<char>(kWspGet);
  AppendUintvar(&out, static_cast<uint32_t>(uri.size()));
  out.append(uri.data(), uri.size());
  return out + EncodeWspHeaders(headers);
}

std::string WriteWspPost(std::string_view uri, std::string_view contentType, const WspHeaderList& headers,
                         std::string_view body) {
  std::string head;
  AppendContentType(&head, contentType.empty() ? std::string_view("application/octet-stream") : contentType);
  head += EncodeWspHeaders(headers);
  std::string out;
  out.reserve(16 + uri.size() + head.size() + body.size());
  out += static_cast<char>(kWspPost);
  AppendUintvar(&out, static_cast<uint32_t>(uri.size()));
  AppendUintvar(&out, static_cast<uint32_t>(head.size()));
  out.append(uri.data(), uri.size());
  out += head;
  out.append(body.data(), body.size());
  return out;
}

std::string WriteWspDisconnect(uint32_t sessionId) {
  std::string out;
  out += static_cast<char>(kWspDisconnect);
  AppendUintvar(&out, sessionId);
  return out;
}

std::optional<WspReplyPdu> ReadWspReply(std::string_view pdu) {
  if (pdu.size() < 2 || static_cast<uint8_t>(pdu[0]) != kWspReply) return std::nullopt;
  WspReplyPdu reply;
  reply.status = static_cast<uint8_t>(pdu[1]);
  size_t offset = 2;
  uint32_t headersLength = 0;
  if (!ReadUintvar(pdu, &offset, &headersLength) || headersLength > pdu.size() - offset) return std::nullopt;
  const size_t headersEnd = offset + headersLength;
  if (headersLength > 0) {
    const std::string_view block = pdu.substr(0, headersEnd);
    if (!ReadContentType(block, &offset, &reply.contentType) || offset > headersEnd) return std::nullopt;
    if (HasControlByte(reply.contentType)) reply.contentType.clear();
    if (!ReadHeaders(pdu, offset, headersEnd, &reply.headers)) return std::nullopt;
  }
  reply.body = pdu.substr(headersEnd);
  return reply;
}

int WspStatusToHttp(uint8_t status) {
  const int high = status >> 4;
  const int low = status & 0x0F;
  switch (high) {
    case 1:
      return low <= 1 ? 100 + low : 0;
    case 2:
      return low <= 6 ? 200 + low : 0;
    case 3:
      return low <= 7 ? 300 + low : 0;
    case 4:
      return 400 + low;
    case 5:
      return low <= 1 ? 416 + low : 0;
    case 6:
      return low <= 5 ? 500 + low : 0;
    default:
      return 0;
  }
}

const char* HttpReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

std::optional<HttpRequestText> ReadHttpRequestText(std::string_view text) {
  const size_t headEnd = text.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return std::nullopt;
  HttpRequestText request;
  request.body = text.substr(headEnd + 4);
  std::string_view head = text.substr(0, headEnd + 2);
  size_t lineEnd = head.find("\r\n");
  const std::string_view first = head.substr(0, lineEnd);
  const size_t blank = first.find(' ');
  const size_t secondBlank = blank == std::string_view::npos ? blank : first.find(' ', blank + 1);
  if (secondBlank == std::string_view::npos || HasControlByte(first)) return std::nullopt;
  request.method = std::string(first.substr(0, blank));
  request.target = std::string(first.substr(blank + 1, secondBlank - blank - 1));
  if ((request.method != "GET" && request.method != "POST") || request.target.empty()) return std::nullopt;
  head.remove_prefix(lineEnd + 2);
  while (!head.empty()) {
    lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    head.remove_prefix(lineEnd + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || HasControlByte(line)) return std::nullopt;
    const std::string name(TrimBlanks(line.substr(0, colon)));
    const std::string value(TrimBlanks(line.substr(colon + 1)));
    if (strcasecmp(name.c_str(), "Content-Type") == 0) {
      request.contentType = value;
    } else if (strcasecmp(name.c_str(), "Content-Length") != 0) {
      request.headers.emplace_back(name, value);
    }
  }
  return request;
}

std::string WriteWspRequest(const HttpRequestText& request) {
  if (request.method == "POST") return WriteWspPost(request.target, request.contentType, request.headers, request.body);
  return WriteWspGet(request.target, request.headers);
}

std::string WspReplyAsHttp(const WspReplyPdu& reply) {
  int status = WspStatusToHttp(reply.status);
  if (status == 0) status = 502;  // a status octet with no meaning: the gateway failed
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + HttpReasonPhrase(status) + "\r\n";
  for (const auto& [name, value] : reply.headers) {
    if (strcasecmp(name.c_str(), "Content-Type") == 0 || strcasecmp(name.c_str(), "Content-Length") == 0) continue;
    out += name + ": " + value + "\r\n";
  }
  if (!reply.contentType.empty()) out += "Content-Type: " + reply.contentType + "\r\n";
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
  out.append(reply.body.data(), reply.body.size());
  return out;
}
