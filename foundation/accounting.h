// The accounting callbacks: an operator's web application asked before a message is accepted
// (pre-authorisation) and told afterwards what happened (the "SMSSend", "SMSOut" and "SMSIn"
// events). Every text input may be empty ("not given"); in/out values may be null when the
// caller has none.
//
// Subtle: until the HTTP client side is wired in these are pass-through calls: they accept
// everything and change no output, so callers already act on the results as they will later.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/string_list.h"

// Results besides 0 (accepted).
constexpr int kAccountingRefused = 88;        // SMPP error "refused" of a pre-authorisation
constexpr int kAccountingRoutingError = 8;    // the answer named no valid route
// "SMSIn": drop the received message while answering the SMS centre with success.
constexpr uint32_t kAccountingDropMessage = 0xFEF1F0F0u;
// The route of a message that no connection may send.
constexpr const char* kInvalidRouteMarker = "~~invalid~~";

// Pre-authorisation of one submission (or one recipient). recipient may be a comma-separated
// list or null (absent); route is the route already given; outRoute, outCharge and
// outUserData are filled from the answer when not null. Returns 0 to accept, else the SMPP
// error code with *rejectText (when not null) saying why.
int SMSAccountingPreAuth(std::string_view event, std::string_view account, std::string* recipient,
                         unsigned messageCount, std::string_view submitIP, std::string* sender,
                         bool binary, uint8_t pid, uint8_t dcs, std::string_view udh,
                         std::string_view data, bool receiptRequested, std::string_view acctInfo,
                         std::string_view route, std::string* outRoute, std::string* outCharge,
                         std::string* outUserData, std::string* smppOptions, std::string* validity,
                         std::string* serviceType, std::string* rejectText);

// Pre-authorisation of a submission to several recipients: one call per recipient (with the
// three output lists filled, one entry each) or one for all. 0, or the first refusal's code.
int SMSAccountingPreAuthRecipients(std::string_view event, std::string_view account,
                                   StringList* recipients, unsigned messageCount,
                                   std::string_view submitIP, std::string* sender, bool binary,
                                   uint8_t pid, uint8_t dcs, std::string_view udh,
                                   std::string_view data, bool receiptRequested,
                                   std::string_view acctInfo, std::string_view route,
                                   StringList** outRoutes, StringList** outCharges,
                                   StringList** outUserData, std::string* smppOptions,
                                   std::string* validity, std::string* serviceType,
                                   std::string* rejectText);

// Event call ("SMSSend", "SMSOut", "SMSIn"). routeGiven is the route the message already
// carries; *route (when not null) may be set from the answer. Returns 0, or for "SMSIn" the
// refusal code (kAccountingDropMessage: drop without an error towards the sender).
int SMSAccountingCallback(std::string_view event, std::string_view account, std::string* recipient,
                          std::string_view submitIP, std::string* sender, bool binary, uint8_t pid,
                          uint8_t dcs, std::string_view udh, std::string_view data,
                          bool receiptRequested, std::string_view acctInfo,
                          std::string_view messageId, std::string_view smscMessageId,
                          std::string_view smscReceiptId, std::string_view originalSmscReceiptId,
                          std::string_view connectionName, std::string_view statusText,
                          std::string_view routeGiven, std::string* route,
                          std::string_view routeCharge, std::string* userData,
                          std::string* smppOptions, std::string* validity,
                          std::string* serviceType, std::string_view routeName,
                          std::string_view extraQuery);

// As SMSAccountingCallback for the connection the message came through or left by: its
// "RouteName" is read and the connection is the SMS centre name.
int SMSAccountingCallbackForLink(std::string_view event, std::string_view account,
                                 std::string* recipient, std::string_view submitIP,
                                 std::string* sender, bool binary, uint8_t pid, uint8_t dcs,
                                 std::string_view udh, std::string_view data,
                                 bool receiptRequested, std::string_view acctInfo,
                                 std::string_view messageId, std::string_view smscMessageId,
                                 std::string_view smscReceiptId,
                                 std::string_view originalSmscReceiptId,
                                 std::string_view connection, std::string_view statusText,
                                 std::string_view routeGiven, std::string* route,
                                 std::string_view routeCharge, std::string* userData,
                                 std::string* smppOptions, std::string* validity,
                                 std::string* serviceType, std::string_view extraQuery);

// As SMSAccountingCallback with a status text "status -- connection": the status part is
// sent, the connection (blanks skipped) is the SMS centre name and its "RouteName" is read.
int SMSAccountingCallbackWithRoute(std::string_view event, std::string_view account,
                                   std::string* recipient, std::string_view submitIP,
                                   std::string* sender, bool binary, uint8_t pid, uint8_t dcs,
                                   std::string_view udh, std::string_view data,
                                   bool receiptRequested, std::string_view acctInfo,
                                   std::string_view messageId, std::string_view smscMessageId,
                                   std::string_view smscReceiptId,
                                   std::string_view originalSmscReceiptId,
                                   std::string_view statusText, std::string_view routeGiven,
                                   std::string* route, std::string_view routeCharge,
                                   std::string* userData, std::string* smppOptions,
                                   std::string* validity, std::string* serviceType,
                                   std::string_view extraQuery);
