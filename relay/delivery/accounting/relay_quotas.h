// Quotas and credits of the accounts that send through the relay: the gateway's SMS accounts
// (its own quota and credit files), the relay's MMS accounts ("<account>-<year>.QTA" in the
// user's folder) and inbound VASP accounts ("VASP:<name>": "<year>.QTA" through the counter
// cache and the 4-byte "MMS.CTR" credit in VASPIN/<name>/), with one alert a day per account.
// Outbound VASP routes are only counted.
//
// Subtle: every file is opened per call under the gateway's lock rule (a shared flock to
// check, an exclusive one to book or debit, waited for 30 s; 60 s for SMS credit), so the
// gateway and the relay counting one account lose no count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// 1 allowed, 0 refused with *text (may be null) set. checkOnly: nothing is booked.
int CheckSMSAccountQuota(std::string_view account, uint32_t count, bool checkOnly, std::string* text);
void GetSMSAccountLimits(std::string_view account, uint32_t* daily, uint32_t* monthly);
bool SMSAccountHasCreditFile(std::string_view account);
// Balance minus amount (thousandths); 1000000 without a credit limit. Never stored below 0.
int64_t DebitSMSAccountCredit(std::string_view account, std::string* text, int64_t amount, bool checkOnly);
// Whole credits left after the amount, -1 when short, 1000 without a credit limit.
int CheckSMSAccountCredit(std::string_view account, std::string* text, int credits, bool checkOnly);

// An MMS account, or "VASP:" + a VASP account (CheckVASPInQuota).
int CheckMMSAccountQuota(std::string_view account, uint32_t count, bool checkOnly, std::string* text);
// An MMS account's limits: its own non-zero ones, else the [ORLIX] defaults (AccountMessageLimit).
void GetMMSAccountLimits(std::string_view account, uint32_t* daily, uint32_t* monthly);
// Quota (when EnableVASPQuota) and credit: 1 only when both allow. The credit is checked (and
// in update mode debited) whatever the quota said.
int CheckVASPInQuota(std::string_view account, uint32_t count, bool checkOnly, std::string* text);
void GetVASPAccountLimits(std::string_view account, uint32_t* daily, uint32_t* monthly);
bool VASPHasCreditFile(std::string_view account);
// Balance minus amount (messages); 1000 for "localsystem", 1001 without a credit file.
int CheckVASPCredit(std::string_view account, std::string* text, int amount, bool checkOnly);
// Books count on the outbound route's quota file (unless skip); always 1.
int CountVASPOutQuota(std::string_view route, uint32_t count, bool skip);
bool IsVASPAddress(std::string_view address);

// The alerts, once per account and local day.
void ReportMMSAccountQuotaError(std::string_view account, const char* text);
void ReportVASPQuotaError(std::string_view account, const char* text);

// The VASP queue folder, with EnableBulkVASPQ a rolling "%08X/" sub-folder of MaxQDirEntries
// messages (numbered from the time of the first call).
std::string GetVASPQueueBulkDirectory();
// Tests: the next call starts a new numbering.
void ResetVASPQueueBulkDirectoryForTest();
