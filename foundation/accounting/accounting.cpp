// The accounting calls: the pre-authorisation that may refuse, route, charge and change a
// submission, and the event calls that report what happened to a message.
//
// Subtle: a pre-authorisation that cannot reach its server refuses (88), while an event call
// that cannot reach it changes nothing; the one exception is "SMSAccountingMustSetRoute",
// which marks an unrouted "SMSSend" message invalid whatever the request's outcome, so that
// no connection sends a message the accounting server never routed.
#include "foundation/accounting/accounting.h"

#include <string>
#include <string_view>

#include "foundation/accounting/accounting_parts.h"
#include "foundation/accounting/accounting_settings.h"
#include "foundation/base/settings_source.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/base/debug_log.h"
#include "foundation/http/client/http_client.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/routes/route_name_settings.h"
#include "foundation/text/text_helpers.h"
#include "platform/quillon/quillon.h"

namespace {

// Turns a message into a query to the operator's accounting URL and turns the answer into a result
// code, a route and changes to the message. Each call takes a snapshot of the gateway options,
// returns 0 early when accounting does not apply, then builds the URL, sends it through
// SendAccountingQuery and picks named values out of the body. The recipient-list call funnels into
// the single pre-authorisation, and the two connection variants funnel into SMSAccountingCallback.
// A missing answer refuses a pre-authorisation but leaves an event's result at 0.
constexpr const char* kPreAuthTag = "SMSAccountingPreAuth";
constexpr const char* kCallbackTag = "SMSAccountingCallback";
constexpr size_t kJoinedRecipientsMax = 100;
constexpr size_t kJoinedRecipientMax = 499;
constexpr std::string_view kStatusSeparator = " -- ";

// The switches read at each call.
struct CallSwitches {
  // Asks once for each recipient instead of once for the joined list.
  bool perRecipient = false;
  // Refuses a pre-authorisation that ends without a route.
  bool mustSetRoutePreAuth = false;
  bool mustSetRoute = false;
  // Skips the request for a message that already has a route; among events this concerns "SMSSend"
  // alone.
  bool onlyIfNoRoute = false;
  // Lets the answer alter the message through ApplyAccountingChanges.
  bool allowChanges = false;
};

CallSwitches ReadCallSwitches() {
  CallSwitches switches;
  switches.perRecipient = ReadGatewaySetting(kAccountingPreAuthPerRecipSetting).Yes();
  switches.mustSetRoutePreAuth = ReadGatewaySetting(kAccountingMustSetRoutePreAuthSetting).Yes();
  switches.mustSetRoute = ReadGatewaySetting(kAccountingMustSetRouteSetting).Yes();
  switches.onlyIfNoRoute = ReadGatewaySetting(kAccountingOnlyIfNoRouteSetting).Yes();
  switches.allowChanges = ReadGatewaySetting(kAccountingAllowChangesSetting).Yes();
  return switches;
}

void Clear(std::string* text) {
  if (text != nullptr) text->clear();
}

// Whether the event's kind is called under "SmsAccountingLimitCallbacks".
bool EventKindEnabled(const GatewayOptions& options, std::string_view event) {
  if (EqualsNoCase(event, "SMSSend")) return options.accountingSmsSendEnabled;
  if (EqualsNoCase(event, "SMSIn")) return options.accountingSmsInEnabled;
  if (EqualsNoCase(event, "SMSOut")) return options.accountingSmsOutEnabled;
  // An event name outside the three kinds has no switch of its own and counts as enabled.
  return true;
}

std::string ReadRouteName(std::string_view connection) {
  return ConnectionRouteName(connection);
}

}  // namespace

