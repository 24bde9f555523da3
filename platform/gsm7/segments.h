// Where a long GSM 7-bit text is cut into concatenated segments of packed septets, once for
// every writer that splits one: the URL interface, the SMPP server's intake and the relay's
// mail to SMS.
//
// Subtle: a segment other than the last never ends between the escape and the character it
// escapes, nor where its packed end is ambiguous (PackedEndIsAmbiguous: a link reading the
// packed segment would drop its last blank or CR as the packer's filler, or read the filler
// of seven spare bits as a blank); it ends one septet earlier instead, as often as needed. So
// a segment may hold fewer septets than the layout allows, and the number of segments is what
// the walk produced, never the length divided by the room.
#pragma once

#include <string_view>
#include <vector>

namespace gsm7 {

// The septets each segment may hold, and the octets packed in front of them (the UDH with its
// length octet, plus the carriage return of a layout that starts the text with one) in the
// first segment and in every later one.
struct SegmentLayout {
  unsigned perSegment = 0;
  unsigned firstHeaderOctets = 0;
  unsigned headerOctets = 0;
};

// The end index of each segment of the septets (empty for none, or for a layout without room).
std::vector<unsigned> SliceSeptets(std::string_view septets, const SegmentLayout& layout);

}  // namespace gsm7
