// What every hand-off path records for a recipient it has handed on: the activity line, the
// statistics counters and the accounting of the submitter.
#pragma once

#include <string_view>

#include "relay/delivery/shared/delivery_call.h"

struct HandOffRecord {
  std::string_view event = "MMSIN";  // activity event
  std::string_view address;          // the recipient as handed on
  std::string_view detail;           // activity detail (route text, file or page name)
  std::string_view accountingEvent;  // "MMSSend", "MMSDeliveryReport", "MMSReadReport"
  std::string_view vaspName;         // the VASP the recipient goes to; empty when none
  std::string_view accountingExtra;  // e.g. "MMSStatus=Retrieved"
  std::string_view smsUserEvent = "SMSSubmit";  // event of a gateway SMS user's log line
  std::string_view smsUserReference = "unknown";
  bool toPhone = false;              // counts one MMSOUT-ORLIX
  bool skipQuota = false;            // NoChargeMMSToEMail
};

// True for the relay's own submissions: "localsystem" (the mail it writes itself, named
// "SMS:localsystem" by the mail queue) or "localsystem-" and a tag (any letter case).
bool IsRelayItself(std::string_view submitter);
// The message ID, or the store name when there is none.
std::string_view MessageIdOrStoreName(const MmsDeliveryCall& call);
// The sender, or the submitter when the sender is empty.
std::string_view SenderOrSubmitter(const MmsDeliveryCall& call);

void RecordHandOff(const MmsDeliveryCall& call, const HandOffRecord& record);

// The bookkeeping of one recipient a path has handed on: statistics (MMSIN-VASP or
// MMSIN-USER, the VASP account's "received" link counter, MMSOUT-ORLIX when toPhone), then
// accounting by submitter kind ("SMS:" users: user log with smsLogEvent, SMSAccountingNotify,
// credit and quota; e-mail: "MMSEMail"; others except internal ones: quota and
// MMSAccountingCallback with event and extra).
void RecordHandedOnRecipient(const MmsDeliveryCall& call, std::string_view recipient, const char* event,
                             const char* smsLogEvent, bool toPhone, std::string_view vaspName = {},
                             std::string_view extra = {});
