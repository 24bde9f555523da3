// The SMS user file: records kept byte for byte, names matched ignoring case, index walks in
// name order over a stable snapshot, changes seen by another process at once, owner-only mode.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/quillon/dated_database.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/postgres_server.h"
#include "tests/support/test_support.h"

namespace {

using Record = std::array<unsigned char, kSmsAccountRecordSize>;

// A name takes at most 50 characters plus its terminator, bytes 0 to 50, so the password begins at
// byte 51.
constexpr size_t kPasswordOffset = 51;
constexpr size_t kReceiveEnabledOffset = 421;

// The record starts zeroed, so the bytes after each copied text serve as its terminator. Nothing
// here checks lengths: a name over 50 characters would run into the password's field.
Record MakeRecord(const std::string& name, const std::string& password = "secret") {
  Record record{};
  std::memcpy(record.data(), name.data(), name.size());
  std::memcpy(record.data() + kPasswordOffset, password.data(), password.size());
  record[kReceiveEnabledOffset] = 1;
  return record;
}

// Reads up to the first zero byte, so the record must hold one. The comparisons therefore cover
// the text alone and not the bytes behind it.
std::string NameOf(const Record& record) { return reinterpret_cast<const char*>(record.data()); }
std::string PasswordOf(const Record& record) {
  return reinterpret_cast<const char*>(record.data() + kPasswordOffset);
}

// Closes the handle on every path.
struct UserFile {
  SmsUserFile* handle = nullptr;
  // The result of the open is dropped. A failed open shows only as a null handle, which is why
  // tests check the handle before they rely on it.
  explicit UserFile(int readWrite) { SMSOpenUserFile(&handle, readWrite); }
  ~UserFile() { SMSCloseUserFile(handle); }
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;
};

// Collects names from index 0 until the first index the store refuses, so the length of the result
// is also the number of records the handle walks over.
std::vector<std::string> WalkNames(SmsUserFile* handle) {
  std::vector<std::string> names;
  Record record{};
  for (unsigned index = 0; SMSGetUserRecord(handle, index, record.data()); ++index) {
    names.push_back(NameOf(record));
    // Zeroed between reads so that bytes of the previous record cannot pass for part of the next
    // name.
    record.fill(0);
  }
  return names;
}

// The store server row as the programs read it.
std::string StoreServerRow() {
  // The buffer starts as zeros, so with no Connection row and the empty default the result is an
  // empty string.
  std::vector<char> buffer(1024, '\0');
  SMSIniGetProfileString("SQL", "Connection", "", buffer.data(), static_cast<unsigned>(buffer.size()));
  return buffer.data();
}

// Run with SARVO_TEST_STORE_SERVER=1, the store is on a PostgreSQL server of the program's
// own, in a database of each test's own.
class UserStore : public ::testing::Test {
 protected:
  // The data directory is set before the cached directories are reset, and the settings file is
  // written before it is named as the source. A test opens the user file only after all of this,
  // so it works in its own folder.
  void SetUp() override {
    setenv("SARVO_DATA_DIR", data_.path().c_str(), 1);
    ResetDataDirectoriesForTest();
    server_ = StoreServerForTest();
    // Without a server the SQL section is left out altogether, so StoreServerRow returns its empty
    // default and the store stays in a local file.
    const std::string serverSection = server_.empty() ? "" : "[SQL]\r\nConnection=" + server_ + "\r\n";
    ASSERT_TRUE(WriteTextFile(data_.File("TOLLAN.INI"), "[TOLLAN]\r\n" + serverSection));
    SMSIniSetFilename(data_.File("TOLLAN.INI").c_str());
    SetStoreServerSource(StoreServerRow);
  }
  // Runs before the members are destroyed, so the databases are closed while data_ still exists.
  // Clearing the source keeps this test's server row from reaching the next test.
  void TearDown() override {
    SetStoreServerSource(nullptr);
    CloseDatedDatabases();
  }

  std::string DatabasePath() const { return data_.File("SMSUSERS.DB"); }

