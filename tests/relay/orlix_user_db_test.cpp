// The relay's users, aliases and index files through the ORLIXDLL calls, over a fresh data
// folder: records come back whole, listed in the administration lists' name order, found by
// phone number or alias ignoring case; an alias has one owner; the stop call reaches a live
// relay's block only.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/text/user_name_order.h"
#include "platform/files/files.h"
#include "platform/orlixdll/index_files.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/orlixdll/orlixdll.h"
#include "platform/orlixdll/vasp_accounts.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/relay_user_store.h"
#include "platform/shm/shared_block.h"
#include "tests/support/test_support.h"

namespace {

using UserRecord = std::array<unsigned char, kOrlixUserRecordSize>;

// Starts from zeroed bytes, so a field that is not set reads as empty text and two calls with the
// same texts give records equal in every byte. The whole-record comparison with found relies on
// that.
UserRecord MakeUser(const std::string& phone, const std::string& alias = "", const std::string& fullName = "") {
  UserRecord record{};
  SetOrlixRecordText(record.data(), kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize, phone);
  SetOrlixRecordText(record.data(), kOrlixAliasOffset, kOrlixAliasSize, alias);
  SetOrlixRecordText(record.data(), kOrlixFullNameOffset, kOrlixFullNameSize, fullName);
  record[kOrlixMmsVersionMarkOffset] = kOrlixMmsVersionMark;
  record[kOrlixMmsVersionOffset] = 0x92;
  record[kOrlixUserRecordSize - 1] = 0x7F;  // the last byte, to see the record come back whole
  return record;
}

std::string PhoneOf(const UserRecord& record) {
  return OrlixRecordText(record.data(), kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize);
}

// Every TEST_P here runs twice, with the user cache off and on, and the expectations do not look
// at the parameter: the cache may change speed but no answer.
class OrlixUserDb : public ::testing::TestWithParam<bool> {
 protected:
  // The order matters: the data folder is chosen first, then the INI file is written into it and
  // handed to the ORLIX calls. A failed ASSERT here keeps the test body from running against some
  // other store.
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    const std::string orlix = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(orlix, "[ORLIX]\r\n"));
    ORLIXIniSetFilename(orlix.c_str());
    ORLIXEnableCachedUserDB(GetParam());
  }
  // The cache switch belongs to the process and not to a handle, so it is put back to off for the
  // tests that follow in the same program.
  void TearDown() override { ORLIXEnableCachedUserDB(false); }

  // Reads users by index from 0 until a call returns 0, so the first refused index marks the end
  // and no count is needed. The handle's type is written with a leading :: because the fixture's
  // own name hides it inside this class.
  std::vector<std::string> Listing() {
    std::vector<std::string> phones;
    ::OrlixUserDb list;
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to return
    // a vector. If the open fails, the loop meets a refused index and the list stays empty.
    EXPECT_EQ(ORLIXOpenUserFile(&list, OrlixAccess::kRead), 1);
    UserRecord record{};
    for (unsigned i = 0; ORLIXGetUserRecord(&list, i, record.data()) != 0; ++i) phones.push_back(PhoneOf(record));
    ORLIXCloseUserFile(&list);
    return phones;
  }

  TempDir dir_;
};

