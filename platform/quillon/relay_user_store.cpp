// The relay's user database (see relay_user_store.h).
#include "platform/quillon/relay_user_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/clock/log_hook.h"
#include "platform/quillon/dated_database.h"

namespace {

// Keeps the user records in one table and answers a read either from a copy in memory, when the
// cache is on, or by an SQL statement through WithStoreDatabase. Changes go straight to the
// database and never touch the copy; the next read sees a new data version and loads the records
// again. A listing handle works on a fixed copy of the records or on a statement that stays open
// between calls. The cache and the map of open handles are shared by all threads, each behind its
// own mutex. The maps in memory must compare names as the SQL collation does, or the two ways
// would give different answers.
constexpr int kBusyTimeoutMs = 5000;

// citext under the "C" collation folds ASCII letters only and compares bytes: NOCASE.
constexpr StoreSchema kRelayUserStoreSchema{
    "CREATE TABLE IF NOT EXISTS users(phone TEXT PRIMARY KEY COLLATE NOCASE,"
    " alias TEXT NOT NULL COLLATE NOCASE, record BLOB NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS users_alias ON users(alias);",
    "CREATE TABLE IF NOT EXISTS users(phone CITEXT COLLATE \"C\" PRIMARY KEY,"
    " alias CITEXT COLLATE \"C\" NOT NULL, record BYTEA NOT NULL);"
    "CREATE INDEX IF NOT EXISTS users_alias ON users(alias);"};
// The conflict test ignores letter case, so the update writes phone as well: storing "Bob" over
// "bob" replaces the row and its spelling.
constexpr const char* kRelayUserStoreInsert =
    "INSERT INTO users(phone, alias, record) VALUES(?1, ?2, ?3) ON CONFLICT(phone) DO UPDATE"
    " SET phone = excluded.phone, alias = excluded.alias, record = excluded.record";
// The comparison takes the collation of the phone column, so "ABC" removes a row stored as "abc".
constexpr const char* kDelete = "DELETE FROM users WHERE phone = ?1";
constexpr const char* kSelectRecord = "SELECT record FROM users WHERE phone = ?1";
// Several users may carry one alias; the order and the limit pick the lowest phone number, the
// same one that byAlias keeps.
constexpr const char* kSelectAlias =
    "SELECT phone FROM users WHERE alias = ?1 ORDER BY phone LIMIT 1";
constexpr const char* kCount = "SELECT count(*) FROM users";
// Counts the lower phone numbers: with 100, 200 and 300 stored, 200 gives 1. The outer SELECT
// gives no row for an absent number, which tells it apart from position 0.
constexpr const char* kPosition =
    "SELECT (SELECT count(*) FROM users WHERE phone < ?1) FROM users WHERE phone = ?1";
// The order matters to AddToTable: it makes a record's index its listing position and lets the
// lowest phone number claim an alias.
constexpr const char* kList = "SELECT phone, alias, record FROM users ORDER BY phone";
// SQLite takes OFFSET only after a LIMIT, so the largest 64-bit integer stands for no limit.
constexpr const char* kListFrom =
    "SELECT record FROM users ORDER BY phone LIMIT 9223372036854775807 OFFSET ?1";

using UserRecord = std::array<unsigned char, kOrlixUserRecordSize>;

// Phone numbers and aliases as the NOCASE collation compares them.
std::string Folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    // Bytes outside A to Z stay as they are; a locale's own folding could join keys that the
    // database holds apart.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// Both views point into the caller's record, so they are valid only as long as it is.
struct RecordKeys {
  std::string_view phone;
  std::string_view alias;
};

// The phone number and alias of a record: each must end within its field, the phone number
// must not be empty.
std::optional<RecordKeys> KeysOf(const unsigned char* record) {
  if (record == nullptr) return std::nullopt;
  const auto* phone = reinterpret_cast<const char*>(record + kOrlixPhoneNumberOffset);
  const auto* alias = reinterpret_cast<const char*>(record + kOrlixAliasOffset);
  // strnlen stops at the end of the field: without a zero byte it returns 51, which the test below
  // refuses, so the longest key is 50 bytes.
  const size_t phoneLength = strnlen(phone, kOrlixPhoneNumberSize);
  const size_t aliasLength = strnlen(alias, kOrlixAliasSize);
  // An empty alias passes, since a user need not have one.
  if (phoneLength == 0 || phoneLength >= kOrlixPhoneNumberSize ||
      aliasLength >= kOrlixAliasSize) {
    return std::nullopt;
  }
  return RecordKeys{{phone, phoneLength}, {alias, aliasLength}};
}

void CopyRecordBytes(std::string_view bytes, unsigned char* out) {
  // Clearing first leaves no old bytes behind a short value: after 300 stored bytes, bytes 300 to
  // 511 are zero. A longer value is cut at 512.
  std::memset(out, 0, kOrlixUserRecordSize);
  if (!bytes.empty()) std::memcpy(out, bytes.data(), std::min<size_t>(bytes.size(), kOrlixUserRecordSize));
}

void CopyRecordColumn(sqlite3_stmt* statement, int column, unsigned char* out) {
  // SQLite gives null for an empty blob as well as for NULL; both end as a record of zeros. The
  // pointer lasts only until the statement moves on, so the bytes are copied at once.
  const void* blob = sqlite3_column_blob(statement, column);
  const size_t size = static_cast<size_t>(sqlite3_column_bytes(statement, column));
  CopyRecordBytes(blob != nullptr ? std::string_view(static_cast<const char*>(blob), size)
                                  : std::string_view(),
                  out);
}

std::string RawColumnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  if (text == nullptr) return "";
  // The length comes from SQLite, not from a search for a zero byte, so text with a zero inside
  // stays whole.
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

// A connection of its own (the listing handles and the cache keep statements running across
// calls, which a shared connection cannot).
sqlite3* OpenOwnConnection(const std::string& path) {
  sqlite3* db = nullptr;
  // Without the CREATE flag a missing file is an error, so callers run EnsureStore first. NOMUTEX
  // leaves the locking to the owner: the cache's lock or the lock of the UserList.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    PlatformLog("RelayUserStore", ("Cannot open " + path).c_str());
    // SQLite may hand out a connection even when opening fails, and it must still be closed;
    // closing null does nothing.
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return db;
}

// Makes the store (folder, file and table) when missing; false when it cannot be had.
bool EnsureStore(const std::string& path) {
  return !path.empty() &&
         WithStoreDatabase(path, kRelayUserStoreSchema, true, [](DatedDatabase&) { return true; });
}

// ---- The cache ------------------------------------------------------------------------

struct UserTable {
  // The maps hold indexes into this vector, not pointers, because the vector moves its records as
  // it grows.
  std::vector<UserRecord> records;  // in store order
  std::unordered_map<std::string, size_t> byPhone;
  std::unordered_map<std::string, size_t> byAlias;  // the lowest phone number of an alias
};

// One cache serves the process and holds one database at a time, known by path, device and inode.
// The lock covers all the fields.
struct UserCache {
  std::mutex lock;
  bool enabled = false;
  std::string path;
  sqlite3* watch = nullptr;
  sqlite3_stmt* askVersion = nullptr;  // PRAGMA data_version on the watch connection
  dev_t device = 0;
  ino_t inode = 0;
  int64_t version = -1;
  // Readers share a table that no longer changes: a reload puts a new one here, and whoever holds
  // the old one can finish with it after leaving the lock.
  std::shared_ptr<const UserTable> table;

