// Outbound route choice: which connections may carry a message, decided from the routing
// entries, sender and account bindings and per-connection switches of TOLLAN.INI.
//
// Subtle: the entry lists are loaded snapshots (route_lists.h), while the per-connection
// switches ("RoutePrefOnly", "AllowedUserOnly", "BinaryOrTextOnly", "RouteName", the first
// "Route%u") are read from the settings at every decision. Every argument may be null,
// which counts as the empty text.
#pragma once

#include <string>

#include "foundation/text/string_list.h"

// Size of a route name buffer (149 characters and the zero).
constexpr unsigned kRouteNameSize = 150;

// The route text that marks a message whose accounting route did not exist.
inline constexpr const char kInvalidRoute[] = "~~invalid~~";
// The SDK link's virtual connection.
inline constexpr const char kSdkLinkConnection[] = "SDKLINK - VirtualSMSC";

// Candidate connections for a message, in rule order, appended to *candidates (created on
// the first name; still null when there is none). The caller frees it with StringListFree.
void CheckPreferredRouteMulti(const char* account, const char* sender, const char* recipient,
                              bool binary, const char* serviceType, StringList** candidates);
// True when this connection should send the message. noRoute (optional) is set when no
// configured connection at all can send it.
bool CheckPreferredRoute(const char* account, const char* sender, const char* recipient,
                         bool binary, const char* serviceType, const char* connection,
                         bool* noRoute = nullptr);

// The connection's "RoutePrefOnly": it takes only what routing entries give it.
bool ConnectionRoutePrefOnly(const char* connection);
// False when the connection has "AllowedUserOnly" and the account is not one of its
// "AllowedUser%u" ("localsystem" admits "localsystem-" + anything).
bool CheckAllowedUser(const char* account, const char* connection);
// True when an account entry, or (unless "DisableSenderRouting") an address entry, binds
// the message to this connection.
bool CheckPreferredSender(const char* sender, const char* account, const char* connection);
// False when "BinaryOrTextOnly" ("Binary" / "Text", any case) excludes the message kind.
bool CheckBinaryOrTextOnly(const char* connection, bool binary);
// A recipient pattern against the recipient, or "=service_type=" + pattern against the
// service type; any other pattern beginning with "=" never matches.
bool MatchRoutePattern(const char* pattern, const char* recipient, const char* serviceType);
// True when a block entry ("!" ...) of this connection matches.
bool CheckBlockedRoute(const char* connection, const char* recipient, const char* serviceType);
// True when this connection owns the best service-type entry for the service type.
bool IsPreferredServiceTypeRoute(const char* connection, const char* serviceType);
// True when a connection other than this one owns it.
bool IsOtherServiceTypeRoutePreferred(const char* connection, const char* serviceType);
// True (and *invalid set when given) for the route "~~invalid~~", any case.
bool CheckInvalidRoute(const char* route, bool* invalid);
// True when the route is a configured connection's name or "RouteName"; otherwise the debug
// line "Unknown smscRoute=" + route (not for an empty route).
bool ValidateSMSCRoute(const char* route);
// The connection's "RouteName" (at most 149 characters) or, when empty, the connection name.
// output holds kRouteNameSize bytes.
void GetRouteName(const char* connection, char* output);
std::string GetRouteName(const char* connection);
// True when some [TOLLAN] "Modem%u", encoded, equals the section name ignoring case.
bool IsSMSCConnectionSection(const char* section);

