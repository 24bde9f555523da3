// The preferred-route and preferred-sender lists of outbound routing, built from the
// connections' sections of TOLLAN.INI and published as immutable snapshots.
//
// Subtle: a reload publishes a new list with one atomic swap; a reader keeps the snapshot it
// took alive until it lets go, so no reader ever walks freed entries. Every change raises
// the main loop's route-cache reset, since cached candidate lists may now be wrong.
#pragma once

#include <memory>
#include <string>
#include <vector>

// One entry of either list. text is the entry as logged and compared on reload:
//   route list:  pattern "," connection, the pattern being a recipient pattern, "!" + pattern
//                (block), "=" + "service_type=..." (a value holding "="), or "!=" + ...;
//   sender list: address "," connection, or "user=" account "," connection.
// pattern and connection are the two parts, kept apart so that a comma never confuses them.
struct PreferredEntry {
  std::string text;
  std::string pattern;
  std::string connection;
};

using PreferredList = std::shared_ptr<const std::vector<PreferredEntry>>;

// The current lists (never null; empty before the first load).
PreferredList GetPreferredRouteList();
PreferredList GetPreferredSenderList();

// Rebuild the list when the settings changed ("Reload", "preferred routing = %s" /
// "preferred sender = %s"); a change raises g_Gateway.routeResetRequested.
void LoadPreferredRouteList();
void LoadPreferredSenderList();
// Drops both lists (shutdown, tests).
void FreePreferredLists();

// The connections whose sections the lists are built from, in TOLLAN.INI section order:
// each pair is (section name, connection name).
std::vector<std::pair<std::string, std::string>> ListRoutingConnectionSections();