  // Call with the lock held. The version goes with the connection, as data_version numbers mean
  // something only when compared on the same connection.
  void CloseWatch() {
    sqlite3_finalize(askVersion);
    askVersion = nullptr;
    sqlite3_close_v2(watch);
    watch = nullptr;
    table.reset();
    version = -1;
  }
};

UserCache& RelayUserStoreCache() {
  static auto* cache = new UserCache;  // outlives threads still running at exit
  return *cache;
}

// Needs an open watch connection. The number changes when another connection commits, and the
// watch itself only reads, so no change to the records escapes it.
std::optional<int64_t> DataVersion(UserCache& cache) {
  if (cache.askVersion == nullptr &&
      sqlite3_prepare_v3(cache.watch, "PRAGMA data_version", -1, SQLITE_PREPARE_PERSISTENT,
                         &cache.askVersion, nullptr) != SQLITE_OK) {
    return std::nullopt;
  }
  std::optional<int64_t> version;
  if (sqlite3_step(cache.askVersion) == SQLITE_ROW) {
    version = sqlite3_column_int64(cache.askVersion, 0);
  }
  // Ends the read that the step began; an open one would keep the watch on an old state of the
  // database.
  sqlite3_reset(cache.askVersion);
  return version;
}

// Rows must come in ascending phone order, as kList gives them.
void AddToTable(UserTable* table, const std::string& phone, const std::string& alias,
                std::string_view record) {
  const size_t index = table->records.size();
  table->records.emplace_back();
  CopyRecordBytes(record, table->records.back().data());
  table->byPhone.emplace(Folded(phone), index);
  // emplace keeps the entry already there: if 100 and 200 both carry "Ops", "ops" stays with 100.
  // Empty aliases are left out, so they belong to nobody.
  if (!alias.empty()) table->byAlias.emplace(Folded(alias), index);
}

std::shared_ptr<const UserTable> LoadTable(sqlite3* db) {
  auto table = std::make_shared<UserTable>();
  sqlite3_stmt* list = nullptr;
  if (sqlite3_prepare_v2(db, kList, -1, &list, nullptr) != SQLITE_OK) {
    sqlite3_finalize(list);
    return nullptr;
  }
  int rc;
  while ((rc = sqlite3_step(list)) == SQLITE_ROW) {
    const void* blob = sqlite3_column_blob(list, 2);
    const auto size = static_cast<size_t>(sqlite3_column_bytes(list, 2));
    AddToTable(table.get(), RawColumnText(list, 0), RawColumnText(list, 1),
               blob != nullptr ? std::string_view(static_cast<const char*>(blob), size)
                               : std::string_view());
  }
  sqlite3_finalize(list);
  // A listing broken off by an error is dropped, since half a table would look like a complete one
  // and make users seem absent.
  if (rc != SQLITE_DONE) return nullptr;
  return table;
}

// Every record read once through the store (a listing on a store server, where no cursor can
// stay open across calls).
std::shared_ptr<const UserTable> LoadStoreTable(const std::string& path) {
  // The result belongs to the one listing handle it is loaded for and does not enter the cache.
  auto table = std::make_shared<UserTable>();
  const bool read = WithStoreDatabase(path, kRelayUserStoreSchema, false, [&](DatedDatabase& db) {
    StoreStatement* list = db.Statement(kList);
    if (list == nullptr) return false;
    StepResult step;
    while ((step = list->Step()) == StepResult::kRow) {
      AddToTable(table.get(), list->ColumnText(0), list->ColumnText(1), list->ColumnBlob(2));
    }
    if (step == StepResult::kDone) return true;
    db.LogError("RelayUserStore", "Error reading");
    return false;
  });
  if (!read) return nullptr;
  return table;
}

// The cached records, loaded again when the database changed; null when the cache is off or
// the records cannot be read (callers then read the database itself).
std::shared_ptr<const UserTable> CachedTable(const std::string& path) {
  UserCache& cache = RelayUserStoreCache();
  // Held through the load as well, so threads that arrive together wait for one load instead of
  // each doing their own.
  std::lock_guard<std::mutex> hold(cache.lock);
  // A store server tells nobody of changes: its records are read at every call.
  if (!cache.enabled || !StoreServer().empty()) return nullptr;
  // The file must exist for stat and for the watch connection, so with the cache on even a lookup
  // makes a missing store.
  if (!EnsureStore(path)) return nullptr;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return nullptr;
  // A file put in place under the same name has another inode; the old connection would go on
  // reading the file that was replaced.
  if (cache.watch == nullptr || cache.path != path || cache.device != info.st_dev ||
      cache.inode != info.st_ino) {
    cache.CloseWatch();
    cache.watch = OpenOwnConnection(path);
    if (cache.watch == nullptr) return nullptr;
    cache.path = path;
    cache.device = info.st_dev;
    cache.inode = info.st_ino;
  }
  // Asked before the load on purpose. If a commit moves 7 to 8 in between, the new records are
  // noted as 7 and merely loaded once more at the next call; asked afterwards, old records could
  // be noted as 8 and stay.
  const std::optional<int64_t> version = DataVersion(cache);
  if (!version) return nullptr;
  if (cache.table == nullptr || *version != cache.version) {
    cache.table = LoadTable(cache.watch);
    cache.version = cache.table != nullptr ? *version : -1;
  }
  return cache.table;
}

// ---- Listing handles ------------------------------------------------------------------

struct UserList {
  // Guards the cursor and its position together, as Get changes both.
  std::mutex lock;
  std::shared_ptr<const UserTable> snapshot;  // with the cache
  sqlite3* db = nullptr;                      // without it
  sqlite3_stmt* cursor = nullptr;
  unsigned next = 0;     // the index the cursor gives at its next step
  bool running = false;  // the cursor has been stepped since its last reset

