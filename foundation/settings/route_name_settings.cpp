#include "foundation/settings/route_name_settings.h"

namespace {

constexpr const SettingDecl* kDecls[] = {&kRouteNameSetting, &kVaspConfigDirSetting};

}  // namespace

std::span<const SettingDecl* const> RouteNameSettingDecls() { return kDecls; }
