// Per-day SQLite databases of the tracking stores and the cache of their connections.
//
// Subtle: a cached connection is checked against the file's identity at every use. When
// retention, an operator or the integrity check removed or replaced the file, the old
// connection is dropped and the path opened again, so a write never lands in an unlinked
// file that nobody will read.
#include "platform/quillon/dated_database.h"

#include <dirent.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/clock/clock.h"
#include "platform/clock/log_hook.h"
#include "platform/files/files.h"
#include "platform/quillon/busy_retry.h"
#include "platform/quillon/postgres_database.h"

namespace {

constexpr int64_t kIdleCloseMs = 5 * 60 * 1000;
constexpr int64_t kSweepIntervalMs = 10 * 1000;
constexpr unsigned kDefaultRetainDays = 15;
constexpr unsigned kMaxRetainDays = 100000;

void LogStoreError(const char* tag, const char* what, const std::string& path, sqlite3* db) {
  char line[600];
  std::snprintf(line, sizeof(line), "%s %s: %s", what, path.c_str(),
                db != nullptr ? sqlite3_errmsg(db) : "out of memory");
  PlatformLog(tag, line);
}

class SqliteStatement final : public StoreStatement {
 public:
  explicit SqliteStatement(sqlite3_stmt* statement) : statement_(statement) {}
  ~SqliteStatement() override { sqlite3_finalize(statement_); }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  void BindText(int index, std::string_view text) override {
    // An empty view may have no data pointer, which SQLite would bind as NULL.
    sqlite3_bind_text(statement_, index, text.empty() ? "" : text.data(),
                      static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void BindInt(int index, int64_t value) override {
    sqlite3_bind_int64(statement_, index, static_cast<sqlite3_int64>(value));
  }
  void BindBlob(int index, const void* data, size_t size) override {
    sqlite3_bind_blob(statement_, index, size == 0 ? "" : data, static_cast<int>(size),
                      SQLITE_TRANSIENT);
  }
  StepResult Step() override {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return StepResult::kRow;
    if (rc == SQLITE_DONE) return StepResult::kDone;
    if ((rc & 0xFF) == SQLITE_CONSTRAINT) return StepResult::kConstraint;
    return StepResult::kError;
  }
  std::string ColumnText(int column) const override {
    const unsigned char* text = sqlite3_column_text(statement_, column);
    if (text == nullptr) return "";
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
  }
  int64_t ColumnInt(int column) const override {
    return sqlite3_column_int64(statement_, column);
  }
  std::string_view ColumnBlob(int column) const override {
    const void* blob = sqlite3_column_blob(statement_, column);
    if (blob == nullptr) return {};
    return std::string_view(static_cast<const char*>(blob),
                            static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
  }

  int RawStep() { return sqlite3_step(statement_); }
  void Reset(bool clearBindings) {
    sqlite3_reset(statement_);
    if (clearBindings) sqlite3_clear_bindings(statement_);
  }

 private:
  sqlite3_stmt* statement_;
};

// A store in an SQLite file.
class SqliteDatabase final : public DatedDatabase {
 public:
  SqliteDatabase(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  ~SqliteDatabase() override {
    statements_.clear();
    sqlite3_close_v2(db_);
  }
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  StoreStatement* Statement(const char* sql) override {
    for (auto& [text, statement] : statements_) {
      if (text == sql) {
        statement->Reset(true);
        return statement.get();
      }
    }
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) !=
        SQLITE_OK) {
      LogStoreError("DatedDatabase", "Error preparing a statement for", path_, db_);
      sqlite3_finalize(prepared);
      return nullptr;
    }
    statements_.emplace_back(sql, std::make_unique<SqliteStatement>(prepared));
    return statements_.back().second.get();
  }
  const std::string& Path() const override { return path_; }
  int64_t ChangedRows() const override { return sqlite3_changes(db_); }
  void LogError(const char* tag, const char* what) const override {
    LogStoreError(tag, what, path_, db_);
  }
  void ResetStatements() override {
    for (auto& [sql, statement] : statements_) statement->Reset(false);
  }
  bool WriteTransaction(const char* tag, const std::function<bool()>& work) override;

 private:
  SqliteStatement* Prepared(const char* sql) {
    return static_cast<SqliteStatement*>(Statement(sql));
  }

  sqlite3* db_;
  std::string path_;
  std::vector<std::pair<std::string, std::unique_ptr<SqliteStatement>>> statements_;
};

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};

bool ReadIdentity(const std::string& path, FileIdentity* out) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  out->device = info.st_dev;
  out->inode = info.st_ino;
  return true;
}

struct CachedDatabase {
  std::mutex lock;  // one user of the connection at a time
  std::unique_ptr<DatedDatabase> database;
  FileIdentity identity;
  int64_t lastUseMs = 0;  // under the registry lock
};

struct Registry {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<CachedDatabase>> open;
  bool swept = false;
  int64_t lastSweepMs = 0;
};

// Never destroyed: detached workers may still call a store while the process exits.
Registry& Cache() {
  static Registry* registry = new Registry;
  return *registry;
}

// Takes idle connections out of the cache (caller holds the registry lock). A use count of
// one means only the cache holds the entry: every user copies it under the same lock.
void SweepIdle(Registry& registry, int64_t now,
               std::vector<std::shared_ptr<CachedDatabase>>* closing) {
  if (registry.swept && now - registry.lastSweepMs < kSweepIntervalMs &&
      now >= registry.lastSweepMs) {
    return;
  }
  registry.swept = true;
  registry.lastSweepMs = now;
  for (auto it = registry.open.begin(); it != registry.open.end();) {
    if (it->second.use_count() == 1 && now - it->second->lastUseMs >= kIdleCloseMs) {
      closing->push_back(std::move(it->second));
      it = registry.open.erase(it);
    } else {
      ++it;
    }
  }
}

// Closes least recently used idle connections while more than the limit are open (caller
// holds the registry lock).
void EvictBeyondLimit(Registry& registry, std::vector<std::shared_ptr<CachedDatabase>>* closing) {
  while (registry.open.size() > kMaxOpenDatedDatabases) {
    auto oldest = registry.open.end();
    for (auto it = registry.open.begin(); it != registry.open.end(); ++it) {
      if (it->second.use_count() == 1 &&
          (oldest == registry.open.end() || it->second->lastUseMs < oldest->second->lastUseMs)) {
        oldest = it;
      }
    }
    if (oldest == registry.open.end()) return;  // all in use
    closing->push_back(std::move(oldest->second));
    registry.open.erase(oldest);
  }
}

std::unique_ptr<DatedDatabase> OpenDatabase(const std::string& path, bool create,
                                            const char* schema) {
  if (create) {
    MakeFoldersAbove(path);
    // SQLite would make the file 0644, and its -wal and -shm take the database's mode: made
    // first, owner-only, since the stores hold addresses and identifiers of other people.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) close(fd);
  }
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    LogStoreError("DatedDatabase", "Error opening", path, db);
    sqlite3_close_v2(db);
    return nullptr;
  }
  auto database = std::make_unique<SqliteDatabase>(db, path);
  std::string error;
  if (!SetUpSharedStore(db, schema, &error) ||
      ExecWhileBusy(db, "PRAGMA synchronous=NORMAL", &error) != SQLITE_OK) {
    char line[600];
    std::snprintf(line, sizeof(line), "Error preparing %s: %s", path.c_str(), error.c_str());
    PlatformLog("DatedDatabase", line);
    return nullptr;
  }
  return database;
}

