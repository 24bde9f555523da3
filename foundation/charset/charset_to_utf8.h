// Text in a named character set turned into UTF-8: the text parts of received MMS and mail,
// whose charset names come from the message, not from the gateway's own settings.
//
// Subtle: ISO-2022-JP is not a code page of its own: its escape sequences are folded into
// Shift-JIS first, and the caller's charset name then says "shift-jis" so that a second
// conversion of the same text is not attempted as ISO-2022-JP again.
#pragma once

#include <string>
#include <string_view>

// Converts text in place from the named charset (any case) to UTF-8. False, text unchanged,
// for an empty text, "utf-8", an empty or unknown name, or a text of more than 4095 units.
bool ConvertCharsetToUTF8(std::string* charset, std::string* text);

// In place: the ISO-2022-JP escape sequences ESC ( B, ESC ( J (one-byte mode), ESC $ @ and
// ESC $ B (two-byte mode) are removed and two-byte characters become Shift-JIS. True when
// any escape sequence occurred.
bool ConvertISO2022JPToShiftJIS(std::string* text);
// One JIS X 0208 character (j1, j2) as Shift-JIS bytes.
void JISToShiftJIS(unsigned char j1, unsigned char j2, unsigned char* s1, unsigned char* s2);

// UTF-16 text bytes (a byte-order mark, when present, decides the order; else littleEndian)
// as UTF-8. An odd last byte is dropped.
std::string UTF16BytesToUTF8(std::string_view bytes, bool littleEndian);
