// The delivery entry: options, message type, report routing, forced routes, recipient
// classification, dispatch and the per-recipient bookkeeping.
#include "relay/delivery/deliver_mms.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <cstring>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/unique_files.h"
#include "foundation/log/event_log.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/settings/relay/relay_delivery_settings.h"
#include "foundation/settings/relay/relay_name_settings.h"
#include "foundation/settings/routes/route_names.h"
#include "foundation/text/text_helpers.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/fanout_queue.h"
#include "relay/delivery/handoff/email_copy.h"
#include "relay/delivery/store/message_store.h"
#include "relay/delivery/routing/outbound_routing.h"
#include "relay/delivery/notify/phone_notify.h"
#include "relay/delivery/routing/recipient_addresses.h"
#include "relay/delivery/pages/sms_link_delivery.h"
#include "relay/delivery/handoff/vasp_handoff.h"
#include "relay/foundation/relay_alerts.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr const char* kTag = "DeliverMMSMessage";
constexpr size_t kRouteMax = 249;
constexpr size_t kRecipientCut = 511;
constexpr unsigned char kMessageTypeField = 0x8C;

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// [VASP] key of <VASP config>/<kind>/<name>/VASP.INI; empty for an unsafe name.
std::string VaspIniValue(const char* kind, std::string_view name, const char* key, unsigned size) {
  if (!IsSafeNameComponent(name)) return {};
  const std::string file = GetVASPConfigDirectory() + kind + "/" + std::string(name) + "/VASP.INI";
  std::string value(size, '\0');
  value.resize(CachedIniGetProfileString("VASP", key, "", value.data(), size, file.c_str()));
  return value;
}

bool VaspOutAccountExists(std::string_view route) {
  if (!IsSafeNameComponent(route)) return false;
  const std::string file = GetVASPConfigDirectory() + "VASPOUT/" + std::string(route) + "/VASP.INI";
  return access(file.c_str(), F_OK) == 0;
}

std::string WithoutSuffix(std::string_view address) {
  for (size_t i = 0; i + 6 <= address.size(); ++i) {
    if (strncasecmp(address.data() + i, "/TYPE=", 6) == 0) return std::string(address.substr(0, i));
  }
  return std::string(address);
}

std::string Cut(std::string_view text, size_t limit) { return std::string(text.substr(0, limit)); }

void ReadOptions(const char* options, MmsDeliveryCall* call) {
  if (options == nullptr) return;
  for (const char* entry = options; *entry != '\0'; entry += std::strlen(entry) + 1) {
    const std::string_view item(entry);
    if (StartsNoCase(item, "MMWAPURLOnly=")) {
      call->urlOnly = IsTrueSetting(item.substr(13));
    } else if (StartsNoCase(item, "MMWAPTemplate-")) {
      const std::string_view rest = item.substr(14);
      const size_t equals = rest.find('=');
      if (equals != std::string_view::npos) {
        call->templateValues.emplace_back(std::string(rest.substr(0, equals)), std::string(rest.substr(equals + 1)));
      }
      continue;
    } else {
      if (StartsNoCase(item, "SubmitUser=")) call->submitUser = OptionLineValue(item.substr(11));
      if (StartsNoCase(item, "inreplyto=")) call->inReplyTo = Cut(OptionLineValue(item.substr(10)), 149);
      if (StartsNoCase(item, "references=")) call->references = Cut(OptionLineValue(item.substr(11)), 4095);
      call->copiedOptions.push_back(OptionLineValue(item));
    }
  }
}

// The delivery options' "SubmitUser=" switches the recipient-info lines on.
bool HasSubmitUserOption(const char* options) {
  if (options == nullptr) return false;
  for (const char* entry = options; *entry != '\0'; entry += std::strlen(entry) + 1) {
    if (StartsNoCase(entry, "SubmitUser=")) return true;
  }
  return false;
}

using LocalIdGet = int (*)(const char*, char*, char*);
using LocalIdAdd = int (*)(const char*, const char*, const char*);

