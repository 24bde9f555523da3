// ProcessInboundSMS: every received message and status report becomes one message file (a
// local user's mailbox ".req", a re-routed outbound ".req", or an inbound ".in", ".rec" or
// ".rct"), then wakes its thread and is counted.
//
// Subtle: the caller has usually not yet acknowledged the message to its peer, so nothing
// may be lost quietly: a file that cannot be created or written is abandoned whole (no
// partial file), logged, and reported with false; the route cache, the events and the
// counters are only touched once the file is published under its name.
#include "gateway/messaging/inbound/inbound_entry.h"
#include "foundation/files/file_helpers.h"

#include <errno.h>

#include <cstring>
#include <string>
#include <string_view>

#include "foundation/accounting/accounting.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/accounting/link_counters.h"
#include "foundation/text/phone_numbers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/accounting/statistics.h"
#include "foundation/text/text_helpers.h"
#include "foundation/text/udh.h"
#include "foundation/files/unique_files.h"
#include "gateway/messaging/inbound/inbound_options.h"
#include "gateway/messaging/inbound/inbound_settings.h"
#include "gateway/messaging/routing/local_users.h"
#include "foundation/files/message_writer.h"
#include "gateway/messaging/routing/route_cache.h"
#include "platform/events/events.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kInboundEntryTag = "ProcessInboundSMS";
constexpr std::string_view kReRoutePrefix = "ReRouteReceived-";
constexpr std::string_view kAnyRoute = "any";
constexpr uint16_t kWapPushPort = 2948;
constexpr const char* kNotWrittenStatus = "ERROR -- inbound file not written";

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }


// Everything one call works with, after the options and settings have been applied.
struct InboundMessage {
  std::string connection;  // "" for sources without a connection
  std::string section;     // the connection's settings section
  std::string* sender = nullptr;
  std::string* recipient = nullptr;
  std::string* extraParameters = nullptr;
  std::string udh;
  std::string_view data;
  uint8_t pid = 0;
  uint8_t dcs = 0;
  unsigned flags = 0;
  bool binary = false;
  std::string receiptId;
  std::string smppOptions;
  std::string serviceType;
  std::string scts;
  bool sctsGiven = false;
  std::string localUser;
  std::string reRouteTarget;  // "" none, "any" any route, else a route
  std::string receivedSMSC;
  bool resolveReceiptId = false;

  bool ReRouted() const { return !reRouteTarget.empty(); }
  bool ReRouteAny() const { return EqualsNoCase(reRouteTarget, kAnyRoute); }
  // The route as the accounting calls and the route cache take it ("" for any).
  std::string Route() const { return ReRouteAny() ? std::string() : reRouteTarget; }
  bool IsReceiptWithId() const { return (flags & kSmsFlagIsReceipt) != 0 && !receiptId.empty(); }
};

// The options of the extra parameters, unless the caller gave the values.
void ReadOptions(InboundMessage& m, const char* smppOptions, const char* serviceType) {
  const std::string_view extra = *m.extraParameters;
  m.serviceType = serviceType != nullptr
                      ? std::string(serviceType)
                      : FindInboundOption(extra, "ServiceType=", kInboundOptionValueMax);
  m.localUser = FindInboundOption(extra, "RouteToLocalUser=", kInboundOptionValueMax);
  m.receivedSMSC = FindInboundOption(extra, "ReceivedSMSC=", kInboundOptionValueMax);
  m.resolveReceiptId =
      IsTrueSetting(FindInboundOption(extra, "ResolveReceiptID=", kInboundOptionValueMax));
  m.smppOptions = smppOptions != nullptr
                      ? std::string(smppOptions)
                      : BuildInboundSmppOptionList(extra, kInboundSmppOptionsMax);
}

// The connection's prefix rules, and its local user or re-route target.
void ApplyConnectionSettings(InboundMessage& m) {
  if (!m.connection.empty()) {
    const SettingsSource source = GatewaySettingsSource(m.section);
    const std::string recipRules = ReadSetting(kInRecipPrefixConvertSetting, source).text;
    const std::string senderRules = ReadSetting(kInSenderPrefixConvertSetting, source).text;
    if (!senderRules.empty()) ApplyPrefixConvert(m.sender, senderRules);
    if (!recipRules.empty()) ApplyPrefixConvert(m.recipient, recipRules);

    if (m.localUser.empty()) {
      m.localUser = ReadSetting(kRouteLocalSetting, source).text;
      if (m.localUser.empty()) {
        m.reRouteTarget = ReadSetting(kReRouteReceivedSetting, source).text;
        if (EqualsNoCase(m.reRouteTarget, "Yes")) m.reRouteTarget = kAnyRoute;
      }
    }
  }
  if (StartsWithNoCase(m.localUser, kReRoutePrefix)) {
    m.reRouteTarget = m.localUser.substr(kReRoutePrefix.size());
    m.localUser.clear();
  }
}

