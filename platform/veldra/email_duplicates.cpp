// Mail fetched from POP3 and IMAP mailboxes: a message seen before (its Message-ID, or its
// sender, date and subject) is a duplicate, as when the server kept a message whose deletion
// failed and offers it again.
//
// Subtle: the test and the record are one transaction, so two download threads given the
// same message at once take it exactly once; a duplicate refreshes its time, so a message
// the server keeps offering stays a duplicate however long that goes on.
#include "platform/quillon/dated_database.h"
#include "platform/veldra/program_calls.h"
#include "platform/veldra/store_common.h"
#include "platform/veldra/veldra.h"

using namespace veldra;

namespace {

constexpr unsigned kKeepDays = 7;

constexpr StoreSchema kSchema{
    "CREATE TABLE IF NOT EXISTS seen(key TEXT PRIMARY KEY, added INTEGER NOT NULL)"
    " WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS seen_added ON seen(added);",
    "CREATE TABLE IF NOT EXISTS seen(key TEXT PRIMARY KEY, added BIGINT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS seen_added ON seen(added);"};
constexpr const char* kSelect = "SELECT 1 FROM seen WHERE key = ?1 AND added >= ?2";
constexpr const char* kInsert =
    "INSERT INTO seen(key, added) VALUES(?1, ?2)"
    " ON CONFLICT(key) DO UPDATE SET added = excluded.added";
constexpr const char* kPurge = "DELETE FROM seen WHERE added < ?1";

}  // namespace

extern "C" int sqlCheckEMailDuplicate(const char* key) {
  UseProgramServices();
  const auto keyText = TextArgument(key, kVeldraKeySize);
  const std::string folder = TrackingFolder();
  if (!keyText || keyText->empty() || folder.empty()) return 0;
  const FileTime now = Now();
  const FileTime cutoff = DaysBefore(now, kKeepDays);
  bool duplicate = false;
  WithStoreDatabase(folder + "EMAILDUP.DB", kSchema, true, [&](DatedDatabase& db) {
    PurgeWhenDue(db, kPurge, cutoff);
    return InWriteTransaction(db, "sqlCheckEMailDuplicate", [&] {
      StoreStatement* select = db.Statement(kSelect);
      StoreStatement* insert = db.Statement(kInsert);
      if (select == nullptr || insert == nullptr) return false;
      select->BindText(1, *keyText);
      select->BindInt(2, static_cast<int64_t>(cutoff));
      const StepResult found = select->Step();
      if (found == StepResult::kError) {
        db.LogError("sqlCheckEMailDuplicate", "Error reading");
        return false;
      }
      const bool seen = found == StepResult::kRow;
      insert->BindText(1, *keyText);
      insert->BindInt(2, static_cast<int64_t>(now));
      if (insert->Step() != StepResult::kDone) {
        db.LogError("sqlCheckEMailDuplicate", "Error storing into");
        return false;
      }
      duplicate = seen;
      return true;
    });
  });
  return duplicate ? 1 : 0;
}
