// Writers of the binary WSP value forms (also used by MMS encapsulation): integers,
// uintvars and the Encoded-string-value, for the PDUs the gateway builds.
//
// Subtle: like every WSP writer these append at `position` without looking at the buffer's
// size; the caller reserves the room (5 octets for an integer or uintvar, the text length
// plus 8 for an encoded string) and checks the finished length against its limit.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// A Long-integer with the fewest octets (1 to 4) that hold the value; 0 is 0x01 0x00.
void WSPEncodeLongInteger(uint32_t value, unsigned char* buffer, uint32_t& position);

// A uintvar: 1 to 5 octets, 0x80 on every octet but the last.
void WSPEncodeUintvar(uint32_t value, unsigned char* buffer, uint32_t& position);

// An Integer-value: a Short-integer for 0 to 126, else a Long-integer (127 is 0x01 0x7F).
void WSPEncodeInteger(uint32_t value, unsigned char* buffer, uint32_t& position);

// As WSPEncodeInteger but a Short-integer up to 127 (the charset parameter of a push type).
void WSPEncodeHeaderInteger(uint32_t value, unsigned char* buffer, uint32_t& position);

// An Encoded-string-value: a text without octets of 0x80 or above is written bare with its
// zero; any other text gets the Value-length of its length + 2, the charset utf-8 (0xEA),
// the text unchanged and its zero. Returns the text length + 1.
uint32_t WSPEncodeEncodedString(unsigned char* buffer, uint32_t& position, std::string_view text);

// A header text (a subject, an address) as an Encoded-string-value. Its RFC 2047 encoded words
// are decoded in place (B or Q; blanks between words stay); the last word's charset, else
// "utf-8" for a text with bytes below 0x20 or from 0x80, gives the value-length form with
// that charset's MIBenum (an unknown name counts as utf-8, 106); a plain ASCII text stays a
// bare text. The result ends with the text's zero octet.
std::vector<unsigned char> WSPEncodeHeaderText(std::string_view text);
