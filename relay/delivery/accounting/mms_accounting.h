// relay/delivery/accounting: accounting callbacks, quotas and credits, hand-off bookkeeping.
// The operator's accounting URLs: MMS events to [ORLIX] "MMSAccountingURL" (pre-authorisation,
// whose answer may refuse a message or ask for Diameter charging, and notifications), and SMS
// the relay sends for a gateway account to [TOLLAN] "SMSAccountingURL". Plain HTTP GETs with
// URL-encoded values, 20 s each, over kept-alive connections when AccountingKeepAlive is on.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// 1 allowed, 0 refused with *out the refusal text; on an "MMSSend" of a phone sender whose
// answer holds "MM9Diameter=", *out holds that request. recipients: one or comma-separated
// (may be empty). A "/TYPE=DENY" recipient is refused even without a URL.
int MMSAccountingPreAuth(std::string_view type, std::string_view sender, std::string_view recipients,
                         unsigned messageCount, unsigned size, std::string_view vaspSender,
                         std::string_view headers, std::string* out);
// The same for recipient lines ("TO:", "CC:", "BCC:" allowed): per recipient (refused lines
// removed; 1 while one is left) with MMSAccountingPreAuthPerRecip, else for the message. An
// "MMSSend" answer asking for Diameter ("MM9Diameter=Yes" or a connection name) charges the
// recipient, or the whole list, over Diameter, whose result then decides.
int MMSAccountingPreAuthRecipients(std::string_view type, std::string_view sender, std::vector<std::string>* lines,
                                   unsigned messageCount, unsigned size, std::string_view vaspSender,
                                   std::string_view headers, std::string* out);
// A notification; the answer is not looked at. extra: "name=value" appended as it stands.
void MMSAccountingCallback(std::string_view type, std::string_view sender, std::string_view recipient,
                           std::string_view messageId, unsigned size, std::string_view vaspRoute,
                           std::string_view vaspSender, std::string_view headers, std::string_view extra);
void MMSAccountingMMSOut(std::string_view sender, std::string_view recipient, std::string_view messageId,
                         unsigned size, std::string_view route, std::string_view extra);
void MMSAccountingMMSOutFailed(std::string_view sender, std::string_view recipient, std::string_view messageId,
                               unsigned size, std::string_view route, std::string_view extra);
// With a status, "X-Mms-Request-Status-Code=" and the status (URL-encoded) are added.
void MMSAccountingMM4ForwardRes(std::string_view sender, std::string_view recipient, std::string_view messageId,
                                unsigned size, std::string_view route, std::string_view status);

// 1 allowed, 0 refused with "Quota exceeded for account" (also when the URL cannot be reached).
int SMSAccountingPreAuthRequest(std::string_view type, std::string_view account, std::string_view recipient,
                                unsigned messageCount, std::string* out);
void SMSAccountingNotify(std::string_view type, std::string_view sender, std::string_view recipient,
                         std::string_view messageId);

// The keep-alive pool of MMS accounting connections.
void DrainMmsAccountingKeepAlive();

// The one lock the routing and MMS accounting callbacks share when MMSAccountingCallbackSync
// is on.
std::mutex& MmsCallbackLock();
