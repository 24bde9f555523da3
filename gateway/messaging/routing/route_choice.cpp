// Outbound route choice: the candidate connections of a message and the per-connection
// answer of the connection threads.
//
// Subtle: one decision asks the same questions about the same connections many times (is it
// blocked, does it admit the account); a RouteDecision answers each once per connection, so
// a long routing table costs one settings read per connection, not one per entry. Both
// entry lists are taken once per decision as snapshots.
#include "gateway/messaging/routing/route_choice.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/settings/routes/connection_names.h"
#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/string_map.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/routing/route_lists.h"
#include "gateway/messaging/routing/routing_settings.h"
#include "gateway/messaging/routing/wildcard.h"

namespace {

// Stored service-type entries carry this prefix: route_lists.cpp puts "=" in front of a value such
// as "service_type=WAP", giving "=service_type=WAP". The prefix is 14 characters long and counts
// in the pattern lengths compared below, equally for every such entry, so it doesn't affect which
// is longest.
constexpr char kRouteChoiceServiceTypePrefix[] = "=service_type=";
constexpr char kAccountPrefix[] = "user=";
constexpr char kSdkLinkPrefix[] = "SDKLink - ";

// Turns a null argument into the empty text, so callers can test text[0] or pass the result to a
// %s format without a null check of their own.
const char* RouteChoiceText(const char* text) { return text == nullptr ? "" : text; }

bool RouteChoiceSameText(const std::string& a, const char* b) { return StringKeysEqual(a.c_str(), RouteChoiceText(b)); }

// The first character alone sorts route entries into recipient, block and service-type kinds, so
// no entry is of two kinds. "!=service_type=WAP" is a block entry, because its "!" comes first. An
// empty pattern is of no kind.
bool IsRecipientEntry(const PreferredEntry& entry) {
  return !entry.pattern.empty() && entry.pattern[0] != '!' && entry.pattern[0] != '=';
}
bool IsBlockEntry(const PreferredEntry& entry) {
  return !entry.pattern.empty() && entry.pattern[0] == '!';
}
bool IsServiceTypeEntry(const PreferredEntry& entry) {
  return !entry.pattern.empty() && entry.pattern[0] == '=';
}
// Only meaningful for sender-list entries. A true result also guarantees that skipping
// strlen(kAccountPrefix) characters stays inside the pattern, which the account comparisons below
// rely on.
bool IsAccountEntry(const PreferredEntry& entry) {
  return StartsWithNoCase(entry.pattern.c_str(), kAccountPrefix);
}

bool RoutePrefOnly(const std::string& connection) { return ConnectionRoutePrefOnly(connection.c_str()); }

// The SDK link's virtual connection takes the recipients listed in [SDKLink].
bool IsSdkLinkRecipient(const char* recipient) {
  // The switch and the empty recipient are tested first, so the settings key is read only for a
  // recipient that could be listed.
  if (!GatewayOptionsSnapshot()->sdkLinkEnabled || RouteChoiceText(recipient)[0] == '\0') return false;
  return !ReadSectionKey(kSdkLinkRecipientsSetting, GatewaySettingsSource(), recipient, 16).empty();
}

// The connections owning the longest service-type entries that match the service type.
// The best entry for an asking connection is its own among them, else the first of them.
std::vector<std::string> BestServiceTypeOwners(const std::vector<PreferredEntry>& routes,
                                               const char* serviceType) {
  // Example: A owns "=service_type=*" (15 characters), B and C each own "=service_type=WAP*" (18).
  // If all three match, A is stored first, B clears it and raises bestLength to 18, and C joins B,
  // so the result is B and C. No match gives an empty vector, which callers read as "nobody is
  // preferred".
  std::vector<std::string> owners;
  size_t bestLength = 0;
  for (const PreferredEntry& entry : routes) {
    if (!IsServiceTypeEntry(entry)) continue;
    // The recipient argument plays no part here, since a pattern starting with "=" is compared
    // with the service type only.
    if (!MatchRoutePattern(entry.pattern.c_str(), "", serviceType)) continue;
    if (entry.pattern.size() > bestLength) {
      owners.clear();
      bestLength = entry.pattern.size();
    }
    if (entry.pattern.size() == bestLength) owners.push_back(entry.connection);
  }
  return owners;
}

bool OwnsBest(const std::vector<std::string>& owners, const char* connection) {
  for (const std::string& owner : owners) {
    if (RouteChoiceSameText(owner, connection)) return true;
  }
  return false;
}

// The first matching block entry of the connection decides. Until one matches the loop must run to
// the end, because block entries may stand anywhere among the connection's entries. The
// service-type flags only feed the debug line and don't change the result.
bool BlockedIn(const std::vector<PreferredEntry>& routes, const char* connection,
               const char* recipient, const char* serviceType) {
  bool hasServiceTypeRoutes = false;
  bool serviceTypeMatched = false;
  for (const PreferredEntry& entry : routes) {
    if (!RouteChoiceSameText(entry.connection, connection)) continue;
    if (IsBlockEntry(entry)) {
      // Dropping the "!" leaves an ordinary pattern: "!=service_type=WAP" becomes
      // "=service_type=WAP" and is tested against the service type, while "!" before a recipient
      // pattern is tested against the recipient.
      const char* pattern = entry.pattern.c_str() + 1;
      if (!MatchRoutePattern(pattern, recipient, serviceType)) continue;
      if (GatewayOptionsSnapshot()->debug2) {
        const bool withType = RouteChoiceText(serviceType)[0] != '\0';
        WriteDebugLogF("CheckBlockedRoute", "%s%s%s is blocked for route %s: %s", RouteChoiceText(recipient),
                       withType ? "/" : "", RouteChoiceText(serviceType), connection, pattern);
      }
      return true;
    }
    if (IsServiceTypeEntry(entry)) {
      hasServiceTypeRoutes = true;
      if (MatchRoutePattern(entry.pattern.c_str(), "", serviceType)) serviceTypeMatched = true;
    }
  }
  // A connection whose service-type entries all miss still takes other messages: its
  // service-type entries only give it messages, they never keep any away.
  if (hasServiceTypeRoutes && !serviceTypeMatched) {
    WriteDebugLogF("CheckBlockedRoute", "%s does not match service type for route %s",
                   RouteChoiceText(serviceType), connection);
  }
  return false;
}

// One routing decision: the message, the list snapshots and the per-connection answers.
class RouteDecision {
 public:
  // The text arguments are kept as pointers, not copied, so the caller's strings must outlive the
  // decision. The service-type owners are worked out here once, from the same route snapshot that
  // the later steps walk.
  RouteDecision(const char* account, const char* sender, const char* recipient, bool binary,
                const char* serviceType)
      : account(RouteChoiceText(account)),
        sender(RouteChoiceText(sender)),
        recipient(RouteChoiceText(recipient)),
        serviceType(RouteChoiceText(serviceType)),
        binary(binary),
        options(GatewayOptionsSnapshot()),
        routeList(GetPreferredRouteList()),
        senderList(GetPreferredSenderList()),
        serviceTypeOwners(BestServiceTypeOwners(*routeList, serviceType)) {}

