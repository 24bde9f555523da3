// The text form of a binary MMS header block: one "Name: value" line (CR LF) per known field,
// as the MMS-IN header files carry them.
//
// Subtle: the block comes from an operator's MMS centre or a phone, so every value is read
// within the block (a length that runs past the end is cut there) and every control byte is
// removed from what is written: a From or Subject holding CR LF must not add a line that a
// later reader of the header file would follow.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The lines for the block's fields, from its start to its end or up to and including the
// Content-Type field (0x84), whichever comes first. A field whose value is not in the form
// its field takes writes nothing; decoding goes on with the next field.
std::string MMSHeaderText(const unsigned char* block, std::size_t length);

// "=?" + charset + "?Q?" + the quoted-printable text cut to 99 octets (never inside an
// "=XX" group) + "?=".
std::string MMSEncodedWord(std::string_view charset, std::string_view text);
