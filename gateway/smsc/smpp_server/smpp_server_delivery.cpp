// Delivery of an account's mailbox to its bound SMPP client: one file at a time, or through
// the delivery window, and what each status from the client makes of the file.
//
// Subtle: a file is claimed before it is loaded and stays claimed until its outcome (in the
// window, until its entry completes), so a second connection of the same account never
// delivers it twice; and an entry is taken out of its queue under the lock before its file
// work starts, so a completion runs once even with several connections completing at once.
#include <mutex>
#include <new>

#include "foundation/accounting/user_state.h"
#include "foundation/base/debug_log.h"
#include "foundation/files/file_names.h"
#include "foundation/http/socket/socket_activity.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/state/gateway_state.h"
#include "gateway/messaging/file/message_file.h"
#include "foundation/upkeep/queue_scan.h"
#include "gateway/messaging/queue/retry_schedule.h"
#include "gateway/smsc/frame/queue_pass.h"
#include "gateway/smsc/smpp_server/smpp_server_internal.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr size_t kOptionsTextMax = 749;
constexpr uint32_t kStatusThrottled = 0x58;
constexpr uint32_t kStatusQueueFull = 0x14;
constexpr const char* kConnectionTag = "ThreadProcessSMPPConnection";

std::mutex g_asyncQueuesLock;

bool SmppServerDeliveryStopping() { return GetShutdownFlag() != 0; }

void AppendOption(std::string* text, std::string_view item) {
  if (item.empty()) return;
  if (!text->empty()) text->append("; ");
  text->append(item);
}

// The retry outcome on the claimed file: its retry section rewritten, then closed.
void KeepForRetry(SharedFile& file, const std::string& path, int32_t retryCount) {
  if (!WriteRetrySection(file.Fd(), static_cast<uint32_t>(retryCount) + 1)) {
    WriteDebugLogF(kConnectionTag, "Error %d writing the retry state of %s", errno, path.c_str());
  }
  file.Close();
}

// The message's flags word as the engine takes it: the request and receipt bits.
unsigned DeliveryFlags(const SmsMessageRecord& message) {
  return message.Flags & (kSmsFlagReplyRequested | kSmsFlagReceiptRequested | kSmsFlagIsReceipt |
                          kSmsFlagReceiptDelivered | kSmsFlagReceiptIntransit |
                          kSmsFlagReceiptFailed | kSmsFlagNonDelReceiptRequested);
}

// The retry and delete rules of a loaded mailbox file, before it is offered.
enum class Offer { kSend, kLeave, kDelete };
Offer JudgeMailboxFile(const SmsMessageRecord& message) {
  if (static_cast<uint32_t>(message.RetryCount) > GetRetryMaxAttempts("SMPP")) {
    return Offer::kDelete;
  }
  if (message.RetryCount != 0 &&
      !IsRetryDelayElapsed(message.RetryCount, &message.LastRetryTime, nullptr)) {
    return Offer::kLeave;
  }
  if (message.PhoneNumber[0] == '\0') return Offer::kDelete;
  return Offer::kSend;
}

// After a retry outcome the pass goes on only while the client is still there.
bool RetryOutcome(SmppServerConnection& connection, SharedFile& file, const std::string& path,
                  int32_t retryCount) {
  KeepForRetry(file, path, retryCount);
  return IsSocketConnected(connection.socket);
}

// The window's hand-over of one claimed file. False as for DeliverMailboxFile.
bool DeliverThroughWindow(SmppServerConnection& connection, SharedFile& file,
                          const std::string& path, const SmsMessageRecord& message,
                          const char* messageId, const std::string& options) {
  std::unique_ptr<SmppServerAsyncEntry> entry(new (std::nothrow) SmppServerAsyncEntry);
  if (!entry) return false;  // the caller delivers without the window
  while (!SmppServerDeliveryStopping() && connection.endFlag == 0 &&
         SmppServerAsyncQDepth(connection.queue) >= connection.windowSize) {
    connection.engine.yield(connection.socket, connection.tls, 0, connection.systemId.c_str(),
                            &connection.endFlag);
    CheckSmppServerAsyncQ(connection.queue, 2);
    if (connection.engine.checkLinkStatus(connection.socket, connection.tls,
                                          connection.systemId.c_str()) == 0) {
      connection.endFlag = 1;
    }
  }
  if (connection.endFlag != 0) return RetryOutcome(connection, file, path, message.RetryCount);
  entry->socket = connection.socket;
  entry->path = path;
  entry->retryCount = message.RetryCount;
  entry->account = connection.account;
  const int sent = connection.engine.submitMessageNew(
      connection.socket, connection.tls, connection.systemId.c_str(), message.Sender,
      message.PhoneNumber, message.Pid, message.Dcs, message.UDH, message.Data,
      DeliveryFlags(message), message.Binary != 0 ? 1 : 0, message.ReceiptMessageId,
      messageId, options.c_str(), &entry->slot);
  if (sent != 0) return RetryOutcome(connection, file, path, message.RetryCount);
  entry->file = std::move(file);
  SMPPServerAsyncQ(connection.queue, std::move(entry));
  return true;
}

}  // namespace

std::string SmppDeliveryOptionsText(const SmsMessageRecord& message) {
  std::string text;
  AppendOption(&text, message.SMPPOptions);
  if (message.ServiceType[0] != '\0') {
    AppendOption(&text, std::string("ServiceType=") + message.ServiceType);
  }
  if (message.ModemName[0] != '\0') {
    const char* route = message.RouteName[0] != '\0' ? message.RouteName : message.ModemName;
    AppendOption(&text, std::string("SMSCRouteInfo=") + route);
    AppendOption(&text, std::string("ModemName=") + message.ModemName);
  }
  if (text.size() > kOptionsTextMax) text.resize(kOptionsTextMax);
  return text;
}

