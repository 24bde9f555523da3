// The SMS user file: one 512-byte account record per account name, shared by both programs,
// kept in SQLite (<program data>/SMSUSERS.DB, mode 0600 because records hold passwords), or
// as the store "SMSUSERS.DB" on the store server when one is set.
//
// Subtle: the index calls walk a snapshot taken at a handle's first index call (and again
// after the handle itself adds or deletes), so a walk from 0 until failure sees every account
// exactly once in name order even while the other program changes the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock/log_hook.h"
#include "platform/quillon/dated_database.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr mode_t kUserFileMode = 0600;
// UserName occupies bytes 0..50 of the record, its terminator within them.
constexpr size_t kUserNameFieldSize = 51;

// Names are matched ignoring ASCII letter case and listed in that order: NOCASE, and citext
// under the "C" collation on a store server.
constexpr StoreSchema kUserStoreSchema{
    "CREATE TABLE IF NOT EXISTS users(name TEXT PRIMARY KEY COLLATE NOCASE,"
    " record BLOB NOT NULL);",
    "CREATE TABLE IF NOT EXISTS users(name CITEXT COLLATE \"C\" PRIMARY KEY,"
    " record BYTEA NOT NULL);"};
constexpr const char* kUserStoreSelect = "SELECT record FROM users WHERE name = ?1";
constexpr const char* kUserStoreList = "SELECT record FROM users ORDER BY name";
constexpr const char* kUserStoreCount = "SELECT COUNT(*) FROM users";
// Replacing takes the new letter case of the name too.
constexpr const char* kUserStoreInsert =
    "INSERT INTO users(name, record) VALUES(?1, ?2)"
    " ON CONFLICT(name) DO UPDATE SET name = excluded.name, record = excluded.record";
constexpr const char* kUserStoreDelete = "DELETE FROM users WHERE name = ?1";

using AccountRecord = std::array<unsigned char, kSmsAccountRecordSize>;

// Copies a stored record into the caller's buffer; a stored blob of another size (written by
// something else) is cut or padded with zeros.
void CopyRecord(std::string_view blob, unsigned char* record) {
  const size_t n = std::min<size_t>(blob.size(), kSmsAccountRecordSize);
  if (n > 0) std::memcpy(record, blob.data(), n);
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
  std::string path;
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
  const bool onServer = !StoreServer().empty();
  if (readWrite) {
    if (!onServer && !CreateWithOwnerOnlyMode(path)) {
      PlatformLog("SMSOpenUserFile", ("Error creating " + path).c_str());
      return 0;
    }
  } else if (!onServer) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return 0;
  }
  // Read-only handles never create the store; writes through them are refused below.
  if (!WithStoreDatabase(path, kUserStoreSchema, readWrite != 0, [](DatedDatabase&) { return true; })) {
    if (readWrite) PlatformLog("SMSOpenUserFile", ("Error preparing " + path).c_str());
    return 0;
  }
  auto* file = new SmsUserFile;
  file->path = path;
  file->writable = readWrite != 0;
  *handle = file;
  return 1;
}

int SMSFindUserRecord(SmsUserFile* handle, const char* account, unsigned char* record) {
  if (handle == nullptr || !IsUsableName(account) || record == nullptr) return 0;
  std::lock_guard<std::mutex> hold(handle->lock);
  return WithStoreDatabase(handle->path, kUserStoreSchema, false, [&](DatedDatabase& db) {
    StoreStatement* select = db.Statement(kUserStoreSelect);
    if (select == nullptr) return false;
    select->BindText(1, account);
    const StepResult step = select->Step();
    if (step != StepResult::kRow) {
      if (step != StepResult::kDone) db.LogError("SMSFindUserRecord", "Error reading");
      return false;
    }
    CopyRecord(select->ColumnBlob(0), record);
    return true;
  }) ? 1 : 0;
}

int SMSGetUserRecord(SmsUserFile* handle, unsigned index, unsigned char* record) {
  if (handle == nullptr || record == nullptr) return 0;
  std::lock_guard<std::mutex> hold(handle->lock);
  if (!handle->listed) {
    std::vector<AccountRecord> listing;
    const bool read = WithStoreDatabase(handle->path, kUserStoreSchema, false, [&](DatedDatabase& db) {
      StoreStatement* select = db.Statement(kUserStoreList);
      if (select == nullptr) return false;
      StepResult step;
      while ((step = select->Step()) == StepResult::kRow) {
        CopyRecord(select->ColumnBlob(0), listing.emplace_back().data());
      }
      if (step == StepResult::kDone) return true;
      db.LogError("SMSGetUserRecord", "Error reading");
      return false;
    });
    if (!read) return 0;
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
  int count = 0;
  WithStoreDatabase(handle->path, kUserStoreSchema, false, [&](DatedDatabase& db) {
    StoreStatement* select = db.Statement(kUserStoreCount);
    if (select == nullptr || select->Step() != StepResult::kRow) return false;
    count = static_cast<int>(select->ColumnInt(0));
    return true;
  });
  return count;
}

int SMSAddUser(SmsUserFile* handle, const unsigned char* record) {
  if (handle == nullptr || record == nullptr || !handle->writable) return 0;
  const void* end = std::memchr(record, '\0', kUserNameFieldSize);
  if (end == nullptr || end == record) return 0;  // no terminator, or an empty name
  const char* name = reinterpret_cast<const char*>(record);
  std::lock_guard<std::mutex> hold(handle->lock);
  const bool stored = WithStoreDatabase(handle->path, kUserStoreSchema, false, [&](DatedDatabase& db) {
    StoreStatement* insert = db.Statement(kUserStoreInsert);
    if (insert == nullptr) return false;
    insert->BindText(1, name);
    insert->BindBlob(2, record, kSmsAccountRecordSize);
    if (insert->Step() == StepResult::kDone) return true;
    db.LogError("SMSAddUser", "Error storing an account in");
    return false;
  });
  if (!stored) return 0;
  handle->listed = false;
  return 1;
}

int SMSDeleteUser(SmsUserFile* handle, const char* account) {
  if (handle == nullptr || !IsUsableName(account) || !handle->writable) return 0;
  std::lock_guard<std::mutex> hold(handle->lock);
  int64_t removed = 0;
  const bool done = WithStoreDatabase(handle->path, kUserStoreSchema, false, [&](DatedDatabase& db) {
    StoreStatement* remove = db.Statement(kUserStoreDelete);
    if (remove == nullptr) return false;
    remove->BindText(1, account);
    if (remove->Step() != StepResult::kDone) {
      db.LogError("SMSDeleteUser", "Error deleting an account from");
      return false;
    }
    removed = db.ChangedRows();
    return true;
  });
  if (!done) return 0;
  handle->listed = false;
  return removed > 0 ? 1 : 0;
}

void SMSCloseUserFile(SmsUserFile* handle) {
  if (handle == nullptr) return;
  delete handle;
}

}  // extern "C"
