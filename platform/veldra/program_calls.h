// What the SQL bridge takes from the program that loaded it, found by name: the debug log,
// the settings files, the data folder and the program's clock (which tests move).
//
// Subtle: the module carries its own copy of the clock and of the store code; every entry
// point first calls UseProgramServices(), which points that copy's clock and log at the
// program's, so expiry follows the program's (test) clock and errors reach its debug log.
#pragma once

#include <string>

namespace veldra {

void UseProgramServices();

// A line in the program's debug log (nothing without its WriteDebugLog).
void ProgramLog(const char* tag, const std::string& text);
// A value of TOLLAN.INI [TOLLAN] or ORLIX.INI [ORLIX]; "" when missing or unavailable.
std::string TollanSetting(const char* key);
std::string OrlixSetting(const char* key);
// The program data folder and the machine's private folder, each ending with "/"; "" when
// the program does not say.
std::string ProgramDataFolder();
std::string ProgramPrivateFolder();

}  // namespace veldra
