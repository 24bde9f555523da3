#include "foundation/settings/relay/relay_user_limits.h"

namespace {

constexpr const SettingDecl* kRelayUserLimitsDecls[] = {&kOrlixDefaultMsgLimitPerDaySetting, &kOrlixDefaultMsgLimitPerMonthSetting};

}  // namespace

std::span<const SettingDecl* const> RelayUserLimitSettingDecls() { return kRelayUserLimitsDecls; }
