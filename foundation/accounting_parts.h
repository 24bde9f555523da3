// Pieces the accounting calls share: the message items of a query, the two query builders,
// the request to the callback server and the rules applied to its answer.
//
// Subtle: the items are views of the caller's texts; a builder copies what it sends, so a
// change applied from the answer afterwards never aliases the query.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What both kinds of query carry about the message.
struct AccountingItems {
  std::string_view event;
  std::string_view account;
  std::string_view recipient;
  std::string_view submitIP;
  std::string_view sender;
  bool binary = false;
  uint8_t pid = 0;
  uint8_t dcs = 0;
  std::string_view udh;
  std::string_view data;
  bool receiptRequested = false;
  std::string_view acctInfo;
  std::string_view serviceType;
  std::string_view validity;
  std::string_view smppOptions;
};

// What only the event call carries.
struct AccountingEventItems {
  std::string_view messageId;
  std::string_view smscMessageId;
  std::string_view smscReceiptId;
  std::string_view originalSmscReceiptId;
  std::string_view connectionName;
  std::string_view statusText;
  std::string_view routeGiven;
  std::string_view routeName;
  std::string_view routeCharge;
  std::string_view userData;
  std::string_view extraQuery;
};

// The whole URL of a call: the base, "&" or "?", then the items in the order the callback
// servers expect; cut to kAccountingURLMax characters without splitting an escape.
std::string BuildPreAuthQuery(std::string_view baseURL, const AccountingItems& items,
                              unsigned messageCount, std::string_view route);
std::string BuildEventQuery(std::string_view baseURL, const AccountingItems& items,
                            const AccountingEventItems& event);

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
// "Validity=" and every "SMPPOption_" pair of the answer, each into its output when given.
void ApplyAccountingChanges(std::string_view body, std::string* recipient, std::string* sender,
                            std::string* serviceType, std::string* validity,
                            std::string* smppOptions);
