#include "foundation/text/relay_codes.h"

#include <sys/random.h>

namespace {

constexpr int kDrawsBeforeForcedDigit = 11;

uint32_t RandomDraw(void*) {
  uint32_t value = 0;
  // getrandom of 4 bytes never returns short once the pool is ready; a failure keeps 0,
  // which the caller redraws like any units digit 0.
  if (getrandom(&value, sizeof(value), 0) != static_cast<ssize_t>(sizeof(value))) value = 0;
  return value;
}

}  // namespace

unsigned char Base62DigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return static_cast<unsigned char>(digit - '0');
  if (digit >= 'A' && digit <= 'Z') return static_cast<unsigned char>(digit - 'A' + 10);
  if (digit >= 'a' && digit <= 'z') return static_cast<unsigned char>(digit - 'a' + 36);
  return 0;
}

char Base62DigitChar(unsigned value) {
  if (value < 10) return static_cast<char>('0' + value);
  if (value < 36) return static_cast<char>('A' + value - 10);
  if (value < 62) return static_cast<char>('a' + value - 36);
  return '0';
}

uint32_t AuthCodeFromDraws(uint32_t (*draw)(void* context), void* context) {
  uint32_t code = 0;
  unsigned digits[6] = {};
  for (int attempt = 0; attempt < kDrawsBeforeForcedDigit; ++attempt) {
    code = draw(context) % 1000000;
    for (unsigned& digit : digits) {
      digit = code % 10;
      code /= 10;
    }
    if (digits[0] != 0) break;
  }
  if (digits[0] == 0) digits[0] = 1;
  return digits[0] * 100000 + digits[5] * 10000 + digits[4] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
}

uint32_t GenerateAuthCode() { return AuthCodeFromDraws(RandomDraw, nullptr); }
