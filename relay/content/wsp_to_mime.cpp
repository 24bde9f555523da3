// WSP content into MIME.
#include "relay/content/wsp_to_mime.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/base/debug_log.h"
#include "foundation/charset/charset_to_utf8.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/mime/content_types.h"
#include "foundation/mime/mime.h"
#include "foundation/mime/transfer_encoding.h"
#include "foundation/mime/wsp_readers.h"
#include "relay/foundation/relay_settings.h"

namespace {

using Byte = unsigned char;

constexpr size_t kContentTypeMax = 249;
constexpr size_t kHeadersMax = 16383;
constexpr size_t kLineMax = 1023;
constexpr size_t kXHeaderMax = 4095;
// Parts of one message in all its multiparts together (so that nesting cannot multiply
// them), and the depth of multiparts opened; a multipart deeper than that is written without
// its parts, as one nothing decodes before it is deeper still.
constexpr unsigned kPartsMax = 1000;
constexpr unsigned kNestingMax = 32;
constexpr size_t kTextMax = 16383;

bool WspToMimeStartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// A text value at cursor (an optional quote octet, up to its zero octet); cursor moves past.
// Every value ends up in a MIME header line, so a control octet the sender put in it becomes a
// blank: a line break in it would start a header of the sender's choosing.
std::string Text(const Byte*& cursor, const Byte* end) {
  if (cursor < end && (*cursor == 0x7F || *cursor == '"')) ++cursor;
  const Byte* start = cursor;
  while (cursor < end && *cursor != 0) ++cursor;
  std::string text(reinterpret_cast<const char*>(start), static_cast<size_t>(cursor - start));
  if (cursor < end) ++cursor;
  for (char& c : text) {
    if (static_cast<Byte>(c) < 0x20 || static_cast<Byte>(c) == 0x7F) c = ' ';
  }
  return text;
}

bool IsText(Byte octet) { return octet >= 0x20 && octet < 0x80; }

void AppendBounded(std::string* out, std::string_view text, size_t max) {
  if (out->size() >= max) return;
  out->append(text.substr(0, max - out->size()));
}

std::string Decimal(uint32_t value) { return std::to_string(value); }

std::string HttpDateOf(uint32_t seconds) {
  const time_t when = static_cast<time_t>(seconds);
  struct tm utc;
  if (gmtime_r(&when, &utc) == nullptr) return {};
  LocalTime time;
  time.year = static_cast<uint16_t>(utc.tm_year + 1900);
  time.month = static_cast<uint16_t>(utc.tm_mon + 1);
  time.day = static_cast<uint16_t>(utc.tm_mday);
  time.dayOfWeek = static_cast<uint16_t>(utc.tm_wday);
  time.hour = static_cast<uint16_t>(utc.tm_hour);
  time.minute = static_cast<uint16_t>(utc.tm_min);
  time.second = static_cast<uint16_t>(utc.tm_sec);
  return FormatHttpDate(time);
}

// The media type at cursor: a short integer, a text, or (passed over) a nested value-length.
std::string MediaType(const Byte*& cursor, const Byte* end) {
  if (cursor >= end) return {};
  if (*cursor >= 0x80) return ContentTypeFromWSPCode(*cursor++ & 0x7F);
  if (IsText(*cursor)) return Text(cursor, end);
  cursor = SkipWSPFieldValue(cursor, end);
  return {};
}

struct ContentFacts {
  std::string type;      // with parameters
  std::string media;     // the media type alone
  std::string name;
  std::string fileName;
  std::string charset;
};

// The content type of an entry's headers (quoted parameters); cursor moves past it.
ContentFacts EntryContentType(const Byte*& cursor, const Byte* end, bool formData) {
  ContentFacts facts;
  if (cursor >= end) return facts;
  if (*cursor >= 0x80) {
    facts.media = facts.type = ContentTypeFromWSPCode(*cursor++ & 0x7F);
    return facts;
  }
  const Byte* valueEnd = end;
  if (*cursor <= 0x1F) valueEnd = WSPValueLengthEnd(cursor, end);
  facts.media = MediaType(cursor, valueEnd).substr(0, kContentTypeMax);
  facts.type = facts.media;
  while (cursor < valueEnd) {
    if (IsText(*cursor)) {
      const std::string name = Text(cursor, valueEnd);
      if (cursor < valueEnd && IsText(*cursor)) {
        const std::string value = Text(cursor, valueEnd);
        if (!formData && !value.empty()) AppendBounded(&facts.type, "; " + name + "=" + value, kContentTypeMax);
      } else {
        cursor = SkipWSPFieldValue(cursor, valueEnd);
      }
      continue;
    }
    if (*cursor < 0x80) break;
    const Byte code = *cursor++;
    if (cursor >= valueEnd) break;
    const Byte* next = SkipWSPFieldValue(cursor, valueEnd);
    const bool text = IsText(*cursor);
    switch (code) {
      case 0x85:
      case 0x86:
      case 0x8A:
      case 0x97:  // name, filename and start in their later encodings
      case 0x98:
      case 0x99:
        if (text) {
          const std::string value = Text(cursor, valueEnd);
          const bool name = code == 0x85 || code == 0x97;
          const bool fileName = code == 0x86 || code == 0x98;
          const char* label = name ? "name" : fileName ? "filename" : "start";
          if (name) facts.name = value;
          if (fileName) facts.fileName = value;
          if (!formData || !(name || fileName)) {
            AppendBounded(&facts.type, std::string("; ") + label + "=\"" + value + "\"", kContentTypeMax);
          }
        }
        break;
      case 0x81: {
        const Byte* at = cursor;
        const uint32_t mib = WSPDecodeInteger(at, valueEnd);
        char name[kWSPNameSize];
        GetCharsetName(mib, name, sizeof name);
        if (strcmp(name, "unknown") != 0) {
          facts.charset = name;
          if (!formData) AppendBounded(&facts.type, std::string("; charset=") + name, kContentTypeMax);
        }
        break;
      }
      case 0x89:
        if (!formData) {
          const Byte* at = cursor;
          std::string value = *at >= 0x80 ? ContentTypeFromWSPCode(*at & 0x7F) : Text(at, valueEnd).substr(0, 199);
          AppendBounded(&facts.type, "; type=\"" + value + "\"", kContentTypeMax);
        }
        break;
      default:
        break;
    }
    cursor = next;
  }
  cursor = valueEnd;
  return facts;
}

// The header fields after the content type: Content-location, Content-ID and "X-" headers.
std::string PartHeaders(const Byte* cursor, const Byte* end, std::string* location) {
  std::string headers;
  while (cursor < end) {
    if (*cursor == 0x8E || *cursor == 0xC0) {
      const Byte code = *cursor++;
      if (cursor < end && (IsText(*cursor) || *cursor == 0x7F)) {
        std::string value = Text(cursor, end);
        std::string line = (code == 0x8E ? "Content-location: " : "Content-ID: ") + value;
        if (line.size() > kLineMax) line.resize(kLineMax);
        if (code == 0x8E && location != nullptr) *location = value.substr(0, 249);
        AppendBounded(&headers, line + "\r\n", kHeadersMax);
      } else {
        cursor = SkipWSPFieldValue(cursor, end);
      }
      continue;
    }
    if (IsText(*cursor)) {
      const std::string name = Text(cursor, end);
      const std::string value = cursor < end && IsText(*cursor) ? Text(cursor, end) : std::string();
      if (cursor < end && !IsText(*cursor) && value.empty()) cursor = SkipWSPFieldValue(cursor, end);
      if (WspToMimeStartsNoCase(name, "X-")) {
        std::string line = name + ": " + value;
        if (line.size() > kXHeaderMax) line.resize(kXHeaderMax);
        for (char& c : line) {
          if (static_cast<Byte>(c) < 0x20) c = ' ';
        }
        AppendBounded(&headers, line + "\r\n", kHeadersMax);
      }
      continue;
    }
    ++cursor;
    cursor = SkipWSPFieldValue(cursor, end);
  }
  return headers;
}

bool EndsWithLineFeed(const std::string& text) { return !text.empty() && text.back() == '\n'; }

std::string NewBoundary() {
  char text[48];
  snprintf(text, sizeof text, "---mime-boundary-%08X.%08X", GetNextRandomId(), GetNextRandomId());
  return text;
}

// What one message's decoding may still open, shared by its nested multiparts.
struct DecodeBudget {
  unsigned partsLeft = kPartsMax;
};

WspMimeEntry Decode(const Byte* entry, size_t length, std::string_view givenBoundary, bool preferEightBit,
                    bool formData, unsigned depth, DecodeBudget& budget) {
  WspMimeEntry out;
  const Byte* end = entry + length;
  const Byte* cursor = entry;
  if (cursor >= end) return out;
  const uint32_t headersLength = WSPDecodeUintvar(cursor, end);
  if (cursor >= end) return out;
  const uint32_t dataLength = WSPDecodeUintvar(cursor, end);
  if (static_cast<uint64_t>(headersLength) + dataLength > static_cast<uint64_t>(end - cursor)) {
    WriteDebugLog("WSPDecodeFile", "Corrupt WSP file");
    return out;
  }
  const Byte* headersEnd = cursor + headersLength;
  const Byte* data = headersEnd;
  const Byte* dataEnd = data + dataLength;
  out.ok = true;
  ContentFacts facts = EntryContentType(cursor, headersEnd, formData);
  std::string location;
  out.headers = PartHeaders(cursor, headersEnd, &location);
  out.contentType = facts.type;

  if (WspToMimeStartsNoCase(out.contentType, "application/vnd.wap.multipart.")) {
    out.contentType = out.contentType.substr(20);
    out.contentType[9] = '/';
    const std::string boundary = givenBoundary.empty() ? NewBoundary() : std::string(givenBoundary);
    out.contentType += "; boundary=\"" + boundary + "\"";
    const Byte* at = data;
    if (at < dataEnd) WSPDecodeUintvar(at, dataEnd);
    out.body = "--" + boundary + "\r\n";
    bool first = true;
    if (depth >= kNestingMax) at = dataEnd;
    while (budget.partsLeft > 0 && at < dataEnd) {
      --budget.partsLeft;
      const Byte* start = at;
      const uint32_t partHeaders = WSPDecodeUintvar(at, dataEnd);
      const uint32_t partData = at < dataEnd ? WSPDecodeUintvar(at, dataEnd) : 0;
      if (at > dataEnd || static_cast<uint64_t>(partHeaders) + partData > static_cast<uint64_t>(dataEnd - at)) {
        WriteDebugLog("WSPDecodeFile", "message file is corrupt");
        break;
      }
      const size_t extent = static_cast<size_t>(at - start) + partHeaders + partData;
      if (formData) {
        // A form has no nesting: the leaves of an inner multipart become files of this form,
        // where a script reading its uploads finds them.
        const Byte* typeAt = at;
        const ContentFacts inner = EntryContentType(typeAt, at + partHeaders, true);
        if (WspToMimeStartsNoCase(inner.media, "application/vnd.wap.multipart.")) {
          const std::string open = "--" + boundary + "\r\n";
          const std::string close = "--" + boundary + "--\r\n";
          const std::string leaves = Decode(start, extent, boundary, preferEightBit, formData, depth + 1, budget).body;
          if (leaves.size() > open.size() + close.size() && leaves.compare(0, open.size(), open) == 0 &&
              leaves.compare(leaves.size() - close.size(), close.size(), close) == 0) {
            if (!first) out.body += open;
            first = false;
            out.body.append(leaves, open.size(), leaves.size() - open.size() - close.size());
          }
          at = start + extent;
          continue;
        }
      }
      WspMimeEntry part = Decode(start, extent, "", preferEightBit, formData, depth + 1, budget);
      if (!first) out.body += "--" + boundary + "\r\n";
      first = false;
      if (part.ok) {
        out.body += "Content-Type: " + part.contentType + "\r\n" + part.headers + "\r\n" + part.body;
        if (formData || !EndsWithLineFeed(part.body)) out.body += "\r\n";
      }
      at = start + extent;
    }
    out.body += "--" + boundary + "--\r\n";
    return out;
  }

  std::string bytes(reinterpret_cast<const char*>(data), dataLength);
  const bool wrap = !givenBoundary.empty();
  const std::string boundary(givenBoundary);
  std::string body;
  if (wrap) body = "--" + boundary + "\r\nContent-Type: " + out.contentType + "\r\n";

  if (formData) {
    if (WspToMimeStartsNoCase(facts.media, "text/plain") && !facts.charset.empty() &&
        strcasecmp(facts.charset.c_str(), "utf-8") != 0) {
      if (strcasecmp(facts.charset.c_str(), "iso-10646-ucs-2") == 0) {
        bytes = UTF16BytesToUTF8(bytes.substr(0, kTextMax * 2), false);
      } else {
        std::string charset = facts.charset;
        std::string text = bytes.substr(0, kTextMax);
        if (ConvertCharsetToUTF8(&charset, &text)) bytes = text;
      }
    }
    std::string fileName = !facts.fileName.empty() ? facts.fileName : !facts.name.empty() ? facts.name : location;
    if (fileName.empty()) {
      char number[16];
      snprintf(number, sizeof number, "%08X", GetNextRandomId());
      fileName = number + ExtensionFromContentType(facts.media);
    }
    for (char& c : fileName) {
      if (c == '"' || static_cast<Byte>(c) < 0x20) c = '_';
    }
    out.headers += "Content-Disposition: form-data; name=\"MMSFile[]\"; filename=\"" + fileName + "\"\r\n";
    out.headers += "Content-Length: " + Decimal(static_cast<uint32_t>(bytes.size())) + "\r\n";
    if (wrap) body += out.headers + "\r\n";
    body += bytes;
    if (wrap) body += "\r\n--" + boundary + "--\r\n";
    out.body = body;
    return out;
  }

  const TransferEncoding encoding =
      ChooseTransferEncoding(bytes, preferEightBit, RelaySettings()->mm7QuotedPrintableOk);
  if (encoding == TransferEncoding::kQuotedPrintable) {
    if (WspToMimeStartsNoCase(out.contentType, "application/smil") && !RelaySettings()->mm4QuotedPrintableOk) {
      if (wrap) body += out.headers + "\r\n";
      body += InsertLineBreaksAfterTags(bytes);
    } else {
      out.headers += "Content-Transfer-Encoding: quoted-printable\r\n";
      if (wrap) body += out.headers + "\r\n";
      body += QuotedPrintableEncodeWrapped(bytes);
    }
  } else if (encoding == TransferEncoding::kBase64) {
    out.headers += "Content-Transfer-Encoding: base64\r\n";
    if (wrap) body += out.headers + "\r\n";
    const std::string encoded = Base64EncodeBuffer(bytes);
    for (size_t at = 0; at < encoded.size(); at += 76) body += encoded.substr(at, 76) + "\r\n";
  } else {
    if (wrap) body += out.headers + "\r\n";
    body += bytes;
  }
  if (wrap) {
    if (!EndsWithLineFeed(body)) body += "\r\n";
    body += "--" + boundary + "--\r\n";
  }
  out.body = body;
  return out;
}

}  // namespace

