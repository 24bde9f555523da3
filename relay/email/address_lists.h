// Small look-ups the relay's mail parts share: the settings of the SMS and MMS mailboxes,
// the address books of the distribution-list store (number to name and back), a reply tag
// such as "Re:" at the start of a subject, and the members of a distribution list.
//
// Subtle: list and owner names come from mail (RCPT TO, MAIL FROM, subjects), so a name
// holding '/', '\', NUL or a ".." segment never names a file: it is simply not found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Kinds of GetMailboxSetting; OR the fall-back flag in to ask the other mailbox as well.
constexpr uint32_t kSmsMailbox = 1;
constexpr uint32_t kMmsMailbox = 2;
constexpr uint32_t kMailboxFallBack = 0x80000000u;

// The key of [Mailbox-<name>] of ORLIX.INI for the mailbox named by [ORLIX] SMSMailbox (kind 1)
// or MMSMailbox (kind 2); with kMailboxFallBack an empty result asks the other mailbox too.
// The output always holds a value: at worst the default, cut to outputSize - 1 bytes.
void GetMailboxSetting(uint32_t kind, const char* key, const char* defaultValue, char* output, size_t outputSize);
std::string GetMailboxSetting(uint32_t kind, const char* key, const char* defaultValue = "");

// The value filed for a number in DLists/<list>/ADDRESS.LST (when list is not empty), else in
// DLists/ADDRESS.LST: lines "key - value", numbers compared by PhoneNumbersMatch (the last ten
// characters unless both are international), the first match wins, a byte-order mark skipped.
bool FindAddressListEntry(std::string_view number, std::string_view list, std::string* value);
// The reverse: the key (number) of the first line whose value equals name, ignoring case.
bool FindAddressListNumber(std::string_view name, std::string_view list, std::string* number);

// Removes a leading tag such as "Re:" (the first word, leading blanks included, shorter than
// 9 characters and ending in ':') from text, copying it to tag when given. True when the tag
// was removed and text follows; a text that is only the tag is left cut to it and gives false.
bool ParseAddressPrefix(std::string* text, std::string* tag);

// At the file's current position, consumes a UTF-8 byte-order mark when one is there; the
// position is left unchanged otherwise. True when one was skipped.
bool RelaySkipUTF8BOM(int file);

// The members of a distribution list file: one per line, each cut at its first blank and
// reduced to a leading '+' and digits (StripNonDigits); empty ones skipped. False when the file
// cannot be opened.
bool ReadDistributionListMembers(const std::string& path, std::vector<std::string>* members);
// The path of DLists/<owner>/<list>.TXT (owner empty: DLists/<list>.TXT) under the program data
// folder, or "" when owner or list is not a safe file name or the file does not exist.
std::string FindDistributionListFile(std::string_view owner, std::string_view list);