TEST_P(OrlixUserDb, UsersAreStoredFoundListedAndRemoved) {
  EXPECT_EQ(ORLIXGetUserCount(), 0);
  UserRecord scratch{};
  EXPECT_EQ(ORLIXFindUserRecord("TestEntry", scratch.data()), 0);  // start-up's probe on no store

  // Chosen to make ordering hard: 447900000 is a prefix of 4479000001, and a plain byte sort would
  // put ALICE2 and Bob ahead of alice. They are also stored out of order, so the listing cannot
  // pass by keeping the order of arrival.
  const std::vector<std::string> phones = {"4479000002", "Bob", "447900000", "alice", "ALICE2", "4479000001"};
  // The temporary record lives until the end of the full statement, so the pointer from data()
  // stays valid for the call.
  for (const std::string& phone : phones) ASSERT_EQ(ORLIXAddUser(MakeUser(phone, "", "Name " + phone).data()), 1);
  EXPECT_EQ(ORLIXGetUserCount(), 6);
  EXPECT_TRUE(PathExists(dir_.File("ORLIXUsers.DB")));

  // The listing is in the administration lists' order of names.
  std::vector<std::string> expected = phones;
  // The expected order comes from CompareUserNames itself, which ties the store to that one
  // function: a change to the rule has to reach both.
  std::sort(expected.begin(), expected.end(),
            [](const std::string& a, const std::string& b) { return CompareUserNames(a, b) < 0; });
  EXPECT_EQ(Listing(), expected);

  UserRecord found{};
  // Found in another case, yet the record comes back as stored: the comparison covers the phone
  // number's spelling "Bob", the version bytes and the last byte, 0x7F.
  ASSERT_EQ(ORLIXFindUserRecord("bob", found.data()), 1);
  EXPECT_EQ(found, MakeUser("Bob", "", "Name Bob"));

  // Adding a known number replaces its record (the number's case as first stored or as given).
  ASSERT_EQ(ORLIXAddUser(MakeUser("BOB", "", "Robert").data()), 1);
  EXPECT_EQ(ORLIXGetUserCount(), 6);
  ASSERT_EQ(ORLIXFindUserRecord("Bob", found.data()), 1);
  EXPECT_EQ(OrlixRecordText(found.data(), kOrlixFullNameOffset, kOrlixFullNameSize), "Robert");

  // The first delete finds the user despite the case and the second finds nothing, so the count
  // falls by exactly one, from 6 to 5.
  EXPECT_EQ(ORLIXDeleteUser("bob"), 1);
  EXPECT_EQ(ORLIXDeleteUser("bob"), 0);
  EXPECT_EQ(ORLIXFindUserRecord("Bob", found.data()), 0);
  EXPECT_EQ(ORLIXGetUserCount(), 5);
}

TEST_P(OrlixUserDb, AnAliasHasOneOwner) {
  ASSERT_EQ(ORLIXAddUser(MakeUser("4479000001").data()), 1);
  ASSERT_EQ(ORLIXAddUser(MakeUser("4479000002").data()), 1);
  // Sized as the record's phone number field, so the longest number and its closing zero fit when
  // the owner is written here.
  char owner[kOrlixPhoneNumberSize] = "";
  EXPECT_EQ(ORLIXFindAlias("anna", owner), 0);

  EXPECT_EQ(ORLIXAddAlias("Anna", "4479000001"), 1);
  ASSERT_EQ(ORLIXFindAlias("ANNA", owner), 1);
  EXPECT_STREQ(owner, "4479000001");
  // Another user cannot take it; its owner may set it again; an unknown user gets none.
  EXPECT_EQ(ORLIXAddAlias("anna", "4479000002"), 0);
  EXPECT_EQ(ORLIXAddAlias("anna", "4479000001"), 1);
  EXPECT_EQ(ORLIXAddAlias("ghost", "4479999999"), 0);
  // A new alias replaces the user's old one.
  EXPECT_EQ(ORLIXAddAlias("annie", "4479000001"), 1);
  EXPECT_EQ(ORLIXFindAlias("anna", owner), 0);
  // Possible only because the first user's move to "annie" freed "anna"; the same call was refused
  // for this user above.
  EXPECT_EQ(ORLIXAddAlias("anna", "4479000002"), 1);

  EXPECT_EQ(ORLIXDeleteAlias("ANNA"), 1);
  EXPECT_EQ(ORLIXFindAlias("anna", owner), 0);
  EXPECT_EQ(ORLIXDeleteAlias("anna"), 0);
  UserRecord record{};
  // Deleting an alias empties the field in its owner's record and leaves the user in the store.
  ASSERT_EQ(ORLIXFindUserRecord("4479000002", record.data()), 1);
  EXPECT_EQ(OrlixRecordText(record.data(), kOrlixAliasOffset, kOrlixAliasSize), "");
}