  TempDir data_;
  std::string server_;
};

TEST_F(UserStore, AddFindReplaceDeleteAndCount) {
  UserFile file(1);
  ASSERT_NE(file.handle, nullptr);
  EXPECT_EQ(SMSGetRecordCount(file.handle), 0);

  Record first = MakeRecord("Alice", "one");
  ASSERT_TRUE(SMSAddUser(file.handle, first.data()));
  Record found{};
  // Found under a third spelling, yet the name comes back as it was stored: matching ignores case
  // but the record is not rewritten.
  ASSERT_TRUE(SMSFindUserRecord(file.handle, "aLiCe", found.data()));
  EXPECT_EQ(NameOf(found), "Alice");
  EXPECT_EQ(PasswordOf(found), "one");

  // The same name in another letter case replaces the account.
  Record second = MakeRecord("ALICE", "two");
  ASSERT_TRUE(SMSAddUser(file.handle, second.data()));
  EXPECT_EQ(SMSGetRecordCount(file.handle), 1);
  // Cleared so that the checks below cannot pass on bytes left by the first lookup.
  found.fill(0);
  ASSERT_TRUE(SMSFindUserRecord(file.handle, "alice", found.data()));
  EXPECT_EQ(NameOf(found), "ALICE");
  EXPECT_EQ(PasswordOf(found), "two");

  ASSERT_TRUE(SMSAddUser(file.handle, MakeRecord("bob").data()));
  EXPECT_EQ(SMSGetRecordCount(file.handle), 2);
  EXPECT_TRUE(SMSDeleteUser(file.handle, "BOB"));
  EXPECT_FALSE(SMSDeleteUser(file.handle, "bob"));  // already gone
  // The buffer still holds ALICE here, so only the return value tells that bob is gone.
  EXPECT_FALSE(SMSFindUserRecord(file.handle, "bob", found.data()));
  EXPECT_EQ(SMSGetRecordCount(file.handle), 1);
}

TEST_F(UserStore, RecordWithEveryByteSetSurvivesRoundTrip) {
  // A 50-character name fills its field with byte 50 as terminator; every other byte is
  // non-zero, high values included.
  Record record{};
  for (size_t i = 0; i < record.size(); ++i) {
    // The values run from 1 to 255 and start over, never reaching 0: index 254 gives 255 and index
    // 255 gives 1. A store that treated the record as text or dropped high bytes would change it.
    record[i] = static_cast<unsigned char>(i % 255 + 1);
  }
  // Letters repeat after z, so the fifty characters end in x (49 % 26 = 23).
  for (size_t i = 0; i < 50; ++i) record[i] = static_cast<unsigned char>('a' + i % 26);
  // The only zero byte in the record. Without it NameOf would read past the end of the array.
  record[50] = 0;
  const std::string name = NameOf(record);
  ASSERT_EQ(name.size(), 50u);

  {
    // The inner scope closes the writing handle first, so the record is read back through a new,
    // read-only one.
    UserFile file(1);
    ASSERT_TRUE(SMSAddUser(file.handle, record.data()));
  }
  UserFile file(0);
  ASSERT_NE(file.handle, nullptr);
  Record found{};
  ASSERT_TRUE(SMSFindUserRecord(file.handle, name.c_str(), found.data()));
  EXPECT_EQ(found, record);
  // Lookup by name and lookup by index are separate calls, so each must fill a cleared buffer with
  // all the bytes by itself.
  found.fill(0);
  ASSERT_TRUE(SMSGetUserRecord(file.handle, 0, found.data()));
  EXPECT_EQ(found, record);
}

TEST_F(UserStore, BadInputIsRefused) {
  UserFile file(1);
  ASSERT_NE(file.handle, nullptr);
  Record unterminated{};
  // Covers bytes 0 to 50, the terminator's place included. Byte 51 is zero, so a check that merely
  // looked for some later zero would wrongly accept this 51-character name.
  std::memset(unterminated.data(), 'x', 51);  // no terminator within the name's field
  // Only the name is empty; the password is still set, so the refusal below rests on the name.
  Record empty = MakeRecord("");
  Record found{};

  EXPECT_FALSE(SMSAddUser(file.handle, unterminated.data()));
  EXPECT_FALSE(SMSAddUser(file.handle, empty.data()));
  EXPECT_FALSE(SMSAddUser(file.handle, nullptr));
  EXPECT_FALSE(SMSAddUser(nullptr, MakeRecord("x").data()));
  EXPECT_FALSE(SMSFindUserRecord(nullptr, "x", found.data()));
  EXPECT_FALSE(SMSFindUserRecord(file.handle, "", found.data()));
  EXPECT_FALSE(SMSFindUserRecord(file.handle, nullptr, found.data()));
  EXPECT_FALSE(SMSFindUserRecord(file.handle, "x", nullptr));
  EXPECT_FALSE(SMSGetUserRecord(nullptr, 0, found.data()));
  EXPECT_FALSE(SMSDeleteUser(file.handle, ""));
  EXPECT_FALSE(SMSDeleteUser(nullptr, "x"));
  EXPECT_EQ(SMSGetRecordCount(nullptr), 0);
  EXPECT_FALSE(SMSOpenUserFile(nullptr, 1));
  SMSCloseUserFile(nullptr);
  // None of the refused adds may have left a row behind.
  EXPECT_EQ(SMSGetRecordCount(file.handle), 0);
}

TEST_F(UserStore, ReadOnlyOpenNeedsTheFileAndNeverWrites) {
  SmsUserFile* handle = nullptr;
  // Mode 0 opens for reading only; mode 1, used by the writers, also creates the store.
  EXPECT_FALSE(SMSOpenUserFile(&handle, 0));
  EXPECT_EQ(handle, nullptr);
  struct stat info;
  EXPECT_NE(stat(DatabasePath().c_str(), &info), 0);  // a failed read open creates nothing

  {
    UserFile writer(1);
    ASSERT_NE(writer.handle, nullptr);
    ASSERT_TRUE(SMSAddUser(writer.handle, MakeRecord("kept").data()));
  }
  UserFile reader(0);
  ASSERT_NE(reader.handle, nullptr);
  EXPECT_FALSE(SMSAddUser(reader.handle, MakeRecord("new").data()));
  EXPECT_FALSE(SMSDeleteUser(reader.handle, "kept"));
  // Still one record: neither the refused add nor the refused delete took effect.
  EXPECT_EQ(SMSGetRecordCount(reader.handle), 1);
}

TEST_F(UserStore, IndexWalkIsInNameOrderAndStableWhileTheFileChanges) {
  UserFile writer(1);
  // Added out of order and in mixed case. Plain byte order would put Bravo and Delta before alpha;
  // the walk must ignore case.
  for (const char* name : {"charlie", "Delta", "alpha", "Bravo"}) {
    ASSERT_TRUE(SMSAddUser(writer.handle, MakeRecord(name).data()));
  }
  UserFile walker(0);
  Record record{};
  // This first read comes before the changes below and fixes what the walker's handle sees from
  // then on.
  ASSERT_TRUE(SMSGetUserRecord(walker.handle, 0, record.data()));
  EXPECT_EQ(NameOf(record), "alpha");

  // Changes made elsewhere during the walk neither skip nor repeat an account.
  ASSERT_TRUE(SMSDeleteUser(writer.handle, "alpha"));
  ASSERT_TRUE(SMSAddUser(writer.handle, MakeRecord("aardvark").data()));
  // The walk starts over at index 0 and still gives alpha and no aardvark, so going back to the
  // start does not renew the snapshot.
  EXPECT_EQ(WalkNames(walker.handle),
            (std::vector<std::string>{"alpha", "Bravo", "charlie", "Delta"}));

  // A new handle, and the writer's own handle after its changes, see the new state.
  UserFile fresh(0);
  const std::vector<std::string> now{"aardvark", "Bravo", "charlie", "Delta"};
  EXPECT_EQ(WalkNames(fresh.handle), now);
  EXPECT_EQ(WalkNames(writer.handle), now);
  // Four accounts take indexes 0 to 3, so index 4 is the first one past the end.
  EXPECT_FALSE(SMSGetUserRecord(fresh.handle, 4, record.data()));
}

TEST_F(UserStore, AnotherProcessSeesAnAddAtOnce) {
  int toChild[2];
  int toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  // Fork before this process opens the file: a child must not inherit SQLite connections.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char go = 0;
    // Exit status 1 means the open or the add failed, 0 that the record was added, and 2 that the
    // parent could not be told.
    int status = 1;
    // Blocks until the parent has opened the file and looked for the name, which fixes the order
    // of the two processes.
    if (read(toChild[0], &go, 1) == 1) {
      SmsUserFile* handle = nullptr;
      if (SMSOpenUserFile(&handle, 1)) {
        if (SMSAddUser(handle, MakeRecord("FromChild", "childpass").data())) status = 0;
        SMSCloseUserFile(handle);
      }
    }
    // Sent after a failure too, or the parent would wait in its read; the exit status carries the
    // outcome.
    if (write(toParent[1], "x", 1) != 1) status = 2;
    // Leaves without running the exit handlers or flushing the buffers copied from the parent, and
    // without going on into the rest of the test.
    _exit(status);
  }

