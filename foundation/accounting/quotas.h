// Account quotas, prepaid credits and outbound queue limits: the per-account files, their
// caches in UserState, the checks and debits the submitters call, and credit amounts in text.
//
// Subtle: a handle that may write a quota or credit file (the cache while it holds the file,
// the direct forms when they book or debit, CreateUserCreditFile) holds a non-blocking
// exclusive flock for its life; a second writer waits for it in a 30 s (quota) or 60 s
// (credit) retry loop on the clock seam, as it would for a Windows sharing violation. The
// relay takes the same locks on the same files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/text/string_list.h"

struct UserState;

// ---- Files ----------------------------------------------------------------------------------
// The quota file: "<year>.QTA" in the account's folder, 366 little-endian 32-bit counts, one
// per day of the year (a short file reads zeros after its end).
constexpr const char* kQuotaFileExtension = ".QTA";
// The credit file: "SMS.CTR" in the account's folder, a signed 64-bit little-endian count of
// thousandths (the older 4-byte form holds whole units).
constexpr const char* kCreditFileName = "SMS.CTR";
constexpr unsigned kCreditFileBytes = 8;

// How long a writer waits for another holder of the file.
constexpr uint32_t kQuotaOpenRetryMs = 30000;
constexpr uint32_t kCreditOpenRetryMs = 60000;
constexpr uint32_t kCreditCreateRetryMs = 2000;

// Full paths; "" when the account name gives no folder (empty, ".", "..", separators or
// control bytes).
std::string QuotaFilePath(std::string_view account, unsigned year);
std::string CreditFilePath(std::string_view account);

// Reads the balance from the start of the file: 8 bytes as thousandths, a 4-byte file as
// whole units × 1000, any other short file 0; a negative stored value reads 0.
int64_t ReadCreditBalance(int fd);
// Writes the 8-byte form at the start of the file; false when it failed (errno set).
bool WriteCreditBalance(int fd, int64_t balance);

// "localsystem" in any letter case: never limited or charged.
bool IsLocalSystemAccount(std::string_view account);

// ---- Quotas ---------------------------------------------------------------------------------
constexpr uint32_t kNoMessageLimit = 0xFFFFFFFFu;

// One limit of an account: its own when not 0, else the default; a limit of 0 or less is none
// (kNoMessageLimit). An account's own limit counts whether or not the defaults are set: a
// limit given to an account is one it is held to.
uint32_t AccountMessageLimit(int64_t ownLimit, int64_t defaultLimit);

// The account's daily and monthly limits (kNoMessageLimit for none): the account record's
// own non-zero limits, else the defaults "DefaultMsgLimitPerDay" / "DefaultMsgLimitPerMonth".
void GetUserMessageLimits(std::string_view account, uint32_t* dailyLimit, uint32_t* monthlyLimit);

// True when count more messages fit today's and this month's limits; then, unless checkOnly,
// they are booked for today. On refusal false with *rejectText (when not null) saying why,
// reported once a day. Uses the account's cached quota file when the account has a UserState,
// else CheckUserMessageQuotaDirect. A quota file that cannot be opened lets the messages pass
// unbooked.
bool CheckUserMessageQuota(std::string_view account, std::string* rejectText, uint32_t count,
                           bool checkOnly);
// The same on the file alone (opened, read, written back when booking, closed).
bool CheckUserMessageQuotaDirect(std::string_view account, std::string* rejectText,
                                 uint32_t count, bool checkOnly);

// The wording of a refusal: "<label> <account>:  message quota exceeded.  Account can <verb>
// no more than %d messages per day." (or "per month."). The gateway's accounts "Account" and
// "send"; the relay's MMS and VASP accounts "MMS Account" / "VASP Account" and "generate".
struct QuotaWording {
  const char* label = "Account";
  const char* verb = "send";
};
// The direct check and booking on one quota file (path: the day-slot file of the year) with
// the given limits; the same open, lock and booking rules as CheckUserMessageQuotaDirect, but
// no alert. True when allowed (also when the file cannot be opened: nothing is booked);
// false with *refusalText (when not null) set.
bool CheckQuotaFileDirect(const std::string& path, std::string_view account, uint32_t dailyLimit,
                          uint32_t monthlyLimit, uint32_t count, bool checkOnly, const QuotaWording& wording,
                          std::string* refusalText);