// A report's way back to the party that sent the reported message; for a message, its
// message-ID record so that later reports find their way back.
std::string RouteReport(const MmsDeliveryCall& call) {
  std::string reportRoute;
  if (call.kind == MmsDeliveryKind::kMessage) {
    if (RelaySettings()->disableMmsDeliveryReportTracking) return reportRoute;
    const auto add = ModuleEntryAs<LocalIdAdd>(BoundModule::kVeldra, "sqlMMSLocalIDAdd");
    if (add == nullptr) return reportRoute;
    WriteDebugLog(kTag, "Before MMSLocalIDAdd");
    const std::string vasp = StartsNoCase(call.submitter, "VASP:") ? call.submitter.substr(5) : std::string();
    // A phone's submission names no sender address: the phone is its account, and the reports
    // on the message must find their way back to it.
    const bool account = vasp.empty() && !StartsNoCase(call.submitter, "SMS:") &&
                         !StartsNoCase(call.submitter, "localsystem");
    const std::string sender = call.sender.empty() && account ? call.submitter : call.sender;
    add(call.messageId.c_str(), sender.c_str(), vasp.empty() ? nullptr : vasp.c_str());
    WriteDebugLog(kTag, "After MMSLocalIDAdd");
    return reportRoute;
  }
  WriteDebugLog(kTag, "Processing delivery report or read report");
  if (call.messageId.empty()) return reportRoute;
  WriteDebugLog(kTag, EscapeLineValue(call.messageId).c_str());
  if (!ReadGatewaySetting(kAutoRouteReceiptsSetting).number) return reportRoute;
  const auto get = ModuleEntryAs<LocalIdGet>(BoundModule::kVeldra, "sqlMMSLocalIDGet");
  if (get == nullptr) return reportRoute;
  char sender[1024] = {};
  char vasp[1024] = {};
  if (!get(call.messageId.c_str(), sender, vasp)) {
    WriteDebugLog(kTag, "Report route unavailable");
    return reportRoute;
  }
  const std::string id = EscapeLineValue(call.messageId);
  if (vasp[0] != '\0') {
    WriteDebugLogF(kTag, "Message ID %s receipt originally came from %s via %s", id.c_str(),
                   EscapeLineValue(sender).c_str(), EscapeLineValue(vasp).c_str());
    reportRoute = VaspIniValue("VASPIN", vasp, "MM4AckRoute", kRouteMax + 1);
    if (reportRoute.empty()) reportRoute = Cut(vasp, kRouteMax);
    WriteDebugLogF(kTag, "Message ID %s receipt should route via %s", id.c_str(), EscapeLineValue(reportRoute).c_str());
    if (!VaspOutAccountExists(reportRoute)) reportRoute.clear();
  }
  if (sender[0] != '\0') {
    size_t live = 0;
    std::string only;
    for (const std::string& entry : call.recipients) {
      if (!entry.empty()) {
        ++live;
        only = entry;
      }
    }
    if (live == 1) {
      const MmsRecipientEntry split = SplitRecipientEntry(only);
      if (strcasecmp(split.address.c_str(), sender) != 0) {
        WriteDebugLogF(kTag, "Message ID %s, receipt should go to %s, not %s", id.c_str(),
                       EscapeLineValue(sender).c_str(), EscapeLineValue(split.address).c_str());
      }
    }
  }
  return reportRoute;
}

// A user of the gateway's SMS accounts allowed the SMTP login: user@domain.
std::string LocalUserRoute(std::string_view user) {
  SmsUserFile* file = nullptr;
  if (!SMSOpenUserFile(&file, 0)) return {};
  SmsAccountRecord record{};
  const std::string name(user);
  const bool found = SMSFindUserRecord(file, name.c_str(), record.bytes) != 0;
  SMSCloseUserFile(file);
  if (!found || !record.EnableSmtpLogin()) return {};
  return name + "@" + ReadGatewaySetting(OrlixDomainNameSetting()).text;
}

enum class ForcedRoute { kNone, kLocalOnly, kMmsIn };

// The route the submitting VASP or the report forces: the recipients rewritten to it, or the
// kind of hand-off it asks for.
ForcedRoute ApplyForcedRoute(std::string route, MmsDeliveryCall* call) {
  if (route.empty()) return ForcedRoute::kNone;
  if (strcasecmp(route.c_str(), "~LOCALONLY") == 0) return ForcedRoute::kLocalOnly;
  if (StartsNoCase(route, "localuser:")) {
    route = LocalUserRoute(std::string_view(route).substr(10));
    if (route.empty()) return ForcedRoute::kNone;
  }
  if (route.find('@') != std::string::npos) {
    bool first = true;
    for (std::string& entry : call->recipients) {
      entry = first ? "TO: " + route : std::string();
      first = false;
    }
    return ForcedRoute::kNone;
  }
  if (strcasecmp(route.c_str(), "~MMSIN") == 0) return ForcedRoute::kMmsIn;
  std::string suffix = "/TYPE=VASP:" + route;
  if (strcasecmp(route.c_str(), "Direct") == 0) suffix = "/TYPE=PLMN";
  if (strcasecmp(route.c_str(), "WAPPush") == 0) suffix = "/TYPE=WAPP";
  if (strcasecmp(route.c_str(), "SMSPush") == 0) suffix = "/TYPE=SMSP";
  for (std::string& entry : call->recipients) {
    if (entry.empty() || entry.find('@') != std::string::npos) continue;
    entry = WithoutSuffix(entry) + suffix;
  }
  return ForcedRoute::kNone;
}

