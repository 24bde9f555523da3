// Activity line, statistics and accounting of one handed-on recipient.
#include "relay/delivery/handoff_bookkeeping.h"

#include <string>

#include "foundation/accounting/link_counters.h"
#include "foundation/accounting/statistics.h"
#include "foundation/base/line_escaping.h"
#include "foundation/log/activity_logs.h"
#include "relay/delivery/mms_accounting.h"
#include "relay/delivery/relay_quotas.h"

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

}  // namespace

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

  const bool fromVasp = StartsWith(call.submitter, "VASP:");
  IncrementStatCounter(fromVasp ? MMSIN_VASP : MMSIN_USER);
  if (fromVasp) IncrementLinkCounter(call.submitter.c_str() + 5, kLinkCounterReceived);
  if (record.toPhone) IncrementStatCounter(MMSOUT_ORLIX);

  std::string text;
  if (StartsWith(call.submitter, "SMS:")) {
    const std::string user = call.submitter.substr(4);
    const std::string event(record.smsUserEvent);
    const std::string reference(record.smsUserReference);
    WriteUserSMSLog(user.c_str(), event.c_str(), address.c_str(), reference.c_str(), "SendMMS", "", false, 0, 0,
                    "", "", "");
    SMSAccountingNotify("SMSSend", user, record.address, record.smsUserReference);
    CheckSMSAccountCredit(user, &text, 1, false);
    CheckSMSAccountQuota(user, 1, false, &text);
    return;
  }
  if (call.fromEmail) {
    if (!record.skipQuota) CheckMMSAccountQuota(record.address, 1, false, &text);
    MMSAccountingCallback("MMSEMail", call.submitter.empty() ? call.sender : call.submitter, record.address,
                          MessageIdOrStoreName(call), static_cast<unsigned>(call.pdu.size()), record.vaspName,
                          "", call.requestText, record.accountingExtra);
    return;
  }
  if (call.submitter.empty() || StartsWith(call.submitter, "localsystem-")) return;
  if (!record.skipQuota) CheckMMSAccountQuota(call.submitter, 1, false, &text);
  MMSAccountingCallback(record.accountingEvent.empty() ? "MMSSend" : record.accountingEvent, call.submitter,
                        record.address, MessageIdOrStoreName(call), static_cast<unsigned>(call.pdu.size()),
                        record.vaspName, fromVasp ? std::string_view(call.sender) : std::string_view(),
                        call.requestText, record.accountingExtra);
}
