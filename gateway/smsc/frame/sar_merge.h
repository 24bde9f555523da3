// Segment merging for links that hand the SMS centre a long message whole (SMPP with WDP
// adaptation, the HTTP SMS centres and companion devices): the "SAR-" queue file names and
// the merge of a group's files into one message.
#pragma once

#include <string>
#include <vector>

#include "gateway/smsc/frame/connection_seat.h"

// A "SAR-" queue file name: "SAR-<sender>-<reference hex>-<total>-<sequence>.<ext>". The
// numbers are read from the right, so a sender holding "-" still parses.
struct SarFileName {
  std::string group;      // "SAR-<sender>"
  std::string reference;  // the reference as written in the name (hex)
  unsigned total = 0;
  unsigned sequence = 0;
  std::string extension;  // with its dot, as written (".req")
};
// False when the name is not of that form or a number is not decimal.
bool ParseSarFileName(const std::string& fileName, SarFileName* parsed);

// Removes the concatenation elements (0x00, 0x08) from a UDH in hex and puts the new length
// octet in front (upper-case hex); "" when nothing remains.
std::string RemoveConcatenationElements(const std::string& udhHex);

// Merges the other files of a "SAR-" group into the submission's message when merge is
// on and tlvSegments off (SMPP: "WDPAdaptation" and "UseTLV"; the HTTP links pass their
// own merge switch and false). A missing segment is waited for 3 minutes after the file was
// written, then left behind ("Stopped waiting for %s"). 7-bit segments without other
// header elements become one UTF-8 text.
MergeResult MergeSarSegments(bool merge, bool tlvSegments, Submission& submission,
                             std::vector<MergedSegment>* otherFiles);
