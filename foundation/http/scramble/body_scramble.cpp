// The companion app's body scramble: three HMAC-MD5 digests of the two key texts give the
// bytes that the first nine of every fifty positions are XORed with; the other positions
// carry only their own position.
//
// Subtle: the digests are built from HmacMD5Hex's hex text turned back into bytes, as the
// app does, and the texts are used up to a zero byte, as C texts are.
#include "foundation/http/scramble/body_scramble.h"

#include <algorithm>
#include <array>
#include <string>

#include "foundation/charset/charset.h"
#include "platform/digest/md5.h"

namespace {

using Digest = std::array<unsigned char, kMD5DigestSize>;

// HMAC-MD5 of text under key, as bytes.
Digest DigestOf(const std::string& text, const std::string& key) {
  char hex[kMD5HexSize] = {};
  HmacMD5Hex(text.c_str(), key.c_str(), hex);
  Digest digest{};
  const char* position = hex;
  for (unsigned char& byte : digest) byte = HexPairToByte(&position);
  return digest;
}

struct KeyStream {
  Digest a;  // keyed with the second text over the first
  Digest b;  // keyed with the first text over the second
  Digest c;  // keyed with the first text over itself

  KeyStream(std::string_view firstKey, std::string_view secondKey) {
    // Up to a zero byte, as C texts.
    const std::string first(firstKey.substr(0, firstKey.find('\0')));
    const std::string second(secondKey.substr(0, secondKey.find('\0')));
    a = DigestOf(first, second);
    b = DigestOf(second, first);
    c = DigestOf(first, first);
  }

  unsigned char At(size_t position) const {
    const unsigned r = static_cast<unsigned>(position % 50);
    const unsigned column = r % 16;
    const auto low = static_cast<unsigned char>(position & 0xFF);
    switch (r / 3) {
      case 0: return a[column];
      case 1: return static_cast<unsigned char>(~low ^ b[column]);
      case 2: return static_cast<unsigned char>(c[column] ^ a[column]);
      default: return low;
    }
  }
};

void ApplyKeyStream(char* region, size_t length, const KeyStream& stream) {
  for (size_t i = 0; i < length; ++i) region[i] = static_cast<char>(region[i] ^ stream.At(i));
}

}  // namespace

void ScrambleResponseBody(char* buffer, size_t start, size_t end, std::string_view firstKey,
                          std::string_view secondKey) {
  if (buffer == nullptr || start >= end) return;
  std::reverse(buffer + start, buffer + end);
  ApplyKeyStream(buffer + start, end - start, KeyStream(firstKey, secondKey));
}

void UnscrambleRequestBody(char* buffer, size_t start, size_t end, std::string_view firstKey,
                           std::string_view secondKey) {
  if (buffer == nullptr || start >= end) return;
  ApplyKeyStream(buffer + start, end - start, KeyStream(firstKey, secondKey));
  std::reverse(buffer + start, buffer + end);
}
