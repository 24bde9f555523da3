// The sender lists of ORLIX.INI that authorise mail senders without a login, shared by the
// SMTP server and the mailbox download.
#pragma once

#include <string>

// [AuthEMail] User1..User10000 (the scan ends at the first empty one): true when sender matches
// an entry "pattern[,value]" (CheckPatternMatch: case ignored, '*' and '?'); the entry's value,
// blanks skipped, is copied to *value when there is one and value is not null.
bool CheckAuthEMail(const char* sender, std::string* value);
// The same for [AuthEMailSMS] (senders allowed text only unless also in [AuthEMail]).
bool CheckAuthEMailSMS(const char* sender, std::string* value);

// In place: keeps a leading '+' and every decimal digit, drops the rest.
void StripNonDigits(std::string* number);
void StripNonDigits(char* number);
