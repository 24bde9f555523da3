// The generation of the INI cache, for records built from cached settings files.
#pragma once

#include <cstdint>

// Moves on whenever a cached file's text may have changed: a snapshot replaced after a look
// at the file, a write by this process, a drop, a fresh start of the cache. While it stands
// still every cached read gives what it gave before (until the file's next look is due).
uint64_t IniCacheGeneration();
