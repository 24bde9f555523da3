#include "foundation/log/log_settings.h"

namespace {

constexpr const SettingDecl* kDecls[] = {&kDisableEventLogSetting};

}  // namespace

std::span<const SettingDecl* const> LogSettingDecls() { return kDecls; }
