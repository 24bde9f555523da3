// Segment references of the SMPP server: the segments of one long message from a client
// (account, recipient, the client's reference and segment count) all go out under one
// reference of the gateway's own, recorded at the first segment and kept for a day.
//
// Subtle: clients' references are 8 bits and repeat after 256 messages, so a group remembers
// which segment numbers it has served; a number it has seen already begins a new message
// under a reused reference, which must not join the old group.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/quillon/dated_database.h"
#include "platform/veldra/program_calls.h"
#include "platform/veldra/store_common.h"
#include "platform/veldra/veldra.h"

using namespace veldra;

namespace {

constexpr unsigned kGroupDays = 1;
constexpr unsigned kMaxSegmentNumber = 255;
using SegmentsSeen = std::array<unsigned char, (kMaxSegmentNumber + 1) / 8>;

constexpr StoreSchema kSegmentReferencesSchema{
    "CREATE TABLE IF NOT EXISTS groups(account TEXT NOT NULL COLLATE NOCASE,"
    " recipient TEXT NOT NULL, reference INTEGER NOT NULL, count INTEGER NOT NULL,"
    " new_reference INTEGER NOT NULL, segments BLOB NOT NULL, added INTEGER NOT NULL,"
    " PRIMARY KEY(account, recipient, reference, count)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS groups_added ON groups(added);",
    "CREATE TABLE IF NOT EXISTS groups(account CITEXT COLLATE \"C\" NOT NULL,"
    " recipient TEXT NOT NULL, reference BIGINT NOT NULL, count BIGINT NOT NULL,"
    " new_reference BIGINT NOT NULL, segments BYTEA NOT NULL, added BIGINT NOT NULL,"
    " PRIMARY KEY(account, recipient, reference, count));"
    "CREATE INDEX IF NOT EXISTS groups_added ON groups(added);"};
constexpr const char* kSegmentReferencesSelect =
    "SELECT new_reference, segments FROM groups WHERE account = ?1 AND recipient = ?2"
    " AND reference = ?3 AND count = ?4 AND added >= ?5";
constexpr const char* kMark =
    "UPDATE groups SET segments = ?5 WHERE account = ?1 AND recipient = ?2 AND reference = ?3"
    " AND count = ?4";
constexpr const char* kSegmentReferencesInsert =
    "INSERT INTO groups(account, recipient, reference, count, new_reference, segments, added)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(account, recipient, reference, count)"
    " DO UPDATE SET account = excluded.account, new_reference = excluded.new_reference,"
    " segments = excluded.segments, added = excluded.added";
constexpr const char* kSegmentReferencesPurge = "DELETE FROM groups WHERE added < ?1";

struct Group {
  std::string_view account;
  std::string_view recipient;
  unsigned reference = 0;
  unsigned count = 0;
  unsigned number = 0;
};

bool Valid(const char* account, const char* recipient, unsigned reference, unsigned count,
           unsigned number, Group* group) {
  const auto accountText = OptionalTextArgument(account, kVeldraKeySize);
  const auto recipientText = TextArgument(recipient, kVeldraKeySize);
  if (!accountText || !recipientText || count == 0 || count > kMaxSegmentNumber ||
      number > kMaxSegmentNumber || reference > 0xFFFF) {
    return false;
  }
  *group = {*accountText, *recipientText, reference, count, number};
  return true;
}

std::string SegmentReferencesStorePath() {
  const std::string folder = TrackingFolder();
  return folder.empty() ? "" : folder + "SARID.DB";
}

void BindGroup(StoreStatement* statement, const Group& group) {
  statement->BindText(1, group.account);
  statement->BindText(2, group.recipient);
  statement->BindInt(3, group.reference);
  statement->BindInt(4, group.count);
}

void Mark(SegmentsSeen* seen, unsigned number) {
  (*seen)[number / 8] = static_cast<unsigned char>((*seen)[number / 8] | (1u << (number % 8)));
}

bool Seen(const SegmentsSeen& seen, unsigned number) {
  return (seen[number / 8] & (1u << (number % 8))) != 0;
}

}  // namespace

extern "C" {

int sqlSARIDGet(const char* account, const char* recipient, unsigned reference, unsigned count,
                unsigned number, unsigned* newReference) {
  UseProgramServices();
  Group group;
  const std::string path = SegmentReferencesStorePath();
  if (newReference == nullptr || path.empty() ||
      !Valid(account, recipient, reference, count, number, &group)) {
    return 0;
  }
  const FileTime cutoff = DaysBefore(Now(), kGroupDays);
  unsigned found = 0;
  const bool known = WithStoreDatabase(path, kSegmentReferencesSchema, false, [&](DatedDatabase& db) {
    return InWriteTransaction(db, "sqlSARIDGet", [&] {
      StoreStatement* select = db.Statement(kSegmentReferencesSelect);
      if (select == nullptr) return false;
      BindGroup(select, group);
      select->BindInt(5, static_cast<int64_t>(cutoff));
      const StepResult step = select->Step();
      if (step != StepResult::kRow) {
        if (step != StepResult::kDone) db.LogError("sqlSARIDGet", "Error reading");
        return false;
      }
      SegmentsSeen seen{};
      const std::string_view blob = select->ColumnBlob(1);
      if (!blob.empty()) std::memcpy(seen.data(), blob.data(), std::min(blob.size(), seen.size()));
      found = static_cast<unsigned>(select->ColumnInt(0));
      if (Seen(seen, group.number)) return false;
      Mark(&seen, group.number);
      StoreStatement* mark = db.Statement(kMark);
      if (mark == nullptr) return false;
      BindGroup(mark, group);
      mark->BindBlob(5, seen.data(), seen.size());
      if (mark->Step() == StepResult::kDone) return true;
      db.LogError("sqlSARIDGet", "Error storing into");
      return false;
    });
  });
  if (!known) return 0;
  *newReference = found;
  return 1;
}

int sqlSARIDAdd(const char* account, const char* recipient, unsigned reference, unsigned count,
                unsigned number, unsigned newReference) {
  UseProgramServices();
  Group group;
  const std::string path = SegmentReferencesStorePath();
  if (path.empty() || !Valid(account, recipient, reference, count, number, &group)) return 0;
  const FileTime now = Now();
  return WithStoreDatabase(path, kSegmentReferencesSchema, true, [&](DatedDatabase& db) {
    PurgeWhenDue(db, kSegmentReferencesPurge, DaysBefore(now, kGroupDays));
    StoreStatement* insert = db.Statement(kSegmentReferencesInsert);
    if (insert == nullptr) return false;
    BindGroup(insert, group);
    SegmentsSeen seen{};
    Mark(&seen, group.number);
    insert->BindInt(5, newReference);
    insert->BindBlob(6, seen.data(), seen.size());
    insert->BindInt(7, static_cast<int64_t>(now));
    if (insert->Step() == StepResult::kDone) return true;
    db.LogError("sqlSARIDAdd", "Error storing into");
    return false;
  }) ? 1 : 0;
}

}  // extern "C"
