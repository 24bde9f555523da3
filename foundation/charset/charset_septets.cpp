// The gateway's hex-written forms of septet packing (the packing itself is platform/gsm7's):
// "%02X" pairs behind a header's fill bits, and the gateway's rule for a last septet that may
// be padding.
//
// Subtle: on a seven-octet boundary the unpacker drops a final "@" (seven zero bits, without
// a header) and a final blank in texts under 150 characters; a longer text keeps its blank,
// since a full 160-character message may well end with one.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/charset/charset.h"
#include "foundation/base/debug_log.h"
#include "platform/gsm7/packing.h"

namespace {

constexpr unsigned kAddressCharacters = 8192;
constexpr unsigned char kGsmAt = 0x00;
constexpr unsigned char kGsmBlank = 0x20;
constexpr unsigned kKeepBlankFrom = 150;

// The packed octets as hex pairs, as many whole octets as fit with the terminator. Returns
// the hex digits written; true in *complete when every octet fitted.
unsigned WriteHex(const std::string& octets, char* hex, unsigned size, bool* complete) {
  unsigned written = 0;
  hex[0] = 0;
  *complete = true;
  for (const char octet : octets) {
    if (written + 3 > size) {
      *complete = false;
      break;
    }
    snprintf(hex + written, 3, "%02X", static_cast<unsigned char>(octet));
    written += 2;
  }
  return written;
}

unsigned PackToHex(const unsigned char* gsm, unsigned count, char* hex, unsigned size,
                   unsigned headerOctets, bool msbFirst) {
  if (hex == nullptr || size == 0) return 0;
  const std::string_view septets(reinterpret_cast<const char*>(gsm), gsm != nullptr ? count : 0);
  const unsigned fill = gsm7::FillBits(headerOctets);
  const std::string packed = msbFirst ? gsm7::PackMsbFirst(septets, fill) : gsm7::Pack(septets, fill);
  bool complete = false;
  const unsigned written = WriteHex(packed, hex, size, &complete);
  if (complete && gsm7::PackingAddsBlank(septets.size(), fill)) {
    WriteDebugLog("Debug", "Padding with space");
  }
  return written;
}

}  // namespace

unsigned PackSeptetsToHex(const unsigned char* gsm, unsigned count, char* hex, unsigned size,
                          unsigned headerOctets) {
  return PackToHex(gsm, count, hex, size, headerOctets, false);
}

unsigned PackSeptetsToHexReversed(const unsigned char* gsm, unsigned count, char* hex,
                                  unsigned size, unsigned headerOctets) {
  return PackToHex(gsm, count, hex, size, headerOctets, true);
}

unsigned UnpackSeptetsFromHex(const char* hex, unsigned char* gsm, unsigned* count,
                              unsigned headerOctets) {
  const unsigned maximum = count != nullptr && gsm != nullptr ? *count : 0;
  std::string packed;
  for (const char* position = hex != nullptr ? hex : ""; *position != 0;) {
    packed += static_cast<char>(HexPairToByte(&position));
  }
  const unsigned fill = gsm7::FillBits(headerOctets);
  const std::string septets = gsm7::Unpack(packed, fill, maximum);
  unsigned produced = static_cast<unsigned>(septets.size());
  // The octets the septets came from: all of them unless the maximum ended the reading.
  const size_t octets = produced < maximum ? packed.size()
                                           : std::min(packed.size(), gsm7::PackedOctets(produced, fill));
  if (produced > 0 && gsm7::LastSeptetMayBePadding(headerOctets, octets)) {
    const unsigned char last = static_cast<unsigned char>(septets[produced - 1]);
    if (headerOctets == 0 && last == kGsmAt) {
      --produced;
    } else if (produced < kKeepBlankFrom && last == kGsmBlank) {
      --produced;
    }
  }
  if (gsm != nullptr) {
    septets.copy(reinterpret_cast<char*>(gsm), produced);
    gsm[produced] = 0;
  }
  if (count != nullptr) *count = produced;
  return produced;
}

void UnpackSeptetsAddress(const char* hex, char* text, unsigned size, unsigned headerOctets) {
  unsigned char gsm[kAddressCharacters + 1];
  unsigned count = kAddressCharacters;
  UnpackSeptetsFromHex(hex, gsm, &count, headerOctets);
  GSM7ToLatin1(gsm, count, text, size);
}
