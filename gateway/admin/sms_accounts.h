// Changes of SMS accounts shared by the account pages and the provisioning interface: the
// record in the user file, the account's folder, its [Inbound SMS Routing] line and its
// credit file.
//
// Subtle: an account name becomes a folder name, so every change refuses a name that could
// lead out of the users folder. A change takes effect in the running gateway at once: the
// receive marker follows the record and the web login's cached copy of it is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/records/sms_account_record.h"

// A name usable as an account and its folder: not empty, ".", ".." and without "/", "\"
// or a control byte.
bool IsSafeAccountName(const std::string& name);

bool SmsAccountExists(const std::string& name);
bool FindSmsAccount(const std::string& name, SmsAccountRecord* record);

// One save of an account.
struct SmsAccountChange {
  std::string oldName;  // empty: a new account (or the one of newName when it exists)
  std::string newName;
  // Fills the record: the existing one (existed true) or a zeroed one.
  std::function<void(SmsAccountRecord& record, bool existed)> build;
  const std::string* recipients = nullptr;  // null: the routing line stays
  int creditEnabled = -1;                   // 1 or 0: the credit file made to exist or not; -1 unchanged
  int64_t openingCredit = 0;                // thousandths a credit file made by this change starts with
};
// Stores the account: a changed name deletes the old record, moves the folder and the
// routing line. False when the user file cannot be opened or a name is not safe.
bool StoreSmsAccount(const SmsAccountChange& change);

// Deletes the record and the account's folder; removeRouting also removes its
// [Inbound SMS Routing] line. False when the account did not exist.
bool DeleteSmsAccount(const std::string& name, bool removeRouting);

// Sets (or, when empty, removes) the account's [Inbound SMS Routing] line.
void SetInboundRouting(const std::string& name, const std::string& recipients);
