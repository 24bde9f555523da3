// Where the program's settings rows are read from: TOLLAN.INI and ORLIX.INI as bound at
// start and SHAREDVOLUME.INI in the private folder. It stands on the ground floor so that a
// module of any floor can declare its own rows beside its code and read them here.
#pragma once

#include <string>

#include "platform/settings/setting_rows.h"

// The program's settings files; connection rows read connectionSection (an encoded
// connection name).
SettingsSource GatewaySettingsSource(std::string connectionSection = "");
// Tests: the files GatewaySettingsSource reads from then (its connection section stays the
// caller's); null returns to the settings files. The source must outlive its use.
void SetGatewaySettingsSourceForTest(const SettingsSource* source);

// A row read from the program's settings files (index: the number of a numbered key).
inline SettingValue ReadGatewaySetting(const SettingDecl& decl, unsigned index = 0) {
  return ReadSetting(decl, GatewaySettingsSource(), index);
}
