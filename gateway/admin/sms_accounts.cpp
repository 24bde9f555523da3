// Changes of SMS accounts (see sms_accounts.h).
#include "gateway/admin/sms_accounts.h"

#include <unistd.h>

#include <cstdio>

#include "foundation/accounting/quotas.h"
#include "foundation/accounting/user_state.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "gateway/messaging/routing/local_users.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kRoutingSection[] = "Inbound SMS Routing";

// The user file, closed when the holder goes.
struct UserFile {
  SmsUserFile* handle = nullptr;
  explicit UserFile(bool write) {
    if (!SMSOpenUserFile(&handle, write ? 1 : 0)) handle = nullptr;
  }
  ~UserFile() {
    if (handle != nullptr) SMSCloseUserFile(handle);
  }
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;
};

std::string AccountFolder(const std::string& name) {
  char folder[kQuillonPathSize] = "";
  if (!IsSafeAccountName(name) || !GetUsersDirectory(folder, name.c_str())) return "";
  return folder;
}

}  // namespace

bool IsSafeAccountName(const std::string& name) {
  return IsSafeNameComponent(name) && name.find('\\') == std::string::npos && name.size() < 51;
}

bool SmsAccountExists(const std::string& name) {
  SmsAccountRecord record;
  return FindSmsAccount(name, &record);
}

bool FindSmsAccount(const std::string& name, SmsAccountRecord* record) {
  UserFile users(false);
  return users.handle != nullptr && SMSFindUserRecord(users.handle, name.c_str(), record->data()) != 0;
}

void SetInboundRouting(const std::string& name, const std::string& recipients) {
  SMSIniWriteProfileString(kRoutingSection, name.c_str(), recipients.empty() ? nullptr : recipients.c_str());
}

bool StoreSmsAccount(const SmsAccountChange& change) {
  if (!IsSafeAccountName(change.newName)) return false;
  if (!change.oldName.empty() && !IsSafeAccountName(change.oldName)) return false;
  UserFile users(true);
  if (users.handle == nullptr) return false;
  const std::string& lookup = change.oldName.empty() ? change.newName : change.oldName;
  SmsAccountRecord record;
  const bool existed = SMSFindUserRecord(users.handle, lookup.c_str(), record.data()) != 0;
  if (!existed) record = SmsAccountRecord();
  const bool renamed = !change.oldName.empty() && change.oldName != change.newName;
  if (existed && renamed) {
    SMSDeleteUser(users.handle, change.oldName.c_str());
    const std::string from = AccountFolder(change.oldName);
    const std::string to = AccountFolder(change.newName);
    if (!from.empty() && !to.empty() && from != to && IsDirectory(from)) {
      // The new name's folder was made by the lookup; an empty one gives way.
      rmdir(to.c_str());
      std::rename(from.c_str(), to.c_str());
    }
    SMSIniWriteProfileString(kRoutingSection, change.oldName.c_str(), nullptr);
  }
  change.build(record, existed);
  SMSAddUser(users.handle, record.data());
  // What the running gateway keeps of the account follows the record now, not at a restart.
  SetLocalUserReceives(change.newName, record.ReceiveEnabled());
  ForgetCachedAccount(change.newName.c_str());
  if (renamed) ForgetCachedAccount(change.oldName.c_str());
  if (change.recipients != nullptr) SetInboundRouting(change.newName, *change.recipients);
  if (change.creditEnabled >= 0 && UserHasCreditAccount(change.newName) != (change.creditEnabled == 1)) {
    if (change.creditEnabled == 1) {
      if (CreateUserCreditFile(change.newName) && change.openingCredit != 0) {
        DebitUserCredit(change.newName, nullptr, -change.openingCredit, kCreditDebit);
      }
    } else {
      DeleteUserCreditFile(change.newName);
    }
  }
  return true;
}

bool DeleteSmsAccount(const std::string& name, bool removeRouting) {
  if (!IsSafeAccountName(name)) return false;
  UserFile users(true);
  if (users.handle == nullptr) return false;
  SmsAccountRecord record;
  if (SMSFindUserRecord(users.handle, name.c_str(), record.data()) == 0) return false;
  SMSDeleteUser(users.handle, name.c_str());
  const std::string folder = AccountFolder(name);
  if (!folder.empty()) DeleteDirectoryTree(folder.c_str());
  if (removeRouting) SMSIniWriteProfileString(kRoutingSection, name.c_str(), nullptr);
  ForgetCachedAccount(name.c_str());
  return true;
}
