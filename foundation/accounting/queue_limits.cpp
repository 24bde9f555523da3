// The outbound queue limits a submission is held to: the whole queue ("OutboundQueueLimit")
// and one account's waiting messages ("UserOutboundQueueLimit", per account in the section
// of that name).
//
// Subtle: the settings are read at every check so that an operator's change applies at once,
// and a value that is not a number counts as unset (logged) rather than as 0, which for the
// whole queue would refuse every submission.
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway_settings.h"
#include "foundation/accounting/quotas.h"
#include "foundation/settings/setting_text.h"
#include "foundation/accounting/user_state.h"

namespace {

constexpr unsigned kSettingSize = 50;

// The setting's value; false when it is unset or not a number.
bool ReadLimit(const char* section, const char* key, uint32_t* limit) {
  const std::string text = ReadSettingText(section, key, kSettingSize);
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == text.size()) return false;
  if (text[i] < '0' || text[i] > '9') {
    WriteDebugLogF("CheckOutboundQueueLimit", "Ignoring [%s] %s=%s: not a number", section, key,
                   text.c_str());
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

int Refuse(const char* text, std::string* rejectText) {
  if (rejectText != nullptr) *rejectText = text;
  return 1;
}

}  // namespace

int CheckOutboundQueueLimit(UserState* state, std::string* rejectText) {
  uint32_t limit = 0;
  if (ReadLimit("TOLLAN", "OutboundQueueLimit", &limit) &&
      limit < g_Gateway.outboundSmsQueueCount.load()) {
    return Refuse("Please try again later.  Outbound message queue exceeds configured limits.",
                  rejectText);
  }
  if (state == nullptr || !ReadLimit("TOLLAN", "UserOutboundQueueLimit", &limit)) return 0;
  uint32_t ownLimit = 0;
  if (!state->accountName.empty() &&
      ReadLimit("UserOutboundQueueLimit", state->accountName.c_str(), &ownLimit)) {
    limit = ownLimit;
  }
  if (limit == 0) return 0;
  if (limit < state->currentPeriodQueued.load() || limit < state->previousPeriodQueued.load()) {
    return Refuse("Please try again later.  User outbound message queue is too large.", rejectText);
  }
  return 0;
}
