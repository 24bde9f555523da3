// The list of the routing code's settings, for the settings tables and samples, and the
// source of a connection's rows.
#include "gateway/messaging/routing/routing_settings.h"

#include "foundation/settings/routes/connection_names.h"

namespace {

constexpr const SettingDecl* kDecls[] = {
    &kRouteSetting,
    &kRoutePrefOnlySetting,
    &kAllowedUserOnlySetting,
    &kAllowedUserSetting,
    &kBinaryOrTextOnlySetting,
    &kSdkLinkRecipientsSetting,
    &kInboundSmsRoutingSetting,
    &kDuplicateUserMessagesFor2WaySetting,
};

constexpr bool AllSound() {
  for (const SettingDecl* decl : kDecls) {
    if (setting_checks::DeclProblem(*decl) != nullptr) return false;
  }
  return true;
}
static_assert(AllSound(), "a row of the routing settings is unsound");

}  // namespace

std::span<const SettingDecl* const> RoutingSettingDecls() { return kDecls; }
