// The list of the inbound code's settings, for the settings tables and samples.
#include "gateway/messaging/inbound/inbound_settings.h"

namespace {

constexpr const SettingDecl* kDecls[] = {
    &kInRecipPrefixConvertSetting,
    &kInSenderPrefixConvertSetting,
    &kRouteLocalSetting,
    &kReRouteReceivedSetting,
    &kConnectionReceiveMmsSetting,
    &kDeliveryReportEnrouteStatSetting,
    &kDeliveryReportEnrouteSmppOptionsSetting,
    &kReceiveSmsSetting,
    &kReceiveMmsSetting,
    &kEnableReceiptProcessingSetting,
    &k2WaySmsThreadCountSetting,
    &k2WayKeywordSetting,
    &kDuplicateUserReceiptsFor2WaySetting,
    &k2WayLongMessageCombineSetting,
    &k2WayLongMessageWaitSetting,
    &kUsaSegmentFixSetting,
    &k2WayProxySetting,
    &k2WayReplySameServerSetting,
    &k2WayReplyCopySmppOptionsSetting,
};

constexpr bool AllSound() {
  for (const SettingDecl* decl : kDecls) {
    if (setting_checks::DeclProblem(*decl) != nullptr) return false;
  }
  return true;
}
static_assert(AllSound(), "a row of the inbound settings is unsound");

}  // namespace

std::span<const SettingDecl* const> InboundSettingDecls() { return kDecls; }
