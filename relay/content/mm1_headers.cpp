// MM1 request helpers and the duplicate fingerprint.
#include "relay/content/mm1_headers.h"

#include <cstring>
#include <fstream>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/mime/content_types.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/settings/relay/relay_routing_settings.h"
#include "foundation/text/text_helpers.h"
#include "platform/digest/md5.h"

namespace {

// Reads header values and recipient lists out of request text, builds and sends the empty MMS
// reply, finds a stored part's content type and computes a keyed digest of a PDU. The two header
// readers search a private copy that HeaderBlock cuts to the header block, so body text is not
// taken for a header. The functions keep no state of their own between calls; the content type
// look-up and the digest also depend on a .HDR file and a gateway setting.
constexpr size_t kMaxItemLength = 500;

// The header block of the text as its own zero-ended copy (the caller's text is never
// touched).
std::string HeaderBlock(std::string_view text) {
  // A string_view promises no terminating zero and the length function is handed only a pointer,
  // so the copy has to exist before the block is measured.
  std::string block(text);
  block.resize(GetHeaderBlockLength(block.data()));
  return block;
}

bool Mm1HeadersIsLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }

}  // namespace

std::string GetHeaderValue(std::string_view text, std::string_view name, size_t size) {
  // The name is cut to 497 characters before a missing colon is added; a name that already ends in
  // one keeps it.
  std::string key(name.substr(0, std::min<size_t>(name.size(), 497)));
  if (key.empty() || key.back() != ':') key += ':';
  const std::string block = HeaderBlock(text);
  if (block.empty() || size == 0) return {};
  const char* at = FindHeaderAtLineStart(block.c_str(), key.c_str());
  if (at == nullptr) return {};
  while (*at == ' ' || *at == '\t') ++at;
  std::string value;
  while (static_cast<unsigned char>(*at) >= 0x20 && value.size() + 1 < size) value += *at++;
  return value;
}

void ParseHeaderValueToArray(std::string_view text, std::string_view name, std::string_view prefix,
                             std::vector<std::string>* items, size_t max) {
  const std::string block = HeaderBlock(text);
  if (block.empty() || name.empty()) return;
  const std::string key(name);
  const char* search = block.c_str();
  // With the name "To:" and the prefix "TO: ", the line "To: 123;a=b, 456" gives "TO: 123" and
  // "TO: 456": the first item stops at ";", the parameter is skipped up to the comma, and the
  // second item stops at the line end.
  while (const char* at = FindAfterNoCase(search, key.c_str())) {
    search = at;
    const char* p = at;
    for (;;) {
      const char* start = p;
      while (*p != '\0' && static_cast<unsigned char>(*p) <= 0x20 && !Mm1HeadersIsLineEnd(*p)) ++p;
      std::string item;
      while (static_cast<unsigned char>(*p) > 0x20 && *p != ',' && *p != ';' && item.size() < kMaxItemLength) {
        item += *p++;
      }
      // The limit counts entries the list already held, so successive calls on one list share it.
      // Once it is reached the text is still read to its end, but nothing more is added.
      if (!item.empty() && items->size() < max) {
        items->push_back(std::string(prefix) + item);
        WriteDebugLog("ParseHeaderValueToArray", item.c_str());
      }
      if (*p == ';') {
        while (*p != ',' && !Mm1HeadersIsLineEnd(*p)) ++p;
      }
      if (*p == ',') ++p;
      while (*p == ' ' || *p == '\t') ++p;
      if (*p == '\0') break;
      // CRLF, a lone CR and a lone LF each count as one line end. When a blank follows, the loop
      // goes round again and its first step skips the indentation.
      if (*p == '\r' || *p == '\n') {
        if (*p == '\r') ++p;
        if (*p == '\n') ++p;
        if (*p != ' ' && *p != '\t') break;  // no folded continuation: the header ends
      }
      if (p == start) break;  // nothing consumed: stop rather than loop
    }
    // The next search starts behind the values just read, so a repeated header is found without
    // reading these again.
    search = p;
  }
}

