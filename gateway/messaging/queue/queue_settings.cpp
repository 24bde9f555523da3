// The list of the queue code's settings, for the settings tables and samples.
#include "gateway/messaging/queue/queue_settings.h"

namespace {

constexpr const SettingDecl* kDecls[] = {
    &kSmscSendLimitSetting,
    &kBackupForRouteSetting,
    &kUserOutboundQueueLimitIntervalSetting,
    &kRetryDelaySetting,
    &kRetryDelayMultiplierSetting,
    &kRetryDelayAfterAttemptsSetting,
    &kRetryDelayMaxSetting,
    &kRetryMaxAttemptsSetting,
    &kRetryMaxAgeSetting,
    &kInitRetryDelaySetting,
    &kInitRetryDelayMultiplierSetting,
    &kInitRetryDelayAfterAttemptsSetting,
    &kInitRetryDelayMaxSetting,
};

constexpr bool AllSound() {
  for (const SettingDecl* decl : kDecls) {
    if (setting_checks::DeclProblem(*decl) != nullptr) return false;
  }
  return true;
}
static_assert(AllSound(), "a row of the queue settings is unsound");

}  // namespace

std::span<const SettingDecl* const> QueueSettingDecls() { return kDecls; }
