/*
 * Checks the relay's small helpers: base-62 digits, login codes built from random draws, line
 * reading from a buffer, and the folder getters for bulk messages and for users. The first three
 * are pure functions and need no setup. The folder tests first point the data folder at a
 * temporary one and name an INI file there, because the getters read both at each call. They also
 * create the folders they return, so the tests look at the disk as well as at the returned path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/settings/relay/relay_user_folders.h"
#include "foundation/text/relay_codes.h"
#include "platform/quillon/quillon.h"
#include "tests/support/test_support.h"

namespace {

// The order is 0-9, A-Z, a-z, so 'Z' is 10 + 25 = 35 and 'z' is 61. Input outside the range gives
// zero in both directions instead of an error.
TEST(RelayFiles, Base62DigitsBothWays) {
  EXPECT_EQ(Base62DigitChar(35), 'Z');
  EXPECT_EQ(Base62DigitChar(36), 'a');
  EXPECT_EQ(Base62DigitChar(62), '0');
  EXPECT_EQ(Base62DigitValue('z'), 61);
  EXPECT_EQ(Base62DigitValue('-'), 0);
  for (unsigned value = 0; value < 62; ++value) EXPECT_EQ(Base62DigitValue(Base62DigitChar(value)), value);
}

// Takes the front draw and puts it back at the end, so the context must be a non-empty vector;
// front() on an empty one is undefined.
uint32_t NextOf(void* context) {
  auto* draws = static_cast<std::vector<uint32_t>*>(context);
  const uint32_t value = draws->front();
  draws->erase(draws->begin());
  draws->push_back(value);  // a list that runs out repeats
  return value;
}

TEST(RelayFiles, AuthCodesArrangeTheDrawsDigits) {
  struct Case {
    std::vector<uint32_t> draws;
    uint32_t code;
  };
  // Digits count from the units, d0, and only the lowest six matter: 1987654 gives d0=4, then 9 8
  // 5 6 7. The leading digit is never 0, which keeps each code at six digits.
  const Case cases[] = {
      {{123456}, 612543},        // d0=6 leads, then d5 d4 d1 d2 d3
      {{1000000 + 987654}, 498567},
      {{120, 7}, 700000},        // a units digit 0 is drawn again
      {{10}, 100100},            // eleven draws ending in 0: the units digit becomes 1
      {{0}, 100000},
  };
  for (const Case& c : cases) {
    // NextOf rotates the list it is given, so each case draws from a copy and the failure message
    // can still show the first draw.
    std::vector<uint32_t> draws = c.draws;
    EXPECT_EQ(AuthCodeFromDraws(NextOf, &draws), c.code) << c.draws.front();
  }
  std::set<uint32_t> seen;
  for (int i = 0; i < 100000; ++i) {
    const uint32_t code = GenerateAuthCode();
    ASSERT_GE(code, 100000u);
    ASSERT_LE(code, 999999u);
    seen.insert(code);
  }
  // Uniform draws from 900,000 codes would give about 94,600 different ones here, so the bound
  // leaves wide room for chance.
  EXPECT_GT(seen.size(), 50000u);  // random, not a short cycle
}

TEST(RelayFiles, LinesFromABufferEndAtEveryLineEndForm) {
  // The limit of 3 cuts "abcdef" to "abc" and the rest of that line is dropped. CR CR LF and CR CR
  // each count as one line end, or empty strings would appear after "g" and "h".
  const char text[] = "abcdef\r\ng\r\r\nh\r\ri\rj\nk";
  const char* cursor = text;
  char line[8];
  std::vector<std::string> lines;
  while (ReadLineFromBuffer(&cursor, line, 3)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"abc", "g", "h", "i", "j", "k"}));
  EXPECT_EQ(*cursor, '\0');
  const char empty[] = "";
  cursor = empty;
  EXPECT_FALSE(ReadLineFromBuffer(&cursor, line, 3));
  const char blankLines[] = "\n\nx";
  cursor = blankLines;
  lines.clear();
  while (ReadLineFromBuffer(&cursor, line, 3)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"", "", "x"}));
}

TEST(RelayFiles, BulkMmsInFoldersTakeMaxQDirEntriesEach) {
  TempDir dir;
  ASSERT_TRUE(UseDataFolder(dir));
  const std::string orlixIni = dir.path() + "/ORLIX.INI";
  ASSERT_TRUE(WriteTextFile(orlixIni, "[ORLIX]\r\n"));
  ORLIXIniSetFilename(orlixIni.c_str());
  char folder[kQuillonPathSize] = "";
  ASSERT_TRUE(GetMMSInBulkDirectory(folder));
  EXPECT_EQ(std::string(folder), dir.path() + "/MMS-IN/");  // off: the folder itself
  ASSERT_TRUE(GetMmsSmsDataDirectory(folder));
  EXPECT_EQ(std::string(folder), dir.path() + "/MMSSMS/");
  struct stat info {};
  EXPECT_EQ(stat(folder, &info), 0);

  const std::string bulkIni = dir.path() + "/ORLIX-bulk.INI";
  ASSERT_TRUE(WriteTextFile(bulkIni, "[ORLIX]\r\nEnableBulkMmsIn=Yes\r\nMmsSmsDataDir=links\r\n"));
  ORLIXIniSetFilename(bulkIni.c_str());
  auto options = std::make_shared<GatewayOptions>();
  options->maxQDirEntries = 2;
  PublishGatewayOptions(options);
  std::vector<std::string> folders;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(GetMMSInBulkDirectory(folder));
    folders.push_back(folder);
  }
  // The options are process-wide, so they are withdrawn before the checks below, which may end the
  // test early.
  PublishGatewayOptions(nullptr);
  const std::string base = dir.path() + "/MMS-IN/";
  ASSERT_EQ(folders[0].rfind(base, 0), 0u);
  EXPECT_EQ(folders[0].size(), base.size() + 9);  // "%08X/"
  // With two entries a folder, calls 1 and 2 share one, 3 and 4 the next, and call 5 opens a
  // third.
  EXPECT_EQ(folders[0], folders[1]);
  EXPECT_NE(folders[1], folders[2]);
  EXPECT_EQ(folders[2], folders[3]);
  EXPECT_NE(folders[3], folders[4]);
  EXPECT_EQ(stat(folders[4].c_str(), &info), 0);
  ASSERT_TRUE(GetMmsSmsDataDirectory(folder));
  EXPECT_EQ(std::string(folder), dir.path() + "/links/");
}

TEST(SharedAdminHelpers, RelayUserFoldersStayUnderTheirRoot) {
  TempDir dir;
  ASSERT_TRUE(UseDataFolder(dir));
  const std::string orlixIni = dir.path() + "/ORLIX.INI";
  ASSERT_TRUE(WriteTextFile(orlixIni, "[ORLIX]\r\n"));
  ORLIXIniSetFilename(orlixIni.c_str());
  const std::string root = GetORLIXUsersRootDirectory();
  EXPECT_EQ(root, dir.path() + "/ORLIXUSERS/");

  // Two levels come from the name's first six characters and the next three, padded with X:
  // "+4477001234567" gives "+44770" and "012". The last level is the full name, or X when it is
  // empty.
  EXPECT_EQ(GetORLIXUserDirectory("1234"), root + "1234XX/XXX/1234/");
  struct stat info {};
  EXPECT_EQ(stat((root + "1234XX/XXX/1234").c_str(), &info), 0);
  EXPECT_EQ(GetORLIXUserDirectory("+4477001234567"), root + "+44770/012/+4477001234567/");
  EXPECT_EQ(GetORLIXUserDirectory(""), root + "XXXXXX/XXX/X/");
  for (const char* unsafe : {"..", ".", "../../etc", "a/b", "a\\b", "x\ny"}) {
    EXPECT_EQ(GetORLIXUserDirectory(unsafe), "") << unsafe;
  }
}

}  // namespace