AccountingReply SendAccountingQuery(const std::string& url, bool keepAlive) {
  AccountingReply reply;
  KeptHttpConnection kept;
  // The connection taken here goes back after the request, whether that succeeded or not, unless
  // its socket is -1.
  if (keepAlive) GetAccountingKeepAlive(&kept);

  HttpClientRequest request;
  request.url = url;
  request.timeoutSeconds = kAccountingTimeoutSeconds;
  request.keepAlive = keepAlive ? &kept : nullptr;
  HttpClientResult result;
  reply.ok = RetrieveURL(request, &result);
  // The pool tests the connection and closes it when the server has gone.
  if (keepAlive && kept.socket != -1) ReturnAccountingKeepAlive(&kept);

  // Copied because result, which holds the answer, ends with this function.
  if (reply.ok) reply.body = std::string(result.Body());
  if (!reply.ok) reply.error = result.errorText;
  return reply;
}

int SMSAccountingPreAuth(const AccountingMessage& message, unsigned messageCount,
                         std::string_view route, std::string* outRoute, std::string* outCharge,
                         std::string* outUserData, std::string* rejectText) {
  // Cleared before the early returns, so a message accepted without a request never shows values
  // from an earlier call.
  Clear(outRoute);
  Clear(outCharge);
  Clear(outUserData);
  Clear(rejectText);
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  if (options->smsAccountingURL.empty() || !options->accountingPreAuthEnabled) return 0;
  const CallSwitches switches = ReadCallSwitches();
  if (switches.onlyIfNoRoute && !route.empty()) return 0;

  const std::string url =
      BuildPreAuthQuery(options->smsAccountingURL, message, messageCount, route);
  const AccountingReply reply = SendAccountingQuery(url, options->accountingKeepAlive);

  // No answer counts as a refusal. A transport error "timeout" gives the text "Error from
  // Accounting Callback -- timeout".
  if (!reply.ok) {
    if (rejectText != nullptr) {
      *rejectText = "Error from Accounting Callback";
      if (!reply.error.empty()) *rejectText += std::string(kStatusSeparator) + reply.error;
    }
    return kAccountingRefused;
  }

  const std::string_view body = reply.body;
  std::string value;
  int result = 0;
  if (GetAccountingAnswerValue(body, "SMPPErrorCode=", &value)) {
    result = static_cast<int>(ParseSMPPErrorCode(value));
  }
  // A non-zero SMPP code takes precedence; "PreAuth=Deny" decides only when the code is absent or
  // parses to 0.
  if (result == 0 && GetAccountingAnswerValue(body, "PreAuth=Deny", nullptr)) {
    result = kAccountingRefused;
  }
  if (result != 0 && rejectText != nullptr) {
    // An empty RejectMessage is treated like a missing one, so a refusal always carries some text.
    if (GetAccountingAnswerValue(body, "RejectMessage=", &value, true) && !value.empty()) {
      *rejectText = value;
    } else {
      *rejectText = "Request rejected by accounting callback";
    }
  }

  // "12.50 NOK" gives "12.50", while "NOK 12" gives an empty charge because the cut falls at
  // position 0. Charge and user data are filled for a refused message too.
  if (outCharge != nullptr && GetAccountingAnswerValue(body, "RouteCharge=", &value)) {
    // Only the amount: digits and ".".
    const size_t end = value.find_first_not_of("0123456789.");
    *outCharge = value.substr(0, end);
  }
  if (outUserData != nullptr) GetAccountingAnswerValue(body, "UserData=", outUserData);

  if (outRoute != nullptr && GetAccountingAnswerValue(body, "SMSCRoute=", &value)) {
    WriteDebugLogF(kPreAuthTag, "SMSCRoute=%s", value.c_str());
    if (IsValidAccountingRoute(value, kPreAuthTag)) {
      *outRoute = value;
    } else {
      WriteDebugLogF(kPreAuthTag, "Unknown smscRoute=%s", value.c_str());
      // An earlier refusal keeps its code, but the reject text now names the unknown route.
      // outRoute stays empty.
      if (result == 0) result = kAccountingRoutingError;
      if (rejectText != nullptr) *rejectText = "Accounting callback error - Unknown smscRoute=" + value;
    }
  }
  // A null outRoute counts as no route, so with this switch on, a caller that passes none is
  // refused with 8 however the server answered.
  if (result == 0 && switches.mustSetRoutePreAuth && (outRoute == nullptr || outRoute->empty())) {
    result = kAccountingRoutingError;
    if (rejectText != nullptr) {
      *rejectText = "Accounting callback error - routing information is not available for message";
    }
  }

  // Runs after a refusal by the server as well, but not after a failed request, which has returned
  // above.
  if (switches.allowChanges) ApplyAccountingChanges(body, message);
  return result;
}