  const std::vector<PreferredEntry>& Routes() const { return *routeList; }
  const std::vector<PreferredEntry>& Senders() const { return *senderList; }

  bool Blocked(const std::string& connection) {
    return Remember(blocked_, connection, [&] {
      return BlockedIn(*routeList, connection.c_str(), recipient, serviceType);
    });
  }
  bool AllowsAccount(const std::string& connection) {
    return Remember(allowed_, connection,
                    [&] { return CheckAllowedUser(account, connection.c_str()); });
  }
  // The account and the message kind are both admitted.
  bool Admits(const std::string& connection) {
    // The kind question is asked only after the account is admitted, so a refused account costs no
    // second settings read.
    return AllowsAccount(connection) &&
           Remember(kindAllowed_, connection,
                    [&] { return CheckBinaryOrTextOnly(connection.c_str(), binary); });
  }
  bool PreferredServiceType(const std::string& connection) const {
    return OwnsBest(serviceTypeOwners, connection.c_str());
  }
  // False when no service-type entry matches at all, so a message whose service type nobody claims
  // holds no connection back.
  bool OtherServiceTypePreferred(const std::string& connection) const {
    return !serviceTypeOwners.empty() && !OwnsBest(serviceTypeOwners, connection.c_str());
  }
  bool SenderRoutingOn() const { return !options->disableSenderRouting; }

