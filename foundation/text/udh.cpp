// Reading concatenation and port elements from a hex user data header.
//
// Subtle: an octet may be a single hex digit when the next character is not hex (the
// header's own length octet too); whatever follows the first non-hex character is not read,
// and an element is only taken when all of its data was actually read.
#include "foundation/text/udh.h"
#include "foundation/text/text_helpers.h"

#include <cstddef>

namespace {

// Reads one octet of one or two hex digits at *text; false (nothing consumed) when no hex
// digit stands there.
bool ReadHexOctet(const char** text, unsigned* octet) {
  const char* p = *text;
  int high = HexDigitOrNone(p[0]);
  if (high < 0) return false;
  int low = HexDigitOrNone(p[1]);
  if (low < 0) {
    *octet = static_cast<unsigned>(high);
    *text = p + 1;
  } else {
    *octet = static_cast<unsigned>(high * 16 + low);
    *text = p + 2;
  }
  return true;
}

template <typename T>
void SetIfGiven(T* out, T value) {
  if (out != nullptr) *out = value;
}

}  // namespace

bool ParseUDHConcat(const char* udh, uint16_t* reference, uint8_t* total, uint8_t* sequence,
                    uint16_t* destinationPort, uint16_t* sourcePort) {
  SetIfGiven<uint16_t>(reference, 0);
  SetIfGiven<uint8_t>(total, 0);
  SetIfGiven<uint8_t>(sequence, 0);
  SetIfGiven<uint16_t>(destinationPort, 0);
  SetIfGiven<uint16_t>(sourcePort, 0);
  if (udh == nullptr) return false;

  const char* p = udh;
  unsigned headerLength = 0;
  if (!ReadHexOctet(&p, &headerLength)) return false;
  if (headerLength > kMaxUdhOctets) headerLength = kMaxUdhOctets;

  uint8_t octets[kMaxUdhOctets];
  size_t read = 0;
  unsigned octet = 0;
  while (read < headerLength && ReadHexOctet(&p, &octet)) octets[read++] = static_cast<uint8_t>(octet);

  uint16_t ref = 0;
  uint8_t count = 0;
  uint8_t number = 0;
  uint16_t destination = 0;
  uint16_t source = 0;
  // Elements: identifier, length, data; the walk ends at the header length (or at what was
  // actually read when the hex ended early).
  for (size_t at = 0; at + 2 <= read;) {
    const uint8_t id = octets[at];
    const size_t length = octets[at + 1];
    const uint8_t* data = octets + at + 2;
    if (at + 2 + length > read) break;
    if (id == 0x00 && length >= 3) {
      ref = data[0];
      count = data[1];
      number = data[2];
    } else if (id == 0x08 && length >= 4) {
      ref = static_cast<uint16_t>((data[0] << 8) | data[1]);
      count = data[2];
      number = data[3];
    } else if (id == 0x05 && length >= 2) {
      destination = static_cast<uint16_t>((data[0] << 8) | data[1]);
      if (length >= 4) source = static_cast<uint16_t>((data[2] << 8) | data[3]);
    }
    at += length + 2;
  }
  SetIfGiven(reference, ref);
  SetIfGiven(total, count);
  SetIfGiven(sequence, number);
  SetIfGiven(destinationPort, destination);
  SetIfGiven(sourcePort, source);
  return count != 0 && number != 0;
}
