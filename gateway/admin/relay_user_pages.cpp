// The relay user pages: the list in groups, the delete confirmation, the account form and
// the actions of their forms (find by number or alias, delete, edit, save with rename).
//
// Subtle: a phone number becomes a folder name, so a number that is not a safe folder name
// is refused before anything is stored or deleted; a rename deletes the old account and its
// folder (its quota history goes with it); the form never shows a password.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/count_matching_files.h"
#include "foundation/http/server/request_params.h"
#include "foundation/settings/relay/relay_user_limits.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "gateway/admin/admin_pages.h"
#include "foundation/accounting/quota_statistics.h"
#include "foundation/records/relay_accounts.h"
#include "foundation/records/relay_user_list.h"
#include "gateway/admin/user_page_common.h"

namespace {

constexpr char kListTag[] = "ProcessAdminRequestUsers";
constexpr char kPostTag[] = "ProcessAdminRequestPostUsers";
constexpr char kRelayUserPagesListUrl[] = "/ADMIN/USERS";
// Users per group of the list, and the count from which the list is shown in groups.
constexpr RelayUserGrouping kGrouping{10000, 11000};
constexpr size_t kFieldSize = 250;

void ShowList(const AdminRequest& request, unsigned groupTop, const std::string& selected,
              const std::string& errorMessage) {
  ProcessAdminRequestUsers(request, groupTop, selected, errorMessage);
}

void ProcessAdminRequestEditUser(const AdminRequest& request, const RelayUserForm& form, const std::string& message) {
  PageTemplate page;
  if (!LoadAdminTemplate("NEWUSER.HTM", &page)) {
    SendText(request, kUserPageMissing);
    return;
  }
  const MessageLimitView limits = ViewMessageLimits(ReadGatewaySetting(kOrlixDefaultMsgLimitPerDaySetting).number,
                                                    ReadGatewaySetting(kOrlixDefaultMsgLimitPerMonthSetting).number,
                                                    form.limitPerDay, form.limitPerMonth);
  const std::string statsFolder = form.oldPhone.empty() ? "" : RelayUserFolderPath(form.oldPhone);
  const std::string statsPrefix = form.oldPhone + "-";
  const bool hasStats =
      !statsFolder.empty() && CountMatchingFiles((statsFolder + statsPrefix + "*.QTA").c_str()) > 0;

  TemplateRules rules;
  rules.errorMessage = message;
  rules.conditions = {{"MessageLimitEnabled", limits.enabled}, {"UserStats", hasStats}};
  PageWriter out;
  WalkTemplate(page, 0, page.lines.size(), rules, out, [&](size_t index, std::string& line, PageWriter& w) {
    if (line.find("@@UserStatsEntry@@") != std::string::npos) {
      if (!form.oldPhone.empty()) {
        EmitLinePerValue(w, line, "@@UserStatsEntry@@", QuotaStatisticsLines(statsFolder, statsPrefix));
      }
      return index + 1;
    }
    const std::pair<const char*, std::string> values[] = {
        {"@@PostURL@@", kRelayUserPagesListUrl},
        {"@@QuitURL@@", kRelayUserPagesListUrl},
        {"@@OldPhoneNumber@@", form.oldPhone},
        {"@@NewPhoneNumber@@", form.newPhone},
        {"@@Alias@@", form.alias},
        {"@@FullName@@", form.fullName},
        {"@@Password@@", ""},
    };
    for (const auto& [token, value] : values) ReplaceTokenHTMLEscaped(line, token, value);
    ReplaceMessageLimitTokens(line, limits);
    w.EmitLine(line);
    return index + 1;
  });
  SendPage(request, kFormPageHead, out);
}

RelayUserForm FormOfRequest(char* request) {
  RelayUserForm form;
  form.oldPhone = BodyValue(request, "OldPhoneNumber", kFieldSize);
  form.newPhone = BodyValue(request, "NewPhoneNumber", kFieldSize);
  form.alias = BodyValue(request, "Alias", kFieldSize);
  form.fullName = BodyValue(request, "FullName", kFieldSize);
  form.limitsGiven = ReadPostedMessageLimits(request, &form.limitPerDay, &form.limitPerMonth);
  return form;
}

void DeleteAccounts(const AdminRequest& request, unsigned groupTop) {
  if (!PassesExtraPassword(request, ExtraPassword::kDelete)) return;
  for (const std::string& phone : RepeatedBodyValues(request.request, "UsersToDelete")) DeleteRelayUser(phone);
  ShowList(request, groupTop, "", "");
  WriteDebugLog(kPostTag, "Deleted users");
}

void ProcessAdminRequestDeleteUsers(const AdminRequest& request, unsigned groupTop) {
  ShowUserDeleteConfirmation(request, "DELUSER.HTM", kRelayUserPagesListUrl, "DefinedUsers", "@@UsersToDelete@@",
                             "@@UserGroupTop@@", groupTop);
}

void SaveAccount(const AdminRequest& request, unsigned groupTop) {
  const RelayUserForm form = FormOfRequest(request.request);
  const RelayUserChange change = RelayUserChangeOfForm(form, BodyValue(request.request, "Password", kFieldSize),
                                                       BodyValue(request.request, "ConfirmPassword", kFieldSize));
  const std::string problem = CheckRelayUserChange(change, IsSafeRelayPhoneNumber);
  if (!problem.empty()) {
    ProcessAdminRequestEditUser(request, form, problem);
    return;
  }
  if (!form.oldPhone.empty() && !PassesExtraPassword(request, ExtraPassword::kModify)) return;
  ApplyRelayUserChange(change);
  ShowList(request, groupTop, form.newPhone, "");
}

bool EditAccount(const AdminRequest& request) {
  const std::string chosen = CutAtDash(BodyValue(request.request, "DefinedUsers"));
  if (chosen.empty() || BodyValue(request.request, "EditUser").empty()) return false;
  if (!PassesExtraPassword(request, ExtraPassword::kModify)) return true;
  RelayUserRecord record;
  if (!FindRelayUser(chosen, &record)) return false;
  RelayUserForm form = RelayUserFormOfRecord(record);
  form.oldPhone = chosen;
  ProcessAdminRequestEditUser(request, form, "");
  return true;
}

bool FindAccount(const AdminRequest& request, unsigned groupTop) {
  const std::string text = BodyValue(request.request, "FindUserText", kFieldSize);
  if (text.empty() || BodyValue(request.request, "FindUser").empty()) return false;
  RelayUserRecord record;
  if (FindRelayUserByNumberOrAlias(text, &record)) {
    ProcessAdminRequestEditUser(request, RelayUserFormOfRecord(record), "");
  } else {
    ShowList(request, groupTop, "", "User " + text + " not found");
  }
  return true;
}

}  // namespace

