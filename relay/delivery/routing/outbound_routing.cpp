// The routing decision of each recipient.
#include "relay/delivery/routing/outbound_routing.h"

#include <cstring>
#include <memory>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/client/http_client.h"
#include "foundation/settings/relay/relay_routing_settings.h"
#include "foundation/settings/routes/route_names.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/delivery/routing/preferred_senders.h"
#include "relay/delivery/routing/recipient_addresses.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr char kTypeMark[] = "/TYPE=";
constexpr int64_t kTableRecheckMs = 15000;
constexpr size_t kRecipientCopyLength = 249;
constexpr size_t kLineLength = 8191;
constexpr size_t kRouteLength = 1023;
constexpr unsigned kCallbackTimeoutSeconds = 20;

// ---- The routing table ------------------------------------------------------------------------

struct RoutingLine {
  std::string route;
  std::vector<std::string> patterns;  // exactly as written between the commas
};

struct RoutingTable {
  std::string text;  // the section as read, to tell a change
  std::vector<RoutingLine> lines;
};

struct TableCache {
  std::mutex lock;
  std::shared_ptr<const RoutingTable> table;
  int64_t lastCheckMs = 0;
};

TableCache& Cache() {
  static TableCache cache;
  return cache;
}

// The [Outbound MMS Routing] section of the bound ORLIX.INI: "key=value" items, each ended
// by a zero byte. The reader copies only whole items, so the buffer counts as big enough only
// with room for one more long item to spare.
std::string ReadRoutingSection() {
  constexpr size_t kSpare = 64 * 1024;
  std::string buffer(4 * kSpare, '\0');
  for (;;) {
    const unsigned used = ORLIXIniGetProfileSection(kOutboundMmsRoutingSection.section.name, buffer.data(),
                                                    static_cast<unsigned>(buffer.size()));
    if (used + 2 + kSpare < buffer.size() || buffer.size() >= (64u << 20)) {
      buffer.resize(used);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::shared_ptr<const RoutingTable> ParseTable(std::string text) {
  auto table = std::make_shared<RoutingTable>();
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\0', at), text.size());
    const std::string_view item = std::string_view(text).substr(at, std::min(end - at, kLineLength));
    at = end + 1;
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    RoutingLine line;
    line.route = item.substr(0, equals);
    std::string_view patterns = item.substr(equals + 1);
    for (;;) {
      const size_t comma = patterns.find(',');
      line.patterns.emplace_back(patterns.substr(0, comma));
      if (comma == std::string_view::npos) break;
      patterns.remove_prefix(comma + 1);
    }
    table->lines.push_back(std::move(line));
  }
  table->text = std::move(text);
  return table;
}

// The current table, looked at again when 15 s passed since the last look.
std::shared_ptr<const RoutingTable> CurrentTable() {
  TableCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  const int64_t now = MonotonicMs();
  if (!cache.table || now - cache.lastCheckMs > kTableRecheckMs) {
    cache.lastCheckMs = now;
    std::string text = ReadRoutingSection();
    if (!cache.table || text != cache.table->text) {
      if (RelaySettings()->debugConsole) std::fputs("Reloading Outbound MMS Routing Table\r\n", stderr);
      cache.table = ParseTable(std::move(text));
      if (RelaySettings()->debugFull && !cache.table->lines.empty()) {
        WriteDebugLogF("CheckOutboundRouting", "Loaded %s=...", cache.table->lines.front().route.c_str());
      }
    }
  }
  return cache.table;
}

std::string_view WithoutRoute(std::string_view address) {
  const size_t at = address.find(kTypeMark);
  return at == std::string_view::npos ? address : address.substr(0, at);
}

size_t FindTypeMarkNoCase(std::string_view address) {
  for (size_t i = 0; i + sizeof kTypeMark - 1 <= address.size(); ++i) {
    if (StartsWithNoCase(address.substr(i), kTypeMark)) return i;
  }
  return std::string_view::npos;
}

// A route name is used as a folder name under VASPOUT: one that could lead out is no route.
bool UsableRouteName(std::string_view route) {
  return route.find('/') == std::string_view::npos && route.find('\\') == std::string_view::npos &&
         route.find("..") == std::string_view::npos;
}

// A route whose VASP protocol is a word of its own (Direct, WAPPush, BlockMessage, SMSPush)
// becomes that word; an SMS protocol becomes "SMS::<route>".
void MapRouteProtocol(std::string* route) {
  if (route->empty() || EqualsNoCase(*route, "Direct") || EqualsNoCase(*route, "WAPPush") ||
      EqualsNoCase(*route, "SMSPush")) {
    return;
  }
  const std::string first = route->substr(0, route->find(':'));
  const std::string protocol = ReadVaspSetting("VASPOUT", first, "Protocol", 500);
  for (const char* word : {"Direct", "WAPPush", "BlockMessage", "SMSPush"}) {
    if (EqualsNoCase(protocol, word)) {
      *route = word;
      return;
    }
  }
  if (EqualsNoCase(protocol, "SMS")) *route = "SMS::" + first;
}

KeepAliveSocketPool& RoutingPool() {
  static KeepAliveSocketPool pool;
  return pool;
}

void AddParameter(std::string* url, const char* name, std::string_view value, bool removePlus) {
  if (removePlus && !value.empty() && value[0] == '+') value.remove_prefix(1);
  std::string parameter = std::string("&") + name + "=@@Replace@@";
  ReplaceTokenURLEncoded(parameter, "@@Replace@@", value);
  *url += parameter;
}

// The routing URL's answer for the recipient: the route after "Route=", else empty.
std::string AskRoutingUrl(const RelayOptions& options, std::string_view sender, std::string_view address,
                          std::string_view vaspSender, unsigned size) {
  std::string url = options.mmsRoutingUrl;
  url += url.find('?') != std::string::npos ? "&" : "?";
  url += "Type=MMSRouteCheck";
  const bool removePlus = ReadGatewaySetting(kMmsRoutingUrlRemovePlusSetting).Yes();
  if (StartsWithNoCase(sender, "VASP:")) {
    if (!vaspSender.empty()) AddParameter(&url, "From", vaspSender, removePlus);
    AddParameter(&url, "VASPIN", sender.substr(5), false);
    AddParameter(&url, "To", address, removePlus);
  } else {
    if (!sender.empty()) AddParameter(&url, "From", sender, removePlus);
    AddParameter(&url, "To", address, removePlus);
    if (!vaspSender.empty()) AddParameter(&url, sender.empty() ? "From" : "VaspSender", vaspSender, false);
  }
  if (size != 0) url += "&Size=" + std::to_string(size);
  if (url.size() > 32767) url.resize(32767);

  std::unique_lock<std::mutex> sync(MmsCallbackLock(), std::defer_lock);
  if (options.mmsAccountingCallbackSync) sync.lock();
  KeptHttpConnection kept;
  if (options.routingKeepAlive) GetMmsRoutingKeepAlive(&kept);
  HttpClientRequest request;
  request.url = url;
  request.timeoutSeconds = kCallbackTimeoutSeconds;
  request.keepAlive = options.routingKeepAlive ? &kept : nullptr;
  HttpClientResult result;
  std::string route;
  if (RetrieveURL(request, &result)) {
    const std::string_view body = result.Body();
    WriteDebugLogF("MMSRoutingCallback", "%.*s", static_cast<int>(body.size()), body.data());
    const char* found = FindAfterNoCase(result.answer.c_str() + result.headerLength, "Route=");
    if (found != nullptr) {
      while (*found == ' ' || *found == '\t') ++found;
      while (static_cast<unsigned char>(*found) > 32 && *found != '<' && *found != '>' && route.size() < kRouteLength) {
        route += *found++;
      }
      while (!route.empty() && route.back() == ' ') route.pop_back();
      WriteDebugLogF("MMSRoutingCallback", "Got route from callback %s", route.c_str());
    }
  } else {
    WriteDebugLogF("MMSRoutingCallback", "Routing callback failed: %s", result.errorText.c_str());
  }
  if (kept.socket >= 0) PutMmsRoutingKeepAlive(&kept);
  return route;
}

bool IsSystemUser(std::string_view recipient) {
  if (EqualsNoCase(recipient, "system-user")) return true;
  for (unsigned i = 1; i <= 100; ++i) {
    const std::string user = ReadGatewaySetting(kSystemUserSetting, i).text;
    if (user.empty()) break;
    if (EqualsNoCase(user, recipient)) return true;
  }
  return false;
}

// The routing table's routes for the recipient (all of them, joined), asked for by the
// alternative sender, else the VASP sender, else the sender.
std::string TableRoute(std::string_view sender, std::string_view vaspSender, std::string_view altSender,
                       std::string_view address) {
  const std::string_view asker = !altSender.empty() ? altSender : !vaspSender.empty() ? vaspSender : sender;
  std::string route;
  CheckOutboundRouting(asker, address, "", true, true, &route);
  return route;
}

}  // namespace

bool CheckPatternMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0;
  size_t t = 0;
  while (p < pattern.size() && t < text.size()) {
    const char c = pattern[p];
    if (c == '?') {
      ++p;
      ++t;
      continue;
    }
    if (c == '*') {
      const size_t runStart = p + 1;
      size_t runEnd = runStart;
      while (runEnd < pattern.size() && pattern[runEnd] != '*' && pattern[runEnd] != '?' && runEnd - runStart < 499) {
        ++runEnd;
      }
      if (runEnd == runStart) return true;
      const std::string_view run = pattern.substr(runStart, runEnd - runStart);
      size_t found = std::string_view::npos;
      for (size_t i = t; i + run.size() <= text.size(); ++i) {
        if (StartsWithNoCase(text.substr(i), run)) {
          found = i;
          break;
        }
      }
      if (found == std::string_view::npos) return false;
      t = found;
      p = runStart;
      continue;
    }
    if (CharToLower(c) != CharToLower(text[t])) return false;
    ++p;
    ++t;
  }
  return p == pattern.size() && t == text.size();
}

