// Building the preferred-route and preferred-sender lists from the connections' sections.
//
// Subtle: a reload first compares the entries it would build with the published list and
// does nothing when they are equal, because every published change makes the main loop
// empty the whole route cache. Published lists are immutable shared snapshots, so the old
// list lives exactly as long as its last reader and needs no timed grace period.
#include "gateway/messaging/routing/route_lists.h"

#include <atomic>
#include <mutex>

#include "foundation/settings/routes/connection_names.h"
#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/text/string_map.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/routing/route_choice.h"
#include "gateway/messaging/routing/routing_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon_internal.h"

namespace {


using EntryVector = std::vector<PreferredEntry>;

const PreferredList& EmptyList() {
  static const PreferredList empty = std::make_shared<const EntryVector>();
  return empty;
}

std::atomic<PreferredList> g_routeList;
std::atomic<PreferredList> g_senderList;
std::mutex g_loaderLock;  // one loader at a time

std::string RouteListsTollanIniPath() {
  if (!g_Gateway.tollanIniPath.empty()) return g_Gateway.tollanIniPath;
  return ProgramDataDirectory() + "TOLLAN.INI";
}

PreferredEntry MakeEntry(std::string pattern, const std::string& connection) {
  PreferredEntry entry;
  entry.text = pattern + "," + connection;
  entry.pattern = std::move(pattern);
  entry.connection = connection;
  return entry;
}

// The routing entries of one connection: "Route1", "Route2", ... up to the first empty one.
void AddRouteEntries(const std::string& connection, EntryVector& entries) {
  const SettingsSource source = ConnectionSettingsSource(connection);
  for (unsigned n = kRouteSetting.firstIndex; n <= kRouteSetting.lastIndex; ++n) {
    std::string value = ReadSetting(kRouteSetting, source, n).text;
    if (value.empty()) break;
    // A value holding "=" is a service-type entry: "=" goes in front, after a leading "!".
    if (value.find('=') != std::string::npos) {
      value = value[0] == '!' ? "!=" + value.substr(1) : "=" + value;
    }
    entries.push_back(MakeEntry(std::move(value), connection));
  }
}

// The connection's own numbers ("PhoneNumber", else "SenderAddress"), then its allowed
// accounts when "AllowedUserOnly" is on.
void AddSenderEntries(const std::string& connection, EntryVector& entries) {
  const SettingsSource source = ConnectionSettingsSource(connection);
  std::string numbers = ReadSetting(kPhoneNumberSetting, source).text;
  if (numbers.empty()) numbers = ReadSetting(kSenderAddressSetting, source).text;
  size_t start = 0;
  while (start <= numbers.size() && !numbers.empty()) {
    const size_t comma = numbers.find(',', start);
    const std::string address =
        numbers.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!address.empty()) entries.push_back(MakeEntry(address, connection));
    if (comma == std::string::npos) break;
    start = comma + 1;
    while (start < numbers.size() && numbers[start] == ' ') ++start;
  }
  if (!ReadSetting(kAllowedUserOnlySetting, source).Yes()) return;
  for (unsigned n = kAllowedUserSetting.firstIndex; n <= kAllowedUserSetting.lastIndex; ++n) {
    const std::string account = ReadSetting(kAllowedUserSetting, source, n).text;
    if (account.empty()) break;
    entries.push_back(MakeEntry("user=" + account, connection));
  }
}

EntryVector BuildEntries(void (*add)(const std::string&, EntryVector&)) {
  EntryVector entries;
  for (const auto& [section, connection] : ListRoutingConnectionSections()) add(connection, entries);
  return entries;
}

// Compares by position and exact case; the route list logs what differs.
bool ListDiffers(const EntryVector& fresh, const EntryVector& current, const char* tag) {
  bool differs = false;
  const size_t common = std::min(fresh.size(), current.size());
  for (size_t i = 0; i < common; ++i) {
    if (fresh[i].text == current[i].text) continue;
    differs = true;
    if (tag != nullptr) {
      WriteDebugLogF(tag, "Route list updated - %s/%s", fresh[i].text.c_str(),
                     current[i].text.c_str());
    }
  }
  if (fresh.size() != current.size()) {
    differs = true;
    if (tag != nullptr) {
      WriteDebugLogF(tag, "Route list updated - %u/%u", static_cast<unsigned>(fresh.size()),
                     static_cast<unsigned>(current.size()));
    }
  }
  return differs;
}

void ReloadList(std::atomic<PreferredList>& slot, void (*add)(const std::string&, EntryVector&),
                const char* tag, const char* entryWords, bool logDifferences) {
  std::lock_guard<std::mutex> hold(g_loaderLock);
  auto fresh = std::make_shared<EntryVector>(BuildEntries(add));
  PreferredList current = slot.load();
  if (!current) current = EmptyList();
  if (!ListDiffers(*fresh, *current, logDifferences ? tag : nullptr)) return;
  WriteDebugLog(tag, "Reload");
  for (const PreferredEntry& entry : *fresh) WriteDebugLogF(tag, "%s%s", entryWords, entry.text.c_str());
  slot.store(std::move(fresh));
  // Cached candidate lists were chosen by the old rules.
  g_Gateway.routeResetRequested = true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ListRoutingConnectionSections() {
  static constexpr std::string_view kPrefixes[] = {"HTTP - ",  "SMPP - ",    "UCP - ",
                                                   "CIMD - ",  "Modem - ",   "IPModem - ",
                                                   "SarvoSMSModem - "};
  std::vector<std::pair<std::string, std::string>> result;
  std::vector<std::string> sections;
  if (!IniGetSectionNames(RouteListsTollanIniPath(), &sections)) return result;
  for (const std::string& section : sections) {
    if (!IsSMSCConnectionSection(section.c_str())) continue;
    const std::string decoded = DecodeConnectionName(section);
    bool known = false;
    for (std::string_view prefix : kPrefixes) known = known || StartsWithNoCase(decoded, prefix);
    if (!known) continue;
    std::string connection = decoded;
    if (StartsWithNoCase(connection, "Modem - ")) connection.erase(0, 8);
    result.emplace_back(section, std::move(connection));
  }
  return result;
}

PreferredList GetPreferredRouteList() {
  PreferredList list = g_routeList.load();
  return list ? list : EmptyList();
}

PreferredList GetPreferredSenderList() {
  PreferredList list = g_senderList.load();
  return list ? list : EmptyList();
}

void LoadPreferredRouteList() {
  ReloadList(g_routeList, AddRouteEntries, "LoadPreferredRouteList", "preferred routing = ",
             true);
}

void LoadPreferredSenderList() {
  ReloadList(g_senderList, AddSenderEntries, "LoadPreferredSender", "preferred sender = ",
             false);
}

void FreePreferredLists() {
  std::lock_guard<std::mutex> hold(g_loaderLock);
  g_routeList.store(nullptr);
  g_senderList.store(nullptr);
}
