// The relay's getters that follow ORLIX.INI at each call, the domain mapping and the two
// index stores (display names, monthly MM7 message-identifier tracking).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/routing/domain_mapping.h"
#include "relay/foundation/relay_getters.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Each test starts with a fresh data folder and a manual clock one hour before the end of January
// 2026, so a small step crosses into the next month. The remembered tracking month is process-wide
// and is reset, or the previous test's month would carry over.
class IndexStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    Orlix("");
    clock_.SetLocal(2026, 1, 31, 23, 0, 0);
    InstallClock(&clock_);
    ResetMM7TrackingMonthForTest();
  }
  void TearDown() override { InstallClock(nullptr); }

  // Replaces the whole file, so keys from an earlier call are gone. The cached copy has to be
  // dropped because the same path is rewritten within moments.
  void Orlix(const std::string& lines) {
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\n" + lines));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
  }

  TempDir dir_;
  ManualClock clock_;
};

TEST_F(IndexStore, GettersFollowTheFileAtEachCall) {
  EXPECT_EQ(GetMMSHostName(), "sarvosms");
  EXPECT_EQ(GetSMTPHostName(), "sarvosms");
  EXPECT_EQ(GetDomainName(), "");
  Orlix("HostName=mms.example.test\r\nSystemTitle=Relay\r\n[WAPPPG]\r\nURL=http://ppg.example.test/\r\n");
  EXPECT_EQ(GetMMSHostName(), "mms.example.test");
  // Without SMTPHostName the mail host name follows HostName; the next file sets both, and they
  // part.
  EXPECT_EQ(GetSMTPHostName(), "mms.example.test");
  EXPECT_EQ(GetSystemTitle(), "Relay");
  EXPECT_EQ(RelayGetWAPPPGURL(), "http://ppg.example.test/");
  Orlix("HostName=mms.example.test\r\nSMTPHostName=mail.example.test\r\nDomainName=example.test\r\n");
  EXPECT_EQ(GetSMTPHostName(), "mail.example.test");
  EXPECT_EQ(GetDomainName(), "example.test");

  // Entries end in a null byte, and the literal's own terminator after the last one closes the
  // list. "nodomain" has no equals sign and maps nothing; the +33 number matches no pattern and
  // falls back to DomainName.
  const char list[] = "+44*=uk.example.test\0nodomain\0*@*=mail.example.test\0";
  EXPECT_EQ(LookupDomainForAddress("+447700900123/TYPE=PLMN", list), "uk.example.test");
  EXPECT_EQ(LookupDomainForAddress("+33612345678", list), "example.test");
  EXPECT_EQ(LookupDomainForAddress("a@b", list), "mail.example.test");
}

TEST_F(IndexStore, DisplayNamesPerUser) {
  EXPECT_FALSE(FindUserEMailName("alice", "bob@example.test", nullptr));
  EXPECT_TRUE(AddUserEMailName("alice", "bob@example.test", "Bob Builder"));
  std::string name;
  EXPECT_TRUE(FindUserEMailName("alice", "bob@example.test", &name));
  EXPECT_EQ(name, "Bob Builder");
  EXPECT_FALSE(FindUserEMailName("carol", "bob@example.test", &name));
  // A user name that would climb out of the folder is refused, and nothing is stored.
  EXPECT_FALSE(AddUserEMailName("../x", "k", "v"));
}

TEST_F(IndexStore, TrackingKeepsThisAndLastMonth) {
  const std::string longKey(300, 'k');
  ASSERT_TRUE(AddMM7MessageIDTracking("remote-jan", "local-jan"));
  ASSERT_TRUE(AddMM7MessageIDTracking(longKey, "local-long"));
  EXPECT_TRUE(fs::exists(dir_.File("VASPOUT/ID202601.DTA")));
  clock_.AdvanceMs(2 * 3600 * 1000LL);  // 1 February
  std::string value;
  EXPECT_TRUE(FindMM7MessageIDTracking("remote-jan", &value));
  EXPECT_EQ(value, "local-jan");
  // Keys are cut to 255 characters when stored, so the first 255 of the 300 find the entry.
  EXPECT_TRUE(FindMM7MessageIDTracking(longKey.substr(0, 255), &value));
  EXPECT_EQ(value, "local-long");
  ASSERT_TRUE(AddMM7MessageIDTracking("remote-feb", "local-feb"));
  EXPECT_TRUE(fs::exists(dir_.File("VASPOUT/ID202601.DTA")));

  clock_.AdvanceMs(29LL * 24 * 3600 * 1000);  // 2 March: January's store goes at the first addition
  // A lookup alone deletes nothing and searches the current month and the one before, so
  // February's entry is still found in March.
  EXPECT_TRUE(FindMM7MessageIDTracking("remote-feb", &value));
  ASSERT_TRUE(AddMM7MessageIDTracking("remote-mar", "local-mar"));
  // The addition in March is what removes the January file; February's stays as last month's.
  EXPECT_FALSE(fs::exists(dir_.File("VASPOUT/ID202601.DTA")));
  EXPECT_FALSE(FindMM7MessageIDTracking("remote-jan", &value));
  EXPECT_TRUE(FindMM7MessageIDTracking("remote-feb", &value));
  EXPECT_TRUE(FindMM7MessageIDTracking("remote-mar", &value));
}

}  // namespace
