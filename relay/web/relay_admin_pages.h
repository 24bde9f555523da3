// The relay's administration pages under "/ADMIN": the start page, the list of relay users in
// groups, the user form with the user's message statistics, the delete confirmation, the
// actions of their forms, and the static files of the ORLIXADMIN folder.
//
// Subtle: a phone number becomes a folder name, so a new number must be '+' and digits, a
// folder is removed only for a user that existed, and only inside the users' folder; the
// user form never carries a stored password, so saving with both password fields empty keeps
// the stored one.
#pragma once

#include <string>

#include "relay/web/relay_connection.h"

// Users per group of the list, and the count from which the list is shown in groups.
inline constexpr unsigned kRelayUserGroupSize = 1000;
inline constexpr unsigned kRelayUserGroupsFrom = 1100;

// Serves one request whose path begins with "/ADMIN" (the caller closes the connection).
void ProcessRelayAdminRequest(RelayRequest& request);

// Puts the operator pages into the web port's dispatch: "/ADMIN" and "/PROVISION?".
void InstallRelayOperatorPages();
