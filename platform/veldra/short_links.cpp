// Short links of the relay: "/MZ/" + id stands for a longer path of the relay's web pages.
// The store is URL.DB in the relay's data folder, which the relay's web server never serves.
//
// Subtle: ids are compared exactly (the relay draws them from an alphabet in which "a" and
// "A" are different digits), and an add never replaces: the relay draws another id when one
// is taken, and a replaced link would send an older message's reader to a new page.
#include "platform/quillon/dated_database.h"
#include "platform/veldra/program_calls.h"
#include "platform/veldra/store_common.h"
#include "platform/veldra/veldra.h"

using namespace veldra;

namespace {

constexpr StoreSchema kShortLinksSchema{
    "CREATE TABLE IF NOT EXISTS links(id TEXT PRIMARY KEY, path TEXT NOT NULL,"
    " added INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS links_added ON links(added);",
    "CREATE TABLE IF NOT EXISTS links(id TEXT PRIMARY KEY, path TEXT NOT NULL,"
    " added BIGINT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS links_added ON links(added);"};
constexpr const char* kShortLinksInsert = "INSERT INTO links(id, path, added) VALUES(?1, ?2, ?3)";
constexpr const char* kShortLinksSelect = "SELECT path FROM links WHERE id = ?1";
constexpr const char* kCleanUp = "DELETE FROM links WHERE added < ?1";

std::string ShortLinksStorePath() {
  const std::string folder = RelayDataFolder();
  return folder.empty() ? "" : folder + "URL.DB";
}

}  // namespace

extern "C" {

int sqlShortURLAdd(const char* id, const char* longPath) {
  UseProgramServices();
  const auto idText = TextArgument(id, kVeldraShortIdSize);
  const auto pathText = TextArgument(longPath, kVeldraLongPathSize);
  const std::string path = ShortLinksStorePath();
  if (!idText || idText->empty() || !pathText || pathText->empty() || path.empty()) return 0;
  const FileTime now = Now();
  return WithStoreDatabase(path, kShortLinksSchema, true, [&](DatedDatabase& db) {
    StoreStatement* insert = db.Statement(kShortLinksInsert);
    if (insert == nullptr) return false;
    insert->BindText(1, *idText);
    insert->BindText(2, *pathText);
    insert->BindInt(3, static_cast<int64_t>(now));
    const StepResult step = insert->Step();
    if (step == StepResult::kDone) return true;
    if (step != StepResult::kConstraint) db.LogError("sqlShortURLAdd", "Error storing into");
    return false;
  }) ? 1 : 0;
}

int sqlShortURLGet(const char* id, char* longPath) {
  UseProgramServices();
  const auto idText = TextArgument(id, kVeldraShortIdSize);
  const std::string path = ShortLinksStorePath();
  if (!idText || idText->empty() || path.empty()) return 0;
  const std::string key(*idText);  // the answer may go into the id's own buffer
  std::string found;
  const bool known = WithStoreDatabase(path, kShortLinksSchema, false, [&](DatedDatabase& db) {
    StoreStatement* select = db.Statement(kShortLinksSelect);
    if (select == nullptr) return false;
    select->BindText(1, key);
    const StepResult step = select->Step();
    if (step != StepResult::kRow) {
      if (step != StepResult::kDone) db.LogError("sqlShortURLGet", "Error reading");
      return false;
    }
    found = select->ColumnText(0);
    return true;
  });
  if (!known) return 0;
  CopyOut(found, longPath, kVeldraLongPathSize);
  return 1;
}

void sqlShortURLCleanUp(void) {
  UseProgramServices();
  const std::string path = ShortLinksStorePath();
  if (path.empty()) return;
  const unsigned days = RetainDaysFromText(OrlixSetting("DataRetainDays").c_str());
  const FileTime cutoff = DaysBefore(Now(), days);
  WithStoreDatabase(path, kShortLinksSchema, false, [&](DatedDatabase& db) {
    StoreStatement* cleanUp = db.Statement(kCleanUp);
    if (cleanUp == nullptr) return false;
    cleanUp->BindInt(1, static_cast<int64_t>(cutoff));
    if (cleanUp->Step() == StepResult::kDone) return true;
    db.LogError("sqlShortURLCleanUp", "Error removing old links from");
    return false;
  });
}

}  // extern "C"
