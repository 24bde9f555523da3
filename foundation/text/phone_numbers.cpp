// Phone-number clean-up, prefix rules, validity periods and the dotted-IPv4 test.
//
// Subtle: the global prefix rules are read from TOLLAN.INI at every call (the settings cache
// keeps that cheap), so an operator's change applies to the next message.
#include "foundation/base/settings_record.h"
#include "foundation/text/phone_numbers.h"

#include <strings.h>

#include <cstring>

#include "foundation/base/settings_source.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/phone_number_settings.h"
#include "foundation/text/text_helpers.h"
#include "platform/quillon/quillon.h"

// A rule list from a setting is cut where one from a caller is.
static_assert(kPrefixRuleSettingSize == kMaxPrefixRuleListLength + 1);

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void CopyBounded(std::string_view text, char* out, size_t outSize) {
  if (out == nullptr || outSize == 0) return;
  const size_t length = text.size() < outSize - 1 ? text.size() : outSize - 1;
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}


bool ApplyRulesInPlace(char* number, size_t numberSize, std::string_view rules) {
  if (number == nullptr || numberSize == 0) return false;
  std::string converted(number);
  if (!ApplyPrefixConvert(&converted, rules)) return false;
  if (converted.size() >= numberSize) return false;  // would not fit: keep the number as it was
  std::memcpy(number, converted.c_str(), converted.size() + 1);
  return true;
}

// Asked for every recipient and sender: kept per settings load.
struct PrefixSettings {
  std::string recipientRules;
  std::string senderRules;
};

void LoadPrefixSettings(PrefixSettings* settings) {
  settings->recipientRules = ReadGatewaySetting(kGlobalRecipPrefixConvertSetting).text;
  settings->senderRules = ReadGatewaySetting(kGlobalSenderPrefixConvertSetting).text;
}

const PrefixSettings& CurrentPrefixSettings() { return LoadedSettingsRecord<PrefixSettings, LoadPrefixSettings>(); }

}  // namespace

bool IsEmptyAfterCleanUp(std::string_view cleaned) {
  return cleaned.find_first_not_of("+ \t") == std::string_view::npos;
}

bool CleansToNothing(std::string_view recipient) {
  std::string cleaned(recipient);
  CleanPhoneNumber(&cleaned);
  return IsEmptyAfterCleanUp(cleaned);
}

void CleanPhoneNumber(std::string* number, std::string* suffix) {
  if (number == nullptr || number->empty()) return;
  if (GatewayOptionsSnapshot()->allowAlphaRecip) return;
  if (number->back() == '#') return;
  const size_t colon = number->rfind(':');
  if (colon != std::string::npos) {
    if (suffix != nullptr && suffix->empty()) *suffix = number->substr(colon + 1);
    number->resize(colon);
  }
  std::string cleaned;
  const size_t first = number->find_first_not_of(" \t");
  if (first != std::string::npos && (*number)[first] == '+') cleaned += '+';
  for (char c : *number) {
    if (IsDigit(c)) cleaned += c;
  }
  *number = std::move(cleaned);
}

void CleanPhoneNumber(char* number, char* suffix, size_t suffixSize) {
  if (number == nullptr) return;
  std::string text(number);
  std::string suffixText;
  const bool wantSuffix = suffix != nullptr && suffixSize > 0 && suffix[0] == '\0';
  CleanPhoneNumber(&text, wantSuffix ? &suffixText : nullptr);
  std::memcpy(number, text.c_str(), text.size() + 1);  // never longer than before
  if (wantSuffix && !suffixText.empty()) CopyBounded(suffixText, suffix, suffixSize);
}

void CleanPhoneNumber(char* number) { CleanPhoneNumber(number, nullptr, 0); }