DeliveryFate ApplyDeliveryStatus(uint32_t status, SharedFile& file, const std::string& path,
                                 int32_t retryCount, int socket, UserState* account,
                                 const char* tag) {
  if (status == 0) {
    DeleteClaimedQueueFile(file, path);
    TouchSocketActivity(socket);
    if (account != nullptr) account->messageCounter.fetch_add(1);
    return DeliveryFate::kDeleted;
  }
  // Nothing was sent: the message cannot be coded for this client. A retry, until its
  // retries run out, without ending a connection that is working.
  const bool notSent = status == static_cast<uint32_t>(kSmppCannotEncode);
  if (status == kStatusThrottled || status == kStatusQueueFull || notSent) {
    KeepForRetry(file, path, retryCount);
    return DeliveryFate::kRetry;
  }
  if (status >= kSmppNoAnswerFloor) {
    KeepForRetry(file, path, retryCount);
    FlagSocketActivity(socket);
    WriteDebugLog(tag, "SMPP Client failed to respond, terminating connection");
    return DeliveryFate::kRetry;
  }
  DeleteClaimedQueueFile(file, path);
  return DeliveryFate::kDeleted;
}

void SMPPServerAsyncQ(SmppServerAsyncQueue& queue, std::unique_ptr<SmppServerAsyncEntry> entry) {
  unsigned depth = 0;
  {
    std::lock_guard<std::mutex> hold(g_asyncQueuesLock);
    queue.entries.push_back(std::move(entry));
    depth = ++queue.depth;
  }
  WriteDebugLogF("SMPPServerAsyncQ", "Depth %u", depth);
}

unsigned CheckSmppServerAsyncQ(SmppServerAsyncQueue& queue, unsigned limit) {
  unsigned completed = 0;
  while (completed <= limit) {
    std::unique_ptr<SmppServerAsyncEntry> entry;
    unsigned depth = 0;
    {
      std::lock_guard<std::mutex> hold(g_asyncQueuesLock);
      for (auto it = queue.entries.begin(); it != queue.entries.end(); ++it) {
        if ((*it)->slot.completed.load(std::memory_order_acquire) != 0) {
          entry = std::move(*it);
          queue.entries.erase(it);
          if (queue.depth > 0) --queue.depth;
          depth = queue.depth;
          break;
        }
      }
    }
    if (!entry) break;
    WriteDebugLogF("CheckSmppServerAsyncQ", "Depth %u", depth);
    ApplyDeliveryStatus(static_cast<uint32_t>(entry->slot.result), entry->file, entry->path,
                        entry->retryCount, entry->socket, entry->account,
                        "CheckSmppServerAsyncQ");
    ++completed;
  }
  return completed;
}

void CancelSmppServerAsyncQ(SmppServerAsyncQueue& queue) {
  std::lock_guard<std::mutex> hold(g_asyncQueuesLock);
  for (const auto& entry : queue.entries) entry->slot.cancel.store(1, std::memory_order_release);
}

unsigned SmppServerAsyncQDepth(SmppServerAsyncQueue& queue) {
  std::lock_guard<std::mutex> hold(g_asyncQueuesLock);
  return queue.depth;
}

bool DeliverMailboxFile(SmppServerConnection& connection, const std::string& path) {
  SharedFile file;
  if (ClaimFile(path, &file) != FileStatus::kOk) return true;  // taken on a later pass
  SmsMessageRecord message;
  LoadSMSMessage(file.Fd(), &message);
  if (message.Sender[0] != '\0' && message.PhoneNumber[0] == '\0') {
    message.PhoneNumber[0] = '1';
    message.PhoneNumber[1] = '\0';
  }
  switch (JudgeMailboxFile(message)) {
    case Offer::kLeave:
      return true;
    case Offer::kDelete:
      DeleteClaimedQueueFile(file, path);
      return true;
    case Offer::kSend:
      break;
  }
  const std::string options = SmppDeliveryOptionsText(message);
  std::vector<char> messageId(path.size() + 1);
  GetBaseFileName(path.c_str(), messageId.data());

  if (connection.windowSize != 0 && connection.engine.submitMessageNew != nullptr) {
    const bool goOn = DeliverThroughWindow(connection, file, path, message, messageId.data(), options);
    if (!file.IsOpen()) return goOn;  // handed over, or its outcome is written
    // No entry could be had: delivered as without the window.
  }
  const int status = connection.engine.submitMessage(
      connection.socket, connection.tls, connection.systemId.c_str(), message.Sender,
      message.PhoneNumber, message.Pid, message.Dcs, message.UDH, message.Data,
      DeliveryFlags(message), message.Binary != 0 ? 1 : 0, message.ReceiptMessageId,
      messageId.data(), options.c_str());
  const DeliveryFate fate =
      ApplyDeliveryStatus(static_cast<uint32_t>(status), file, path, message.RetryCount,
                          connection.socket, connection.account, kConnectionTag);
  return fate != DeliveryFate::kRetry || IsSocketConnected(connection.socket);
}

bool DeliverMailboxPass(SmppServerConnection& connection, const std::string& folder) {
  QueueScanState scan;
  const bool window = connection.windowSize != 0;
  bool goOn = true;
  for (int found = QueueScanFirst(&scan, folder.c_str(), false, "*.REQ"); found != 0 && !SmppServerDeliveryStopping();
       found = QueueScanNext(&scan)) {
    goOn = DeliverMailboxFile(connection, folder + scan.result);
    if (window) CheckSmppServerAsyncQ(connection.queue, 4);
    if (!goOn) break;
  }
  QueueScanClose(&scan);
  if (window) CheckSmppServerAsyncQ(connection.queue, 3);
  return goOn;
}
