// MSISDN headers: the configured names in order, each header line of a name tried in turn,
// the Nokia and Ericsson value forms, the prefix conversion and the international form.
#include "relay/web/msisdn_header.h"

#include <strings.h>

#include <cctype>

#include "foundation/base/debug_log.h"
#include "foundation/http/access/client_address.h"
#include "foundation/text/text_helpers.h"
#include "relay/foundation/relay_http_helpers.h"
#include "relay/foundation/relay_settings.h"
#include "relay/delivery/routing/recipient_addresses.h"

namespace {

constexpr char kMsisdnHeaderTag[] = "ParseMsisdnHeader";
constexpr size_t kNameListMax = 499;
constexpr size_t kGatewayListMax = 1023;

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

std::string_view SkipBlanks(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && IsBlankOrTab(text[at])) ++at;
  return text.substr(at);
}

// The comma-separated items of a list, blanks and tabs after each comma skipped.
template <typename Visit>
void ForEachListItem(std::string_view list, Visit visit) {
  while (true) {
    const size_t comma = list.find(',');
    if (!visit(list.substr(0, comma))) return;
    if (comma == std::string_view::npos) return;
    list = SkipBlanks(list.substr(comma + 1));
  }
}


bool IsAddressPattern(std::string_view text) {
  std::string copy(text);
  return IsIPAddressPattern(&copy);
}

// The Nokia form: "<address>, <number>[, ...]".
std::string NokiaNumber(const std::string& value) {
  WriteDebugLog(kMsisdnHeaderTag, "Parsing Nokia MSISDN Format");
  WriteDebugLog(kMsisdnHeaderTag, value.c_str());
  const size_t comma = value.find(',');
  std::string_view field = comma == std::string::npos ? std::string_view() : SkipBlanks(std::string_view(value).substr(comma + 1));
  if (field.empty() || !isdigit(static_cast<unsigned char>(field[0]))) {
    WriteDebugLog(kMsisdnHeaderTag, "Phone number not present in header (2)");
    return "";
  }
  field = field.substr(0, field.find(','));
  while (!field.empty() && static_cast<unsigned char>(field.back()) <= 0x20) field.remove_suffix(1);
  if (IsAddressPattern(field)) {
    WriteDebugLog(kMsisdnHeaderTag, "No MSISDN is present, header contains IP address");
    return "";
  }
  for (char c : field) {
    if (!isdigit(static_cast<unsigned char>(c))) {
      WriteDebugLog(kMsisdnHeaderTag, "Phone number not present in header");
      return "";
    }
  }
  WriteDebugLog(kMsisdnHeaderTag, std::string(field).c_str());
  return std::string(field);
}

// The Ericsson form: "[<address> ]<number>", the number possibly as hexadecimal ASCII.
std::string EricssonNumber(std::string value) {
  WriteDebugLog(kMsisdnHeaderTag, "Parsing Ericsson MSISDN Format");
  WriteDebugLog(kMsisdnHeaderTag, value.c_str());
  const size_t blank = value.find(' ');
  if (blank != std::string::npos && IsAddressPattern(std::string_view(value).substr(0, blank))) {
    WriteDebugLog(kMsisdnHeaderTag, "Valid IP Address at start of MSISDN");
    size_t rest = blank;
    while (rest < value.size() && value[rest] == ' ') ++rest;
    value.erase(0, rest);
  }
  value = value.substr(0, value.find(' '));
  if (value.empty()) return value;
  WriteDebugLog(kMsisdnHeaderTag, value.c_str());
  std::string decoded;
  for (size_t at = 0; at + 1 < value.size(); at += 2) {
    const int high = HexDigitOrNone(value[at]);
    const int low = HexDigitOrNone(value[at + 1]);
    if (high < 0 || low < 0) continue;
    decoded += static_cast<char>(high * 16 + low);
  }
  if (decoded.empty()) return value;
  for (char c : decoded) {
    if (!isdigit(static_cast<unsigned char>(c)) && c != '+') return value;
  }
  WriteDebugLog(kMsisdnHeaderTag, decoded.c_str());
  return decoded;
}

// The first entry of MSISDNHeaderPrefixConvert whose from-part starts the number.
void ConvertPrefix(std::string* number, std::string_view conversions) {
  ForEachListItem(conversions, [&](std::string_view entry) {
    const size_t colon = entry.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string_view from = entry.substr(0, colon);
    if (number->compare(0, from.size(), from) != 0) return true;
    *number = std::string(entry.substr(colon + 1)) + number->substr(from.size());
    return false;
  });
}