struct Classification {
  bool phone = false;
  bool push = false;
  bool smsLink = false;
  bool vasp = false;
  bool email = false;
  bool refused = false;
  size_t fanOut = 0;  // recipients reached one by one: phones, pushed pages, SMS links
};

void Refuse(const char* format, std::string_view shown, const char* tag, std::string* errorText,
            Classification* seen) {
  char text[1100];
  snprintf(text, sizeof text, format, std::string(shown).c_str());
  if (errorText != nullptr) *errorText = text;
  WriteDebugLog(tag, EscapeLineValue(text).c_str());
  seen->refused = true;
}

// Every recipient's path from its route suffix (e-mail addresses routed when they have none);
// a refused entry leaves its text in errorText and refuses the whole list.
Classification ClassifyRecipients(MmsDeliveryCall* call, bool localOnly, std::string* errorText) {
  Classification seen;
  for (std::string& entry : call->recipients) {
    const MmsRecipientEntry split = SplitRecipientEntry(entry);
    if (split.prefix == "D-TO" || split.prefix == "D-CC") continue;
    WriteDebugLog(kTag, EscapeLineValue(entry).c_str());
    std::string address = split.address + (split.hasRoute ? "/TYPE=" + split.route : std::string());
    if (!address.empty() && MapShortCode(&address)) {
      entry = (split.prefix.empty() ? std::string() : split.prefix + ": ") + address;
    }
    const MmsRecipientEntry now = SplitRecipientEntry(entry);
    if (now.hasRoute) {
      const std::string& route = now.route;
      const bool phoneRoute = StartsNoCase(route, "PLMN") || StartsNoCase(route, "WAPP") ||
                              StartsNoCase(route, "SMSP") || StartsNoCase(route, "SMS::");
      if (phoneRoute) ++seen.fanOut;
      if (StartsNoCase(route, "PLMN")) {
        std::string number = now.address;
        NormalizePhoneNumber(WithoutSuffix(call->submitter), &number);
        seen.phone = true;
        WriteDebugLog(kTag, "Found Phone Recip");
      } else if (StartsNoCase(route, "WAPP") || StartsNoCase(route, "SMSP")) {
        seen.push = true;
        WriteDebugLog(kTag, StartsNoCase(route, "WAPP") ? "Found WAP Push Recip" : "Found SMS Push Recip");
        if (call->pushTemplate.empty() && route.size() > 5 && route[4] == ':') call->pushTemplate = route.substr(5);
      } else if (StartsNoCase(route, "SMS::")) {
        seen.smsLink = true;
        WriteDebugLog(kTag, "Found SMS Recip");
      } else if (StartsNoCase(route, "VASP:") && !localOnly) {
        seen.vasp = true;
        WriteDebugLogF(kTag, "Found VASP Recip - %s", EscapeLineValue(route.substr(5)).c_str());
      } else if (StartsNoCase(route, "DENY") || (localOnly && !phoneRoute)) {
        Refuse("Unsupported Recipient: %s", WithoutSuffix(entry), "ThreadProcessConnection", errorText, &seen);
      } else {
        Refuse("Invalid Recipient: %s", entry, "ThreadProcessConnection", errorText, &seen);
      }
      continue;
    }
    if (now.address.find('@') == std::string::npos) {
      if (now.address.empty()) continue;
      Refuse("Invalid Recipient: %s", entry, kTag, errorText, &seen);
      continue;
    }
    std::string route;
    const std::string origin = call->smsSender.empty() ? call->sender : call->smsSender;
    if (CheckOutboundRouting(origin, now.address, "", false, false, &route) && !route.empty() &&
        strcasecmp(route.c_str(), "Direct") != 0 && strcasecmp(route.c_str(), "WAPPush") != 0 &&
        strcasecmp(route.c_str(), "SMSPush") != 0) {
      const std::string protocol = VaspIniValue("VASPOUT", route.substr(0, route.find(':')), "Protocol", 50);
      if (strcasecmp(protocol.c_str(), "Direct") != 0 && strcasecmp(protocol.c_str(), "WAPPush") != 0 &&
          strcasecmp(protocol.c_str(), "SMSPush") != 0) {
        if (strcasecmp(protocol.c_str(), "SMS") == 0 || strcasecmp(protocol.c_str(), "BlockMessage") == 0) {
          Refuse("Unsupported Recipient: %s", entry, "ThreadProcessConnection", errorText, &seen);
          continue;
        }
        entry = (now.prefix.empty() ? std::string() : now.prefix + ": ") + ExtractEMailAddress(now.address) +
                "/TYPE=VASP:" + route;
        seen.vasp = true;
        WriteDebugLogF(kTag, "Found VASP Recip - %s", EscapeLineValue(route).c_str());
        continue;
      }
    }
    seen.email = true;
    WriteDebugLog(kTag, "Found E-Mail Recip");
  }
  return seen;
}