// The cached connection of path, opened when needed; null when the file is missing and
// create is off, or when it cannot be opened.
std::shared_ptr<CachedDatabase> Acquire(const std::string& path, bool create, const char* schema) {
  FileIdentity identity;
  const bool exists = ReadIdentity(path, &identity);
  if (!exists && !create) return nullptr;

  Registry& registry = Cache();
  std::vector<std::shared_ptr<CachedDatabase>> closing;  // closed after the lock is left
  {
    std::lock_guard<std::mutex> hold(registry.lock);
    const int64_t now = MonotonicMs();
    SweepIdle(registry, now, &closing);
    auto it = registry.open.find(path);
    if (it != registry.open.end()) {
      if (exists && it->second->identity.device == identity.device &&
          it->second->identity.inode == identity.inode) {
        it->second->lastUseMs = now;
        return it->second;
      }
      // The file was removed or replaced under the connection.
      closing.push_back(std::move(it->second));
      registry.open.erase(it);
    }
  }
  closing.clear();

  // One thread opens at a time: two first connections preparing the same new file at once
  // (journal mode and schema) can make SQLite answer "busy" at once instead of waiting.
  static std::mutex openLock;
  std::lock_guard<std::mutex> opening(openLock);
  {
    std::lock_guard<std::mutex> hold(registry.lock);
    auto it = registry.open.find(path);
    if (it != registry.open.end() && ReadIdentity(path, &identity) &&
        it->second->identity.device == identity.device &&
        it->second->identity.inode == identity.inode) {
      it->second->lastUseMs = MonotonicMs();
      return it->second;
    }
  }

  auto fresh = std::make_shared<CachedDatabase>();
  fresh->database = OpenDatabase(path, create, schema);
  if (fresh->database == nullptr || !ReadIdentity(path, &fresh->identity)) return nullptr;

  std::vector<std::shared_ptr<CachedDatabase>> evicted;  // closed after the lock is left
  std::lock_guard<std::mutex> hold(registry.lock);
  auto [it, inserted] = registry.open.emplace(path, fresh);
  if (!inserted) {
    // Another thread opened it meanwhile: keep one connection per file.
    if (it->second->identity.device == fresh->identity.device &&
        it->second->identity.inode == fresh->identity.inode) {
      it->second->lastUseMs = MonotonicMs();
      return it->second;
    }
    evicted.push_back(std::exchange(it->second, fresh));
  }
  fresh->lastUseMs = MonotonicMs();
  EvictBeyondLimit(registry, &evicted);
  return fresh;
}