  // Also cleans up when RelayUserStoreOpenList gives up halfway. The statement goes before its
  // connection, and null is accepted for either.
  ~UserList() {
    sqlite3_finalize(cursor);
    sqlite3_close_v2(db);
  }

  bool Get(unsigned index, unsigned char* record) {
    std::lock_guard<std::mutex> hold(lock);
    if (snapshot != nullptr) {
      if (index >= snapshot->records.size()) return false;
      std::memcpy(record, snapshot->records[index].data(), kOrlixUserRecordSize);
      return true;
    }
    if (cursor == nullptr) return false;
    // Reading in order steps the running cursor; any other index starts it again there.
    if (!running || index != next) {
      // SQLite refuses to bind a statement that is running, so the reset comes first. After 0, 1
      // and 2, a request for 10 binds offset 10, and 11 is then a plain step.
      sqlite3_reset(cursor);
      sqlite3_bind_int64(cursor, 1, index);
      next = index;
      running = true;
    }
    if (sqlite3_step(cursor) != SQLITE_ROW) {
      // At the end or on an error the cursor is marked as stopped. Stepping a finished statement
      // would start it again at its old offset and give the wrong record for this index.
      sqlite3_reset(cursor);
      running = false;
      return false;
    }
    CopyRecordColumn(cursor, 0, record);
    ++next;
    return true;
  }
};

// Handles are looked up before use, so a stale or foreign handle is refused, not followed.
struct UserLists {
  // Covers the map only; the work on a list runs under that list's own lock.
  std::mutex lock;
  std::map<void*, std::shared_ptr<UserList>> open;
};

UserLists& Lists() {
  static auto* lists = new UserLists;
  return *lists;
}

// The returned share keeps the list alive, so a close on another thread cannot destroy it in the
// middle of a read.
std::shared_ptr<UserList> FindList(void* handle) {
  UserLists& lists = Lists();
  std::lock_guard<std::mutex> hold(lists.lock);
  auto it = lists.open.find(handle);
  return it != lists.open.end() ? it->second : nullptr;
}

// ---- Reads without the cache ----------------------------------------------------------

bool ReadRecord(const std::string& path, std::string_view phone, unsigned char* record) {
  return WithStoreDatabase(path, kRelayUserStoreSchema, false, [&](DatedDatabase& db) {
    StoreStatement* select = db.Statement(kSelectRecord);
    if (select == nullptr) return false;
    select->BindText(1, phone);
    const StepResult step = select->Step();
    if (step != StepResult::kRow) {
      // kDone without a row just means that there is no such user, which is no error and is not
      // logged.
      if (step != StepResult::kDone) db.LogError("RelayUserStore", "Error reading");
      return false;
    }
    CopyRecordBytes(select->ColumnBlob(0), record);
    return true;
  });
}


// Texts the callers pass: not empty, shorter than their field.
bool FitsField(std::string_view text, unsigned size) {
  // size counts the closing zero byte, so 50 characters fit a field of 51. A zero inside the text
  // is refused because the stored field would end there.
  return !text.empty() && text.size() < size && text.find('\0') == std::string_view::npos;
}

}  // namespace

