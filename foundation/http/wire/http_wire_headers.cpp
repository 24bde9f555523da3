// Finding things in a received HTTP message: the end of the header block, header values,
// the status code, Basic credentials, and a byte search that passes zero bytes.
//
// Subtle: header look-ups stay inside the header block and start at a line break, so a body
// line that looks like a header ("Authorization: ..." in posted text), or a name hidden
// behind a control byte inside another header's value, is never taken for one.
#include <cstring>

#include "foundation/http/wire/http_wire.h"
#include "foundation/http/wire/http_wire_internal.h"
#include "foundation/mime/mime.h"
#include "foundation/text/text_helpers.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20; }
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The blank-line rule shared by GetHeaderBlockLength, FindHeaderEnd and HeaderBlockEnd:
// the offset just after the header block, or 0 when it has not ended. *loneCr gets the
// offset of a lone CR that ends it (to be rewritten to LF), or -1.
unsigned ScanHeaderBlock(const char* buffer, long* loneCr) {
  *loneCr = -1;
  for (const char* lf = strchr(buffer, '\n'); lf != nullptr; lf = strchr(lf + 1, '\n')) {
    const char* line = lf + 1;
    const char* p = line;
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    if (*p == '\n') return static_cast<unsigned>(p + 1 - buffer);
    if (line[0] == '\r' && line[1] != '\n' && line[1] != '\0') {
      *loneCr = line - buffer;
      return static_cast<unsigned>(line + 1 - buffer);
    }
  }
  return 0;
}

}  // namespace

namespace http_wire {

unsigned HeaderLengthWithin(const char* buffer, unsigned length, unsigned from) {
  for (unsigned i = from; i + 1 < length; ++i) {
    if (buffer[i] != '\n') continue;
    if (buffer[i + 1] == '\n') return i + 2;
    if (buffer[i + 1] == '\r' && i + 2 < length && buffer[i + 2] == '\n') return i + 3;
  }
  return 0;
}

unsigned HeaderBlockEnd(const char* buffer) {
  long loneCr = -1;
  const unsigned end = ScanHeaderBlock(buffer, &loneCr);
  return end != 0 ? end : static_cast<unsigned>(strlen(buffer));
}

const char* FindHeaderInBlock(const char* buffer, const char* name) {
  if (buffer == nullptr || name == nullptr || *name == '\0') return nullptr;
  const unsigned blockEnd = HeaderBlockEnd(buffer);
  const size_t nameLength = strlen(name);
  // Real line starts only (the block's start and after each CR or LF): a name after some
  // other control byte inside a value is text. Each line's end is found with memchr, as a
  // request's headers are looked through for several names.
  const char* const end = buffer + blockEnd;
  for (const char* at = buffer; at < end;) {
    if (nameLength > static_cast<size_t>(end - at)) return nullptr;
    if (StartsWithNoCase(std::string_view(at, nameLength), name)) return at + nameLength;
    const auto* lf = static_cast<const char*>(memchr(at, '\n', static_cast<size_t>(end - at)));
    const char* lineEnd = lf != nullptr ? lf : end;
    const auto* cr = static_cast<const char*>(memchr(at, '\r', static_cast<size_t>(lineEnd - at)));
    if (cr != nullptr) lineEnd = cr;
    at = lineEnd + 1;
  }
  return nullptr;
}

bool IsChunkedMessage(const char* buffer) {
  char value[256];
  if (!GetHttpHeaderValue(buffer, "Transfer-encoding:", value, sizeof(value))) return false;
  return FindNoCase(value, "chunked") != nullptr;
}

}  // namespace http_wire

using namespace http_wire;

unsigned GetHttpHeaderLength(const char* buffer) {
  if (buffer == nullptr) return 0;
  return HeaderLengthWithin(buffer, static_cast<unsigned>(strlen(buffer)));
}

unsigned GetHeaderBlockLength(char* buffer) {
  if (buffer == nullptr) return 0;
  long loneCr = -1;
  const unsigned end = ScanHeaderBlock(buffer, &loneCr);
  if (end == 0) return static_cast<unsigned>(strlen(buffer));
  if (loneCr >= 0) buffer[loneCr] = '\n';
  return end;
}

char* FindHeaderEnd(char* buffer) {
  if (buffer == nullptr) return nullptr;
  long loneCr = -1;
  const unsigned end = ScanHeaderBlock(buffer, &loneCr);
  if (end == 0) return nullptr;
  if (loneCr >= 0) buffer[loneCr] = '\n';
  return buffer + end;
}

