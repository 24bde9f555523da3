// Reading the answer of a callback server: key values, SMPP error codes, the allowed
// changes of a message and the check of a route it names.
//
// Subtle: a key counts only where it begins a word, so "To=" is not found inside
// "ReplyTo=" or in an SMPP option named "..._To"; and a route is never taken as given: a
// "localuser:" account must be a plain name (no way out of the users folder) whose folder
// holds "RECV.FLG", anything else must be a configured connection or its "RouteName".
#include <cctype>
#include <string>
#include <string_view>

#include "foundation/accounting/accounting.h"
#include "foundation/accounting/accounting_parts.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/spool_directories.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "foundation/settings/routes/route_name_settings.h"
#include "foundation/text/text_helpers.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr size_t kAnswerValueMax = 100;
constexpr size_t kOptionPartMax = 99;
constexpr size_t kOptionListMax = 499;
// Connections are numbered from 1 without gaps; the walk stops at the first empty one.
constexpr unsigned kMaxConnections = 100000;
constexpr std::string_view kOptionPrefix = "SMPPOption_";
constexpr std::string_view kLocalUserPrefix = "localuser:";

bool IsWordCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool MatchesAt(std::string_view text, size_t at, std::string_view key) {
  if (text.size() - at < key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (CharToLower(text[at + i]) != CharToLower(key[i])) return false;
  }
  return true;
}

// Position of the first occurrence of key that begins a word, or npos.
size_t FindKey(std::string_view body, std::string_view key, size_t from = 0) {
  if (key.empty()) return std::string_view::npos;
  for (size_t at = from; at + key.size() <= body.size(); ++at) {
    if (!MatchesAt(body, at, key)) continue;
    if (at > 0 && IsWordCharacter(body[at - 1])) continue;
    return at;
  }
  return std::string_view::npos;
}

bool EndsValue(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>';
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A name an SMPP option entry can carry without breaking the list or a query.
bool IsUsableOptionName(std::string_view name) {
  if (name.empty() || name.size() > kOptionPartMax) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '=' || c == ';' || c == '&' || c == '<' ||
        c == '>') {
      return false;
    }
  }
  return true;
}

// Removes the entry "name=..." (at the list's start or after ";" and blanks) up to and
// including its ";".
void RemoveOptionEntry(std::string* options, std::string_view name) {
  size_t at = 0;
  while (at < options->size()) {
    size_t start = at;
    while (start < options->size() && IsBlank((*options)[start])) ++start;
    size_t end = options->find(';', start);
    const bool last = end == std::string::npos;
    if (last) end = options->size();
    const std::string_view entry(options->data() + start, end - start);
    if (entry.size() > name.size() && entry[name.size()] == '=' && MatchesAt(entry, 0, name)) {
      options->erase(at, last ? std::string::npos : end + 1 - at);
      continue;
    }
    at = last ? end : end + 1;
  }
  // A removed last entry leaves its separator behind.
  while (!options->empty() && (IsBlank(options->back()) || options->back() == ';')) {
    options->pop_back();
  }
  size_t lead = 0;
  while (lead < options->size() && IsBlank((*options)[lead])) ++lead;
  options->erase(0, lead);
}

bool LocalUserReceivesMessages(std::string_view account, const char* tag) {
  const std::string name(account);
  char folder[kQuillonPathSize];
  if (IsSafeNameComponent(account) && GetUsersDirectory(folder, name.c_str()) &&
      PathExists(std::string(folder) + "RECV.FLG")) {
    return true;
  }
  WriteDebugLogF(tag, "localuser:%s does not receive messages", name.c_str());
  return false;
}

bool IsConfiguredRoute(std::string_view route) {
  for (unsigned n = 1; n <= kMaxConnections; ++n) {
    const std::string connection = GetConfiguredConnection(n);
    if (connection.empty()) return false;
    if (EqualsNoCase(connection, route)) return true;
    const std::string routeName =
        ReadSetting(kRouteNameSetting, ConnectionSettingsSource(connection)).text;
    if (!routeName.empty() && EqualsNoCase(routeName, route)) return true;
  }
  return false;
}

}  // namespace

