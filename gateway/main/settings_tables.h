// Every settings table of the program in one list, for the sample settings files that
// "tollans --sample-settings" prints and for the tests that hold each table to its rows.
//
// Subtle: two tables may share a row (the SMPP engine's keys of a connection's section are
// rows of the gateway's table too); the list keeps each setting once, from its first table.
#pragma once

#include <string>
#include <vector>

#include "platform/settings/setting_rows.h"

struct SettingsTable {
  const char* name;
  std::vector<const SettingDecl*> decls;  // the table's rows, in its order
};

std::vector<SettingsTable> AllSettingsTables();
// Every declared setting once, in table order.
std::vector<const SettingDecl*> AllSettingDecls();

// The commented sample of a settings file: every key declared for it, with its default.
std::string SampleSettingsFile(SettingsFile file);
// The file a name means ("TOLLAN.INI", "orlix.ini", ...); false for another name.
bool SettingsFileNamed(const std::string& name, SettingsFile* file);
