// test-exports
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/settings/modules/library_binding.h"
#include "foundation/upkeep/housekeeping.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/test_support.h"
#include "tests/support/build_paths.h"

namespace {

namespace fs = std::filesystem;

// Each test binds its SQL module afresh from a program folder of its own.
class DatabaseCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetModuleBindingForTest(BoundModule::kVeldra, true);
    const char* path = getenv("PATH");
    path_ = path != nullptr ? path : "";
    setenv("SARVO_PROGRAM_DIR", program_.path().c_str(), 1);
    setenv("SARVO_DATA_DIR", data_.path().c_str(), 1);
    ResetDataDirectoriesForTest();
    const std::string ini = data_.File("TOLLAN.INI");
    WriteTextFile(ini, "[TOLLAN]\r\n");
    SMSIniSetFilename(ini.c_str());
    LocalTime now;
    GetLocalTime(&now);
    char name[20];
    snprintf(name, sizeof(name), "%04u%02u%02u.DB", now.year, now.month, now.day);
    today_ = name;
  }

  void TearDown() override {
    ResetModuleBindingForTest(BoundModule::kVeldra, true);
    unsetenv("SARVO_PROGRAM_DIR");
    setenv("PATH", path_.c_str(), 1);  // a test that hides the shell
    SMSIniSetFilename(nullptr);
  }

  void InstallModule(const char* fake) {
    fs::copy_file(BuildFakesDir() + "/" + fake + ".so", program_.File("libveldra.so"));
  }

  // A database of a few pages with rows; damaged when asked (a middle page overwritten).
  std::string MakeDatabase(const std::string& folder, const std::string& name, bool damaged) {
    const std::string dir = data_.File("SMPPData/" + folder);
    fs::create_directories(dir);
    const std::string path = dir + "/" + name;
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA page_size=1024; CREATE TABLE ids(key TEXT PRIMARY KEY, value TEXT);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400) "
                 "INSERT INTO ids SELECT 'key' || i, printf('%.80c', 'v') FROM n;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (damaged) {
      FILE* file = fopen(path.c_str(), "r+b");
      fseek(file, 5 * 1024, SEEK_SET);
      for (int i = 0; i < 1024; ++i) fputc(0x5A, file);
      fclose(file);
      WriteTextFile(path + "-wal", "");
    }
    return path;
  }

  std::string FindDamaged(const std::string& path) {
    const fs::path p(path);
    for (const auto& entry : fs::directory_iterator(p.parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(p.filename().string(), 0) == 0 && name.size() > 8 &&
          name.compare(name.size() - 8, 8, ".damaged") == 0) {
        return entry.path().string();
      }
    }
    return "";
  }

  static bool Sound(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
    sqlite3_stmt* statement = nullptr;
    bool ok = false;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      ok = std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) == "ok";
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return ok;
  }

  TempDir program_;
  TempDir data_;
  std::string today_;
  std::string path_;  // the PATH before the test
};

TEST_F(DatabaseCheck, DamagedDatabaseIsRebuiltBesideItsDamagedCopy) {
  InstallModule("fake_veldra_sqlite");
  const std::string path = MakeDatabase("SMPP - a-1", today_, true);
  ASSERT_FALSE(Sound(path));
  const std::string sound = MakeDatabase("SMPP - b-2", today_, false);
  const auto soundTime = fs::last_write_time(sound);

  CheckDatabaseIntegrity(true);
  EXPECT_TRUE(Sound(path));
  const std::string damaged = FindDamaged(path);
  ASSERT_FALSE(damaged.empty());
  EXPECT_TRUE(fs::exists(damaged + "-wal"));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  EXPECT_EQ(fs::last_write_time(sound), soundTime);
  EXPECT_TRUE(FindDamaged(sound).empty());
}

TEST_F(DatabaseCheck, TodayOnlySwitchLeavesOlderDatabases) {
  InstallModule("fake_veldra_sqlite");
  const std::string old = MakeDatabase("SMPP - a-1", "20200101.DB", true);
  CheckDatabaseIntegrity(true);
  EXPECT_TRUE(FindDamaged(old).empty());
  CheckDatabaseIntegrity(false);
  EXPECT_FALSE(FindDamaged(old).empty());
  EXPECT_TRUE(Sound(old));
}

TEST_F(DatabaseCheck, ModuleWithoutTheTestChecksNothing) {
  InstallModule("fake_veldra_notest");
  const std::string path = MakeDatabase("SMPP - a-1", today_, true);
  CheckDatabaseIntegrity(false);
  EXPECT_TRUE(FindDamaged(path).empty());
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(DatabaseCheck, MissingShellEndsTheCheckWithTheCopyRenamed) {
  InstallModule("fake_veldra_sqlite");
  const std::string path = MakeDatabase("SMPP - a-1", today_, true);
  setenv("PATH", program_.path().c_str(), 1);
  CheckDatabaseIntegrity(true);
  EXPECT_FALSE(FindDamaged(path).empty());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(DatabaseCheck, PathWithABlankIsRebuilt) {
  InstallModule("fake_veldra_sqlite");
  const std::string path = MakeDatabase("HTTP link one", today_, true);
  CheckDatabaseIntegrity(true);
  EXPECT_TRUE(Sound(path));
  EXPECT_FALSE(FindDamaged(path).empty());
}

}  // namespace
