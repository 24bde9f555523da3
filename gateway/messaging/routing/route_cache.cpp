// Route cache in the routing dictionary: queue file -> "*=" + fixed route, or the candidate
// connections joined by TAB; and number + "**" + connection -> the file that met a full queue.
//
// Subtle: the entry is recorded before the candidates' "SMSOut" events are set, so a woken
// connection thread already finds it. Values are compared from a copy (StringMapLookup),
// because the minute's reset may empty the dictionary at any moment.
#include "gateway/messaging/routing/route_cache.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/settings/routes/connection_names.h"
#include "foundation/settings/routes/route_name_settings.h"
#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/records/sms_message_record.h"
#include "foundation/files/spool_directories.h"
#include "foundation/text/string_list.h"
#include "foundation/text/string_map.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/file/message_file_settings.h"
#include "gateway/messaging/queue/queue_cache.h"
#include "gateway/messaging/routing/route_choice.h"
#include "gateway/messaging/routing/routing_settings.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kRouteCacheTag[] = "MessageRoutesAdd";
constexpr char kFixedRoutePrefix[] = "*=";
constexpr char kLocalUserPrefix[] = "localuser:";
constexpr char kEventWord[] = "SMSOut";

const char* Text(const char* text) { return text == nullptr ? "" : text; }

thread_local RouteWakeBatch* t_wakeBatch = nullptr;

// Set before the first full-queue marker is added and never cleared: until then no file can
// be held back by one, and every file's check skips the dictionary.
std::atomic<bool> g_queueFullMarked{false};

void WakeConnection(const char* name) {
  if (!RouteWakeBatch::Hold(name)) SetEventForInterface(kEventWord, name);
}

bool SameText(const char* a, const char* b) { return StringKeysEqual(Text(a), Text(b)); }

std::string OutboundQueueFolder() {
  char folder[kQuillonPathSize] = "";
  if (!GetOutboundQueueDirectory(folder, nullptr, nullptr, 0, nullptr)) return "";
  return folder;
}

void AddEntry(const std::string& key, const std::string& value) {
  WriteDebugLog(kRouteCacheTag, key.c_str());
  WriteDebugLog(kRouteCacheTag, value.c_str());
  StringMapAdd(key.c_str(), value.c_str());
}

// Records a fixed route and wakes that route's threads.
void AddFixedRoute(const std::string& key, const char* route) {
  AddEntry(key, std::string(kFixedRoutePrefix) + route);
  WakeConnection(route);
}

// Records the candidates of the route choice and wakes each of them in order.
void AddChosenRoutes(const std::string& key, const char* account, const char* sender,
                     const char* recipient, bool binary, const char* serviceType) {
  StringList* candidates = nullptr;
  CheckPreferredRouteMulti(account, sender, recipient, binary, serviceType, &candidates);
  const int count = StringListCount(candidates);
  if (count > 0) {
    std::string value;
    for (int i = 0; i < count; ++i) {
      if (i > 0) value += '\t';
      value += StringListGet(candidates, i);
    }
    AddEntry(key, value);
    for (int i = 0; i < count; ++i) WakeConnection(StringListGet(candidates, i));
  }
  StringListFree(&candidates);
}

// The four names a connection answers to; each test only for a non-empty argument.
bool NamesConnection(const char* name, const char* routeName, const char* connection,
                     const char* backupConnection, const char* backupRoute) {
  for (const char* own : {connection, routeName, backupRoute, backupConnection}) {
    if (Text(own)[0] != '\0' && SameText(name, own)) return true;
  }
  // A backup of a route that is no connection's name serves the connections bearing it.
  return Text(backupRoute)[0] != '\0' && Text(backupConnection)[0] == '\0' &&
         MatchesConnectionOrRouteName(name, backupRoute);
}

}  // namespace

RouteWakeBatch::RouteWakeBatch() : previous_(t_wakeBatch) { t_wakeBatch = this; }

RouteWakeBatch::~RouteWakeBatch() {
  t_wakeBatch = previous_;
  if (previous_ == nullptr) {
    Flush();
    return;
  }
  // A batch inside another hands its wakes on to the outer one.
  for (const std::string& name : names_) previous_->Keep(name.c_str());
}

bool RouteWakeBatch::Hold(const char* name) {
  RouteWakeBatch* batch = t_wakeBatch;
  if (batch == nullptr) return false;
  batch->Keep(name);
  return true;
}

void RouteWakeBatch::Keep(const char* name) {
  bool known = false;
  for (const std::string& held : names_) known = known || SameText(held.c_str(), name);
  if (!known) names_.emplace_back(Text(name));
  if (++held_ >= kMaxHeldWakes) Flush();
}

void RouteWakeBatch::Flush() {
  for (const std::string& name : names_) SetEventForInterface(kEventWord, name.c_str());
  names_.clear();
  held_ = 0;
}

