// The list of the relay keys the gateway's mail and MMS replies read.
#include "gateway/messaging/inbound/relay/mail_relay_settings.h"

namespace {

constexpr const SettingDecl* kDecls[] = {
    &kSmsDomainNameSetting,
    &kRelayAddressSetting,
    &kRelayWebPortDynamicSetting,
    &kRelayWebPortSetting,
};

constexpr bool AllSound() {
  for (const SettingDecl* decl : kDecls) {
    if (setting_checks::DeclProblem(*decl) != nullptr) return false;
  }
  return true;
}
static_assert(AllSound(), "a row of the mail relay settings is unsound");

}  // namespace

std::span<const SettingDecl* const> MailRelaySettingDecls() { return kDecls; }