int SMSAccountingPreAuthRecipients(const AccountingMessage& message, StringList* recipients,
                                   unsigned messageCount, std::string_view route,
                                   StringList** outRoutes, StringList** outCharges,
                                   StringList** outUserData, std::string* rejectText) {
  Clear(rejectText);
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  if (options->smsAccountingURL.empty()) return 0;
  const CallSwitches switches = ReadCallSwitches();
  const int count = StringListCount(recipients);
  // A copy, so that its recipient pointer can be redirected while the caller's message stays as it
  // is.
  AccountingMessage one = message;

  // Either route switch also forces single calls, since one joined call has no place for a route
  // per recipient.
  if (switches.mustSetRoutePreAuth || switches.mustSetRoute || switches.perRecipient) {
    // Whole division: 7 messages for 3 recipients count as 2 in each call. The test for zero
    // avoids dividing by an empty list.
    const unsigned share = count > 0 ? messageCount / static_cast<unsigned>(count) : 0;
    for (int i = 0; i < count; ++i) {
      const char* entry = StringListGet(recipients, i);
      std::string recipient = SkipBlanks(entry != nullptr ? entry : "");
      std::string routeOut;
      std::string chargeOut;
      std::string userDataOut;
      one.recipient = &recipient;
      const int result = SMSAccountingPreAuth(one, share, route, &routeOut, &chargeOut,
                                              &userDataOut, rejectText);
      // Added before the result is checked, so the refused recipient has its entries too. If the
      // second of three is refused, each list gains two entries and the third recipient is never
      // asked.
      if (outRoutes != nullptr) StringListAdd(outRoutes, routeOut.c_str());
      if (outCharges != nullptr) StringListAdd(outCharges, chargeOut.c_str());
      if (outUserData != nullptr) StringListAdd(outUserData, userDataOut.c_str());
      if (result != 0) return result;
    }
    // An empty list ends here without any request and is accepted.
    return 0;
  }

  // One call for the whole submission; a list too long for one query is left out.
  std::string joined;
  // 100 recipients are still joined; with 101 the recipient pointer is null and the query goes out
  // without them.
  const bool withRecipients = count > 0 && static_cast<size_t>(count) <= kJoinedRecipientsMax;
  if (withRecipients) {
    for (int i = 0; i < count; ++i) {
      const char* entry = StringListGet(recipients, i);
      const std::string_view recipient(SkipBlanks(entry != nullptr ? entry : ""));
      if (i > 0) joined += ',';
      // Each recipient is cut to 499 characters, which bounds the length of the query.
      joined += recipient.substr(0, kJoinedRecipientMax);
    }
  }
  one.recipient = withRecipients ? &joined : nullptr;
  // No route, charge or user data is collected here, so the output lists gain nothing. The null
  // outRoute would be refused under mustSetRoutePreAuth, which is why that switch takes the branch
  // above.
  return SMSAccountingPreAuth(one, messageCount, route, nullptr, nullptr, nullptr, rejectText);
}