std::string WSPDecodeContentType(const unsigned char* field, const unsigned char* end) {
  std::string out;
  const Byte* cursor = field;
  if (cursor >= end) return out;
  ++cursor;  // the field octet
  if (cursor >= end) return out;
  if (*cursor >= 0x80) return ContentTypeFromWSPCode(*cursor & 0x7F);
  if (IsText(*cursor)) return Text(cursor, end);
  const Byte* valueEnd = WSPValueLengthEnd(cursor, end);
  out = MediaType(cursor, valueEnd);
  while (cursor < valueEnd) {
    const Byte code = *cursor;
    std::string parameter;
    if (code > 0x20 && code < 0x80) {
      const std::string name = Text(cursor, valueEnd);
      const std::string value = cursor < valueEnd ? Text(cursor, valueEnd) : std::string();
      parameter = "; " + name + "=" + value;
    } else if (code <= 0x20) {
      break;
    } else {
      ++cursor;
      if (cursor >= valueEnd) break;
      const Byte* next = SkipWSPFieldValue(cursor, valueEnd);
      const bool text = IsText(*cursor);
      const Byte* at = cursor;
      switch (code) {
        case 0x80: {
          const uint32_t q = WSPDecodeUintvar(at, valueEnd);
          char value[16];
          if (q <= 100) snprintf(value, sizeof value, "%02u", q > 0 ? q - 1 : 0);
          else snprintf(value, sizeof value, "%03u", q - 100);
          parameter = std::string("; Q=0.") + value;
          break;
        }
        case 0x81: {
          char name[kWSPNameSize];
          GetCharsetName(WSPDecodeInteger(at, valueEnd), name, sizeof name);
          parameter = std::string("; charset=") + name;
          break;
        }
        case 0x82:
          if (*at >= 0x80) {
            const unsigned major = (*at >> 4) & 0x07;
            const unsigned minor = *at & 0x0F;
            parameter = "; version=" + std::to_string(major) + (minor == 15 ? "" : "." + std::to_string(minor));
          } else {
            parameter = "; version=" + Text(at, valueEnd);
          }
          break;
        case 0x83: parameter = "; type=" + Decimal(WSPDecodeInteger(at, valueEnd)); break;
        case 0x85: case 0x97: parameter = "; name=" + Text(at, valueEnd); break;
        case 0x86: case 0x98: parameter = "; filename=" + Text(at, valueEnd); break;
        case 0x87: break;
        case 0x88: parameter = "; padding=" + Decimal(WSPDecodeInteger(at, valueEnd)); break;
        case 0x89:
          parameter = "; type=" + (*at >= 0x80 ? ContentTypeFromWSPCode(*at & 0x7F) : Text(at, valueEnd));
          break;
        case 0x8A: case 0x99: parameter = "; start=" + Text(at, valueEnd); break;
        case 0x8B: case 0x9A: parameter = "; start-info=" + Text(at, valueEnd); break;
        case 0x8C: case 0x9B: parameter = "; comment=" + Text(at, valueEnd); break;
        case 0x8D: case 0x9C: parameter = "; domain=" + Text(at, valueEnd); break;
        case 0x8E: parameter = "; max-age=" + Decimal(WSPDecodeInteger(at, valueEnd)); break;
        case 0x8F: case 0x9D: parameter = "; path=" + Text(at, valueEnd); break;
        case 0x90: parameter = "; secure"; break;
        case 0x91: parameter = "; SEC=" + Decimal(WSPDecodeInteger(at, valueEnd)); break;
        case 0x92: parameter = "; MAC=" + Text(at, valueEnd); break;
        case 0x93: case 0x94: case 0x95: {
          const std::string date = HttpDateOf(WSPDecodeLongInteger(at, valueEnd));
          if (!date.empty()) {
            parameter = std::string(code == 0x93 ? "; creation-date=" : code == 0x94 ? "; modification-date="
                                                                                    : "; read-date=") + date;
          }
          break;
        }
        case 0x96: parameter = "; size=" + Decimal(WSPDecodeInteger(at, valueEnd)); break;
        default:
          if (!text && *cursor < 0x80) {
            cursor = valueEnd;  // neither a short integer nor a text: the parameters end
            continue;
          }
          break;
      }
      cursor = next;
    }
    if (parameter.size() > 500) parameter.resize(500);
    out += parameter;
  }
  return out;
}

WspMimeEntry WSPDecodeFile(const unsigned char* entry, size_t length, std::string_view boundary, bool preferEightBit) {
  DecodeBudget budget;
  return Decode(entry, length, boundary, preferEightBit, false, 0, budget);
}

WspMimeEntry WSPDecodeFileToFormData(const unsigned char* entry, size_t length, std::string_view boundary) {
  DecodeBudget budget;
  return Decode(entry, length, boundary, false, true, 0, budget);
}
