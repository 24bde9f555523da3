// SMPP time fields of a submission: the relative validity period made from a "Validity="
// setting, and the check that a text already is an SMPP time.
//
// Subtle: SMPP relative times count calendar units independently (a "month" field, a "day"
// field), so more than 99 days must be spread over months and years, never written as a
// three-digit day count, which the SMS centre would read as a malformed time.
#pragma once

#include <string>
#include <string_view>

namespace pondrel {

// "YYMMDDhhmmss000R": minutes and hours carried upwards, more than 99 days spread over
// months (30 days) and years (365 days), at most 99 years.
std::string RelativeValidity(unsigned days, unsigned hours, unsigned minutes);

// True for a 16-character SMPP time: twelve digits, a tenths digit, two digits of quarter
// hours and "+", "-" or "R".
bool IsSmppTime(std::string_view text);

}  // namespace pondrel
