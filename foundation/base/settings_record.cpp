// The settings load number and the test of whether a record of settings is due.
#include "foundation/base/settings_record.h"

#include <atomic>

#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/ini/ini_generation.h"
#include "platform/quillon/settings_binding.h"

namespace {

std::atomic<uint64_t> g_settingsLoad{1};

}  // namespace

uint64_t SettingsLoadNumber() { return g_settingsLoad.load(std::memory_order_acquire); }

void AdvanceSettingsLoad() { g_settingsLoad.fetch_add(1, std::memory_order_acq_rel); }

bool SettingsRecordDue(SettingsRecordStamp* stamp) {
  const uint64_t load = SettingsLoadNumber();
  uint64_t iniGeneration = IniCacheGeneration();
  const uint64_t binding = SettingsFilesBindingNumber();
  const int64_t nowNs = CurrentClock().MonotonicNs();
  if (stamp->load == load && stamp->iniGeneration == iniGeneration && stamp->binding == binding) {
    // A clock that went back (another clock installed) also makes a look due.
    const bool lookDue =
        nowNs - stamp->readAtNs >= kIniRecheckIntervalMs * 1'000'000 || nowNs < stamp->readAtNs;
    if (!lookDue) return false;
    // The look a read at each use would make; only a change it finds calls for a new record.
    LookAtSettingsFiles();
    stamp->readAtNs = nowNs;
    const uint64_t after = IniCacheGeneration();
    if (after == iniGeneration) return false;
    iniGeneration = after;
  }
  stamp->load = load;
  stamp->iniGeneration = iniGeneration;
  stamp->binding = binding;
  stamp->readAtNs = nowNs;
  return true;
}