TEST_P(OrlixUserDb, OutsideTextsThatDoNotFitAreRefused) {
  // One character more than can be stored: the field has kOrlixPhoneNumberSize bytes and one of
  // them is needed for the closing zero.
  const std::string tooLong(kOrlixPhoneNumberSize, '7');
  UserRecord record{};
  EXPECT_EQ(ORLIXFindUserRecord(tooLong.c_str(), record.data()), 0);
  EXPECT_EQ(ORLIXFindUserRecord("", record.data()), 0);
  EXPECT_EQ(ORLIXFindUserRecord(nullptr, record.data()), 0);
  EXPECT_EQ(ORLIXDeleteUser(tooLong.c_str()), 0);
  EXPECT_EQ(ORLIXAddAlias(tooLong.c_str(), "1"), 0);
  // A record whose phone number fills its field without a zero byte, or is empty.
  UserRecord unended{};
  std::memset(unended.data(), '7', kOrlixPhoneNumberSize);
  EXPECT_EQ(ORLIXAddUser(unended.data()), 0);
  EXPECT_EQ(ORLIXAddUser(UserRecord{}.data()), 0);
  EXPECT_EQ(ORLIXGetUserCount(), 0);
  // A listing handle that was closed is not followed.
  ::OrlixUserDb list;
  // Index 0 on a handle that has not been opened gives 0, the same answer as an index past the
  // end.
  EXPECT_EQ(ORLIXGetUserRecord(&list, 0, record.data()), 0);
}

// The count of a large store: past ten thousand users nothing is cut off.
TEST_P(OrlixUserDb, CountsALargeStore) {
  // The users go straight into the store file, below the ORLIX calls, and the count is asked for
  // only afterwards. With the cache on, it must still include records the cached calls did not
  // write.
  const std::string path = OrlixUserStorePath();
  for (unsigned i = 0; i < 10999; ++i) {
    // Adding 100000 keeps all numbers at eleven digits: i = 0 gives 44790100000 and i = 10998
    // gives 44790110998.
    ASSERT_TRUE(RelayUserStoreAdd(path, MakeUser("44790" + std::to_string(100000 + i)).data()));
  }
  EXPECT_EQ(ORLIXGetUserCount(), 10999);
  ASSERT_EQ(ORLIXAddUser(MakeUser("44799999999").data()), 1);
  EXPECT_EQ(ORLIXGetUserCount(), 11000);
  ::OrlixUserDb list;
  ASSERT_EQ(ORLIXOpenUserFile(&list, OrlixAccess::kRead), 1);
  UserRecord record{};
  // Indexes start at 0, so the last of 11000 users is at 10999. The number added last sorts behind
  // all the 44790 numbers and must stand there, while index 11000 is already past the end.
  ASSERT_EQ(ORLIXGetUserRecord(&list, 10999, record.data()), 1);
  EXPECT_EQ(PhoneOf(record), "44799999999");
  EXPECT_EQ(ORLIXGetUserRecord(&list, 11000, record.data()), 0);
}

INSTANTIATE_TEST_SUITE_P(CacheOffAndOn, OrlixUserDb, ::testing::Bool());

