// Recipient fields that may name distribution lists: each item is either a list file under
// <program data>/DLists/ (global, or in the account's own folder) or a recipient itself.
//
// Subtle: an item comes from a request, so it only names a list when it is a plain file
// name: an item holding "/", "\" or ".." is always a plain recipient, and the list file is
// looked up inside its folder only (exactly, then ignoring case).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/text/string_list.h"

// Items are separated by ",", ";" or control characters, trimmed, cut to 100 characters;
// empty ones are skipped. "#Name" (not ending in "#") names the global list Name.TXT, "Name"
// with a user names <user>/Name.TXT (the account folder in lower case), without a user the
// global one. Each line of a list file (BOM skipped, at most 249 characters, cut at its first
// blank) is a recipient; without a list file the item is one. Recipients that are not dotted
// IPv4 addresses go through CleanPhoneNumber (the first suffix found goes to suffix, which
// the caller passes empty); each one not empty after clean-up (IsEmptyAfterCleanUp: a "+"
// alone names nobody) gets the global recipient prefix rules and is appended to *recipients.
// userName and suffix may be null. Returns the number appended, or -1 when memory ran out
// (*recipients is then null).
int ExpandDistributionLists(const char* listText, const char* userName, StringList** recipients,
                            char* suffix, size_t suffixSize);

// The display name of an address in the address books: <program data>/DLists/<owner>/
// ADDRESS.LST (owner folded to lower case; skipped when owner is empty), then DLists/
// ADDRESS.LST. Entries are "number - name" lines; numbers compare by PhoneNumbersMatch (the
// last ten characters, unless both are international). True with the name in *name; false with *name empty when the address is in
// neither book. owner may be null or empty (no owner).
bool LookupDistributionListName(const char* address, const char* owner, std::string* name);

// The reverse look-up: the number filed in the same two books (owner's first) for a name or
// address, compared with the line's value ignoring case. True with the number in *number.
bool LookupDistributionListNumber(const char* name, const char* owner, std::string* number);