bool RelayUserStoreEnsure(const std::string& path) { return EnsureStore(path); }

void* RelayUserStoreOpenList(const std::string& path) {
  if (!EnsureStore(path)) return nullptr;
  auto list = std::make_shared<UserList>();
  // With the cache on, the handle keeps the records as they are now; later changes show in a new
  // listing.
  list->snapshot = CachedTable(path);
  if (list->snapshot == nullptr && !StoreServer().empty()) {
    list->snapshot = LoadStoreTable(path);
    if (list->snapshot == nullptr) return nullptr;
  }
  if (list->snapshot == nullptr) {
    list->db = OpenOwnConnection(path);
    if (list->db == nullptr ||
        sqlite3_prepare_v3(list->db, kListFrom, -1, SQLITE_PREPARE_PERSISTENT, &list->cursor, nullptr) != SQLITE_OK) {
      return nullptr;
    }
  }
  // Taken before the pointer is moved into the map, after which list is null. The address serves
  // as the key.
  void* handle = list.get();
  UserLists& lists = Lists();
  std::lock_guard<std::mutex> hold(lists.lock);
  lists.open.emplace(handle, std::move(list));
  return handle;
}

bool RelayUserStoreGetRecord(void* handle, unsigned index, unsigned char* record) {
  if (record == nullptr) return false;
  std::shared_ptr<UserList> list = FindList(handle);
  // Get runs after FindList has released the map's lock, so a slow read does not hold up other
  // handles.
  return list != nullptr && list->Get(index, record);
}