  UserFile file(1);
  ASSERT_NE(file.handle, nullptr);
  Record found{};
  // Reading before the child's add matters: a handle that kept its first answer would fail the
  // lookup further down.
  EXPECT_FALSE(SMSFindUserRecord(file.handle, "fromchild", found.data()));
  ASSERT_EQ(write(toChild[1], "x", 1), 1);
  char done = 0;
  ASSERT_EQ(read(toParent[0], &done, 1), 1);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit code has a meaning only if the child ended by exiting and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The handle opened before the child's add sees it without reopening.
  ASSERT_TRUE(SMSFindUserRecord(file.handle, "FROMCHILD", found.data()));
  EXPECT_EQ(PasswordOf(found), "childpass");
  EXPECT_EQ(SMSGetRecordCount(file.handle), 1);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST_F(UserStore, FilesAreReadableByTheOwnerOnly) {
  if (!server_.empty()) GTEST_SKIP() << "a store server keeps no file";
  // Even a permissive umask gives owner-only files: records hold passwords.
  const mode_t previous = umask(0);
  UserFile file(1);
  // Kept in a variable because a failing assertion here would return before the process's umask is
  // put back, and later tests would run with it.
  const bool added = SMSAddUser(file.handle, MakeRecord("someone").data());
  umask(previous);
  ASSERT_NE(file.handle, nullptr);
  ASSERT_TRUE(added);
  // Checked while the handle is open, since SQLite normally removes the -wal and -shm files when
  // the last connection closes.
  for (const std::string& path : {DatabasePath(), DatabasePath() + "-wal", DatabasePath() + "-shm"}) {
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type bits and leaves the permissions, read and write for the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
  }
}

}  // namespace
