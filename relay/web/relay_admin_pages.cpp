// The relay's administration pages (see relay_admin_pages.h).
#include "relay/web/relay_admin_pages.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/accounting/quota_statistics.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/count_matching_files.h"
#include "foundation/records/relay_accounts.h"
#include "foundation/records/relay_user_list.h"
#include "foundation/settings/relay/relay_user_limits.h"
#include "foundation/text/message_limit_view.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "relay/foundation/relay_http_helpers.h"
#include "relay/web/provision_api.h"
#include "relay/web/relay_pages.h"

namespace {

constexpr char kRelayAdminPagesTag[] = "ProcessAdminRequest";
constexpr char kIndexTag[] = "ProcessAdminRequestPostIndex";
constexpr char kUsersTag[] = "ProcessAdminRequestPostUsers";
constexpr char kIndexUrl[] = "/ADMIN";
constexpr char kUsersUrl[] = "/ADMIN/USERS";
constexpr size_t kFieldSize = 250;

std::string AdminFolder() { return RelayProgramFolder(ProgramFiles::kRelayAdminPages); }

std::string PostValue(const RelayRequest& request, const char* name, size_t size = kFieldSize) {
  std::string value;
  ParsePostValue(std::string_view(request.request, request.length), name, &value, size);
  return value;
}

// A button counts as posted with a value, under its name or (image buttons) name + ".x".
bool Posted(const RelayRequest& request, const char* name, bool imageToo) {
  if (!PostValue(request, name, 64).empty()) return true;
  return imageToo && !PostValue(request, (std::string(name) + ".x").c_str(), 64).empty();
}

std::string CutAtDash(std::string_view value) { return std::string(value.substr(0, value.find(" - "))); }

// Every non-empty value of a repeated field, cut before " - ".
std::vector<std::string> PostedValues(const RelayRequest& request, const char* name) {
  std::vector<std::string> values;
  const std::string_view text(request.request, request.length);
  constexpr unsigned kMaxOccurrences = 100000;  // a huge body cannot keep the page busy
  for (unsigned n = 1; n <= kMaxOccurrences; ++n) {
    std::string value;
    if (!ParsePostValueMulti(text, name, n, &value, kFieldSize)) {
      // An empty occurrence reads as absent: the list ends only where the next is absent too.
      if (!ParsePostValueMulti(text, name, n + 1, &value, kFieldSize)) break;
      continue;
    }
    const std::string cut = CutAtDash(value);
    if (!cut.empty()) values.push_back(cut);
  }
  return values;
}

int32_t Decimal(const std::string& text) { return static_cast<int32_t>(strtol(text.c_str(), nullptr, 10)); }

// ---- Pages -----------------------------------------------------------------------------------

void SendAdminIndexPage(RelayRequest& request) {
  RelayPageValues values;
  values.tokens = {{"@@PostURL@@", kIndexUrl}, {"@@QuitURL@@", kIndexUrl}};
  SendRelayTemplatePage(request, AdminFolder(), "INDEX.HTM", values, kRelayIndexMissing);
}

constexpr RelayUserGrouping kGrouping{kRelayUserGroupSize, kRelayUserGroupsFrom};

void SendAdminUsersPage(RelayRequest& request, unsigned groupTop, const std::string& selected,
                        const std::string& errorMessage) {
  const unsigned count = static_cast<unsigned>(std::max(ORLIXGetUserCount(), 0));
  const std::vector<UserGroup> groups = ListRelayUserGroups(count, kGrouping);
  const unsigned current = CurrentUserGroup(groups, groupTop, selected);
  RelayUserEntries list = ListRelayUserEntries(count, current, kGrouping, selected);

  RelayPageValues values;
  values.tokens = {{"@@PostURL@@", kUsersUrl}, {"@@QuitURL@@", kIndexUrl}};
  values.errorMessage = errorMessage;
  values.repeated.emplace_back("@@UserGroupText@@", [&groups, current](const std::string& line, PageWriter& out) {
    for (const UserGroup& group : groups) {
      std::string copy = line;
      ReplaceTokenHTMLEscaped(copy, "@@UserGroupTop@@", std::to_string(group.top));
      ReplaceTokenHTMLEscaped(copy, "@@UserGroupText@@", group.text);
      if (group.top == current) ReplaceAllNoCase(copy, "<OPTION VALUE=", "<OPTION SELECTED VALUE=");
      out.EmitLine(copy);
    }
  });
  values.repeated.emplace_back("@@DefinedUsers@@", RepeatLinePerValue("@@DefinedUsers@@", std::move(list.entries),
                                                                      list.selected, "<OPTION>", "<OPTION SELECTED>"));
  SendRelayTemplatePage(request, AdminFolder(), "USERS.HTM", values);
}

void SendAdminEditUserPage(RelayRequest& request, const RelayUserForm& form, const std::string& errorMessage) {
  const MessageLimitView limits = ViewMessageLimits(ReadGatewaySetting(kOrlixDefaultMsgLimitPerDaySetting).number,
                                                    ReadGatewaySetting(kOrlixDefaultMsgLimitPerMonthSetting).number,
                                                    form.limitPerDay, form.limitPerMonth);
  // A new user's form shows the (empty) statistics block; an existing user's only when a
  // counter file of the user is there.
  const std::string folder = form.oldPhone.empty() ? "" : RelayUserFolderPath(form.oldPhone);
  const std::string prefix = form.oldPhone + "-";
  const bool hasStats = !folder.empty() && CountMatchingFiles((folder + prefix + "*.QTA").c_str()) > 0;
  std::vector<std::string> stats;
  if (hasStats) stats = QuotaStatisticsLines(folder, prefix);

  RelayPageValues values;
  values.tokens = {
      {"@@PostURL@@", kUsersUrl},   {"@@QuitURL@@", kUsersUrl},
      {"@@OldPhoneNumber@@", form.oldPhone}, {"@@NewPhoneNumber@@", form.newPhone},
      {"@@Alias@@", form.alias},    {"@@FullName@@", form.fullName},
      {"@@Password@@", ""},
      {"@@DefaultMessageLimitPerDay@@", std::to_string(limits.defaultPerDay)},
      {"@@DefaultMessageLimitPerMonth@@", std::to_string(limits.defaultPerMonth)},
      {"@@MessageLimitPerDay@@", std::to_string(limits.perDay)},
      {"@@MessageLimitPerMonth@@", std::to_string(limits.perMonth)},
      {"@@CheckedIfMessageLimitDefault@@", limits.useDefault ? "CHECKED" : ""},
  };
  values.errorMessage = errorMessage;
  values.conditions = {{"MessageLimitEnabled", limits.enabled}, {"UserStats", form.oldPhone.empty() || hasStats}};
  values.repeated.emplace_back("@@UserStatsEntry@@", RepeatLinePerValue("@@UserStatsEntry@@", std::move(stats)));
  SendRelayTemplatePage(request, AdminFolder(), "NEWUSER.HTM", values);
}

void SendAdminDeleteUsersPage(RelayRequest& request, unsigned groupTop, const std::string& errorMessage) {
  RelayPageValues values;
  values.tokens = {{"@@PostURL@@", kUsersUrl}, {"@@QuitURL@@", kUsersUrl}, {"@@UserGroupTop@@", std::to_string(groupTop)}};
  values.errorMessage = errorMessage;
  values.repeated.emplace_back("@@UsersToDelete@@",
                               RepeatLinePerValue("@@UsersToDelete@@", PostedValues(request, "DefinedUsers")));
  SendRelayTemplatePage(request, AdminFolder(), "DELUSER.HTM", values);
}

// ---- Actions ---------------------------------------------------------------------------------

// Removes a user that exists: its alias, its record and its folder.
void DeleteExistingUser(const std::string& phoneNumber) {
  RelayUserRecord record;
  if (!FindRelayUser(phoneNumber, &record)) return;
  DeleteRelayUser(record.PhoneNumber());
}

void DeleteChosenUsers(RelayRequest& request, unsigned groupTop) {
  if (!PassesRelayExtraPassword(request, RelayExtraPassword::kDelete)) return;
  for (const std::string& phone : PostedValues(request, "UsersToDelete")) DeleteExistingUser(phone);
  SendAdminUsersPage(request, groupTop, "", "");
  WriteDebugLog(kUsersTag, "Deleted users");
}

void SaveUser(RelayRequest& request) {
  RelayUserForm form;
  form.oldPhone = PostValue(request, "OldPhoneNumber");
  form.newPhone = PostValue(request, "NewPhoneNumber");
  form.alias = PostValue(request, "Alias");
  form.fullName = PostValue(request, "FullName");
  if (PostValue(request, "MessageLimitDefault", 20).empty()) {
    form.limitPerDay = Decimal(PostValue(request, "MessageLimitPerDay", 20));
    form.limitPerMonth = Decimal(PostValue(request, "MessageLimitPerMonth", 20));
  }
  const RelayUserChange change =
      RelayUserChangeOfForm(form, PostValue(request, "Password"), PostValue(request, "ConfirmPassword"));
  const std::string problem = CheckRelayUserChange(change, IsAcceptableNewRelayPhoneNumber);
  if (!problem.empty()) {
    SendAdminEditUserPage(request, form, problem);
    return;
  }
  if (!form.oldPhone.empty() && !PassesRelayExtraPassword(request, RelayExtraPassword::kModify)) return;
  ApplyRelayUserChange(change);
  SendAdminUsersPage(request, 0, change.newPhone, "");
}

// True when the request was answered (the form, or the 401 of the modify password).
bool EditUser(RelayRequest& request) {
  const std::string chosen = CutAtDash(PostValue(request, "DefinedUsers"));
  if (chosen.empty() || !Posted(request, "EditUser", false)) return false;
  if (!PassesRelayExtraPassword(request, RelayExtraPassword::kModify)) return true;
  RelayUserRecord record;
  if (!FindRelayUser(chosen, &record)) return false;
  SendAdminEditUserPage(request, RelayUserFormOfRecord(record), "");
  return true;
}

bool RelayAdminPagesFindUser(RelayRequest& request, unsigned groupTop) {
  const std::string text = PostValue(request, "FindUserText");
  if (text.empty() || !Posted(request, "FindUser", false)) return false;
  RelayUserRecord record;
  if (FindRelayUserByNumberOrAlias(text, &record)) {
    SendAdminEditUserPage(request, RelayUserFormOfRecord(record), "");
  } else {
    SendAdminUsersPage(request, groupTop, "", "User " + text + " not found");
  }
  return true;
}

void ProcessRelayAdminRequestPostIndex(RelayRequest& request) {
  WriteDebugLog(kIndexTag, "Debug");
  const std::string select = PostValue(request, "AdminSelectOption", 100);
  const std::string selectImage = PostValue(request, "AdminSelectOption.x", 100);
  if (!select.empty() || !selectImage.empty()) {
    WriteDebugLogF(kIndexTag, "AdminSelectOption=%s", (select.empty() ? selectImage : select).c_str());
    const std::string option = PostValue(request, "AdminOption", 100);
    if (!option.empty()) WriteDebugLogF(kIndexTag, "AdminOption=%s", option.c_str());
    if (EqualsNoCase(option, "Users")) {
      SendAdminUsersPage(request, 0, "", "");
      return;
    }
  }
  // Everything else, "ChgPass" too (the password is changed in ORLIX.INI), shows the start page.
  SendAdminIndexPage(request);
}

void ProcessRelayAdminRequestPostUsers(RelayRequest& request) {
  WriteDebugLog(kUsersTag, "Debug");
  const unsigned groupTop = static_cast<unsigned>(std::max(Decimal(PostValue(request, "UserGroup", 20)), 0));
  if (Posted(request, "ConfirmDeleteUser", true)) {
    DeleteChosenUsers(request, groupTop);
    return;
  }
  if (Posted(request, "DeleteUser", true)) {
    if (PassesRelayExtraPassword(request, RelayExtraPassword::kDelete)) SendAdminDeleteUsersPage(request, groupTop, "");
    return;
  }
  if (Posted(request, "EditUserCancel", true)) {
    SendAdminUsersPage(request, 0, PostValue(request, "OldPhoneNumber"), "");
    return;
  }
  if (Posted(request, "SaveUser", true)) {
    SaveUser(request);
    return;
  }
  if (EditUser(request)) return;
  if (RelayAdminPagesFindUser(request, groupTop)) return;
  if (Posted(request, "CreateUser", false)) {
    SendAdminEditUserPage(request, RelayUserForm{}, "");
    return;
  }
  SendAdminUsersPage(request, groupTop, "", "");
}

}  // namespace

