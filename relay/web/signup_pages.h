// The sign-up pages under "/SIGNUP": a visitor gives a phone number, gets a four-letter code
// by SMS, types it, chooses an alias and a password and has a relay account; then the browser
// goes on to the user portal. The code SMS is a message file in the gateway's queue folder.
//
// Subtle: the steps carry no state of their own; each step recomputes the code of the number
// and the day from a keyed hash (HMAC-SHA256 with a random key of this installation, kept in
// the private folder, mode 0600), so a code cannot be worked out from the number alone. A code
// holds only for a number its SMS went to (PRIVATE/SIGNUPCODES.TXT), for SignUpCodeLifetimeHours
// after it; wrong codes are counted per number and per visitor's address, and after
// SignUpWrongCodesPerHour of them no code is looked at until the hour is over. The account
// step checks again that the number is free, so an old code never takes over an account.
#pragma once

#include <string>
#include <string_view>

struct RelayRequest;

// The four upper-case letters of a number's code of today.
std::string ComputeSignupAuthCode(std::string_view phoneNumber);
// True when typed is the number's code of today or yesterday, letter case aside, and a code SMS
// went to the number within the code's lifetime.
bool IsSignupAuthCode(std::string_view phoneNumber, std::string_view typed);

// The answers to a refused code.
inline constexpr char kInvalidSignupCode[] = "Invalid authorisation code.  Please re-enter";
inline constexpr char kTooManySignupCodes[] = "Too many attempts.  Please try again in an hour";
// A code typed by a visitor (the sign-up steps, and a portal user moving to a new number):
// "" when it is the number's code; else the page text. While the number or the visitor has
// had SignUpWrongCodesPerHour wrong codes within the hour no code is looked at (so a code
// stops working after a few wrong tries); a wrong code is counted and waits the visitor's
// failed-login delay at the number.
std::string CheckSignupCode(std::string_view peer, std::string_view phoneNumber, std::string_view typed);

// Queues the code SMS for the number ([ORLIX] SMSAuthCodeTemplate with "@@SystemTitle@@"
// replaced) unless the last code went to the same number, the template has no "@@AUTHCODE@@",
// or the number or the visitor's address (an IPv6 one by its /64) has had [ORLIX]
// SignUpCodesPerHour codes within the hour, or all visitors together SignUpCodesPerHourTotal.
// True when a file was queued.
bool SendSignupAuthCode(std::string_view peer, std::string_view phoneNumber);

// True when one more code or password SMS may go to the number on behalf of the visitor's
// address within the hour ([ORLIX] SignUpCodesPerHour each, SignUpCodesPerHourTotal in all);
// counts it when so.
bool TakeUserPageSmsAllowance(std::string_view phoneNumber, std::string_view peer);

// True when the number belongs to an account other than an auto-provisioned one waiting for
// its owner to sign up.
bool IsRegisteredNumber(std::string_view phoneNumber);

// The handler of "/SIGNUP" requests.
void ProcessSignupRequest(RelayRequest& request);

// Installs the sign-up, user and password-recovery pages into the connection worker's table.
void InstallRelayUserPages();

// Tests: forget the last code number and the hour's code and wrong-code counts; use another
// key file.
void ResetSignupStateForTest();