// The zero Content-Length matters on a kept connection: it tells the client that the reply ends at
// the blank line.
std::string EmptyMMSResponseText(bool http11, bool keepAlive) {
  return std::string(http11 ? "HTTP/1.1" : "HTTP/1.0") + " 200 OK\r\n" +
         (keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: Close\r\n") +
         "Content-Type: application/vnd.wap.mms-message\r\nContent-Length: 0\r\n\r\n";
}

bool SendEmptyMMSResponse(int socket, void* tls, bool http11, bool keepAlive) {
  const std::string response = EmptyMMSResponseText(http11, keepAlive);
  WriteDebugLog("ThreadProcessConnection", response.c_str());
  return SendData(socket, tls, response.data(), static_cast<unsigned>(response.size()));
}

bool IsAllDigits(std::string_view text) {
  // Without this test an empty text would pass, since the loop would find nothing to refuse.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string GetMIMETypeORLIXData(std::string_view path) {
  const std::string shown(path);
  WriteDebugLog("GetMIMETypeORLIXData", shown.c_str());
  const size_t dot = path.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : path.substr(dot);
  for (const char* own : {".mms", ".wml", ".htm", ".html"}) {
    if (EqualsNoCase(extension, own)) return ContentTypeFromExtension(extension);
  }
  // Stored files name their parts with "/"; older text files may hold "\".
  std::string file(path.substr(0, std::min<size_t>(path.size(), 259)));
  for (char& c : file) {
    if (c == '\\') c = '/';
  }
  const size_t slash = file.rfind('/');
  if (slash != std::string::npos) {
    const std::string name = file.substr(slash + 1);
    const std::string folder = file.substr(0, slash);
    const size_t folderStart = folder.rfind('/');
    const std::string part = folder.substr(folderStart == std::string::npos ? 0 : folderStart + 1);
    std::ifstream header(folder + ".HDR", std::ios::binary);
    std::string line;
    constexpr std::string_view kLocation = "X-SarvoMMS-Content-Location:";
    while (std::getline(header, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > 1023) line.resize(1023);
      if (!StartsWithNoCase(line, kLocation)) continue;
      // The part reference, written with either separator, ends with ";".
      for (const char separator : {'/', '\\'}) {
        const std::string key = std::string(1, separator) + name + ";";
        const std::string withPart = part + key;
        const char* found = FindAfterNoCase(line.c_str(), withPart.c_str());
        // The reference with its folder is tried first because it is the more exact; the bare name
        // is accepted only when that fails.
        if (found == nullptr) found = FindAfterNoCase(line.c_str(), key.c_str());
        if (found == nullptr) continue;
        while (*found == ' ' || *found == '\t') ++found;
        if (*found != '\0') return found;
      }
    }
  }
  if (dot == std::string_view::npos) return "application/vnd.wap.mms-message";
  return ContentTypeFromExtension(extension);
}

// Leaving out the transaction id and what precedes it lets two submissions that differ only there
// give the same digest. For the bytes 8C 80 98 41 00 8D 90 the walk steps over 8C 80, finds 98,
// skips the text 41 00 and covers the PDU from 8D on.
std::string ComputeMMSPDUFingerprint(const unsigned char* pdu, size_t length) {
  const unsigned char* cursor = pdu;
  const unsigned char* end = pdu + length;
  const unsigned char* covered = pdu;
  while (pdu != nullptr && cursor < end) {
    const unsigned char field = *cursor;
    // Values are stepped over as a whole, so a value octet that happens to be 0x98 or 0x84 is not
    // mistaken for a field.
    if (field == 0x98) {
      const unsigned char* after = SkipWSPFieldValue(cursor + 1, end);
      if (after < end) covered = after;
      break;
    }
    if (field == 0x84) break;
    // A well-known field is one octet, an application header a text name; then the value.
    const unsigned char* value = field >= 0x80 ? cursor + 1 : SkipWSPFieldValue(cursor, end);
    const unsigned char* next = SkipWSPFieldValue(value, end);
    // A step that does not move forward ends the walk, which would otherwise never finish; the
    // whole PDU is then covered.
    if (next <= cursor) break;
    cursor = next;
  }
  const std::string key = ReadGatewaySetting(kMm1FingerprintKeySetting).text;
  // Room for 32 hex digits and the terminating zero.
  char out[33] = {};
  HmacMD5HexData(covered, static_cast<size_t>(end - covered), key.c_str(), out);
  return out;
}
