// Septet packing and unpacking.
//
// Subtle: the pending bits are kept in a 32-bit word that never holds more than 14 of them,
// so no shift can overflow whatever the input's high bits are.
#include "platform/gsm7/packing.h"

#include <cstdint>

namespace gsm7 {

namespace {

constexpr uint32_t kBlank = 0x20;

}  // namespace

std::string Pack(std::string_view septets, unsigned fillBits) {
  std::string packed;
  packed.reserve(PackedOctets(septets.size(), fillBits % 8));
  uint32_t bits = 0;  // pending bits, the oldest in the lowest place
  unsigned pending = fillBits % 8;
  for (char c : septets) {
    bits |= static_cast<uint32_t>(static_cast<uint8_t>(c) & 0x7F) << pending;
    pending += 7;
    while (pending >= 8) {
      packed += static_cast<char>(bits & 0xFF);
      bits >>= 8;
      pending -= 8;
    }
  }
  if (!septets.empty() && pending > 0) {
    if (pending == 1) bits |= kBlank << 1;
    packed += static_cast<char>(bits & 0xFF);
  }
  return packed;
}

bool PackedEndIsAmbiguous(std::string_view septets, size_t headerOctets) {
  if (septets.empty()) return false;
  const unsigned fill = FillBits(headerOctets);
  if (PackingAddsBlank(septets.size(), fill)) return true;
  return LastSeptetMayBePadding(headerOctets, PackedOctets(septets.size(), fill)) &&
         MayBeFiller(static_cast<unsigned char>(septets.back()), headerOctets);
}

std::string PackMsbFirst(std::string_view septets, unsigned fillBits) {
  std::string packed;
  packed.reserve(PackedOctets(septets.size(), fillBits % 8));
  uint32_t bits = 0;  // pending bits, the newest in the lowest place
  unsigned pending = fillBits % 8;
  for (char c : septets) {
    bits = (bits << 7) | (static_cast<uint8_t>(c) & 0x7F);
    pending += 7;
    while (pending >= 8) {
      packed += static_cast<char>((bits >> (pending - 8)) & 0xFF);
      pending -= 8;
      bits &= (1u << pending) - 1;
    }
  }
  if (!septets.empty() && pending > 0) {
    uint32_t octet = (bits << (8 - pending)) & 0xFF;
    if (pending == 1) octet |= kBlank;
    packed += static_cast<char>(octet);
  }
  return packed;
}

std::string Unpack(std::string_view packed, unsigned fillBits, size_t maxSeptets) {
  std::string septets;
  fillBits %= 8;
  if (packed.empty()) return septets;
  size_t count = (packed.size() * 8 - fillBits) / 7;
  if (count > maxSeptets) count = maxSeptets;
  septets.reserve(count);
  uint32_t bits = 0;
  unsigned pending = 0;
  size_t next = 0;
  while (septets.size() < count) {
    if (pending < 7) {
      bits |= static_cast<uint32_t>(static_cast<uint8_t>(packed[next])) << pending;
      pending += 8;
      if (next++ == 0) {
        bits >>= fillBits;
        pending -= fillBits;
      }
      continue;
    }
    septets += static_cast<char>(bits & 0x7F);
    bits >>= 7;
    pending -= 7;
  }
  return septets;
}

}  // namespace gsm7