void RelayUserStoreCloseList(void* handle) {
  std::shared_ptr<UserList> closing;  // released after the lock is left
  UserLists& lists = Lists();
  std::lock_guard<std::mutex> hold(lists.lock);
  auto it = lists.open.find(handle);
  // An unknown handle, or one closed before, is ignored.
  if (it == lists.open.end()) return;
  closing = std::move(it->second);
  lists.open.erase(it);
}

int RelayUserStoreCount(const std::string& path) {
  if (path.empty()) return 0;
  if (std::shared_ptr<const UserTable> table = CachedTable(path)) return static_cast<int>(table->records.size());
  int count = 0;
  WithStoreDatabase(path, kRelayUserStoreSchema, false, [&](DatedDatabase& db) {
    StoreStatement* select = db.Statement(kCount);
    // A failure here leaves count at 0, the same answer as for an empty store.
    if (select == nullptr || select->Step() != StepResult::kRow) return false;
    count = static_cast<int>(select->ColumnInt(0));
    return true;
  });
  return count;
}

bool RelayUserStoreFind(const std::string& path, std::string_view phone, unsigned char* record) {
  if (path.empty() || !FitsField(phone, kOrlixPhoneNumberSize) || record == nullptr) return false;
  // A null table means that the cache cannot answer, and the database is asked. A phone number
  // missing from a loaded table is a final no.
  if (std::shared_ptr<const UserTable> table = CachedTable(path)) {
    auto it = table->byPhone.find(Folded(phone));
    if (it == table->byPhone.end()) return false;
    std::memcpy(record, table->records[it->second].data(), kOrlixUserRecordSize);
    return true;
  }
  return ReadRecord(path, phone, record);
}

