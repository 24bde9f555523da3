// A request of either program to the gateway's own web interface as the loop-back account
// "localsystem" (a text SMS, for instance), over "sarvosmslocal" (127.0.0.1 and the current
// [TOLLAN] WebPort).
//
// Subtle: the URL carries the shared loop-back password as its user information; it is never
// written to a log, and the client sends it only as Basic authorization.
#pragma once

#include <string>
#include <string_view>

#include "foundation/http/client/http_client.h"

// "http://localsystem:<password>@sarvosmslocal/" + pathAndQuery (no leading "/").
std::string GatewayLoopbackUrl(std::string_view pathAndQuery);
// GET of that URL; true on a success status.
bool GatewayLoopbackRequest(std::string_view pathAndQuery, HttpClientResult* result, unsigned timeoutSeconds);

// The relay's form of the request: "http://localsystem:<password>@<[TOLLAN] IPAddress, else
// 127.0.0.1>:<[TOLLAN] WebPort, 0 or empty 8800>/" + pathAndQuery, so a gateway that listens
// on one address only is still reached.
std::string GatewayAddressLoopbackUrl(std::string_view pathAndQuery);
// GET of that URL; true when the gateway answered at all (its status is not examined).
bool GatewayAddressLoopbackRequest(std::string_view pathAndQuery, unsigned timeoutSeconds);