bool CheckOutboundRouting(std::string_view sender, std::string_view recipient, std::string_view preferredRoute,
                          bool allRoutes, bool defaults, std::string* route) {
  const std::shared_ptr<const RoutingTable> table = CurrentTable();
  std::string target(WithoutRoute(recipient.substr(0, std::min(recipient.size(), kRecipientCopyLength))));
  const std::string_view from = WithoutRoute(sender.substr(0, std::min(sender.size(), kRecipientCopyLength)));
  const bool email = target.find('@') != std::string::npos;
  const bool debugFull = RelaySettings()->debugFull;

  std::string chosen;
  bool decided = false;
  bool bound = false;
  if (email) {
    WriteDebugLogF("CheckOutboundRouting", "e-mail address %s", target.c_str());
    target = ExtractEMailAddress(target);
  } else if (FindPreferredSenderRoute(from, "", &chosen)) {
    decided = true;
    bound = true;
  }
  if (debugFull) {
    WriteDebugLog("CheckOutboundRouting", "Before check");
    if (table->lines.empty()) WriteDebugLog("CheckOutboundRouting", "no forced routes");
  }

  size_t best = 0;
  for (const RoutingLine& line : table->lines) {
    for (const std::string& pattern : line.patterns) {
      if (email && pattern.find('@') == std::string::npos) continue;
      if (email || debugFull) {
        WriteDebugLogF("CheckOutboundRouting", "Comparing %s with pattern %s", target.c_str(), pattern.c_str());
      }
      if (!CheckPatternMatch(pattern, target)) continue;
      if (!email && bound && !FindPreferredSenderRoute(from, line.route, nullptr)) continue;
      if (email || debugFull) {
        WriteDebugLogF("CheckOutboundRouting", "Match %s with pattern %s", target.c_str(), pattern.c_str());
      }
      if (pattern.size() > best ||
          (!preferredRoute.empty() && EqualsNoCase(line.route, preferredRoute) && pattern.size() == best)) {
        chosen = line.route;
        best = pattern.size();
        decided = true;
      } else if (allRoutes && pattern.size() == best) {
        if (!chosen.empty()) chosen += ':';
        chosen += line.route;
      }
    }
  }

  if (!decided && defaults && !email) {
    chosen = ReadGatewaySetting(kDefaultOutboundRouteSetting).text;
    const RelayOptionsPtr options = RelaySettings();
    if (chosen.empty() && options->smsPushToExternalUsers) chosen = "SMSPush";
    if (chosen.empty() && options->wapPushToExternalUsers) chosen = "WAPPush";
    decided = !chosen.empty();
  }
  if (route != nullptr) *route = chosen;
  if (decided && !preferredRoute.empty()) return EqualsNoCase(chosen, preferredRoute);
  return decided;
}

