// Packing GSM septets into hex-written octets and back (3GPP TS 23.038), with the fill bits
// that put the first character on the septet boundary after a user data header.
//
// Subtle: when the last octet would carry one data bit and seven spare bits, a receiver
// cannot tell the spare bits from one more character (seven zero bits read as "@"). The
// packer fills them with a blank, and the unpacker drops a final "@" (without a header) and
// a final blank (in texts under 150 characters) on a seven-octet boundary.
#include <cstdio>

#include "foundation/charset.h"
#include "foundation/debug_log.h"

namespace {

constexpr unsigned kAddressCharacters = 8192;
constexpr unsigned char kGsmBlank = 0x20;
constexpr unsigned kKeepBlankFrom = 150;

unsigned FillBits(unsigned headerOctets) { return (7 - headerOctets % 7) % 7; }

// Writes one octet as two hex digits when it fits with the terminator.
bool AppendOctet(char* hex, unsigned size, unsigned& written, unsigned octet) {
  if (written + 3 > size) return false;
  snprintf(hex + written, 3, "%02X", octet & 0xFF);
  written += 2;
  return true;
}

}  // namespace

unsigned PackSeptetsToHex(const unsigned char* gsm, unsigned count, char* hex, unsigned size,
                          unsigned headerOctets) {
  if (hex == nullptr || size == 0) return 0;
  hex[0] = 0;
  unsigned written = 0;
  uint32_t bits = 0;  // pending bits, the oldest in the lowest place
  unsigned pending = FillBits(headerOctets);
  for (unsigned i = 0; gsm != nullptr && i < count; ++i) {
    bits |= static_cast<uint32_t>(gsm[i] & 0x7F) << pending;
    pending += 7;
    while (pending >= 8) {
      if (!AppendOctet(hex, size, written, bits)) return written;
      bits >>= 8;
      pending -= 8;
    }
  }
  if (count > 0 && pending > 0) {
    if (pending == 1) {
      bits |= kGsmBlank << 1;
      WriteDebugLog("Debug", "Padding with space");
    }
    AppendOctet(hex, size, written, bits);
  }
  return written;
}

unsigned PackSeptetsToHexReversed(const unsigned char* gsm, unsigned count, char* hex,
                                  unsigned size, unsigned headerOctets) {
  if (hex == nullptr || size == 0) return 0;
  hex[0] = 0;
  unsigned written = 0;
  uint32_t bits = 0;  // pending bits, the newest in the lowest place
  unsigned pending = FillBits(headerOctets);
  for (unsigned i = 0; gsm != nullptr && i < count; ++i) {
    bits = (bits << 7) | (gsm[i] & 0x7F);
    pending += 7;
    while (pending >= 8) {
      if (!AppendOctet(hex, size, written, bits >> (pending - 8))) return written;
      pending -= 8;
      bits &= (1u << pending) - 1;
    }
  }
  if (count > 0 && pending > 0) {
    unsigned octet = (bits << (8 - pending)) & 0xFF;
    if (pending == 1) {
      octet += kGsmBlank;
      WriteDebugLog("Debug", "Padding with space");
    }
    AppendOctet(hex, size, written, octet);
  }
  return written;
}

unsigned UnpackSeptetsFromHex(const char* hex, unsigned char* gsm, unsigned* count,
                              unsigned headerOctets) {
  const unsigned maximum = count != nullptr && gsm != nullptr ? *count : 0;
  unsigned produced = 0;
  unsigned octets = 0;
  uint32_t bits = 0;
  unsigned pending = 0;
  const char* position = hex != nullptr ? hex : "";
  while (*position != 0 && produced < maximum) {
    bits |= static_cast<uint32_t>(HexPairToByte(&position)) << pending;
    pending += 8;
    if (octets++ == 0 && headerOctets > 0) {  // drop the fill bits after the header
      const unsigned fill = FillBits(headerOctets);
      bits >>= fill;
      pending -= fill;
    }
    while (pending >= 7 && produced < maximum) {
      gsm[produced++] = static_cast<unsigned char>(bits & 0x7F);
      bits >>= 7;
      pending -= 7;
    }
  }

  if (produced > 0 && (headerOctets + octets) % 7 == 0) {
    if (headerOctets == 0 && gsm[produced - 1] == 0x00) {
      --produced;
    } else if (produced < kKeepBlankFrom && gsm[produced - 1] == kGsmBlank) {
      --produced;
    }
  }
  if (gsm != nullptr) gsm[produced] = 0;
  if (count != nullptr) *count = produced;
  return produced;
}

void UnpackSeptetsAddress(const char* hex, char* text, unsigned size, unsigned headerOctets) {
  unsigned char gsm[kAddressCharacters + 1];
  unsigned count = kAddressCharacters;
  UnpackSeptetsFromHex(hex, gsm, &count, headerOctets);
  GSM7ToLatin1(gsm, count, text, size);
}
