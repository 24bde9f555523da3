// The accounting callbacks: an operator's web application asked before a message is accepted
// (pre-authorisation) and told afterwards what happened (the "SMSSend", "SMSOut" and "SMSIn"
// events). Every call is one GET of [TOLLAN] "SMSAccountingURL" with the message as query
// parameters; the answer body may refuse, route, charge or change the message. Every text
// input may be empty ("not given"); in/out values may be null when the caller has none.
//
// Subtle: the answer comes from outside, so every value taken from it ends at a control
// character, "<" or ">" and is at most 100 characters: nothing it returns can start a new
// line in a message file, and a route it names is only used when it is a configured
// connection, a "RouteName" or a receiving local account.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/text/string_list.h"

// Results besides 0 (accepted).
constexpr int kAccountingRefused = 88;        // SMPP error "refused" of a pre-authorisation
constexpr int kAccountingRoutingError = 8;    // the answer named no valid route
// "SMSIn": drop the received message while answering the SMS centre with success. Returned
// as int (the same bits).
constexpr uint32_t kAccountingDropMessage = 0xFEF1F0F0u;
// The route of a message that no connection may send.
constexpr const char* kInvalidRouteMarker = "~~invalid~~";

// Longest callback URL with its query; a longer one is cut.
constexpr size_t kAccountingURLMax = 16383;
// Response time-out of a callback.
constexpr unsigned kAccountingTimeoutSeconds = 20;

// The message a call is about, as the query carries it. Text inputs may be empty ("not
// given"); the in/out texts may be null when the caller has none, and under
// "SMSAccountingAllowChanges" the answer may replace them. Every member has its default, so
// a caller names only what it has ({.event = "SMSOut", .account = ...}).
struct AccountingMessage {
  std::string_view event{};  // "SMSSend", "SMSOut", "SMSIn" (case ignored)
  std::string_view account{};
  std::string* recipient = nullptr;  // null: absent
  std::string_view submitIP{};
  std::string* sender = nullptr;
  bool binary = false;
  uint8_t pid = 0;
  uint8_t dcs = 0;
  std::string_view udh{};
  std::string_view data{};
  bool receiptRequested = false;
  std::string_view acctInfo{};
  std::string* smppOptions = nullptr;
  std::string* validity = nullptr;
  std::string* serviceType = nullptr;
};

// What an event call reports besides the message.
struct AccountingEventReport {
  std::string_view messageId{};
  std::string_view smscMessageId{};
  std::string_view smscReceiptId{};
  std::string_view originalSmscReceiptId{};
  std::string_view statusText{};
  std::string_view routeGiven{};  // the route the message already carries
  std::string* route = nullptr;    // out: may be set from the answer
  std::string_view routeCharge{};
  std::string* userData = nullptr;  // in/out
  std::string_view extraQuery{};    // appended to the query as it stands
};

// Pre-authorisation of one submission (or one recipient). message.recipient may be a
// comma-separated list or null (absent); route is the route already given; outRoute,
// outCharge and outUserData are emptied and then filled from the answer when not null.
// Returns 0 to accept, else the SMPP error code with *rejectText (when not null) saying why.
int SMSAccountingPreAuth(const AccountingMessage& message, unsigned messageCount,
                         std::string_view route, std::string* outRoute, std::string* outCharge,
                         std::string* outUserData, std::string* rejectText);

// Pre-authorisation of a submission to several recipients (message.recipient is not read):
// one call per recipient (with the three output lists filled, one entry each, empty when the
// answer set nothing) or one for all (no outputs). 0, or the first refusal's code. Output
// lists may be null.
int SMSAccountingPreAuthRecipients(const AccountingMessage& message, StringList* recipients,
                                   unsigned messageCount, std::string_view route,
                                   StringList** outRoutes, StringList** outCharges,
                                   StringList** outUserData, std::string* rejectText);

// Event call ("SMSSend", "SMSOut", "SMSIn"). *report.route (when not null) may be set from
// the answer, to kInvalidRouteMarker when the answer named an unknown one. connectionName is
// sent as the SMS centre name, routeName as its "RouteName". Returns 0, or for "SMSIn" the
// refusal: the answer's SMPP error code, or kAccountingDropMessage (drop without an error
// towards the sender).
int SMSAccountingCallback(const AccountingMessage& message, const AccountingEventReport& report,
                          std::string_view connectionName, std::string_view routeName);

// As SMSAccountingCallback for the connection the message came through or left by: its
// "RouteName" is read and the connection is the SMS centre name.
int SMSAccountingCallbackForLink(const AccountingMessage& message,
                                 const AccountingEventReport& report,
                                 std::string_view connection);

// As SMSAccountingCallback with a status text "status -- connection": the status part is
// sent, the connection (blanks skipped) is the SMS centre name and its "RouteName" is read.
int SMSAccountingCallbackWithRoute(const AccountingMessage& message,
                                   const AccountingEventReport& report);

// ---- The answer rules (also used on their own) ---------------------------------------------
// The value of key in an answer body: the key is found ignoring case where it begins a word
// (not right after a letter, digit or "_"); blanks after it are skipped; the value runs up to
// a character below 0x20, "<" or ">", at most 100 characters; trailing blanks are removed
// unless keepTrailingBlanks. False (value empty) when the key is absent.
bool GetAccountingAnswerValue(std::string_view body, std::string_view key, std::string* value,
                              bool keepTrailingBlanks = false);

// Sets one option in an SMPP option list ("SMPPOption_a=1; SMPPOption_b=x"): the entry of
// that name (case ignored) is removed up to its ";", and a non-empty value is appended as
// name "=" value, after a ";" when the list is not empty. The list stays within 499
// characters (an entry that would not fit is not added). False when the name is unusable
// (empty, longer than 99, or holding a blank, control character, "=", ";", "&", "<", ">").
bool SetSMPPOptionInList(std::string* options, std::string_view name, std::string_view value);