bool GetAccountingAnswerValue(std::string_view body, std::string_view key, std::string* value,
                              bool keepTrailingBlanks) {
  if (value != nullptr) value->clear();
  const size_t found = FindKey(body, key);
  if (found == std::string_view::npos) return false;
  size_t at = found + key.size();
  while (at < body.size() && IsBlank(body[at])) ++at;
  size_t end = at;
  while (end < body.size() && end - at < kAnswerValueMax && !EndsValue(body[end])) ++end;
  std::string_view text = body.substr(at, end - at);
  if (!keepTrailingBlanks) {
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  }
  if (value != nullptr) value->assign(text);
  return true;
}

bool SetSMPPOptionInList(std::string* options, std::string_view name, std::string_view value) {
  if (options == nullptr || !IsUsableOptionName(name)) return false;
  RemoveOptionEntry(options, name);
  if (value.empty()) return true;
  const size_t added = (options->empty() ? 0 : 1) + name.size() + 1 + value.size();
  if (options->size() + added > kOptionListMax) {
    WriteDebugLogF("SMSAccounting", "SMPP option list full, %.*s not added",
                   static_cast<int>(name.size()), name.data());
    return true;
  }
  if (!options->empty()) *options += ';';
  *options += name;
  *options += '=';
  *options += value;
  return true;
}

uint32_t ParseSMPPErrorCode(std::string_view value) {
  uint32_t code = 0;
  const size_t x = value.find_first_of("xX");
  if (x != std::string_view::npos) {
    for (size_t i = x + 1; i < value.size() && std::isxdigit(static_cast<unsigned char>(value[i])); ++i) {
      code = code * 16 + HexDigitValue(value[i]);
    }
    return code;
  }
  for (char c : value) {
    if (c < '0' || c > '9') break;
    code = code * 10 + static_cast<uint32_t>(c - '0');
  }
  return code;
}

void ApplyAccountingChanges(std::string_view body, const AccountingMessage& message) {
  std::string value;
  // A message must keep someone to go to and someone it comes from.
  if (message.recipient != nullptr && GetAccountingAnswerValue(body, "To=", &value) &&
      !value.empty()) {
    *message.recipient = value;
  }
  if (message.sender != nullptr && GetAccountingAnswerValue(body, "Sender=", &value) &&
      !value.empty()) {
    *message.sender = value;
  }
  if (message.serviceType != nullptr && GetAccountingAnswerValue(body, "ServiceType=", &value)) {
    *message.serviceType = value;
  }
  if (message.validity != nullptr && GetAccountingAnswerValue(body, "Validity=", &value)) {
    *message.validity = value;
  }
  if (message.smppOptions == nullptr) return;
  for (size_t at = FindKey(body, kOptionPrefix); at != std::string_view::npos;
       at = FindKey(body, kOptionPrefix, at + kOptionPrefix.size())) {
    size_t nameEnd = at;
    while (nameEnd < body.size() && body[nameEnd] != '=' && !EndsValue(body[nameEnd]) &&
           body[nameEnd] != ';') {
      ++nameEnd;
    }
    if (nameEnd >= body.size() || body[nameEnd] != '=') continue;
    const std::string_view name = body.substr(at, nameEnd - at);
    size_t valueStart = nameEnd + 1;
    while (valueStart < body.size() && IsBlank(body[valueStart])) ++valueStart;
    size_t valueEnd = valueStart;
    while (valueEnd < body.size() && valueEnd - valueStart < kOptionPartMax &&
           body[valueEnd] != ';' && !EndsValue(body[valueEnd])) {
      ++valueEnd;
    }
    std::string_view optionValue = body.substr(valueStart, valueEnd - valueStart);
    while (!optionValue.empty() && IsBlank(optionValue.back())) optionValue.remove_suffix(1);
    if (!SetSMPPOptionInList(message.smppOptions, name, optionValue)) {
      WriteDebugLogF("SMSAccounting", "Unusable SMPP option name in answer: %.*s",
                     static_cast<int>(std::min<size_t>(name.size(), kOptionPartMax)), name.data());
    }
  }
}

bool IsValidAccountingRoute(std::string_view route, const char* tag) {
  if (route.empty()) return false;
  if (StartsWithNoCase(route, kLocalUserPrefix)) {
    return LocalUserReceivesMessages(route.substr(kLocalUserPrefix.size()), tag);
  }
  return IsConfiguredRoute(route);
}
