// Which settings files are bound, for records built from them.
#pragma once

#include <cstdint>

// Moves on each time TOLLAN.INI or ORLIX.INI is bound (to another file, as tests do).
uint64_t SettingsFilesBindingNumber();

// Looks at the bound TOLLAN.INI and ORLIX.INI through the INI cache as a read would (a stat
// when a look is due, else nothing): a change it finds moves IniCacheGeneration on.
void LookAtSettingsFiles();