uint64_t GetContentLength(const char* buffer) {
  const char* value = FindHeaderInBlock(buffer, "Content-Length:");
  if (value == nullptr) return 0;
  while (IsBlank(*value)) ++value;
  uint64_t length = 0;
  for (; *value >= '0' && *value <= '9'; ++value) {
    const unsigned digit = static_cast<unsigned>(*value - '0');
    if (length > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    length = length * 10 + digit;
  }
  return length;
}

namespace {

// Reads one "Content-Length" value (numbers separated by commas, blanks around them) into
// *agreed, which every number must equal once *seen; false for anything else.
bool ReadContentLengthValue(const char* at, const char* end, bool* seen, uint64_t* agreed) {
  for (;;) {
    while (at < end && IsBlank(*at)) ++at;
    if (at >= end || *at < '0' || *at > '9') return false;
    uint64_t length = 0;
    for (; at < end && *at >= '0' && *at <= '9'; ++at) {
      const unsigned digit = static_cast<unsigned>(*at - '0');
      if (length > (UINT64_MAX - digit) / 10) return false;
      length = length * 10 + digit;
    }
    if (*seen && length != *agreed) return false;
    *seen = true;
    *agreed = length;
    while (at < end && IsBlank(*at)) ++at;
    if (at >= end) return true;
    if (*at != ',') return false;
    ++at;
  }
}

}  // namespace

bool HttpContentLengthValid(const char* buffer) {
  if (buffer == nullptr || IsChunkedMessage(buffer)) return true;
  constexpr std::string_view kName = "Content-Length:";
  const char* const blockEnd = buffer + HeaderBlockEnd(buffer);
  bool seen = false;
  uint64_t agreed = 0;
  for (const char* line = buffer; line < blockEnd;) {
    const auto* lf = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(blockEnd - line)));
    const char* next = lf != nullptr ? lf + 1 : blockEnd;
    const char* end = lf != nullptr ? lf : blockEnd;
    if (end > line && end[-1] == '\r') --end;
    if (static_cast<size_t>(end - line) >= kName.size() &&
        StartsWithNoCase(std::string_view(line, kName.size()), kName) &&
        !ReadContentLengthValue(line + kName.size(), end, &seen, &agreed)) {
      return false;
    }
    line = next;
  }
  return true;
}

bool GetHttpHeaderValue(const char* buffer, const char* name, char* out, unsigned size) {
  if (out != nullptr && size > 0) out[0] = '\0';
  const char* value = FindHeaderInBlock(buffer, name);
  if (value == nullptr) return false;
  if (out == nullptr || size == 0) return true;
  while (IsBlank(*value)) ++value;
  unsigned copied = 0;
  while (copied + 1 < size && !IsControl(value[copied])) {
    out[copied] = value[copied];
    ++copied;
  }
  out[copied] = '\0';
  return true;
}

unsigned GetHttpStatusCode(const char* buffer, const char* end) {
  if (buffer == nullptr) return 0;
  if (end == nullptr) end = buffer + strlen(buffer);
  const char* p = buffer;
  while (p < end && IsBlank(*p)) ++p;
  if (end - p < 5 || memcmp(p, "HTTP/", 5) != 0) return 0;
  // The version, then the blank run before the code; both on the status line.
  while (p < end && !IsBlankOrControl(*p)) ++p;
  if (p >= end || !IsBlank(*p)) return 0;
  while (p < end && IsBlank(*p)) ++p;
  unsigned code = 0;
  for (unsigned digits = 0; p < end && *p >= '0' && *p <= '9'; ++p, ++digits) {
    if (digits == 9) return 0;  // no status has that many digits
    code = code * 10 + static_cast<unsigned>(*p - '0');
  }
  return code;
}

const char* FindHeaderAtLineStart(const char* buffer, const char* name) {
  if (buffer == nullptr || name == nullptr || *name == '\0') return nullptr;
  const size_t nameLength = strlen(name);
  for (const char* p = buffer; *p != '\0'; ++p) {
    if (p != buffer && !IsControl(p[-1])) continue;
    // StartsWithNoCase over the rest of the text stops at its zero byte.
    if (strnlen(p, nameLength) < nameLength) return nullptr;
    if (StartsWithNoCase(std::string_view(p, nameLength), name)) return p + nameLength;
  }
  return nullptr;
}

char* FindHeaderAtLineStart(char* buffer, const char* name) {
  return const_cast<char*>(FindHeaderAtLineStart(static_cast<const char*>(buffer), name));
}

void GetBasicAuthCredentials(const char* request, std::string* user, std::string* password) {
  if (user != nullptr) user->clear();
  if (password != nullptr) password->clear();
  const char* value = FindHeaderInBlock(request, "Authorization:");
  if (value == nullptr) return;
  while (IsBlank(*value)) ++value;
  if (!StartsWithNoCase(std::string_view(value, strnlen(value, 5)), "Basic")) return;
  value += 5;
  while (IsBlank(*value)) ++value;
  std::string encoded;
  for (unsigned i = 0; i < 250 && !IsControl(value[i]); ++i) encoded.push_back(value[i]);
  const std::string decoded = Base64DecodeString(encoded);
  const size_t colon = decoded.find(':');
  if (user != nullptr) *user = decoded.substr(0, colon);
  if (password != nullptr && colon != std::string::npos) *password = decoded.substr(colon + 1);
}

void GetUserAgentHeader(const char* request, char* out) {
  GetHttpHeaderValue(request, "User-agent:", out, kHttpShortHeaderSize);
}

void GetHostHeader(const char* request, char* out) {
  if (out == nullptr) return;
  GetHttpHeaderValue(request, "Host:", out, kHttpShortHeaderSize);
  CutAtBlank(out);
  // The host goes back out in a Location header: DEL is a control byte too.
  char* del = std::strchr(out, '\x7F');
  if (del != nullptr) *del = '\0';
}

const char* FindBytes(const char* buffer, const char* text, unsigned length) {
  if (buffer == nullptr || text == nullptr) return nullptr;
  const size_t textLength = strlen(text);
  if (textLength == 0 || textLength > length) return nullptr;
  const void* found = memmem(buffer, length, text, textLength);
  return static_cast<const char*>(found);
}

char* FindBytes(char* buffer, const char* text, unsigned length) {
  return const_cast<char*>(FindBytes(static_cast<const char*>(buffer), text, length));
}
