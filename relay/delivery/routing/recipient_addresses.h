// Recipient addresses as the relay routes on them: the bare address and the display name of
// an RFC 822 address value, country calling codes, and phone numbers brought to the
// international form from the sender's own country.
//
// Subtle: the number rules are read from ORLIX.INI at each call (per-country keys first, e.g.
// LocalNumberMaxLength44), so an operator's change applies to the next message; the short-code
// length, the DN code and the recipient prefix map come from the loaded relay options.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Longest address kept by the e-mail extractors (their buffers hold one more byte).
constexpr size_t kEmailAddressMaxLength = 250;

// The bare address of an address value ("Name" <a@b>, a@b (Name), <<a@b>>...): only the
// first line counts (a byte of value 13 or less ends the value). out holds at least
// kEmailAddressMaxLength + 1 bytes and may be value itself.
void ExtractEMailAddress(const char* value, char* out);
std::string ExtractEMailAddress(std::string_view value);
// The display name of an address value: the text before an address in angle brackets, else
// a comment in parentheses, else the value itself; enclosing quotes and brackets removed.
void ExtractEMailDisplayName(const char* value, char* out);
std::string ExtractEMailDisplayName(std::string_view value);

// Number of country calling codes in the table.
constexpr size_t kCountryCallingCodeCount = 271;
// The calling code that starts the number ("+44" of "+447700..."; "+5999" before "+599"),
// or empty when the number does not start with "+" or no code matches.
std::string GetCountryCodePrefix(std::string_view number);
// The table entry at index (empty past the end), for checks of the table itself.
std::string_view CountryCallingCode(size_t index);

// 1 for a leading "+", plus the decimal digits that follow without a break.
unsigned CountNumberDigits(std::string_view number);

// The national trunk prefix of a country (code with or without "+"): [ORLIX]
// "MSISDNHeaderLocalPrefix<digits>", else the plain MSISDNHeaderLocalPrefix ("0").
std::string GetMSISDNLocalPrefix(std::string_view countryCode);

// Rewrites a recipient number dialled by the sender into the international form: numbers
// starting with "+" and short codes stay; local numbers get the local prefix or the sender's
// city code; then the country digits, "00", "011" (+1 only) or the trunk prefix become the
// sender's country code. A sender without a country code leaves the recipient unchanged.
// Writes "(Sender %s) Normalized %s to %s" under "NormalizePhoneNumber".
void NormalizePhoneNumber(std::string_view sender, std::string* recipient);

// [ORLIX] "MSISDNRecipientPrefixConvert" (from:to,...): the first matching entry only.
void ApplyPrefixMap(std::string* number);
