// test-exports
// The relay's users through the bridge: records back byte for byte, found by phone number
// or alias ignoring letter case, listed in ascending order by handle, replaced and deleted,
// with the cache off and on; a cached read sees what the other program changed.
#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/veldra/veldra.h"
#include "tests/support/veldra_module.h"

namespace {

using Record = std::array<unsigned char, kOrlixUserRecordSize>;

Record MakeRecord(const std::string& phone, const std::string& alias = "",
                  const std::string& fullName = "") {
  Record record{};
  std::memcpy(record.data(), phone.data(), std::min<size_t>(phone.size(), 51));
  std::memcpy(record.data() + 51, alias.data(), std::min<size_t>(alias.size(), 51));
  std::memcpy(record.data() + 153, fullName.data(), std::min<size_t>(fullName.size(), 101));
  record[283] = 0xCE;  // a byte beyond the texts, to see the record come back whole
  record[284] = 0x92;
  record[511] = 0x7F;
  return record;
}

std::string PhoneOf(const Record& record) {
  return std::string(reinterpret_cast<const char*>(record.data()));
}

struct Calls {
  explicit Calls(const VeldraModule& module)
      : open(module.Entry<void* (*)()>("sqlORLIXOpenUserDB")),
        get(module.Entry<int (*)(void*, unsigned, unsigned char*)>("sqlORLIXGetUserRecord")),
        close(module.Entry<void (*)(void*)>("sqlORLIXCloseUserDB")),
        count(module.Entry<int (*)()>("sqlORLIXGetUserCount")),
        find(module.Entry<int (*)(const char*, unsigned char*)>("sqlORLIXFindUserRecord")),
        number(module.Entry<int (*)(const char*)>("sqlORLIXFindUserRecordNumber")),
        alias(module.Entry<int (*)(const char*, char*)>("sqlORLIXFindAlias")),
        add(module.Entry<int (*)(const unsigned char*)>("sqlORLIXAddUser")),
        addOrModify(module.Entry<int (*)(const unsigned char*)>("sqlORLIXAddOrModifyUser")),
        remove(module.Entry<int (*)(const char*)>("sqlORLIXDeleteUser")),
        migrate(module.Entry<int (*)()>("sqlORLIXMigrateUserDB")),
        cache(module.Entry<void (*)(int)>("sqlORLIXEnableCachedUserDB")),
        yield(module.Entry<void (*)()>("sqlORLIXYieldUserDB")) {}

  void* (*open)();
  int (*get)(void*, unsigned, unsigned char*);
  void (*close)(void*);
  int (*count)();
  int (*find)(const char*, unsigned char*);
  int (*number)(const char*);
  int (*alias)(const char*, char*);
  int (*add)(const unsigned char*);
  int (*addOrModify)(const unsigned char*);
  int (*remove)(const char*);
  int (*migrate)();
  void (*cache)(int);
  void (*yield)();
};

// Every behaviour holds with the records read from the database and from the cache.
class VeldraRelayUsers : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { calls_.cache(GetParam() ? 1 : 0); }

  // The phone numbers a fresh handle lists, in its order.
  std::vector<std::string> Listing() {
    std::vector<std::string> phones;
    void* handle = calls_.open();
    EXPECT_NE(handle, nullptr);
    Record record{};
    for (unsigned i = 0; calls_.get(handle, i, record.data()) != 0; ++i) {
      phones.push_back(PhoneOf(record));
    }
    calls_.close(handle);
    return phones;
  }

  std::string Owner(const char* alias) {
    char phone[kOrlixPhoneNumberSize] = "";
    return calls_.alias(alias, phone) != 0 ? phone : "";
  }

  VeldraModule module_;
  Calls calls_{module_};
};

TEST_P(VeldraRelayUsers, RecordsAreFoundReplacedAndDeletedByPhoneNumber) {
  EXPECT_EQ(calls_.migrate(), 1);
  EXPECT_EQ(calls_.count(), 0);
  const Record alice = MakeRecord("+4790000001", "Alice", "Alice Example");
  ASSERT_EQ(calls_.add(alice.data()), 1);
  ASSERT_EQ(calls_.add(MakeRecord("+4790000002", "bob").data()), 1);
  Record found{};
  ASSERT_EQ(calls_.find("+4790000001", found.data()), 1);
  EXPECT_EQ(found, alice);
  EXPECT_EQ(Owner("alice"), "+4790000001");  // aliases ignore letter case
  EXPECT_EQ(Owner("carol"), "");
  EXPECT_EQ(Owner(""), "");

  // Both adds replace the record of the same phone number (letter case ignored).
  const Record renamed = MakeRecord("+4790000001", "Al");
  ASSERT_EQ(calls_.add(renamed.data()), 1);
  ASSERT_EQ(calls_.addOrModify(MakeRecord("+4790000003", "carol").data()), 1);
  ASSERT_EQ(calls_.addOrModify(MakeRecord("+4790000003", "caz").data()), 1);
  EXPECT_EQ(calls_.count(), 3);
  ASSERT_EQ(calls_.find("+4790000001", found.data()), 1);
  EXPECT_EQ(found, renamed);
  EXPECT_EQ(Owner("Alice"), "");
  EXPECT_EQ(Owner("CAZ"), "+4790000003");

  EXPECT_EQ(calls_.remove("+4790000002"), 1);
  EXPECT_EQ(calls_.remove("+4790000002"), 0);
  EXPECT_EQ(calls_.find("+4790000002", found.data()), 0);
  module_.Reopen();
  EXPECT_EQ(calls_.count(), 2);
  EXPECT_EQ(Owner("al"), "+4790000001");
}

