// The move of per-account quota files and quota markers of the older flat layout
// ("ORLIXUsers/<number>-<anything>") into the account folders, read back as counts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/settings/relay/relay_user_folders.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/relay_upkeep.h"
#include "tests/support/test_support.h"

namespace {

// The file image is the vector's memory as it lies: host byte order, four bytes a count, no
// header. 366 counts make a file of 1464 bytes.
std::string Counts(const std::vector<uint32_t>& counts) {
  return std::string(reinterpret_cast<const char*>(counts.data()), counts.size() * sizeof(uint32_t));
}

// Reverses Counts. The division drops a tail shorter than four bytes, and an empty text gives an
// empty vector, which the size check in the test catches before any index is used.
std::vector<uint32_t> ReadCounts(const std::string& path) {
  const std::string bytes = ReadTextFile(path);
  std::vector<uint32_t> counts(bytes.size() / sizeof(uint32_t));
  // Copied rather than cast, since the string's bytes need not be aligned for uint32_t; skipped
  // when empty because data() may then be null.
  if (!counts.empty()) std::memcpy(counts.data(), bytes.data(), counts.size() * sizeof(uint32_t));
  return counts;
}

TEST(RelayUserFilesMove, QuotaFilesMoveOrMergeByTheLargerDailyCount) {
  TempDir data;
  ASSERT_TRUE(UseDataFolder(data));
  char program[kQuillonPathSize];
  GetProgramDataDirectory(program);
  const std::string old = std::string(program) + "ORLIXUsers/";
  ASSERT_EQ(mkdir(old.c_str(), 0755), 0);

  std::vector<uint32_t> oldCounts(366, 0), newCounts(366, 0);
  // The larger count sits on opposite sides at 0 and 1. Taking either file whole, or adding the
  // two (10 and 11), would miss the expected 7 and 9.
  oldCounts[0] = 7, newCounts[0] = 3;
  oldCounts[1] = 2, newCounts[1] = 9;
  // As a signed number this would be -16 and lose to the 0 on the other side.
  oldCounts[365] = 0xFFFFFFF0u;  // compared unsigned
  const std::string merged = GetORLIXUserDirectory("4791") + "4791-2026.QTA";
  ASSERT_TRUE(WriteTextFile(merged, Counts(newCounts)));
  ASSERT_TRUE(WriteTextFile(old + "4791-2026.QTA", Counts(oldCounts)));
  // 4792 has no file in its account folder, so this one is moved whole, while 4791's is merged.
  ASSERT_TRUE(WriteTextFile(old + "4792-2026.QTA", Counts(oldCounts)));
  ASSERT_TRUE(WriteTextFile(old + "4793.QTA", Counts(oldCounts)));  // no "-": left alone
  // The texts tell which marker survived: for 4791 the one already in the account folder stays.
  ASSERT_TRUE(WriteTextFile(old + "4791-x.ERR", "old"));
  ASSERT_TRUE(WriteTextFile(GetORLIXUserDirectory("4791") + "4791-x.ERR", "new"));
  ASSERT_TRUE(WriteTextFile(old + "4792-x.ERR", "old"));

  MoveOldLayoutUserFiles();

  const std::vector<uint32_t> result = ReadCounts(merged);
  ASSERT_EQ(result.size(), 366u);
  EXPECT_EQ(result[0], 7u);
  EXPECT_EQ(result[1], 9u);
  EXPECT_EQ(result[365], 0xFFFFFFF0u);
  EXPECT_EQ(ReadCounts(GetORLIXUserDirectory("4792") + "4792-2026.QTA"), oldCounts);
  EXPECT_EQ(ReadTextFile(GetORLIXUserDirectory("4791") + "4791-x.ERR"), "new");
  EXPECT_EQ(ReadTextFile(GetORLIXUserDirectory("4792") + "4792-x.ERR"), "old");
  // The old copies go in every case, including the marker that lost to a newer one.
  for (const char* gone : {"4791-2026.QTA", "4792-2026.QTA", "4791-x.ERR", "4792-x.ERR"}) {
    EXPECT_FALSE(PathExists(old + gone)) << gone;
  }
  EXPECT_EQ(ReadCounts(old + "4793.QTA"), oldCounts);
}

}  // namespace
