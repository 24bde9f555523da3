// The small fields of GSM and CDMA SMS PDUs that both directions share: hex octets, address
// fields, the relative validity octet, the program-wide message reference, and the two text
// tests of the modem dialogue.
//
// Subtle: a relative validity octet cannot say more than 63 weeks and is read in four ranges
// of different units, so a longer time written in a small unit would be read as something
// else entirely (48 hours as weeks): longer times are carried to the next unit up first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace modem {

// Hex text read two digits per octet, at most maxOctets; reading stops at the first
// character that is not a hex digit, and a lone final digit makes an octet of its own (high
// nibble).
std::vector<uint8_t> ReadPduOctets(std::string_view text, size_t maxOctets = 1024);
// Octets as upper-case hex.
std::string HexOf(const uint8_t* octets, size_t count);
std::string HexOf(std::string_view octets);
bool IsHexDigit(char c);

// An address field of TS 23.040: digit count, type (91 after "+", else 81), swapped
// semi-octets with an F filler; "00" for an empty number. Characters are copied as given.
std::string EncodeSemiOctetAddress(std::string_view number);
// The CDMA form: no digit count, type 81 written as 80; empty for an empty number.
std::string EncodeCDMAAddress(std::string_view number);

// The relative TP-VP octet for a validity of days, hours or minutes (one of them non-zero),
// at most C4 (30 days); -1 when all are 0. Hours above 24 count as whole days rounded up,
// minutes above 720 as whole hours rounded up.
int RelativeValidityOctet(unsigned days, unsigned hours, unsigned minutes);

// The next program-wide TP-MR: 1 to 255 in turn, never 0, safe from any thread.
uint8_t NextPduMessageReference();

// An optional "+" followed by one or more decimal digits and nothing else.
bool IsPhoneNumber(std::string_view text);
// True when the text holds "OK\n" or "OK\r".
bool ReplyHasOK(std::string_view text);

}  // namespace modem
