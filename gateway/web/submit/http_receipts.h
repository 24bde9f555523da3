// Delivery receipts handed in over HTTP (the URL interface's "ReceiptMessageId" and the
// companion device's receipts): the look-up of the id in the message-identifier store under
// "HTTP", and the receipt text in the SMS centres' usual form.
//
// Subtle: the store keeps the submitted message's sender and recipient; the receipt travels
// the other way, so callers swap them into place themselves (the names below say which is
// which as stored).
#pragma once

#include <string>
#include <string_view>

#include "platform/clock/clock.h"

// What the store knows about a message submitted under "HTTP".
struct TrackedReceipt {
  bool tracked = false;
  std::string localId;    // the gateway's id of the submitted message
  std::string account;    // the local user that submitted it, may be empty
  std::string sender;     // as stored: the sender of the submitted message
  std::string recipient;  // as stored: its recipient
  LocalTime submitted{};  // all zero when unknown
};

// Looks the received id up and logs under tag "Receipt message id %s found for %s" (local id,
// received id) or "Receipt Message id %s not tracked".
TrackedReceipt LookUpHttpReceipt(const char* tag, const std::string& receivedId);

// "yymmddhhmm" of a time.
std::string ReceiptDateText(const LocalTime& time);

// The parts of a receipt text; without delivered, intransit or failedStatus the state reads
// "REJECTD" with error 999.
struct ReceiptTextParts {
  std::string_view id;
  bool delivered = false;
  bool intransit = false;
  std::string_view failedStatus;  // the state word of a failed receipt; empty: "REJECTD"
  LocalTime submitted{};
  std::string_view doneDate;  // "yymmddhhmm"
};

// "id:%s sub:001 dlvrd:%03d submit date:yymmddhhmm done date:%s stat:%s err:%03X".
std::string ReceiptText(const ReceiptTextParts& parts);
