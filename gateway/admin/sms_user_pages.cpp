// The SMS account pages: the list in groups, the delete confirmation, the account form and
// the actions of their forms (delete, edit, save with rename, credit).
//
// Subtle: account names become folder names, so a name that is not a safe folder name ("..",
// one with a separator) is refused before anything is stored or deleted; and the form never
// shows a password, stored or typed.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/accounting/quotas.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/count_matching_files.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/http/access/password_match.h"
#include "foundation/http/server/request_params.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "foundation/text/user_name_order.h"
#include "gateway/admin/admin_entry.h"
#include "gateway/admin/admin_pages.h"
#include "foundation/accounting/quota_statistics.h"
#include "gateway/admin/sms_accounts.h"
#include "gateway/admin/user_page_common.h"
#include "gateway/messaging/routing/routing_settings.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kSmsUserPagesPostTag[] = "ProcessAdminRequestPostSMSUsers";
constexpr char kSmsUserPagesListUrl[] = "/ADMIN/SMSUSERS";
constexpr unsigned kGroupSize = 1000;
constexpr unsigned kSingleGroupBelow = 1100;

// The values of the account form.
struct SmsUserForm {
  std::string oldName, newName, fullName, forcedSender, restrictIp, recipients, throttle;
  bool webLogin = false, smppLogin = false, smtpLogin = false, adminEnabled = false, receiveEnabled = false,
       creditEnabled = false;
  unsigned webOptions = 0;
  int32_t limitPerDay = 0, limitPerMonth = 0;
  bool limitsPosted = true;  // false: the posted form did not carry the limits
};

std::vector<UserGroup> ListGroups(SmsUserFile* users, unsigned count) {
  std::vector<UserGroup> groups;
  if (count < kSingleGroupBelow) {
    groups.push_back({0, "All Users", "", ""});
    return groups;
  }
  for (unsigned top = 0; top < count; top += kGroupSize) {
    SmsAccountRecord first, last;
    if (users == nullptr || !SMSGetUserRecord(users, top, first.data())) break;
    std::string text = "User " + std::string(first.UserName()) + " - ";
    const unsigned lastIndex = std::min(top + kGroupSize - 1, count - 1);
    if (SMSGetUserRecord(users, lastIndex, last.data())) text += last.UserName();
    groups.push_back({top, text, "", ""});
  }
  return groups;
}

std::string UserFolder(const std::string& name) {
  char folder[kQuillonPathSize] = "";
  if (!IsSafeAccountName(name) || !GetUsersDirectory(folder, name.c_str())) return "";
  return folder;
}

void SmsUserPagesShowList(const AdminRequest& request, unsigned groupTop, const std::string& selected,
              const std::string& errorMessage) {
  ProcessAdminRequestSMSUsers(request, groupTop, selected, errorMessage);
}

