// What an SMS centre reads from queued message files, for the tests of the roads that split
// long texts (the URL interface and the SMPP server's intake): each file read back with the
// real reader, coded by the SMPP link's own encoder, and the submit_sm bodies put back
// together in the order of their concatenation numbers. Also the texts whose segment
// boundaries fall where a careless split or link loses a character.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The text of the queued files as the SMS centre puts it together: GSM and UCS-2 bodies as
// UTF-8, 8-bit bodies read as Latin-1. A file the link cannot code adds a test failure.
std::string SmsCentreText(const std::vector<std::string>& messageFiles);

// One long message whose segment boundaries hold blanks, line breaks or escape pairs.
struct BoundaryText {
  const char* name;
  std::string content;     // UTF-8 text, or hex octets when binary
  bool binary = false;
  uint8_t dcs = 0;
  std::string tollanLines;  // [TOLLAN] settings the row needs ("" for the defaults)
  std::string atCentre;     // what the SMS centre reads: the text (or the octets as Latin-1)
};

// GSM 7-bit (153 characters to a segment, 152 with a 16-bit reference), UCS-2 (67 units) and
// 8-bit data (134 octets) with blanks ending and starting segments, several blanks across a
// boundary, a carriage return at a segment's end and escaped characters on a boundary.
std::vector<BoundaryText> SegmentBoundaryTexts();
