// WSP push header encoding.
#include "gateway/wap/wsp_push_headers.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "foundation/base/settings_source.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/mime/wsp_writers.h"
#include "gateway/wap/wap_settings.h"
#include "platform/clock/clock.h"

namespace {

using Bytes = std::vector<unsigned char>;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool WspPushHeadersIsDigit(char c) { return c >= '0' && c <= '9'; }
bool WspPushHeadersIsHex(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }
unsigned WspPushHeadersHexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>(tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view SkipBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return text.substr(i);
}

// The WSP writers append at a position in a raw buffer; this runs one into a vector.
template <typename Writer>
void AppendWsp(Bytes& output, Writer writer) {
  unsigned char bytes[8];
  uint32_t length = 0;
  writer(bytes, length);
  output.insert(output.end(), bytes, bytes + length);
}

void WspPushHeadersAppendUintvar(Bytes& output, uint32_t value) {
  AppendWsp(output, [value](unsigned char* b, uint32_t& p) { WSPEncodeUintvar(value, b, p); });
}
void AppendLongInteger(Bytes& output, uint32_t value) {
  AppendWsp(output, [value](unsigned char* b, uint32_t& p) { WSPEncodeLongInteger(value, b, p); });
}

void WspPushHeadersAppendText(Bytes& output, std::string_view text) {
  output.insert(output.end(), text.begin(), text.end());
  output.push_back(0);
}

// A Value-length: one octet up to 30, else 0x1F and a uintvar.
void AppendValueLength(Bytes& output, size_t length) {
  if (length <= 30) {
    output.push_back(static_cast<unsigned char>(length));
  } else {
    output.push_back(0x1F);
    WspPushHeadersAppendUintvar(output, static_cast<uint32_t>(length));
  }
}

// Reads decimal digits; saturates rather than wrapping on absurd lengths.
uint64_t ReadDecimal(std::string_view text, size_t& i) {
  uint64_t value = 0;
  while (i < text.size() && WspPushHeadersIsDigit(text[i])) {
    if (value < 0xFFFFFFFFFULL) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    ++i;
  }
  return value;
}

void AppendDate(Bytes& output, unsigned char field, std::string_view value) {
  const std::string text(value);
  LocalTime utc;
  ParseHttpDate(text.c_str(), &utc);  // its record is used valid or not, as handsets expect a date
  const FileTime fileTime = UtcTimeToFileTime(utc);
  const time_t seconds = FileTimeToPosixTime(fileTime);
  if (seconds < 0 || static_cast<uint64_t>(seconds) > 0xFFFFFFFFULL) return;
  output.push_back(field);
  AppendLongInteger(output, static_cast<uint32_t>(seconds));
}

void AppendBasicChallenge(Bytes& output, unsigned char field, std::string_view value) {
  if (!StartsNoCase(value, "Basic")) return;
  std::string_view rest = SkipBlanks(value.substr(5));
  std::string_view realm = rest;
  if (StartsNoCase(rest, "Realm=")) {
    rest.remove_prefix(6);
    if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) rest.remove_prefix(1);
    const size_t end = rest.find_first_of("\"'");
    realm = rest.substr(0, end);
    if (realm.size() > 249) realm = realm.substr(0, 249);
  }
  output.push_back(field);
  AppendValueLength(output, realm.size() + 2);
  output.push_back(0x80);
  WspPushHeadersAppendText(output, realm);
}

void AppendContentRange(Bytes& output, std::string_view value, unsigned versionMinor) {
  if (!StartsNoCase(value, "bytes")) return;
  std::string_view rest = SkipBlanks(value.substr(5));
  if (rest.empty() || !WspPushHeadersIsDigit(rest[0])) return;
  size_t i = 0;
  const uint64_t first = ReadDecimal(rest, i);
  while (i < rest.size() && rest[i] != '/') {
    if (static_cast<unsigned char>(rest[i]) < 0x20) return;
    ++i;
  }
  if (i + 1 >= rest.size()) return;
  ++i;
  if (!WspPushHeadersIsDigit(rest[i]) && rest[i] != '*') return;
  if (first > 0xFFFFFFFFULL) return;
  Bytes range;
  WspPushHeadersAppendUintvar(range, static_cast<uint32_t>(first));
  if (rest[i] == '*') {
    range.push_back(0x80);
  } else {
    const uint64_t total = ReadDecimal(rest, i);
    if (total > 0xFFFFFFFFULL) return;
    WspPushHeadersAppendUintvar(range, static_cast<uint32_t>(total));
  }
  output.push_back(versionMinor <= 2 ? 0x90 : 0xBE);
  output.push_back(static_cast<unsigned char>(range.size()));
  output.insert(output.end(), range.begin(), range.end());
}

