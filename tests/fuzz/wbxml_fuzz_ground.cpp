// The ground floor the WBXML compilers stand on, for the fuzz tree: the debug log takes and
// drops its lines, and the settings read as their defaults.
#include "foundation/base/debug_log.h"
#include "foundation/base/settings_record.h"
#include "foundation/base/settings_source.h"

extern "C" void WriteDebugLog(const char*, const char*) {}

void WriteDebugLogF(const char*, const char*, ...) {}

// The defaults never change here: a record is read once.
bool SettingsRecordDue(SettingsRecordStamp* stamp) {
  if (stamp->load != 0) return false;
  stamp->load = 1;
  return true;
}

SettingsSource GatewaySettingsSource(std::string connectionSection) {
  SettingsSource source;
  source.connectionSection = std::move(connectionSection);
  return source;
}
