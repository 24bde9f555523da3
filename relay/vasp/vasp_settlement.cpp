// Settlement of a VASP queue entry after its batches, and the route's error state.
#include "relay/vasp/vasp_settlement.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "foundation/accounting/link_counters.h"
#include "foundation/base/debug_log.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/modules/library_binding.h"
#include "platform/clock/clock.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/delivery/store/message_status.h"
#include "relay/foundation/relay_alerts.h"
#include "relay/vasp/vasp_retry.h"
#include "relay/vasp/vasp_worker.h"
#include "relay/vasp/vasp_worker_modem.h"

namespace {

// A route is in error from the third consecutive failure to reach its peer, or the eleventh
// consecutive refusal.
constexpr unsigned kConnectErrorLimit = 2;
constexpr unsigned kSendErrorLimit = 10;
constexpr unsigned kModemResetEvery = 5;

std::atomic<VaspModemResetFunction> g_modemReset{nullptr};

// The installed reset, else the WSP module's when it offers one.
void ResetModem(const std::string& modem) {
  if (const VaspModemResetFunction reset = g_modemReset.load()) {
    reset(modem);
  } else if (auto moduleReset = ModuleEntryAs<int (*)(const char*)>(BoundModule::kTeodra, "ModemReset")) {
    moduleReset(modem.c_str());
  }
}

std::string RecipientValue(const VaspQueuedFile& entry, const std::string& key) {
  return MemIniGetString(kVaspRecipientsSection, key, "", kMemIniLineMax, &entry.ini.text);
}

std::string RouteField(const VaspWorkerState& worker) { return "VASP:" + worker.routeName; }

void WriteOutLine(const VaspWorkerState& worker, const VaspQueuedFile& entry, const std::string& recipient,
                  const std::string& status) {
  WriteActivityLogEntry("MMSOUT", RouteField(worker).c_str(), entry.senderBare.c_str(), recipient.c_str(),
                        status.c_str(), entry.messageId.c_str(), 0);
}

// The reason the waiting recipients are retried or given up with: the text of this attempt's
// refusal, else the one stored with the entry's last attempt.
std::string RefusalReason(const VaspQueuedFile& entry) {
  if (entry.tooBig) return kVaspTooBigText;
  std::string reason = entry.lastErrorText;
  if (reason.empty()) reason = MemIniGetString(kVaspRetryInfoSection, kVaspLastErrorInfoKey, "", 501, &entry.ini.text);
  if (reason.empty()) reason = "Message Delivery Failure";
  return reason;
}

void GiveUpRecipient(const VaspWorkerState& worker, VaspQueuedFile& entry, size_t index, const std::string& reason) {
  const std::string& recipient = entry.recipientList[index];
  if (!IsMmsReportType(entry.messageType)) {
    GenerateEMailDeliveryReport(entry.senderAddress, recipient + "/TYPE=PLMN", entry.messageId, entry.subject, "", "",
                                "Rejected", reason);
  }
  MemIniSetString(kVaspRecipientsSection, entry.recipientKeyList[index], "", &entry.ini);
  WriteOutLine(worker, entry, recipient, "FAILED - " + reason);
  MMSAccountingMMSOutFailed(entry.senderAddress, recipient, entry.messageId, 0, worker.routeName, "");
  IncrementLinkCounter(worker.routeName.c_str(), kLinkCounterFailed, 1);
}

void SettleWaitingRecipients(VaspWorkerState& worker, VaspQueuedFile& entry) {
  const std::vector<size_t> waiting = WaitingVaspRecipients(entry);
  if (waiting.empty()) return;
  const bool tooOld = entry.files.mms.IsOpen() && IsVASPMessageTooOld(entry.files.mms.Fd());
  if (worker.sendErrorCount > 0 || tooOld) {
    const unsigned attempt =
        static_cast<unsigned>(strtoul(MemIniGetString(kVaspRetryInfoSection, kVaspRetryCountKey, "0", 32,
                                                      &entry.ini.text).c_str(), nullptr, 10)) + 1;
    const std::string reason = RefusalReason(entry);
    const bool giveUp = attempt > worker.retryLimit || tooOld || entry.tooBig;
    for (size_t index : waiting) {
      if (giveUp) {
        GiveUpRecipient(worker, entry, index, reason);
      } else {
        WriteOutLine(worker, entry, entry.recipientList[index], "Retry Pending - " + reason);
      }
    }
  } else if (worker.connectErrorCount > 0) {
    const std::string reason = entry.lastErrorText.empty() ? "Unable to deliver message" : entry.lastErrorText;
    WriteOutLine(worker, entry, entry.recipientList[waiting.front()], "Retry Pending - " + reason);
  }
}

std::string LocalStamp() {
  LocalTime now;
  GetLocalTime(&now);
  char text[32];
  snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", now.year, now.month, now.day, now.hour, now.minute,
           now.second);
  return text;
}

