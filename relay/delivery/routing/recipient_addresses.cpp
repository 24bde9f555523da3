// Recipient addresses and the normalisation of phone numbers.
#include "relay/delivery/routing/recipient_addresses.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/settings/relay/relay_routing_settings.h"
#include "foundation/text/phone_numbers.h"
#include "relay/foundation/relay_settings.h"

namespace {

// ---- E-mail addresses ------------------------------------------------------------------------

// The value up to the first byte of value 13 or less, at most kEmailAddressMaxLength bytes.
std::string FirstLine(std::string_view value) {
  size_t n = 0;
  while (n < value.size() && n < kEmailAddressMaxLength && static_cast<unsigned char>(value[n]) > 13) ++n;
  return std::string(value.substr(0, n));
}

// The '>' closing the '<' just before `from`, nested pairs counted; npos when none.
size_t MatchingClose(const std::string& text, size_t from, char open, char close) {
  int level = 0;
  for (size_t i = from; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) <= 13) return std::string::npos;
    if (text[i] == open) {
      ++level;
    } else if (text[i] == close) {
      if (level == 0) return i;
      --level;
    }
  }
  return std::string::npos;
}

// The first '<' outside quotes and comments (the text is UTF-8: no byte is a lead byte of a
// double-byte character), or npos.
size_t FirstAngleOutsideQuotes(const std::string& text) {
  bool quoted = false;
  int comments = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      ++comments;
    } else if (!quoted && c == ')') {
      if (comments > 0) --comments;
    } else if (!quoted && comments == 0 && c == '<') {
      return i;
    }
  }
  return std::string::npos;
}

// The first '(' or '<' (only '(' when parenthesisOnly) outside braces, or npos.
size_t FirstOutsideBraces(const std::string& text, bool parenthesisOnly) {
  int braces = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      ++braces;
    } else if (c == '}') {
      if (braces > 0) --braces;
    } else if (braces == 0 && (c == '(' || (!parenthesisOnly && c == '<'))) {
      return i;
    }
  }
  return std::string::npos;
}

void TrimTrailingControls(std::string* text) {
  while (!text->empty() && static_cast<unsigned char>(text->back()) <= 32) text->pop_back();
}

void TrimLeadingBlanks(std::string* text) {
  size_t n = 0;
  while (n < text->size() && ((*text)[n] == ' ' || (*text)[n] == '\t')) ++n;
  text->erase(0, n);
}

bool EnclosedByPair(const std::string& text) {
  if (text.size() < 2) return false;
  static constexpr const char* kPairs[] = {"\"\"", "''", "<>", "()", "[]"};
  for (const char* pair : kPairs) {
    if (text.front() == pair[0] && text.back() == pair[1]) return true;
  }
  return false;
}

// Removes `mark` at the start and the first later `close`.
void RemoveEscapedQuotes(std::string* text, std::string_view mark, std::string_view close) {
  if (text->compare(0, mark.size(), mark) != 0) return;
  text->erase(0, mark.size());
  const size_t at = text->find(close);
  if (at != std::string::npos) text->erase(at, close.size());
}

void CopyOut(const std::string& text, char* out) {
  const size_t n = std::min(text.size(), kEmailAddressMaxLength);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// ---- Country calling codes -------------------------------------------------------------------

// The table as runs of consecutive codes of one length, in table order.
struct CodeRun {
  unsigned first;
  unsigned last;
};
constexpr CodeRun kCodeRuns[] = {
    {1, 1},     {20, 20},   {210, 269}, {27, 28},   {290, 299}, {30, 34},   {350, 359}, {36, 36},   {370, 389},
    {39, 49},   {500, 509}, {51, 58},   {590, 598}, {5999, 5999}, {599, 599}, {60, 66}, {670, 699}, {7, 7},
    {800, 809}, {81, 84},   {850, 859}, {86, 86},   {870, 889}, {89, 95},   {960, 979}, {98, 98},   {990, 999},
};

struct CodeTable {
  std::array<char[6], kCountryCallingCodeCount> codes{};
  size_t count = 0;
  CodeTable() {
    for (const CodeRun& run : kCodeRuns) {
      for (unsigned code = run.first; code <= run.last && count < codes.size(); ++code) {
        std::snprintf(codes[count++], sizeof codes[0], "+%u", code);
      }
    }
  }
};

const CodeTable& Codes() {
  static const CodeTable table;
  return table;
}

// The decimal value of a setting's text (0 when it holds no leading digit).
unsigned NumberOf(const std::string& text) { return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10)); }