std::string RouteCacheKey(const char* path) {
  const std::string full = Text(path);
  const std::string folder = OutboundQueueFolder();
  if (!folder.empty() && full.size() >= folder.size() &&
      StringKeysEqual(full.substr(0, folder.size()).c_str(), folder.c_str())) {
    return full.substr(folder.size());
  }
  return full;
}

void MessageRoutesAdd(const char* path, const char* route, const char* account,
                      const char* sender, const char* recipient, bool binary,
                      const char* serviceType) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  if (!options->useRouteCacheOnSubmit) return;
  const char* fixedRoute = Text(route);
  if (options->useRouteQueues && fixedRoute[0] != '\0') {
    // Only that route's threads scan its own folder: nothing to record.
    const std::string folder = ReplaceSeparatorsInName(std::string("RT_-_") + fixedRoute + "_-_");
    if (FindNoCase(Text(path), folder.c_str()) != nullptr) return;
  }
  if (StartsWithNoCase(fixedRoute, kLocalUserPrefix) || SameText(fixedRoute, kInvalidRoute)) return;
  const std::string key = RouteCacheKey(path);
  if (fixedRoute[0] != '\0') {
    AddFixedRoute(key, fixedRoute);
    return;
  }
  AddChosenRoutes(key, account, sender, recipient, binary, serviceType);
}

void MessageRoutesAddFromMessage(const char* key, const SmsMessageRecord& record) {
  if (!GatewayOptionsSnapshot()->useRouteCache) return;
  const std::string cacheKey = Text(key);
  if (record.SMSCRoute[0] == '\0') {
    AddChosenRoutes(cacheKey, record.SubmitUser, record.Sender, record.PhoneNumber,
                    record.Binary != 0, record.ServiceType);
  } else if (!SameText(record.SMSCRoute, kInvalidRoute)) {
    AddFixedRoute(cacheKey, record.SMSCRoute);
  }
}

bool MatchesConnectionOrRouteName(const char* connection, const char* name) {
  if (Text(name)[0] == '\0') return false;
  if (SameText(connection, name)) return true;
  const std::string& routeName = ConnectionRouteName(Text(connection));
  return !routeName.empty() && SameText(routeName.c_str(), name);
}

bool IsMessageForConnection(const char* key, const char* routeName, const char* connection,
                            const char* backupConnection, const char* backupRoute, bool* found) {
  if (!GatewayOptionsSnapshot()->useRouteCache) return true;
  if (found != nullptr) *found = false;
  std::string value;
  // A file missing from the cache is open to every connection.
  if (!StringMapLookup(Text(key), value) || value.empty()) return true;

  bool result = false;
  if (value.compare(0, 2, kFixedRoutePrefix) == 0) {
    result = NamesConnection(value.c_str() + 2, routeName, connection, backupConnection,
                             backupRoute);
  } else {
    size_t start = 0;
    while (!result && start <= value.size()) {
      const size_t tab = value.find('\t', start);
      const std::string name =
          value.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
      result = NamesConnection(name.c_str(), routeName, connection, backupConnection, backupRoute);
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
  }
  if (result && found != nullptr) *found = true;
  return result;
}

void MessageRoutesRemove(const char* key) {
  if (!GatewayOptionsSnapshot()->useRouteCache) return;
  StringMapRemove(Text(key));
}

void MessageRoutesRemoveFile(const char* path) { MessageRoutesRemove(RouteCacheKey(path).c_str()); }

std::string BuildQueueFullKey(const char* number, const char* connection) {
  return std::string(Text(number)) + "**" + Text(connection);
}

void SetQueueFullByNumber(const char* number, const char* connection, const char* path) {
  if (!GatewayOptionsSnapshot()->rmsgQFulByNumber) return;
  const std::string key = BuildQueueFullKey(number, connection);
  // Two threads meeting the full queue for one number at once leave one marker.
  std::lock_guard<std::recursive_mutex> hold(QueueCacheLock());
  std::string existing;
  if (StringMapLookup(key.c_str(), existing)) return;
  g_queueFullMarked.store(true);
  StringMapAdd(key.c_str(), RouteCacheKey(path).c_str());
}

bool CheckQueueFullByNumber(const char* number, const char* connection, const char* key) {
  if (!g_queueFullMarked.load()) return false;
  if (!GatewayOptionsSnapshot()->rmsgQFulByNumber) return false;
  const std::string markerKey = BuildQueueFullKey(number, connection);
  std::string marked;
  if (!StringMapLookup(markerKey.c_str(), marked) || SameText(marked.c_str(), key)) return false;
  const std::string markedPath = marked[0] == '/' ? marked : OutboundQueueFolder() + marked;
  if (PathExists(markedPath)) return true;
  StringMapRemove(markerKey.c_str());
  return false;
}