bool StoreForPhones(const MmsDeliveryCall& call, const MessageStoreSteps& steps, StoredMessageFacts* facts) {
  // The caller that picked the name normally made its date and hour folders already.
  const std::string storedPath = StoredMessagePath(call.storeName);
  if (!storedPath.empty()) CreateDirectoryPath(storedPath);
  if (steps.storeForPhones != nullptr && steps.storeForPhones(call, facts)) return true;
  WriteDebugLog(kTag, "The message cannot be stored");
  return false;
}

// A message refused for a later try, after its store or its phones' notifications failed:
// what was kept for its phones is taken back, so a second try duplicates nothing there.
int RefuseForLaterTry(const MmsDeliveryCall& call, const NotifyOutcome* outcome, std::string* errorText) {
  if (outcome != nullptr) {
    TakeBackNotifications(*outcome);
    ReportUnqueuedNotifications(call, *outcome, kEventError, "the message is refused for a later try");
  } else {
    const std::string id = call.messageId.empty() ? call.storeName : call.messageId;
    const std::string& party = call.submitter.empty() ? call.sender : call.submitter;
    ReportMessageEvent(kEventError,
                       ("MMS message " + id + " from " + party + " cannot be stored; it is refused for a later try").c_str());
  }
  RemoveStoredMessage(call.storeName);
  if (errorText != nullptr) *errorText = kMessageNotStoredText;
  return 0;
}

// The notifications of a stored message kept: their bookkeeping, and the event of those that
// wait for the retries.
void KeepNotifications(const MmsDeliveryCall& call, const NotifyOutcome& outcome) {
  CommitNotifications(call, outcome);
  ReportUnqueuedNotifications(call, outcome, kEventWarning, "it waits for the notification retries");
}

MmsDeliveryKind KindOf(unsigned char type, bool* valid) {
  *valid = true;
  if (type == 0x86) return MmsDeliveryKind::kDeliveryReport;
  if (type == 0x87) return MmsDeliveryKind::kReadReport;
  if (type != 0x80 && type != 0x84) *valid = false;
  return MmsDeliveryKind::kMessage;
}

}  // namespace

