// The message-identifier store of the bridge: QUILLON's records over QUILLON's files, plus
// batches of adds written in one transaction.
//
// Subtle: a batch is kept per store folder for the whole process, not per thread, so the
// receipt of an id still waiting in a batch is matched (Get looks at the batch first). What
// the store cannot take (a batch's write or a single add) is kept in the bridge's own
// backlog, in memory and beyond its bound in "KEPTSQLIDS.DAT" of the private folder, and
// written when the store answers again: an add is never lost, so it always answers success.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/quillon/dated_database.h"
#include "platform/quillon/message_id_backlog.h"
#include "platform/quillon/message_id_records.h"
#include "platform/veldra/message_ids.h"
#include "platform/veldra/program_calls.h"
#include "platform/veldra/store_common.h"
#include "platform/veldra/veldra.h"

namespace veldra {
namespace {

constexpr size_t kBatchWriteCount = 1000;

struct Batch {
  std::mutex lock;
  bool open = false;
  std::vector<MessageIdRecord> pending;  // oldest first
};

struct Batches {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<Batch>> byFolder;
};

Batches& AllBatches() {
  static auto* batches = new Batches;  // outlives workers still running at exit
  return *batches;
}

// The records the bridge's stores could not take yet.
MessageIdBacklog& Kept() {
  static auto* backlog = new MessageIdBacklog("KEPTSQLIDS.DAT", ProgramPrivateFolder);
  return *backlog;
}

std::shared_ptr<Batch> FindBatch(const std::string& folder, bool create) {
  Batches& batches = AllBatches();
  std::lock_guard<std::mutex> hold(batches.lock);
  auto it = batches.byFolder.find(folder);
  if (it != batches.byFolder.end()) return it->second;
  if (!create) return nullptr;
  auto batch = std::make_shared<Batch>();
  batches.byFolder.emplace(folder, batch);
  return batch;
}

// Hands the pending entries to the store, which keeps what it cannot take (caller holds the
// batch lock).
void WritePending(const std::string& folder, Batch& batch) {
  Kept().Add(folder, batch.pending);
  batch.pending.clear();
}

std::optional<MessageIdRecord> MakeRecord(const char* key, const char* localId,
                                          const char* account, const char* sender,
                                          const char* recipient) {
  const auto keyText = TextArgument(key, kVeldraFieldSize);
  const auto localText = OptionalTextArgument(localId, kVeldraFieldSize);
  const auto accountText = OptionalTextArgument(account, kVeldraFieldSize);
  const auto senderText = OptionalTextArgument(sender, kVeldraFieldSize);
  const auto recipientText = OptionalTextArgument(recipient, kVeldraFieldSize);
  if (!keyText || keyText->empty() || !localText || !accountText || !senderText ||
      !recipientText) {
    return std::nullopt;
  }
  MessageIdRecord record;
  record.key = *keyText;
  record.localId = *localText;
  record.account = *accountText;
  record.sender = *senderText;
  record.recipient = *recipientText;
  record.added = Now();
  return record;
}

void CopyRecord(const MessageIdRecord& record, char* localId, char* account, char* sender,
                char* recipient, uint64_t* added) {
  CopyOut(record.localId, localId, kVeldraFieldSize);
  CopyOut(record.account, account, kVeldraFieldSize);
  CopyOut(record.sender, sender, kVeldraFieldSize);
  CopyOut(record.recipient, recipient, kVeldraFieldSize);
  if (added != nullptr) *added = record.added;
}

}  // namespace

std::string MessageIdFolder(const char* connection) {
  if (!TextArgument(connection, kVeldraFieldSize)) return "";
  const std::string tracking = TrackingFolder();
  if (tracking.empty()) return "";
  return DatedStoreFolder(tracking, "", connection);
}

void AddMessageId(const std::string& folder, const MessageIdRecord& record) {
  if (std::shared_ptr<Batch> batch = FindBatch(folder, false)) {
    std::lock_guard<std::mutex> hold(batch->lock);
    if (batch->open) {
      batch->pending.push_back(record);
      if (batch->pending.size() >= kBatchWriteCount) WritePending(folder, *batch);
      return;
    }
  }
  Kept().Add(folder, {&record, 1});
}

bool FindMessageId(const std::string& folder, std::string_view key, MessageIdSearch search,
                   MessageIdRecord* out) {
  if (std::shared_ptr<Batch> batch = FindBatch(folder, false)) {
    std::lock_guard<std::mutex> hold(batch->lock);
    // The newest pending add of the key is the one a later add replaced the others with.
    auto found = std::find_if(batch->pending.rbegin(), batch->pending.rend(),
                              [&](const MessageIdRecord& record) { return record.key == key; });
    if (found != batch->pending.rend()) {
      *out = *found;
      return true;
    }
  }
  if (Kept().Find(folder, key, out)) return true;
  return FindMessageIdRecord(folder, key, search, TrackingRetainDays(), out);
}

void YieldMessageIdStore(const std::string& folder) {
  if (std::shared_ptr<Batch> batch = FindBatch(folder, false)) {
    std::lock_guard<std::mutex> hold(batch->lock);
    WritePending(folder, *batch);
  }
  Kept().WriteKept();
  CloseDatedDatabasesIn(folder);
}

void CloseMessageIdStores() {
  std::vector<std::pair<std::string, std::shared_ptr<Batch>>> batches;
  {
    Batches& all = AllBatches();
    std::lock_guard<std::mutex> hold(all.lock);
    batches.assign(all.byFolder.begin(), all.byFolder.end());
  }
  for (auto& [folder, batch] : batches) {
    std::lock_guard<std::mutex> hold(batch->lock);
    WritePending(folder, *batch);
  }
  // The program stops: one more try, then the private folder's file keeps what is left for
  // the next start.
  Kept().WriteKept();
  Kept().Save();
  CloseDatedDatabases();
}

}  // namespace veldra

