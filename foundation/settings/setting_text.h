// A settings value of TOLLAN.INI as a std::string, read with the given limit (the value is
// cut to size - 1 bytes, as the buffer reads cut it).
#pragma once

#include <string>

std::string ReadSettingText(const char* section, const char* key, unsigned size = 500,
                            const char* defaultValue = "");