// The refusal for counts of this year's file (today's slot and this month's), or "".
std::string QuotaRefusalForCounts(std::string_view account, const uint32_t* counts, uint32_t count,
                                  uint32_t dailyLimit, uint32_t monthlyLimit, const QuotaWording& wording);
// Today's slot in a day-slot file (local date).
unsigned TodayQuotaSlot();

// Counter flush thread and shutdown: writes dirty cached counts and closes idle files (and
// every file after more than 8 flushes, 3 on a network file system, so they are reopened).
void FlushUserQuotaCounters();

// ---- Credits --------------------------------------------------------------------------------
// The result for an account without a credit limit.
constexpr int64_t kNoCreditLimit = 1000000;
// One message at the default charge, in thousandths.
constexpr int64_t kDefaultRecipientCharge = 1000;

enum CreditMode {
  kCreditCheck = 1,          // nothing stored
  kCreditDebit = 2,          // the balance becomes the result, 0 when that is negative
  kCreditDebitIfEnough = 3,  // the balance becomes the result only when it is not negative
};

// True when the account's credit file exists (or its cache holds it open).
bool UserHasCreditAccount(std::string_view account);
// The balance after amount (thousandths, signed 64-bit), stored as mode says. kNoCreditLimit
// for "localsystem", an account without a credit file, or a credit file that cannot be
// opened (logged). A negative result sets *rejectText (when not null) and is reported once a
// day. Uses the account's cached credit file when it has a UserState.
int64_t DebitUserCredit(std::string_view account, std::string* rejectText, int64_t amount,
                        int mode);
// The same on the file alone (the 8 bytes written at once when a balance is stored).
int64_t DebitUserCreditDirect(std::string_view account, std::string* rejectText, int64_t amount,
                              int mode);

// As FlushUserQuotaCounters for the cached balances.
void FlushUserCreditBalances();

// Creates an empty credit file (balance 0) and its folders; an existing file is kept. False
// when it cannot be created.
bool CreateUserCreditFile(std::string_view account);
// Deletes the credit file (dropping the account's cached handle first). False when it
// could not be deleted; a missing file counts as deleted.
bool DeleteUserCreditFile(std::string_view account);

// ---- Credit amounts -------------------------------------------------------------------------
// "[-]digits[.ddd]" in thousandths: 1.5 → 1500, 0.005 → 5, -2 → -2000, 3.14159 → 3141;
// an empty text (or a lone "-") → 1000. Leading blanks skipped; never overflows (saturates).
int64_t ParseCreditAmount(std::string_view text);
// 1500 → "1.5", 1050 → "1.05", 1000 → "1", -2500 → "-2.5".
std::string FormatCreditAmount(int64_t amount);

// The recipient's charge: its text in the list parsed, or kDefaultRecipientCharge when the
// list is null or the entry is missing or empty. (The list's read cursor moves.)
int64_t GetRecipientCharge(StringList* charges, int index);
// Sum of every recipient's charge × multiplier (segments per message); saturates.
int64_t ComputeTotalCharge(StringList* recipients, StringList* charges, uint32_t multiplier);

// ---- Outbound queue limits ------------------------------------------------------------------
// Non-zero when a submission must wait: the outbound queue holds more files than
// "OutboundQueueLimit", or (with a state) the account has more waiting than its limit
// ("UserOutboundQueueLimit", replaced by the account's entry in the section of that name;
// 0 never refuses). *rejectText (when not null) gets the reason.
int CheckOutboundQueueLimit(UserState* state, std::string* rejectText);
