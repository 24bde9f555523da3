// The stored-password scrambler (see password_scrambler.h).
#include "foundation/text/password_scrambler.h"

#include <algorithm>

#include "foundation/base/settings_source.h"

namespace {

unsigned char SwapHalves(unsigned char c) { return static_cast<unsigned char>((c << 4) | (c >> 4)); }

unsigned char KeyByte(std::string_view key, size_t i) { return static_cast<unsigned char>(key[i % key.size()]); }

constexpr const SettingDecl* kDecls[] = {&kPasswordScrambleKeySetting};

}  // namespace

std::string ScramblePassword(std::string_view key, std::string_view password) {
  std::string stored;
  if (key.empty()) return stored;
  const size_t length = std::min(password.size(), kScrambledPasswordBytes);
  stored.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    unsigned char b = static_cast<unsigned char>(password[i]) ^ KeyByte(key, i);
    b = static_cast<unsigned char>(b - SwapHalves(KeyByte(key, i + 2)));
    stored += static_cast<char>('A' + (b >> 4));
    stored += static_cast<char>('K' + (b & 15));
  }
  return stored;
}

std::string UnscramblePassword(std::string_view key, std::string_view stored) {
  std::string password;
  if (key.empty()) return password;
  for (size_t i = 0; i < kScrambledPasswordBytes && i * 2 < stored.size(); ++i) {
    const char high = stored[i * 2];
    const char low = i * 2 + 1 < stored.size() ? stored[i * 2 + 1] : '\0';
    unsigned b = 0;
    if (high >= 'A' && high <= 'P') b += static_cast<unsigned>(high - 'A') << 4;
    if (low >= 'K' && low <= 'Z') b += static_cast<unsigned>(low - 'K');
    unsigned char c = static_cast<unsigned char>(b + SwapHalves(KeyByte(key, i + 2)));
    c = c ^ KeyByte(key, i);
    password += static_cast<char>(c);
  }
  return password;
}

bool IsScrambledPasswordForm(std::string_view text) {
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    if (text[i] < 'A' || text[i] > 'P' || text[i + 1] < 'K' || text[i + 1] > 'Z') return false;
  }
  return true;
}

std::string PasswordScrambleKey() { return ReadGatewaySetting(kPasswordScrambleKeySetting).text; }

std::span<const SettingDecl* const> PasswordSettingDecls() { return kDecls; }