  const char* account;
  const char* sender;
  const char* recipient;
  const char* serviceType;
  const bool binary;

 private:
  using Answers = std::vector<std::pair<std::string, bool>>;

  // Looks the connection up by name and calls ask only on the first question, then stores the
  // answer for the rest of the decision. Each question needs its own Answers list, since the name
  // is the only key. A settings change midway is not seen for a connection already answered.
  template <typename Ask>
  static bool Remember(Answers& answers, const std::string& connection, Ask ask) {
    for (const auto& [name, answer] : answers) {
      if (RouteChoiceSameText(name, connection.c_str())) return answer;
    }
    const bool answer = ask();
    answers.emplace_back(connection, answer);
    return answer;
  }

  GatewayOptionsPtr options;
  // The snapshots keep the entries alive, so PreferredEntry pointers taken from Routes() or
  // Senders() are valid only while this RouteDecision exists. routeList must stay declared before
  // serviceTypeOwners: members are initialized in declaration order, and the owners are computed
  // from the list.
  PreferredList routeList;
  PreferredList senderList;
  std::vector<std::string> serviceTypeOwners;
  Answers blocked_;
  Answers allowed_;
  Answers kindAllowed_;
};

// The winning recipient entry of one connection's decision: service-type preferred
// connections first, then the longest pattern; on equal length this connection's entry.
struct SingleWinner {
  const PreferredEntry* entry = nullptr;
  bool preferred = false;

  // Example: a plain pattern of length 3 is taken, then a plain one of length 5 replaces it. A
  // preferred one of length 1 replaces that, because preference is compared before length, and
  // from then on plain patterns are ignored whatever their length. On equal length the earlier
  // entry stays unless the new one is the asking connection's own.
  void Offer(const PreferredEntry& candidate, bool candidatePreferred, bool own) {
    if (entry == nullptr || (candidatePreferred && !preferred)) {
      Take(candidate, candidatePreferred);
      return;
    }
    if (candidatePreferred != preferred) return;
    const size_t length = candidate.pattern.size();
    if (length > entry->pattern.size() || (length == entry->pattern.size() && own)) {
      Take(candidate, candidatePreferred);
    }
  }