int DeliverMMSMessage(std::vector<std::string>* recipients, size_t count, std::string_view submitter,
                      std::string_view sender, std::string_view displayName, std::string_view origin,
                      std::string_view submittedBy, uint32_t messageNumber, std::string_view storeName,
                      std::string_view messageId, int reserved, bool fromEmail, const unsigned char* pdu,
                      size_t length, const char* options, std::string* errorText, const char* smsSender,
                      const char* requestText, std::string* recipientInfo) {
  (void)reserved;
  if (errorText != nullptr) errorText->clear();
  MmsDeliveryCall call;
  if (recipients != nullptr) {
    call.recipients.assign(recipients->begin(), recipients->begin() + std::min(count, recipients->size()));
  }
  call.submitter.assign(submitter);
  call.sender.assign(sender);
  call.displayName.assign(displayName);
  call.origin.assign(origin);
  call.submittedBy.assign(submittedBy);
  call.messageNumber = messageNumber;
  call.storeName.assign(storeName);
  call.messageId.assign(messageId);
  call.fromEmail = fromEmail;
  if (pdu != nullptr) call.pdu.assign(pdu, pdu + length);
  if (smsSender != nullptr) call.smsSender = smsSender;
  if (requestText != nullptr) call.requestText = requestText;

  call.hostName = DeliveryHostName(call.sender);
  ReadOptions(options, &call);
  std::string* info = HasSubmitUserOption(options) ? recipientInfo : nullptr;
  for (const std::string& entry : call.recipients) WriteDebugLog(kTag, EscapeLineValue(entry).c_str());

  // The message type.
  unsigned char field[16];
  size_t fieldLength = 0;
  if (call.pdu.empty() ||
      !FindWSPHeaderField(call.pdu.data(), call.pdu.size(), kMessageTypeField, field, fieldLength, sizeof field) ||
      fieldLength < 2) {
    WriteDebugLog(kTag, "MMS Message Type header is missing");
    return 0;
  }
  bool valid = true;
  call.kind = KindOf(field[1], &valid);
  if (!valid) {
    WriteDebugLog(kTag, "MMS Message Type header is invalid");
    return 0;
  }

  // Report routing, then the forced route.
  std::string forced = RouteReport(call);
  if (forced.empty() && StartsNoCase(call.submitter, "VASP:")) {
    forced = VaspIniValue("VASPIN", std::string_view(call.submitter).substr(5), "MMSRouting", kRouteMax + 1);
  }
  const ForcedRoute rule = ApplyForcedRoute(forced, &call);
  if (rule == ForcedRoute::kMmsIn) {
    if (HandOffToMmsInbox(call)) return 1;
    if (errorText != nullptr) *errorText = kMessageNotStoredText;
    return 0;
  }

  const Classification seen = ClassifyRecipients(&call, rule == ForcedRoute::kLocalOnly, errorText);
  if (seen.refused || !(seen.phone || seen.push || seen.smsLink || seen.vasp || seen.email)) {
    WriteDebugLog(kTag, "Invalid recips or no recips");
    return 0;
  }
  for (std::string& entry : call.recipients) {
    if (entry.size() > kRecipientCut) entry.resize(kRecipientCut);
  }

  bool failed = false;
  const MessageStoreSteps steps = GetMessageStoreSteps();
  const bool message = call.kind == MmsDeliveryKind::kMessage;
  // A phone's notification that cannot be written now is kept for the notification retries
  // when they run; otherwise the message is refused for a later try, never accepted without it.
  const bool retries = RelaySettings()->notifyRetryAttempts > 0;
  // A long list is stored now and reached from the fan-out queue, so the submitter's answer
  // never waits for it; the gateway's own submissions want every recipient's file named.
  if (message && info == nullptr && seen.fanOut > kInlineFanOutLimit) {
    FanOutJob job;
    job.call = call;
    job.smsLink = seen.smsLink;
    job.push = seen.push;
    job.phone = seen.phone;
    if ((seen.phone || seen.push) && !StoreForPhones(call, steps, &job.facts)) {
      return RefuseForLaterTry(call, nullptr, errorText);
    }
    if (QueueFanOutJob(job)) {
      WriteDebugLogF(kTag, "Fan-out to %zu recipients queued", seen.fanOut);
    } else {
      WriteDebugLog(kTag, "The fan-out cannot be queued: it runs now");
      const FanOutResult ran = FanOutStoredMessage(job, nullptr, retries);
      if (!ran.notified) return RefuseForLaterTry(call, &ran.outcome, errorText);
      KeepNotifications(call, ran.outcome);
      if (!ran.pagesComplete) failed = true;
    }
  } else {
    if (message && seen.smsLink && !DeliverBySmsLink(call)) failed = true;
    std::vector<std::string> pushPending;
    if (message && seen.push && !DeliverPushedPages(call, &pushPending)) failed = true;
    if (seen.phone || seen.push) {
      if (call.kind == MmsDeliveryKind::kDeliveryReport) {
        if (!SendDeliveryReportToPhones(call, info)) failed = true;
      } else if (call.kind == MmsDeliveryKind::kReadReport) {
        if (!SendReadReportToPhones(call, info)) failed = true;
      } else {
        StoredMessageFacts facts;
        if (!StoreForPhones(call, steps, &facts)) return RefuseForLaterTry(call, nullptr, errorText);
        NotifyOutcome outcome;
        if (!NotifyStoredMessage(call, facts, pushPending, info, retries, &outcome)) {
          return RefuseForLaterTry(call, &outcome, errorText);
        }
        KeepNotifications(call, outcome);
      }
    }
  }
  if (seen.vasp && !HandOffToVaspQueue(call)) failed = true;
  if (message && seen.email && !WriteEmailCopy(call)) failed = true;
  if (recipients != nullptr) {
    for (size_t i = 0; i < call.recipients.size() && i < recipients->size(); ++i) (*recipients)[i] = call.recipients[i];
  }
  // A report lives only in the files written for it; one that could not be written is asked
  // for again (a report has one recipient, so a second try duplicates nothing).
  if (failed && !message && errorText != nullptr && errorText->empty()) *errorText = kMessageNotStoredText;
  return failed ? 0 : 1;
}