void ShowForm(const AdminRequest& request, const SmsUserForm& form, const std::string& message) {
  PageTemplate page;
  if (!LoadAdminTemplate("NEWSMSUSER.HTM", &page)) {
    SendText(request, kUserPageMissing);
    return;
  }
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  const MessageLimitView limits = ViewMessageLimits(options->defaultMsgLimitPerDay, options->defaultMsgLimitPerMonth,
                                                    form.limitPerDay, form.limitPerMonth);
  std::string balance = "unlimited";
  if (form.creditEnabled) {
    const std::string& owner = form.oldName.empty() ? form.newName : form.oldName;
    balance = FormatCreditAmount(DebitUserCredit(owner, nullptr, 0, kCreditCheck));
    WriteDebugLogF("ProcessAdminRequestEditSMSUser", "AdjustUserCreditBalance #1 %s", balance.c_str());
  }
  const std::string statsFolder = form.oldName.empty() ? "" : UserFolder(form.oldName);
  const bool hasStats = !statsFolder.empty() && CountMatchingFiles((statsFolder + "*.QTA").c_str()) > 0;

  TemplateRules rules;
  rules.errorMessage = message;
  rules.conditions = {{"MessageLimitEnabled", limits.enabled}, {"UserStats", hasStats}};
  auto checked = [](bool on) { return on ? "CHECKED" : ""; };
  auto selectedIf = [&](bool on) { return on ? "SELECTED" : ""; };
  PageWriter out;
  WalkTemplate(page, 0, page.lines.size(), rules, out, [&](size_t index, std::string& line, PageWriter& w) {
    if (line.find("@@UserStatsEntry@@") != std::string::npos) {
      EmitLinePerValue(w, line, "@@UserStatsEntry@@", QuotaStatisticsLines(statsFolder));
      return index + 1;
    }
    const std::pair<const char*, std::string> values[] = {
        {"@@PostURL@@", kSmsUserPagesListUrl},
        {"@@QuitURL@@", kSmsUserPagesListUrl},
        {"@@OldUserName@@", form.oldName},
        {"@@NewUserName@@", form.newName},
        {"@@Password@@", ""},
        {"@@FullName@@", form.fullName},
        {"@@ForcedSenderAddress@@", form.forcedSender},
        {"@@RestrictIPAddress@@", form.restrictIp},
        {"@@RecipientAddresses@@", form.recipients},
        {"@@ThrottleSpeed@@", form.throttle},
        {"@@CheckedIfEnableWebLogin@@", checked(form.webLogin)},
        {"@@CheckedIfEnableSmppLogin@@", checked(form.smppLogin)},
        {"@@CheckedIfEnableSmtpLogin@@", checked(form.smtpLogin)},
        {"@@CheckedIfEnableCreditBalance@@", checked(form.creditEnabled)},
        {"@@CheckedIfAdminEnabled@@", checked(form.adminEnabled)},
        {"@@CheckedIfRecvEnabled@@", checked(form.receiveEnabled)},
        {"@@SelectedIfSMSWebOptionsAdvanced@@", selectedIf(form.webOptions == 0 || form.webOptions == 176)},
        {"@@SelectedIfSMSWebOptionsTextOnly@@", selectedIf(form.webOptions == 177)},
        {"@@SelectedIfSMSWebOptionsSMSMMS@@", selectedIf(form.webOptions == 178)},
        {"@@SelectedIfSMSWebOptionsSMSWAPMM@@", selectedIf(form.webOptions == 179)},
        {"@@SelectedIfSMSWebOptionsSMSMMSWAPMM@@", selectedIf(form.webOptions == 180)},
        {"@@CreditBalance@@", balance},
    };
    for (const auto& [token, value] : values) ReplaceTokenHTMLEscaped(line, token, value);
    ReplaceMessageLimitTokens(line, limits);
    w.EmitLine(line);
    return index + 1;
  });
  SendPage(request, kFormPageHead, out);
}

SmsUserForm FormOfRecord(const SmsAccountRecord& record) {
  SmsUserForm form;
  form.oldName = form.newName = std::string(record.UserName());
  form.fullName = record.FullName();
  form.forcedSender = record.ForcedSenderAddress();
  form.restrictIp = record.RestrictIPAddress();
  form.throttle = record.ThrottleSpeed();
  form.webLogin = record.WebLogin() == 0;
  form.smppLogin = record.EnableSmppLogin();
  form.smtpLogin = record.EnableSmtpLogin();
  form.adminEnabled = record.data()[sms_account::kAdminEnabled.offset] == 'j';
  form.receiveEnabled = record.ReceiveEnabled();
  form.webOptions = record.WebOptions();
  form.limitPerDay = record.MessageLimitPerDay();
  form.limitPerMonth = record.MessageLimitPerMonth();
  form.recipients = ReadSectionKey(kInboundSmsRoutingSetting, GatewaySettingsSource(), form.newName, 32768);
  form.creditEnabled = UserHasCreditAccount(form.newName);
  return form;
}

SmsUserForm SmsUserPagesFormOfRequest(char* request) {
  SmsUserForm form;
  form.oldName = BodyValue(request, "OldUserName", 250);
  form.newName = BodyValue(request, "NewUserName", 250);
  form.fullName = BodyValue(request, "FullName", 250);
  // As wide as the record's fields, so an account saved unchanged keeps its values whole.
  form.forcedSender = BodyValue(request, "ForcedSenderAddress", sms_account::kForcedSenderAddress.width);
  form.restrictIp = BodyValue(request, "RestrictIPAddress", sms_account::kRestrictIPAddress.width);
  form.webLogin = IsTrueSetting(BodyValue(request, "EnableWebLogin", 20));
  form.smppLogin = IsTrueSetting(BodyValue(request, "EnableSmppLogin", 20));
  form.smtpLogin = IsTrueSetting(BodyValue(request, "EnableSmtpLogin", 20));
  form.creditEnabled = IsTrueSetting(BodyValue(request, "EnableCreditBalance", 20));
  form.recipients = BodyValue(request, "RecipientAddresses", 32768);
  form.throttle = BodyValue(request, "ThrottleSpeed", 10);
  form.webOptions = static_cast<unsigned>(FormDecimal(BodyValue(request, "WebOptions", 20))) & 0xFF;
  form.adminEnabled = IsTrueSetting(BodyValue(request, "AdminEnabled", 20));
  form.receiveEnabled = IsTrueSetting(BodyValue(request, "RecvEnabled", 20));
  form.limitsPosted = ReadPostedMessageLimits(request, &form.limitPerDay, &form.limitPerMonth);
  return form;
}

