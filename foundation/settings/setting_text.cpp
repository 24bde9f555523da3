#include "foundation/settings/setting_text.h"

#include "platform/quillon/quillon.h"

std::string ReadSettingText(const char* section, const char* key, unsigned size,
                            const char* defaultValue) {
  if (size == 0) return "";
  std::string value(size, '\0');
  const unsigned length = SMSIniGetProfileString(section, key, defaultValue, value.data(), size);
  value.resize(length);
  return value;
}
