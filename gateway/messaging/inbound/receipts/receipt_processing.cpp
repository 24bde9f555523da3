// Receipt threads (see receipt_processing.h): the scan of "*.RCT", the mapping through the
// message-identifier store, and the hand-over to a local user or the 2-way commands.
//
// Subtle: every copy a receipt leaves (".BAD", ".SMS", or the ".in" for the inbound workers)
// is published before the receipt is deleted, and a copy that cannot be written leaves the
// receipt in place for the next scan, so a full disk delays a receipt but never loses it.
#include "gateway/messaging/inbound/receipts/receipt_processing.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/accounting/accounting.h"
#include "foundation/accounting/statistics.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/charset/charset.h"
#include "foundation/files/spool_directories.h"
#include "foundation/log/activity_logs.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/state/thread_frame.h"
#include "gateway/messaging/inbound/inbound_claim.h"
#include "gateway/messaging/inbound/two_way/two_way_message.h"
#include "foundation/upkeep/queue_scan.h"
#include "gateway/messaging/queue/retry_schedule.h"
#include "gateway/messaging/routing/local_users.h"
#include "platform/clock/clock.h"
#include "platform/events/events.h"
#include "platform/files/files.h"
#include "platform/quillon/message_id_store.h"
#include "platform/quillon/postgres_database.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kReceiptProcessingTag = "ThreadProcessInboundReceipts";
constexpr uint32_t kScanPauseMs = 1000;
// An identifier not mapped after this many waits goes on with the identifier it has.
constexpr int32_t kUnmappedWaits = 3;
// Longest identifier given to the second look-up in code page 1252.
constexpr size_t kCodePageLookupMax = 249;
// GSM links deliver "@" of an SMS centre identifier as this code page 1252 octet ("¡").
constexpr unsigned char kGsmAtAsInvertedExclamation = 0xA1;

// How a resolved receipt ended, before the outcome is carried out.
enum class Disposition {
  kComplete,    // delete
  kNotActedOn,  // ".SMS" copy, then delete
  kFailed,      // ".in" copy for the inbound workers, then delete
  kBad,         // ".BAD" copy, then delete
};

template <size_t N>
void SetField(char (&field)[N], std::string_view value) {
  snprintf(field, N, "%.*s", static_cast<int>(value.size()), value.data());
}

struct StoreEntry {
  std::string localId;
  std::string account;
  std::string sender;
  std::string recipient;
};

bool LookUpStore(const char* connection, const std::string& id, StoreEntry* entry) {
  char localId[kMessageIdFieldSize] = "";
  char account[kMessageIdFieldSize] = "";
  char sender[kMessageIdFieldSize] = "";
  char recipient[kMessageIdFieldSize] = "";
  if (SMSCMessageIdGet2(connection, id.c_str(), localId, account, sender, recipient, nullptr) == 0) {
    return false;
  }
  *entry = {localId, account, sender, recipient};
  return true;
}

