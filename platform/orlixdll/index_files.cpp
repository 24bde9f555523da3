// Index files over the stores' SQLite connection cache (see index_files.h).
#include "platform/orlixdll/index_files.h"

#include <cstring>
#include <string_view>

#include "platform/files/files.h"
#include "platform/quillon/dated_database.h"

namespace {

// Index files stay files: the relay names them by path, one machine's own.
constexpr StoreSchema kSchema{
    "CREATE TABLE IF NOT EXISTS records(key TEXT PRIMARY KEY, record BLOB NOT NULL)", nullptr};
constexpr const char* kInsert = "INSERT OR REPLACE INTO records(key, record) VALUES(?1, ?2)";
constexpr const char* kSelect = "SELECT record FROM records WHERE key = ?1";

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
  if (!WithStoreDatabase(path, kSchema, true, [](DatedDatabase&) { return true; })) return 0;
  handle->path = path;
  handle->writable = true;
  return 1;
}

int IndexFileOpen(const char* path, IndexFile* handle, bool writable) {
  if (path == nullptr || handle == nullptr || !PathExists(path)) return 0;
  if (!WithStoreDatabase(path, kSchema, false, [](DatedDatabase&) { return true; })) return 0;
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
  return WithStoreDatabase(handle->path, kSchema, false, [&](DatedDatabase& db) {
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
  return WithStoreDatabase(handle->path, kSchema, false, [&](DatedDatabase& db) {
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

void IndexFileClose(IndexFile* handle) {
  if (handle == nullptr) return;
  handle->path.clear();
  handle->writable = false;
}