// The file created for the message: its name and extension.
struct InboundFile {
  std::string path;
  std::string baseName;
  std::string extension;  // "req", "in", "rec" or "rct"
};

void ReportNotWritten(const InboundMessage& m, unsigned error, const char* folder) {
  WriteDebugLogF(kInboundEntryTag, "Error %u creating inbound file in %s", error, folder);
  // The inbound log has no status field: the status takes the connection's place, followed
  // by the connection, as outbound statuses read ("status -- connection").
  std::string status = kNotWrittenStatus;
  if (!m.connection.empty()) status += " -- " + m.connection;
  WriteSMSInLog(m.sender->c_str(), status.c_str(), m.recipient->c_str(), m.binary, m.pid, m.dcs,
                m.udh.c_str(), std::string(m.data).c_str(), m.receiptId.c_str(), nullptr);
}

// Creates the pending file. False (with errno) when no file could be created.
bool CreateInboundFile(const InboundMessage& m, char* folder, InboundFile* out,
                       SharedFile* file) {
  char name[kQuillonPathSize] = "";
  folder[0] = '\0';
  errno = 0;
  bool created = false;
  if (!m.localUser.empty()) {
    out->extension = "req";
    if (GetBulkUserQueueDirectory(folder, m.localUser.c_str())) {
      created = CreateUniqueQueueFile(name, folder, "req", file);
    }
  } else if (m.ReRouted()) {
    out->extension = "req";
    const std::string route = m.Route();
    if (GetOutboundQueueDirectory(folder, route.empty() ? nullptr : route.c_str(), nullptr, 0,
                                  nullptr)) {
      uint16_t reference = 0;
      uint8_t count = 0;
      uint8_t number = 0;
      if (ParseUDHConcat(m.udh.c_str(), &reference, &count, &number, nullptr, nullptr)) {
        // Segments of one message share a name pattern so that they leave together.
        created = CreateSARSegmentFile(name, folder, m.sender->c_str(), reference, count, number,
                                       "req", file);
      } else {
        created = CreateUniqueQueueFile(name, folder, "req", file);
      }
    }
  } else {
    if (m.resolveReceiptId) {
      out->extension = "rct";
    } else if (m.IsReceiptWithId()) {
      out->extension = "rec";
    } else {
      out->extension = "in";
    }
    if (GetBulkSMSInDirectory(folder)) {
      created = CreateUniqueQueueFile(name, folder, out->extension.c_str(), file);
    }
  }
  if (!created) {
    if (errno == 0) errno = ENOENT;  // no usable folder
    return false;
  }
  out->path = name;
  out->baseName = FileBaseName(out->path);
  return true;
}

// The key lines, in the order every reader of inbound files expects.
void BuildInboundText(const InboundMessage& m, bool duplicate, MessageFileText* text) {
  const bool reRouted = m.ReRouted();
  const bool outbound = !m.localUser.empty() || reRouted;
  text->AddSection(outbound ? MessageSection::kSms : MessageSection::kSmsIn);
  if (!m.connection.empty() && !reRouted) text->AddKey(kKeyModemName, m.connection);
  if (reRouted && !m.ReRouteAny()) text->AddKey(kKeySmscRoute, m.reRouteTarget);
  text->AddKey(kKeySender, *m.sender);
  if (!m.recipient->empty()) text->AddKey(kKeyPhoneNumber, *m.recipient);
  if (!m.udh.empty()) text->AddKey(kKeyUdh, m.udh);
  if (m.pid != 0) text->AddKeyHex(kKeyPid, m.pid);
  if (m.dcs != 0) text->AddKeyHex(kKeyDcs, m.dcs);
  if (m.sctsGiven && !m.scts.empty()) text->AddKey(kKeyScts, m.scts);
  text->AddKey(kKeyData, m.data.substr(0, kInboundDataMax));
  if (m.binary) text->AddKey(kKeyBinary, "1");
  if (m.flags & kSmsFlagReceiptRequested) text->AddKey(kKeyReceiptRequested, "Yes");
  if (m.flags & kSmsFlagNonDelReceiptRequested) text->AddKey(kKeyNonDelReceiptRequested, "Yes");
  if (m.flags & kSmsFlagIsReceipt) {
    if (m.flags & kSmsFlagReceiptIntransit) {
      text->AddKey(kKeyReceiptIntransit, "Yes");
    } else if (m.flags & kSmsFlagReceiptFailed) {
      text->AddKey(kKeyReceiptFailed, "Yes");
    } else if (m.flags & kSmsFlagReceiptDelivered) {
      text->AddKey(kKeyReceiptDelivered, "Yes");
    }
    if (!m.receiptId.empty()) text->AddKey(kKeyReceiptMessageId, m.receiptId);
  }
  if (!m.serviceType.empty()) text->AddKey(kKeyServiceType, m.serviceType);
  if (!m.smppOptions.empty()) text->AddKey(kKeySmppOptions, m.smppOptions);
  if (!m.localUser.empty()) text->AddKey(kKeyRouteToLocalUser, m.localUser);
  if (!m.receivedSMSC.empty()) text->AddKey(kKeyReceivedSmsc, m.receivedSMSC);
  if (duplicate) text->AddKey(kKeyDuplicateMessageFor2Way, "Yes");
  if (reRouted) text->AddKey(kKeySubmitUser, std::string(kReRoutePrefix) + m.connection);
}

