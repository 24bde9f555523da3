// The preferred-sender list of the VASP routes.
#include "relay/delivery/routing/preferred_senders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/base/debug_log.h"
#include "foundation/settings/routes/route_names.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/delivery/routing/outbound_routing.h"
#include "relay/foundation/relay_jobs.h"

namespace {

constexpr char kTag[] = "LoadPreferredSenderList";
constexpr unsigned kSenderSize = 16384;
// A replaced list stays at least this long for readers that took it just before.
constexpr int64_t kRetireDelayMs = 2000;

struct Published {
  std::mutex lock;
  std::shared_ptr<const PreferredSenderList> current = std::make_shared<PreferredSenderList>();
  std::shared_ptr<const PreferredSenderList> retired;
  int64_t retiredAtMs = 0;
};

Published& State() {
  static Published state;
  return state;
}

// The sender of the route folder into out (kSenderSize bytes); false when it has none. No
// allocation once the route's VASP.INI is cached.
bool RouteSender(const char* configDir, const char* route, char* out) {
  out[0] = '\0';
  char file[kQuillonPathSize * 2];
  if (std::snprintf(file, sizeof file, "%sVASPOUT/%s/VASP.INI", configDir, route) >= static_cast<int>(sizeof file)) {
    return false;
  }
  CachedIniGetProfileString("VASP", "SenderAddress", "", out, kSenderSize, file);
  if (char* type = std::strstr(out, "/TYPE=")) *type = '\0';
  if (out[0] != '\0') return true;

  char value[kSenderSize];
  CachedIniGetProfileString("VASP", "Protocol", "", value, sizeof value, file);
  if (strcasecmp(value, "MM1") != 0) return false;
  char section[kSenderSize + 32];
  section[0] = '\0';
  constexpr char kModemServer[] = "sarvosmsmodem_";
  CachedIniGetProfileString("VASP", "Server", "", value, sizeof value, file);
  if (strncasecmp(value, kModemServer, sizeof kModemServer - 1) == 0) {
    std::snprintf(section, sizeof section, "SarvoSMSModem - %s", value + sizeof kModemServer - 1);
  } else {
    CachedIniGetProfileString("VASP", "UseModem", "", value, sizeof value, file);
    if (value[0] != '\0') std::snprintf(section, sizeof section, "Modem - %s", value);
  }
  if (section[0] == '\0') return false;
  SMSIniGetProfileString(section, "PhoneNumber", "", out, kSenderSize);
  return out[0] != '\0';
}

// Calls visit(route, sender) for each route folder with a sender, in listing order; folders
// whose names begin with "." are skipped. Returns false when visit asks to stop.
template <typename Visit>
void ForEachRouteSender(Visit visit) {
  char configDir[kQuillonPathSize];
  GetVASPConfigDirectory(configDir);
  char folder[kQuillonPathSize + 16];
  std::snprintf(folder, sizeof folder, "%sVASPOUT", configDir);
  DIR* dir = opendir(folder);
  if (dir == nullptr) return;
  static thread_local char sender[kSenderSize];
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char path[sizeof folder + 260];
    std::snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!RouteSender(configDir, entry->d_name, sender)) continue;
    if (!visit(entry->d_name, static_cast<const char*>(sender))) break;
  }
  closedir(dir);
}

// Whether the entry is exactly sender "," route.
bool EntryIs(const std::string& entry, const char* sender, const char* route) {
  const size_t senderLength = std::strlen(sender);
  const size_t routeLength = std::strlen(route);
  return entry.size() == senderLength + 1 + routeLength && entry.compare(0, senderLength, sender) == 0 &&
         entry[senderLength] == ',' && entry.compare(senderLength + 1, routeLength, route) == 0;
}

}  // namespace

void RelayLoadPreferredSenderList() {
  Published& state = State();
  const std::shared_ptr<const PreferredSenderList> old = PreferredSenders();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.retired && MonotonicMs() - state.retiredAtMs >= kRetireDelayMs) state.retired.reset();
  }

  size_t count = 0;
  bool changed = false;
  ForEachRouteSender([&](const char* route, const char* sender) {
    ++count;
    if (count > old->size() || !EntryIs((*old)[count - 1], sender, route)) changed = true;
    return true;
  });
  if (count != old->size()) changed = true;
  if (!changed) return;

  WriteDebugLog(kTag, "Reload");
  auto fresh = std::make_shared<PreferredSenderList>();
  fresh->reserve(count);
  ForEachRouteSender([&](const char* route, const char* sender) {
    if (fresh->size() >= count) return false;
    fresh->push_back(std::string(sender) + "," + route);
    WriteDebugLogF(kTag, "preferred sender = %s", fresh->back().c_str());
    return true;
  });

  std::lock_guard<std::mutex> guard(state.lock);
  state.retired = state.current;
  state.retiredAtMs = MonotonicMs();
  state.current = std::move(fresh);
}

std::shared_ptr<const PreferredSenderList> PreferredSenders() {
  Published& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.current;
}

// Main's shutdown release of the delivery stage: the sender list and the kept connections of
// the routing and accounting callbacks.
void RelayFreePreferredSenderList() {
  FreePreferredSenderList();
  DrainMmsRoutingKeepAlive();
  DrainMmsAccountingKeepAlive();
}

void FreePreferredSenderList() {
  Published& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.current = std::make_shared<PreferredSenderList>();
  state.retired.reset();
}

std::string PreferredSenderOfRoute(std::string_view route) {
  char configDir[kQuillonPathSize];
  GetVASPConfigDirectory(configDir);
  std::string name(route);
  static thread_local char sender[kSenderSize];
  return RouteSender(configDir, name.c_str(), sender) ? std::string(sender) : std::string();
}

bool FindPreferredSenderRoute(std::string_view sender, std::string_view route, std::string* out) {
  if (sender.empty()) return false;
  const std::shared_ptr<const PreferredSenderList> list = PreferredSenders();
  for (const std::string& entry : *list) {
    const size_t comma = entry.find(',');
    if (comma == std::string::npos) continue;
    const std::string_view entrySender = std::string_view(entry).substr(0, comma);
    const std::string_view entryRoute = std::string_view(entry).substr(comma + 1);
    if (!EqualsNoCase(entrySender, sender)) continue;
    if (!route.empty() && !EqualsNoCase(entryRoute, route)) continue;
    if (out != nullptr) *out = entryRoute;
    return true;
  }
  return false;
}
