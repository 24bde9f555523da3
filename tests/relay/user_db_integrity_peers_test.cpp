// test-labels: peers
// test-exports
// The relay's user database check at start: a damaged file is put aside under a time stamp
// and rebuilt by Debian's sqlite3 shell (package sqlite3), whose answers the test reads.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "relay/foundation/relay_upkeep.h"
#include "tests/support/fake_bridge_folder.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

[[maybe_unused]] const ::testing::Environment* const kBridge =
    ::testing::AddGlobalTestEnvironment(new FakeBridgeFolder("fake_veldra_sqlite.so"));

// Runs sqlite3 on the database with the SQL as its input; its output.
std::string Sqlite(const TempDir& dir, const std::string& database, const std::string& sql) {
  const std::string input = dir.File("in.sql"), output = dir.File("out.txt");
  WriteTextFile(input, sql);
  WriteTextFile(output, "");
  UniqueFd in(open(input.c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd out(open(output.c_str(), O_WRONLY | O_CLOEXEC));
  ProgramStart start;
  start.argv = {"sqlite3", database};
  start.inputFd = in.Get();
  start.outputFd = out.Get();
  const ProgramResult result = RunProgram(start, 60000);
  EXPECT_EQ(result.end, ProgramEnd::kExited) << "sqlite3 missing: run scripts/setup";
  return ReadTextFile(output);
}

TEST(UserDbIntegrity, ADamagedDatabaseIsPutAsideAndRebuiltWithItsRows) {
  TempDir dir;
  const std::string path = dir.File("ORLIXUsers.DB");
  Sqlite(dir, path,
         "PRAGMA page_size=1024; CREATE TABLE users(number TEXT, name TEXT);\n"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400) "
         "INSERT INTO users SELECT '4799' || i, printf('%.80c', 'u') FROM n;\n"
         "CREATE INDEX byName ON users(name, number);\n");
  const std::string rows = Sqlite(dir, path, "SELECT count(*), min(number) FROM users;\n");
  ASSERT_EQ(rows, "400|47991\n");

  RelayCheckDatabaseIntegrity(path);  // sound: left as it is
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) entries += entry.path().extension() == ".damaged";
  EXPECT_EQ(entries, 0u);

  {
    // Overwrite a page of the index, written last: every row can still be dumped.
    FILE* file = fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    fseek(file, -2 * 1024, SEEK_END);
    for (int i = 0; i < 1024; ++i) fputc(0x5A, file);
    fclose(file);
  }
  ManualClock clock;
  clock.SetLocal(2024, 3, 3, 14, 5, 9);
  InstallClock(&clock);
  RelayCheckDatabaseIntegrity(path);
  InstallClock(nullptr);

  const std::string damaged = path + "20240303140509.damaged";
  EXPECT_TRUE(fs::exists(damaged));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  EXPECT_EQ(Sqlite(dir, path, "PRAGMA integrity_check;\n"), "ok\n");
  EXPECT_EQ(Sqlite(dir, path, "SELECT count(*), min(number) FROM users;\n"), rows);
}

}  // namespace
