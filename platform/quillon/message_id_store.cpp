// The message-identifier store: (connection, SMS centre identifier or modem key) -> the local
// message id, submitting account, sender and recipient, for matching delivery receipts. One
// dated database per connection folder in the tracking folder (message_id_records.cpp).
//
// Subtle: a value longer than a caller's field is cut on the way out, never on the way in, so
// a caller with larger fields (the SQL bridge) reads back what was stored.
#include "platform/quillon/message_id_store.h"

#include <algorithm>
#include <cstring>

#include "platform/files/files.h"
#include "platform/quillon/dated_database.h"
#include "platform/quillon/message_id_records.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

// The connection's folder, empty for a name that cannot be a folder name.
std::string StoreFolder(const char* connection) {
  return DatedStoreFolder(MessageIdTrackingDirectory(), "", connection);
}

// Copies a value into a caller's field of kMessageIdFieldSize bytes (cut, zero-terminated).
void CopyField(const std::string& value, char* out) {
  if (out == nullptr) return;
  const size_t n = std::min<size_t>(value.size(), kMessageIdFieldSize - 1);
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
}

}  // namespace

std::string MessageIdTrackingDirectory() {
  char setting[kQuillonPathSize] = "";
  SMSIniGetProfileString("TOLLAN", "MessageIDTrackingDir", "", setting, sizeof(setting));
  return FolderFromSetting(setting, ProgramDataDirectory(), "SMPPData");
}

unsigned DatedStoreRetainDays() {
  char text[32] = "";
  SMSIniGetProfileString("TOLLAN", "SMPPDataRetainDays", "", text, sizeof(text));
  return RetainDaysFromText(text);
}

void CloseMessageIdStores() { CloseDatedDatabases(); }

MessageIdBacklog& ProgramMessageIdBacklog() {
  static auto* backlog = new MessageIdBacklog("KEPTIDS.DAT", PrivateDataDirectory);  // outlives detached workers at exit
  return *backlog;
}

namespace {

// The records with a key, stamped with the time of the add; false when the connection's
// name cannot name a store.
bool PrepareMessageIds(const char* connection, PendingMessageIds* pending) {
  std::erase_if(pending->records, [](const MessageIdRecord& record) { return record.key.empty(); });
  if (pending->records.empty()) return true;
  pending->folder = StoreFolder(connection);
  if (pending->folder.empty()) return false;
  const FileTime now = GetSystemTimeAsFileTime();
  for (MessageIdRecord& record : pending->records) record.added = now;
  return true;
}

}  // namespace

bool AddMessageIds(const char* connection, std::vector<MessageIdRecord> records) {
  PendingMessageIds pending;
  pending.records = std::move(records);
  if (!PrepareMessageIds(connection, &pending)) return false;
  // Behind records still waiting, or when the store fails them now, the records wait too:
  // a message never counts as sent with its receipt's record dropped.
  ProgramMessageIdBacklog().Add(pending.folder, pending.records);
  return true;
}

PendingMessageIds JournalMessageIds(const char* connection, std::vector<MessageIdRecord> records) {
  PendingMessageIds pending;
  pending.records = std::move(records);
  if (!PrepareMessageIds(connection, &pending) || pending.records.empty()) {
    pending.records.clear();
    return pending;
  }
  pending.journaled = ProgramMessageIdBacklog().Journal(pending.folder, pending.records);
  if (!pending.journaled) {
    ProgramMessageIdBacklog().Add(pending.folder, pending.records);
    pending.records.clear();
  }
  return pending;
}

void AddPendingMessageIds(PendingMessageIds& pending) {
  if (!pending.journaled) return;
  ProgramMessageIdBacklog().AddJournaled(pending.folder, pending.records);
  pending.journaled = false;
  pending.records.clear();
}

ReceiptClaim ClaimConnectionReceipt(const char* connection, std::string_view smscId,
                                    std::string_view status, std::string_view owner) {
  const std::string folder = StoreFolder(connection);
  if (folder.empty() || smscId.empty()) return ReceiptClaim::kFirst;
  return ClaimReceiptRecord(folder, smscId, status, owner);
}

extern "C" {

int SMSCMessageIdAdd(const char* connection, const char* key, const char* localId,
                     const char* account, const char* sender, const char* recipient) {
  if (key == nullptr || *key == '\0') return 0;
  MessageIdRecord record;
  record.key = key;
  record.localId = localId != nullptr ? localId : "";
  record.account = account != nullptr ? account : "";
  record.sender = sender != nullptr ? sender : "";
  record.recipient = recipient != nullptr ? recipient : "";
  std::vector<MessageIdRecord> records;
  records.push_back(std::move(record));
  return AddMessageIds(connection, std::move(records)) ? 1 : 0;
}

int SMSCMessageIdGet2(const char* connection, const char* key, char* localId, char* account,
                      char* sender, char* recipient, FileTime* added) {
  if (key == nullptr || *key == '\0') return 0;
  const std::string folder = StoreFolder(connection);
  if (folder.empty()) return 0;
  MessageIdRecord record;
  if (!ProgramMessageIdBacklog().Find(folder, key, &record) &&
      !FindMessageIdRecord(folder, key, MessageIdSearch::kWithinRetention, DatedStoreRetainDays(),
                           &record)) {
    return 0;
  }
  CopyField(record.localId, localId);
  CopyField(record.account, account);
  CopyField(record.sender, sender);
  CopyField(record.recipient, recipient);
  if (added != nullptr) *added = record.added;
  return 1;
}

int SMSCMessageIdGet(const char* connection, const char* key, char* localId, char* account,
                     char* sender, char* recipient) {
  return SMSCMessageIdGet2(connection, key, localId, account, sender, recipient, nullptr);
}

}  // extern "C"
