// The MM4 branch of the VASP queue worker: the batch's mail composed, carried by one SMTP
// transaction, and the outcome left as the worker's effects (recipients struck off the entry,
// the error counters, activity lines, accounting and counters, non-delivery reports).
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "foundation/accounting/link_counters.h"
#include "foundation/accounting/statistics.h"
#include "foundation/base/debug_log.h"
#include "foundation/log/activity_logs.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/delivery/accounting/relay_quotas.h"
#include "relay/delivery/store/message_status.h"
#include "relay/vasp/mem_ini.h"
#include "relay/vasp/mm4/mm4_out_message.h"
#include "relay/vasp/mm4/mm4_out_session.h"
#include "relay/vasp/mm7/mm7_exchange.h"
#include "relay/vasp/vasp_queue_entry.h"
#include "relay/vasp/vasp_settlement.h"
#include "relay/vasp/vasp_worker_state.h"

namespace {

constexpr char kTag[] = "ThreadProcessVASPQ";

struct BatchView {
  std::vector<std::string> recipients;
  std::vector<std::string> keys;
};

BatchView ViewOf(const VaspQueuedFile& entry, const VaspBatch& batch, size_t limit) {
  BatchView view;
  const size_t end = std::min({batch.end, entry.recipientList.size(), batch.first + limit});
  for (size_t i = batch.first; i < end; ++i) {
    view.recipients.push_back(entry.recipientList[i]);
    view.keys.push_back(i < entry.recipientKeyList.size() ? entry.recipientKeyList[i] : std::string());
  }
  return view;
}

void Strike(VaspWorkerState& worker, VaspQueuedFile& entry, const std::string& key) {
  MemIniSetString(kVaspRecipientsSection, key, "", &entry.ini);
  ++worker.processedCount;
}

std::string RouteId(const VaspWorkerState& worker) { return "VASP:" + worker.routeName; }

void Fail(VaspWorkerState& worker, VaspQueuedFile& entry, const std::string& text, bool connection) {
  entry.lastErrorText = text;
  WriteDebugLog(kTag, text.c_str());
  if (connection) {
    ++worker.connectErrorCount;
  } else {
    ++worker.sendErrorCount;
  }
}

// The two settlements the MM7 exchange already has (a dropped report, a message without
// Content-Type) are run on its records.
MM7ExchangeRoute ExchangeRouteOf(const VaspWorkerState& worker) {
  MM7ExchangeRoute route;
  route.name = worker.routeName;
  return route;
}

MM7ExchangeBatch ExchangeBatchOf(VaspQueuedFile& entry, const BatchView& view, MM7RequestKind kind) {
  MM7ExchangeBatch batch;
  batch.kind = kind;
  batch.messageID = entry.messageId;
  batch.sender = entry.senderAddress;
  batch.senderBare = entry.senderBare;
  batch.recipients = view.recipients;
  batch.recipientKeys = view.keys;
  batch.storedSize = entry.message.size();
  batch.removeRecipient = [&entry](const std::string& key) { MemIniSetString(kVaspRecipientsSection, key, "", &entry.ini); };
  return batch;
}

void RunOnExchangeRecords(VaspWorkerState& worker, VaspQueuedFile& entry, const BatchView& view, MM7RequestKind kind,
                          void (*settle)(const MM7ExchangeRoute&, MM7ExchangeBatch*, MM7WorkerState*)) {
  MM7ExchangeBatch batch = ExchangeBatchOf(entry, view, kind);
  MM7WorkerState state;
  state.connectErrorCount = worker.connectErrorCount;
  state.sendErrorCount = worker.sendErrorCount;
  state.processedCount = worker.processedCount;
  state.lastErrorText = entry.lastErrorText;
  settle(ExchangeRouteOf(worker), &batch, &state);
  worker.connectErrorCount = state.connectErrorCount;
  worker.sendErrorCount = state.sendErrorCount;
  worker.processedCount = state.processedCount;
  entry.lastErrorText = state.lastErrorText;
}

void SettleReport(VaspWorkerState& worker, VaspQueuedFile& entry, const BatchView& view, const Mm4OutMessage& mail,
                  bool sent) {
  const char* event = mail.kind == Mm4OutKind::kReadReport ? "MMSOUT-ReadReport" : "MMSOUT-DeliveryReport";
  const auto size = static_cast<unsigned>(mail.text.size() + 3);
  Strike(worker, entry, view.keys[0]);
  WriteActivityLogEntry(event, RouteId(worker).c_str(), entry.senderBare.c_str(), view.recipients[0].c_str(),
                        sent ? "OK" : "FAILED", entry.messageId.c_str(), size);
  if (sent) {
    CountVASPOutQuota(worker.routeName, 1, false);
    IncrementStatCounter(MMSOUT_VASP, 1);
    IncrementLinkCounter(worker.routeName.c_str(), kLinkCounterSent, 1);
  }
  worker.sendErrorCount = 0;
  entry.lastErrorText.clear();
}

void SettleForwardDelivered(VaspWorkerState& worker, VaspQueuedFile& entry, const BatchView& view,
                            const Mm4OutMessage& mail) {
  const auto size = static_cast<unsigned>(mail.text.size() + 3);
  for (size_t i = 0; i < view.recipients.size(); ++i) {
    const std::string& recipient = view.recipients[i];
    Strike(worker, entry, view.keys[i]);
    WriteActivityLogEntry("MMSOUT", RouteId(worker).c_str(), entry.senderBare.c_str(), recipient.c_str(), "OK",
                          entry.messageId.c_str(), size);
    MMSAccountingMMSOut(entry.senderAddress, recipient, entry.messageId, size, worker.routeName, "");
  }
  const auto count = static_cast<unsigned>(view.recipients.size());
  CountVASPOutQuota(worker.routeName, count, false);
  IncrementStatCounter(MMSOUT_VASP, count);
  IncrementLinkCounter(worker.routeName.c_str(), kLinkCounterSent, count);
  worker.sendErrorCount = 0;
  entry.lastErrorText.clear();
}

void SettleForwardRefused(VaspWorkerState& worker, VaspQueuedFile& entry, const BatchView& view,
                          const Mm4OutMessage& mail, const std::string& reply) {
  const auto size = static_cast<unsigned>(mail.text.size() + 3);
  for (size_t i = 0; i < view.recipients.size(); ++i) {
    const std::string& recipient = view.recipients[i];
    GenerateEMailDeliveryReport(entry.senderAddress, recipient + "/TYPE=PLMN", entry.messageId, mail.subject,
                                mail.replyApplicId, mail.applicId, "Rejected", reply);
    Strike(worker, entry, view.keys[i]);
    WriteActivityLogEntry("MMSOUT", RouteId(worker).c_str(), entry.senderBare.c_str(), recipient.c_str(), "FAILED",
                          entry.messageId.c_str(), size);
    MMSAccountingMMSOutFailed(entry.senderAddress, recipient, entry.messageId, size, worker.routeName, "");
    IncrementLinkCounter(worker.routeName.c_str(), kLinkCounterFailed, 1);
  }
  worker.sendErrorCount = 0;
  entry.lastErrorText.clear();
}

}  // namespace

