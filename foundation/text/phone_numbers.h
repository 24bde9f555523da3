// Phone numbers and addresses as recipients and senders: clean-up, the operator's prefix
// rewrite rules, validity texts and the dotted-IPv4 test that tells addresses from numbers.
//
// Subtle: prefix rules apply the FIRST rule whose prefix begins the number, not the longest,
// so "0:+44,00:+" turns 0049... into +44049...: the rule order in the setting decides.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Unless "AllowAlphaRecip" is on or the number ends with "#": the text after the last ":"
// goes to the suffix when one is given and still empty, the number is cut at that ":", and
// every character except digits and a leading "+" is removed. suffix may be null.
void CleanPhoneNumber(char* number, char* suffix, size_t suffixSize);
void CleanPhoneNumber(char* number);
void CleanPhoneNumber(std::string* number, std::string* suffix = nullptr);
// True when a cleaned recipient names nobody: nothing but blanks and a "+" is left, as of
// "../x" or "+" alone. No link can send to it, so it is refused where it comes in.
bool IsEmptyAfterCleanUp(std::string_view cleaned);
// IsEmptyAfterCleanUp of the recipient after CleanPhoneNumber (on a copy).
bool CleansToNothing(std::string_view recipient);

// "<n>d", "<n>h" or "<n>m" (either case, blanks and tabs before n): n goes to days, hours or
// minutes and the result is true. No digits, n = 0 or another unit give false; all three
// outputs are set (0 unless chosen). Outputs may be null.
bool ParseValidityPeriod(const char* text, unsigned* days, unsigned* hours, unsigned* minutes);

// True for a dotted quad, blanks around it ignored: digits and exactly three dots, each part
// at most 255, the first part not 0; an empty part counts as 0.
bool ParseIPv4Address(const char* text);
bool ParseIPv4Address(std::string_view text);

// Longest rule list read (from a setting or a caller).
constexpr size_t kMaxPrefixRuleListLength = 999;
// Rules "prefix:replacement" separated by commas (blanks after a comma skipped; a rule
// without ":" ignored). The first rule whose prefix is empty or begins the number (case
// matters) applies: the prefix is removed and the replacement put in front. True when a rule
// applied. The C form leaves the number unchanged (false) when the result would not fit.
bool ApplyPrefixConvert(char* number, size_t numberSize, const char* rules);
bool ApplyPrefixConvert(std::string* number, std::string_view rules);

// The same with [TOLLAN] "GlobalRecipPrefixConvert" / "GlobalSenderPrefixConvert", read at
// every call.
bool ApplyGlobalRecipPrefixConvert(char* number, size_t numberSize);
bool ApplyGlobalRecipPrefixConvert(std::string* number);
bool ApplyGlobalSenderPrefixConvert(char* number, size_t numberSize);
bool ApplyGlobalSenderPrefixConvert(std::string* number);

// True when the address is a phone number: an optional "+", then at least one character, all
// decimal digits up to the end or to "/TYPE=" (case ignored).
bool IsPhoneNumberAddress(std::string_view address);
// The same with "-", "(", ")" and "." allowed among the digits.
bool IsFormattedPhoneNumberAddress(std::string_view address);

// Whether two numbers name the same phone: equal ignoring case; otherwise, unless both begin
// with "+" (two international forms must be equal), equal in their last 10 characters (the
// whole text when shorter), ignoring case, so a national form matches its international one.
bool PhoneNumbersMatch(std::string_view a, std::string_view b);
