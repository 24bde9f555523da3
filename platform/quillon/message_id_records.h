// The records of the message-identifier store: (store folder, key) -> the local message id,
// submitting account, sender and recipient and the time of the add. The programs reach them
// through QUILLON's SMSCMessageIdAdd/SMSCMessageIdGet2, the SQL bridge module through its
// own entry points; both run this code over the same dated files, so an id recorded by one
// program is found by the other.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/clock/clock.h"

struct MessageIdRecord {
  std::string key;
  std::string localId;
  std::string account;
  std::string sender;
  std::string recipient;
  FileTime added = 0;
};

// Stores the records in today's database of folder, all in one transaction (a later record
// of the same key replaces an earlier one). False when nothing was stored.
bool AddMessageIdRecords(const std::string& folder, std::span<const MessageIdRecord> records);

enum class MessageIdSearch {
  kTodayOnly,        // today's database alone: never opens older files
  kWithinRetention,  // today's, then older ones newest first within the retention
};

// Finds key in folder's databases; true with *out filled when found.
bool FindMessageIdRecord(const std::string& folder, std::string_view key, MessageIdSearch search,
                         unsigned retainDays, MessageIdRecord* out);

// A delivery receipt's claim: the first receipt file that claims (key, status) in a store
// folder is the one processed; the same receipt delivered again (another file) is a repeat.
// Claims live beside the records, in today's database, and are looked up in today's and
// yesterday's, far longer than an SMS centre delivers a receipt again; so they survive a
// restart and are shared by every program and machine on the store.
enum class ReceiptClaim {
  kFirst,        // claimed now, or earlier by the same owner (its file looked at again)
  kRepeat,       // another owner claimed it first
  kUnavailable,  // the store cannot say now: the caller waits
};
ReceiptClaim ClaimReceiptRecord(const std::string& folder, std::string_view key,
                                std::string_view status, std::string_view owner);
