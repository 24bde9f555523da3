// QUILLON's GSM7ToUTF8String. The support library's GSM conversion lives with the character
// sets: it is the septet unpacker and the GSM-to-UTF-8 table walk behind a user data header.
//
// Subtle: the output may be the same buffer as the packed input, so the septets are
// unpacked into a local copy before the first output byte is written.
#include <cstring>

#include "foundation/charset/charset.h"
#include "platform/quillon/quillon.h"

namespace {
constexpr unsigned kGSM7StringOutputSize = 8192;
}  // namespace

extern "C" int GSM7ToUTF8String(const char* udhHex, const char* packedHex, char* output) {
  if (output == nullptr) return 0;
  // The UDH in hex includes its own length octet: every two digits are one octet before
  // the text.
  const unsigned headerOctets = udhHex != nullptr ? static_cast<unsigned>(strlen(udhHex) / 2) : 0;
  unsigned char septets[kGSM7StringOutputSize + 1];
  unsigned count = kGSM7StringOutputSize;
  UnpackSeptetsFromHex(packedHex, septets, &count, headerOctets);
  return static_cast<int>(GSM7ToUTF8(septets, count, output, kGSM7StringOutputSize));
}
