// The MMS notification store: content locations already announced on a connection, so a
// repeated push of the same notification is recognised. Dated databases in
// <tracking>/MMSNOTIFY-<connection>/, sharing the tracking folder's retention.
//
// Subtle: locations are compared exactly; a URL's path is case-sensitive.
#include "platform/clock/clock.h"
#include "platform/quillon/dated_database.h"
#include "platform/quillon/message_id_store.h"
#include "platform/quillon/quillon.h"

namespace {

// Kept in the data folder's files whatever the store server: the store belongs to one
// machine's push links.
constexpr StoreSchema kSchema{
    "CREATE TABLE IF NOT EXISTS seen(location TEXT PRIMARY KEY, added INTEGER);", nullptr};
constexpr const char* kInsert = "INSERT OR REPLACE INTO seen(location, added) VALUES(?1, ?2)";
constexpr const char* kSelect = "SELECT 1 FROM seen WHERE location = ?1";

std::string MmsNotificationStoreFolder(const char* connection) {
  return DatedStoreFolder(MessageIdTrackingDirectory(), "MMSNOTIFY-", connection);
}

}  // namespace

extern "C" {

int MMSNotificationExist(const char* connection, const char* contentLocation) {
  if (contentLocation == nullptr || *contentLocation == '\0') return 0;
  const std::string folder = MmsNotificationStoreFolder(connection);
  if (folder.empty()) return 0;
  return SearchDatedDatabases(folder, kSchema, DatedStoreRetainDays(), [&](DatedDatabase& db) {
    StoreStatement* select = db.Statement(kSelect);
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
  return WithTodaysDatabase(folder, kSchema, [&](DatedDatabase& db) {
    StoreStatement* insert = db.Statement(kInsert);
    if (insert == nullptr) return false;
    insert->BindText(1, contentLocation);
    insert->BindInt(2, static_cast<int64_t>(added));
    if (insert->Step() == StepResult::kDone) return true;
    db.LogError("MMSNotificationAdd", "Error storing into");
    return false;
  }) ? 1 : 0;
}

}  // extern "C"
