#include "foundation/files/spool_settings.h"

namespace {

constexpr const SettingDecl* kDecls[] = {
    &kQueueDirSetting,      &kBulkQueueDirSetting,    &kSmsInDirSetting,    &kMmsDirSetting,
    &kUsersDirSetting,      &kUsersQueueDirSetting,   &kUsersLogDirSetting, &kPhpDirSetting,
    &kEnableBulkSmsInSetting, &kOrlixDataDirSetting,  &kVaspQueueDirSetting,
};

}  // namespace

std::span<const SettingDecl* const> SpoolSettingDecls() { return kDecls; }
