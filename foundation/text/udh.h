// The user data header of a received or queued message, read for what the gateway acts on:
// concatenation (8- and 16-bit references) and 16-bit application ports.
//
// Subtle: the header comes from peers as hex text, so the parser trusts nothing in it: the
// length octet is capped, reading stops at the first non-hex character, and an element that
// runs past what was actually read is ignored, so bad hex yields no concatenation.
#pragma once

#include <cstdint>

// Longest header read, in octets.
constexpr unsigned kMaxUdhOctets = 149;

// Parses a hex UDH whose first octet is its length. Every output is set to 0 first and may be
// null. Elements: 00 (8-bit concatenation, length >= 3), 08 (16-bit concatenation, length
// >= 4), 05 (16-bit ports: destination with length >= 2, source too with length >= 4); all
// others, 8-bit ports (04) included, are skipped. True when total and sequence are non-zero.
bool ParseUDHConcat(const char* udh, uint16_t* reference, uint8_t* total, uint8_t* sequence,
                    uint16_t* destinationPort, uint16_t* sourcePort);
