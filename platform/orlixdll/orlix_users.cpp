// The relay's users and aliases (see orlix_users.h).
#include "platform/orlixdll/orlix_users.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/quillon/dated_database.h"
#include "platform/quillon/quillon.h"

namespace {

// A text argument that fits its field with its zero byte.
bool Argument(const char* text, unsigned size, std::string_view* out) {
  if (text == nullptr) return false;
  const size_t length = strnlen(text, size);
  if (length == 0 || length >= size) return false;
  *out = std::string_view(text, length);
  return true;
}

}  // namespace

std::string OrlixRecordText(const unsigned char* record, unsigned offset, unsigned size) {
  const auto* text = reinterpret_cast<const char*>(record + offset);
  return std::string(text, strnlen(text, size - 1));
}

void SetOrlixRecordText(unsigned char* record, unsigned offset, unsigned size, std::string_view text) {
  std::memset(record + offset, 0, size);
  std::memcpy(record + offset, text.data(), std::min<size_t>(text.size(), size - 1));
}

std::string OrlixUserStorePath() {
  char data[kQuillonPathSize] = "";
  GetProgramDataDirectory(data);
  if (data[0] == '\0') return "";
  char setting[kQuillonPathSize] = "";
  ORLIXIniGetProfileString("ORLIX", "ORLIXUsersDir", "", setting, sizeof(setting));
  return FolderFromSetting(setting, data, "") + kOrlixUserStoreName;
}

bool OrlixUserDb::Open(OrlixAccess) {
  Close();
  list_ = RelayUserStoreOpenList(OrlixUserStorePath());
  return list_ != nullptr;
}

bool OrlixUserDb::Get(unsigned index, unsigned char* record) const {
  return list_ != nullptr && RelayUserStoreGetRecord(list_, index, record);
}

void OrlixUserDb::Close() {
  if (list_ != nullptr) RelayUserStoreCloseList(list_);
  list_ = nullptr;
}

int ORLIXOpenUserFile(OrlixUserDb* handle, OrlixAccess access) {
  return handle != nullptr && handle->Open(access) ? 1 : 0;
}

int ORLIXGetUserRecord(OrlixUserDb* handle, unsigned index, unsigned char* record) {
  return handle != nullptr && handle->Get(index, record) ? 1 : 0;
}

void ORLIXCloseUserFile(OrlixUserDb* handle) {
  if (handle != nullptr) handle->Close();
}

int ORLIXGetUserCount() { return RelayUserStoreCount(OrlixUserStorePath()); }

int ORLIXFindUserRecord(const char* phoneNumber, unsigned char* record) {
  std::string_view phone;
  return Argument(phoneNumber, kOrlixPhoneNumberSize, &phone) &&
                 RelayUserStoreFind(OrlixUserStorePath(), phone, record)
             ? 1
             : 0;
}

int ORLIXAddUser(const unsigned char* record) { return RelayUserStoreAdd(OrlixUserStorePath(), record) ? 1 : 0; }

int ORLIXDeleteUser(const char* phoneNumber) {
  std::string_view phone;
  return Argument(phoneNumber, kOrlixPhoneNumberSize, &phone) && RelayUserStoreDelete(OrlixUserStorePath(), phone)
             ? 1
             : 0;
}

int ORLIXFindAlias(const char* alias, char* phoneNumber) {
  std::string_view name;
  std::string owner;
  if (phoneNumber == nullptr || !Argument(alias, kOrlixAliasSize, &name) ||
      !RelayUserStoreFindAlias(OrlixUserStorePath(), name, &owner)) {
    return 0;
  }
  SetOrlixRecordText(reinterpret_cast<unsigned char*>(phoneNumber), 0, kOrlixPhoneNumberSize, owner);
  return 1;
}

int ORLIXAddAlias(const char* alias, const char* phoneNumber) {
  std::string_view name;
  std::string_view phone;
  if (!Argument(alias, kOrlixAliasSize, &name) || !Argument(phoneNumber, kOrlixPhoneNumberSize, &phone)) return 0;
  const std::string path = OrlixUserStorePath();
  unsigned char record[kOrlixUserRecordSize];
  if (!RelayUserStoreFind(path, phone, record)) return 0;
  std::string owner;
  const std::string own = OrlixRecordText(record, kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize);
  if (RelayUserStoreFindAlias(path, name, &owner) && strcasecmp(owner.c_str(), own.c_str()) != 0) return 0;
  SetOrlixRecordText(record, kOrlixAliasOffset, kOrlixAliasSize, name);
  return RelayUserStoreAdd(path, record) ? 1 : 0;
}

int ORLIXDeleteAlias(const char* alias) {
  std::string_view name;
  if (!Argument(alias, kOrlixAliasSize, &name)) return 0;
  const std::string path = OrlixUserStorePath();
  std::string owner;
  unsigned char record[kOrlixUserRecordSize];
  if (!RelayUserStoreFindAlias(path, name, &owner) || !RelayUserStoreFind(path, owner, record)) return 0;
  SetOrlixRecordText(record, kOrlixAliasOffset, kOrlixAliasSize, "");
  return RelayUserStoreAdd(path, record) ? 1 : 0;
}

int ORLIXMigrateUserDB() { return RelayUserStoreEnsure(OrlixUserStorePath()) ? 1 : 0; }

void ORLIXEnableCachedUserDB(bool enable) { RelayUserStoreEnableCache(enable); }
