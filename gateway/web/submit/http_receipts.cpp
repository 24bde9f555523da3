// Receipts handed in over HTTP (see http_receipts.h).
#include "gateway/web/submit/http_receipts.h"

#include <cstdio>

#include "foundation/base/debug_log.h"
#include "platform/quillon/quillon.h"

TrackedReceipt LookUpHttpReceipt(const char* tag, const std::string& receivedId) {
  char localId[kMessageIdFieldSize] = "";
  char account[kMessageIdFieldSize] = "";
  char sender[kMessageIdFieldSize] = "";
  char recipient[kMessageIdFieldSize] = "";
  FileTime added = 0;
  TrackedReceipt receipt;
  receipt.tracked =
      SMSCMessageIdGet2("HTTP", receivedId.c_str(), localId, account, sender, recipient, &added) != 0;
  if (!receipt.tracked) {
    WriteDebugLogF(tag, "Receipt Message id %s not tracked", receivedId.c_str());
    return receipt;
  }
  WriteDebugLogF(tag, "Receipt message id %s found for %s", localId, receivedId.c_str());
  receipt.localId = localId;
  receipt.account = account;
  receipt.sender = sender;
  receipt.recipient = recipient;
  if (added == 0 || !FileTimeToLocalTime(added, &receipt.submitted)) receipt.submitted = LocalTime{};
  return receipt;
}

std::string ReceiptDateText(const LocalTime& time) {
  char text[32];
  snprintf(text, sizeof(text), "%02u%02u%02u%02u%02u", time.year % 100u, time.month % 100u, time.day % 100u,
           time.hour % 100u, time.minute % 100u);
  return text;
}

std::string ReceiptText(const ReceiptTextParts& parts) {
  const std::string status = parts.delivered               ? "DELIVRD"
                             : parts.intransit             ? "ENROUTE"
                             : !parts.failedStatus.empty() ? std::string(parts.failedStatus)
                                                           : "REJECTD";
  const unsigned error = (parts.delivered || parts.intransit) ? 0 : 999;
  std::string text = "id:";
  text += parts.id;
  char middle[64];
  snprintf(middle, sizeof(middle), " sub:001 dlvrd:%03d submit date:", parts.delivered ? 1 : 0);
  text += middle;
  text += ReceiptDateText(parts.submitted);
  text += " done date:";
  text += parts.doneDate;
  char tail[32];
  snprintf(tail, sizeof(tail), " err:%03X", error);
  text += " stat:" + status + tail;
  return text;
}
