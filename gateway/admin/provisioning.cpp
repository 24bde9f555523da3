// "/PROVISION": the plain-text interface through which other systems add, change and delete
// SMS accounts, check and add credit, and register SDK-link addresses.
//
// Subtle: every outcome other than the address check (403) and the login (401) is a 200
// answer whose body says "OK" or "ERROR"; an SDK-link registration needs no login, as its
// clients hold no administrator account. Changing or deleting a relay account also needs the
// extra modify or delete password when one is set. A request is refused whole, before
// anything changes, when it holds a field its Type does not read or a value that cannot be
// read: a script whose key is misspelt must not be told "OK" for a change never made.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/accounting/quotas.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/access/client_address.h"
#include "foundation/http/server/request_params.h"
#include "foundation/http/server/unknown_parameters.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "foundation/text/text_helpers.h"
#include "gateway/admin/admin_entry.h"
#include "gateway/admin/admin_page.h"
#include "gateway/admin/admin_settings.h"
#include "foundation/records/provision_parameters.h"
#include "foundation/records/relay_accounts.h"
#include "gateway/admin/sms_accounts.h"
#include "platform/quillon/quillon.h"
#include "platform/settings/setting_rows.h"

namespace {

constexpr char kProvisioningTag[] = "ProcessProvisionRequest";

struct Outcome {
  bool ok = true;
  std::string text;  // the error message, or the result line (may be empty)
};

Outcome Error(std::string text) { return {false, std::move(text)}; }

void SendOutcome(const AdminRequest& request, const Outcome& outcome) {
  std::string answer =
      "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: "
      "no-cache\r\n\r\n";
  answer += outcome.ok ? "OK\r\n" : "ERROR\r\n";
  if (!outcome.text.empty()) answer += outcome.text + "\r\n";
  SendText(request, answer);
}

// A parameter value ("" when absent or empty) of at most size - 1 characters.
std::string Parameter(const AdminRequest& request, const char* name, size_t size) {
  return RequestValue(request.request, name, size);
}

bool Present(const AdminRequest& request, const char* name) {
  std::string value;
  return GetRequestParameter(request.request, name, &value, 1);
}

bool StartsNoCase(const std::string& text, const char* prefix) { return StartsWithNoCase(text, prefix); }

// The yes/no parameter, when supplied.
bool Supplied(const AdminRequest& request, const char* name, bool* value) {
  const std::string text = Parameter(request, name, 21);
  if (text.empty()) return false;
  *value = IsTrueSetting(text);
  return true;
}

// The first yes/no parameter whose value is neither a yes nor a no (read as No, so a
// misspelt "Yes" would switch a right off unseen), as an error text; empty when none.
std::string YesNoProblem(const AdminRequest& request, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const std::string text = Parameter(request, name, 21);
    if (!text.empty() && !SettingTextIsYesOrNo(text)) {
      return std::string(name) + " " + AnswerLineText(text) + " is neither Yes nor No";
    }
  }
  return "";
}

// ---- Values ----------------------------------------------------------------------------------

// A limit given as a whole number from 0; an error text for any other value.
std::string ReadLimit(const AdminRequest& request, const char* name, std::optional<int32_t>* limit) {
  return ReadRequestedLimit(name, Parameter(request, name, 21), limit);
}

// Each limit given replaces its own, the other stays; a true MessageLimitDefault puts both
// back to the defaults. An error text when a limit cannot be read.
std::string ReadRequestedLimits(const AdminRequest& request, RequestedLimits* limits) {
  if (std::string problem = YesNoProblem(request, {"MessageLimitDefault"}); !problem.empty()) return problem;
  bool useDefault = false;
  limits->useDefault = Supplied(request, "MessageLimitDefault", &useDefault) && useDefault;
  std::string problem = ReadLimit(request, "MessageLimitPerDay", &limits->perDay);
  if (problem.empty()) problem = ReadLimit(request, "MessageLimitPerMonth", &limits->perMonth);
  return problem;
}

// An amount of credits: an optional "-", digits, and after a "." at most three more.
bool IsCreditAmount(std::string_view text) {
  text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return whole.size() + fraction.size() > 0 && digits(whole) && digits(fraction) && fraction.size() <= 3;
}