// "Name: value" as the name and the value (after blanks) as two texts.
void AppendApplicationHeader(Bytes& output, std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  WspPushHeadersAppendText(output, line.substr(0, colon));
  WspPushHeadersAppendText(output, SkipBlanks(line.substr(colon + 1)));
}

bool AllHexDigits(std::string_view line) {
  if (line.empty()) return false;
  for (char c : line) {
    if (!WspPushHeadersIsHex(c)) return false;
  }
  return true;
}

void EncodeLine(std::string_view line, Bytes& output, unsigned versionMinor) {
  enum class Kind {
    kWwwAuth, kProxyAuth, kDate, kExpires, kIfModified, kCacheControl, kPragma, kContentBase, kLastModified,
    kETag, kReferer, kLocation, kContentRange, kAcceptRanges, kSetCookie, kContentUri, kInitiatorUri,
    kApplicationId, kPushFlag, kContentType
  };
  struct Row {
    const char* name;
    Kind kind;
  };
  static constexpr Row kRows[] = {
      {"WWW-Authenticate:", Kind::kWwwAuth},       {"Proxy-Authenticate:", Kind::kProxyAuth},
      {"Date:", Kind::kDate},                      {"Expires:", Kind::kExpires},
      {"If-Modified-Since:", Kind::kIfModified},   {"Cache-Control:", Kind::kCacheControl},
      {"Pragma:", Kind::kPragma},                  {"Content-base:", Kind::kContentBase},
      {"Last-modified:", Kind::kLastModified},     {"ETag:", Kind::kETag},
      {"Referer:", Kind::kReferer},                {"Location:", Kind::kLocation},
      {"Content-Range:", Kind::kContentRange},     {"Accept-ranges:", Kind::kAcceptRanges},
      {"Set-Cookie:", Kind::kSetCookie},           {"X-WAP-Content-URI:", Kind::kContentUri},
      {"X-Wap-Initiator-URI:", Kind::kInitiatorUri}, {"X-WAP-Application-ID:", Kind::kApplicationId},
      {"Push-flag:", Kind::kPushFlag},             {"Content-Type:", Kind::kContentType},
  };
  for (const Row& row : kRows) {
    if (!StartsNoCase(line, row.name)) continue;
    const std::string_view value = SkipBlanks(line.substr(strlen(row.name)));
    switch (row.kind) {
      case Kind::kWwwAuth: AppendBasicChallenge(output, 0xAD, value); break;
      case Kind::kProxyAuth: AppendBasicChallenge(output, 0xA0, value); break;
      case Kind::kDate: AppendDate(output, 0x92, value); break;
      case Kind::kExpires: AppendDate(output, 0x94, value); break;
      case Kind::kIfModified: AppendDate(output, 0x97, value); break;
      case Kind::kLastModified: AppendDate(output, 0x9D, value); break;
      case Kind::kCacheControl: WSPEncodeCacheControl(std::string(value).c_str(), output); break;
      case Kind::kPragma:
        if (StartsNoCase(value, "No-Cache")) output.insert(output.end(), {0x9F, 0x80});
        break;
      case Kind::kContentBase: output.push_back(0x8A); WspPushHeadersAppendText(output, value); break;
      case Kind::kETag: output.push_back(0x93); WspPushHeadersAppendText(output, value); break;
      case Kind::kReferer: output.push_back(0xA4); WspPushHeadersAppendText(output, value); break;
      case Kind::kLocation: output.push_back(0x9C); WspPushHeadersAppendText(output, value); break;
      case Kind::kContentRange: AppendContentRange(output, value, versionMinor); break;
      case Kind::kAcceptRanges:
        if (StartsNoCase(value, "bytes")) output.insert(output.end(), {0x84, 0x81});
        break;
      case Kind::kSetCookie: AppendApplicationHeader(output, line); break;
      case Kind::kContentUri: output.push_back(0xB0); WspPushHeadersAppendText(output, value); break;
      case Kind::kInitiatorUri: output.push_back(0xB1); WspPushHeadersAppendText(output, value); break;
      case Kind::kApplicationId: WSPEncodeApplicationId(std::string(value).c_str(), 0xAF, output); break;
      case Kind::kPushFlag: {
        size_t i = 0;
        const uint64_t flag = ReadDecimal(value, i);
        output.push_back(0xB4);
        output.push_back(static_cast<unsigned char>((flag & 0xFF) | 0x80));
        break;
      }
      case Kind::kContentType: break;  // the PDU carries its own content type
    }
    return;
  }
  if (StartsNoCase(line, "J-") || StartsNoCase(line, "A-") || StartsNoCase(line, "X-")) {
    AppendApplicationHeader(output, line);
  } else if (AllHexDigits(line)) {
    for (size_t i = 0; i + 1 < line.size(); i += 2) {
      output.push_back(static_cast<unsigned char>(WspPushHeadersHexValue(line[i]) << 4 | WspPushHeadersHexValue(line[i + 1])));
    }
  } else {
    AppendApplicationHeader(output, line);
  }
}

