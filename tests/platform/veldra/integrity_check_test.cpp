// test-exports
// sqlTestDatabaseOK on damaged, truncated and foreign files (never a crash, never a file
// made), a locked database counted sound, and the program's start-up check with this module
// over a tracking folder holding the module's own stores.
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "foundation/upkeep/housekeeping.h"
#include "tests/support/veldra_module.h"

namespace {

namespace fs = std::filesystem;
using TestFunction = int (*)(const char*);

// A database of a few pages of 1 KiB.
void MakeDatabase(const std::string& path, const char* journalMode = "DELETE") {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The page size comes first because SQLite fixes it when the database is first written. The 400
  // values of 80 characters take at least 32,000 bytes, over 31 pages, so the offsets damaged by
  // the tests lie well inside the file.
  const std::string sql =
      std::string("PRAGMA page_size=1024; PRAGMA journal_mode=") + journalMode +
      "; CREATE TABLE ids(key TEXT PRIMARY KEY, value TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400) "
      "INSERT INTO ids SELECT 'key' || i, printf('%.80c', 'v') FROM n;";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

void Overwrite(const std::string& path, long offset, size_t length, char byte) {
  // Opens the existing file without emptying it, so bytes are replaced in place and the length
  // stays the same for a range within the file.
  FILE* file = fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  fseek(file, offset, SEEK_SET);
  for (size_t i = 0; i < length; ++i) fputc(byte, file);
  fclose(file);
}

class VeldraIntegrityCheck : public ::testing::Test {
 protected:
  VeldraModule module_;
  TestFunction test_ = module_.Entry<TestFunction>("sqlTestDatabaseOK");
};

TEST_F(VeldraIntegrityCheck, OnlyWhatSQLiteFindsSoundPasses) {
  ASSERT_NE(test_, nullptr);
  // Must outlive the case that opens it: closing the last connection would move the commit from
  // the -wal into the database before the check runs.
  sqlite3* holder = nullptr;  // keeps a WAL database's last commit in its -wal
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    int expected;
  } cases[] = {
      {"sound database", [](const std::string& p) { MakeDatabase(p); }, 1},
      {"last commit still in the -wal",
       [&](const std::string& p) {
         // MakeDatabase closes its own connection, so the row inserted next through holder is what
         // the -wal still contains when the file is tested.
         MakeDatabase(p, "WAL");
         sqlite3_open(p.c_str(), &holder);
         sqlite3_exec(holder, "INSERT INTO ids VALUES('late', 'v')", nullptr, nullptr, nullptr);
       },
       1},
      {"database nothing was written to yet",
       [](const std::string& p) { WriteTextFile(p, ""); }, 1},
      {"a page overwritten",
       [](const std::string& p) {
         MakeDatabase(p);
         // Replaces bytes 5120 to 6143, the whole sixth page. The header on the first page stays
         // intact, so the file still opens and the damage shows only when its pages are checked.
         Overwrite(p, 5 * 1024, 1024, 0x5A);
       },
       0},
      {"cut to one and a half pages",
       [](const std::string& p) {
         MakeDatabase(p);
         // 1536 is one page of 1024 bytes and half of the next, while the header still describes
         // the full database.
         truncate(p.c_str(), 1536);
       },
       0},
      {"a text file", [](const std::string& p) { WriteTextFile(p, "Key=Value\r\n"); }, 0},
      {"a database header followed by noise",
       [](const std::string& p) {
         // The 15 characters and the zero make SQLite's 16-byte signature; with 4080 bytes of
         // noise the file is 4096 bytes long. A matching signature alone must not pass.
         WriteTextFile(p, std::string("SQLite format 3") + '\0' + std::string(4080, '\x7F'));
       },
       0},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a file of its own, so no -wal or journal of an earlier case can affect it.
    const std::string path = module_.File("case" + std::to_string(++n) + ".DB");
    c.make(path);
    EXPECT_EQ(test_(path.c_str()), c.expected) << c.what;
  }
  sqlite3_close(holder);

  const std::string missing = module_.File("missing.DB");
  EXPECT_EQ(test_(missing.c_str()), 0);
  // SQLite's default open would create the file, so the check has to open it in a way that does
  // not.
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(test_(nullptr), 0);
  EXPECT_EQ(test_(""), 0);
}

TEST_F(VeldraIntegrityCheck, DatabaseLockedPastTheBusyTimeoutCountsAsSound) {
  const std::string path = module_.File("locked.DB");
  MakeDatabase(path);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // With the rollback journal that MakeDatabase sets by default, an exclusive transaction shuts
  // out readers too. In WAL mode they could go on and the check would never meet the lock.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; DELETE FROM ids;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // A lock says nothing about damage, so a database in use must not be reported as broken.
  EXPECT_EQ(test_(path.c_str()), 1);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

TEST_F(VeldraIntegrityCheck, StartUpCheckRebuildsOnlyTheDamagedStore) {
  // The module's own stores, sound, beside a damaged dated database of today.
  auto addId = module_.Entry<int (*)(const char*, const char*, const char*, const char*,
                                     const char*, const char*)>("sqlSMSCMessageIdAdd");
  auto addPolled = module_.Entry<int (*)(const char*, const char*)>("sqlHttpSmsInAdd");
  ASSERT_EQ(addId("SMPP - a:1", "k1", "MSG1", "", "", ""), 1);
  ASSERT_EQ(addPolled("HTTP - poll", "m-1"), 1);
  module_.Reopen();
  const std::string damaged = module_.File("SMPPData/SMPP - b-2/20240303.DB");
  fs::create_directories(module_.File("SMPPData/SMPP - b-2"));
  MakeDatabase(damaged);
  Overwrite(damaged, 5 * 1024, 1024, 0x5A);
  // Confirms that the damage is seen beforehand; otherwise the result of 1 after the check would
  // prove nothing about the rebuild.
  ASSERT_EQ(test_(damaged.c_str()), 0);

  // The rebuild waits for the sqlite3 shell on the program's clock: the real one here.
  InstallClock(nullptr);
  CheckDatabaseIntegrity(false);
  // The module's clock returns before the lookups below, because the stored identifiers are dated
  // by it and are searched within a retention period.
  InstallClock(&module_.clock());
  // The rebuilt database stands under the same path as the damaged one.
  EXPECT_EQ(test_(damaged.c_str()), 1);
  int asideCopies = 0;
  for (const auto& entry : fs::recursive_directory_iterator(module_.File("SMPPData"))) {
    // Counts the copies set aside in all folders: exactly one means that no sound store was
    // rebuilt as well.
    if (entry.path().extension() == ".damaged") ++asideCopies;
  }
  EXPECT_EQ(asideCopies, 1);
  // The sound stores kept their contents.
  auto getPolled = module_.Entry<int (*)(const char*, const char*, uint64_t*)>("sqlHttpSmsInGet");
  EXPECT_EQ(getPolled("HTTP - poll", "m-1", nullptr), 1);
  auto getId = module_.Entry<int (*)(const char*, const char*, char*, char*, char*, char*,
                                     uint64_t*)>("sqlSMSCMessageIdGet2");
  char localId[256] = "";
  // Only the local identifier is asked for; the other outputs may be null.
  EXPECT_EQ(getId("SMPP - a:1", "k1", localId, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_STREQ(localId, "MSG1");
}

}  // namespace
