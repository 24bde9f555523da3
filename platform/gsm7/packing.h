// Septets packed into octets (3GPP TS 23.038), low bit first, after the fill bits that put
// the first septet on a septet boundary behind a user data header; and the most-significant-
// bit-first form of CDMA 7-bit text.
//
// Subtle: when header and data end on a seven-octet boundary, the last octet holds seven
// spare bits that read as one more character ("@"). The packer fills them with a blank; the
// unpacker keeps every septet, since whether a receiver drops such a last septet (and which
// characters it takes for padding) is that receiver's own rule. Packed data on that boundary
// therefore cannot say whether its last blank is text or filler: a writer that chooses where
// packed data ends (a split) avoids such an end with PackedEndIsAmbiguous.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gsm7 {

// Fill bits after a header of headerOctets octets (the UDH with its length octet; 0 without
// a UDH).
constexpr unsigned FillBits(size_t headerOctets) {
  return static_cast<unsigned>((7 - headerOctets % 7) % 7);
}

// Octets that septets take behind fillBits.
constexpr size_t PackedOctets(size_t septets, unsigned fillBits) {
  return septets == 0 ? 0 : (fillBits + 7 * septets + 7) / 8;
}

// True when packing that many septets behind fillBits leaves seven spare bits, which the
// packer fills with a blank.
constexpr bool PackingAddsBlank(size_t septets, unsigned fillBits) {
  return septets != 0 && (fillBits + 7 * septets) % 8 == 1;
}

// True when header and data end on a seven-octet boundary: the last septet unpacked may be
// the padding of seven spare bits rather than a character.
constexpr bool LastSeptetMayBePadding(size_t headerOctets, size_t packedOctets) {
  return (headerOctets + packedOctets) % 7 == 0;
}

// True when a receiver may take this septet, ending packed data on a seven-octet boundary,
// for the filler of seven spare bits and drop it: a blank or CR, or "@" (seven zero bits)
// without a header.
constexpr bool MayBeFiller(unsigned char septet, size_t headerOctets) {
  const unsigned value = septet & 0x7Fu;
  return value == 0x20 || value == 0x0D || (headerOctets == 0 && value == 0x00);
}

// True when septets packed behind headerOctets cannot be read back for certain: the packing
// leaves seven spare bits (their filler reads as one more character), or the last septet
// fills the last octet on a seven-octet boundary and MayBeFiller takes it for filler.
bool PackedEndIsAmbiguous(std::string_view septets, size_t headerOctets);

// Septets (only their low seven bits count) packed behind fillBits zero bits.
std::string Pack(std::string_view septets, unsigned fillBits);
// The same with the most significant bit first.
std::string PackMsbFirst(std::string_view septets, unsigned fillBits);
// Every whole septet after the fill bits, at most maxSeptets of them.
std::string Unpack(std::string_view packed, unsigned fillBits,
                   size_t maxSeptets = std::string::npos);

}  // namespace gsm7
