// The relay's user database through the bridge: the store's own code (shared with the
// relay's ORLIXDLL calls) over ORLIXUsers.DB in [ORLIX] "ORLIXUsersDir", else the data
// folder, where the relay's start-up check looks for it.
#include <cstring>
#include <string>

#include "platform/quillon/relay_user_store.h"
#include "platform/veldra/program_calls.h"
#include "platform/veldra/store_common.h"
#include "platform/veldra/veldra.h"

using namespace veldra;

namespace {

std::string RelayUsersStorePath() {
  const std::string folder = RelayUsersFolder();
  return folder.empty() ? "" : folder + kOrlixUserStoreName;
}

}  // namespace

extern "C" {

void* sqlORLIXOpenUserDB(void) {
  UseProgramServices();
  return RelayUserStoreOpenList(RelayUsersStorePath());
}

int sqlORLIXGetUserRecord(void* handle, unsigned index, unsigned char* record) {
  return RelayUserStoreGetRecord(handle, index, record) ? 1 : 0;
}

void sqlORLIXCloseUserDB(void* handle) { RelayUserStoreCloseList(handle); }

int sqlORLIXGetUserCount(void) {
  UseProgramServices();
  return RelayUserStoreCount(RelayUsersStorePath());
}

int sqlORLIXFindUserRecord(const char* phoneNumber, unsigned char* record) {
  UseProgramServices();
  const auto phone = TextArgument(phoneNumber, kOrlixPhoneNumberSize);
  return phone && RelayUserStoreFind(RelayUsersStorePath(), *phone, record) ? 1 : 0;
}

int sqlORLIXFindUserRecordNumber(const char* phoneNumber) {
  UseProgramServices();
  const auto phone = TextArgument(phoneNumber, kOrlixPhoneNumberSize);
  return phone ? RelayUserStoreFindPosition(RelayUsersStorePath(), *phone) : -1;
}

int sqlORLIXFindAlias(const char* alias, char* phoneNumber) {
  UseProgramServices();
  const auto aliasText = TextArgument(alias, kOrlixAliasSize);
  std::string owner;
  if (!aliasText || phoneNumber == nullptr || !RelayUserStoreFindAlias(RelayUsersStorePath(), *aliasText, &owner)) return 0;
  CopyOut(owner, phoneNumber, kOrlixPhoneNumberSize);
  return 1;
}

int sqlORLIXAddUser(const unsigned char* record) {
  UseProgramServices();
  return RelayUserStoreAdd(RelayUsersStorePath(), record) ? 1 : 0;
}

int sqlORLIXAddOrModifyUser(const unsigned char* record) { return sqlORLIXAddUser(record); }

int sqlORLIXDeleteUser(const char* phoneNumber) {
  UseProgramServices();
  const auto phone = TextArgument(phoneNumber, kOrlixPhoneNumberSize);
  return phone && RelayUserStoreDelete(RelayUsersStorePath(), *phone) ? 1 : 0;
}

int sqlORLIXMigrateUserDB(void) { return 1; }

void sqlORLIXEnableCachedUserDB(int enable) {
  UseProgramServices();
  RelayUserStoreEnableCache(enable != 0);
}

void sqlORLIXYieldUserDB(void) {
  UseProgramServices();
  RelayUserStoreYield(RelayUsersStorePath());
}

}  // extern "C"