void SmsUserPagesDeleteAccounts(const AdminRequest& request, unsigned groupTop) {
  if (!PassesExtraPassword(request, ExtraPassword::kDelete)) return;
  for (const std::string& name : RepeatedBodyValues(request.request, "SMSUsersToDelete")) DeleteSmsAccount(name, false);
  SmsUserPagesShowList(request, groupTop, "", "");
  WriteDebugLog(kSmsUserPagesPostTag, "Deleted users");
}

void ShowDeleteConfirmation(const AdminRequest& request, unsigned groupTop) {
  ShowUserDeleteConfirmation(request, "DELSMSUSER.HTM", kSmsUserPagesListUrl, "DefinedSMSUsers", "@@SMSUsersToDelete@@",
                             "@@SMSUserGroupTop@@", groupTop);
}

// The checks of a save; the message of the first that fails, else empty.
std::string CheckSave(const SmsUserForm& form, const std::string& password, const std::string& confirm) {
  if (form.newName.empty()) return "User name is required";
  if (!PasswordsMatch(password, confirm)) return "Password fields do not match";
  if (!IsSafeAccountName(form.newName)) return "User name is not allowed";
  if ((form.oldName.empty() || !EqualsNoCase(form.oldName, form.newName)) && SmsAccountExists(form.newName)) {
    return "User Name already defined";
  }
  return "";
}

void SmsUserPagesSaveAccount(const AdminRequest& request, unsigned groupTop) {
  SmsUserForm form = SmsUserPagesFormOfRequest(request.request);
  const std::string password = BodyValue(request.request, "Password", 250);
  const std::string confirm = BodyValue(request.request, "ConfirmPassword", 250);
  const int64_t credits = ParseCreditsToAdd(BodyValue(request.request, "CreditsToAdd", 21));
  const std::string problem = CheckSave(form, password, confirm);
  if (!problem.empty()) {
    ShowForm(request, form, problem);
    return;
  }
  if (!form.oldName.empty() && !PassesExtraPassword(request, ExtraPassword::kModify)) return;

  SmsAccountChange change;
  change.oldName = form.oldName;
  change.newName = form.newName;
  change.build = [&](SmsAccountRecord& record, bool existed) {
    record.SetUserName(form.newName);
    record.SetFullName(form.fullName.substr(0, 100));
    if (!(password.empty() && confirm.empty() && existed)) record.SetPassword(password.substr(0, 50));
    if (form.limitsPosted) {
      record.SetMessageLimitPerDay(form.limitPerDay);
      record.SetMessageLimitPerMonth(form.limitPerMonth);
    }
    record.SetWebLogin(form.webLogin ? 0 : 1);
    record.SetEnableSmppLogin(form.smppLogin);
    record.SetEnableSmtpLogin(form.smtpLogin);
    record.SetWebOptions(static_cast<unsigned char>(form.webOptions));
    record.data()[sms_account::kAdminEnabled.offset] = form.adminEnabled ? 'j' : 0;
    record.SetReceiveEnabled(form.receiveEnabled || !form.recipients.empty());
    record.SetForcedSenderAddress(form.forcedSender);
    record.SetRestrictIPAddress(form.restrictIp);
    record.SetThrottleSpeed(form.throttle.substr(0, 9));
  };
  change.recipients = &form.recipients;
  change.creditEnabled = form.creditEnabled ? 1 : 0;
  // The form shows an account without a credit file the balance the credit check reports
  // for it; the credit file the save makes starts there, so the account has what it showed.
  change.openingCredit = kNoCreditLimit;
  StoreSmsAccount(change);

  if (form.creditEnabled && credits != 0) {
    const std::string balance = FormatCreditAmount(DebitUserCredit(form.newName, nullptr, -credits, kCreditDebit));
    WriteDebugLogF(kSmsUserPagesPostTag, "AdjustUserCreditBalance #2 %s", balance.c_str());
    form.oldName = form.newName;
    ShowForm(request, form, "Credits Updated");
    return;
  }
  SmsUserPagesShowList(request, groupTop, form.newName, "");
}

bool SmsUserPagesEditAccount(const AdminRequest& request) {
  const std::string chosen = CutAtDash(BodyValue(request.request, "DefinedSMSUsers"));
  if (chosen.empty() || BodyValue(request.request, "EditSMSUser").empty()) return false;
  if (!PassesExtraPassword(request, ExtraPassword::kModify)) return true;
  SmsAccountRecord record;
  if (!FindSmsAccount(chosen, &record)) return false;
  SmsUserForm form = FormOfRecord(record);
  form.oldName = chosen;
  ShowForm(request, form, "");
  return true;
}

}  // namespace

