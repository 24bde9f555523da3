// The SMS user file: one 512-byte account record per account name, shared by both programs,
// kept in SQLite (<program data>/SMSUSERS.DB, mode 0600 because records hold passwords).
//
// Subtle: the index calls walk a snapshot taken at a handle's first index call (and again
// after the handle itself adds or deletes), so a walk from 0 until failure sees every account
// exactly once in name order even while the other program changes the file.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock/log_hook.h"
#include "platform/quillon/busy_retry.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr mode_t kUserFileMode = 0600;
// UserName occupies bytes 0..50 of the record, its terminator within them.
constexpr size_t kUserNameFieldSize = 51;

using AccountRecord = std::array<unsigned char, kSmsAccountRecordSize>;

void LogUserFileError(const char* tag, const char* what, sqlite3* db) {
  char line[600];
  std::snprintf(line, sizeof(line), "%s: %s", what,
                db != nullptr ? sqlite3_errmsg(db) : "out of memory");
  PlatformLog(tag, line);
}

// Finalizes a statement on every path.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
      LogUserFileError("SMSUserFile", "Error preparing a statement", db);
      sqlite3_finalize(statement_);
      statement_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return statement_; }
  explicit operator bool() const { return statement_ != nullptr; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// Copies a stored record into the caller's buffer; a stored blob of another size (written by
// something else) is cut or padded with zeros.
void CopyRecord(const void* blob, int bytes, unsigned char* record) {
  const size_t n = bytes > 0 ? std::min<size_t>(static_cast<size_t>(bytes), kSmsAccountRecordSize) : 0;
  if (n > 0) std::memcpy(record, blob, n);
  std::memset(record + n, 0, kSmsAccountRecordSize - n);
}

bool IsUsableName(const char* account) { return account != nullptr && *account != '\0'; }

// Makes the file (and SQLite's companions of it) readable by the owner only.
bool CreateWithOwnerOnlyMode(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kUserFileMode);
  if (fd < 0) return false;
  fchmod(fd, kUserFileMode);
  close(fd);
  chmod((path + "-wal").c_str(), kUserFileMode);
  chmod((path + "-shm").c_str(), kUserFileMode);
  return true;
}

}  // namespace

struct SmsUserFile {
  sqlite3* db = nullptr;
  bool writable = false;
  std::mutex lock;
  bool listed = false;
  // Name-ordered snapshot for the index calls.
  std::vector<AccountRecord> listing;
};

extern "C" {

int SMSOpenUserFile(SmsUserFile** handle, int readWrite) {
  if (handle == nullptr) return 0;
  *handle = nullptr;
  const std::string path = ProgramDataDirectory() + "SMSUSERS.DB";
  if (readWrite) {
    if (!CreateWithOwnerOnlyMode(path)) {
      PlatformLog("SMSOpenUserFile", ("Error creating " + path).c_str());
      return 0;
    }
  } else {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return 0;
  }
  // Read-only handles still open the file read-write where they may: a WAL reader needs
  // its shared-memory file. Writes through them are refused by the calls below.
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK && !readWrite) {
    sqlite3_close_v2(db);
    db = nullptr;
    rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  }
  if (rc != SQLITE_OK) {
    LogUserFileError("SMSOpenUserFile", ("Error opening " + path).c_str(), db);
    sqlite3_close_v2(db);
    return 0;
  }
  sqlite3_busy_timeout(db, kStoreBusyTimeoutMs);
  if (readWrite) {
    std::string error;
    if (!SetUpSharedStore(db,
                          "CREATE TABLE IF NOT EXISTS users(name TEXT PRIMARY KEY COLLATE NOCASE,"
                          " record BLOB NOT NULL);",
                          &error)) {
      PlatformLog("SMSOpenUserFile", ("Error preparing the user file: " + error).c_str());
      sqlite3_close_v2(db);
      return 0;
    }
  }
  auto* file = new SmsUserFile;
  file->db = db;
  file->writable = readWrite != 0;
  *handle = file;
  return 1;
}

