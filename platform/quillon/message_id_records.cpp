// The message-identifier records over the dated databases.
//
// Subtle: keys are compared exactly (SMS centres' ids differ by letter case) and a second add
// of a key replaces the first, which is right for modem references that repeat after 255.
#include "platform/quillon/message_id_records.h"

#include "platform/quillon/dated_database.h"

namespace {

constexpr StoreSchema kSchema{
    "CREATE TABLE IF NOT EXISTS ids(key TEXT PRIMARY KEY, local_id TEXT, account TEXT,"
    " sender TEXT, recipient TEXT, added INTEGER) WITHOUT ROWID;",
    "CREATE TABLE IF NOT EXISTS ids(key TEXT COLLATE \"C\" PRIMARY KEY, local_id TEXT,"
    " account TEXT, sender TEXT, recipient TEXT, added BIGINT);"};
constexpr const char* kInsert =
    "INSERT INTO ids(key, local_id, account, sender, recipient, added)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(key) DO UPDATE SET"
    " local_id = excluded.local_id, account = excluded.account, sender = excluded.sender,"
    " recipient = excluded.recipient, added = excluded.added";
constexpr const char* kSelect =
    "SELECT local_id, account, sender, recipient, added FROM ids WHERE key = ?1";

bool Insert(DatedDatabase& db, const MessageIdRecord& record) {
  StoreStatement* insert = db.Statement(kInsert);
  if (insert == nullptr) return false;
  insert->BindText(1, record.key);
  insert->BindText(2, record.localId);
  insert->BindText(3, record.account);
  insert->BindText(4, record.sender);
  insert->BindText(5, record.recipient);
  insert->BindInt(6, static_cast<int64_t>(record.added));
  if (insert->Step() == StepResult::kDone) return true;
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
    StoreStatement* select = db.Statement(kSelect);
    if (select == nullptr) return false;
    select->BindText(1, key);
    const StepResult step = select->Step();
    if (step != StepResult::kRow) {
      if (step != StepResult::kDone) db.LogError("SMSCMessageIdGet2", "Error reading");
      return false;
    }
    out->key = std::string(key);
    out->localId = select->ColumnText(0);
    out->account = select->ColumnText(1);
    out->sender = select->ColumnText(2);
    out->recipient = select->ColumnText(3);
    out->added = static_cast<FileTime>(select->ColumnInt(4));
    return true;
  };
  if (search == MessageIdSearch::kTodayOnly) return SearchTodaysDatabase(folder, kSchema, lookup);
  return SearchDatedDatabases(folder, kSchema, retainDays, lookup);
}
