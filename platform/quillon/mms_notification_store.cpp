// The MMS notification store: content locations already announced on a connection, so a
// repeated push of the same notification is recognised. Dated databases in
// <tracking>/MMSNOTIFY-<connection>/, sharing the tracking folder's retention.
//
// Subtle: locations are compared exactly; a URL's path is case-sensitive.
#include <sqlite3.h>

#include "platform/clock/clock.h"
#include "platform/quillon/dated_database.h"
#include "platform/quillon/message_id_store.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS seen(location TEXT PRIMARY KEY, added INTEGER);";
constexpr const char* kInsert = "INSERT OR REPLACE INTO seen(location, added) VALUES(?1, ?2)";
constexpr const char* kSelect = "SELECT 1 FROM seen WHERE location = ?1";

std::string StoreFolder(const char* connection) {
  return DatedStoreFolder(MessageIdTrackingDirectory(), "MMSNOTIFY-", connection);
}

}  // namespace

extern "C" {

int MMSNotificationExist(const char* connection, const char* contentLocation) {
  if (contentLocation == nullptr || *contentLocation == '\0') return 0;
  const std::string folder = StoreFolder(connection);
  if (folder.empty()) return 0;
  return SearchDatedDatabases(folder, kSchema, DatedStoreRetainDays(), [&](DatedDatabase& db) {
    sqlite3_stmt* select = db.Statement(kSelect);
    if (select == nullptr) return false;
    sqlite3_bind_text(select, 1, contentLocation, -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(select);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) db.LogError("MMSNotificationExist", "Error reading");
    return rc == SQLITE_ROW;
  }) ? 1 : 0;
}

int MMSNotificationAdd(const char* connection, const char* contentLocation) {
  if (contentLocation == nullptr || *contentLocation == '\0') return 0;
  const std::string folder = StoreFolder(connection);
  if (folder.empty()) return 0;
  const FileTime added = GetSystemTimeAsFileTime();
  return WithTodaysDatabase(folder, kSchema, [&](DatedDatabase& db) {
    sqlite3_stmt* insert = db.Statement(kInsert);
    if (insert == nullptr) return false;
    sqlite3_bind_text(insert, 1, contentLocation, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(added));
    if (sqlite3_step(insert) == SQLITE_DONE) return true;
    db.LogError("MMSNotificationAdd", "Error storing into");
    return false;
  }) ? 1 : 0;
}

}  // extern "C"
