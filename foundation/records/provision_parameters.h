// The fields of the provisioning requests, declared once: the gateway's "/PROVISION" (SMS
// accounts, the relay's phone accounts, SDK-link registrations) and the relay's own. Each
// handler refuses a field its list does not name, and "tollans --provision-parameters" prints
// the same rows, so what operators read is what the handlers take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/http/server/unknown_parameters.h"

// Fields every gateway request may carry: its Type and the login's.
inline constexpr RequestParameter kProvisionLoginParameters[] = {
    {"Type", "SMS (an SMS account), MMS (a phone's relay account) or SDKLink (an SDK-link registration)"},
    {"User", "the login's name when it is not given as Basic credentials: the administrator ([TOLLAN] "
             "AdminUser) or an account with AdminEnabled"},
    {"UserName", "the same as Name"},
    {"Password", "the account's password; and the login's, when the login comes as User and Password "
                 "fields instead of Basic credentials (the account's is then the second Password)"},
};

inline constexpr RequestParameter kSmsAccountParameters[] = {
    {"AdminAction", "Add, Modify (makes the account when it is missing), Delete or CreditCheck"},
    {"Name", "the account's name (also UserName)"},
    {"FullName", "its full name"},
    {"EnableWebLogin", "Yes: it may log in on the web port (Add without it: it may not)"},
    {"EnableSmppLogin", "Yes: it may bind to the SMPP server"},
    {"EnableSmtpLogin", "Yes: it may log in to the relay's SMTP and POP3 servers"},
    {"ReceiveEnabled", "Yes: receipts and received messages go to its own mailbox (/INBOX, SMPP receiver "
                       "binds, POP3)"},
    {"AdminEnabled", "Yes: it may use the administration and /PROVISION"},
    {"EnableCreditBalance", "Yes: it pays for messages from a prepaid balance; No takes the balance away"},
    {"CreditsToAdd", "credits added to the balance (up to three decimals; a \"-\" takes them away)"},
    {"MessageLimitPerDay", "its own limit of messages a day (a whole number; 0: the default limit)"},
    {"MessageLimitPerMonth", "its own limit of messages a month"},
    {"MessageLimitDefault", "Yes: both limits back to the defaults"},
    {"ForcedSenderAddress", "the sender of all its messages (empty: its own choice)"},
    {"RestrictIPAddress", "the only addresses or masks it may log in from (empty: any)"},
    {"ThrottleSpeed", "N/M/K: at most N messages per M seconds and K binds on the SMPP server"},
    {"RecipientAddresses", "the numbers whose received messages go to its mailbox, its [Inbound SMS Routing] "
                           "line (not empty: ReceiveEnabled too; empty: the line goes)"},
    {"WebOptions", "its web menu: Advanced (or All), TextOnly (or Text), SMSMMS, SMSWAPMM or SMSMMSWAPMM"},
};

inline constexpr RequestParameter kRelayAccountParameters[] = {
    {"AdminAction", "Add, Modify (makes the account when it is missing; with [TOLLAN] AdminPasswordModify "
                    "set, only with that password) or Delete (likewise AdminPasswordDelete)"},
    {"PhoneNumber", "the phone's number, + and digits (write the + as %2B)"},
    {"Name", "its alias, a name it may log in with instead of the number (also UserName)"},
    {"FullName", "its owner's full name"},
    {"MessageLimitPerDay", "its own limit of messages a day (a whole number; 0: the default limit)"},
    {"MessageLimitPerMonth", "its own limit of messages a month"},
    {"MessageLimitDefault", "Yes: both limits back to the defaults"},
};

inline constexpr RequestParameter kSdkLinkParameters[] = {
    {"Action", "Add, Modify or Delete"},
    {"PhoneNumber", "the number whose messages the application takes"},
    {"IPAddress", "the application's address (default: the address the request came from)"},
    {"IPPort", "its port (default, when IPAddress is not given either: the request's own port)"},
};

// The relay's own "/PROVISION?" on its web port: fields in the query string only. It takes the
// gateway's Type=MMS fields as well, so one provisioning script serves both programs.
inline constexpr RequestParameter kRelayProvisionParameters[] = {
    {"AdminAction", "Add, Modify (the fields given replace theirs and the others stay; makes the user when it "
                    "is missing) or Delete"},
    {"PhoneNumber", "the phone's number, + and digits (write the + as %2B)"},
    {"Name", "its alias (also UserName)"},
    {"Password", "its password"},
    {"FullName", "its owner's full name"},
    {"MaxMsgsPerDay", "its own limit of messages a day (a whole number; 0: the default limit; also "
                      "MessageLimitPerDay)"},
    {"MaxMsgsPerMonth", "its own limit of messages a month (also MessageLimitPerMonth)"},
};

// The message limits a request asks for: both back to the defaults, or each one given (a limit
// not given stays as it is).
struct RequestedLimits {
  bool useDefault = false;
  std::optional<int32_t> perDay, perMonth;
};
// A limit field's value as a whole number from 0, set in *limit ("" leaves it unset); for any
// other value the refusal naming the field and the value, and *limit is left alone.
std::string ReadRequestedLimit(std::string_view name, std::string_view text, std::optional<int32_t>* limit);
// The limits after a request: the defaults, or each limit given in place of its own.
void ApplyRequestedLimits(const RequestedLimits& limits, int32_t* perDay, int32_t* perMonth);

// Every list above with its heading, the text "tollans --provision-parameters" prints.
std::string ProvisionParametersText();
