// E-mail reply tracking: the relay sends mail on to a phone from a sender number of its pool
// and records (sender number, phone number) -> the mail; a reply from the phone to that
// number finds the address to answer, and the relay's pool allocation compares the times of
// recording to reuse the number used longest ago.
//
// Subtle: the time given back is the local time of the add, as a 16-byte record written byte
// by byte, since callers pass a plain byte area that need not be aligned for it.
#include <cstring>

#include "platform/quillon/dated_database.h"
#include "platform/veldra/program_calls.h"
#include "platform/veldra/store_common.h"
#include "platform/veldra/veldra.h"

using namespace veldra;

namespace {

// The first text is for SQLite, the second for PostgreSQL; a change to one has to be made in both.
// The primary key allows one row for a sender and phone pair, so a pair leads back to a single
// mail. The index on added lets the purge find old rows without reading the whole table.
constexpr StoreSchema kEmailTrackingSchema{
    "CREATE TABLE IF NOT EXISTS tracked(sender TEXT NOT NULL, phone TEXT NOT NULL,"
    " email TEXT NOT NULL, subject TEXT NOT NULL, message_id TEXT NOT NULL,"
    " refs TEXT NOT NULL, added INTEGER NOT NULL, PRIMARY KEY(sender, phone)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS tracked_added ON tracked(added);",
    "CREATE TABLE IF NOT EXISTS tracked(sender TEXT NOT NULL, phone TEXT NOT NULL,"
    " email TEXT NOT NULL, subject TEXT NOT NULL, message_id TEXT NOT NULL,"
    " refs TEXT NOT NULL, added BIGINT NOT NULL, PRIMARY KEY(sender, phone));"
    "CREATE INDEX IF NOT EXISTS tracked_added ON tracked(added);"};
// The age test is needed besides the purge, as an expired row can still be in the table when a
// reply comes. The column order is the one Get reads by position, 0 to 4.
constexpr const char* kEmailTrackingSelect =
    "SELECT email, subject, message_id, refs, added FROM tracked"
    " WHERE sender = ?1 AND phone = ?2 AND added >= ?3";
// A second mail from the same sender number to the same phone overwrites every field of the first,
// so a reply goes to the later mail's address and the time of recording moves forward.
constexpr const char* kEmailTrackingInsert =
    "INSERT INTO tracked(sender, phone, email, subject, message_id, refs, added)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(sender, phone) DO UPDATE SET"
    " email = excluded.email, subject = excluded.subject, message_id = excluded.message_id,"
    " refs = excluded.refs, added = excluded.added";
constexpr const char* kEmailTrackingPurge = "DELETE FROM tracked WHERE added < ?1";

// Get copies sizeof(LocalTime) bytes into an untyped area, so a larger record would write past the
// caller's 16 bytes.
static_assert(sizeof(LocalTime) == 16, "callers pass a 16-byte area for the time");

// The file name is joined on directly, so the folder text has to end with its separator. An empty
// result means there is no tracking folder, and both entry points then answer 0.
std::string StorePath() {
  const std::string folder = TrackingFolder();
  return folder.empty() ? "" : folder + "EMAILTRACK.DB";
}

}  // namespace

extern "C" {

// Records or replaces the mail of a pair. Returns 1 once the row is stored; 0 covers an argument
// that was refused, no tracking folder and a database error alike.
int sqlSMSEMailTrackAdd(const char* senderNumber, const char* phoneNumber, const char* email,
                        const char* subject, const char* messageId, const char* references) {
  UseProgramServices();
  const auto senderText = TextArgument(senderNumber, kVeldraKeySize);
  const auto phoneText = TextArgument(phoneNumber, kVeldraKeySize);
  const auto emailText = TextArgument(email, kVeldraEMailFieldSize);
  const auto subjectText = OptionalTextArgument(subject, kVeldraEMailFieldSize);
  const auto messageIdText = OptionalTextArgument(messageId, kVeldraEMailFieldSize);
  const auto referencesText = OptionalTextArgument(references, kVeldraReferencesSize);
  const std::string path = StorePath();
  // An empty phone number is refused, while an empty sender number is let through and becomes a
  // key like any other.
  if (!senderText || !phoneText || phoneText->empty() || !emailText || !subjectText ||
      !messageIdText || !referencesText || path.empty()) {
    return 0;
  }
  // One reading of the clock gives both the row's time and the purge limit, so the new row can't
  // fall behind the limit it is stored under.
  const FileTime now = Now();
  return WithStoreDatabase(path, kEmailTrackingSchema, true, [&](DatedDatabase& db) {
    PurgeWhenDue(db, kEmailTrackingPurge, DaysBefore(now, TrackingRetainDays()));
    StoreStatement* insert = db.Statement(kEmailTrackingInsert);
    if (insert == nullptr) return false;
    insert->BindText(1, *senderText);
    insert->BindText(2, *phoneText);
    insert->BindText(3, *emailText);
    insert->BindText(4, *subjectText);
    insert->BindText(5, *messageIdText);
    insert->BindText(6, *referencesText);
    insert->BindInt(7, static_cast<int64_t>(now));
    if (insert->Step() == StepResult::kDone) return true;
    db.LogError("sqlSMSEMailTrackAdd", "Error storing into");
    return false;
  }) ? 1 : 0;
}

// Looks up the mail of a pair and changes no row, so reading doesn't extend its life. The output
// areas are filled only when 1 is returned.
int sqlSMSEMailTrackGet(const char* senderNumber, const char* phoneNumber, char* email,
                        char* subject, char* messageId, char* references, void* recorded) {
  UseProgramServices();
  const auto senderText = TextArgument(senderNumber, kVeldraKeySize);
  const auto phoneText = TextArgument(phoneNumber, kVeldraKeySize);
  const std::string path = StorePath();
  if (!senderText || !phoneText || phoneText->empty() || path.empty()) return 0;
  // The limit comes from the present retention setting, not one stored with the row: with 10 days
  // set, a row added 12 days ago is not found, even if it was recorded under a longer setting.
  const FileTime cutoff = DaysBefore(Now(), TrackingRetainDays());
  return WithStoreDatabase(path, kEmailTrackingSchema, false, [&](DatedDatabase& db) {
    StoreStatement* select = db.Statement(kEmailTrackingSelect);
    if (select == nullptr) return false;
    select->BindText(1, *senderText);
    select->BindText(2, *phoneText);
    select->BindInt(3, static_cast<int64_t>(cutoff));
    const StepResult step = select->Step();
    // kDone here means no row matched, the normal case for an unknown or expired pair, so only
    // other results are logged. The caller gets 0 either way.
    if (step != StepResult::kRow) {
      if (step != StepResult::kDone) db.LogError("sqlSMSEMailTrackGet", "Error reading");
      return false;
    }
    // These limits are the ones Add checks its arguments against, so the caller's areas have to be
    // of these sizes: references has its own, the other three share one.
    CopyOut(select->ColumnText(0), email, kVeldraEMailFieldSize);
    CopyOut(select->ColumnText(1), subject, kVeldraEMailFieldSize);
    CopyOut(select->ColumnText(2), messageId, kVeldraEMailFieldSize);
    CopyOut(select->ColumnText(3), references, kVeldraReferencesSize);
    // The row holds a FileTime, which is turned into local time only here; a caller with no use
    // for it passes null.
    if (recorded != nullptr) {
      LocalTime local;
      FileTimeToLocalTime(static_cast<FileTime>(select->ColumnInt(4)), &local);
      std::memcpy(recorded, &local, sizeof(local));
    }
    return true;
  }) ? 1 : 0;
}

}  // extern "C"
