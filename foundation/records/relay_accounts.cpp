// The relay's user accounts (see relay_accounts.h).
#include "foundation/records/relay_accounts.h"

#include <cstring>
#include <utility>

#include "foundation/base/debug_log.h"
#include "foundation/files/file_helpers.h"
#include "foundation/http/access/password_match.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/settings/relay/relay_user_folders.h"
#include "foundation/text/text_helpers.h"
#include "platform/files/files.h"

namespace {

using OpenUserDbFunction = void* (*)();
using GetUserRecordFunction = int (*)(void*, unsigned, unsigned char*);
using CloseUserDbFunction = void (*)(void*);

int32_t ReadInt32(const unsigned char* bytes, unsigned offset) {
  int32_t value = 0;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

void WriteInt32(unsigned char* bytes, unsigned offset, int32_t value) { std::memcpy(bytes + offset, &value, sizeof value); }

}  // namespace

std::string RelayUserRecord::PhoneNumber() const {
  return OrlixRecordText(bytes, kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize);
}
std::string RelayUserRecord::Alias() const { return OrlixRecordText(bytes, kOrlixAliasOffset, kOrlixAliasSize); }
std::string RelayUserRecord::Password() const {
  return OrlixRecordText(bytes, kOrlixPasswordOffset, kOrlixPasswordSize);
}
std::string RelayUserRecord::FullName() const {
  return OrlixRecordText(bytes, kOrlixFullNameOffset, kOrlixFullNameSize);
}
int32_t RelayUserRecord::LimitPerDay() const { return ReadInt32(bytes, kOrlixMessageLimitPerDayOffset); }
int32_t RelayUserRecord::LimitPerMonth() const { return ReadInt32(bytes, kOrlixMessageLimitPerMonthOffset); }
void RelayUserRecord::SetPhoneNumber(std::string_view text) {
  SetOrlixRecordText(bytes, kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize, text);
}
void RelayUserRecord::SetAlias(std::string_view text) {
  SetOrlixRecordText(bytes, kOrlixAliasOffset, kOrlixAliasSize, text);
}
void RelayUserRecord::SetPassword(std::string_view text) {
  SetOrlixRecordText(bytes, kOrlixPasswordOffset, kOrlixPasswordSize, text);
}
void RelayUserRecord::SetFullName(std::string_view text) {
  SetOrlixRecordText(bytes, kOrlixFullNameOffset, kOrlixFullNameSize, text);
}
void RelayUserRecord::SetLimits(int32_t perDay, int32_t perMonth) {
  WriteInt32(bytes, kOrlixMessageLimitPerDayOffset, perDay);
  WriteInt32(bytes, kOrlixMessageLimitPerMonthOffset, perMonth);
}

bool IsSafeRelayPhoneNumber(const std::string& phoneNumber) {
  return IsSafeNameComponent(phoneNumber) && phoneNumber.find('\\') == std::string::npos &&
         phoneNumber.size() < kOrlixPhoneNumberSize;
}

bool IsAcceptableNewRelayPhoneNumber(const std::string& phoneNumber) {
  size_t at = !phoneNumber.empty() && phoneNumber[0] == '+' ? 1 : 0;
  if (at >= phoneNumber.size() || phoneNumber.size() >= kOrlixPhoneNumberSize) return false;
  for (; at < phoneNumber.size(); ++at) {
    if (phoneNumber[at] < '0' || phoneNumber[at] > '9') return false;
  }
  return true;
}

bool FindRelayUser(const std::string& phoneNumber, RelayUserRecord* record) {
  *record = RelayUserRecord();
  return !phoneNumber.empty() && ORLIXFindUserRecord(phoneNumber.c_str(), record->bytes) != 0;
}

std::string FindRelayAliasOwner(const std::string& alias) {
  char owner[kOrlixPhoneNumberSize + 1] = "";
  if (alias.empty() || ORLIXFindAlias(alias.c_str(), owner) == 0) return "";
  return owner;
}

bool FindRelayUserByNumberOrAlias(const std::string& text, RelayUserRecord* record) {
  if (FindRelayUser(text, record)) return true;
  const std::string owner = FindRelayAliasOwner(text);
  return !owner.empty() && FindRelayUser(owner, record);
}

std::string RelayUserFolderPath(const std::string& phoneNumber) {
  if (!IsSafeRelayPhoneNumber(phoneNumber)) return "";
  return ORLIXUserDirectoryPath(GetORLIXUsersRootDirectory(), phoneNumber);
}

bool DeleteRelayUser(const std::string& phoneNumber) {
  RelayUserRecord record;
  if (FindRelayUser(phoneNumber, &record) && !record.Alias().empty()) ORLIXDeleteAlias(record.Alias().c_str());
  const bool deleted = ORLIXDeleteUser(phoneNumber.c_str()) != 0;
  const std::string folder = RelayUserFolderPath(phoneNumber);
  if (!folder.empty()) DeleteDirectoryTree(folder.c_str());
  return deleted;
}

RelayUserForm RelayUserFormOfRecord(const RelayUserRecord& record) {
  RelayUserForm form;
  form.oldPhone = form.newPhone = record.PhoneNumber();
  form.alias = record.Alias();
  form.fullName = record.FullName();
  form.limitPerDay = record.LimitPerDay();
  form.limitPerMonth = record.LimitPerMonth();
  return form;
}

RelayUserChange RelayUserChangeOfForm(const RelayUserForm& form, std::string password, std::string confirm) {
  RelayUserChange change;
  change.oldPhone = form.oldPhone;
  change.newPhone = form.newPhone;
  change.alias = form.alias;
  change.fullName = form.fullName;
  change.password = std::move(password);
  change.confirm = std::move(confirm);
  change.limitPerDay = form.limitPerDay;
  change.limitPerMonth = form.limitPerMonth;
  change.limitsGiven = form.limitsGiven;
  return change;
}

std::string CheckRelayUserChange(const RelayUserChange& change, bool (*acceptNumber)(const std::string&)) {
  if (change.newPhone.empty() || change.alias.empty()) return "Phone number and alias names are required";
  if (!PasswordsMatch(change.password, change.confirm)) return "Password fields do not match";
  const bool numberChanges = change.oldPhone.empty() || !EqualsNoCase(change.oldPhone, change.newPhone);
  if (numberChanges && !acceptNumber(change.newPhone)) return "Phone number is not allowed";
  RelayUserRecord existing;
  if (numberChanges && FindRelayUser(change.newPhone, &existing)) return "Phone number already defined";
  RelayUserRecord current;
  const bool aliasChanges = change.oldPhone.empty() || !FindRelayUser(change.oldPhone, &current) ||
                            !EqualsNoCase(current.Alias(), change.alias);
  const std::string owner = aliasChanges ? FindRelayAliasOwner(change.alias) : "";
  if (!owner.empty()) return "Alias " + change.alias + " already in use by " + owner;
  return "";
}

void ApplyRelayUserChange(const RelayUserChange& change) {
  RelayUserRecord old;
  const bool hadOld = !change.oldPhone.empty() && FindRelayUser(change.oldPhone, &old);
  if (hadOld && !EqualsNoCase(old.PhoneNumber(), change.newPhone)) {
    DeleteRelayUser(old.PhoneNumber());
  } else if (hadOld && !old.Alias().empty() && !EqualsNoCase(old.Alias(), change.alias)) {
    ORLIXDeleteAlias(old.Alias().c_str());
  }
  RelayUserRecord record;
  record.SetPhoneNumber(change.newPhone);
  record.SetAlias(change.alias);
  record.SetFullName(change.fullName);
  const bool keepPassword = hadOld && change.password.empty() && change.confirm.empty();
  record.SetPassword(keepPassword ? old.Password() : change.password);
  if (change.limitsGiven || !hadOld) {
    record.SetLimits(change.limitPerDay, change.limitPerMonth);
  } else {
    record.SetLimits(old.LimitPerDay(), old.LimitPerMonth());
  }
  ORLIXAddUser(record.bytes);
  if (!change.alias.empty()) ORLIXAddAlias(change.alias.c_str(), change.newPhone.c_str());
}

bool StoreProvisionedRelayUser(RelayUserRecord record, const std::string& phoneNumber, const RelayUserFields& given) {
  record.SetPhoneNumber(phoneNumber);
  if (!given.alias.empty() && !EqualsNoCase(given.alias, record.Alias())) {
    if (!record.Alias().empty()) ORLIXDeleteAlias(record.Alias().c_str());
    record.SetAlias(given.alias);
  }
  if (!given.password.empty()) record.SetPassword(given.password);
  if (!given.fullName.empty()) record.SetFullName(given.fullName);
  int32_t perDay = record.LimitPerDay(), perMonth = record.LimitPerMonth();
  ApplyRequestedLimits(given.limits, &perDay, &perMonth);
  record.SetLimits(perDay, perMonth);
  if (ORLIXAddUser(record.bytes) == 0) return false;
  if (!given.alias.empty()) ORLIXAddAlias(given.alias.c_str(), phoneNumber.c_str());
  return true;
}

RelayUserListing::RelayUserListing(bool useBridge) {
  if (useBridge && BindSqlLibrary() != nullptr) {
    const auto open = ModuleEntryAs<OpenUserDbFunction>(BoundModule::kVeldra, "sqlORLIXOpenUserDB");
    if (open != nullptr) bridgeHandle_ = open();
    if (bridgeHandle_ != nullptr) return;
  }
  ORLIXOpenUserFile(&db_, OrlixAccess::kReadWrite);
}

RelayUserListing::~RelayUserListing() {
  if (bridgeHandle_ != nullptr) {
    const auto close = ModuleEntryAs<CloseUserDbFunction>(BoundModule::kVeldra, "sqlORLIXCloseUserDB");
    if (close != nullptr) close(bridgeHandle_);
  }
  ORLIXCloseUserFile(&db_);
}

bool RelayUserListing::Get(unsigned index, RelayUserRecord* record) const {
  *record = RelayUserRecord();
  if (bridgeHandle_ != nullptr) {
    const auto get = ModuleEntryAs<GetUserRecordFunction>(BoundModule::kVeldra, "sqlORLIXGetUserRecord");
    return get != nullptr && get(bridgeHandle_, index, record->bytes) != 0;
  }
  return db_.IsOpen() && db_.Get(index, record->bytes);
}