int SMSFindUserRecord(SmsUserFile* handle, const char* account, unsigned char* record) {
  if (handle == nullptr || !IsUsableName(account) || record == nullptr) return 0;
  std::lock_guard<std::mutex> hold(handle->lock);
  Statement select(handle->db, "SELECT record FROM users WHERE name = ?1");
  if (!select) return 0;
  sqlite3_bind_text(select.get(), 1, account, -1, SQLITE_TRANSIENT);
  const int rc = sqlite3_step(select.get());
  if (rc != SQLITE_ROW) {
    if (rc != SQLITE_DONE) LogUserFileError("SMSFindUserRecord", "Error reading", handle->db);
    return 0;
  }
  CopyRecord(sqlite3_column_blob(select.get(), 0), sqlite3_column_bytes(select.get(), 0), record);
  return 1;
}

int SMSGetUserRecord(SmsUserFile* handle, unsigned index, unsigned char* record) {
  if (handle == nullptr || record == nullptr) return 0;
  std::lock_guard<std::mutex> hold(handle->lock);
  if (!handle->listed) {
    Statement select(handle->db, "SELECT record FROM users ORDER BY name COLLATE NOCASE");
    if (!select) return 0;
    std::vector<AccountRecord> listing;
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
      AccountRecord& entry = listing.emplace_back();
      CopyRecord(sqlite3_column_blob(select.get(), 0), sqlite3_column_bytes(select.get(), 0),
                 entry.data());
    }
    if (rc != SQLITE_DONE) {
      LogUserFileError("SMSGetUserRecord", "Error reading", handle->db);
      return 0;
    }
    handle->listing = std::move(listing);
    handle->listed = true;
  }
  if (index >= handle->listing.size()) return 0;
  std::memcpy(record, handle->listing[index].data(), kSmsAccountRecordSize);
  return 1;
}

int SMSGetRecordCount(SmsUserFile* handle) {
  if (handle == nullptr) return 0;
  std::lock_guard<std::mutex> hold(handle->lock);
  Statement count(handle->db, "SELECT COUNT(*) FROM users");
  if (!count || sqlite3_step(count.get()) != SQLITE_ROW) return 0;
  return sqlite3_column_int(count.get(), 0);
}

int SMSAddUser(SmsUserFile* handle, const unsigned char* record) {
  if (handle == nullptr || record == nullptr || !handle->writable) return 0;
  const void* end = std::memchr(record, '\0', kUserNameFieldSize);
  if (end == nullptr || end == record) return 0;  // no terminator, or an empty name
  const char* name = reinterpret_cast<const char*>(record);
  std::lock_guard<std::mutex> hold(handle->lock);
  // Replacing removes the old row even when its name differs in letter case.
  Statement insert(handle->db, "INSERT OR REPLACE INTO users(name, record) VALUES(?1, ?2)");
  if (!insert) return 0;
  sqlite3_bind_text(insert.get(), 1, name, -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(insert.get(), 2, record, kSmsAccountRecordSize, SQLITE_TRANSIENT);
  if (sqlite3_step(insert.get()) != SQLITE_DONE) {
    LogUserFileError("SMSAddUser", "Error storing an account", handle->db);
    return 0;
  }
  handle->listed = false;
  return 1;
}

int SMSDeleteUser(SmsUserFile* handle, const char* account) {
  if (handle == nullptr || !IsUsableName(account) || !handle->writable) return 0;
  std::lock_guard<std::mutex> hold(handle->lock);
  Statement remove(handle->db, "DELETE FROM users WHERE name = ?1");
  if (!remove) return 0;
  sqlite3_bind_text(remove.get(), 1, account, -1, SQLITE_TRANSIENT);
  if (sqlite3_step(remove.get()) != SQLITE_DONE) {
    LogUserFileError("SMSDeleteUser", "Error deleting an account", handle->db);
    return 0;
  }
  handle->listed = false;
  return sqlite3_changes(handle->db) > 0 ? 1 : 0;
}

void SMSCloseUserFile(SmsUserFile* handle) {
  if (handle == nullptr) return;
  sqlite3_close_v2(handle->db);
  delete handle;
}

}  // extern "C"
