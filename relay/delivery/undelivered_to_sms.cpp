// Messages a recipient has not fetched some time after submission go to that recipient once
// more, as a new message over the fallback SMS route ([ORLIX] UndeliverableRouteToSMS), and
// their senders get an "Expired" report per such recipient ([ORLIX]
// NonDeliveryNotificationTimeout).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/unique_files.h"
#include "foundation/settings/routes/route_names.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/deliver_mms.h"
#include "relay/delivery/store/message_status.h"
#include "relay/delivery/store/message_store.h"
#include "relay/delivery/store/store_walk.h"
#include "relay/foundation/relay_jobs.h"
#include "relay/foundation/relay_retention.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr char kUndeliveredToSmsTag[] = "ConvertUndeliveredMessagesToSMS";
constexpr size_t kSenderMax = 149;
constexpr size_t kMessageIdMax = 149;
constexpr size_t kSubjectMax = 249;
constexpr size_t kApplicIdMax = 99;
constexpr int64_t kWindowExtraMinutes = 1440;

bool IsRetrieved(std::string_view state) { return EqualsNoCase(state, "Delivered") || EqualsNoCase(state, "Delivrd"); }

std::string RandomMessageId() {
  char id[16];
  snprintf(id, sizeof id, "%08X", GetNextRandomId());
  return id;
}

// The stored PDU beside a status file (its name with ".MMS" for the part after the last ".").
bool ReadStoredPdu(const std::string& statusPath, std::string* pdu) {
  const std::string path = statusPath.substr(0, statusPath.rfind('.')) + ".MMS";
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  const bool read = ReadWholeFileContents(file, pdu);
  close(file);
  return read && !pdu->empty();
}

void MarkScanned(const std::string& path) { IniWriteString(path, "UndeliveredScan", "Scanned", "Yes"); }

void ConvertMessage(const std::string& path, std::string_view storeName, const std::string& route, bool pushMode,
                    const std::string& blockedSenders) {
  const std::string sender = IniGetString(path, "Message", "Sender", "").substr(0, kSenderMax);
  if (!blockedSenders.empty() && SenderMatchesPatternList(sender, blockedSenders)) return;
  std::string messageId = IniGetString(path, "Message", "OriginalMessageID", "").substr(0, kMessageIdMax);
  if (messageId.empty()) messageId = RandomMessageId();
  std::vector<std::pair<std::string, std::string>> states;
  IniGetSection(path, "Recipient Status", &states);
  for (const auto& [recipient, state] : states) {
    if (IsRetrieved(state)) continue;
    std::string pdu;
    if (!ReadStoredPdu(path, &pdu)) continue;
    std::string newStoreName;
    uint32_t number = 0;
    if (!NewStoreName(&newStoreName, &number)) continue;
    std::vector<std::string> recipients = {recipient + (pushMode ? "/TYPE=SMSP" : "/TYPE=SMS::" + route)};
    WriteDebugLogF(kUndeliveredToSmsTag, "%s - %s", std::string(storeName).c_str(), EscapeLineValue(recipient).c_str());
    DeliverMMSMessage(&recipients, 1, "localsystem-resend", sender, "", "", "", number, newStoreName, messageId, 1,
                      false, reinterpret_cast<const unsigned char*>(pdu.data()), pdu.size(), nullptr, nullptr,
                      nullptr, nullptr, nullptr);
    if (pushMode) {
      // The re-sent message starts handled, so it is never converted once more.
      const std::string newStatus = MessageStatusIniPath(newStoreName);
      if (!newStatus.empty() && FileExists(newStatus.c_str())) MarkScanned(newStatus);
    }
  }
}

}  // namespace

void ConvertUndeliveredMessagesToSMS() {
  const RelayOptionsPtr options = RelaySettings();
  const std::string route = options->undeliverableRouteToSms;
  if (route.empty() || !IsSafeNameComponent(route)) return;
  const std::string vaspIni = GetVASPConfigDirectory() + "VASPOUT/" + route + "/VASP.INI";
  char protocol[64] = {};
  CachedIniGetProfileString("VASP", "Protocol", "", protocol, sizeof protocol, vaspIni.c_str());
  const bool pushMode = EqualsNoCase(protocol, "SMSPush");
  if (!pushMode && !EqualsNoCase(protocol, "SMS")) return;
  const int64_t timeoutMinutes = options->undeliverableRouteToSmsTimeout == 0 ? 120 : options->undeliverableRouteToSmsTimeout;
  const int64_t now = CurrentPosixTime();
  WalkMessageStatusFiles([&](const std::string& path, std::string_view storeName) {
    FileTime createdTime = 0;
    if (GetFileCreationTime(path, &createdTime)) {
      const int64_t created = FileTimeToPosixTime(createdTime);
      const bool inWindow =
          created + timeoutMinutes * 60 < now && now < created + (timeoutMinutes + kWindowExtraMinutes) * 60;
      if (inWindow && !IsTrueSetting(IniGetString(path, "UndeliveredScan", "Scanned", ""))) {
        MarkScanned(path);
        ConvertMessage(path, storeName, route, pushMode, options->undeliverableRouteToSmsBlockSender);
        MarkScanned(path);
      }
    }
    IniDropCache(path);
    return true;
  });
}

void SendNonDeliveryNotifications() {
  const int64_t timeoutMinutes = RelaySettings()->nonDeliveryNotificationTimeout;
  if (timeoutMinutes == 0) return;
  const int64_t now = CurrentPosixTime();
  WalkMessageStatusFiles([&](const std::string& path, std::string_view) {
    FileTime createdTime = 0;
    if (GetFileCreationTime(path, &createdTime) &&
        static_cast<int64_t>(FileTimeToPosixTime(createdTime)) + timeoutMinutes * 60 < now &&
        !IsTrueSetting(IniGetString(path, "NonDeliveryNotification", "Scanned", ""))) {
      const std::string sender = IniGetString(path, "Message", "Sender", "").substr(0, kSenderMax);
      const std::string subject = IniGetString(path, "Message", "Subject", "").substr(0, kSubjectMax);
      std::string messageId = IniGetString(path, "Message", "OriginalMessageID", "").substr(0, kMessageIdMax);
      if (messageId.empty()) messageId = RandomMessageId();
      const std::string senderApplicId = IniGetString(path, "Message", "SenderApplicID", "").substr(0, kApplicIdMax);
      const std::string recipApplicId = IniGetString(path, "Message", "RecipApplicID", "").substr(0, kApplicIdMax);
      std::vector<std::pair<std::string, std::string>> states;
      IniGetSection(path, "Recipient Status", &states);
      for (const auto& [recipient, state] : states) {
        if (IsRetrieved(state)) continue;
        GenerateEMailDeliveryReport(sender, recipient, messageId, subject, senderApplicId, recipApplicId, "Expired",
                                    "Message Expired without Delivery");
      }
      IniWriteString(path, "NonDeliveryNotification", "Scanned", "Yes");
    }
    IniDropCache(path);
    return true;
  });
}
