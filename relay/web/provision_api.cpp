// The relay's provisioning requests (see provision_api.h).
#include "relay/web/provision_api.h"

#include <initializer_list>
#include <optional>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/http/server/unknown_parameters.h"
#include "foundation/records/provision_parameters.h"
#include "foundation/records/relay_accounts.h"
#include "foundation/text/text_helpers.h"
#include "relay/web/relay_admin_pages.h"
#include "relay/web/relay_pages.h"
#include "relay/web/relay_query.h"

namespace {

constexpr char kProvisionApiTag[] = "ProcessAdminRequest";

struct ProvisionRequest {
  std::string action, phoneNumber;
  RelayUserFields fields;  // empty: not given
  std::string problem;     // a value that cannot be read: the request is refused whole
};

std::string Value(const RelayRequest& request, const char* name) {
  std::string value;
  ParseQueryValue(std::string_view(request.request, request.length), name, value, kProvisionValueLength);
  return value;
}

// The value of the first of the names that the request holds (not empty).
std::string FirstValue(const RelayRequest& request, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = Value(request, name);
    if (!value.empty()) return value;
  }
  return {};
}

// A limit under its own name or the gateway's; every one given must be a whole number, the
// first given counts.
std::string ReadLimit(const RelayRequest& request, std::initializer_list<const char*> names,
                      std::optional<int32_t>* limit) {
  for (const char* name : names) {
    std::optional<int32_t> value;
    if (std::string problem = ReadRequestedLimit(name, Value(request, name), &value); !problem.empty()) return problem;
    if (!*limit) *limit = value;
  }
  return "";
}

ProvisionRequest ReadProvisionRequest(const RelayRequest& request) {
  ProvisionRequest p;
  p.action = Value(request, "AdminAction");
  p.phoneNumber = Value(request, "PhoneNumber");
  // The gateway's spellings of the same fields, as the gateway reads them.
  p.fields.alias = FirstValue(request, {"Name", "UserName"});
  p.fields.password = Value(request, "Password");
  p.fields.fullName = Value(request, "FullName");
  RequestedLimits& limits = p.fields.limits;
  limits.useDefault = IsTrueSetting(Value(request, "MessageLimitDefault"));
  p.problem = ReadLimit(request, {"MaxMsgsPerDay", "MessageLimitPerDay"}, &limits.perDay);
  if (p.problem.empty()) p.problem = ReadLimit(request, {"MaxMsgsPerMonth", "MessageLimitPerMonth"}, &limits.perMonth);
  return p;
}

std::string NumberNotAllowed(const ProvisionRequest& p) { return "PhoneNumber " + p.phoneNumber + " not allowed"; }

std::string Add(const ProvisionRequest& p) {
  if (p.phoneNumber.empty()) return "No PhoneNumber specified";
  RelayUserRecord existing;
  if (FindRelayUser(p.phoneNumber, &existing)) return "PhoneNumber " + p.phoneNumber + " already defined";
  if (!IsAcceptableNewRelayPhoneNumber(p.phoneNumber)) return NumberNotAllowed(p);
  const std::string& name = p.fields.alias;
  if (!name.empty() && !FindRelayAliasOwner(name).empty()) return "Name " + name + " already defined";
  if (!StoreProvisionedRelayUser(RelayUserRecord(), p.phoneNumber, p.fields)) return "Error adding user";
  return "";
}

// False when the 401 of the modify password was sent instead of an answer.
bool Modify(RelayRequest& request, const ProvisionRequest& p, std::string* error) {
  if (p.phoneNumber.empty()) {
    *error = "No PhoneNumber specified";
    return true;
  }
  if (!PassesRelayExtraPassword(request, RelayExtraPassword::kModify)) return false;
  const std::string& name = p.fields.alias;
  if (!name.empty()) {
    const std::string owner = FindRelayAliasOwner(name);
    if (!owner.empty() && !EqualsNoCase(owner, p.phoneNumber)) {
      *error = "Name " + name + " already defined";
      return true;
    }
  }
  RelayUserRecord stored;  // zeroed when there is none: the user is made
  const bool exists = FindRelayUser(p.phoneNumber, &stored);
  if (!exists && !IsAcceptableNewRelayPhoneNumber(p.phoneNumber)) {
    *error = NumberNotAllowed(p);
    return true;
  }
  // Only the fields given change, as on the gateway: a Modify that sets a limit keeps the login.
  if (!StoreProvisionedRelayUser(stored, p.phoneNumber, p.fields)) *error = "Error modifying user";
  return true;
}

// False when the 401 of the delete password was sent instead of an answer.
bool Delete(RelayRequest& request, const ProvisionRequest& p, std::string* error) {
  if (!PassesRelayExtraPassword(request, RelayExtraPassword::kDelete)) return false;
  RelayUserRecord stored;
  if (p.phoneNumber.empty()) {
    *error = "No PhoneNumber specified";
  } else if (!FindRelayUser(p.phoneNumber, &stored)) {
    *error = "User " + p.phoneNumber + " not found";
  } else if (!DeleteRelayUser(stored.PhoneNumber())) {  // record, alias and folder
    *error = "Error deleting user";
  }
  return true;
}

void SendOutcome(RelayRequest& request, const std::string& error) {
  std::string answer =
      "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\n"
      "Cache-Control: no-cache\r\n\r\n";
  answer += error.empty() ? "OK\r\n" : "ERROR\r\n" + error + "\r\n";
  SendRelayText(request, answer);
}

}  // namespace

void ProcessAdminActionRequest(RelayRequest& request) {
  request.keepAlive = false;
  if (!CheckRelayAdminAccess(request, kProvisionApiTag)) return;
  const ProvisionRequest p = ReadProvisionRequest(request);
  // Its own fields, and the gateway's spellings of the same record's (Type=MMS there), which
  // mean the same here or nothing (Type, User): one provisioning script serves both programs.
  std::string error = UnknownParametersError(
      request.request, {kRelayProvisionParameters, kRelayAccountParameters, kProvisionLoginParameters});
  if (error.empty()) error = p.problem;
  if (!error.empty()) {
    // Answered before anything is stored: a misspelt field or a limit that cannot be read is
    // never taken as applied.
  } else if (EqualsNoCase(p.action, "Add")) {
    error = Add(p);
  } else if (EqualsNoCase(p.action, "Modify")) {
    if (!Modify(request, p, &error)) return;
  } else if (EqualsNoCase(p.action, "Delete")) {
    if (!Delete(request, p, &error)) return;
  } else {
    error = "Unsupported request";
  }
  WriteDebugLogF(kProvisionApiTag, "Provisioning %s %s: %s", p.action.c_str(), p.phoneNumber.c_str(),
                 error.empty() ? "OK" : error.c_str());
  SendOutcome(request, error);
}