void RecordRetry(VaspWorkerState& worker, VaspQueuedFile& entry) {
  const std::string& relative = entry.files.relativePath;
  const size_t slash = relative.find_last_of('/');
  const std::string bare = slash == std::string::npos ? relative : relative.substr(slash + 1);
  WriteDebugLogF("ThreadProcessVASPQ", "Outbound route %s:  setting retry for %s", worker.routeName.c_str(),
                 bare.c_str());
  const unsigned count = static_cast<unsigned>(
      strtoul(MemIniGetString(kVaspRetryInfoSection, kVaspRetryCountKey, "0", 32, &entry.ini.text).c_str(), nullptr,
              10));
  const std::string stamp = LocalStamp();
  MemIniSetString(kVaspRetryInfoSection, kVaspRetryCountKey, std::to_string(count + 1), &entry.ini);
  MemIniSetString(kVaspRetryInfoSection, kVaspLastRetryTimeKey, stamp, &entry.ini);
  if (MemIniGetString(kVaspRetryInfoSection, kVaspFirstAttemptTimeKey, "", 32, &entry.ini.text).empty()) {
    MemIniSetString(kVaspRetryInfoSection, kVaspFirstAttemptTimeKey, stamp, &entry.ini);
  }
  if (!entry.lastErrorText.empty()) {
    // One line in the file whatever the peer sent.
    std::string text = entry.lastErrorText.substr(0, 500);
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    MemIniSetString(kVaspRetryInfoSection, kVaspLastErrorInfoKey, text, &entry.ini);
  }
  entry.ini.dirty = true;
}

// Holds the worker (and the entry it failed on) until the route may be tried again.
void BackOff(const VaspWorkerState& worker) {
  const time_t until = GetVASPInitRetryTime(worker.connectErrorCount);
  while (CurrentPosixTime() < until && !VaspWorkerStopping(worker)) Sleep(1000);
}

void UpdateRouteState(VaspWorkerState& worker, const VaspQueuedFile& entry) {
  const bool inError = worker.connectErrorCount > kConnectErrorLimit || worker.sendErrorCount > kSendErrorLimit;
  if (inError && !worker.routeInError) {
    ReportRouteInitError(worker.routeName.c_str(), entry.lastErrorText.c_str());
    worker.routeInError = true;
  } else if (!inError && worker.routeInError) {
    ReportRouteRecovered(worker.routeName.c_str());
    worker.routeInError = false;
  }
}

}  // namespace

std::vector<size_t> WaitingVaspRecipients(const VaspQueuedFile& entry) {
  std::vector<size_t> waiting;
  for (size_t i = 0; i < entry.recipientKeyList.size() && i < entry.recipientList.size(); ++i) {
    if (!RecipientValue(entry, entry.recipientKeyList[i]).empty()) waiting.push_back(i);
  }
  return waiting;
}

void CloseVaspKeepAlive(VaspWorkerState& worker, const char* logText) {
  if (worker.keepAlive.socket < 0) return;
  CloseKeptConnection(&worker.keepAlive);
  WriteDebugLog("ThreadProcessVASPQ", logText);
}

void InstallVaspModemReset(VaspModemResetFunction reset) { g_modemReset.store(reset); }

void SettleVaspRouteErrors(VaspWorkerState& worker, VaspQueuedFile& entry) {
  if (worker.connectErrorCount > 0 || worker.sendErrorCount > 0) {
    if (entry.reusedKeepAlive) CloseVaspKeepAlive(worker, "closing keep-alive connection after error");
    if (worker.connectErrorCount > 0) {
      if (worker.connectErrorCount % kModemResetEvery == 0 && !worker.settings.useModem.empty()) {
        ResetModem(worker.settings.useModem);
      }
      if (worker.modemHandle != 0) {
        CloseVaspKeepAlive(worker, "closing keep-alive connection");
        GiveBackMm1Modem(worker, "connect error");
      }
      SetRouteErrorMarker(worker.routeName.c_str(), entry.lastErrorText.c_str());
      // The operator hears of the route's error when the failure happens, not after the wait.
      UpdateRouteState(worker, entry);
      BackOff(worker);
    } else {
      SetRouteErrorMarker(worker.routeName.c_str(),
                          worker.sendErrorCount > kSendErrorLimit ? entry.lastErrorText.c_str() : nullptr);
      RecordRetry(worker, entry);
    }
  } else {
    SetRouteErrorMarker(worker.routeName.c_str(), nullptr);
  }
  UpdateRouteState(worker, entry);
}

void SettleVaspEntry(VaspWorkerState& worker, VaspQueuedFile& entry) {
  SettleWaitingRecipients(worker, entry);
  SettleVaspRouteErrors(worker, entry);
}
