// Activity line, statistics and accounting of one handed-on recipient.
#include "relay/delivery/accounting/handoff_bookkeeping.h"

#include <strings.h>

#include <string>

#include "foundation/accounting/link_counters.h"
#include "foundation/accounting/statistics.h"
#include "foundation/base/line_escaping.h"
#include "foundation/log/activity_logs.h"
#include "foundation/text/text_helpers.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/delivery/accounting/relay_quotas.h"

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string WithoutSuffix(std::string_view address) {
  for (size_t i = 0; i + 6 <= address.size(); ++i) {
    if (strncasecmp(address.data() + i, "/TYPE=", 6) == 0) return std::string(address.substr(0, i));
  }
  return std::string(address);
}

}  // namespace

bool IsRelayItself(std::string_view submitter) {
  if (StartsNoCase(submitter, "SMS:")) submitter.remove_prefix(4);  // the mail queue's name for it
  return EqualsNoCase(submitter, "localsystem") || StartsNoCase(submitter, "localsystem-");
}

std::string_view MessageIdOrStoreName(const MmsDeliveryCall& call) {
  return call.messageId.empty() ? std::string_view(call.storeName) : std::string_view(call.messageId);
}

std::string_view SenderOrSubmitter(const MmsDeliveryCall& call) {
  return call.sender.empty() ? std::string_view(call.submitter) : std::string_view(call.sender);
}

void RecordHandOff(const MmsDeliveryCall& call, const HandOffRecord& record) {
  const std::string messageId = EscapeLineValue(MessageIdOrStoreName(call));
  const std::string party = EscapeLineValue(call.submitter.empty() ? call.sender : call.submitter);
  const std::string address = EscapeLineValue(record.address);
  const std::string origin = EscapeLineValue(call.origin);
  const std::string detail = EscapeLineValue(record.detail);
  WriteActivityLogEntry(std::string(record.event).c_str(), messageId.c_str(), party.c_str(), address.c_str(),
                        origin.c_str(), detail.c_str(), static_cast<unsigned>(call.pdu.size()));

  const std::string event(record.accountingEvent.empty() ? "MMSSend" : record.accountingEvent);
  const std::string smsEvent(record.smsUserEvent);
  const bool internal = call.submitter.empty() || StartsWith(call.submitter, "localsystem-");
  if (record.skipQuota && !internal && !call.fromEmail && !StartsWith(call.submitter, "SMS:")) {
    // NoChargeMMSToEMail: the statistics and the callback, no quota count.
    const bool fromVasp = StartsWith(call.submitter, "VASP:");
    IncrementStatCounter(fromVasp ? MMSIN_VASP : MMSIN_USER);
    MMSAccountingCallback(event, call.submitter, record.address, MessageIdOrStoreName(call),
                          static_cast<unsigned>(call.pdu.size()), record.vaspName,
                          fromVasp ? std::string_view(call.sender) : std::string_view(), call.requestText,
                          record.accountingExtra);
    return;
  }
  RecordHandedOnRecipient(call, record.address, event.c_str(), smsEvent.c_str(), record.toPhone, record.vaspName,
                          record.accountingExtra);
}

void RecordHandedOnRecipient(const MmsDeliveryCall& call, std::string_view recipient, const char* event,
                             const char* smsLogEvent, bool toPhone, std::string_view vaspName,
                             std::string_view extra) {
  // A report the relay made itself (the delivery report of a fetched message comes back through
  // its own mail queue from "localsystem") is no message from a user or a VASP, no message
  // stored for a phone, and nobody's to account for.
  if (call.kind != MmsDeliveryKind::kMessage && IsRelayItself(call.submitter)) return;
  const bool vaspSubmitter = StartsNoCase(call.submitter, "VASP:");
  IncrementStatCounter(vaspSubmitter ? StatCounter::MMSIN_VASP : StatCounter::MMSIN_USER);
  // The account's "received" counter is kept under its name, without the "VASP:" of the submitter.
  if (vaspSubmitter) IncrementRouteCounter(call.submitter.substr(5), kLinkCounterReceived);
  if (toPhone) IncrementStatCounter(StatCounter::MMSOUT_ORLIX);
  const std::string target = WithoutSuffix(recipient);
  const std::string id = call.messageId.empty() ? call.storeName : call.messageId;
  const unsigned size = static_cast<unsigned>(call.pdu.size());
  if (StartsNoCase(call.submitter, "SMS:")) {
    const std::string user = call.submitter.substr(4);
    WriteUserSMSLog(user.c_str(), smsLogEvent, target.c_str(), "SendMMS", id.c_str(), "", true, 0, 0xF5, "", "",
                    call.sender.c_str());
    SMSAccountingNotify("SMSSend", user, target, id);
    std::string text;
    CheckSMSAccountCredit(user, &text, 1, false);
    CheckSMSAccountQuota(user, 1, false, &text);
    return;
  }
  if (call.fromEmail) {
    std::string text;
    CheckMMSAccountQuota(target, 1, false, &text);
    MMSAccountingCallback("MMSEMail", call.submitter.empty() ? call.sender : call.submitter, target, id, size,
                          vaspName, "", call.requestText, extra);
    return;
  }
  if (call.submitter.empty() || StartsNoCase(call.submitter, "localsystem-")) return;
  std::string text;
  CheckMMSAccountQuota(call.submitter, 1, false, &text);
  MMSAccountingCallback(event, call.submitter, target, id, size, vaspName, vaspSubmitter ? call.sender : "",
                        call.requestText, extra);
}
