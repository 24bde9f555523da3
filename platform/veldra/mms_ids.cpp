// MMS identifiers: messages submitted here (for routing their reports back to the sender or
// VASP), identifiers that peers gave our messages (mapped back to ours), and MM1 submissions
// already taken (so a phone's retry gets the first answer again).
//
// Subtle: the first two are message-identifier stores named "MMSRoute-Local" and
// "MMSRoute-Remote" in the tracking folder, with its dated files and retention; the inbound
// workers yield them by those names after every scan.
#include "platform/quillon/dated_database.h"
#include "platform/veldra/message_ids.h"
#include "platform/veldra/program_calls.h"
#include "platform/veldra/store_common.h"
#include "platform/veldra/veldra.h"

using namespace veldra;

namespace {

constexpr const char* kLocalStore = "MMSRoute-Local";
constexpr const char* kRemoteStore = "MMSRoute-Remote";
constexpr unsigned kTransactionDays = 1;

constexpr StoreSchema kTransactionSchema{
    "CREATE TABLE IF NOT EXISTS transactions(account TEXT NOT NULL COLLATE NOCASE,"
    " fingerprint TEXT NOT NULL, message_id TEXT NOT NULL, added INTEGER NOT NULL,"
    " PRIMARY KEY(account, fingerprint)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS transactions_added ON transactions(added);",
    "CREATE TABLE IF NOT EXISTS transactions(account CITEXT COLLATE \"C\" NOT NULL,"
    " fingerprint TEXT NOT NULL, message_id TEXT NOT NULL, added BIGINT NOT NULL,"
    " PRIMARY KEY(account, fingerprint));"
    "CREATE INDEX IF NOT EXISTS transactions_added ON transactions(added);"};
constexpr const char* kTransactionSelect =
    "SELECT message_id FROM transactions WHERE account = ?1 AND fingerprint = ?2"
    " AND added >= ?3";
constexpr const char* kTransactionInsert =
    "INSERT INTO transactions(account, fingerprint, message_id, added)"
    " VALUES(?1, ?2, ?3, ?4) ON CONFLICT(account, fingerprint) DO UPDATE SET"
    " account = excluded.account, message_id = excluded.message_id, added = excluded.added";
constexpr const char* kTransactionPurge = "DELETE FROM transactions WHERE added < ?1";

bool Find(const char* store, std::string_view key, MessageIdRecord* record) {
  const std::string folder = MessageIdFolder(store);
  return !folder.empty() && !key.empty() &&
         FindMessageId(folder, key, MessageIdSearch::kWithinRetention, record);
}

std::string TransactionStorePath() {
  const std::string folder = TrackingFolder();
  return folder.empty() ? "" : folder + "MMSSENDTRANS.DB";
}

}  // namespace

extern "C" {

int sqlMMSLocalIDAdd(const char* messageId, const char* sender, const char* route) {
  UseProgramServices();
  const auto id = TextArgument(messageId, kVeldraFieldSize);
  const auto senderText = OptionalTextArgument(sender, kVeldraFieldSize);
  const auto routeText = OptionalTextArgument(route, kVeldraFieldSize);
  const std::string folder = MessageIdFolder(kLocalStore);
  if (!id || id->empty() || !senderText || !routeText || folder.empty()) return 0;
  MessageIdRecord record;
  record.key = record.localId = *id;
  record.sender = *senderText;
  record.account = *routeText;
  record.added = Now();
  AddMessageId(folder, record);
  return 1;
}

int sqlMMSLocalIDGet(const char* messageId, char* sender, char* route) {
  UseProgramServices();
  const auto id = TextArgument(messageId, kVeldraFieldSize);
  MessageIdRecord record;
  if (!id || !Find(kLocalStore, *id, &record)) return 0;
  CopyOut(record.sender, sender, kVeldraFieldSize);
  CopyOut(record.account, route, kVeldraFieldSize);
  return 1;
}

int sqlMMSRemoteIDAdd(const char* remoteId, const char* localId) {
  UseProgramServices();
  const auto remote = TextArgument(remoteId, kVeldraFieldSize);
  const auto local = TextArgument(localId, kVeldraFieldSize);
  const std::string folder = MessageIdFolder(kRemoteStore);
  if (!remote || remote->empty() || !local || local->empty() || folder.empty()) return 0;
  MessageIdRecord record;
  record.key = *remote;
  record.localId = *local;
  record.added = Now();
  AddMessageId(folder, record);
  return 1;
}

int sqlMMSRemoteIDGet(char* messageId) {
  UseProgramServices();
  const auto id = TextArgument(messageId, kVeldraFieldSize);
  MessageIdRecord record;
  if (!id || !Find(kRemoteStore, *id, &record)) return 0;
  CopyOut(record.localId, messageId, kVeldraFieldSize);
  return 1;
}

int sqlMMSSendTransIDAdd(const char* account, const char* fingerprint, const char* messageId) {
  UseProgramServices();
  const auto accountText = OptionalTextArgument(account, kVeldraKeySize);
  const auto fingerprintText = TextArgument(fingerprint, kVeldraKeySize);
  const auto messageIdText = TextArgument(messageId, kVeldraFieldSize);
  const std::string path = TransactionStorePath();
  if (!accountText || !fingerprintText || fingerprintText->empty() || !messageIdText ||
      path.empty()) {
    return 0;
  }
  const FileTime now = Now();
  return WithStoreDatabase(path, kTransactionSchema, true, [&](DatedDatabase& db) {
    PurgeWhenDue(db, kTransactionPurge, DaysBefore(now, kTransactionDays));
    StoreStatement* insert = db.Statement(kTransactionInsert);
    if (insert == nullptr) return false;
    insert->BindText(1, *accountText);
    insert->BindText(2, *fingerprintText);
    insert->BindText(3, *messageIdText);
    insert->BindInt(4, static_cast<int64_t>(now));
    if (insert->Step() == StepResult::kDone) return true;
    db.LogError("sqlMMSSendTransIDAdd", "Error storing into");
    return false;
  }) ? 1 : 0;
}

int sqlMMSSendTransIDGet(const char* account, const char* fingerprint, char* messageId) {
  UseProgramServices();
  const auto accountText = OptionalTextArgument(account, kVeldraKeySize);
  const auto fingerprintText = TextArgument(fingerprint, kVeldraKeySize);
  const std::string path = TransactionStorePath();
  if (!accountText || !fingerprintText || fingerprintText->empty() || path.empty()) return 0;
  const FileTime cutoff = DaysBefore(Now(), kTransactionDays);
  return WithStoreDatabase(path, kTransactionSchema, false, [&](DatedDatabase& db) {
    StoreStatement* select = db.Statement(kTransactionSelect);
    if (select == nullptr) return false;
    select->BindText(1, *accountText);
    select->BindText(2, *fingerprintText);
    select->BindInt(3, static_cast<int64_t>(cutoff));
    const StepResult step = select->Step();
    if (step != StepResult::kRow) {
      if (step != StepResult::kDone) db.LogError("sqlMMSSendTransIDGet", "Error reading");
      return false;
    }
    CopyOut(select->ColumnText(0), messageId, kVeldraFieldSize);
    return true;
  }) ? 1 : 0;
}

}  // extern "C"