int SMSAccountingCallback(const AccountingMessage& message, const AccountingEventReport& report,
                          std::string_view connectionName, std::string_view routeName) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  if (options->smsAccountingURL.empty() || !EventKindEnabled(*options, message.event)) return 0;
  const bool smsSend = EqualsNoCase(message.event, "SMSSend");
  const bool smsIn = EqualsNoCase(message.event, "SMSIn");
  const CallSwitches switches = ReadCallSwitches();
  if (smsSend && switches.onlyIfNoRoute && !report.routeGiven.empty()) return 0;

  const std::string url =
      BuildEventQuery(options->smsAccountingURL, message, report, connectionName, routeName);
  const AccountingReply reply = SendAccountingQuery(url, options->accountingKeepAlive);

  // The answer may route only a message whose route is still open.
  std::string* route = report.route;
  // With route queues in use, a route already given is final; without them the answer may replace
  // it. A null route pointer is never open, so the writes through it below need no further check.
  const bool routeOpen =
      route != nullptr && (!options->useRouteQueues || report.routeGiven.empty());
  int result = 0;
  if (reply.ok) {
    const std::string_view body = reply.body;
    std::string value;
    if (smsSend) {
      if (routeOpen && GetAccountingAnswerValue(body, "SMSCRoute=", &value)) {
        // An unknown route becomes the invalid marker instead of being ignored, because an empty
        // route would read as a message still unrouted.
        if (IsValidAccountingRoute(value, kCallbackTag)) {
          *route = value;
        } else {
          WriteDebugLogF(kCallbackTag, "Unknown smscRoute=%s", value.c_str());
          *route = kInvalidRouteMarker;
        }
      }
      if (report.userData != nullptr && GetAccountingAnswerValue(body, "UserData=", &value)) {
        *report.userData = value;
      }
    }
    // Only "SMSIn" can return something other than 0. For "SMSOut" the answer is not read at all.
    if (smsIn) {
      if (GetAccountingAnswerValue(body, "SMPPErrorCode=", &value)) {
        result = static_cast<int>(ParseSMPPErrorCode(value));
      }
      if (result == 0 && GetAccountingAnswerValue(body, "AcceptMessage=N", nullptr)) {
        // The constant exceeds a signed 32-bit int and comes back negative, as -17698576, so
        // callers should compare the result as uint32_t and not test for a positive code.
        result = static_cast<int>(kAccountingDropMessage);
      }
    }
    if ((smsSend || smsIn) && switches.allowChanges) ApplyAccountingChanges(body, message);
  }

  // Placed outside the reply.ok block so that a failed request is covered too. It tests *route
  // itself, so a route the caller had already put there is kept.
  if (smsSend && routeOpen && switches.mustSetRoute && route->empty()) {
    WriteDebugLog(kCallbackTag, "Invalid routing information from accounting callback");
    *route = kInvalidRouteMarker;
  }
  return result;
}

int SMSAccountingCallbackForLink(const AccountingMessage& message,
                                 const AccountingEventReport& report,
                                 std::string_view connection) {
  // Checked first so that no route name is looked up when accounting is off.
  if (GatewayOptionsSnapshot()->smsAccountingURL.empty()) return 0;
  return SMSAccountingCallback(message, report, connection, ReadRouteName(connection));
}

int SMSAccountingCallbackWithRoute(const AccountingMessage& message,
                                   const AccountingEventReport& report) {
  if (GatewayOptionsSnapshot()->smsAccountingURL.empty()) return 0;
  // A copy takes the shortened status text; both parts are views into the caller's text, which
  // must stay alive during the call.
  AccountingEventReport sent = report;
  std::string_view connection;
  // The first separator splits: "FAILED --  SMPP - A" sends "FAILED" and gives the connection
  // "SMPP - A", whose single hyphen does not match. Without a separator the whole text is sent as
  // the status and the connection stays empty.
  const size_t separator = report.statusText.find(kStatusSeparator);
  if (separator != std::string_view::npos) {
    sent.statusText = report.statusText.substr(0, separator);
    connection = report.statusText.substr(separator + kStatusSeparator.size());
    while (!connection.empty() && (connection.front() == ' ' || connection.front() == '\t')) {
      connection.remove_prefix(1);
    }
  }
  return SMSAccountingCallback(message, sent, connection, ReadRouteName(connection));
}
