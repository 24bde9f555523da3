// Date and time texts of alert mails and mail files, shared by the gateway and the relay.
//
// Subtle: a service has no user locale, so the local date and time always take the fixed
// English forms ("January 5, 2026", "09:05"); only the zone of the RFC 822 date follows the
// machine's time zone rules (the offset in force at that moment, daylight saving included).
#pragma once

#include <ctime>
#include <string>

// The current local time (clock seam) as "Mon, 5 Jan 2026 09:05:03 +0100": weekday, day
// without a leading zero, month, full year, time and the zone offset in force as "+hhmm"
// or "-hhmm" ("+" for UTC and east of it).
std::string FormatRFC822Date();
// The same for a given moment (POSIX seconds).
std::string FormatRFC822Date(time_t when);

// The current local date as "%s %d, %d": English month name, day, year ("January 5, 2026").
std::string FormatLocalDateText();
// The current local time without seconds as "%02d:%02d" ("09:05").
std::string FormatLocalTimeText();
