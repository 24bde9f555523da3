// The browser the relay's browser tests drive (Debian's chromium, installed by scripts/setup).
#pragma once

inline constexpr char kChromium[] = "/usr/bin/chromium";