bool ParseValidityPeriod(const char* text, unsigned* days, unsigned* hours, unsigned* minutes) {
  unsigned ignored[3];
  if (days == nullptr) days = &ignored[0];
  if (hours == nullptr) hours = &ignored[1];
  if (minutes == nullptr) minutes = &ignored[2];
  *days = *hours = *minutes = 0;
  if (text == nullptr) return false;
  while (*text == ' ' || *text == '\t') ++text;

  unsigned long long value = 0;
  const char* digits = text;
  for (; IsDigit(*text); ++text) {
    value = value * 10 + static_cast<unsigned>(*text - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  if (text == digits || value == 0) return false;
  const unsigned n = static_cast<unsigned>(value);
  switch (*text) {
    case 'd':
    case 'D':
      *days = n;
      return true;
    case 'h':
    case 'H':
      *hours = n;
      return true;
    case 'm':
    case 'M':
      *minutes = n;
      return true;
    default:
      return false;
  }
}

bool ParseIPv4Address(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  unsigned parts[4] = {0, 0, 0, 0};
  unsigned part = 0;
  for (char c : text) {
    if (c == '.') {
      if (++part > 3) return false;
    } else if (IsDigit(c)) {
      parts[part] = parts[part] * 10 + static_cast<unsigned>(c - '0');
      if (parts[part] > 255) return false;
    } else {
      return false;
    }
  }
  return part == 3 && parts[0] != 0;
}

bool ParseIPv4Address(const char* text) {
  return text != nullptr && ParseIPv4Address(std::string_view(text));
}

bool ApplyPrefixConvert(std::string* number, std::string_view rules) {
  if (number == nullptr || number->empty() || rules.empty()) return false;
  rules = rules.substr(0, kMaxPrefixRuleListLength);
  size_t start = 0;
  while (start <= rules.size()) {
    size_t end = rules.find(',', start);
    if (end == std::string_view::npos) end = rules.size();
    std::string_view rule = rules.substr(start, end - start);
    start = end + 1;
    while (!rule.empty() && rule.front() == ' ') rule.remove_prefix(1);
    const size_t colon = rule.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view prefix = rule.substr(0, colon);
    const std::string_view replacement = rule.substr(colon + 1);
    if (number->compare(0, prefix.size(), prefix) != 0) continue;
    *number = std::string(replacement) + number->substr(prefix.size());
    return true;
  }
  return false;
}

bool ApplyPrefixConvert(char* number, size_t numberSize, const char* rules) {
  if (rules == nullptr) return false;
  return ApplyRulesInPlace(number, numberSize, rules);
}

bool ApplyGlobalRecipPrefixConvert(std::string* number) {
  if (number == nullptr || number->empty()) return false;
  return ApplyPrefixConvert(number, CurrentPrefixSettings().recipientRules);
}

bool ApplyGlobalRecipPrefixConvert(char* number, size_t numberSize) {
  if (number == nullptr || *number == '\0') return false;
  return ApplyRulesInPlace(number, numberSize, CurrentPrefixSettings().recipientRules);
}

bool ApplyGlobalSenderPrefixConvert(std::string* number) {
  if (number == nullptr || number->empty()) return false;
  return ApplyPrefixConvert(number, CurrentPrefixSettings().senderRules);
}

bool ApplyGlobalSenderPrefixConvert(char* number, size_t numberSize) {
  if (number == nullptr || *number == '\0') return false;
  return ApplyRulesInPlace(number, numberSize, CurrentPrefixSettings().senderRules);
}

namespace {

bool IsNumberAddress(std::string_view address, std::string_view extra) {
  if (!address.empty() && address.front() == '+') address.remove_prefix(1);
  if (address.empty()) return false;
  for (size_t i = 0; i < address.size(); ++i) {
    if (StartsWithNoCase(address.substr(i), "/TYPE=")) return true;
    const char c = address[i];
    if ((c < '0' || c > '9') && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

bool IsPhoneNumberAddress(std::string_view address) { return IsNumberAddress(address, ""); }

bool IsFormattedPhoneNumberAddress(std::string_view address) { return IsNumberAddress(address, "-()."); }

bool PhoneNumbersMatch(std::string_view a, std::string_view b) {
  auto equalNoCase = [](std::string_view x, std::string_view y) {
    return x.size() == y.size() && strncasecmp(x.data(), y.data(), x.size()) == 0;
  };
  if (equalNoCase(a, b)) return true;
  if (!a.empty() && !b.empty() && a[0] == '+' && b[0] == '+') return false;
  auto lastTen = [](std::string_view number) { return number.size() > 10 ? number.substr(number.size() - 10) : number; };
  return equalNoCase(lastTen(a), lastTen(b));
}
