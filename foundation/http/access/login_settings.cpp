#include "foundation/http/access/login_settings.h"

namespace {

constexpr const SettingDecl* kDecls[] = {&kPasswordsIgnoreCaseSetting, &kFailedLoginNameDelaySetting,
                                           &kFailedLoginTableSizeSetting, &kFailedLoginQueueLimitSetting};

}  // namespace

std::span<const SettingDecl* const> LoginSettingDecls() { return kDecls; }
