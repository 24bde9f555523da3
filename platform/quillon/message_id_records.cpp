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
    " sender TEXT, recipient TEXT, added INTEGER) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS receipts(key TEXT, status TEXT, owner TEXT, added INTEGER,"
    " PRIMARY KEY(key, status)) WITHOUT ROWID;",
    "CREATE TABLE IF NOT EXISTS ids(key TEXT COLLATE \"C\" PRIMARY KEY, local_id TEXT,"
    " account TEXT, sender TEXT, recipient TEXT, added BIGINT);"
    "CREATE TABLE IF NOT EXISTS receipts(key TEXT COLLATE \"C\", status TEXT COLLATE \"C\","
    " owner TEXT, added BIGINT, PRIMARY KEY(key, status));"};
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
constexpr const char* kClaimInsert =
    "INSERT INTO receipts(key, status, owner, added) VALUES(?1, ?2, ?3, ?4)"
    " ON CONFLICT(key, status) DO NOTHING";
constexpr const char* kClaimSelect = "SELECT owner FROM receipts WHERE key = ?1 AND status = ?2";

// The owner of the claim of (key, status) in db: true with *owner filled when there is one;
// *failed when the store could not be read.
bool ClaimOwner(DatedDatabase& db, std::string_view key, std::string_view status,
                std::string* owner, bool* failed) {
  StoreStatement* select = db.Statement(kClaimSelect);
  if (select == nullptr) {
    *failed = true;
    return false;
  }
  select->BindText(1, key);
  select->BindText(2, status);
  const StepResult step = select->Step();
  if (step == StepResult::kRow) {
    *owner = select->ColumnText(0);
    return true;
  }
  if (step != StepResult::kDone) {
    db.LogError("ClaimReceipt", "Error reading");
    *failed = true;
  }
  return false;
}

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

ReceiptClaim ClaimReceiptRecord(const std::string& folder, std::string_view key,
                                std::string_view status, std::string_view owner) {
  // Yesterday's claims first: a receipt delivered again across midnight is still a repeat.
  // A day without a database has none (and the lookup cannot tell it from a failure, which
  // only matters on the one day of such a failure).
  bool failed = false;
  std::string earlier;
  if (SearchYesterdaysDatabase(folder, kSchema, [&](DatedDatabase& db) {
        return ClaimOwner(db, key, status, &earlier, &failed);
      }) &&
      earlier != owner) {
    return ReceiptClaim::kRepeat;
  }
  std::string claimedBy;
  const bool ran = WithTodaysDatabase(folder, kSchema, [&](DatedDatabase& db) {
    StoreStatement* insert = db.Statement(kClaimInsert);
    if (insert == nullptr) return false;
    insert->BindText(1, key);
    insert->BindText(2, status);
    insert->BindText(3, owner);
    insert->BindInt(4, static_cast<int64_t>(GetSystemTimeAsFileTime()));
    if (insert->Step() != StepResult::kDone) {
      db.LogError("ClaimReceipt", "Error storing into");
      return false;
    }
    // Whoever claimed first owns it, this call or another program's a moment earlier.
    bool readFailed = false;
    return ClaimOwner(db, key, status, &claimedBy, &readFailed);
  });
  if (!ran) return ReceiptClaim::kUnavailable;
  return claimedBy == owner ? ReceiptClaim::kFirst : ReceiptClaim::kRepeat;
}
