// The list of the message-file code's settings, for the settings tables and samples.
#include "gateway/messaging/file/message_file_settings.h"

namespace {

constexpr const SettingDecl* kDecls[] = {
    &kShiftTablesSetting,
    &kDisableLongMessageSmscCheckSetting,
};

constexpr bool AllSound() {
  for (const SettingDecl* decl : kDecls) {
    if (setting_checks::DeclProblem(*decl) != nullptr) return false;
  }
  return true;
}
static_assert(AllSound(), "a row of the message-file settings is unsound");

}  // namespace

std::span<const SettingDecl* const> MessageFileSettingDecls() { return kDecls; }