bool Run(CachedDatabase& cached, const DatedDatabaseWork& work) {
  std::lock_guard<std::mutex> hold(cached.lock);
  const bool result = work(*cached.database);
  cached.database->ResetStatements();
  return result;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

unsigned DateNumberFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2);
  if (year < 0) return 0;
  return static_cast<unsigned>(year) * 10000 + month * 100 + day;
}

std::string DatabaseName(unsigned dateNumber) {
  char name[32];
  std::snprintf(name, sizeof(name), "%08u.DB", dateNumber);
  return name;
}

// Date number (YYYYMMDD) of a database file name, 0 when the name is not one.
unsigned DateNumberOfName(const char* name) {
  if (std::strlen(name) != 11 || strcasecmp(name + 8, ".DB") != 0) return 0;
  unsigned number = 0;
  for (int i = 0; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    number = number * 10 + static_cast<unsigned>(name[i] - '0');
  }
  return number;
}

// Dates of the folder's databases from the cutoff on, except today's, newest first.
std::vector<unsigned> OlderDatabaseDates(const std::string& folder, unsigned cutoff,
                                         unsigned today) {
  std::vector<unsigned> dates;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return dates;
  while (const dirent* entry = readdir(dir)) {
    const unsigned date = DateNumberOfName(entry->d_name);
    if (date != 0 && date >= cutoff && date != today) dates.push_back(date);
  }
  closedir(dir);
  std::sort(dates.begin(), dates.end(), std::greater<unsigned>());
  return dates;
}

}  // namespace

