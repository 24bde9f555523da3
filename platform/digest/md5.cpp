// MD5 and HMAC-MD5, written from RFC 1321 and RFC 2104.
//
// Subtle: the bit count is kept as two 32-bit words (low first), as the RFC's context does,
// so inputs longer than 512 MiB still count correctly.
#include "platform/digest/md5.h"

#include <cstring>

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

constexpr unsigned kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

uint32_t RotateLeft(uint32_t value, unsigned bits) { return (value << bits) | (value >> (32 - bits)); }

constexpr unsigned char kPadding[64] = {0x80};

void ToHex(const unsigned char digest[kMD5DigestSize], char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < kMD5DigestSize; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  out[2 * kMD5DigestSize] = '\0';
}

}  // namespace

void MD5Init(MD5Context* context) {
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  MD5Fill(context->buffer, 0, sizeof context->buffer);
}

void MD5Update(MD5Context* context, const void* data, size_t length) {
  const auto* input = static_cast<const unsigned char*>(data);
  size_t index = (context->count[0] >> 3) & 0x3F;

  // The bit count runs modulo 2^64, as the RFC's length field does.
  const uint64_t bits = ((static_cast<uint64_t>(context->count[1]) << 32) | context->count[0]) +
                        (static_cast<uint64_t>(length) << 3);
  context->count[0] = static_cast<uint32_t>(bits);
  context->count[1] = static_cast<uint32_t>(bits >> 32);

  const size_t partLength = 64 - index;
  size_t i = 0;
  if (length >= partLength) {
    MD5Copy(&context->buffer[index], input, partLength);
    MD5Transform(context->state, context->buffer);
    for (i = partLength; i + 63 < length; i += 64) MD5Transform(context->state, &input[i]);
    index = 0;
  }
  MD5Copy(&context->buffer[index], &input[i], length - i);
}

void MD5Final(unsigned char digest[kMD5DigestSize], MD5Context* context) {
  unsigned char bits[8];
  MD5Encode(bits, context->count, 8);
  const size_t index = (context->count[0] >> 3) & 0x3F;
  const size_t padLength = index < 56 ? 56 - index : 120 - index;
  MD5Update(context, kPadding, padLength);
  MD5Update(context, bits, 8);
  MD5Encode(digest, context->state, kMD5DigestSize);
  MD5Fill(reinterpret_cast<unsigned char*>(context), 0, sizeof *context);
}

void MD5Transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  MD5Decode(x, block, 64);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (unsigned i = 0; i < 64; ++i) {
    const unsigned round = i / 16;
    uint32_t f;
    unsigned word;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        word = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        word = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        word = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        word = (7 * i) % 16;
        break;
    }
    const uint32_t rotated = RotateLeft(a + f + x[word] + kSine[i], kShift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b += rotated;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  MD5Fill(reinterpret_cast<unsigned char*>(x), 0, sizeof x);
}

void MD5Encode(unsigned char* output, const uint32_t* input, size_t length) {
  for (size_t i = 0, j = 0; j + 3 < length; ++i, j += 4) {
    output[j] = static_cast<unsigned char>(input[i] & 0xFF);
    output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xFF);
    output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xFF);
    output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xFF);
  }
}

void MD5Decode(uint32_t* output, const unsigned char* input, size_t length) {
  for (size_t i = 0, j = 0; j + 3 < length; ++i, j += 4) {
    output[i] = static_cast<uint32_t>(input[j]) | (static_cast<uint32_t>(input[j + 1]) << 8) |
                (static_cast<uint32_t>(input[j + 2]) << 16) | (static_cast<uint32_t>(input[j + 3]) << 24);
  }
}

void MD5Copy(unsigned char* output, const unsigned char* input, size_t length) {
  if (length > 0) std::memcpy(output, input, length);
}

void MD5Fill(unsigned char* output, int value, size_t length) {
  if (length > 0) std::memset(output, value, length);
}

void MD5HexString(const char* text, char* out) {
  if (out == nullptr) return;
  out[0] = '\0';
  if (text == nullptr) return;
  MD5Context context;
  unsigned char digest[kMD5DigestSize];
  MD5Init(&context);
  MD5Update(&context, text, std::strlen(text));
  MD5Final(digest, &context);
  ToHex(digest, out);
}

void HmacMD5(const void* text, size_t textLength, const void* key, size_t keyLength,
             unsigned char digest[kMD5DigestSize]) {
  if (text == nullptr || key == nullptr || digest == nullptr) return;
  unsigned char hashedKey[kMD5DigestSize];
  if (keyLength > 64) {
    MD5Context keyContext;
    MD5Init(&keyContext);
    MD5Update(&keyContext, key, keyLength);
    MD5Final(hashedKey, &keyContext);
    key = hashedKey;
    keyLength = kMD5DigestSize;
  }
  unsigned char innerPad[64];
  unsigned char outerPad[64];
  MD5Fill(innerPad, 0, sizeof innerPad);
  MD5Copy(innerPad, static_cast<const unsigned char*>(key), keyLength);
  MD5Copy(outerPad, innerPad, sizeof outerPad);
  for (size_t i = 0; i < 64; ++i) {
    innerPad[i] ^= 0x36;
    outerPad[i] ^= 0x5c;
  }

  MD5Context context;
  unsigned char inner[kMD5DigestSize];
  MD5Init(&context);
  MD5Update(&context, innerPad, sizeof innerPad);
  MD5Update(&context, text, textLength);
  MD5Final(inner, &context);

  MD5Init(&context);
  MD5Update(&context, outerPad, sizeof outerPad);
  MD5Update(&context, inner, sizeof inner);
  MD5Final(digest, &context);
  // The pads hold the key.
  MD5Fill(innerPad, 0, sizeof innerPad);
  MD5Fill(outerPad, 0, sizeof outerPad);
}

void HmacMD5HexData(const void* data, size_t length, const char* key, char* out) {
  if (out == nullptr) return;
  out[0] = '\0';
  if (data == nullptr || key == nullptr) return;
  unsigned char digest[kMD5DigestSize];
  HmacMD5(data, length, key, std::strlen(key), digest);
  ToHex(digest, out);
}

void HmacMD5Hex(const char* text, const char* key, char* out) {
  if (text == nullptr) {
    if (out != nullptr) out[0] = '\0';
    return;
  }
  HmacMD5HexData(text, std::strlen(text), key, out);
}
