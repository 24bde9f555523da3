// The message-identifier records over the dated databases.
//
// Subtle: keys are compared exactly (SMS centres' ids differ by letter case) and a second add
// of a key replaces the first, which is right for modem references that repeat after 255.
#include "platform/quillon/message_id_records.h"

#include <sqlite3.h>

#include "platform/quillon/dated_database.h"

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS ids(key TEXT PRIMARY KEY, local_id TEXT, account TEXT,"
    " sender TEXT, recipient TEXT, added INTEGER) WITHOUT ROWID;";
constexpr const char* kInsert =
    "INSERT OR REPLACE INTO ids(key, local_id, account, sender, recipient, added)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kSelect =
    "SELECT local_id, account, sender, recipient, added FROM ids WHERE key = ?1";

bool Insert(DatedDatabase& db, const MessageIdRecord& record) {
  sqlite3_stmt* insert = db.Statement(kInsert);
  if (insert == nullptr) return false;
  BindText(insert, 1, record.key);
  BindText(insert, 2, record.localId);
  BindText(insert, 3, record.account);
  BindText(insert, 4, record.sender);
  BindText(insert, 5, record.recipient);
  sqlite3_bind_int64(insert, 6, static_cast<sqlite3_int64>(record.added));
  if (sqlite3_step(insert) == SQLITE_DONE) return true;
  db.LogError("SMSCMessageIdAdd", "Error storing into");
  return false;
}

}  // namespace

bool AddMessageIdRecords(const std::string& folder, std::span<const MessageIdRecord> records) {
  if (records.empty()) return true;
  return WithTodaysDatabase(folder, kSchema, [&](DatedDatabase& db) {
    if (records.size() == 1) return Insert(db, records.front());
    return InWriteTransaction(db, "SMSCMessageIdAdd", [&] {
      for (const MessageIdRecord& record : records) {
        if (!Insert(db, record)) return false;
      }
      return true;
    });
  });
}

bool FindMessageIdRecord(const std::string& folder, std::string_view key, MessageIdSearch search,
                         unsigned retainDays, MessageIdRecord* out) {
  const DatedDatabaseWork lookup = [&](DatedDatabase& db) {
    sqlite3_stmt* select = db.Statement(kSelect);
    if (select == nullptr) return false;
    BindText(select, 1, key);
    const int rc = sqlite3_step(select);
    if (rc != SQLITE_ROW) {
      if (rc != SQLITE_DONE) db.LogError("SMSCMessageIdGet2", "Error reading");
      return false;
    }
    out->key = std::string(key);
    out->localId = ColumnText(select, 0);
    out->account = ColumnText(select, 1);
    out->sender = ColumnText(select, 2);
    out->recipient = ColumnText(select, 3);
    out->added = static_cast<FileTime>(sqlite3_column_int64(select, 4));
    return true;
  };
  if (search == MessageIdSearch::kTodayOnly) return SearchTodaysDatabase(folder, kSchema, lookup);
  return SearchDatedDatabases(folder, kSchema, retainDays, lookup);
}