unsigned char WebOptionsOf(const std::string& text) {
  if (EqualsNoCase(text, "Advanced") || EqualsNoCase(text, "All")) return 176;
  if (EqualsNoCase(text, "TextOnly") || EqualsNoCase(text, "Text")) return 177;
  if (EqualsNoCase(text, "SMSMMS")) return 178;
  if (EqualsNoCase(text, "SMSWAPMM")) return 179;
  if (EqualsNoCase(text, "SMSMMSWAPMM")) return 180;
  return 0;
}

// SDK-link registration needs no login, and a registration points a number's traffic at any
// address: only the peers of "SDKLinkAllowedAddresses" (by default this machine) may make one.
bool IsSdkLinkPeerAllowed(const std::string& peer) {
  return IsPeerInAllowedList(peer, ReadGatewaySetting(kSdkLinkAllowedAddressesSetting).text);
}

Outcome RegisterSdkLink(const AdminRequest& request) {
  if (!GatewayOptionsSnapshot()->sdkLinkEnabled) {
    // The setting is read only at start: once the file says Yes, the answer says what is missing.
    if (ReadGatewaySetting(kSdkLinkEnabledSetting).Yes()) {
      return Error("SDKLink not enabled.  SDKLinkEnabled=Yes in TOLLAN.INI takes effect when the gateway starts again");
    }
    return Error("SDKLink not enabled.  Add SDKLinkEnabled=Yes under [TOLLAN] header of TOLLAN.INI");
  }
  const std::string action = Parameter(request, "Action", 101);
  const std::string phone = Parameter(request, "PhoneNumber", 101);
  if (EqualsNoCase(action, "Add") || EqualsNoCase(action, "Modify")) {
    std::string address = Parameter(request, "IPAddress", 100);
    std::string port = Parameter(request, "IPPort", 50);
    if (address.empty()) {
      address = request.peerAddress;
      if (port.empty()) {
        unsigned peerPort = 0;
        PeerAddressText(request.socket, &peerPort);
        if (peerPort != 0) port = std::to_string(peerPort);
      }
    }
    if (phone.empty()) return Error("Missing PhoneNumber in request");
    if (!port.empty() && address.find(':') == std::string::npos) address += ":" + port;
    if (address.find(':') == std::string::npos) return Error("Missing IP Port number (IPPort) in request");
    if (!SMSIniWriteProfileString("SDKLink", phone.c_str(), address.c_str())) return Error("Error writing TOLLAN.INI");
    return {};
  }
  if (EqualsNoCase(action, "Delete")) {
    if (phone.empty()) return Error("Missing PhoneNumber in request");
    SMSIniWriteProfileString("SDKLink", phone.c_str(), nullptr);
    return {};
  }
  return Error("Unsupported request (invalid or missing Action)");
}

std::string Balance(const std::string& name, const char* note) {
  const std::string balance = FormatCreditAmount(DebitUserCredit(name, nullptr, 0, kCreditCheck));
  WriteDebugLogF(kProvisioningTag, "%s %s", note, balance.c_str());
  return "Credits=" + balance;
}

void AddCredits(const AdminRequest& request, const std::string& name, const char* note) {
  const int64_t amount = ParseCreditsToAdd(Parameter(request, "CreditsToAdd", 21));
  if (amount == 0) return;
  CreateUserCreditFile(name);
  const std::string balance = FormatCreditAmount(DebitUserCredit(name, nullptr, -amount, kCreditDebit));
  WriteDebugLogF(kProvisioningTag, "%s %s", note, balance.c_str());
}

