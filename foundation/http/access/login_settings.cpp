#include "foundation/http/access/login_settings.h"

namespace {

constexpr const SettingDecl* kDecls[] = {&kPasswordsIgnoreCaseSetting, &kFailedLoginNameDelaySetting,
                                           &kFailedLoginTableSizeSetting};

}  // namespace

std::span<const SettingDecl* const> LoginSettingDecls() { return kDecls; }