// A re-routed message as its "SMSSend" accounting calls see it: the answer may change its
// recipient, sender, options and service type.
AccountingMessage SendAccountingMessage(InboundMessage& m) {
  return {.event = "SMSSend",
          .account = m.connection,
          .recipient = m.recipient,
          .sender = m.sender,
          .binary = m.binary,
          .pid = m.pid,
          .dcs = m.dcs,
          .udh = m.udh,
          .data = m.data,
          .receiptRequested = (m.flags & kSmsFlagReceiptRequested) != 0,
          .smppOptions = &m.smppOptions,
          .serviceType = &m.serviceType};
}

// The logs and the accounting call of a message given to a local user.
void LogLocalUserDelivery(InboundMessage& m, const InboundFile& file) {
  const std::string data(m.data);
  const bool receiptRequested = (m.flags & kSmsFlagReceiptRequested) != 0;
  WriteUserSMSLog(m.localUser.c_str(), "SMSReceive", m.recipient->c_str(), m.sender->c_str(),
                  file.baseName.c_str(), m.binary ? "Binary" : "Text", m.binary, m.pid, m.dcs,
                  m.udh.c_str(), data.c_str(), m.sender->c_str());
  const std::string status = "OK -- LocalUser:" + m.localUser;
  WriteSMSOutLog(file.baseName.c_str(), "", m.recipient->c_str(), status.c_str(), m.binary, m.pid,
                 m.dcs, m.udh.c_str(), data.c_str(), m.connection.c_str(), "",
                 m.sender->c_str(), "");
  if (GatewayOptionsSnapshot()->accountingExtended) {
    // The event reports only; copies keep its in/out values from touching the message.
    std::string recipient = *m.recipient;
    std::string sender = *m.sender;
    const AccountingMessage message{.event = "SMSOut",
                                    .account = m.localUser,
                                    .recipient = &recipient,
                                    .sender = &sender,
                                    .binary = m.binary,
                                    .pid = m.pid,
                                    .dcs = m.dcs,
                                    .udh = m.udh,
                                    .data = m.data,
                                    .receiptRequested = receiptRequested};
    SMSAccountingCallbackWithRoute(message, {.messageId = file.baseName, .statusText = status});
  }
}

// Creates, writes, announces and counts one file. False when it could not be stored.
bool StoreInboundFile(InboundMessage& m, bool duplicate) {
  char folder[kQuillonPathSize];
  InboundFile created;
  SharedFile file;
  if (!CreateInboundFile(m, folder, &created, &file)) {
    ReportNotWritten(m, static_cast<unsigned>(errno), folder);
    return false;
  }

  if (m.ReRouted()) {
    WriteDebugLogF("ReRouteReceived", "%s", created.path.c_str());
    // The "SMSSend" event may name the route of a message re-routed to any route.
    const std::string routeGiven = m.Route();
    std::string route = routeGiven;
    const AccountingEventReport report{
        .messageId = created.baseName, .routeGiven = routeGiven, .route = &route};
    SMSAccountingCallback(SendAccountingMessage(m), report, "", "");
    if (!route.empty()) m.reRouteTarget = route;
  }

  MessageFileText text;
  BuildInboundText(m, duplicate, &text);
  // Counted before publication: a worker may take and count down the file the moment it
  // appears, and a count that cannot go below zero would otherwise be left one too high.
  const StatCounter queueCounter = created.extension == "rct" ? SMSRCPTQSIZE
                                   : m.ReRouted()            ? SMSQSIZE
                                                             : SMSINQSIZE;
  const bool counted = created.extension == "rct" || m.ReRouted() || m.localUser.empty();
  if (counted) IncrementStatCounter(queueCounter);
  if (!WriteMessageFile(file, text)) {
    if (counted) DecrementStatCounter(queueCounter);
    ReportNotWritten(m, static_cast<unsigned>(errno), folder);
    return false;
  }

  // Published: now the file may be announced and counted.
  if (m.ReRouted()) {
    *m.extraParameters = "SMSCMsgId=" + created.baseName;
    const std::string route = m.Route();
    MessageRoutesAdd(created.path.c_str(), route.c_str(), "", m.sender->c_str(),
                     m.recipient->c_str(), m.binary, m.serviceType.c_str());
  }
  SetEvent(m.IsReceiptWithId() ? g_Gateway.inboundReceiptEvent : g_Gateway.inboundSmsEvent);
  if (!m.localUser.empty()) LogLocalUserDelivery(m, created);
  return true;
}

}  // namespace

