// The list of the MMS branches' settings rows, for the settings tables.
#include "gateway/web/mms/mms_settings.h"

namespace {

constexpr const SettingDecl* kDecls[] = {
    &kRouteMmsViaOrlixSetting,     &kMmsCreditChargeSetting,        &kKestroParametersSetting,
    &kOutboundMmsRoutingSection,   &kHostNameSenderOverrideSection, &kDefaultOutboundRouteSetting,
    &kWapPushToExternalUsersSetting, &kExpireDynamicLinksSetting,   &kMmsRoutingUrlSetting,
    &kConvertImagesSetting,
};

constexpr bool AllSound() {
  for (const SettingDecl* decl : kDecls) {
    if (setting_checks::DeclProblem(*decl) != nullptr) return false;
  }
  return true;
}
static_assert(AllSound(), "a row of the MMS submission settings is unsound");

}  // namespace

std::span<const SettingDecl* const> MmsSubmissionSettingDecls() { return kDecls; }
