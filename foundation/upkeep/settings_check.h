// The start-up check of a settings file: one sentence for each line the program will not read
// as its writer meant, so that a typing mistake is named in the event log instead of passing
// silently. The program starts anyway, with what the reader makes of the file (defaults for
// what it cannot read), exactly as it would without the check.
//
// Subtle: what a key or a section means comes from the settings tables alone. A section is
// checked key by key only when the tables declare keys for it and do not declare it a section
// of data keys (a recipient, a keyword, a Diameter attribute), so a key that no row declares
// is a mistake and never a setting that the check does not know. A section that no row names
// (nor a section row's pattern such as "Mailbox-<name>", nor a connection) is not read at all.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings/setting_rows.h"

struct SettingsCheck {
  SettingsFile file = SettingsFile::kTollan;
  std::span<const SettingDecl* const> decls;     // every row the program reads
  std::vector<std::string> connectionSections;  // TOLLAN.INI: the sections of its connections
  // A section in a connection's form ("SMPP - host:port", "Modem - name") that no connection
  // names yet is held to the connection rows instead of being named: "--set" may write a
  // connection's section before the key that names the connection.
  bool connectionsToCome = false;
};

// At most this many findings are given for one file, the last of them saying how many more
// there were, so a file that is not a settings file at all does not flood the event log.
constexpr size_t kSettingsFindingLimit = 20;

// The findings for the text of the file, each beginning with the file's name and the line.
std::vector<std::string> CheckSettingsText(const SettingsCheck& check, std::string_view text);
// The same for the file at path; a file that is missing or cannot be read gives none.
std::vector<std::string> CheckSettingsFile(const SettingsCheck& check, const std::string& path);

// Every row of the settings tables that both programs are built with, once, in table order:
// all that the relay knows of ORLIX.INI.
std::vector<const SettingDecl*> SharedSettingDecls();