void ProcessAdminRequestSMSUsers(const AdminRequest& request, unsigned groupTop, const std::string& selected,
                                 const std::string& errorMessage) {
  PageTemplate page;
  if (!LoadAdminTemplate("SMSUSERS.HTM", &page)) {
    SendText(request, kUserPageMissing);
    return;
  }
  SmsUserFile* users = nullptr;
  const bool open = SMSOpenUserFile(&users, 0) != 0;
  const unsigned count = open ? static_cast<unsigned>(std::max(SMSGetRecordCount(users), 0)) : 0;
  const std::vector<UserGroup> groups = ListGroups(open ? users : nullptr, count);
  unsigned current = groupTop;
  if (groupTop == 0 && !selected.empty()) {
    for (const UserGroup& group : groups) {
      SmsAccountRecord first, last;
      if (!SMSGetUserRecord(users, group.top, first.data())) continue;
      const unsigned lastIndex = std::min(group.top + kGroupSize - 1, count - 1);
      const bool hasLast = SMSGetUserRecord(users, lastIndex, last.data()) != 0;
      if (CompareUserNames(selected, first.UserName()) >= 0 &&
          (!hasLast || CompareUserNames(selected, last.UserName()) <= 0)) {
        current = group.top;
      }
    }
  }
  TemplateRules rules;
  rules.errorMessage = errorMessage;
  PageWriter out;
  WalkTemplate(page, 0, page.lines.size(), rules, out, [&](size_t index, std::string& line, PageWriter& w) {
    ReplaceTokenHTMLEscaped(line, "@@PostURL@@", kSmsUserPagesListUrl);
    ReplaceTokenHTMLEscaped(line, "@@QuitURL@@", "/ADMIN");
    if (line.find("@@SMSUserGroupText@@") != std::string::npos) {
      EmitUserGroupOptions(w, line, "@@SMSUserGroupTop@@", "@@SMSUserGroupText@@", groups, current);
      return index + 1;
    }
    if (line.find("@@DefinedSMSUsers@@") != std::string::npos) {
      // The single "All Users" group holds up to 1,099 accounts: all of them are listed, or
      // the ones past the first thousand could never be chosen.
      const unsigned shown = count < kSingleGroupBelow ? kSingleGroupBelow : kGroupSize;
      for (unsigned i = current; open && i < count && i < current + shown; ++i) {
        SmsAccountRecord record;
        if (!SMSGetUserRecord(users, i, record.data())) break;
        std::string entry(record.UserName());
        if (!record.FullName().empty()) entry += " - " + std::string(record.FullName());
        EmitUserOption(w, line, "@@DefinedSMSUsers@@", entry,
                       !selected.empty() && EqualsNoCase(selected, record.UserName()));
      }
      return index + 1;
    }
    w.EmitLine(line);
    return index + 1;
  });
  if (open) SMSCloseUserFile(users);
  SendPage(request, kPageHead, out);
}

void ProcessAdminRequestPostSMSUsers(const AdminRequest& request) {
  WriteDebugLog(kSmsUserPagesPostTag, "Debug");
  char* body = request.request;
  const unsigned groupTop = static_cast<unsigned>(std::max(FormDecimal(BodyValue(body, "SMSUserGroup", 20)), 0));
  if (HasBodyButton(body, "ConfirmDeleteSMSUser", true)) {
    SmsUserPagesDeleteAccounts(request, groupTop);
    return;
  }
  const std::string chosen = CutAtDash(BodyValue(body, "DefinedSMSUsers"));
  if (HasBodyButton(body, "ShowActivity", true) && !chosen.empty()) {
    if (IsSafeAccountName(chosen)) {
      ProcessUserActivityRequest(request.socket, request.tls, chosen.c_str(), request.request, request.headerLength);
    } else {
      SmsUserPagesShowList(request, groupTop, "", "");
    }
    return;
  }
  if (HasBodyButton(body, "DeleteSMSUser", true)) {
    if (PassesExtraPassword(request, ExtraPassword::kDelete)) ShowDeleteConfirmation(request, groupTop);
    return;
  }
  if (HasBodyButton(body, "EditSMSUserCancel", true)) {
    SmsUserPagesShowList(request, groupTop, BodyValue(body, "OldUserName", 250), "");
    return;
  }
  if (HasBodyButton(body, "SaveSMSUser", true)) {
    SmsUserPagesSaveAccount(request, groupTop);
    return;
  }
  if (SmsUserPagesEditAccount(request)) return;
  if (HasBodyButton(body, "CreateSMSUser", false)) {
    SmsUserForm form;
    form.webLogin = true;
    form.creditEnabled = true;
    ShowForm(request, form, "");
    return;
  }
  SmsUserPagesShowList(request, groupTop, "", "");
}
