// The MMS notification store: content locations already announced on a connection, so a
// repeated push of the same notification is recognised. Dated databases in
// <tracking>/MMSNOTIFY-<connection>/, sharing the tracking folder's retention, or their days
// on the store server when one is set.
//
// Subtle: locations are compared exactly; a URL's path is case-sensitive.
#include "platform/clock/clock.h"
#include "platform/quillon/dated_database.h"
#include "platform/quillon/message_id_store.h"
#include "platform/quillon/quillon.h"

namespace {

// On the store server when there is one, like the message-identifier store beside it: a
// repeated push may reach any machine's links, and SQLite files are not safe on a share.
constexpr StoreSchema kMmsNotificationSchema{
    "CREATE TABLE IF NOT EXISTS seen(location TEXT PRIMARY KEY, added INTEGER);",
    "CREATE TABLE IF NOT EXISTS seen(location TEXT COLLATE \"C\" PRIMARY KEY, added BIGINT);"};
constexpr const char* kMmsNotificationInsert =
    "INSERT INTO seen(location, added) VALUES(?1, ?2)"
    " ON CONFLICT(location) DO UPDATE SET added = excluded.added";
constexpr const char* kMmsNotificationSelect = "SELECT 1 FROM seen WHERE location = ?1";

std::string MmsNotificationStoreFolder(const char* connection) {
  return DatedStoreFolder(MessageIdTrackingDirectory(), "MMSNOTIFY-", connection);
}

}  // namespace

extern "C" {

int MMSNotificationExist(const char* connection, const char* contentLocation) {
  if (contentLocation == nullptr || *contentLocation == '\0') return 0;
  const std::string folder = MmsNotificationStoreFolder(connection);
  if (folder.empty()) return 0;
  return SearchDatedDatabases(folder, kMmsNotificationSchema, DatedStoreRetainDays(), [&](DatedDatabase& db) {
    StoreStatement* select = db.Statement(kMmsNotificationSelect);
    if (select == nullptr) return false;
    select->BindText(1, contentLocation);
    const StepResult step = select->Step();
    if (step != StepResult::kRow && step != StepResult::kDone) {
      db.LogError("MMSNotificationExist", "Error reading");
    }
    return step == StepResult::kRow;
  }) ? 1 : 0;
}

int MMSNotificationAdd(const char* connection, const char* contentLocation) {
  if (contentLocation == nullptr || *contentLocation == '\0') return 0;
  const std::string folder = MmsNotificationStoreFolder(connection);
  if (folder.empty()) return 0;
  const FileTime added = GetSystemTimeAsFileTime();
  return WithTodaysDatabase(folder, kMmsNotificationSchema, [&](DatedDatabase& db) {
    StoreStatement* insert = db.Statement(kMmsNotificationInsert);
    if (insert == nullptr) return false;
    insert->BindText(1, contentLocation);
    insert->BindInt(2, static_cast<int64_t>(added));
    if (insert->Step() == StepResult::kDone) return true;
    db.LogError("MMSNotificationAdd", "Error storing into");
    return false;
  }) ? 1 : 0;
}

}  // extern "C"
