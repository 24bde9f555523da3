// The transfer encoding of a message body part that goes out by mail or MM7, and the
// quoted-printable writers with soft line breaks that such bodies use.
//
// Subtle: a NUL byte or a dot at the start of a line always means base64: a NUL cannot pass
// through SMTP at all, and a line holding only a dot would end the DATA section early.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class TransferEncoding { kNone = 0, kQuotedPrintable = 1, kBase64 = 2 };

// Scans at most until 20 bytes have asked for an encoding: none for short ASCII lines,
// base64 for 20 or more such bytes (or a NUL, or a dot starting a line), quoted-printable
// between. With preferEightBit (the MM7 path) and quoted-printable not allowed there
// ([ORLIX] MM7QuotedPrintableOK off, passed by the caller), the part goes unencoded instead.
TransferEncoding ChooseTransferEncoding(std::string_view bytes, bool preferEightBit,
                                        bool quotedPrintableAllowed);

// Quoted-printable with CR LF line ends (a lone CR or LF becomes CR LF), "=XX" for "=", control
// bytes other than ESC and bytes from 0x80, and a soft break "=" CR LF after 79 input bytes of
// a line when more follows on it. The file form also encodes a dot at the start of a line.
std::string QuotedPrintableEncodeWrapped(std::string_view bytes);
bool WriteQuotedPrintableToFile(std::string_view bytes, int file);

// CR LF after every ">" that is not already followed by them (a SMIL part sent unencoded).
std::string InsertLineBreaksAfterTags(std::string_view text);
