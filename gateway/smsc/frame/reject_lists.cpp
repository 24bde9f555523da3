// The error-code lists: one parser for the SMPP, UCP, CIMD and modem lists.
//
// Subtle: a numeric item is compared in its normal form (no "0x", no leading zeros), so "07"
// and "7" name the same UCP code and "0x0058" the same SMPP code as "58".
#include "gateway/smsc/frame/reject_lists.h"

#include <cstdint>
#include <cstdio>

#include "foundation/base/settings_source.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/text/text_helpers.h"

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Trimmed(std::string_view item) {
  while (!item.empty() && IsBlank(item.front())) item.remove_prefix(1);
  while (!item.empty() && IsBlank(item.back())) item.remove_suffix(1);
  return item;
}

// An item in its compared form for the mode.
std::string_view NormalizedItem(std::string_view item, CodeListMode mode) {
  item = Trimmed(item);
  if (mode == CodeListMode::kSubstring) return item;
  if (mode == CodeListMode::kHex && item.size() >= 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X'))
    item.remove_prefix(2);
  while (item.size() > 1 && item.front() == '0') item.remove_prefix(1);
  return item;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t at = 0; at + part.size() <= text.size(); ++at) {
    if (EqualsNoCase(text.substr(at, part.size()), part)) return true;
  }
  return false;
}

const SettingDecl* const kDecls[] = {
    &kUcpRejectErrorCodesSetting,
    &kCimdRejectErrorCodesSetting,
    &kModemRejectErrorCodesSetting,
};

}  // namespace

bool CodeListHas(std::string_view list, std::string_view answer, CodeListMode mode, bool allApplies) {
  while (!list.empty()) {
    const size_t end = list.find_first_of(",;");
    const std::string_view item = NormalizedItem(list.substr(0, end), mode);
    if (mode != CodeListMode::kSubstring && EqualsNoCase(item, "All")) {
      if (allApplies) return true;
    } else if (!item.empty()) {
      const bool match = mode == CodeListMode::kSubstring ? ContainsNoCase(answer, item) : EqualsNoCase(item, answer);
      if (match) return true;
    }
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

bool CodeListHas(std::string_view list, int code, CodeListMode mode, bool allApplies) {
  char written[16];
  std::snprintf(written, sizeof(written), mode == CodeListMode::kHex ? "%X" : "%u", static_cast<uint32_t>(code));
  return CodeListHas(list, written, mode, allApplies);
}

std::string ErrorCodeList(const char* connectionName, const SettingDecl& list) {
  if (connectionName == nullptr) return ReadSetting(list, GatewaySettingsSource()).text;
  return ReadSetting(list, ConnectionSettingsSource(connectionName)).text;
}

bool IsEngineFailureCode(int code) { return code >= -3 && code <= -1; }

bool IsUCPRejectError(const char* connectionName, int code) {
  return CodeListHas(ErrorCodeList(connectionName, kUcpRejectErrorCodesSetting), code, CodeListMode::kDecimal,
                     !IsEngineFailureCode(code));
}

bool IsCIMDRejectError(const char* connectionName, int code) {
  return CodeListHas(ErrorCodeList(connectionName, kCimdRejectErrorCodesSetting), code, CodeListMode::kDecimal,
                     !IsEngineFailureCode(code));
}

bool IsModemRejectError(const char* connectionName, const char* response) {
  if (response == nullptr) return false;
  return CodeListHas(ErrorCodeList(connectionName, kModemRejectErrorCodesSetting), response,
                     CodeListMode::kSubstring, false);
}

std::span<const SettingDecl* const> RejectListSettingDecls() { return kDecls; }