bool HasHighByte(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// The identifier as the SMS centre most likely issued it: in code page 1252 with every "¡"
// turned back into "@". Empty when it cannot be converted.
std::string WithGsmAtSigns(const std::string& id) {
  char text[kCodePageLookupMax + 1];
  SetField(text, id);
  if (!UTF8ToWindows1252(text, sizeof(text))) return "";
  std::string converted = text;
  for (char& c : converted) {
    if (static_cast<unsigned char>(c) == kGsmAtAsInvertedExclamation) c = '@';
  }
  return converted;
}

// In a receipt text "id:<identifier> sub:...", the identifier replaced by localId.
void ReplaceTextIdentifier(SmsMessageRecord* record, std::string_view localId) {
  std::string data = record->Data;
  if (data.rfind("id:", 0) != 0) return;
  size_t end = 3;
  while (end < data.size() && static_cast<unsigned char>(data[end]) >= '!') ++end;
  data.replace(3, end - 3, localId);
  SetField(record->Data, data);
}

// True while the store may still receive a record it has not got: records of this machine
// wait to be written, or the store server is not reached (another machine's may wait).
bool RecordsMayBeLate() { return ProgramMessageIdBacklog().Waiting() || StoreServerUnreachable(); }

// Maps the receipt's SMS centre identifier to the gateway's message, rewriting the record.
// False while the receipt must wait for its mapping.
bool ResolveReceipt(SmsMessageRecord* record) {
  const std::string id = record->ReceiptMessageId;
  if (id.empty()) return true;
  StoreEntry entry;
  bool found = LookUpStore(record->ModemName, id, &entry);
  if (!found && HasHighByte(id)) {
    const std::string converted = WithGsmAtSigns(id);
    found = !converted.empty() && LookUpStore(record->ModemName, converted, &entry);
  }
  if (!found) {
    WriteDebugLogF(kReceiptProcessingTag, "Receipt message id = %s not in database for %s",
                   EscapeLineValue(id).c_str(), EscapeLineValue(record->ModemName).c_str());
    return record->RetryCount > kUnmappedWaits && !RecordsMayBeLate();
  }
  SetField(record->ReceiptMessageId, entry.localId);
  SetField(record->RouteToLocalUser, entry.account);
  if (!entry.sender.empty()) SetField(record->PhoneNumber, entry.sender);
  if (!entry.recipient.empty()) SetField(record->Sender, entry.recipient);
  ReplaceTextIdentifier(record, entry.localId);
  return true;
}

// The receipt's status as the SMS centre names it: the word after "stat:" in its text, else
// the state its keys give.
std::string ReceiptStatus(const SmsMessageRecord& record) {
  const std::string_view data = record.Data;
  for (size_t at = data.find("stat:"); at != std::string_view::npos; at = data.find("stat:", at + 1)) {
    if (at != 0 && data[at - 1] != ' ') continue;
    const size_t start = at + 5;
    size_t end = start;
    while (end < data.size() && static_cast<unsigned char>(data[end]) > ' ') ++end;
    if (end > start) return std::string(data.substr(start, end - start));
  }
  if ((record.Flags & kSmsFlagReceiptIntransit) != 0) return "intransit";
  if ((record.Flags & kSmsFlagReceiptFailed) != 0) return "failed";
  if ((record.Flags & kSmsFlagReceiptDelivered) != 0) return "delivered";
  return "";
}

// The receipt file's own name, which owns its claim: the same file looked at again (a
// retry, or after a restart) is never taken for a repeat of itself.
std::string ClaimOwnerName(const std::string& relativePath) {
  const size_t slash = relativePath.find_last_of('/');
  return slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
}

// The "SMSIN" accounting call with the SMPP options, validity and service type as in/out
// values. False when the answer refused the receipt.
bool AccountReceipt(SmsMessageRecord* record, std::string_view originalId) {
  if (!GatewayOptionsSnapshot()->accountingExtended) return true;
  std::string recipient = record->PhoneNumber;
  std::string sender = record->Sender;
  std::string smppOptions = record->SMPPOptions;
  std::string validity = record->Validity;
  std::string serviceType = record->ServiceType;
  const AccountingMessage message{.event = "SMSIN",
                                  .account = record->RouteToLocalUser,
                                  .recipient = &recipient,
                                  .sender = &sender,
                                  .binary = record->Binary != 0,
                                  .pid = record->Pid,
                                  .dcs = record->Dcs,
                                  .udh = record->UDH,
                                  .data = record->Data,
                                  .smppOptions = &smppOptions,
                                  .validity = &validity,
                                  .serviceType = &serviceType};
  const AccountingEventReport report{.smscReceiptId = record->ReceiptMessageId,
                                     .originalSmscReceiptId = originalId};
  if (SMSAccountingCallbackForLink(message, report, record->ModemName) != 0) return false;
  SetField(record->SMPPOptions, smppOptions);
  SetField(record->Validity, validity);
  SetField(record->ServiceType, serviceType);
  return true;
}

Disposition RunCommands(ReceiptThreadState* state, SmsMessageRecord* record,
                        TwoWayMessage* message) {
  record->RouteToLocalUser[0] = '\0';
  message->receipt = true;
  message->keepAlive = &state->keepAlive;
  switch (Run2WayCommands(*message)) {
    case TwoWayOutcome::kNotActedOn:
      return Disposition::kNotActedOn;
    case TwoWayOutcome::kActedOn:
      return Disposition::kComplete;
    case TwoWayOutcome::kBad:
      return Disposition::kBad;
    case TwoWayOutcome::kFailed:
    case TwoWayOutcome::kFailedNoAnswer:
      return Disposition::kFailed;
  }
  return Disposition::kFailed;
}

// Writes the copy the outcome asks for. False when it could not be written.
bool WriteOutcomeCopy(Disposition disposition, const SmsMessageRecord& record,
                      const std::string& relativePath) {
  switch (disposition) {
    case Disposition::kComplete:
      return true;
    case Disposition::kBad:
      return WriteLocalUserInboundCopy(record, "~SMSIN::BAD", relativePath);
    case Disposition::kNotActedOn:
      return WriteLocalUserInboundCopy(record, "~SMSIN::SMS", relativePath);
    case Disposition::kFailed:
      // Counted before it appears, as every new inbound file is.
      IncrementStatCounter(SMSINQSIZE);
      if (!WriteLocalUserInboundCopy(record, kInboundPseudoUser, relativePath)) {
        DecrementStatCounter(SMSINQSIZE);
        return false;
      }
      SetEvent(g_Gateway.inboundSmsEvent);
      return true;
  }
  return false;
}

}  // namespace

