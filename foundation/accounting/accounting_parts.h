// Pieces the accounting calls share: the two query builders, the request to the callback
// server and the rules applied to its answer.
//
// Subtle: the message points at the caller's texts; a builder copies what it sends, so a
// change applied from the answer afterwards never aliases the query.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/accounting/accounting.h"

// The text behind an in/out value; empty when the caller has none.
inline std::string_view AccountingText(const std::string* text) {
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

// The whole URL of a call: the base, "&" or "?", then the items in the order the callback
// servers expect; cut to kAccountingURLMax characters without splitting an escape.
std::string BuildPreAuthQuery(std::string_view baseURL, const AccountingMessage& message,
                              unsigned messageCount, std::string_view route);
std::string BuildEventQuery(std::string_view baseURL, const AccountingMessage& message,
                            const AccountingEventReport& report, std::string_view connectionName,
                            std::string_view routeName);

// The outcome of one request: ok only for a 2xx answer; body is the answer's body; error
// the client's error text of a failed request.
struct AccountingReply {
  bool ok = false;
  std::string body;
  std::string error;
};
AccountingReply SendAccountingQuery(const std::string& url, bool keepAlive);

// A route named by an answer: "localuser:" (case ignored) and a plain account name whose
// folder holds "RECV.FLG", or a configured connection's name or "RouteName". tag is the
// debug-log tag of the caller.
bool IsValidAccountingRoute(std::string_view route, const char* tag);

// Decimal digits, or hexadecimal digits after an "x" (as in 0x45); 32 bits, wrapping.
uint32_t ParseSMPPErrorCode(std::string_view value);

// The "SMSAccountingAllowChanges" replacements: "To=", "Sender=", "ServiceType=",
// "Validity=" and every "SMPPOption_" pair of the answer, each into the message's in/out
// value when it has one.
void ApplyAccountingChanges(std::string_view body, const AccountingMessage& message);
