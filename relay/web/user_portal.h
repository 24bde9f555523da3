// The user portal under "/USER": a relay user, logged in by HTTP Basic with the phone number or
// the alias, sees the account, changes its details, looks up the phone settings of the mobile
// operator (Operators.ini of the ORLIXUSER folder), has them sent over the air, and sends a
// test SMS or MMS to the phone; the gateway sends the messages (loop-back requests).
//
// Subtle: whatever a form or a query says, settings and test messages only ever go to the
// logged-in account's own number, only the OTA parameters of a query reach the gateway, and
// the account moves to another number only once a code sent to that number is typed back.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct RelayRequest;

// The handler of "/USER" requests.
void ProcessUserRequest(RelayRequest& request);
// Its checks of a request's head (another site, the Basic login), made before the body is read;
// false when refused (answered).
bool AdmitUserRequestHead(RelayRequest& head);

// The gateway query of an OTA request: "?PhoneNumber=" and the account's number
// (URL-encoded), then the parameters of query (the text after '?') whose names begin with
// "OTA" or "OMAOTA", letter case aside, in their order; any other parameter is dropped.
std::string PortalOtaQuery(std::string_view query, std::string_view phoneNumber);

// True when an Operators.ini section applies to the number: the section name up to its first
// '-', trailing blanks removed, is a non-empty prefix of the number (letter case aside).
bool OperatorSectionApplies(std::string_view section, std::string_view phoneNumber);

// Tests: forget the last test SMS and MMS numbers.
void ResetUserPortalStateForTest();