void ProcessAdminRequestUsers(const AdminRequest& request, unsigned groupTop, const std::string& selected,
                              const std::string& errorMessage) {
  PageTemplate page;
  if (!LoadAdminTemplate("USERS.HTM", &page)) {
    SendText(request, kUserPageMissing);
    return;
  }
  const unsigned count = static_cast<unsigned>(std::max(ORLIXGetUserCount(), 0));
  const std::vector<UserGroup> groups = ListRelayUserGroups(count, kGrouping, kListTag);
  const unsigned current = CurrentUserGroup(groups, groupTop, selected);
  TemplateRules rules;
  rules.errorMessage = errorMessage;
  PageWriter out;
  WalkTemplate(page, 0, page.lines.size(), rules, out, [&](size_t index, std::string& line, PageWriter& w) {
    ReplaceTokenHTMLEscaped(line, "@@PostURL@@", kRelayUserPagesListUrl);
    ReplaceTokenHTMLEscaped(line, "@@QuitURL@@", "/ADMIN");
    if (line.find("@@UserGroupText@@") != std::string::npos) {
      EmitUserGroupOptions(w, line, "@@UserGroupTop@@", "@@UserGroupText@@", groups, current);
      return index + 1;
    }
    if (line.find("@@DefinedUsers@@") != std::string::npos) {
      const RelayUserEntries list = ListRelayUserEntries(count, current, kGrouping, selected, kListTag);
      for (size_t i = 0; i < list.entries.size(); ++i) {
        EmitUserOption(w, line, "@@DefinedUsers@@", list.entries[i], i == list.selected);
      }
      return index + 1;
    }
    w.EmitLine(line);
    return index + 1;
  });
  SendPage(request, kPageHead, out);
}

void ProcessAdminRequestPostUsers(const AdminRequest& request) {
  WriteDebugLog(kPostTag, "Debug");
  char* body = request.request;
  const unsigned groupTop = static_cast<unsigned>(std::max(FormDecimal(BodyValue(body, "UserGroup", 20)), 0));
  if (HasBodyButton(body, "ConfirmDeleteUser", true)) {
    DeleteAccounts(request, groupTop);
    return;
  }
  if (HasBodyButton(body, "DeleteUser", true)) {
    if (PassesExtraPassword(request, ExtraPassword::kDelete)) ProcessAdminRequestDeleteUsers(request, groupTop);
    return;
  }
  if (HasBodyButton(body, "EditUserCancel", true)) {
    ShowList(request, groupTop, BodyValue(body, "OldPhoneNumber", kFieldSize), "");
    return;
  }
  if (HasBodyButton(body, "SaveUser", true)) {
    SaveAccount(request, groupTop);
    return;
  }
  if (EditAccount(request)) return;
  if (FindAccount(request, groupTop)) return;
  if (HasBodyButton(body, "CreateUser", false)) {
    ProcessAdminRequestEditUser(request, RelayUserForm{}, "");
    return;
  }
  ShowList(request, groupTop, "", "");
}