TEST_P(VeldraRelayUsers, HandlesListInAscendingOrderWithTheNumberOfEach) {
  for (const char* phone : {"+4790000300", "bob", "+4790000100", "Alice", "+4790000200"}) {
    ASSERT_EQ(calls_.add(MakeRecord(phone).data()), 1);
  }
  const std::vector<std::string> expected{"+4790000100", "+4790000200", "+4790000300", "Alice",
                                          "bob"};
  EXPECT_EQ(Listing(), expected);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(calls_.number(expected[i].c_str()), static_cast<int>(i)) << expected[i];
  }
  EXPECT_EQ(calls_.number("ALICE"), 3);
  EXPECT_EQ(calls_.number("+4790000999"), -1);

  // Any index, in any order, and past the end.
  void* handle = calls_.open();
  ASSERT_NE(handle, nullptr);
  Record record{};
  for (unsigned index : {4u, 0u, 1u, 3u, 2u, 3u}) {
    ASSERT_EQ(calls_.get(handle, index, record.data()), 1);
    EXPECT_EQ(PhoneOf(record), expected[index]);
  }
  EXPECT_EQ(calls_.get(handle, 5, record.data()), 0);
  EXPECT_EQ(calls_.get(handle, 0, nullptr), 0);
  calls_.close(handle);
  // A closed or foreign handle is refused, and closing it twice does nothing.
  EXPECT_EQ(calls_.get(handle, 0, record.data()), 0);
  calls_.close(handle);
  EXPECT_EQ(calls_.get(&record, 0, record.data()), 0);
}

TEST_P(VeldraRelayUsers, RecordsWithoutAProperPhoneNumberOrAliasAreRefused) {
  Record unterminated{};
  std::memset(unterminated.data(), '7', kOrlixPhoneNumberSize);
  const Record emptyPhone = MakeRecord("");
  Record longAlias = MakeRecord("+4790000001");
  std::memset(longAlias.data() + kOrlixAliasOffset, 'a', kOrlixAliasSize);
  struct Case {
    const char* what;
    const unsigned char* record;
  } cases[] = {
      {"null", nullptr},
      {"empty phone number", emptyPhone.data()},
      {"phone number filling its field", unterminated.data()},
      {"alias filling its field", longAlias.data()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calls_.add(c.record), 0) << c.what;
    EXPECT_EQ(calls_.addOrModify(c.record), 0) << c.what;
  }
  EXPECT_EQ(calls_.count(), 0);
  Record found{};
  EXPECT_EQ(calls_.find(nullptr, found.data()), 0);
  EXPECT_EQ(calls_.find(std::string(51, '7').c_str(), found.data()), 0);
  EXPECT_EQ(calls_.remove(nullptr), 0);
  EXPECT_EQ(calls_.number(nullptr), -1);
}

TEST_P(VeldraRelayUsers, ReadsSeeWhatTheOtherProgramChanged) {
  ASSERT_EQ(calls_.add(MakeRecord("+4790000001", "alice").data()), 1);
  EXPECT_EQ(calls_.count(), 1);
  // The other program writes through a connection of its own.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(module_.File("ORLIXUsers.DB").c_str(), &other), SQLITE_OK);
  const Record bob = MakeRecord("+4790000002", "bob");
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(other, "INSERT INTO users(phone, alias, record) VALUES(?1, ?2, ?3)",
                               -1, &insert, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(insert, 1, "+4790000002", -1, SQLITE_STATIC);
  sqlite3_bind_text(insert, 2, "bob", -1, SQLITE_STATIC);
  sqlite3_bind_blob(insert, 3, bob.data(), static_cast<int>(bob.size()), SQLITE_STATIC);
  ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
  sqlite3_finalize(insert);
  ASSERT_EQ(sqlite3_exec(other, "DELETE FROM users WHERE phone = '+4790000001'", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(other);

  EXPECT_EQ(calls_.count(), 1);
  EXPECT_EQ(Owner("bob"), "+4790000002");
  EXPECT_EQ(Owner("alice"), "");
  EXPECT_EQ(Listing(), std::vector<std::string>{"+4790000002"});
  calls_.yield();
  Record found{};
  EXPECT_EQ(calls_.find("+4790000002", found.data()), 1);
  EXPECT_EQ(found, bob);

  // The database replaced by another file (as the start-up check does with a damaged one).
  module_.Reopen();
  std::filesystem::remove(module_.File("ORLIXUsers.DB"));
  EXPECT_EQ(calls_.count(), 0);
  EXPECT_EQ(calls_.find("+4790000002", found.data()), 0);
}

INSTANTIATE_TEST_SUITE_P(VeldraCacheOffAndOn, VeldraRelayUsers, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Cached" : "Uncached";
                         });

TEST(VeldraRelayUserStore, LivesOwnerOnlyWhereTheRelayLooksForIt) {
  {
    VeldraModule module;
    Calls calls(module);
    ASSERT_EQ(calls.add(MakeRecord("+4790000001").data()), 1);
    struct stat info {};
    ASSERT_EQ(stat(module.File("ORLIXUsers.DB").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  VeldraModule module("", "ORLIXUsersDir=users\\relay\r\n");
  Calls calls(module);
  ASSERT_EQ(calls.add(MakeRecord("+4790000001").data()), 1);
  EXPECT_TRUE(std::filesystem::exists(module.File("users/relay/ORLIXUsers.DB")));
}

}  // namespace