Outcome ChangeSmsAccount(const AdminRequest& request) {
  SmsUserFile* users = nullptr;
  if (!SMSOpenUserFile(&users, 1)) return Error("Unable to access user database");
  SMSCloseUserFile(users);
  std::string name = Parameter(request, "Name", 101);
  if (name.empty()) name = Parameter(request, "UserName", 101);
  if (name.empty()) return Error("No UserName specified");
  if (!IsSafeAccountName(name)) return Error("UserName " + name + " is not allowed");
  const std::string action = Parameter(request, "AdminAction", 101);
  const bool add = EqualsNoCase(action, "Add");

  if (add || EqualsNoCase(action, "Modify")) {
    if (add && SmsAccountExists(name)) return Error("UserName " + name + " already defined");
    if (std::string problem = YesNoProblem(request, {"EnableWebLogin", "EnableSmppLogin", "EnableSmtpLogin",
                                                     "ReceiveEnabled", "AdminEnabled", "EnableCreditBalance"});
        !problem.empty()) {
      return Error(problem);
    }
    RequestedLimits limits;
    if (std::string problem = ReadRequestedLimits(request, &limits); !problem.empty()) return Error(problem);
    const std::string webOptionsText = Parameter(request, "WebOptions", 1024);
    const unsigned char webOptions = WebOptionsOf(webOptionsText);
    if (!webOptionsText.empty() && webOptions == 0) {
      return Error("WebOptions " + AnswerLineText(webOptionsText) +
                   " is not one of Advanced, TextOnly, SMSMMS, SMSWAPMM, SMSMMSWAPMM");
    }
    const std::string credits = Parameter(request, "CreditsToAdd", 21);
    if (!credits.empty() && !IsCreditAmount(credits)) {
      return Error("CreditsToAdd " + AnswerLineText(credits) + " is not an amount");
    }
    std::string recipients;
    const bool recipientsPresent = GetRequestParameter(request.request, "RecipientAddresses", &recipients, 32783);
    SmsAccountChange change;
    change.newName = name;
    change.build = [&](SmsAccountRecord& record, bool existed) {
      if (add || !existed) record = SmsAccountRecord();
      record.SetUserName(name);
      const std::string fullName = Parameter(request, "FullName", 101);
      const std::string password = GetAccountPasswordParameter(request.request, "Password", 101);
      if (add || !fullName.empty()) record.SetFullName(fullName);
      if (add || !password.empty()) record.SetPassword(password.substr(0, 50));
      int32_t perDay = record.MessageLimitPerDay(), perMonth = record.MessageLimitPerMonth();
      ApplyRequestedLimits(limits, &perDay, &perMonth);
      record.SetMessageLimitPerDay(perDay);
      record.SetMessageLimitPerMonth(perMonth);
      bool flag = false;
      if (Supplied(request, "EnableWebLogin", &flag)) {
        record.SetWebLogin(flag ? 0 : 1);
      } else if (add) {
        record.SetWebLogin(1);
      }
      if (Supplied(request, "EnableSmppLogin", &flag)) record.SetEnableSmppLogin(flag);
      if (Supplied(request, "EnableSmtpLogin", &flag)) record.SetEnableSmtpLogin(flag);
      if (Supplied(request, "AdminEnabled", &flag)) record.data()[sms_account::kAdminEnabled.offset] = flag ? 'j' : 0;
      if (Supplied(request, "ReceiveEnabled", &flag)) record.SetReceiveEnabled(flag);
      if (!recipients.empty()) record.SetReceiveEnabled(true);
      if (webOptions != 0) record.SetWebOptions(webOptions);
      if (Present(request, "ForcedSenderAddress")) record.SetForcedSenderAddress(Parameter(request, "ForcedSenderAddress", 21));
      if (Present(request, "RestrictIPAddress")) record.SetRestrictIPAddress(Parameter(request, "RestrictIPAddress", 51));
      if (Present(request, "ThrottleSpeed")) record.SetThrottleSpeed(Parameter(request, "ThrottleSpeed", 10));
    };
    if (add || recipientsPresent) change.recipients = &recipients;
    bool credit = false;
    if (Supplied(request, "EnableCreditBalance", &credit)) {
      change.creditEnabled = credit ? 1 : 0;
    } else if (add) {
      change.creditEnabled = 0;
    }
    if (!StoreSmsAccount(change)) return Error("Unable to access user database");
    AddCredits(request, name, add ? "AdjustUserCreditBalance #3" : "AdjustUserCreditBalance #4");
    if (!add && UserHasCreditAccount(name)) return {true, Balance(name, "AdjustUserCreditBalance #5")};
    return {};
  }
  if (EqualsNoCase(action, "Delete")) {
    DeleteSmsAccount(name, true);
    return {};
  }
  if (EqualsNoCase(action, "CreditCheck")) {
    if (!UserHasCreditAccount(name)) return {true, "Credit Balance not Enabled"};
    return {true, Balance(name, "AdjustUserCreditBalance #6")};
  }
  return Error("Unsupported request (invalid or missing AdminAction)");
}