void ResetOutboundRoutingTableForTest() {
  TableCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.table.reset();
  cache.lastCheckMs = 0;
}

bool MapShortCode(std::string* recipient) {
  const std::string key(WithoutRoute(*recipient));
  if (key.empty()) return false;
  char value[250] = {};
  ORLIXIniGetProfileString(kShortCodeSection.section.name, key.c_str(), "", value, sizeof value);
  if (value[0] == '\0') return false;
  *recipient = value;
  return true;
}

bool IsLocalRelayUser(std::string_view recipient) {
  if (RelaySettings()->disableMmsDirectDelivery || ORLIXGetUserCount() <= 0) return false;
  const std::string address(WithoutRoute(recipient));
  unsigned char record[kOrlixUserRecordSize];
  return ORLIXFindUserRecord(address.c_str(), record) != 0;
}

void MMSRoutingCallback(std::string_view sender, std::string* recipient, std::string_view vaspSender,
                        std::string_view altSender, unsigned size) {
  constexpr char kTag[] = "MMSRoutingCallback";
  WriteDebugLog(kTag, recipient->c_str());
  if (MapShortCode(recipient)) WriteDebugLog(kTag, recipient->c_str());
  if (recipient->find('@') != std::string::npos) {
    WriteDebugLogF(kTag, "E-mail address %s", recipient->c_str());
    return;
  }
  const size_t mark = FindTypeMarkNoCase(*recipient);
  if (mark != std::string::npos && !StartsWithNoCase(std::string_view(*recipient).substr(mark), "/TYPE=PLMN")) {
    WriteDebugLogF(kTag, "recipient includes explicit routing %s", recipient->c_str());
    return;
  }
  const std::string address = recipient->substr(0, mark);
  const RelayOptionsPtr options = RelaySettings();
  if ((!options->forceRoutingCallback && IsLocalRelayUser(address)) || LookupIPNotify(address.c_str(), nullptr)) {
    *recipient = address + "/TYPE=PLMN";
    WriteDebugLog(kTag, recipient->c_str());
    return;
  }
  if (IsSystemUser(*recipient)) return;

  std::string route;
  if (!options->mmsRoutingUrl.empty() &&
      (options->forceRoutingCallbackShortCodes || options->shortCodeMaxLength == 0 ||
       CountNumberDigits(address) > options->shortCodeMaxLength)) {
    route = AskRoutingUrl(*options, sender, address, vaspSender, size);
  }
  if (route.empty() && StartsWithNoCase(sender, "VASP:")) {
    const std::string own = ReadVaspSetting("VASPIN", sender.substr(5), "MMSRouting", 100);
    if (!own.empty() && !EqualsNoCase(own, "~LOCALONLY")) {
      *recipient = address + "/TYPE=PLMN";
      WriteDebugLog(kTag, recipient->c_str());
      return;
    }
  }
  if (route.empty()) route = TableRoute(sender, vaspSender, altSender, address);
  MapRouteProtocol(&route);
  if (options->forceRoutingCallback && !options->msisdnHeaderSkipProvision && EqualsNoCase(route, "Direct")) {
    WriteDebugLogF(kTag, "Checking user database %s", recipient->c_str());
    if (!IsLocalRelayUser(address)) {
      WriteDebugLog(kTag, "User is not provisioned");
      route = TableRoute(sender, vaspSender, altSender, address);
      if (route.empty()) route = "Direct";
      MapRouteProtocol(&route);
    }
  }
  if (!UsableRouteName(route)) {
    WriteDebugLogF(kTag, "Route name refused: %s", route.c_str());
    route.clear();
  }

  if (route.empty()) {
  } else if (EqualsNoCase(route, "BlockMessage")) {
    *recipient = address + "/TYPE=DENY";
  } else if (EqualsNoCase(route, "Direct")) {
    *recipient = address + "/TYPE=PLMN";
  } else if (EqualsNoCase(route, "WAPPush")) {
    *recipient = address + "/TYPE=WAPP";
  } else if (EqualsNoCase(route, "SMSPush")) {
    *recipient = address + "/TYPE=SMSP";
  } else if (StartsWithNoCase(route, "SMS::")) {
    *recipient = address + "/TYPE=" + route;
  } else {
    *recipient = address + "/TYPE=VASP:" + route;
  }
  WriteDebugLog(kTag, recipient->c_str());
}

