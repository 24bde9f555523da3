#include "foundation/upkeep/housekeeping_settings.h"

namespace {

constexpr const SettingDecl* kDecls[] = {
    &kLogRetainDaysSetting,        &kSmppDataRetainDaysSetting, &kMessageIdTrackingDirSetting,
    &kErrorQueueRetainDaysSetting, &kAttachFileTimeoutSetting,  &kAlertMailQueueSizeSetting,
};

}  // namespace

std::span<const SettingDecl* const> HousekeepingSettingDecls() { return kDecls; }
