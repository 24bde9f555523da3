// Base64 alphabet lookups.
//
// Subtle: the decode table is built once at compile time from the encode alphabet, so the
// two directions cannot disagree.
#include "foundation/text/base64.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<unsigned char, 256> MakeDecodeTable() {
  std::array<unsigned char, 256> table{};
  for (auto& entry : table) entry = 255;
  for (unsigned i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  return table;
}

constexpr std::array<unsigned char, 256> kDecodeTable = MakeDecodeTable();

}  // namespace

char Base64EncodeChar(unsigned value) { return kAlphabet[value & 0x3F]; }

unsigned char Base64DecodeChar(char c) { return kDecodeTable[static_cast<unsigned char>(c)]; }
