// The list of the SMPP server's settings, for the settings tables and samples.
#include "gateway/smsc/smpp_server/smpp_server_settings.h"

namespace {

constexpr const SettingDecl* kDecls[] = {
    &kSmppPortSetting,
    &kSmppPortSslSetting,
    &kSmppServerEnquireLinkSetting,
    &kSmppServerMaxConnectionsPerUserSetting,
    &kSmppServerValidateUserIntervalSetting,
    &kSmppServerMaxPendingConnectionsSetting,
    &kSmppServerMaxPendingPerPeerSetting,
    &kSmppServerBindTimeoutBusySetting,
    &kSmppServerAsyncWindowSizeSetting,
    &kSmppServerAsyncWindowSizeSection,
};

constexpr bool AllSound() {
  for (const SettingDecl* decl : kDecls) {
    if (setting_checks::DeclProblem(*decl) != nullptr) return false;
  }
  return true;
}
static_assert(AllSound(), "a row of the SMPP server settings is unsound");

}  // namespace

std::span<const SettingDecl* const> SmppServerSettingDecls() { return kDecls; }
