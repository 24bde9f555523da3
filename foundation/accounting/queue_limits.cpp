// The outbound queue limits a submission is held to: the whole queue ("OutboundQueueLimit")
// and one account's waiting messages ("UserOutboundQueueLimit", per account in the section
// of that name).
//
// Subtle: the settings are read at every check so that an operator's change applies at once,
// and a value that is not a number counts as unset (logged) rather than as 0, which for the
// whole queue would refuse every submission.
#include <string>
#include <string_view>

#include "foundation/base/settings_record.h"
#include "foundation/accounting/accounting_settings.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/accounting/quotas.h"
#include "foundation/accounting/user_state.h"

namespace {

// The limit a setting's text gives; false when it is unset or not a number (logged under
// the setting's name).
bool ParseLimit(const std::string& text, const char* section, std::string_view key, uint32_t* limit) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == text.size()) return false;
  if (text[i] < '0' || text[i] > '9') {
    WriteDebugLogF("CheckOutboundQueueLimit", "Ignoring [%s] %.*s=%s: not a number", section,
                   static_cast<int>(key.size()), key.data(), text.c_str());
    return false;
  }
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > UINT32_MAX) value = UINT32_MAX;
  }
  *limit = static_cast<uint32_t>(value);
  return true;
}

// Asked for every submission: the two texts kept per settings load.
struct LimitSettings {
  std::string queueLimit;
  std::string userQueueLimit;
};

void LoadLimitSettings(LimitSettings* settings) {
  settings->queueLimit = ReadGatewaySetting(kOutboundQueueLimitSetting).text;
  settings->userQueueLimit = ReadGatewaySetting(kUserOutboundQueueLimitSetting).text;
}

bool ReadLimit(const SettingDecl& decl, const std::string& text, uint32_t* limit) {
  return ParseLimit(text, decl.section.name, decl.key, limit);
}

// An account's own limit in the section of that name; the text is cut as the [TOLLAN] one is.
bool ReadAccountLimit(const std::string& account, uint32_t* limit) {
  const std::string text = ReadSectionKey(kUserOutboundQueueLimitsSection, GatewaySettingsSource(), account,
                                          kUserOutboundQueueLimitSetting.size);
  return ParseLimit(text, kUserOutboundQueueLimitsSection.section.name, account, limit);
}

int Refuse(const char* text, std::string* rejectText) {
  if (rejectText != nullptr) *rejectText = text;
  return 1;
}

}  // namespace

int CheckOutboundQueueLimit(UserState* state, std::string* rejectText) {
  uint32_t limit = 0;
  const LimitSettings& settings = LoadedSettingsRecord<LimitSettings, LoadLimitSettings>();
  if (ReadLimit(kOutboundQueueLimitSetting, settings.queueLimit, &limit) &&
      limit < g_Gateway.outboundSmsQueueCount.load()) {
    return Refuse("Please try again later.  Outbound message queue exceeds configured limits.",
                  rejectText);
  }
  if (state == nullptr || !ReadLimit(kUserOutboundQueueLimitSetting, settings.userQueueLimit, &limit)) return 0;
  uint32_t ownLimit = 0;
  if (!state->accountName.empty() && ReadAccountLimit(state->accountName, &ownLimit)) {
    limit = ownLimit;
  }
  if (limit == 0) return 0;
  if (limit < state->currentPeriodQueued.load() || limit < state->previousPeriodQueued.load()) {
    return Refuse("Please try again later.  User outbound message queue is too large.", rejectText);
  }
  return 0;
}
