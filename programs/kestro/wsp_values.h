// The WSP value forms of MMS encapsulation as the encoder appends them to a PDU under
// construction: integers, lengths, texts and Encoded-string-values, on top of the shared WSP
// writers of foundation/mime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestro {

void AppendLongInteger(std::string& out, uint32_t value);
void AppendInteger(std::string& out, uint32_t value);
void AppendUintvar(std::string& out, uint32_t value);
// A Value-length (one octet up to 30, else 0x1F and a uintvar).
void AppendValueLength(std::string& out, size_t length);
// A Value-length and the value.
void AppendWithLength(std::string& out, const std::string& value);
// A Text-string: the quote octet before a first octet from 0x80 up, the text to its first
// zero without control bytes (a line break would give the relay's text form a line of the
// sender's choosing when it decodes the message), the zero.
void AppendText(std::string& out, std::string_view text);
// An Encoded-string-value of a header value with its RFC 2047 words decoded: the house
// writer for plain and UTF-8 text, the word's own charset for another known one, and the
// value as written for a charset the tables do not know. Control bytes are left out.
void AppendEncodedString(std::string& out, std::string_view value);

// The text without blanks and tabs at either end.
std::string_view TrimBlanks(std::string_view text);
// ASCII letters in lower case.
std::string ToLowerAscii(std::string_view text);

}  // namespace kestro