bool ProcessInboundSMS(const char* connectionName, std::string& sender, std::string& recipient,
                       const char* udh, const char* data, uint8_t pid, uint8_t dcs,
                       unsigned msgFlags, bool binary, const char* receiptMessageId,
                       std::string& extraParameters, const char* smppOptions,
                       const char* serviceType, const char* scts) {
  InboundMessage m;
  m.connection = OrEmpty(connectionName);
  if (!m.connection.empty()) m.section = EncodeConnectionName(m.connection);
  m.sender = &sender;
  m.recipient = &recipient;
  m.extraParameters = &extraParameters;
  m.udh = OrEmpty(udh);
  m.data = OrEmpty(data);
  m.pid = pid;
  m.dcs = dcs;
  m.flags = msgFlags;
  m.binary = binary;
  m.receiptId = OrEmpty(receiptMessageId);
  m.sctsGiven = scts != nullptr;
  m.scts = OrEmpty(scts);

  ReadOptions(m, smppOptions, serviceType);
  ApplyConnectionSettings(m);

  // The local user must be able to receive (or be the inbound folder itself).
  if (!m.localUser.empty()) {
    std::string chosen;
    FindInboundSMSRoute(*m.recipient, m.serviceType, m.localUser, &chosen);
    m.localUser = chosen;
    // The pseudo-user means the inbound folder: the message is queued there as any other.
    if (IsInboundPseudoUser(m.localUser)) m.localUser.clear();
  }

  // A message that leaves again is pre-authorised like any submission.
  if (m.ReRouted() && m.localUser.empty()) {
    std::string outRoute;
    std::string rejectText;
    const int refused = SMSAccountingPreAuth(SendAccountingMessage(m), 1, m.Route(), &outRoute,
                                             nullptr, nullptr, &rejectText);
    if (refused != 0) {
      WriteDebugLog(kInboundEntryTag, "Message rejected by Accounting PreAuth");
      return true;
    }
    if (!outRoute.empty()) m.reRouteTarget = outRoute;
  }

  // A WAP push datagram goes to the MMS notification intake, not to the user.
  if (!m.localUser.empty() && !m.connection.empty()) {
    uint16_t destinationPort = 0;
    ParseUDHConcat(m.udh.c_str(), nullptr, nullptr, nullptr, &destinationPort, nullptr);
    if (destinationPort == kWapPushPort &&
        ReadSetting(kConnectionReceiveMmsSetting, GatewaySettingsSource(m.section)).Yes()) {
      m.localUser.clear();
    }
  }

  if (!StoreInboundFile(m, false)) return false;

  // A copy of a local user's message for the 2-way rules.
  if (!m.localUser.empty()) {
    const bool duplicateMessages = IsDuplicateUserMessagesFor2Way();
    if (duplicateMessages ||
        (m.IsReceiptWithId() && ReadGatewaySetting(kDuplicateUserReceiptsFor2WaySetting).Yes())) {
      WriteDebugLog("Debug", "Duplicating message (a)");
      WriteDebugLog("Debug", m.localUser.c_str());
      m.localUser.clear();
      // The user already has the message: a lost copy is logged but not reported upwards,
      // or the peer would send it again and the user would get it twice.
      StoreInboundFile(m, true);
    }
  }

  // Counted once per call, whatever the route taken.
  IncrementStatCounter(SMSRECEIVED);
  if (!m.connection.empty()) IncrementLinkCounter(m.connection.c_str(), kLinkCounterReceived);
  return true;
}
