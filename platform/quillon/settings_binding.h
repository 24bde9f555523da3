// Which settings files are bound, for records built from them.
#pragma once

#include <cstdint>

// Moves on each time TOLLAN.INI or ORLIX.INI is bound (to another file, as tests do).
uint64_t SettingsFilesBindingNumber();