std::string DatedStoreFolder(const std::string& trackingFolder, std::string_view prefix,
                             const char* connection) {
  if (connection == nullptr) return "";
  const std::string name = ReplaceSeparatorsInName(connection);
  if (!IsSafeNameComponent(name)) return "";
  return trackingFolder + std::string(prefix) + name + "/";
}

unsigned RetainDaysFromText(const char* text) {
  unsigned days = 0;
  for (const char* p = text != nullptr ? text : ""; *p >= '0' && *p <= '9'; ++p) {
    days = days * 10 + static_cast<unsigned>(*p - '0');
    if (days > kMaxRetainDays) return kMaxRetainDays;
  }
  return days == 0 ? kDefaultRetainDays : days;
}

std::string FolderFromSetting(std::string_view setting, const std::string& programData,
                              std::string_view defaultName) {
  if (setting.empty()) {
    if (defaultName.empty()) return programData;
    return programData + std::string(defaultName) + "/";
  }
  std::string folder = ToForwardSlashes(setting);
  if (folder[0] != '/') folder = programData + folder;
  if (folder.back() != '/') folder += '/';
  return folder;
}

namespace {

std::atomic<StoreServerSource> g_storeServerSource{nullptr};

// The store server for a store of this schema; "" for its SQLite file.
std::string ServerFor(const StoreSchema& schema) {
  if (schema.postgres == nullptr) return "";
  return StoreServer();
}

// A store's name on the server: the file's name, and for a dated database its folder's name
// with the date, so every machine that shares the data folder names it alike.
std::string ServerName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string DatedServerPrefix(const std::string& folder) {
  const std::string trimmed = folder.substr(0, folder.find_last_not_of('/') + 1);
  return trimmed.substr(trimmed.rfind('/') + 1) + "/";
}

std::string DatedServerName(const std::string& folder, unsigned dateNumber) {
  char date[16];
  std::snprintf(date, sizeof(date), "%08u", dateNumber);
  return DatedServerPrefix(folder) + date;
}

unsigned Today() {
  LocalTime now;
  GetLocalTime(&now);
  return now.year * 10000u + now.month * 100u + now.day;
}

unsigned RetentionCutoff(unsigned retainDays) {
  LocalTime now;
  GetLocalTime(&now);
  return DateNumberFromDays(DaysFromCivil(now.year, now.month, now.day) - retainDays);
}

// The server's days of a dated store, newest first, except today's; days before the cutoff
// are removed from the server (retention there ages whole days out as files do here).
std::vector<unsigned> OlderServerDates(const std::string& server, const std::string& folder,
                                       unsigned cutoff, unsigned today) {
  std::vector<unsigned> dates;
  const std::string prefix = DatedServerPrefix(folder);
  for (const std::string& name : ServerStoreNames(server, prefix)) {
    const std::string rest = name.substr(prefix.size());
    const unsigned date = DateNumberOfName((rest + ".DB").c_str());
    if (date == 0 || date == today) continue;
    if (date < cutoff) {
      DropServerStore(server, name);
    } else {
      dates.push_back(date);
    }
  }
  std::sort(dates.begin(), dates.end(), std::greater<unsigned>());
  return dates;
}

// Runs work on one day's store: on the server when there is one, else in its SQLite file
// (made when create is on).
bool RunOnDay(const std::string& server, const std::string& folder, const StoreSchema& schema,
              unsigned date, bool create, const DatedDatabaseWork& work) {
  if (!server.empty()) {
    return WithServerStore(server, DatedServerName(folder, date), schema.postgres, create, work);
  }
  std::shared_ptr<CachedDatabase> cached = Acquire(folder + DatabaseName(date), create, schema.sqlite);
  return cached != nullptr && Run(*cached, work);
}

}  // namespace

void SetStoreServerSource(StoreServerSource source) { g_storeServerSource.store(source); }

std::string StoreServer() {
  StoreServerSource source = g_storeServerSource.load();
  return source != nullptr ? source() : "";
}