ReceiptFileResult ProcessInboundReceiptFile(ReceiptThreadState* state,
                                            const std::string& relativePath) {
  ClaimedInboundFile file;
  if (!ClaimInboundFile(relativePath, &file)) return ReceiptFileResult::kSkipped;
  SmsMessageRecord* const record = file.record.get();
  if (record->RetryCount != 0 &&
      !IsTimeElapsed(static_cast<uint32_t>(record->RetryCount), &record->LastRetryTime)) {
    return ReceiptFileResult::kSkipped;
  }
  WriteDebugLogF(kReceiptProcessingTag, "Processing %s...", relativePath.c_str());

  TwoWayMessage message;
  PrepareTwoWayMessage(relativePath, file, &message);
  const std::string originalId = record->ReceiptMessageId;
  if (!ResolveReceipt(record)) {
    // While records may be late the waits stop growing: the receipt is looked at again
    // within a few minutes of their arrival, and given up only after they came.
    uint32_t waits = static_cast<uint32_t>(record->RetryCount) + 1;
    if (RecordsMayBeLate()) waits = std::min<uint32_t>(waits, kUnmappedWaits);
    WriteRetrySection(file.claim.Fd(), waits);
    file.claim.Close();
    return ReceiptFileResult::kWaiting;
  }

  // A receipt the SMS centre delivered again (its answer lost with a link, or sent to
  // another machine) is processed once: a repeat is dropped here, before any line, callback
  // or mailbox copy. While the store cannot say, the receipt waits as for its mapping.
  switch (ClaimConnectionReceipt(record->ModemName, originalId, ReceiptStatus(*record),
                                 ClaimOwnerName(relativePath))) {
    case ReceiptClaim::kFirst:
      break;
    case ReceiptClaim::kRepeat:
      WriteDebugLogF(kReceiptProcessingTag, "Receipt %s of %s already processed, repeat %s dropped",
                     EscapeLineValue(originalId).c_str(), EscapeLineValue(record->ModemName).c_str(),
                     relativePath.c_str());
      DeleteClaimedFile(&file.claim, file.path);
      DecrementStatCounter(SMSRCPTQSIZE);
      return ReceiptFileResult::kCompleted;
    case ReceiptClaim::kUnavailable: {
      const uint32_t waits = std::min<uint32_t>(static_cast<uint32_t>(record->RetryCount) + 1, kUnmappedWaits);
      WriteRetrySection(file.claim.Fd(), waits);
      file.claim.Close();
      return ReceiptFileResult::kWaiting;
    }
  }

  if (!AccountReceipt(record, originalId)) {
    DeleteClaimedFile(&file.claim, file.path);
    DecrementStatCounter(SMSRCPTQSIZE);
    return ReceiptFileResult::kCompleted;
  }
  WriteSMSInLog(record->Sender, record->ModemName, record->PhoneNumber, record->Binary != 0,
                record->Pid, record->Dcs, record->UDH, record->Data, record->ReceiptMessageId,
                originalId.c_str());

  Disposition disposition = Disposition::kComplete;
  std::string user;
  if (FindInboundSMSRoute(record->PhoneNumber, record->ServiceType, record->RouteToLocalUser,
                          &user)) {
    if (!DeliverInboundToLocalUser(*record, user, relativePath, "Duplicating message (d)")) {
      disposition = Disposition::kFailed;
    }
  } else {
    disposition = RunCommands(state, record, &message);
  }

  if (!WriteOutcomeCopy(disposition, *record, relativePath)) {
    WriteDebugLogF(kReceiptProcessingTag, "Processing incomplete %s...", relativePath.c_str());
    file.claim.Close();
    return ReceiptFileResult::kKept;
  }
  WriteDebugLogF(kReceiptProcessingTag, "Processing complete %s...", relativePath.c_str());
  DeleteClaimedFile(&file.claim, file.path);
  DecrementStatCounter(SMSRCPTQSIZE);
  return ReceiptFileResult::kCompleted;
}

unsigned RunReceiptScan(ReceiptThreadState* state) {
  unsigned completed = 0;
  char folder[kQuillonPathSize];
  if (!GetSMSInDirectory(folder)) return 0;
  QueueScanState scan;
  for (int found = QueueScanFirst(&scan, folder, false, "*.RCT");
       found == 1 && GetShutdownFlag() == 0; found = QueueScanNext(&scan)) {
    if (ProcessInboundReceiptFile(state, scan.result) == ReceiptFileResult::kCompleted) {
      ++completed;
    }
  }
  QueueScanClose(&scan);
  return completed;
}

void ThreadProcessInboundReceipts(void*) {
  ThreadFrame frame(kReceiptProcessingTag);
  ReceiptThreadState state;
  while (GetShutdownFlag() == 0) {
    RunReceiptScan(&state);
    // No wake-up event: receipts are rarely urgent, and a pause keeps a folder of waiting
    // receipts from being re-listed in a loop.
    if (GetShutdownFlag() == 0) Sleep(kScanPauseMs);
    CloseTwoWayKeepAliveWhenDead(&state.keepAlive);
  }
  CloseTwoWayKeepAlive(&state.keepAlive);
}
