// Reading options out of a link's extra parameters for the inbound entry.
//
// Subtle: the search ignores ASCII case only, so UTF-8 bytes in values are never folded.
#include "gateway/messaging/inbound/inbound_options.h"

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "platform/pondrel/connection_settings.h"

namespace {

constexpr std::string_view kSmppOptionPrefix = "SMPPOption_";
constexpr size_t kSmppOptionFieldMax = 99;  // name and value each

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Position of the first occurrence of pattern at or after from, ASCII case ignored.
size_t FindNoCaseFrom(std::string_view text, std::string_view pattern, size_t from) {
  if (pattern.empty() || text.size() < pattern.size()) return std::string_view::npos;
  for (size_t i = from; i + pattern.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < pattern.size() && AsciiLower(text[i + k]) == AsciiLower(pattern[k])) ++k;
    if (k == pattern.size()) return i;
  }
  return std::string_view::npos;
}

size_t SkipBlanksAndTabs(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

// The run from `at` up to the first of the stop characters or the end.
std::string_view RunUntil(std::string_view text, size_t at, std::string_view stops) {
  const size_t end = text.find_first_of(stops, at);
  return text.substr(at, (end == std::string_view::npos ? text.size() : end) - at);
}

}  // namespace

std::string FindInboundOption(std::string_view extraParameters, std::string_view nameWithEquals,
                              size_t maxLength, bool* found) {
  if (found != nullptr) *found = false;
  const size_t at = FindNoCaseFrom(extraParameters, nameWithEquals, 0);
  if (at == std::string_view::npos) return {};
  if (found != nullptr) *found = true;
  const size_t valueStart = SkipBlanksAndTabs(extraParameters, at + nameWithEquals.size());
  std::string_view value = RunUntil(extraParameters, valueStart, std::string_view(";\0", 2));
  return std::string(value.substr(0, maxLength));
}

std::string BuildInboundSmppOptionList(std::string_view extraParameters, size_t maxLength) {
  std::string list;
  size_t at = 0;
  while ((at = FindNoCaseFrom(extraParameters, kSmppOptionPrefix, at)) != std::string_view::npos) {
    at += kSmppOptionPrefix.size();
    // The name runs to "="; a ";" first means a malformed entry without a value.
    const std::string_view name = RunUntil(extraParameters, at, std::string_view("=;\0", 3));
    const size_t equals = at + name.size();
    if (name.empty() || equals >= extraParameters.size() || extraParameters[equals] != '=') {
      continue;
    }
    const size_t valueStart = SkipBlanksAndTabs(extraParameters, equals + 1);
    const std::string_view value = RunUntil(extraParameters, valueStart, std::string_view(";\0", 2))
                                       .substr(0, kSmppOptionFieldMax);
    at = valueStart + value.size();

    const std::string key(name.substr(0, kSmppOptionFieldMax));
    if (ReadSectionKey(pondrel::kSmppOptionsSetting, GatewaySettingsSource(), key, 8).empty()) continue;
    std::string entry;
    if (!list.empty()) entry = "; ";
    entry.append(kSmppOptionPrefix).append(key).append("=").append(value);
    if (list.size() + entry.size() > maxLength) {
      WriteDebugLogF("ProcessInboundSMS", "SMPP option list full, %s not added", key.c_str());
      break;
    }
    list += entry;
  }
  return list;
}
