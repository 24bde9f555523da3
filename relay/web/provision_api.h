// The relay's plain-text provisioning requests ("/PROVISION?AdminAction=Add&PhoneNumber=...")
// for systems that add, change and remove relay users without the administration pages:
// one action per request, answered "OK" or "ERROR" and the reason, with status 200.
//
// Subtle: the action runs on a GET, so a browser that holds the operator's credentials could
// be made to send one from another site's page; such requests are refused before anything
// is read. A '+' in the query stands for a blank, so numbers must carry it as %2B; a new
// number must be '+' and digits (a folder is named after it).
#pragma once

#include "relay/web/relay_connection.h"

// Longest parameter value taken from the request.
inline constexpr size_t kProvisionValueLength = 101;

// Serves one request whose path begins with "/PROVISION?" (the caller closes the connection).
void ProcessAdminActionRequest(RelayRequest& request);
