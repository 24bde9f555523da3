// The blocks a modem set up for direct delivery pushes into whatever it is answering:
// "+CMT:" (a received message) and "+CDS:" (a status report), in PDU or text form. This
// finds the earliest one in a reply buffer and where it ends, so the reader can cut it out.
//
// Subtle: a block may arrive split over several reads. A block whose end has not arrived is
// incomplete and stays in the buffer; one whose body is not what its header promises (a
// non-hex character inside a PDU) ends where the garbage starts, and one whose next line is
// no PDU at all is its header line alone, so the reader never waits for an end that cannot
// come and can drop the block and go on with the next one.
#pragma once

#include <cstddef>
#include <string_view>

namespace modem {

enum class UnsolicitedKind { kMessage, kStatusReport };

struct UnsolicitedBlock {
  size_t start = std::string_view::npos;  // of "+CMT:" / "+CDS:" in the buffer; npos: none
  UnsolicitedKind kind = UnsolicitedKind::kMessage;
  bool complete = false;
  size_t end = 0;        // one past the block's last character (when complete)
  unsigned commas = 0;   // in the header line: 3 or more is the text form
  size_t bodyStart = 0;  // after the header line's end (when complete)
};

// The earliest block of the buffer (letter case ignored) and how far it reaches.
UnsolicitedBlock FindUnsolicitedBlock(std::string_view buffer);
// The extent of the block that starts at the beginning of text (with its "+CMT:"/"+CDS:").
UnsolicitedBlock ParseUnsolicitedCMTorCDS(std::string_view text);

}  // namespace modem