 private:
  // Keeps only the address, so the candidate must live in the decision's snapshot and not in a
  // temporary.
  void Take(const PreferredEntry& candidate, bool candidatePreferred) {
    entry = &candidate;
    preferred = candidatePreferred;
  }
};

// Appends a connection once.
void AddCandidate(StringList** candidates, std::vector<std::string>& added,
                  const std::string& connection, const char* words) {
  // One connection may own several matching entries, and this check keeps it from being listed
  // twice. The added vector also tells the caller whether a step found anything, without looking
  // into the StringList.
  for (const std::string& name : added) {
    if (RouteChoiceSameText(name, connection.c_str())) return;
  }
  added.push_back(connection);
  StringListAdd(candidates, connection.c_str());
  WriteDebugLogF("CheckPreferredRouteMulti", "%s %s", words, connection.c_str());
}

bool SenderBinds(RouteDecision& d, const std::string& connection) {
  const char* name = connection.c_str();
  // Account entries are tried first, and they bind even when sender routing is disabled. That
  // switch governs only the address entries below.
  if (d.account[0] != '\0') {
    for (const PreferredEntry& entry : d.Senders()) {
      if (IsAccountEntry(entry) && RouteChoiceSameText(entry.connection, name) &&
          StringKeysEqual(entry.pattern.c_str() + std::strlen(kAccountPrefix), d.account)) {
        WriteDebugLogF("CheckPreferredSender", "Preferred User Match %s", name);
        return true;
      }
    }
  }
  if (!d.SenderRoutingOn() || d.sender[0] == '\0') return false;
  for (const PreferredEntry& entry : d.Senders()) {
    if (IsAccountEntry(entry) || !RouteChoiceSameText(entry.connection, name)) continue;
    // An address entry binds only when its connection also admits the account; the sender number
    // alone is not enough.
    if (RouteChoiceSameText(entry.pattern, d.sender) && d.AllowsAccount(entry.connection)) {
      WriteDebugLogF("CheckPreferredSender", "Preferred Sender Match %s", name);
      return true;
    }
  }
  return false;
}

// Step "recipient routing" of one connection's decision; bound = only connections the
// sender or account binds.
const PreferredEntry* RecipientWinner(RouteDecision& d, const char* connection, bool bound) {
  SingleWinner winner;
  for (const PreferredEntry& entry : d.Routes()) {
    // The pattern tests come first, so the questions that may read settings are put only to
    // connections with a matching entry.
    if (!IsRecipientEntry(entry)) continue;
    if (!WildcardMatch(entry.pattern.c_str(), d.recipient)) continue;
    const bool own = RouteChoiceSameText(entry.connection, connection);
    if (bound && !SenderBinds(d, entry.connection)) continue;
    if (d.Blocked(entry.connection)) continue;
    // The asking connection skips this test because CheckPreferredRoute has already checked its
    // account and message kind before calling. A new caller must do the same, or an unfit
    // connection could win.
    if (!own && !d.Admits(entry.connection)) continue;
    winner.Offer(entry, d.PreferredServiceType(entry.connection), own);
  }
  return winner.entry;
}

// The sender-list entries that bind the message, when no recipient entry did.
std::vector<const PreferredEntry*> BindingSenderEntries(RouteDecision& d) {
  // The result points into the sender snapshot held by d, in list order, and may hold the same
  // connection more than once.
  std::vector<const PreferredEntry*> binding;
  for (const PreferredEntry& entry : d.Senders()) {
    if (IsAccountEntry(entry)) {
      if (d.account[0] != '\0' &&
          StringKeysEqual(entry.pattern.c_str() + std::strlen(kAccountPrefix), d.account)) {
        binding.push_back(&entry);
      }
    } else if (d.SenderRoutingOn() && d.sender[0] != '\0' && RouteChoiceSameText(entry.pattern, d.sender) &&
               d.AllowsAccount(entry.connection)) {
      binding.push_back(&entry);
    }
  }
  return binding;
}

// True when some configured connection could still take the message as a default route.
bool AnyDefaultRoute(RouteDecision& d, const char* connection) {
  const bool askingIsPreferred = d.PreferredServiceType(connection);
  // Connection numbers start at 1 and the first empty name ends the list.
  for (unsigned n = 1;; ++n) {
    const std::string other = GetConfiguredConnection(n);
    if (other.empty()) return false;
    if (RoutePrefOnly(other) || d.Blocked(other)) continue;
    // When the asking connection is preferred for the service type, a connection that isn't
    // preferred doesn't count as an alternative, since CheckPreferredRoute would turn it down for
    // this message.
    if (askingIsPreferred && !RouteChoiceSameText(other, connection) && !d.PreferredServiceType(other)) {
      continue;
    }
    return true;
  }
}

}  // namespace

bool MatchRoutePattern(const char* pattern, const char* recipient, const char* serviceType) {
  const char* text = RouteChoiceText(pattern);
  // A pattern starting with "=" is never tried against the recipient: either it has the
  // service-type prefix and the rest is matched with the service type, or it fails outright.
  if (text[0] == '=') {
    if (!StartsWithNoCase(text, kRouteChoiceServiceTypePrefix)) return false;
    return WildcardMatch(text + std::strlen(kRouteChoiceServiceTypePrefix), RouteChoiceText(serviceType));
  }
  return WildcardMatch(text, RouteChoiceText(recipient));
}

bool CheckBlockedRoute(const char* connection, const char* recipient, const char* serviceType) {
  // The temporary snapshot lives until the full expression ends, so the list stays valid
  // throughout the BlockedIn call.
  return BlockedIn(*GetPreferredRouteList(), RouteChoiceText(connection), recipient, serviceType);
}

bool IsPreferredServiceTypeRoute(const char* connection, const char* serviceType) {
  return OwnsBest(BestServiceTypeOwners(*GetPreferredRouteList(), serviceType), RouteChoiceText(connection));
}