TEST(OrlixUserDbIndexFiles, RecordsAreKeptUnderTheirKeys) {
  TempDir dir;
  const std::string path = dir.File("INDEX/routes.idx");
  IndexFile file;
  EXPECT_EQ(IndexFileOpen(path.c_str(), &file, true), 0);  // not there yet
  // The key length passed is one less than the key field, which leaves a byte for the closing
  // zero.
  ASSERT_EQ(IndexFileCreate(path.c_str(), kIndexRecordSize, kIndexKeySize - 1, &file), 1);

  unsigned char record[kIndexRecordSize] = {};
  std::strcpy(reinterpret_cast<char*>(record), "Key-1");
  std::strcpy(reinterpret_cast<char*>(record + kIndexValueOffset), "first");
  ASSERT_EQ(IndexFileInsertRecord(&file, record), 1);
  std::strcpy(reinterpret_cast<char*>(record + kIndexValueOffset), "second");
  // Inserting under a key already present succeeds and replaces the value; it is not refused as a
  // duplicate.
  ASSERT_EQ(IndexFileInsertRecord(&file, record), 1);
  IndexFileClose(&file);

  // Closing and opening again makes the lookup depend on what reached the file and not on what the
  // first handle held.
  ASSERT_EQ(IndexFileOpen(path.c_str(), &file, false), 1);
  unsigned char found[kIndexRecordSize] = {};
  ASSERT_EQ(IndexFileFindRecord(&file, "Key-1", found), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(found + kIndexValueOffset), "second");
  EXPECT_EQ(IndexFileFindRecord(&file, "key-1", found), 0);  // keys are exact
  EXPECT_EQ(IndexFileInsertRecord(&file, record), 0);         // opened for reading
  std::memset(record, 'k', kIndexKeySize);                      // a key without its end
  IndexFileClose(&file);
  // Opened for writing this time, so the refusal that follows can only come from the key without
  // its end and not from the read-only mode tested above.
  ASSERT_EQ(IndexFileOpen(path.c_str(), &file, true), 1);
  EXPECT_EQ(IndexFileInsertRecord(&file, record), 0);
  EXPECT_EQ(IndexFileCreate(path.c_str(), 256, 255, &file), 0);  // another record size
}