int RelayUserStoreFindPosition(const std::string& path, std::string_view phone) {
  if (path.empty() || !FitsField(phone, kOrlixPhoneNumberSize)) return -1;
  if (std::shared_ptr<const UserTable> table = CachedTable(path)) {
    auto it = table->byPhone.find(Folded(phone));
    // The index is the listing position because the table was filled in phone order.
    return it != table->byPhone.end() ? static_cast<int>(it->second) : -1;
  }
  int position = -1;
  WithStoreDatabase(path, kRelayUserStoreSchema, false, [&](DatedDatabase& db) {
    StoreStatement* select = db.Statement(kPosition);
    if (select == nullptr) return false;
    select->BindText(1, phone);
    if (select->Step() != StepResult::kRow) return false;
    position = static_cast<int>(select->ColumnInt(0));
    return true;
  });
  return position;
}

bool RelayUserStoreFindAlias(const std::string& path, std::string_view alias, std::string* phone) {
  if (path.empty() || !FitsField(alias, kOrlixAliasSize) || phone == nullptr) return false;
  if (std::shared_ptr<const UserTable> table = CachedTable(path)) {
    auto it = table->byAlias.find(Folded(alias));
    if (it == table->byAlias.end()) return false;
    const auto* owner = reinterpret_cast<const char*>(table->records[it->second].data());
    // Takes at most 50 bytes, so a stored record without its zero byte cannot carry the alias into
    // the phone number.
    phone->assign(owner, strnlen(owner, kOrlixPhoneNumberSize - 1));
    return true;
  }
  return WithStoreDatabase(path, kRelayUserStoreSchema, false, [&](DatedDatabase& db) {
    StoreStatement* select = db.Statement(kSelectAlias);
    if (select == nullptr) return false;
    select->BindText(1, alias);
    if (select->Step() != StepResult::kRow) return false;
    *phone = select->ColumnText(0);
    return true;
  });
}

bool RelayUserStoreAdd(const std::string& path, const unsigned char* record) {
  // The key columns are cut from the record itself, so the row and its blob are written with the
  // same phone number and alias.
  const auto keys = KeysOf(record);
  if (!keys || path.empty()) return false;
  return WithStoreDatabase(path, kRelayUserStoreSchema, true, [&](DatedDatabase& db) {
    StoreStatement* insert = db.Statement(kRelayUserStoreInsert);
    if (insert == nullptr) return false;
    insert->BindText(1, keys->phone);
    insert->BindText(2, keys->alias);
    insert->BindBlob(3, record, kOrlixUserRecordSize);
    if (insert->Step() == StepResult::kDone) return true;
    db.LogError("RelayUserStore", "Error storing into");
    return false;
  });
}

bool RelayUserStoreDelete(const std::string& path, std::string_view phone) {
  if (path.empty() || !FitsField(phone, kOrlixPhoneNumberSize)) return false;
  return WithStoreDatabase(path, kRelayUserStoreSchema, false, [&](DatedDatabase& db) {
    StoreStatement* remove = db.Statement(kDelete);
    if (remove == nullptr) return false;
    remove->BindText(1, phone);
    if (remove->Step() != StepResult::kDone) {
      db.LogError("RelayUserStore", "Error removing from");
      return false;
    }
    // A DELETE that matches no row finishes with kDone too; only the row count tells whether there
    // was a record.
    return db.ChangedRows() > 0;
  });
}

void RelayUserStoreEnableCache(bool enable) {
  UserCache& cache = RelayUserStoreCache();
  std::lock_guard<std::mutex> hold(cache.lock);
  cache.enabled = enable;
  // Turning the cache on loads nothing until the next read or yield. Turning it off closes the
  // watch, while open listings keep the tables they hold.
  if (!cache.enabled) cache.CloseWatch();
}

void RelayUserStoreYield(const std::string& path) {
  if (path.empty()) return;
  CloseDatedDatabasesIn(path);
  // Called for its effect: it reloads a changed table now, so that the next read need not wait.
  // With the cache off it returns at once.
  CachedTable(path);
}
