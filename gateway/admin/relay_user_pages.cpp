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
#include "foundation/http/request_params.h"
#include "foundation/settings/relay_user_limits.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "foundation/text/user_name_order.h"
#include "gateway/admin/admin_pages.h"
#include "foundation/accounting/quota_statistics.h"
#include "foundation/records/relay_accounts.h"
#include "gateway/admin/user_page_common.h"

namespace {

constexpr char kListTag[] = "ProcessAdminRequestUsers";
constexpr char kPostTag[] = "ProcessAdminRequestPostUsers";
constexpr char kListUrl[] = "/ADMIN/USERS";
constexpr unsigned kGroupSize = 10000;
constexpr unsigned kSingleGroupBelow = 11000;
constexpr size_t kFieldSize = 250;

struct RelayUserForm {
  std::string oldPhone, newPhone, alias, fullName;
  int32_t limitPerDay = 0, limitPerMonth = 0;
};

std::vector<UserGroup> ListGroups(unsigned count) {
  std::vector<UserGroup> groups;
  if (count < kSingleGroupBelow) {
    groups.push_back({0, "All Users", "", ""});
    return groups;
  }
  const RelayUserListing users(true);
  if (users.fromBridge()) WriteDebugLog(kListTag, "Begin processing @@UserGroupText@@");
  for (unsigned top = 0; top < count; top += kGroupSize) {
    RelayUserRecord first, last;
    if (!users.Get(top, &first)) break;
    UserGroup group{top, "User " + first.PhoneNumber() + " - ", first.PhoneNumber(), ""};
    if (users.Get(std::min(top + kGroupSize - 1, count - 1), &last)) group.last = last.PhoneNumber();
    group.text += group.last;
    groups.push_back(group);
  }
  if (users.fromBridge()) WriteDebugLog(kListTag, "Done processing @@UserGroupText@@");
  return groups;
}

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
        {"@@PostURL@@", kListUrl},
        {"@@QuitURL@@", kListUrl},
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

RelayUserForm FormOfRecord(const RelayUserRecord& record) {
  RelayUserForm form;
  form.oldPhone = form.newPhone = record.PhoneNumber();
  form.alias = record.Alias();
  form.fullName = record.FullName();
  form.limitPerDay = record.LimitPerDay();
  form.limitPerMonth = record.LimitPerMonth();
  return form;
}

RelayUserForm FormOfRequest(char* request) {
  RelayUserForm form;
  form.oldPhone = BodyValue(request, "OldPhoneNumber", kFieldSize);
  form.newPhone = BodyValue(request, "NewPhoneNumber", kFieldSize);
  form.alias = BodyValue(request, "Alias", kFieldSize);
  form.fullName = BodyValue(request, "FullName", kFieldSize);
  ReadPostedMessageLimits(request, &form.limitPerDay, &form.limitPerMonth);
  return form;
}

void DeleteAccounts(const AdminRequest& request, unsigned groupTop) {
  if (!PassesExtraPassword(request, ExtraPassword::kDelete)) return;
  for (const std::string& phone : RepeatedBodyValues(request.request, "UsersToDelete")) DeleteRelayUser(phone);
  ShowList(request, groupTop, "", "");
  WriteDebugLog(kPostTag, "Deleted users");
}

void ProcessAdminRequestDeleteUsers(const AdminRequest& request, unsigned groupTop) {
  ShowUserDeleteConfirmation(request, "DELUSER.HTM", kListUrl, "DefinedUsers", "@@UsersToDelete@@",
                             "@@UserGroupTop@@", groupTop);
}

void SaveAccount(const AdminRequest& request, unsigned groupTop) {
  const RelayUserForm form = FormOfRequest(request.request);
  RelayUserChange change;
  change.oldPhone = form.oldPhone;
  change.newPhone = form.newPhone;
  change.alias = form.alias;
  change.fullName = form.fullName;
  change.password = BodyValue(request.request, "Password", kFieldSize);
  change.confirm = BodyValue(request.request, "ConfirmPassword", kFieldSize);
  change.limitPerDay = form.limitPerDay;
  change.limitPerMonth = form.limitPerMonth;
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
  RelayUserForm form = FormOfRecord(record);
  form.oldPhone = chosen;
  ProcessAdminRequestEditUser(request, form, "");
  return true;
}

bool FindAccount(const AdminRequest& request, unsigned groupTop) {
  const std::string text = BodyValue(request.request, "FindUserText", kFieldSize);
  if (text.empty() || BodyValue(request.request, "FindUser").empty()) return false;
  RelayUserRecord record;
  bool found = FindRelayUser(text, &record);
  if (!found) {
    const std::string owner = FindRelayAliasOwner(text);
    found = !owner.empty() && FindRelayUser(owner, &record);
  }
  if (found) {
    ProcessAdminRequestEditUser(request, FormOfRecord(record), "");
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
  const std::vector<UserGroup> groups = ListGroups(count);
  unsigned current = groupTop;
  if (groupTop == 0 && !selected.empty()) {
    for (const UserGroup& group : groups) {
      if (group.first.empty()) continue;
      if (CompareUserNames(selected, group.first) >= 0 &&
          (group.last.empty() || CompareUserNames(selected, group.last) <= 0)) {
        current = group.top;
      }
    }
  }
  TemplateRules rules;
  rules.errorMessage = errorMessage;
  PageWriter out;
  WalkTemplate(page, 0, page.lines.size(), rules, out, [&](size_t index, std::string& line, PageWriter& w) {
    ReplaceTokenHTMLEscaped(line, "@@PostURL@@", kListUrl);
    ReplaceTokenHTMLEscaped(line, "@@QuitURL@@", "/ADMIN");
    if (line.find("@@UserGroupText@@") != std::string::npos) {
      EmitUserGroupOptions(w, line, "@@UserGroupTop@@", "@@UserGroupText@@", groups, current);
      return index + 1;
    }
    if (line.find("@@DefinedUsers@@") != std::string::npos) {
      // The single "All Users" group holds up to 10,999 accounts: all of them are listed, or
      // the ones past the first ten thousand could never be chosen.
      const unsigned shown = count < kSingleGroupBelow ? kSingleGroupBelow : kGroupSize;
      const RelayUserListing users(true);
      if (users.fromBridge()) {
        WriteDebugLog(kListTag, "Begin processing @@DefinedUsers@@");
        WriteDebugLogF(kListTag, "topUser = %u", current);
      }
      for (unsigned i = current; i < current + shown; ++i) {
        RelayUserRecord record;
        if (!users.Get(i, &record)) break;
        std::string entry = record.PhoneNumber();
        if (!record.FullName().empty()) entry += " - " + record.FullName();
        EmitUserOption(w, line, "@@DefinedUsers@@", entry,
                       !selected.empty() && EqualsNoCase(selected, record.PhoneNumber()));
      }
      if (users.fromBridge()) WriteDebugLog(kListTag, "Done processing @@DefinedUsers@@");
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
