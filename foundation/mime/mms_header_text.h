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

// How the lines are written: the gateway's MMS-IN header files (the defaults) or the relay's
// text form, which differs in a few names and value forms.
struct MmsHeaderTextOptions {
  // The relay's forms: "Content-Location" for 0x83; encoded words of the first 99 octets of
  // the text; a Content-Type writes only its Q (two or three digits), charset and untyped
  // parameters; an application header whose value is no text keeps an empty value.
  bool relayForms = false;
  bool omitFrom = false;        // the caller gives the sender (0x89 writes nothing)
  bool omitRecipients = false;  // the caller gives the recipients (0x81, 0x82, 0x97 nothing)
};

// The lines for the block's fields, from its start to its end or up to and including the
// Content-Type field (0x84), whichever comes first. A field whose value is not in the form
// its field takes writes nothing; decoding goes on with the next field.
std::string MMSHeaderText(const unsigned char* block, std::size_t length,
                          const MmsHeaderTextOptions& options = {});

// "=?" + charset + "?Q?" + the quoted-printable text cut to 99 octets (never inside an
// "=XX" group) + "?=".
std::string MMSEncodedWord(std::string_view charset, std::string_view text);
// The relay's form: the first 99 octets of the text, then quoted-printable.
std::string MMSEncodedWordOfTextStart(std::string_view charset, std::string_view text);
