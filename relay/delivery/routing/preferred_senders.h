// The preferred-sender list: the sender addresses that VASP routes own. A message whose
// sender is such an address leaves through that route. Built at start and checked once a
// minute by the main loop; read by the routing decision on any thread.
//
// Subtle: the list is one immutable snapshot, published whole; a replaced snapshot is kept at
// least 2 s and is never freed while a reader still holds it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Entries "sender,route" in the order the route folders were listed.
using PreferredSenderList = std::vector<std::string>;

// Rebuilds and publishes the list when a route's sender changed ("Reload" and one
// "preferred sender = %s" line per entry under "LoadPreferredSenderList"); allocates
// nothing when nothing changed.
void RelayLoadPreferredSenderList();
// The published list (never null).
std::shared_ptr<const PreferredSenderList> PreferredSenders();
// Shutdown (and tests): drops the list and the snapshots kept for late readers.
void FreePreferredSenderList();

// The sender a route folder gives: [VASP] "SenderAddress" of its VASP.INI cut at "/TYPE=",
// else for an MM1 route the "PhoneNumber" of its modem's section in TOLLAN.INI.
std::string PreferredSenderOfRoute(std::string_view route);

// The route bound to the sender (and equal to route when one is given; both compared
// ignoring case): true with the route in *out (may be null).
bool FindPreferredSenderRoute(std::string_view sender, std::string_view route, std::string* out);
