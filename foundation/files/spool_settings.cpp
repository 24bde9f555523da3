#include "foundation/files/spool_settings.h"

namespace {

constexpr const SettingDecl* kDecls[] = {
    &kQueueDirSetting,      &kBulkQueueDirSetting,    &kSmsInDirSetting,    &kMmsDirSetting,
    &kUsersDirSetting,      &kUsersQueueDirSetting,   &kUsersLogDirSetting, &kPhpDirSetting,
    &kEnableBulkSmsInSetting, &kOrlixDataDirSetting,  &kVaspQueueDirSetting,
    &kEnableBulkMmsInSetting, &kMmsSmsDataDirSetting,
};

}  // namespace

std::span<const SettingDecl* const> SpoolSettingDecls() { return kDecls; }
