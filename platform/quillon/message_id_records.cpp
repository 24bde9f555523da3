// The message-identifier records over the dated databases.
//
// Subtle: keys are compared exactly (SMS centres' ids differ by letter case) and a second add
// of a key replaces the first, which is right for modem references that repeat after 255.
#include "platform/quillon/message_id_records.h"

#include <algorithm>
#include <set>
#include <vector>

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
constexpr int kRecordFields = 6;
// Several records go in one statement, one round trip to a store server instead of one per
// record; up to this many, so the texts stay few enough to be kept prepared, and a window's
// answers usually fit in one statement without a transaction around it.
constexpr size_t kMaxRowsPerInsert = 16;
constexpr const char* kSelect =
    "SELECT local_id, account, sender, recipient, added FROM ids WHERE key = ?1";

// The insert of rows records at once (kInsert for one).
std::string InsertText(size_t rows) {
  std::string text = kInsert;
  if (rows == 1) return text;
  const size_t values = text.find(" ON CONFLICT");
  std::string more;
  for (size_t row = 1; row < rows; ++row) {
    more += ", (";
    for (int field = 1; field <= kRecordFields; ++field) {
      if (field > 1) more += ", ";
      more += '?';
      more += std::to_string(row * kRecordFields + static_cast<size_t>(field));
    }
    more += ")";
  }
  return text.substr(0, values) + more + text.substr(values);
}

// Stores records (keys all different: one statement cannot update a row twice).
bool Insert(DatedDatabase& db, std::span<const MessageIdRecord> records) {
  const std::string text = InsertText(records.size());
  StoreStatement* insert = db.Statement(text.c_str());
  if (insert == nullptr) return false;
  int index = 0;
  for (const MessageIdRecord& record : records) {
    insert->BindText(++index, record.key);
    insert->BindText(++index, record.localId);
    insert->BindText(++index, record.account);
    insert->BindText(++index, record.sender);
    insert->BindText(++index, record.recipient);
    insert->BindInt(++index, static_cast<int64_t>(record.added));
  }
  if (insert->Step() == StepResult::kDone) return true;
  db.LogError("SMSCMessageIdAdd", "Error storing into");
  return false;
}

// The records to store: of records with the same key only the last, which replaces the
// others, in the order given.
std::vector<MessageIdRecord> LastOfEachKey(std::span<const MessageIdRecord> records) {
  std::vector<MessageIdRecord> kept;
  std::set<std::string_view> seen;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (seen.insert(it->key).second) kept.push_back(*it);
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

// The rows of each statement storing count records.
std::vector<size_t> Chunks(size_t count) {
  std::vector<size_t> chunks;
  for (; count > 0; count -= chunks.back()) chunks.push_back(std::min(count, kMaxRowsPerInsert));
  return chunks;
}

}  // namespace

bool AddMessageIdRecords(const std::string& folder, std::span<const MessageIdRecord> records) {
  if (records.empty()) return true;
  const std::vector<MessageIdRecord> kept = LastOfEachKey(records);
  const std::vector<size_t> chunks = Chunks(kept.size());
  return WithTodaysDatabase(folder, kSchema, [&](DatedDatabase& db) {
    if (chunks.size() == 1) return Insert(db, kept);
    return InWriteTransaction(db, "SMSCMessageIdAdd", [&] {
      size_t at = 0;
      for (size_t size : chunks) {
        if (!Insert(db, std::span<const MessageIdRecord>(kept).subspan(at, size))) return false;
        at += size;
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