void SendVaspBatchMM4(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& vaspBatch) {
  const VaspRouteSettings& settings = worker.settings;
  const Mm4OutKind kind = ChooseMm4OutKind(entry.messageType);
  const bool report = kind != Mm4OutKind::kForward;
  // A report is about one recipient; later ones of a larger batch wait for the next pass.
  const BatchView view = ViewOf(entry, vaspBatch, report ? 1 : SIZE_MAX);
  if (view.recipients.empty()) return;

  if (report && settings.disableDeliveryReport) {
    const MM7RequestKind mm7Kind =
        kind == Mm4OutKind::kReadReport ? MM7RequestKind::kReadReplyReq : MM7RequestKind::kDeliveryReportReq;
    RunOnExchangeRecords(worker, entry, view, mm7Kind, DropMM7Report);
    return;
  }

  Mm4OutBatch batch;
  batch.pdu = std::span<const unsigned char>(entry.message.data(), entry.message.size());
  batch.messageType = entry.messageType;
  batch.messageId = entry.messageId;
  batch.sender = entry.senderAddress;
  batch.recipients = view.recipients;
  batch.firstIndex = vaspBatch.first;
  batch.routeRecipientCount = entry.recipientList.size();
  batch.headerRecipients = entry.headerRecipientList;
  const Mm4OutMessage mail = BuildMm4OutMessage(settings, batch, CurrentMm4OutRelayValues());
  switch (mail.result) {
    case Mm4OutResult::kBuilt:
      break;
    case Mm4OutResult::kInvalidMessageFormat:
      RunOnExchangeRecords(worker, entry, view, MM7RequestKind::kSubmitReq, RefuseMM7InvalidFormat);
      return;
    case Mm4OutResult::kDecodeError:
      Fail(worker, entry, "MM4 - error decoding message", true);
      return;
    case Mm4OutResult::kMemoryError:
      Fail(worker, entry, "MM4 - memory allocation error", true);
      return;
  }
  entry.subject = mail.subject;

  Mm4SessionRoute route;
  route.server = vaspBatch.server;
  route.userName = settings.userName;
  route.password = settings.password;
  route.useKeepAlive = settings.useKeepAlive;
  const Mm4SessionResult result = SendMm4OutMail(&worker.keepAlive, route, mail);
  if (result.reused) entry.reusedKeepAlive = true;
  if (result.opened) worker.connectErrorCount = 0;

  switch (result.verdict) {
    case Mm4SessionVerdict::kDelivered:
    case Mm4SessionVerdict::kRefused: {
      const bool sent = result.verdict == Mm4SessionVerdict::kDelivered;
      if (report) {
        SettleReport(worker, entry, view, mail, sent);
      } else if (sent) {
        SettleForwardDelivered(worker, entry, view, mail);
      } else {
        SettleForwardRefused(worker, entry, view, mail, result.reply);
      }
      return;
    }
    case Mm4SessionVerdict::kRetry:
      Fail(worker, entry,
           kind == Mm4OutKind::kDeliveryReport ? "MM4 - Timeout during message transmission"
                                               : "MM4 - timeout during message transmission",
           false);
      return;
    case Mm4SessionVerdict::kUnreachable:
      Fail(worker, entry, result.errorText, true);
      return;
  }
}
