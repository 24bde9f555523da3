// The relay's provisioning requests (see provision_api.h).
#include "relay/web/provision_api.h"

#include <cstdlib>
#include <initializer_list>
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
  std::string action, phoneNumber, name, password, fullName;
  int32_t perDay = 0, perMonth = 0;
};

std::string Value(const RelayRequest& request, const char* name) {
  std::string value;
  ParseQueryValue(std::string_view(request.request, request.length), name, value, kProvisionValueLength);
  return value;
}

// A decimal limit; missing or not a number: 0 (the defaults apply).
int32_t Limit(const std::string& text) { return static_cast<int32_t>(strtol(text.c_str(), nullptr, 10)); }

// The value of the first of the names that the request holds (not empty).
std::string FirstValue(const RelayRequest& request, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = Value(request, name);
    if (!value.empty()) return value;
  }
  return {};
}

ProvisionRequest ReadProvisionRequest(const RelayRequest& request) {
  ProvisionRequest p;
  p.action = Value(request, "AdminAction");
  p.phoneNumber = Value(request, "PhoneNumber");
  // The gateway's spellings of the same fields, as the gateway reads them.
  p.name = FirstValue(request, {"Name", "UserName"});
  p.password = Value(request, "Password");
  p.fullName = Value(request, "FullName");
  p.perDay = Limit(FirstValue(request, {"MaxMsgsPerDay", "MessageLimitPerDay"}));
  p.perMonth = Limit(FirstValue(request, {"MaxMsgsPerMonth", "MessageLimitPerMonth"}));
  if (IsTrueSetting(Value(request, "MessageLimitDefault"))) p.perDay = p.perMonth = 0;
  return p;
}

RelayUserRecord RecordOf(const ProvisionRequest& p) {
  RelayUserRecord record;
  record.SetPhoneNumber(p.phoneNumber);
  record.SetAlias(p.name);
  record.SetPassword(p.password);
  record.SetFullName(p.fullName);
  record.SetLimits(p.perDay, p.perMonth);
  return record;
}

std::string NumberNotAllowed(const ProvisionRequest& p) { return "PhoneNumber " + p.phoneNumber + " not allowed"; }

std::string Add(const ProvisionRequest& p) {
  if (p.phoneNumber.empty()) return "No PhoneNumber specified";
  RelayUserRecord existing;
  if (FindRelayUser(p.phoneNumber, &existing)) return "PhoneNumber " + p.phoneNumber + " already defined";
  if (!IsAcceptableNewRelayPhoneNumber(p.phoneNumber)) return NumberNotAllowed(p);
  if (!p.name.empty() && !FindRelayAliasOwner(p.name).empty()) return "Name " + p.name + " already defined";
  const RelayUserRecord record = RecordOf(p);
  if (ORLIXAddUser(record.bytes) == 0) return "Error adding user";
  if (!p.name.empty()) ORLIXAddAlias(p.name.c_str(), p.phoneNumber.c_str());
  return "";
}

// False when the 401 of the modify password was sent instead of an answer.
bool Modify(RelayRequest& request, const ProvisionRequest& p, std::string* error) {
  if (p.phoneNumber.empty()) {
    *error = "No PhoneNumber specified";
    return true;
  }
  if (!PassesRelayExtraPassword(request, RelayExtraPassword::kModify)) return false;
  if (!p.name.empty()) {
    const std::string owner = FindRelayAliasOwner(p.name);
    if (!owner.empty() && !EqualsNoCase(owner, p.phoneNumber)) {
      *error = "Name " + p.name + " already defined";
      return true;
    }
  }
  RelayUserRecord stored;
  const bool exists = FindRelayUser(p.phoneNumber, &stored);
  if (!exists && !IsAcceptableNewRelayPhoneNumber(p.phoneNumber)) {
    *error = NumberNotAllowed(p);
    return true;
  }
  if (exists && !stored.Alias().empty() && !EqualsNoCase(stored.Alias(), p.name)) {
    ORLIXDeleteAlias(stored.Alias().c_str());
  }
  const RelayUserRecord record = RecordOf(p);
  if (ORLIXAddUser(record.bytes) == 0) {
    *error = "Error modifying user";
    return true;
  }
  if (!p.name.empty()) ORLIXAddAlias(p.name.c_str(), p.phoneNumber.c_str());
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
  if (!error.empty()) {
    // Answered before anything is stored: a misspelt field is never taken as applied.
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
