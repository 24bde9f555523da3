// One-line text values in message files and logs: CR and LF written as the two characters
// "\r" and "\n", and back, every other control byte as a blank; bounded appends; reaching the
// true end of a log that other machines append to on a network share.
//
// Subtle: a backslash itself is not escaped, so a stored "\n" that was typed as text comes
// back as a line break; the format has always been read that way. Only CR and LF come back:
// a TAB or another control byte is written as a blank, since the message-file reader ends a
// line at any byte below 0x20 and restores nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// In place. The buffer must hold twice the text's length plus one.
void EscapeLineBreaks(char* text);
std::string EscapeLineBreaks(std::string_view text);
// In place: "\r" becomes CR and "\n" LF (the text only shrinks).
void UnescapeLineBreaks(char* text);
std::string UnescapeLineBreaks(std::string_view text);

// The rule for every value from outside that goes into one line of a message file or a log:
// CR as "\r", LF as "\n", every other byte below 0x20 and 0x7F as a blank.
void AppendEscapedLineValue(std::string* out, std::string_view value);
std::string EscapeLineValue(std::string_view value);
// True when the text holds a byte that AppendEscapedLineValue changes.
bool ContainsControlByte(std::string_view text);
// The text without those bytes: the rule for a value that becomes a mail or MMS header
// line, where a line break would start a header of the sender's choosing.
std::string RemoveControlBytes(std::string_view text);

// Appends as much of source as fits in a destination of `size` bytes, zero-terminated;
// nothing when the destination is already full. Returns the destination's new length.
size_t StringAppendBounded(char* destination, const char* source, size_t size);

// Before appending to a file that other machines append to: reads on (under 512-byte range
// locks) until nothing more comes, so the file is seen up to its true end, then moves to the
// end. Returns that position, or -1 when the file cannot be positioned.
int64_t SyncSharedFileEnd(int fd);
