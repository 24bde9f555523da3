// MD5 (RFC 1321) and HMAC-MD5 (RFC 2104) with lower-case hex text outputs: digest
// authentication, request signatures and fingerprints of received content.
//
// Subtle: MD5Final clears the context, so a context cannot be finalised twice or reused
// without MD5Init; and HmacMD5 does nothing at all (output untouched) when the text, the key
// or the output is null.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5Context {
  uint32_t count[2];  // bit count, low word first
  uint32_t state[4];  // chaining values A, B, C, D
  unsigned char buffer[64];
};

constexpr size_t kMD5DigestSize = 16;
// Size of a hex digest text with its terminator.
constexpr size_t kMD5HexSize = 33;

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* data, size_t length);
// Writes the 16-byte digest and clears the context.
void MD5Final(unsigned char digest[kMD5DigestSize], MD5Context* context);

// Internals: one 64-byte block into the chaining values; 32-bit words to and from
// little-endian bytes (length in bytes, a multiple of 4); byte copy and fill.
void MD5Transform(uint32_t state[4], const unsigned char block[64]);
void MD5Encode(unsigned char* output, const uint32_t* input, size_t length);
void MD5Decode(uint32_t* output, const unsigned char* input, size_t length);
void MD5Copy(unsigned char* output, const unsigned char* input, size_t length);
void MD5Fill(unsigned char* output, int value, size_t length);

// MD5 of the text's bytes as 32 lower-case hex digits into out (33 bytes). A null text
// gives an empty out.
void MD5HexString(const char* text, char* out);

// RFC 2104 with a 64-byte block; a key longer than 64 bytes is replaced by its MD5 first.
void HmacMD5(const void* text, size_t textLength, const void* key, size_t keyLength,
             unsigned char digest[kMD5DigestSize]);
// HMAC-MD5 of a text / of binary data with a text key, as 32 lower-case hex digits into out
// (33 bytes). Null inputs leave an empty out.
void HmacMD5Hex(const char* text, const char* key, char* out);
void HmacMD5HexData(const void* data, size_t length, const char* key, char* out);
