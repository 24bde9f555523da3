// Activity line, statistics and accounting of one handed-on recipient.
#include "relay/delivery/accounting/handoff_bookkeeping.h"

#include <string>

#include "foundation/accounting/statistics.h"
#include "foundation/base/line_escaping.h"
#include "foundation/log/activity_logs.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/delivery/deliver_mms.h"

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
