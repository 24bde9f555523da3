// Reading and writing the bytes of ICAP header enrichment.
//
// Subtle: an ICAP answer holds two header blocks, its own and the encapsulated HTTP one; the
// Encapsulated header gives the offset of whatever follows the HTTP block, so the message
// is complete once its own block plus that offset (and a chunked body, if one is announced)
// have arrived.
#include "relay/content/icap_codec.h"

#include <cstdio>
#include <cstring>

#include "foundation/http/wire/http_wire.h"
#include "foundation/text/text_helpers.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The Encapsulated header of the message's own header block (at most size - 1 characters).
std::string EncapsulatedValue(const char* buffer, unsigned size) {
  std::string value(size, '\0');
  GetHttpHeaderValue(buffer, "Encapsulated:", value.data(), size);
  value.resize(strlen(value.c_str()));
  return value;
}

// The byte at i, or 0 past the data (the debug text shows three bytes from a position).
unsigned char ByteAt(const char* buffer, unsigned held, unsigned i) {
  return i < held ? static_cast<unsigned char>(buffer[i]) : 0;
}

void Note(std::string* note, const char* text) {
  if (note != nullptr) *note = text;
}

}  // namespace

bool IsICAPMessage(const char* text) {
  if (text == nullptr) return false;
  while (IsBlank(*text)) ++text;
  return StartsWithNoCase(std::string_view(text, strnlen(text, 5)), "ICAP/");
}

unsigned GetICAPStatusCode(const char* text, const char* end) {
  if (text == nullptr) return 0;
  if (end == nullptr) end = text + strlen(text);
  const char* p = text;
  while (p < end && IsBlank(*p)) ++p;
  if (end - p < 5 || !StartsWithNoCase(std::string_view(p, 5), "ICAP/")) return 0;
  while (p < end && static_cast<unsigned char>(*p) >= '!') ++p;
  while (p < end && *p == ' ') ++p;
  unsigned code = 0;
  bool digits = false;
  for (; p < end && IsDigit(*p); ++p) {
    digits = true;
    code = code * 10 + static_cast<unsigned>(*p - '0');
    if (code > 65535) code = 65535;  // saturate: a wrapped value could read as 200
  }
  return digits ? code : 0;
}

unsigned GetICAPMessageLength(const char* buffer, unsigned held) {
  if (buffer == nullptr) return 0;
  const unsigned header = GetHttpHeaderLength(buffer);
  if (header == 0 || header > held) return 0;
  if (!IsICAPMessage(buffer)) return header;
  const std::string encapsulated = EncapsulatedValue(buffer, 500);
  const char* body = FindAfterNoCase(encapsulated.c_str(), "-body=");
  if (body == nullptr) return header;
  while (IsBlank(*body)) ++body;
  if (!IsDigit(*body) || *body == '0') return header;
  uint64_t offset = 0;
  for (; IsDigit(*body); ++body) {
    offset = offset * 10 + static_cast<unsigned>(*body - '0');
    if (offset > UINT32_MAX) return 0;  // never arrives; the idle limit ends the wait
  }
  const uint64_t total = header + offset;
  if (total > held) return 0;
  return static_cast<unsigned>(total);
}

unsigned HttpChunkComplete1(const char* buffer, unsigned held, bool* error, std::string* note) {
  bool failed = false;
  char text[120];
  unsigned p = GetICAPMessageLength(buffer, held);
  if (p == 0) {
    if (error != nullptr) *error = false;
    return 0;
  }
  while (p < held) {
    while (p < held && buffer[p] != '\0' && static_cast<unsigned char>(buffer[p]) <= ' ') ++p;
    if (p >= held) break;
    if (HexValue(buffer[p]) < 0) {
      snprintf(text, sizeof text, "HttpChunkComplete1:  Invalid character in chunked length field:  %02X %02X %02X",
               ByteAt(buffer, held, p), ByteAt(buffer, held, p + 1), ByteAt(buffer, held, p + 2));
      Note(note, text);
      failed = true;
      break;
    }
    uint64_t size = 0;
    for (int digit; p < held && (digit = HexValue(buffer[p])) >= 0; ++p) {
      size = size * 16 + static_cast<unsigned>(digit);
      if (size > UINT32_MAX) size = UINT64_MAX / 32;  // larger than any buffer; stays large
    }
    while (p < held && buffer[p] != '\n') ++p;  // chunk extensions are ignored
    if (p >= held) break;
    ++p;
    if (size == 0) break;
    if (size >= held - p) {
      p = held;  // the chunk's data has not all arrived
      break;
    }
    p += static_cast<unsigned>(size);
    if (buffer[p] != '\r') {
      snprintf(text, sizeof text, "HttpChunkComplete1:  Expected 0D, got %02X", ByteAt(buffer, held, p));
      Note(note, text);
      failed = true;
      break;
    }
    if (p + 1 >= held) {
      p = held;
      break;
    }
    if (buffer[p + 1] != '\n') {
      snprintf(text, sizeof text, "HttpChunkComplete1:  Expected 0A, got %02X", ByteAt(buffer, held, p + 1));
      Note(note, text);
      failed = true;
      break;
    }
    p += 2;
  }
  if (error != nullptr) *error = failed;
  if (failed) {
    if (note != nullptr && note->empty()) *note = "HttpChunkComplete1:  Invalid length in chunked HTTP response";
    return held;
  }
  if (p + 1 < held && buffer[p] == '\r' && buffer[p + 1] == '\n') {
    snprintf(text, sizeof text, "HttpChunkComplete1:  Complete with %u bytes", p + 2);
    Note(note, text);
    return p + 2;
  }
  return 0;
}