void ProcessRelayAdminRequest(RelayRequest& request) {
  request.keepAlive = false;
  if (!CheckRelayAdminAccess(request, kRelayAdminPagesTag)) return;
  if (EqualsNoCase(request.path, kUsersUrl)) {
    if (request.post) {
      ProcessRelayAdminRequestPostUsers(request);
    } else {
      SendAdminUsersPage(request, 0, "", "");
    }
    return;
  }
  if (EqualsNoCase(request.path, kIndexUrl)) {
    if (request.post) {
      ProcessRelayAdminRequestPostIndex(request);
    } else {
      SendAdminIndexPage(request);
    }
    return;
  }
  ServeRelayStaticFile(request, AdminFolder(), StaticNameAfterFirstSegment(request.path), kRelayAdminPagesTag);
}

namespace {

// The operator's address, site and login are in the head: a refused request's body is never
// read.
bool AdmitOperatorHead(RelayRequest& head) { return CheckRelayAdminAccess(head, kRelayAdminPagesTag); }

}  // namespace

void InstallRelayOperatorPages() {
  RelayWebHandlers().admin = ProcessRelayAdminRequest;
  RelayWebHandlers().provision = ProcessAdminActionRequest;
  RelayWebHandlers().adminHead = AdmitOperatorHead;
  RelayWebHandlers().provisionHead = AdmitOperatorHead;
}
