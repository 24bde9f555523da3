// The request-parameter getters and the file-name helper.
//
// Subtle: the request is split into views (request line, body) instead of being cut with
// temporary zero bytes, so the getters never write into a request that other code may be
// reading; a value is decoded straight from its view. A single look-up scans the request;
// a request asked for many names is read once into a RequestParameterTable, and both roads
// share the decoding, so they can only differ in where they find a name.
#include "foundation/http/server/request_params.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "foundation/http/wire/http_wire.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/text_helpers.h"

namespace {

// The two places a request carries parameters.
struct RequestRegions {
  std::string_view line;  // up to the first character below 0x20
  std::string_view body;  // after the header block
};

RequestRegions SplitRequest(char* request) {
  RequestRegions regions;
  if (request == nullptr) return regions;
  const size_t bodyStart = GetHeaderBlockLength(request);
  const std::string_view text(request);
  size_t lineEnd = 0;
  while (lineEnd < text.size() && static_cast<unsigned char>(text[lineEnd]) >= 0x20) ++lineEnd;
  regions.line = text.substr(0, lineEnd);
  if (bodyStart > lineEnd && bodyStart < text.size()) regions.body = text.substr(bodyStart);
  return regions;
}

// Where a name may begin.
enum class MatchRule {
  kRequestLine,  // at the start or after "/", "\", "?" or "&"
  kBodyField,    // at the start or after "?" or "&"
  kAnywhere,     // every occurrence
};

bool MatchAllowed(std::string_view region, size_t at, MatchRule rule) {
  if (at == 0 || rule == MatchRule::kAnywhere) return true;
  const char before = region[at - 1];
  if (before == '?' || before == '&') return true;
  return rule == MatchRule::kRequestLine && (before == '/' || before == '\\');
}

// Counts the matches of key (ASCII case ignored) in the region that the rule lets count;
// returns the offset of the n-th one (n counts down across calls), or nothing.
std::optional<size_t> FindCountedMatch(std::string_view region, std::string_view key,
                                       MatchRule rule, unsigned* n) {
  if (key.empty() || region.size() < key.size()) return std::nullopt;
  // The cheap tests first: a request is searched for some forty names, so only the places
  // where a name may begin are compared, and those by their first character.
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  const char first = lower(key[0]);
  const size_t last = region.size() - key.size();
  for (size_t at = 0; at <= last; ++at) {
    if (at != 0 && rule != MatchRule::kAnywhere) {
      // Jump to the next character after a separator the rule allows.
      const char* separators = rule == MatchRule::kRequestLine ? "?&/\\" : "?&";
      const size_t separator = region.find_first_of(separators, at - 1);
      if (separator == std::string_view::npos || separator + 1 > last) break;
      at = separator + 1;
    }
    if (lower(region[at]) != first || !MatchAllowed(region, at, rule) ||
        !StartsWithNoCase(region.substr(at), key))
      continue;
    if (--*n == 0) return at;
  }
  return std::nullopt;
}

// A match: the region it was found in and the offset just after the key.
struct Match {
  std::string_view region;
  size_t valueStart = 0;
  bool inRequestLine = false;
};

// The n-th (1 = first) match of key: request line first, then the body under bodyRule.
std::optional<Match> FindParameter(const RequestRegions& regions, std::string_view key,
                                   unsigned n, MatchRule bodyRule, bool searchLine = true) {
  if (n == 0) n = 1;
  if (searchLine) {
    if (auto at = FindCountedMatch(regions.line, key, MatchRule::kRequestLine, &n)) {
      return Match{regions.line, *at + key.size(), true};
    }
  }
  if (auto at = FindCountedMatch(regions.body, key, bodyRule, &n)) {
    return Match{regions.body, *at + key.size(), false};
  }
  return std::nullopt;
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Copies and decodes a value: up to the end, "?", "&" (or a blank when stopAtBlank), at
// most maxLength bytes of output. "%XX" becomes the byte, "+" a blank, another "%" stays.
std::string DecodeValue(std::string_view region, size_t start, bool stopAtBlank,
                        size_t maxLength) {
  std::string value;
  for (size_t i = start; i < region.size() && value.size() < maxLength;) {
    const char c = region[i];
    if (c == '?' || c == '&' || (stopAtBlank && c == ' ')) break;
    if (c == '%' && i + 2 < region.size() && IsHex(region[i + 1]) && IsHex(region[i + 2])) {
      value.push_back(static_cast<char>(HexDigitValue(region[i + 1]) * 16 +
                                        HexDigitValue(region[i + 2])));
      i += 3;
      continue;
    }
    value.push_back(c == '+' ? ' ' : c);
    ++i;
  }
  return value;
}

// Removes trailing blanks and control characters.
void TrimTrailing(std::string* value) {
  while (!value->empty() && static_cast<unsigned char>(value->back()) <= 0x20) value->pop_back();
}

// "Text" and "Data" keep trailing blanks while "RemoveTrailingSpaces" is off.
bool KeepsTrailingSpaces(std::string_view name) {
  if (!EqualsNoCase(name, "Text") && !EqualsNoCase(name, "Data")) return false;
  return !GatewayOptionsSnapshot()->removeTrailingSpaces;
}

// Copies into a caller's buffer of size bytes: at most size - 1 bytes, terminated.
void CopyOut(const std::string& text, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  const size_t length = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

size_t MaxLengthFor(size_t size) { return size == 0 ? 0 : size - 1; }

// "name=", the text a parameter's value follows; on the stack for every name a request is
// asked for (some seventy a submission), on the heap only for an unusually long one. Used
// as a temporary within one call, which its view must not outlive.
class KeyFor {
 public:
  explicit KeyFor(const char* name) {
    const size_t length = name != nullptr ? std::strlen(name) : 0;
    if (length < sizeof(short_)) {
      if (length != 0) std::memcpy(short_, name, length);
      short_[length] = '=';
      key_ = std::string_view(short_, length + 1);
    } else {
      long_.assign(name, length);
      long_ += '=';
      key_ = long_;
    }
  }
  KeyFor(const KeyFor&) = delete;
  KeyFor& operator=(const KeyFor&) = delete;
  operator std::string_view() const { return key_; }

 private:
  char short_[64];
  std::string long_;
  std::string_view key_;
};

bool IsNameGiven(const char* name) { return name != nullptr && *name != '\0'; }

// The value of a match of GetRequestParameter (counted false: the trailing-space rule) or
// GetRequestParameterN (counted true: always trimmed).
bool ValueOfMatch(const std::optional<Match>& match, const char* name, bool counted,
                  std::string* value, size_t maxLength) {
  if (!match) return false;
  *value = DecodeValue(match->region, match->valueStart, match->inRequestLine, maxLength);
  if (counted || !KeepsTrailingSpaces(name)) TrimTrailing(value);
  return true;
}

// The body rule of GetRequestParameter (counted false) and GetRequestParameterN (true).
MatchRule BodyRuleFor(bool counted) { return counted ? MatchRule::kAnywhere : MatchRule::kBodyField; }

bool FindRequestValue(char* request, const char* name, unsigned n, bool counted,
                      std::string* value, size_t maxLength) {
  value->clear();
  if (!IsNameGiven(name)) return false;
  const RequestRegions regions = SplitRequest(request);
  return ValueOfMatch(FindParameter(regions, KeyFor(name), n, BodyRuleFor(counted)), name,
                      counted, value, maxLength);
}

// The parameter name of a GetRequestParameterNameN match, as written, into name.
bool NameOfMatch(const std::optional<Match>& match, const char* prefix, char* name,
                 size_t size) {
  if (!match) return false;
  const size_t start = match->valueStart - std::strlen(prefix);
  size_t end = start;
  while (end < match->region.size()) {
    const char c = match->region[end];
    if (c == '=' || c == '?' || c == '&' || static_cast<unsigned char>(c) < 0x20) break;
    if (match->inRequestLine && c == ' ') break;
    ++end;
  }
  const std::string found(match->region.substr(start, end - start));
  CopyOut(found, name, size);
  return !found.empty() && size > 1;
}

// ---- The table road ------------------------------------------------------------------------

using NameStart = RequestParameterTable::NameStart;

// The places of region where the separators let a name begin (its start and after each
// separator), each with its name length; every "=" into equals when given. False (and
// nothing kept) when there are more than the table holds.
bool CollectNameStarts(std::string_view region, bool requestLine, std::vector<NameStart>* starts,
                       std::vector<size_t>* equals) {
  if (region.empty()) return true;
  starts->push_back(NameStart{0});
  size_t waiting = 0;  // the first start still without its "="
  for (size_t i = 0; i < region.size(); ++i) {
    const char c = region[i];
    if (c == '=') {
      for (; waiting < starts->size(); ++waiting) {
        (*starts)[waiting].nameLength = i - (*starts)[waiting].at;
      }
      if (equals != nullptr) equals->push_back(i);
    } else if (c == '?' || c == '&' || (requestLine && (c == '/' || c == '\\'))) {
      if (i + 1 < region.size()) starts->push_back(NameStart{i + 1});
    }
    if (starts->size() > RequestParameterTable::kMaxNameStarts ||
        (equals != nullptr && equals->size() > RequestParameterTable::kMaxNameStarts)) {
      *starts = {};
      if (equals != nullptr) *equals = {};
      return false;
    }
  }
  return true;
}

uint64_t NameLengthBit(size_t length) { return uint64_t{1} << (length < 63 ? length : 63); }

uint64_t NameLengthsOf(const std::vector<NameStart>& starts) {
  uint64_t lengths = 0;
  for (const NameStart& start : starts) {
    if (start.nameLength != RequestParameterTable::kNoEquals) lengths |= NameLengthBit(start.nameLength);
  }
  return lengths;
}

// A key that is a name and its "=" with no other "=": it matches where the text up to the
// first "=" is the name, which the table already knows the length of.
bool IsPlainKey(std::string_view key) {
  return key.size() >= 2 && key.find('=') == key.size() - 1;
}

// The n-th start (n counts down across calls) where key matches, as FindCountedMatch
// counts under the rule the starts were collected by; a region without a table is scanned.
std::optional<size_t> FindAtStarts(std::string_view region, const std::vector<NameStart>& starts,
                                   uint64_t nameLengths, bool scan, MatchRule rule,
                                   std::string_view key, unsigned* n) {
  if (scan) return FindCountedMatch(region, key, rule, n);
  if (IsPlainKey(key)) {
    const size_t nameLength = key.size() - 1;
    if ((nameLengths & NameLengthBit(nameLength)) == 0) return std::nullopt;
    for (const NameStart& start : starts) {
      if (start.nameLength != nameLength ||
          !EqualsNoCase(region.substr(start.at, nameLength), key.substr(0, nameLength))) {
        continue;
      }
      if (--*n == 0) return start.at;
    }
    return std::nullopt;
  }
  for (const NameStart& start : starts) {
    if (StartsWithNoCase(region.substr(start.at), key) && --*n == 0) return start.at;
  }
  return std::nullopt;
}

// The n-th occurrence of key anywhere in the body: a plain key ends at one of its "=".
std::optional<size_t> FindAnywhereInBody(const RequestParameterTable& table,
                                         std::string_view key, unsigned* n) {
  if (table.scanBody || !IsPlainKey(key)) {
    return FindCountedMatch(table.body, key, MatchRule::kAnywhere, n);
  }
  const size_t nameLength = key.size() - 1;
  for (const size_t equals : table.bodyEquals) {
    if (equals < nameLength) continue;
    const size_t at = equals - nameLength;
    if (EqualsNoCase(table.body.substr(at, nameLength), key.substr(0, nameLength)) && --*n == 0) {
      return at;
    }
  }
  return std::nullopt;
}

// FindParameter over the table: the same matches in the same order.
std::optional<Match> FindParameterInTable(const RequestParameterTable& table,
                                          std::string_view key, unsigned n, MatchRule bodyRule) {
  if (key.empty()) return std::nullopt;
  if (n == 0) n = 1;
  if (auto at = FindAtStarts(table.line, table.lineStarts, table.lineNameLengths, table.scanLine,
                             MatchRule::kRequestLine, key, &n)) {
    return Match{table.line, *at + key.size(), true};
  }
  const auto at = bodyRule == MatchRule::kAnywhere
                      ? FindAnywhereInBody(table, key, &n)
                      : FindAtStarts(table.body, table.fieldStarts, table.fieldNameLengths,
                                     table.scanBody, bodyRule, key, &n);
  if (at) return Match{table.body, *at + key.size(), false};
  return std::nullopt;
}

// True when the table tells by the name's length alone that name= is nowhere the getters
// would look: most names a request is asked for are absent, and this answers them before a key
// is made. A counted look-up also takes every "=" of the body, which the lengths do not cover.
bool AbsentByLength(const RequestParameterTable& table, const char* name, bool counted) {
  if (table.scanLine || table.scanBody || (counted && !table.body.empty())) return false;
  const size_t length = std::strlen(name);
  if (std::memchr(name, '=', length) != nullptr) return false;  // not a plain key
  return ((table.lineNameLengths | table.fieldNameLengths) & NameLengthBit(length)) == 0;
}

bool TableRequestValue(const RequestParameterTable& table, const char* name, unsigned n,
                       bool counted, std::string* value, size_t maxLength) {
  value->clear();
  if (!IsNameGiven(name) || AbsentByLength(table, name, counted)) return false;
  return ValueOfMatch(FindParameterInTable(table, KeyFor(name), n, BodyRuleFor(counted)), name,
                      counted, value, maxLength);
}

bool FindBodyValue(char* request, const char* name, unsigned n, std::string* value,
                   size_t maxLength) {
  value->clear();
  if (name == nullptr || *name == '\0') return false;
  const RequestRegions regions = SplitRequest(request);
  const auto match = FindParameter(regions, KeyFor(name), n, MatchRule::kAnywhere, false);
  if (!match) return false;
  *value = DecodeValue(match->region, match->valueStart, true, maxLength);
  TrimTrailing(value);
  return !value->empty();
}

// The fields of one region (split at "&" and "?"); false when visit stopped.
bool VisitFieldNames(std::string_view region,
                     const std::function<bool(std::string_view name, bool hasValue)>& visit) {
  size_t start = 0;
  while (start <= region.size()) {
    size_t end = region.find_first_of("&?", start);
    if (end == std::string_view::npos) end = region.size();
    const std::string_view field = region.substr(start, end - start);
    const size_t equals = field.find('=');
    const bool onlyBlanks =
        std::all_of(field.begin(), field.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
    if (!onlyBlanks && !visit(field.substr(0, equals), equals != std::string_view::npos)) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

bool GetRequestParameter(char* request, const char* name, std::string* value,
                         size_t maxLength) {
  return FindRequestValue(request, name, 1, false, value, maxLength);
}

bool GetRequestParameter(char* request, const char* name, char* value, size_t size) {
  std::string decoded;
  const bool found = FindRequestValue(request, name, 1, false, &decoded, MaxLengthFor(size));
  CopyOut(decoded, value, size);
  return found;
}

bool GetRequestParameterN(char* request, const char* name, unsigned n,
                          std::string* value, size_t maxLength) {
  return FindRequestValue(request, name, n, true, value, maxLength);
}

bool GetRequestParameterN(char* request, const char* name, unsigned n, char* value,
                          size_t size) {
  std::string decoded;
  const bool found = FindRequestValue(request, name, n, true, &decoded, MaxLengthFor(size));
  CopyOut(decoded, value, size);
  return found;
}

bool GetRequestParameterNameN(char* request, const char* prefix, unsigned n, char* name,
                              size_t size) {
  CopyOut(std::string(), name, size);
  if (!IsNameGiven(prefix)) return false;
  const RequestRegions regions = SplitRequest(request);
  return NameOfMatch(FindParameter(regions, prefix, n, MatchRule::kAnywhere), prefix, name, size);
}

bool GetBodyParameter(char* request, const char* name, char* value, size_t size) {
  std::string decoded;
  const bool found = FindBodyValue(request, name, 1, &decoded, MaxLengthFor(size));
  CopyOut(decoded, value, size);
  return found;
}

bool GetBodyParameterN(char* request, const char* name, unsigned n, char* value,
                       size_t size) {
  std::string decoded;
  const bool found = FindBodyValue(request, name, n, &decoded, MaxLengthFor(size));
  CopyOut(decoded, value, size);
  return found;
}

void ForEachRequestParameterName(char* request,
                                 const std::function<bool(std::string_view name, bool hasValue)>& visit) {
  const RequestRegions regions = SplitRequest(request);
  // The request target: after the method and its blanks, up to the next blank.
  const size_t afterMethod = regions.line.find(' ');
  std::string_view target = afterMethod == std::string_view::npos ? "" : regions.line.substr(afterMethod);
  target.remove_prefix(std::min(target.find_first_not_of(' '), target.size()));
  target = target.substr(0, target.find(' '));
  const size_t query = target.find('?');
  if (query != std::string_view::npos && !VisitFieldNames(target.substr(query + 1), visit)) return;
  VisitFieldNames(regions.body, visit);
}

RequestParameterTable ParseRequestParameters(char* request) {
  RequestParameterTable table;
  const RequestRegions regions = SplitRequest(request);
  table.line = regions.line;
  table.body = regions.body;
  // Room for a typical request line's parameters in one allocation.
  table.lineStarts.reserve(32);
  table.scanLine = !CollectNameStarts(table.line, true, &table.lineStarts, nullptr);
  table.scanBody = !CollectNameStarts(table.body, false, &table.fieldStarts, &table.bodyEquals);
  table.lineNameLengths = NameLengthsOf(table.lineStarts);
  table.fieldNameLengths = NameLengthsOf(table.fieldStarts);
  return table;
}

bool GetRequestParameter(const RequestParameterTable& table, const char* name,
                         std::string* value, size_t maxLength) {
  return TableRequestValue(table, name, 1, false, value, maxLength);
}

bool GetRequestParameter(const RequestParameterTable& table, const char* name, char* value,
                         size_t size) {
  std::string decoded;
  const bool found = TableRequestValue(table, name, 1, false, &decoded, MaxLengthFor(size));
  CopyOut(decoded, value, size);
  return found;
}

bool GetRequestParameterN(const RequestParameterTable& table, const char* name, unsigned n,
                          std::string* value, size_t maxLength) {
  return TableRequestValue(table, name, n, true, value, maxLength);
}

bool GetRequestParameterN(const RequestParameterTable& table, const char* name, unsigned n,
                          char* value, size_t size) {
  std::string decoded;
  const bool found = TableRequestValue(table, name, n, true, &decoded, MaxLengthFor(size));
  CopyOut(decoded, value, size);
  return found;
}

bool GetRequestParameterNameN(const RequestParameterTable& table, const char* prefix,
                              unsigned n, char* name, size_t size) {
  CopyOut(std::string(), name, size);
  if (!IsNameGiven(prefix)) return false;
  return NameOfMatch(FindParameterInTable(table, prefix, n, MatchRule::kAnywhere), prefix, name,
                     size);
}

std::string GetFileNameFromPath(std::string_view path) {
  const size_t separator = path.find_last_of("/\\");
  if (separator == std::string_view::npos) return std::string(path);
  return std::string(path.substr(separator + 1));
}

void GetFileNameFromPath(const char* path, char* name, size_t size) {
  CopyOut(GetFileNameFromPath(std::string_view(path != nullptr ? path : "")), name, size);
}

bool LoginMayNeedBody(char* head) {
  std::string user;
  std::string password;
  GetBasicAuthCredentials(head, &user, &password);
  if (!user.empty() || !password.empty()) return false;
  if (!HttpMessageHasBody(head) || IsMultipartFormRequest(head)) return false;
  // The head holds no body: what the getters find is in the request line.
  return !GetRequestParameter(head, "User", &user) || !GetRequestParameter(head, "Password", &password);
}