using namespace veldra;

extern "C" {

int sqlSMSCMessageIdAdd(const char* connection, const char* key, const char* localId,
                        const char* account, const char* sender, const char* recipient) {
  UseProgramServices();
  const std::string folder = MessageIdFolder(connection);
  const auto record = MakeRecord(key, localId, account, sender, recipient);
  if (folder.empty() || !record) return 0;
  AddMessageId(folder, *record);
  return 1;
}

static int GetMessageId(MessageIdSearch search, const char* connection, const char* key,
                        char* localId, char* account, char* sender, char* recipient,
                        uint64_t* added) {
  UseProgramServices();
  const std::string folder = MessageIdFolder(connection);
  const auto keyText = TextArgument(key, kVeldraFieldSize);
  if (folder.empty() || !keyText || keyText->empty()) return 0;
  MessageIdRecord record;
  if (!FindMessageId(folder, *keyText, search, &record)) return 0;
  CopyRecord(record, localId, account, sender, recipient, added);
  return 1;
}

int sqlSMSCMessageIdGet2(const char* connection, const char* key, char* localId, char* account,
                         char* sender, char* recipient, uint64_t* added) {
  return GetMessageId(MessageIdSearch::kWithinRetention, connection, key, localId, account,
                      sender, recipient, added);
}

int sqlSMSCMessageIdGetQuick(const char* connection, const char* key, char* localId,
                             char* account, char* sender, char* recipient, uint64_t* added) {
  return GetMessageId(MessageIdSearch::kTodayOnly, connection, key, localId, account, sender,
                      recipient, added);
}

int sqlSMSCMessageIdAddBegin(const char* connection) {
  UseProgramServices();
  const std::string folder = MessageIdFolder(connection);
  if (folder.empty()) return 0;
  std::shared_ptr<Batch> batch = FindBatch(folder, true);
  std::lock_guard<std::mutex> hold(batch->lock);
  batch->open = true;
  return 1;
}

int sqlSMSCMessageIdAddEnd(const char* connection) {
  UseProgramServices();
  const std::string folder = MessageIdFolder(connection);
  if (folder.empty()) return 0;
  std::shared_ptr<Batch> batch = FindBatch(folder, false);
  if (batch == nullptr) return 1;
  std::lock_guard<std::mutex> hold(batch->lock);
  batch->open = false;
  WritePending(folder, *batch);
  return 1;
}

void sqlSMSCMessageIdYield(const char* connection) {
  UseProgramServices();
  const std::string folder = MessageIdFolder(connection);
  if (!folder.empty()) YieldMessageIdStore(folder);
}

void sqlSMSCMessageIdCloseAll(void) {
  UseProgramServices();
  CloseMessageIdStores();
}

}  // extern "C"
