// The relay's retention: dated message-store folders, dated activity logs, the store of
// messages delivered as web links, orphan VASP queue entries, and the retrieval content of
// messages delivered to all their recipients.
//
// Subtle: only what is complete and old is touched while the delivery threads write the same
// folders; a whole tree is removed only for a date folder past retention and for the folder
// of a fully delivered message. Everything else goes by the non-recursive removal that fails
// on a folder still in use.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock/clock.h"

// Whole calendar days from the date of an 8-digit name YYYYMMDD (month 00 read as 01) to
// today; false when the name is no valid date.
bool DateNameAgeDays(std::string_view name, const LocalTime& today, long* age);

// Deletes the files below folder (no trailing "/") created before limit, recursing into
// sub-folders without "." in their names, then removes the folder when it is empty.
void RelayDeleteFilesOlderThan(const std::string& folder, FileTime limit);

// True when one pattern of the comma-separated list ("*" and "?", case ignored, blanks around
// the commas ignored) matches the address.
bool SenderMatchesPatternList(std::string_view address, std::string_view patterns);
