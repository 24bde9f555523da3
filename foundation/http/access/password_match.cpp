// Password comparison (see password_match.h).
#include "foundation/http/access/password_match.h"

#include "foundation/base/settings_source.h"
#include "foundation/http/access/login_settings.h"
#include "foundation/text/text_helpers.h"

bool PasswordsMatch(std::string_view typed, std::string_view stored) {
  if (typed.size() != stored.size()) return false;
  if (ReadGatewaySetting(kPasswordsIgnoreCaseSetting).Yes()) return EqualsNoCase(typed, stored);
  return typed == stored;
}