unsigned IsIcapResponseComplete(char* buffer, unsigned held, std::string* note) {
  if (buffer == nullptr) return 0;
  buffer[held] = '\0';
  const unsigned length = GetICAPMessageLength(buffer, held);
  if (length == 0) return 0;
  bool error = false;
  if (IsICAPMessage(buffer)) {
    const std::string encapsulated = EncapsulatedValue(buffer, 500);
    if (FindNoCase(encapsulated.c_str(), "req-body=") != nullptr ||
        FindNoCase(encapsulated.c_str(), "res-body=") != nullptr) {
      return HttpChunkComplete1(buffer, held, &error, note);
    }
    return length;
  }
  char transfer[200];
  GetHttpHeaderValue(buffer, "Transfer-encoding:", transfer, sizeof transfer);
  if (FindNoCase(transfer, "chunked") != nullptr) return HttpChunkComplete1(buffer, held, &error, note);
  const uint64_t total = length + GetContentLength(buffer);
  return total <= held ? static_cast<unsigned>(total) : 0;
}

std::string_view IcapServerAuthority(std::string_view server) { return server.substr(0, server.find('/')); }

std::string BuildIcapRequest(std::string_view server, std::string_view httpDate, std::string_view headerBlock,
                             std::string_view clientAddress) {
  // "host[:port]" names the server's default service; "host[:port]/service" a named one
  // (c-icap, for one, has no default service).
  const std::string_view authority = IcapServerAuthority(server);
  std::string request;
  request.reserve(headerBlock.size() + 512);
  request.append("REQMOD icap://").append(server);
  request.append(authority.size() == server.size() ? "/ ICAP/1.0\r\n" : " ICAP/1.0\r\n");
  request.append("Host: ").append(authority).append("\r\n");
  request.append("Date: ").append(httpDate).append("\r\n");
  request.append("Encapsulated: req-hdr=0, null-body=").append(std::to_string(headerBlock.size())).append("\r\n");
  request.append("X-Client-IP: ");
  for (char c : clientAddress) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) request.push_back(c);  // one header line
  }
  request.append("\r\n");
  request.append("Allow: 204\r\n\r\n");
  request.append(headerBlock);
  return request;
}

IcapOutcome ReadIcapAnswer(const char* answer, unsigned length) {
  IcapOutcome outcome;
  if (answer == nullptr || length == 0) return outcome;
  outcome.status = GetICAPStatusCode(answer, answer + length);
  if (outcome.status == 0) return outcome;
  if (outcome.status == 204) {
    outcome.kind = IcapOutcome::kUnmodified;
    return outcome;
  }
  if (outcome.status != 200) {
    outcome.kind = IcapOutcome::kRefused;
    return outcome;
  }
  outcome.kind = IcapOutcome::kUnusable;
  // The answer may hold zero bytes in a body; the header blocks are text before them.
  const std::string text(answer, strnlen(answer, length));
  const std::string encapsulated = EncapsulatedValue(text.c_str(), 2048);
  if (encapsulated.find("req-hdr=0") == std::string::npos) return outcome;
  const unsigned icapHeader = GetHttpHeaderLength(text.c_str());
  if (icapHeader == 0) return outcome;
  const unsigned httpHeader = GetHttpHeaderLength(text.c_str() + icapHeader);
  if (httpHeader == 0) return outcome;
  outcome.kind = IcapOutcome::kModified;
  outcome.headerBlock = text.substr(icapHeader, httpHeader);
  return outcome;
}

unsigned RemoveHeaderLines(char* buffer, unsigned* headerLength, unsigned* total, std::string_view name) {
  if (buffer == nullptr || name.empty() || *headerLength == 0 || *headerLength > *total) return 0;
  unsigned removed = 0;
  // Header lines start after the request line; the block's last line is the empty one.
  unsigned line = 0;
  while (line < *headerLength && buffer[line] != '\n') ++line;
  ++line;
  while (line < *headerLength) {
    unsigned end = line;
    while (end < *headerLength && buffer[end] != '\n') ++end;
    if (end < *headerLength) ++end;
    const std::string_view text(buffer + line, end - line);
    const bool named = text.size() > name.size() && StartsWithNoCase(text, name) && text[name.size()] == ':';
    if (!named) {
      line = end;
      continue;
    }
    // Folded continuation lines belong to the removed header.
    while (end < *headerLength && IsBlank(buffer[end])) {
      while (end < *headerLength && buffer[end] != '\n') ++end;
      if (end < *headerLength) ++end;
    }
    const unsigned cut = end - line;
    memmove(buffer + line, buffer + end, *total - end);
    *headerLength -= cut;
    *total -= cut;
    buffer[*total] = '\0';
    ++removed;
  }
  return removed;
}