std::string HexOf(const unsigned char* bytes, size_t length) {
  std::string hex;
  char pair[3];
  for (size_t i = 0; i < length; ++i) {
    snprintf(pair, sizeof pair, "%02X", bytes[i]);
    hex += pair;
  }
  return hex;
}

// The Push-Flag value as two hex digits.
std::string PushFlagHex(std::string_view flag) {
  if (flag.size() == 1 && WspPushHeadersIsHex(flag[0])) {
    return std::string("8") + static_cast<char>(toupper(static_cast<unsigned char>(flag[0])));
  }
  if (flag.size() == 2 && WspPushHeadersIsHex(flag[0]) && WspPushHeadersIsHex(flag[1])) {
    const unsigned char octet = static_cast<unsigned char>((WspPushHeadersHexValue(flag[0]) << 4 | WspPushHeadersHexValue(flag[1])) | 0x80);
    return HexOf(&octet, 1);
  }
  // Any other flag, a one-character one that is not a hex digit included.
  return "80";
}

}  // namespace

void BuildWAPPushHeaders(std::string& output, const char* contentTypeHex, const char* initiatorUri,
                         const char* pushFlag) {
  const std::string uri = (initiatorUri != nullptr && *initiatorUri != '\0')
                              ? std::string(initiatorUri)
                              : ReadGatewaySetting(kWapPushInitiatorUriSetting).text;
  const std::string flag = (pushFlag != nullptr && *pushFlag != '\0') ? std::string(pushFlag)
                                                                      : ReadGatewaySetting(kWapPushFlagSetting).text;
  Bytes date;
  if (ReadGatewaySetting(kWapPushIncludeDateSetting).Yes()) {
    LocalTime now;
    GetLocalTime(&now);
    const time_t seconds = FileTimeToPosixTime(LocalTimeToFileTime(now));
    if (seconds >= 0 && static_cast<uint64_t>(seconds) <= 0xFFFFFFFFULL) {
      date.push_back(0x92);
      AppendLongInteger(date, static_cast<uint32_t>(seconds));
    }
  }
  const std::string_view contentType = contentTypeHex != nullptr ? contentTypeHex : "";
  size_t headersLength = contentType.size() / 2 + date.size();
  if (!uri.empty()) headersLength += uri.size() + 2;
  if (!flag.empty()) headersLength += 2;

  Bytes length;
  WspPushHeadersAppendUintvar(length, static_cast<uint32_t>(headersLength));
  output += HexOf(length.data(), length.size());
  output += contentType;
  output += HexOf(date.data(), date.size());
  if (!uri.empty()) {
    output += "B1";
    output += HexOf(reinterpret_cast<const unsigned char*>(uri.data()), uri.size());
    output += "00";
  }
  if (!flag.empty()) {
    output += "B4";
    output += PushFlagHex(flag);
  }
}

