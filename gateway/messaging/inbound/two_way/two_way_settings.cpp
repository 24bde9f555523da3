// The list of the 2-way commands' settings, for the settings tables and samples.
#include "gateway/messaging/inbound/two_way/two_way_settings.h"

namespace {

constexpr const SettingDecl* kDecls[] = {
    &k2WayKeywordActionsSetting,
    &kReceiveSmsCharsetSetting,
};

constexpr bool AllSound() {
  for (const SettingDecl* decl : kDecls) {
    if (setting_checks::DeclProblem(*decl) != nullptr) return false;
  }
  return true;
}
static_assert(AllSound(), "a row of the 2-way settings is unsound");

}  // namespace

TwoWayKeywordSection::TwoWayKeywordSection(std::string keyword)
    : name("2Way-Keyword-" + keyword), decl(k2WayKeywordActionsSetting) {
  decl.section.name = name.c_str();
}

std::span<const SettingDecl* const> TwoWaySettingDecls() { return kDecls; }
