// sqlTestDatabaseOK: SQLite's own integrity check of a database file, on a connection of its
// own that can neither create nor change the file.
//
// Subtle: "damaged" makes the caller rename the file aside and rebuild it from a dump, so only
// what SQLite reports as damage counts; a file that stays locked past the busy timeout is
// answered sound, since rebuilding a healthy database that another program holds could lose
// what the dump did not see.
#include <sqlite3.h>

#include <string>

#include "platform/veldra/program_calls.h"
#include "platform/veldra/store_common.h"
#include "platform/veldra/veldra.h"

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr size_t kPathSize = 4096;

bool Locked(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// 1 sound, 0 damaged.
int CheckDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close_v2(db);
    return 0;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_stmt* check = nullptr;
  int code = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
  if (code == SQLITE_OK) code = sqlite3_step(check);
  bool sound = false;
  std::string reason = sqlite3_errmsg(db);
  if (code == SQLITE_ROW) {
    const unsigned char* first = sqlite3_column_text(check, 0);
    reason = first != nullptr ? reinterpret_cast<const char*>(first) : "";
    sound = reason == "ok" && sqlite3_step(check) == SQLITE_DONE;
  }
  const bool locked = Locked(code);
  if (!sound) {
    veldra::ProgramLog("sqlTestDatabaseOK",
                       path + (locked ? " is locked: " : " is damaged: ") + reason);
  }
  sqlite3_finalize(check);
  sqlite3_close_v2(db);
  return sound || locked ? 1 : 0;
}

}  // namespace

extern "C" int sqlTestDatabaseOK(const char* path) {
  veldra::UseProgramServices();
  const auto text = veldra::TextArgument(path, kPathSize);
  if (!text || text->empty()) return 0;
  return CheckDatabase(std::string(*text));
}
