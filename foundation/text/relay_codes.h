// Short codes of the relay: base-62 digits of web-link names and the six-digit access codes
// of messages delivered as web links.
#pragma once

#include <cstdint>

// '0'-'9' 0-9, 'A'-'Z' 10-35, 'a'-'z' 36-61; any other character 0.
unsigned char Base62DigitValue(char digit);
// The inverse; a value above 61 gives '0'.
char Base62DigitChar(unsigned value);

// A code 100000-999999 from the system's random source: six digits of a random draw, the
// units digit (redrawn while it is 0) leading, so the code never starts with 0.
uint32_t GenerateAuthCode();
// The same arrangement of one draw's digits, for the tests: draw(i) gives the i-th draw.
uint32_t AuthCodeFromDraws(uint32_t (*draw)(void* context), void* context);
