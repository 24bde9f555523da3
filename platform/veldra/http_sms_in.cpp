// Identifiers of messages taken from HTTP SMS centres' receive polls, per connection, so a
// message a centre offers again after a restart of the link or the program is not taken twice.
//
// Subtle: the file is the tracking folder's HTTPSMSIN.DB, the one file there that the age
// sweep of the tracking folder leaves alone; its rows expire here, 7 days after their last add.
#include "platform/quillon/dated_database.h"
#include "platform/veldra/program_calls.h"
#include "platform/veldra/store_common.h"
#include "platform/veldra/veldra.h"

using namespace veldra;

namespace {

// Both the lookup's limit and the purge use this value, so a row the purge may delete is one the
// lookup already ignores.
constexpr unsigned kHttpSmsInKeepDays = 7;

// The connection compares without regard to case but the id exactly: "Main" with "a1" and "MAIN"
// with "a1" are one row, "a1" and "A1" are two. The PostgreSQL text gets this from CITEXT, which
// needs that extension in the database.
constexpr StoreSchema kHttpSmsInSchema{
    "CREATE TABLE IF NOT EXISTS received(connection TEXT NOT NULL COLLATE NOCASE,"
    " id TEXT NOT NULL, added INTEGER NOT NULL, PRIMARY KEY(connection, id)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS received_added ON received(added);",
    "CREATE TABLE IF NOT EXISTS received(connection CITEXT COLLATE \"C\" NOT NULL,"
    " id TEXT NOT NULL, added BIGINT NOT NULL, PRIMARY KEY(connection, id));"
    "CREATE INDEX IF NOT EXISTS received_added ON received(added);"};
constexpr const char* kHttpSmsInSelect =
    "SELECT added FROM received WHERE connection = ?1 AND id = ?2 AND added >= ?3";
// The connection is written again on a conflict because the key can match in another case; the row
// then shows the latest spelling.
constexpr const char* kHttpSmsInInsert =
    "INSERT INTO received(connection, id, added) VALUES(?1, ?2, ?3) ON CONFLICT(connection, id)"
    " DO UPDATE SET connection = excluded.connection, added = excluded.added";
// Strictly older, against the lookup's "at or after": a row exactly at the limit is kept and still
// found.
constexpr const char* kHttpSmsInPurge = "DELETE FROM received WHERE added < ?1";

std::string HttpSmsInStorePath() {
  const std::string folder = TrackingFolder();
  return folder.empty() ? "" : folder + "HTTPSMSIN.DB";
}

}  // namespace

extern "C" {

// Tells whether an id was recorded for the connection, without recording it; that takes a call of
// sqlHttpSmsInAdd. A read error also gives 0, the same answer as an id not seen.
int sqlHttpSmsInGet(const char* connection, const char* id, uint64_t* received) {
  UseProgramServices();
  const auto connectionText = TextArgument(connection, kVeldraKeySize);
  const auto idText = TextArgument(id, kVeldraKeySize);
  const std::string path = HttpSmsInStorePath();
  if (!connectionText || !idText || idText->empty() || path.empty()) return 0;
  const FileTime cutoff = DaysBefore(Now(), kHttpSmsInKeepDays);
  // Filled inside the callback and passed on only after a find, so the caller's variable stays
  // untouched when 0 is returned.
  FileTime added = 0;
  const bool found = WithStoreDatabase(path, kHttpSmsInSchema, false, [&](DatedDatabase& db) {
    StoreStatement* select = db.Statement(kHttpSmsInSelect);
    if (select == nullptr) return false;
    select->BindText(1, *connectionText);
    select->BindText(2, *idText);
    select->BindInt(3, static_cast<int64_t>(cutoff));
    const StepResult step = select->Step();
    if (step != StepResult::kRow) {
      if (step != StepResult::kDone) db.LogError("sqlHttpSmsInGet", "Error reading");
      return false;
    }
    added = static_cast<FileTime>(select->ColumnInt(0));
    return true;
  });
  if (!found) return 0;
  // The time goes out as the stored FileTime, with no change to local time.
  if (received != nullptr) *received = added;
  return 1;
}

// Adding an id again succeeds and renews its time, so 1 means stored, not that the id was new.
int sqlHttpSmsInAdd(const char* connection, const char* id) {
  UseProgramServices();
  const auto connectionText = TextArgument(connection, kVeldraKeySize);
  const auto idText = TextArgument(id, kVeldraKeySize);
  const std::string path = HttpSmsInStorePath();
  if (!connectionText || !idText || idText->empty() || path.empty()) return 0;
  const FileTime now = Now();
  return WithStoreDatabase(path, kHttpSmsInSchema, true, [&](DatedDatabase& db) {
    // For an add at noon on the 10th the limit is noon on the 3rd: a row from 11:59 that day may
    // go, one from 12:00 stays.
    PurgeWhenDue(db, kHttpSmsInPurge, DaysBefore(now, kHttpSmsInKeepDays));
    StoreStatement* insert = db.Statement(kHttpSmsInInsert);
    if (insert == nullptr) return false;
    insert->BindText(1, *connectionText);
    insert->BindText(2, *idText);
    insert->BindInt(3, static_cast<int64_t>(now));
    if (insert->Step() == StepResult::kDone) return true;
    db.LogError("sqlHttpSmsInAdd", "Error storing into");
    return false;
  }) ? 1 : 0;
}

}  // extern "C"
