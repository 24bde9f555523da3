#include "platform/gsm7/segments.h"

#include "platform/gsm7/alphabet.h"
#include "platform/gsm7/packing.h"

namespace gsm7 {

std::vector<unsigned> SliceSeptets(std::string_view septets, const SegmentLayout& layout) {
  std::vector<unsigned> ends;
  if (layout.perSegment == 0) return ends;
  const auto count = static_cast<unsigned>(septets.size());
  // Where each escape pair starts, walking from the first septet.
  std::vector<bool> pairStart(count, false);
  for (unsigned i = 0; i + 1 < count; ++i) {
    if (static_cast<uint8_t>(septets[i]) == kEscape) pairStart[i++] = true;
  }
  const auto endsCleanly = [&](unsigned start, unsigned end, unsigned headerOctets) {
    return !pairStart[end - 1] &&
           !PackedEndIsAmbiguous(septets.substr(start, end - start), headerOctets);
  };
  unsigned start = 0;
  while (start < count) {
    const unsigned headerOctets = ends.empty() ? layout.firstHeaderOctets : layout.headerOctets;
    unsigned end = start + layout.perSegment < count ? start + layout.perSegment : count;
    while (end < count && end - start > 1 && !endsCleanly(start, end, headerOctets)) --end;
    ends.push_back(end);
    start = end;
  }
  return ends;
}

}  // namespace gsm7
