// Index files over the stores' SQLite connection cache (see index_files.h).
#include "platform/orlixdll/index_files.h"

#include <cstring>
#include <string_view>

#include "platform/files/files.h"
#include "platform/quillon/dated_database.h"
#include "platform/quillon/postgres_database.h"

namespace {

constexpr StoreSchema kSchema{
    "CREATE TABLE IF NOT EXISTS records(key TEXT PRIMARY KEY, record BLOB NOT NULL)",
    "CREATE TABLE IF NOT EXISTS records(key TEXT COLLATE \"C\" PRIMARY KEY, record BYTEA NOT NULL)"};
constexpr const char* kInsert =
    "INSERT INTO records(key, record) VALUES(?1, ?2)"
    " ON CONFLICT(key) DO UPDATE SET record = excluded.record";
constexpr const char* kSelect = "SELECT record FROM records WHERE key = ?1";

// An index file's name on the store server: its folder's name and its own, since files of
// one name live in many folders (a user's "EMNAME.DTA").
std::string ServerStoreName(const std::string& path) {
  const size_t file = path.rfind('/');
  if (file == std::string::npos || file == 0) return path;
  const size_t folder = path.rfind('/', file - 1);
  return path.substr(folder == std::string::npos ? 0 : folder + 1);
}

// Runs work on the index file's store: on the store server when one is set (the files lie
// in the shared data folder, where SQLite is not safe), else in its SQLite file.
bool WithIndexStore(const std::string& path, bool create, const DatedDatabaseWork& work) {
  const std::string server = StoreServer();
  if (!server.empty()) return WithServerStore(server, ServerStoreName(path), kSchema.postgres, create, work);
  return WithStoreDatabase(path, kSchema, create, work);
}

bool KeyOf(const char* text, std::string_view* key) {
  if (text == nullptr) return false;
  const size_t length = strnlen(text, kIndexKeySize);
  if (length == 0 || length >= kIndexKeySize) return false;
  *key = std::string_view(text, length);
  return true;
}

}  // namespace

int IndexFileCreate(const char* path, unsigned recordSize, unsigned keyLength, IndexFile* handle) {
  if (path == nullptr || path[0] == '\0' || handle == nullptr || recordSize != kIndexRecordSize ||
      keyLength >= kIndexKeySize) {
    return 0;
  }
  if (!WithIndexStore(path, true, [](DatedDatabase&) { return true; })) return 0;
  handle->path = path;
  handle->writable = true;
  return 1;
}

int IndexFileOpen(const char* path, IndexFile* handle, bool writable) {
  if (path == nullptr || handle == nullptr) return 0;
  if (StoreServer().empty() && !PathExists(path)) return 0;
  if (!WithIndexStore(path, false, [](DatedDatabase&) { return true; })) return 0;
  handle->path = path;
  handle->writable = writable;
  return 1;
}

int IndexFileInsertRecord(IndexFile* handle, const unsigned char* record) {
  std::string_view key;
  if (handle == nullptr || !handle->writable || record == nullptr ||
      !KeyOf(reinterpret_cast<const char*>(record), &key)) {
    return 0;
  }
  return WithIndexStore(handle->path, false, [&](DatedDatabase& db) {
    StoreStatement* insert = db.Statement(kInsert);
    if (insert == nullptr) return false;
    insert->BindText(1, key);
    insert->BindBlob(2, record, kIndexRecordSize);
    if (insert->Step() == StepResult::kDone) return true;
    db.LogError("IndexFileInsertRecord", "Error storing into");
    return false;
  }) ? 1 : 0;
}

int IndexFileFindRecord(IndexFile* handle, const char* key, unsigned char* record) {
  std::string_view wanted;
  if (handle == nullptr || handle->path.empty() || record == nullptr || !KeyOf(key, &wanted)) return 0;
  return WithIndexStore(handle->path, false, [&](DatedDatabase& db) {
    StoreStatement* select = db.Statement(kSelect);
    if (select == nullptr) return false;
    select->BindText(1, wanted);
    if (select->Step() != StepResult::kRow) return false;
    std::memset(record, 0, kIndexRecordSize);
    const std::string_view blob = select->ColumnBlob(0);
    if (!blob.empty()) std::memcpy(record, blob.data(), std::min<size_t>(blob.size(), kIndexRecordSize));
    return true;
  }) ? 1 : 0;
}

bool IndexFileRemove(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  const std::string server = StoreServer();
  if (!server.empty()) {
    DropServerStore(server, ServerStoreName(path));
    return true;
  }
  CloseDatedDatabasesIn(std::string(path).substr(0, std::string(path).rfind('/') + 1));
  return RemoveUnheldFile(path) == FileStatus::kOk;
}

void IndexFileClose(IndexFile* handle) {
  if (handle == nullptr) return;
  handle->path.clear();
  handle->writable = false;
}
