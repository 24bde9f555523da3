// Small text forms of the MM7 interfaces: the recipient list of a SOAP submission, SOAP text
// without line breaks, identifiers escaped for strict peers, and the relay's message
// identifier (YYYYMMDD/HH/XXXXXXXX: store day, hour folder and file name) in its forms
// without slashes.
//
// Subtle: the display-only flag of a recipient is set by the attribute of the tag right
// before the address and cleared by every tag, so it never leaks to the next address.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Recipient lists hold at most this many entries; later addresses are not added.
constexpr size_t kMaxMM7Recipients = 1000000;

// Appends "TO: ", "CC: ", "BCC: ", "D-TO: " or "D-CC: " entries for the addresses under
// Recipients/To, Recipients/Cc and Recipients/Bcc (display-only Bcc left out), or, when there
// are none, "TO: " for those of the older Recipient elements. A phone address (no "@" and no
// "/TYPE=") gets "/TYPE=PLMN". Addresses holding control bytes are refused.
void ParseMM7Recipients(std::string_view soap, std::vector<std::string>* entries);

// In place: every CR and LF removed together with the blanks and control bytes after it.
void RemoveCRLF(std::string* text);

// Every byte other than a letter, digit, ".", "-", "_" or ":" becomes "-xHHx-".
std::string EscapeIdentifier(std::string_view text);
// Every "-xHHx-" (hex either case) becomes its byte.
std::string UnescapeIdentifier(std::string_view text);

// True when the text begins with the identifier pattern: eight digits, separator, two
// digits, separator, eight hex digits (either case).
bool MatchesMessageIDPattern(std::string_view text, char separator);

// In place: "YYYYMMDD/HH/X..." to "YYYYMMDD-HH-X..."; anything else unchanged.
void MessageIDToDashForm(std::string* id);
// In place: "YYYYMMDD-HH-X..." to "YYYYMMDD\HH\X..."; anything else unchanged.
void MessageIDToPathForm(std::string* id);
// A copy of the address, with "." separators when its domain (after the first "@") is the
// host name (case ignored) and it begins with the slash form. The one-argument forms use
// the relay's HostName setting.
std::string MessageIDToDotForm(std::string_view address, std::string_view hostName);
std::string MessageIDToDotForm(std::string_view address);
// A copy of the address; at the host name it is unescaped and the dot form turned back into
// the slash form.
std::string MessageIDFromDotForm(std::string_view address, std::string_view hostName);
std::string MessageIDFromDotForm(std::string_view address);
