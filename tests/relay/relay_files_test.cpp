#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "foundation/settings/relay_user_folders.h"
#include "foundation/text/relay_codes.h"
#include "platform/quillon/quillon.h"
#include "tests/support/test_support.h"

namespace {

TEST(RelayFiles, Base62DigitsBothWays) {
  EXPECT_EQ(Base62DigitChar(35), 'Z');
  EXPECT_EQ(Base62DigitChar(36), 'a');
  EXPECT_EQ(Base62DigitChar(62), '0');
  EXPECT_EQ(Base62DigitValue('z'), 61);
  EXPECT_EQ(Base62DigitValue('-'), 0);
  for (unsigned value = 0; value < 62; ++value) EXPECT_EQ(Base62DigitValue(Base62DigitChar(value)), value);
}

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
  const Case cases[] = {
      {{123456}, 612543},        // d0=6 leads, then d5 d4 d1 d2 d3
      {{1000000 + 987654}, 498567},
      {{120, 7}, 700000},        // a units digit 0 is drawn again
      {{10}, 100100},            // eleven draws ending in 0: the units digit becomes 1
      {{0}, 100000},
  };
  for (const Case& c : cases) {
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
  EXPECT_GT(seen.size(), 50000u);  // random, not a short cycle
}

TEST(SharedAdminHelpers, RelayUserFoldersStayUnderTheirRoot) {
  TempDir dir;
  ASSERT_TRUE(UseDataFolder(dir));
  const std::string orlixIni = dir.path() + "/ORLIX.INI";
  ASSERT_TRUE(WriteTextFile(orlixIni, "[ORLIX]\r\n"));
  ORLIXIniSetFilename(orlixIni.c_str());
  const std::string root = GetORLIXUsersRootDirectory();
  EXPECT_EQ(root, dir.path() + "/ORLIXUSERS/");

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