// A per-country row, read under the country code's digits.
std::string CountryValue(const SettingDecl& decl, const std::string& digits) {
  return ReadGatewaySetting(decl, NumberOf(digits)).text;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void ExtractEMailAddress(const char* value, char* out) {
  if (out == nullptr) return;
  const std::string result = ExtractEMailAddress(value != nullptr ? std::string_view(value) : std::string_view());
  CopyOut(result, out);
}

std::string ExtractEMailAddress(std::string_view value) {
  std::string text = FirstLine(value);
  const size_t open = FirstAngleOutsideQuotes(text);
  if (open != std::string::npos) {
    const size_t close = MatchingClose(text, open + 1, '<', '>');
    text = text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  } else {
    const size_t at = FirstOutsideBraces(text, false);
    if (at != std::string::npos && text[at] == '(') {
      const size_t close = MatchingClose(text, at + 1, '(', ')');
      text.erase(at, close == std::string::npos ? std::string::npos : close - at + 1);
    } else if (at != std::string::npos) {
      const size_t close = MatchingClose(text, at + 1, '<', '>');
      text = text.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
    }
    TrimTrailingControls(&text);
    TrimLeadingBlanks(&text);
  }
  for (;;) {
    TrimTrailingControls(&text);
    if (!EnclosedByPair(text)) break;
    text = text.substr(1, text.size() - 2);
  }
  RemoveEscapedQuotes(&text, "\"\\\"", "\\\"\"");
  RemoveEscapedQuotes(&text, "\\\"", "\\\"");
  return text;
}

void ExtractEMailDisplayName(const char* value, char* out) {
  if (out == nullptr) return;
  CopyOut(ExtractEMailDisplayName(value != nullptr ? std::string_view(value) : std::string_view()), out);
}

std::string ExtractEMailDisplayName(std::string_view value) {
  std::string text = FirstLine(value);
  const size_t open = FirstAngleOutsideQuotes(text);
  if (open != std::string::npos) {
    const size_t close = MatchingClose(text, open + 1, '<', '>');
    text.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
  } else {
    const size_t at = FirstOutsideBraces(text, true);
    if (at != std::string::npos) {
      const size_t close = MatchingClose(text, at + 1, '(', ')');
      text = text.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
    }
  }
  TrimTrailingControls(&text);
  TrimLeadingBlanks(&text);
  while (EnclosedByPair(text)) text = text.substr(1, text.size() - 2);
  return text;
}

std::string_view CountryCallingCode(size_t index) {
  const CodeTable& table = Codes();
  return index < table.count ? std::string_view(table.codes[index]) : std::string_view();
}

std::string GetCountryCodePrefix(std::string_view number) {
  if (number.empty() || number[0] != '+') return {};
  const CodeTable& table = Codes();
  for (size_t i = 0; i < table.count; ++i) {
    if (StartsWith(number, table.codes[i])) return table.codes[i];
  }
  return {};
}

unsigned CountNumberDigits(std::string_view number) {
  unsigned count = 0;
  size_t i = 0;
  if (!number.empty() && number[0] == '+') {
    count = 1;
    i = 1;
  }
  while (i < number.size() && number[i] >= '0' && number[i] <= '9') {
    ++count;
    ++i;
  }
  return count;
}

std::string GetMSISDNLocalPrefix(std::string_view countryCode) {
  if (!countryCode.empty() && countryCode[0] == '+') countryCode.remove_prefix(1);
  const std::string plain = RelaySettings()->msisdnHeaderLocalPrefix;
  if (countryCode.empty()) return plain;
  // The plain key's value is the default of the country's key, which may be present empty
  // (no trunk prefix in that country).
  const std::string key = SettingKey(kMsisdnLocalPrefixCountrySetting, NumberOf(std::string(countryCode)));
  const SettingsSource source = GatewaySettingsSource();
  const ProfileGetter orlix = source.files[static_cast<int>(SettingsFile::kOrlix)];
  if (orlix == nullptr) return plain;
  char value[kMsisdnLocalPrefixCountrySetting.size] = {};
  orlix("ORLIX", key.c_str(), plain.c_str(), value, sizeof value);
  return value;
}

void NormalizePhoneNumber(std::string_view sender, std::string* recipient) {
  if (recipient == nullptr || recipient->empty() || (*recipient)[0] == '+') return;
  const RelayOptionsPtr options = RelaySettings();
  if (options->shortCodeMaxLength != 0 && CountNumberDigits(*recipient) <= options->shortCodeMaxLength) return;
  const std::string before = *recipient;
  const std::string country = GetCountryCodePrefix(sender);
  if (country.empty()) return;
  const std::string digits = country.substr(1);
  const bool northAmerica = country == "+1";

  std::string text = CountryValue(kLocalNumberMaxLengthCountrySetting, digits);
  if (text.empty()) text = ReadGatewaySetting(kLocalNumberMaxLengthSetting).text;
  if (text.empty() && northAmerica) text = std::string("7");
  const unsigned localLength = NumberOf(text);

  std::string localPrefix;
  if (localLength != 0) {
    localPrefix = CountryValue(kLocalNumberPrefixCountrySetting, digits);
    if (localPrefix.size() == 1 && (localPrefix[0] == 'X' || localPrefix[0] == 'x')) {
      localPrefix = ReadGatewaySetting(kLocalNumberPrefixSetting).text;
    }
  }

  text = CountryValue(kCityCodeLengthCountrySetting, digits);
  if (text.empty()) text = ReadGatewaySetting(kCityCodeLengthSetting).text;
  if (text.empty() && northAmerica) text = std::string("3");
  const unsigned cityLength = NumberOf(text);

  const unsigned recipientDigits = CountNumberDigits(*recipient);
  if (localLength != 0 && !localPrefix.empty() && recipientDigits <= localLength) {
    *recipient = localPrefix + *recipient;
  } else if (localLength != 0 && cityLength != 0 && recipientDigits == localLength) {
    const std::string_view national = sender.substr(country.size());
    if (CountNumberDigits(national) == localLength + cityLength) {
      *recipient = std::string(national.substr(0, cityLength)) + *recipient;
    }
  }

  if (StartsWith(*recipient, digits)) {
    *recipient = "+" + *recipient;
  } else if (StartsWith(*recipient, "00")) {
    *recipient = "+" + recipient->substr(2);
  } else if (northAmerica && StartsWith(*recipient, "011")) {
    *recipient = "+" + recipient->substr(3);
  } else {
    const std::string trunk = GetMSISDNLocalPrefix(country);
    if (!trunk.empty() && StartsWith(*recipient, trunk)) {
      const std::string& dnCode = options->msisdnHeaderDnCode;
      if (!dnCode.empty()) {
        const size_t at = recipient->find(dnCode);
        if (at != std::string::npos && at >= options->msisdnHeaderDnOffsetMin && at <= options->msisdnHeaderDnOffsetMax) {
          recipient->erase(at, dnCode.size());
        }
      }
      if (StartsWith(*recipient, trunk)) recipient->erase(0, trunk.size());
      *recipient = country + *recipient;
    } else {
      *recipient = country + *recipient;
    }
  }
  WriteDebugLogF("NormalizePhoneNumber", "(Sender %.*s) Normalized %s to %s", static_cast<int>(sender.size()),
                 sender.data(), before.c_str(), recipient->c_str());
}

void ApplyPrefixMap(std::string* number) {
  if (number == nullptr || number->empty()) return;
  const RelayOptionsPtr options = RelaySettings();
  if (options->msisdnRecipientPrefixConvert.empty()) return;
  ApplyPrefixConvert(number, options->msisdnRecipientPrefixConvert);
}