// The value of every line of the header name in turn until one gives a number.
std::string NumberUnderName(std::string_view headers, std::string name, size_t maxLength, const RelayOptions& options) {
  if (name.back() != ':') name += ':';
  const bool blanksKept = options.msisdnHeaderNokiaFormat || options.msisdnHeaderEricssonFormat;
  for (size_t from = 0; from < headers.size();) {
    size_t at = from;
    while (at + name.size() <= headers.size() && strncasecmp(headers.data() + at, name.data(), name.size()) != 0) ++at;
    if (at + name.size() > headers.size()) return "";
    from = at + 1;
    if (at != 0 && static_cast<unsigned char>(headers[at - 1]) >= 0x20) continue;
    size_t c = at + name.size();
    while (c < headers.size() && IsBlankOrTab(headers[c])) ++c;
    std::string value;
    while (c < headers.size() && value.size() < maxLength) {
      const unsigned char ch = static_cast<unsigned char>(headers[c]);
      if (ch > 0x20 || (ch == 0x20 && blanksKept)) {
        value += static_cast<char>(ch);
        ++c;
      } else {
        break;
      }
    }
    if (!value.empty()) {
      if (options.msisdnHeaderNokiaFormat) {
        value = NokiaNumber(value);
      } else if (options.msisdnHeaderEricssonFormat) {
        value = EricssonNumber(value);
      }
    }
    if (!value.empty()) return value;
  }
  return "";
}

// The value after the first occurrence of name anywhere in the request, at most maxLength
// characters, up to a byte that stop says ends it.
template <typename Stop>
std::string HeaderAnywhere(std::string_view request, const char* name, size_t maxLength, Stop stop) {
  const std::string text(request);
  const char* at = FindAfterNoCase(text.c_str(), name);
  if (at == nullptr) return "";
  while (IsBlankOrTab(*at)) ++at;
  std::string value;
  while (*at != '\0' && value.size() < maxLength && !stop(static_cast<unsigned char>(*at))) value += *at++;
  return value;
}

}  // namespace

std::string ParseMsisdnHeader(std::string_view headers, std::string_view names, size_t maxLength,
                              const RelayOptions& options) {
  std::string number;
  ForEachListItem(names.substr(0, kNameListMax), [&](std::string_view name) {
    if (name.empty()) return false;
    number = NumberUnderName(headers, std::string(name), maxLength, options);
    if (number.empty()) return true;
    if (!options.msisdnHeaderPrefixConvert.empty()) ConvertPrefix(&number, options.msisdnHeaderPrefixConvert);
    return false;
  });
  return number;
}

std::string ParseMsisdnHeader(std::string_view headers, std::string_view names, size_t maxLength) {
  return ParseMsisdnHeader(headers, names, maxLength, *RelaySettings());
}

void NormalizeMSISDN(std::string* number, const RelayOptions& options) {
  const std::string& code = options.msisdnHeaderDefaultCountryCode;
  if ((!number->empty() && (*number)[0] == '+') || code.empty()) return;
  const std::string prefix = GetMSISDNLocalPrefix(code);
  if (!prefix.empty()) {
    while (!number->empty() && number->compare(0, prefix.size(), prefix) == 0) number->erase(0, 1);
  }
  if (strncasecmp(number->c_str(), code.c_str(), code.size()) == 0) {
    number->insert(0, "+");
  } else {
    number->insert(0, "+" + code);
  }
}

void NormalizeMSISDN(std::string* number) { NormalizeMSISDN(number, *RelaySettings()); }

bool IsMSISDNSourceAllowed(std::string_view peer, const RelayOptions& options) {
  // Entries end at ',' and ';' with blanks dropped; an empty entry ends the list.
  std::string_view text = std::string_view(options.msisdnHeaderGatewaysText).substr(0, kGatewayListMax);
  std::string entry;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ',';
    if (c == ' ' || c == '\t') continue;
    if (c != ',' && c != ';') {
      entry += c;
      continue;
    }
    if (entry.empty()) return false;
    if (IPMatchesMask(entry, peer)) return true;
    entry.clear();
  }
  return false;
}

bool IsMSISDNSourceAllowed(std::string_view peer) { return IsMSISDNSourceAllowed(peer, *RelaySettings()); }

std::string TrustedMsisdn(std::string_view headers, bool trusted) {
  const RelayOptionsPtr options = RelaySettings();
  if (!trusted || options->msisdnHeader.empty()) return "";
  std::string number = ParseMsisdnHeader(headers, options->msisdnHeader, 101, *options);
  if (!number.empty()) NormalizeMSISDN(&number, *options);
  return number;
}

std::string RelayGetHostHeader(std::string_view request) {
  return HeaderAnywhere(request, "Host:", 100, [](unsigned char c) { return c <= 0x20; });
}

std::string GetUAProfHeader(std::string_view request) {
  std::string value = HeaderAnywhere(request, "Profile:", 250, [](unsigned char c) { return c <= 0x20; });
  if (!value.empty() && value[0] == '"') value.erase(0, 1);
  const size_t quote = value.find('"');
  if (quote != std::string::npos) value.resize(quote);
  return value;
}

std::string RelayGetUserAgentHeader(std::string_view request) {
  return HeaderAnywhere(request, "User-Agent:", 250, [](unsigned char c) { return c < 0x20; });
}