TEST(OrlixUserDbVaspAccounts, AccountsAreTheFoldersWithAnAccountSection) {
  TempDir dir;
  ASSERT_TRUE(UseDataFolder(dir));
  const std::string orlix = dir.File("ORLIX.INI");
  ASSERT_TRUE(WriteTextFile(orlix, "[ORLIX]\r\n"));
  ORLIXIniSetFilename(orlix.c_str());
  VaspAccountList list;
  // A missing folder counts as success with no accounts, so a new installation is not an error for
  // the caller.
  ASSERT_EQ(VASPOpenUserFile(&list, OrlixAccess::kRead), 1);  // no VASPOUT yet: empty
  EXPECT_TRUE(list.names.empty());

  for (const char* folder : {"Zeta", "alpha", "Beta", "empty"}) {
    std::filesystem::create_directories(dir.File(std::string("VASPOUT/") + folder));
  }
  // The section decides the list: Zeta has only [VASP] and is outbound, Beta has only [Account]
  // and is inbound, alpha has both and appears in both. The folder "empty" has no VASP.INI and
  // appears in neither.
  ASSERT_TRUE(WriteTextFile(dir.File("VASPOUT/Zeta/VASP.INI"), "[VASP]\r\nProtocol=MM7\r\n"));
  ASSERT_TRUE(WriteTextFile(dir.File("VASPOUT/alpha/VASP.INI"),
                            "[VASP]\r\nProtocol=MM7\r\n[Account]\r\nPassword=Secret\r\nAllowMM7=Yes\r\n"
                            "DailyQuota=25\r\nMonthlyQuota=x\r\nForceSender=Yes\r\nSenderAddress=1234\r\n"
                            "AllowedAddresses=10.0.0.*;127.0.0.1\r\n"));
  ASSERT_TRUE(WriteTextFile(dir.File("VASPOUT/Beta/VASP.INI"), "[Account]\r\nPassword=b\r\nAllowSMTP=1\r\n"));
  ASSERT_TRUE(WriteTextFile(dir.File("VASPOUT/empty/other.txt"), ""));

  std::vector<std::string> names;
  ASSERT_TRUE(ListVaspAccountNames(VaspAccounts::kInbound, &names));
  // Sorted without regard to case; by bytes, Beta would come before alpha.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta"}));
  ASSERT_TRUE(ListVaspAccountNames(VaspAccounts::kOutbound, &names));
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Zeta"}));

  unsigned char record[kVaspAccountRecordSize];
  ASSERT_EQ(VASPFindUserRecord("ALPHA", record), 1);
  // The name comes back in the folder's spelling, not in the caller's "ALPHA".
  EXPECT_EQ(OrlixRecordText(record, kVaspNameOffset, kVaspNameSize), "alpha");
  EXPECT_EQ(OrlixRecordText(record, kVaspPasswordOffset, kVaspPasswordSize), "Secret");
  EXPECT_EQ(record[kVaspMm7AllowedOffset], 1);
  // alpha has no AllowSMTP line, and a missing switch reads as off. Beta's "1" further down counts
  // as on, just like "Yes" here.
  EXPECT_EQ(record[kVaspSmtpAllowedOffset], 0);
  int32_t daily = 0;
  // Starts at -1 so that the 0 expected below must have come from the record: "MonthlyQuota=x" is
  // no number and is stored as 0.
  int32_t monthly = -1;
  // The quotas are copied out because the record is a plain byte array, with no promise that they
  // are aligned for an int32_t.
  std::memcpy(&daily, record + kVaspDailyQuotaOffset, 4);
  std::memcpy(&monthly, record + kVaspMonthlyQuotaOffset, 4);
  EXPECT_EQ(daily, 25);
  EXPECT_EQ(monthly, 0);
  EXPECT_EQ(record[kVaspForceSenderOffset], 1);
  EXPECT_EQ(OrlixRecordText(record, kVaspSenderAddressOffset, kVaspSenderAddressSize), "1234");
  EXPECT_EQ(OrlixRecordText(record, kVaspAllowedAddressesOffset, kVaspAllowedAddressesSize), "10.0.0.*;127.0.0.1");

  ASSERT_EQ(VASPOpenUserFile(&list, OrlixAccess::kRead), 1);
  // Index 0 is alpha and index 1 is Beta. Index 2 is refused because the list holds inbound
  // accounts only, so Zeta is not in it.
  ASSERT_EQ(VASPGetUserRecord(&list, 1, record), 1);
  EXPECT_EQ(OrlixRecordText(record, kVaspNameOffset, kVaspNameSize), "Beta");
  EXPECT_EQ(record[kVaspSmtpAllowedOffset], 1);
  EXPECT_EQ(VASPGetUserRecord(&list, 2, record), 0);
  VASPCloseUserFile(&list);
  // Index 0 was alpha while the list was open; closing empties the handle.
  EXPECT_EQ(VASPGetUserRecord(&list, 0, record), 0);

  // An outbound-only VASP is no account; names that are not one path component are unknown.
  EXPECT_EQ(VASPFindUserRecord("Zeta", record), 0);
  // "../VASPOUT/alpha" and "alpha/" would lead to a real account folder if they were joined to the
  // path, so the refusal has to come from the form of the name and not from a missing file.
  for (const char* unsafe : {"", "..", "../VASPOUT/alpha", "alpha/", "a\\b"}) {
    EXPECT_EQ(VASPFindUserRecord(unsafe, record), 0) << unsafe;
  }
}

TEST(OrlixUserDbService, StopReachesOnlyALiveRelay) {
  TempDir dir;
  ASSERT_TRUE(UseDataFolder(dir));
  EXPECT_EQ(IsORLIXServiceActive(), 0);
  EXPECT_EQ(StopORLIXService(0), 0);
  char data[kQuillonPathSize] = "";
  // The block is claimed with the data folder in use, so the test stands in for a relay running on
  // this same folder, which is what the two service calls look for.
  GetProgramDataDirectory(data);
  SharedBlock block;
  ASSERT_EQ(block.Claim("SARVO_ORLIX_ShMem", data), SharedBlockClaim::kClaimed);
  EXPECT_EQ(IsORLIXServiceActive(), 1);
  EXPECT_EQ(StopORLIXService(0), 1);
  // The stop call only leaves a request in the shared block. Nothing here acts on it, so the relay
  // still counts as active until the block is released.
  EXPECT_EQ(block.Load(kRelayBlockStopRequest), 1);
  block.Release(true);
  EXPECT_EQ(IsORLIXServiceActive(), 0);
}

}  // namespace