void NormalizeRecipientList(std::string_view sender, std::vector<std::string>* lines, std::string_view vaspSender,
                            std::string_view altSender, unsigned size) {
  for (std::string& line : *lines) {
    size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::string_view rest = std::string_view(line).substr(at);
    if (StartsWithNoCase(rest, "D-TO:") || StartsWithNoCase(rest, "D-CC:")) continue;
    if (StartsWithNoCase(rest, "TO:") || StartsWithNoCase(rest, "CC:")) {
      at += 3;
    } else if (StartsWithNoCase(rest, "BCC:")) {
      at += 4;
    }
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::string old = line.substr(at);
    std::string copy = old.substr(0, std::min<size_t>(old.size(), 499));
    NormalizePhoneNumber(sender, &copy);
    if (copy.find('@') != std::string::npos) continue;
    ApplyPrefixMap(&copy);
    MMSRoutingCallback(sender, &copy, vaspSender, altSender, size);
    if (copy.find('@') == std::string::npos && FindTypeMarkNoCase(copy) == std::string::npos) copy += "/TYPE=PLMN";
    if (EqualsNoCase(copy, old)) continue;
    line = line.substr(0, at) + copy;
  }
}

bool GetMmsRoutingKeepAlive(KeptHttpConnection* kept) { return RoutingPool().Take(kept); }
void PutMmsRoutingKeepAlive(KeptHttpConnection* kept) { RoutingPool().Return(kept); }
void DrainMmsRoutingKeepAlive() { RoutingPool().Drain(); }

std::string ReadVaspSetting(const char* kind, std::string_view name, const char* key, unsigned size) {
  if (!IsSafeNameComponent(name)) return {};
  const std::string file = GetVASPConfigDirectory() + kind + "/" + std::string(name) + "/VASP.INI";
  std::string value(size, '\0');
  value.resize(CachedIniGetProfileString("VASP", key, "", value.data(), size, file.c_str()));
  return value;
}
