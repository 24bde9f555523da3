// relay/delivery/routing: each recipient's route and address form, preferred senders, domain map.
// The route of each recipient, written into its address as a "/TYPE=" suffix: PLMN (a phone
// of this relay), DENY, WAPP, SMSP, "SMS::" + route, or "VASP:" + route names joined by ":".
// It comes from the short-code map, the relay's user database, the system users, the
// operator's routing URL, the submitting VASP's own routing, the preferred senders and the
// [Outbound MMS Routing] table of ORLIX.INI. E-mail recipients keep no suffix.
//
// Subtle: the routing table is one immutable snapshot, looked at again at most every 15 s
// and replaced only when its text changed, so a scan never reads a table being freed.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/http/client/http_client.h"

// The relay's pattern rule, one pass without backtracking: "?" one character; "*" followed
// by a run of characters finds the run's FIRST occurrence only; "*" at the end, or before
// "*" or "?", matches at once but needs a character left; others compare ignoring case.
bool CheckPatternMatch(std::string_view pattern, std::string_view text);

// The route of a recipient from the preferred senders and the routing table (the longest
// matching pattern; the first line on ties unless the preferred route ties; in all-routes
// mode the routes of equal best length joined by ":"), else with defaults the
// DefaultOutboundRoute, "SMSPush" or "WAPPush". With a preferred route: true only when the
// route chosen is that one; otherwise true when a route was chosen.
bool CheckOutboundRouting(std::string_view sender, std::string_view recipient, std::string_view preferredRoute,
                          bool allRoutes, bool defaults, std::string* route);
// [VASP] key of <VASP config>/<kind>/<name>/VASP.INI (kind "VASPIN" or "VASPOUT") through
// the caching reader, at most size - 1 characters; empty for a name that is not one safe
// path component.
std::string ReadVaspSetting(const char* kind, std::string_view name, const char* key, unsigned size);

// Tests: forget the loaded table (the next call loads it again).
void ResetOutboundRoutingTableForTest();

// [ShortCode] of ORLIX.INI for the address without its route suffix: true when replaced.
bool MapShortCode(std::string* recipient);
// A user of the relay's own user database (never with DisableMMSDirectDelivery).
bool IsLocalRelayUser(std::string_view recipient);

// The route suffix of one recipient (see the header comment). sender may be "VASP:<account>"
// for a VASP's submission; vaspSender is the originator the VASP gave, altSender the sender
// the table is asked with, size the message size (0: unknown).
void MMSRoutingCallback(std::string_view sender, std::string* recipient, std::string_view vaspSender,
                        std::string_view altSender, unsigned size);

// Routes every line of a recipient list ("TO:", "CC:", "BCC:" kept as written; "D-TO:" and
// "D-CC:" lines untouched): normalised, prefix-mapped, routed, "/TYPE=PLMN" when no route and
// no "@"; a line is replaced only when its address changed.
void NormalizeRecipientList(std::string_view sender, std::vector<std::string>* lines, std::string_view vaspSender,
                            std::string_view altSender, unsigned size);

// The keep-alive pool of routing-callback connections.
bool GetMmsRoutingKeepAlive(KeptHttpConnection* kept);
void PutMmsRoutingKeepAlive(KeptHttpConnection* kept);
void DrainMmsRoutingKeepAlive();