bool IsOtherServiceTypeRoutePreferred(const char* connection, const char* serviceType) {
  const std::vector<std::string> owners =
      BestServiceTypeOwners(*GetPreferredRouteList(), serviceType);
  return !owners.empty() && !OwnsBest(owners, RouteChoiceText(connection));
}

bool CheckPreferredSender(const char* sender, const char* account, const char* connection) {
  // The sender and account change places here, as RouteDecision takes the account first. The
  // recipient, kind and service type are mere fillers that SenderBinds doesn't read.
  RouteDecision d(account, sender, "", false, "");
  return SenderBinds(d, RouteChoiceText(connection));
}

// Steps run from the strongest rule to the weakest: SDK link, account, sender, recipient pattern,
// default. The first step that adds a name ends the search; a step whose connections are all
// refused falls through to the next.
void CheckPreferredRouteMulti(const char* account, const char* sender, const char* recipient,
                              bool binary, const char* serviceType, StringList** candidates) {
  RouteDecision d(account, sender, recipient, binary, serviceType);
  std::vector<std::string> added;

  if (IsSdkLinkRecipient(d.recipient)) {
    AddCandidate(candidates, added, kSdkLinkConnection, "SDK Link");
    return;
  }

  // Puts a bound connection through the full single-connection decision, so a binding counts only
  // if that connection would also accept the message when asked itself. Each call builds a
  // RouteDecision of its own and shares no remembered answers with d.
  auto passes = [&](const std::string& connection) {
    return CheckPreferredRoute(d.account, d.sender, d.recipient, binary, d.serviceType,
                               connection.c_str());
  };

  // Account binding.
  if (d.account[0] != '\0') {
    for (const PreferredEntry& entry : d.Senders()) {
      if (!IsAccountEntry(entry)) continue;
      if (!StringKeysEqual(entry.pattern.c_str() + std::strlen(kAccountPrefix), d.account)) continue;
      if (passes(entry.connection)) {
        AddCandidate(candidates, added, entry.connection, "Preferred User Match");
      }
    }
    if (!added.empty()) return;
  }

  // Sender binding.
  if (d.SenderRoutingOn() && d.sender[0] != '\0') {
    for (const PreferredEntry& entry : d.Senders()) {
      if (IsAccountEntry(entry) || !RouteChoiceSameText(entry.pattern, d.sender)) continue;
      if (passes(entry.connection)) {
        AddCandidate(candidates, added, entry.connection, "Preferred Sender Match");
      }
    }
    if (!added.empty()) return;
  }

  // Longest recipient pattern; connections preferred for the service type outrank the rest.
  std::vector<const PreferredEntry*> best;
  bool bestPreferred = false;
  for (const PreferredEntry& entry : d.Routes()) {
    if (!IsRecipientEntry(entry)) continue;
    if (!WildcardMatch(entry.pattern.c_str(), d.recipient)) continue;
    if (d.Blocked(entry.connection) || !d.Admits(entry.connection)) continue;
    const bool preferred = d.PreferredServiceType(entry.connection);
    if (!best.empty() && preferred == bestPreferred) {
      const size_t length = entry.pattern.size();
      // All entries in best have the same length and preference, so the first one stands for them
      // all. Plain lengths 3, 5, 5 leave the two of length 5; a preferred entry of length 1 then
      // replaces both.
      const size_t bestLength = best.front()->pattern.size();
      if (length < bestLength) continue;
      if (length > bestLength) best.clear();
    } else if (!best.empty() && !preferred) {
      continue;
    } else {
      best.clear();
    }
    best.push_back(&entry);
    bestPreferred = preferred;
  }
  for (const PreferredEntry* entry : best) {
    AddCandidate(candidates, added, entry->connection, "Preferred Recip Match");
  }
  if (!added.empty()) return;

  // Default routes.
  for (unsigned n = 1;; ++n) {
    const std::string connection = GetConfiguredConnection(n);
    if (connection.empty()) break;
    if (RoutePrefOnly(connection) || d.Blocked(connection) || !d.Admits(connection)) continue;
    AddCandidate(candidates, added, connection, "Default Route Available");
  }
}