bool WithTodaysDatabase(const std::string& folder, const StoreSchema& schema,
                        const DatedDatabaseWork& work) {
  return RunOnDay(ServerFor(schema), folder, schema, Today(), true, work);
}

bool SearchDatedDatabases(const std::string& folder, const StoreSchema& schema,
                          unsigned retainDays, const DatedDatabaseWork& lookup) {
  const unsigned today = Today();
  const unsigned cutoff = RetentionCutoff(retainDays);
  const std::string server = ServerFor(schema);
  if (RunOnDay(server, folder, schema, today, false, lookup)) return true;
  const std::vector<unsigned> older = server.empty() ? OlderDatabaseDates(folder, cutoff, today)
                                                     : OlderServerDates(server, folder, cutoff, today);
  for (unsigned date : older) {
    if (RunOnDay(server, folder, schema, date, false, lookup)) return true;
  }
  return false;
}

bool SearchTodaysDatabase(const std::string& folder, const StoreSchema& schema,
                          const DatedDatabaseWork& lookup) {
  return RunOnDay(ServerFor(schema), folder, schema, Today(), false, lookup);
}

bool SearchYesterdaysDatabase(const std::string& folder, const StoreSchema& schema,
                              const DatedDatabaseWork& lookup) {
  return RunOnDay(ServerFor(schema), folder, schema, RetentionCutoff(1), false, lookup);
}

bool WithStoreDatabase(const std::string& path, const StoreSchema& schema, bool create,
                       const DatedDatabaseWork& work) {
  const std::string server = ServerFor(schema);
  if (!server.empty()) {
    return WithServerStore(server, ServerName(path), schema.postgres, create, work);
  }
  std::shared_ptr<CachedDatabase> cached = Acquire(path, create, schema.sqlite);
  return cached != nullptr && Run(*cached, work);
}

bool SqliteDatabase::WriteTransaction(const char* tag, const std::function<bool()>& work) {
  // IMMEDIATE takes the write lock at once (waiting up to the busy timeout), so a reader
  // never has to upgrade halfway, which SQLite answers with "busy" without waiting.
  SqliteStatement* begin = Prepared("BEGIN IMMEDIATE");
  if (begin == nullptr) return false;
  const int begun = RetryWhileBusy([&] {
    begin->Reset(false);
    return begin->RawStep();
  });
  if (begun != SQLITE_DONE) {
    LogError(tag, "Error beginning a write on");
    return false;
  }
  const bool done = work();
  ResetStatements();  // no statement of the work may still be running at the end
  SqliteStatement* end = Prepared(done ? "COMMIT" : "ROLLBACK");
  if (end != nullptr && end->RawStep() == SQLITE_DONE) return done;
  LogError(tag, done ? "Error committing to" : "Error rolling back");
  // A failed COMMIT leaves the transaction open: roll it back so the connection stays usable.
  if (SqliteStatement* rollback = Prepared("ROLLBACK")) rollback->RawStep();
  return false;
}

bool InWriteTransaction(DatedDatabase& db, const char* tag, const std::function<bool()>& work) {
  return db.WriteTransaction(tag, work);
}

void CloseDatedDatabasesIn(const std::string& folder) {
  std::vector<std::shared_ptr<CachedDatabase>> closing;  // closed after the lock is left
  Registry& registry = Cache();
  std::lock_guard<std::mutex> hold(registry.lock);
  for (auto it = registry.open.begin(); it != registry.open.end();) {
    if (it->first.compare(0, folder.size(), folder) == 0) {
      closing.push_back(std::move(it->second));
      it = registry.open.erase(it);
    } else {
      ++it;
    }
  }
}

void CloseDatedDatabases() {
  CloseServerConnections();
  std::map<std::string, std::shared_ptr<CachedDatabase>> closing;
  {
    Registry& registry = Cache();
    std::lock_guard<std::mutex> hold(registry.lock);
    closing.swap(registry.open);
  }
}