// Relay accounts; false when the 401 of an extra password was sent instead.
bool ChangeRelayAccount(const AdminRequest& request, Outcome* outcome) {
  const std::string action = Parameter(request, "AdminAction", 101);
  const std::string phone = Parameter(request, "PhoneNumber", 101);
  std::string name = Parameter(request, "Name", 101);
  if (name.empty()) name = Parameter(request, "UserName", 101);
  const bool add = EqualsNoCase(action, "Add");
  if (add || EqualsNoCase(action, "Modify")) {
    if (phone.empty()) {
      *outcome = Error("No PhoneNumber specified");
      return true;
    }
    if (!IsSafeRelayPhoneNumber(phone)) {
      *outcome = Error("PhoneNumber " + phone + " is not allowed");
      return true;
    }
    RequestedLimits limits;
    if (std::string problem = ReadRequestedLimits(request, &limits); !problem.empty()) {
      *outcome = Error(problem);
      return true;
    }
    RelayUserRecord record;  // the stored user, zeroed when there is none
    const bool existed = FindRelayUser(phone, &record);
    if (add && existed) {
      *outcome = Error("PhoneNumber " + phone + " already defined");
      return true;
    }
    if (!add && !PassesExtraPassword(request, ExtraPassword::kModify)) return false;
    const std::string owner = FindRelayAliasOwner(name);
    if (!name.empty() && !owner.empty() && (add || !EqualsNoCase(owner, phone))) {
      *outcome = Error("Name " + name + " already defined");
      return true;
    }
    const std::string password = GetAccountPasswordParameter(request.request, "Password", 101);
    const std::string fullName = Parameter(request, "FullName", 101);
    const RelayUserFields given{name, password, fullName, limits};
    if (!StoreProvisionedRelayUser(record, phone, given)) {
      *outcome = Error(add ? "Error adding user" : "Error modifying user");
      return true;
    }
    *outcome = {};
    return true;
  }
  if (EqualsNoCase(action, "Delete")) {
    if (!PassesExtraPassword(request, ExtraPassword::kDelete)) return false;
    RelayUserRecord record;
    if (phone.empty()) {
      *outcome = Error("No PhoneNumber specified");
    } else if (!FindRelayUser(phone, &record)) {
      *outcome = Error("User " + phone + " not found");
    } else if (!DeleteRelayUser(phone)) {
      *outcome = Error("Error deleting user");
    } else {
      *outcome = {};
    }
    return true;
  }
  *outcome = Error("Unsupported request (invalid or missing AdminAction)");
  return true;
}

}  // namespace

void ProcessProvisionRequest(int socket, void* tls, char* request, unsigned headerLength, unsigned requestLength,
                             const std::string& peerAddress) {
  const AdminRequest provision{socket, tls, request, headerLength, requestLength, peerAddress};
  if (!AdmitAdminPeer(provision, kProvisioningTag)) return;
  const std::string type = Parameter(provision, "Type", 101);
  if (StartsNoCase(type, "SDKLink")) {
    if (!IsSdkLinkPeerAllowed(peerAddress)) {
      SendAddressRefused(provision, kProvisioningTag);
      return;
    }
    const std::string unknown = UnknownParametersError(provision.request, kSdkLinkParameters, kProvisionLoginParameters);
    SendOutcome(provision, unknown.empty() ? RegisterSdkLink(provision) : Error(unknown));
    return;
  }
  if (!CheckAdministratorLogin(provision)) return;
  if (StartsNoCase(type, "SMS")) {
    const std::string unknown = UnknownParametersError(provision.request, kSmsAccountParameters, kProvisionLoginParameters);
    SendOutcome(provision, unknown.empty() ? ChangeSmsAccount(provision) : Error(unknown));
  } else if (StartsNoCase(type, "MMS")) {
    Outcome outcome;
    if (const std::string unknown = UnknownParametersError(provision.request, kRelayAccountParameters, kProvisionLoginParameters); !unknown.empty()) {
      outcome = Error(unknown);
    } else if (!ChangeRelayAccount(provision, &outcome)) {
      return;  // the 401 of an extra password went instead
    }
    SendOutcome(provision, outcome);
  } else {
    SendOutcome(provision, Error("Unsupported request (no Type parameter)"));
  }
}