// Answers for one connection by finding the winner among all of them and comparing it with the
// asker, so a connection also declines when another has the better claim. Returns before *noRoute
// is set to false leave it untouched, so the caller must initialize it.
bool CheckPreferredRoute(const char* account, const char* sender, const char* recipient,
                         bool binary, const char* serviceType, const char* connection,
                         bool* noRoute) {
  static constexpr char kTag[] = "CheckPreferredRoute";
  const char* self = RouteChoiceText(connection);
  const std::string selfName = self;

  if (GatewayOptionsSnapshot()->sdkLinkEnabled) {
    // With the link enabled, the two groups are kept apart: listed recipients go only to names
    // starting with the SDK link prefix, and those names take nothing else.
    if (IsSdkLinkRecipient(recipient)) return StartsWithNoCase(self, kSdkLinkPrefix);
    if (StartsWithNoCase(self, kSdkLinkPrefix)) return false;
  }

  RouteDecision d(account, sender, recipient, binary, serviceType);
  // Must come before RecipientWinner, which trusts that the asking connection has passed both
  // checks.
  if (!CheckBinaryOrTextOnly(self, binary) || !d.AllowsAccount(selfName)) return false;
  if (noRoute != nullptr) *noRoute = false;

  // Connections without the best service-type entry stand back as soon as someone owns one, before
  // any recipient pattern is considered.
  if (!d.PreferredServiceType(selfName) && d.OtherServiceTypePreferred(selfName)) return false;

  // Messages bound by their sender or account.
  if (d.sender[0] != '\0' || d.account[0] != '\0') {
    // First choice is a bound connection that also has a matching recipient entry. Only if there
    // is none do the bindings count by themselves.
    const PreferredEntry* winner = RecipientWinner(d, self, true);
    if (winner != nullptr) {
      WriteDebugLogF(kTag, "Preferred Sender+Recip Match %s", winner->connection.c_str());
    } else {
      const std::vector<const PreferredEntry*> binding = BindingSenderEntries(d);
      for (const PreferredEntry* entry : binding) {
        if (RoutePrefOnly(entry->connection)) continue;
        // The asking connection, once found, is not replaced by later entries, so every bound
        // connection open to all messages accepts when it asks.
        if (winner == nullptr || !RouteChoiceSameText(winner->connection, self)) winner = entry;
      }
      if (winner != nullptr) {
        WriteDebugLogF(kTag, "Preferred Sender Match / Available Route %s",
                       winner->connection.c_str());
      } else {
        for (const PreferredEntry* entry : binding) {
          const SettingsSource source = ConnectionSettingsSource(entry->connection);
          // Reached when every binding connection is "RoutePrefOnly". One with an empty first
          // route has no routing entries that could bring it messages, so the binding itself is
          // enough.
          if (ReadSetting(kRouteSetting, source, 1).text.empty()) winner = entry;
        }
        if (winner != nullptr) {
          WriteDebugLogF(kTag, "Preferred Sender Match / Other Route %s",
                         winner->connection.c_str());
        }
      }
    }
    // A winner settles the matter either way. Without one, for instance when the bound connections
    // have route entries that don't match, the message goes on to ordinary recipient routing.
    if (winner != nullptr) {
      if (!RouteChoiceSameText(winner->connection, self)) return false;
      WriteDebugLogF(kTag, "Preferred Sender&Recip Match %s", self);
      return true;
    }
  }

  // Recipient routing.
  if (const PreferredEntry* winner = RecipientWinner(d, self, false)) {
    // Another connection's win ends the decision here, so a connection open to all doesn't take a
    // message that a pattern gives elsewhere.
    if (!RouteChoiceSameText(winner->connection, self)) return false;
    WriteDebugLogF(kTag, "Preferred Recip Match %s", self);
    return true;
  }

  // No pattern matched: a connection open to all takes it unless it blocks it.
  if (!RoutePrefOnly(selfName) && !d.Blocked(selfName)) {
    WriteDebugLogF(kTag, "Available Route %s", self);
    return true;
  }
  // Reached only when no recipient pattern won and this connection can't serve as a default, so
  // what remains is whether some other connection could.
  if (noRoute != nullptr) *noRoute = !AnyDefaultRoute(d, self);
  return false;
}
