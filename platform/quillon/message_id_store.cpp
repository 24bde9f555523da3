// The message-identifier store: (connection, SMS centre identifier or modem key) -> the local
// message id, submitting account, sender and recipient, for matching delivery receipts. One
// dated database per connection folder in the tracking folder.
//
// Subtle: keys are compared exactly (SMS centres' ids differ by letter case) and a second add
// of a key replaces the first, which is right for modem references that repeat after 255.
#include "platform/quillon/message_id_store.h"

#include <sqlite3.h>

#include <cstring>

#include "platform/files/files.h"
#include "platform/quillon/dated_database.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS ids(key TEXT PRIMARY KEY, local_id TEXT, account TEXT,"
    " sender TEXT, recipient TEXT, added INTEGER) WITHOUT ROWID;";
constexpr const char* kInsert =
    "INSERT OR REPLACE INTO ids(key, local_id, account, sender, recipient, added)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kSelect =
    "SELECT local_id, account, sender, recipient, added FROM ids WHERE key = ?1";

// The connection's folder, empty for a name that cannot be a folder name.
std::string StoreFolder(const char* connection) {
  return DatedStoreFolder(MessageIdTrackingDirectory(), "", connection);
}

void BindText(sqlite3_stmt* statement, int index, const char* text) {
  sqlite3_bind_text(statement, index, text != nullptr ? text : "", -1, SQLITE_TRANSIENT);
}

// Copies a column into a caller's field of kMessageIdFieldSize bytes (cut, zero-terminated).
void CopyColumn(sqlite3_stmt* statement, int column, char* out) {
  if (out == nullptr) return;
  const unsigned char* text = sqlite3_column_text(statement, column);
  const size_t length = text != nullptr ? std::strlen(reinterpret_cast<const char*>(text)) : 0;
  const size_t n = std::min<size_t>(length, kMessageIdFieldSize - 1);
  if (n > 0) std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

std::string MessageIdTrackingDirectory() {
  char setting[kQuillonPathSize] = "";
  SMSIniGetProfileString("TOLLAN", "MessageIDTrackingDir", "", setting, sizeof(setting));
  if (setting[0] == '\0') return ProgramDataDirectory() + "SMPPData/";
  std::string folder = ToForwardSlashes(setting);
  if (folder[0] != '/') folder = ProgramDataDirectory() + folder;
  if (folder.back() != '/') folder += '/';
  return folder;
}

void CloseMessageIdStores() { CloseDatedDatabases(); }

extern "C" {

int SMSCMessageIdAdd(const char* connection, const char* key, const char* localId,
                     const char* account, const char* sender, const char* recipient) {
  if (key == nullptr || *key == '\0') return 0;
  const std::string folder = StoreFolder(connection);
  if (folder.empty()) return 0;
  const FileTime added = GetSystemTimeAsFileTime();
  return WithTodaysDatabase(folder, kSchema, [&](DatedDatabase& db) {
    sqlite3_stmt* insert = db.Statement(kInsert);
    if (insert == nullptr) return false;
    BindText(insert, 1, key);
    BindText(insert, 2, localId);
    BindText(insert, 3, account);
    BindText(insert, 4, sender);
    BindText(insert, 5, recipient);
    sqlite3_bind_int64(insert, 6, static_cast<sqlite3_int64>(added));
    if (sqlite3_step(insert) == SQLITE_DONE) return true;
    db.LogError("SMSCMessageIdAdd", "Error storing into");
    return false;
  }) ? 1 : 0;
}

int SMSCMessageIdGet2(const char* connection, const char* key, char* localId, char* account,
                      char* sender, char* recipient, FileTime* added) {
  if (key == nullptr || *key == '\0') return 0;
  const std::string folder = StoreFolder(connection);
  if (folder.empty()) return 0;
  return SearchDatedDatabases(folder, kSchema, [&](DatedDatabase& db) {
    sqlite3_stmt* select = db.Statement(kSelect);
    if (select == nullptr) return false;
    BindText(select, 1, key);
    const int rc = sqlite3_step(select);
    if (rc != SQLITE_ROW) {
      if (rc != SQLITE_DONE) db.LogError("SMSCMessageIdGet2", "Error reading");
      return false;
    }
    CopyColumn(select, 0, localId);
    CopyColumn(select, 1, account);
    CopyColumn(select, 2, sender);
    CopyColumn(select, 3, recipient);
    if (added != nullptr) *added = static_cast<FileTime>(sqlite3_column_int64(select, 4));
    return true;
  }) ? 1 : 0;
}

int SMSCMessageIdGet(const char* connection, const char* key, char* localId, char* account,
                     char* sender, char* recipient) {
  return SMSCMessageIdGet2(connection, key, localId, account, sender, recipient, nullptr);
}

}  // extern "C"
