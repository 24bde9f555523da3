// The Base64 alphabet (RFC 2045) one character at a time, for the MIME coders and the
// relay's decoders.
//
// Subtle: "=" decodes to 255 like every character outside the alphabet, so a decoder stops
// at padding the same way it stops at garbage.
#pragma once

// The character for a 6-bit value: "A"-"Z", "a"-"z", "0"-"9", "+", "/". Only the low six
// bits of value are used.
char Base64EncodeChar(unsigned value);
// The value 0 to 63 of a character, 255 for "=" and everything outside the alphabet.
unsigned char Base64DecodeChar(char c);