void WSPEncodeHeaders(const char* text, size_t length, std::vector<unsigned char>& output, unsigned versionMinor) {
  if (text == nullptr) return;
  const std::string_view all(text, length);
  size_t position = 0;
  while (true) {
    while (position < all.size() && static_cast<unsigned char>(all[position]) <= 0x20) ++position;
    if (position >= all.size()) return;
    const size_t lineEnd = all.find_first_of("\r\n", position);
    EncodeLine(all.substr(position, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - position),
               output, versionMinor);
    const size_t nextLine = all.find('\n', position);
    if (nextLine == std::string_view::npos) return;
    position = nextLine + 1;
  }
}

void WSPEncodeApplicationId(const char* value, unsigned char fieldOctet, std::vector<unsigned char>& output) {
  static constexpr const char* kRegistry[] = {
      "x-wap-application:push.sia",    "x-wap-application:wml.ua",  "x-wap-application:wta.ua",
      "x-wap-application:mms.ua",      "x-wap-application:push.syncml", "x-wap-application:loc.ua",
      "x-wap-application:syncml.dm",   "x-wap-application:drm.ua",  "x-wap-application:emn.ua",
      "x-wap-application:wv.ua"};
  output.push_back(fieldOctet);
  std::string id(value != nullptr ? value : "");
  if (id.size() > 499) id.resize(499);
  for (size_t i = 0; i < std::size(kRegistry); ++i) {
    if (strcasecmp(id.c_str(), kRegistry[i]) == 0) {
      id = std::to_string(i + 1);
      break;
    }
  }
  if (id.size() >= 2 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X')) {
    uint64_t number = 0;
    for (size_t i = 2; i < id.size() && WspPushHeadersIsHex(id[i]); ++i) {
      if (number <= 0xFFFFFFFFULL) number = number * 16 + WspPushHeadersHexValue(id[i]);
    }
    id = number == 0 ? std::string() : std::to_string(number);
  }
  if (!id.empty() && WspPushHeadersIsDigit(id[0])) {
    size_t i = 0;
    const uint64_t number = ReadDecimal(id, i);
    if (number != 0 && number <= 0xFFFFFFFFULL) {
      const uint32_t n = static_cast<uint32_t>(number);
      AppendWsp(output, [n](unsigned char* b, uint32_t& p) { WSPEncodeInteger(n, b, p); });
      return;
    }
  }
  WspPushHeadersAppendText(output, id);
}

void WSPEncodeCacheControl(const char* value, std::vector<unsigned char>& output) {
  const std::string_view text = value != nullptr ? value : "";
  struct Directive {
    const char* name;
    unsigned char code;
  };
  static constexpr Directive kWithSeconds[] = {
      {"Max-Age=", 0x82}, {"Max-Stale=", 0x83}, {"Min-Fresh=", 0x84}, {"S-maxage=", 0x8B}};
  static constexpr Directive kPlain[] = {{"No-Cache", 0x80},     {"No-Store", 0x81},     {"Only-if-cached", 0x85},
                                         {"Public", 0x86},       {"Private", 0x87},      {"No-transform", 0x88},
                                         {"Must-revalidate", 0x89}};
  for (const Directive& d : kWithSeconds) {
    if (!StartsNoCase(text, d.name)) continue;
    const std::string_view rest = SkipBlanks(text.substr(strlen(d.name)));
    size_t i = 0;
    const uint64_t number = ReadDecimal(rest, i);
    const uint32_t seconds = number > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<uint32_t>(number);
    Bytes field;
    field.push_back(d.code);
    if (seconds < 128) {
      field.push_back(static_cast<unsigned char>(seconds | 0x80));
    } else {
      AppendLongInteger(field, seconds);
    }
    output.push_back(0x88);
    output.push_back(static_cast<unsigned char>(field.size()));
    output.insert(output.end(), field.begin(), field.end());
    return;
  }
  for (const Directive& d : kPlain) {
    if (StartsNoCase(text, d.name)) {
      output.insert(output.end(), {0x88, d.code});
      return;
    }
  }
}
