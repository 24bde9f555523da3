// MMS route names resolved against the relay's VASP settings, the settings folder itself,
// and the phone-number test of sender texts.
#include "foundation/settings/routes/route_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/test_support.h"

namespace {

// Checks how MMS route names are resolved, where the settings folder is found and which sender
// texts pass as phone numbers. Each fixture test gets a temporary folder with an ORLIX.INI that
// points VASPConfigDir at vaspcfg, and AddVasp puts VASP.INI files below it for the resolver to
// read. The INI name must be bound before a lookup; TearDown unbinds it so the setting does not
// carry over. The phone-number table needs no files and runs outside the fixture.
class RouteNameFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    config_ = dir_.File("vaspcfg");
    // Written with Windows separators and no trailing one, as operators do.
    ASSERT_TRUE(WriteTextFile(dir_.File("ORLIX.INI"), "[ORLIX]\r\nVASPConfigDir=" + dir_.path() + "\\vaspcfg\r\n"));
    ORLIXIniSetFilename(dir_.File("ORLIX.INI").c_str());
  }
  void TearDown() override { ORLIXIniSetFilename(""); }

  // The single quotes keep a backslash in relativeFolder as part of one folder name, and mkdir -p
  // also accepts folders that exist already. A failed ASSERT here leaves this helper but not the
  // calling test.
  void AddVasp(const std::string& relativeFolder, const std::string& iniText) {
    const std::string folder = config_ + "/" + relativeFolder;
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    ASSERT_TRUE(WriteTextFile(folder + "/VASP.INI", iniText));
  }

  TempDir dir_;
  std::string config_;
};

TEST_F(RouteNameFixture, ResolvesFixedNamesAndVaspProtocols) {
  AddVasp("VASPOUT/mm7vasp", "[VASP]\r\nProtocol=MM7\r\n");
  AddVasp("VASPOUT/smsvasp", "[VASP]\r\nProtocol=SMS\r\n");
  AddVasp("VASPOUT/emptyproto", "[VASP]\r\nProtocol=\r\n");
  AddVasp("VASPOUT/pushvasp", "[VASP]\r\nProtocol=wappush\r\n");
  AddVasp("VASPOUT/directvasp", "[VASP]\r\nProtocol=Direct\r\n");
  AddVasp("VASPOUT/blockvasp", "[VASP]\r\nProtocol=BlockMessage\r\n");
  // Works with plain mkdir because the AddVasp calls above have already created VASPOUT.
  ASSERT_EQ(mkdir((config_ + "/VASPOUT/noini").c_str(), 0700), 0);

  struct Case {
    const char* route;
    int known;
    const char* resolved;  // checked when known
  };
  const Case cases[] = {
      {"Direct", 1, ""},
      {"VASP:direct", 1, ""},
      {"WAPPush", 1, "WAPP"},
      {"vasp:SMSPush", 1, "SMSP"},
      {"mm7vasp", 1, "VASP:mm7vasp"},
      {"VASP:mm7vasp", 1, "VASP:mm7vasp"},
      {"MM7VASP", 1, "VASP:MM7VASP"},  // folder found in another letter case
      {"mm7vasp:shortcode", 1, "VASP:mm7vasp:shortcode"},
      {"pushvasp", 1, "WAPP"},
      {"directvasp", 1, ""},
      {"blockvasp", 1, "VASP:BlockMessage"},
      {"smsvasp", 0, nullptr},
      {"emptyproto", 0, nullptr},
      {"noini", 0, nullptr},
      {"unknown", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    // The resolver rewrites its argument, so it gets a copy; an unknown route must come back
    // unchanged.
    std::string route = c.route;
    EXPECT_EQ(ResolveVASPRoute(&route), c.known);
    EXPECT_EQ(route, c.known ? c.resolved : c.route);
  }

  // The full result, VASP:mm7vasp, has 12 characters; 7 and the terminator fit, and the call still
  // returns 1.
  char buffer[8] = "mm7vasp";
  EXPECT_EQ(ResolveVASPRoute(buffer, sizeof(buffer)), 1);
  EXPECT_STREQ(buffer, "VASP:mm");  // cut to the caller's buffer
}

TEST_F(RouteNameFixture, NamesThatLeaveVaspOutAreUnknown) {
  // Settings files a crafted name would reach if it were used as a path.
  AddVasp("", "[VASP]\r\nProtocol=MM7\r\n");
  AddVasp("VASPOUT", "[VASP]\r\nProtocol=MM7\r\n");
  AddVasp("outside", "[VASP]\r\nProtocol=MM7\r\n");
  AddVasp("VASPOUT/a/b", "[VASP]\r\nProtocol=MM7\r\n");
  AddVasp("VASPOUT/a\\b", "[VASP]\r\nProtocol=MM7\r\n");
  // With the suffix after the colon cut off, "..:x" would mean the parent folder, and "VASP:"
  // leaves an empty name that would mean VASPOUT itself.
  for (const char* route : {"", "VASP:", ".", "..", "VASP:..", "../outside", "..\\outside", "a/b", "a\\b",
                            "x\x01y", ":mm7", "..:x"}) {
    SCOPED_TRACE(route);
    std::string text = route;
    EXPECT_EQ(ResolveVASPRoute(&text), 0);
    EXPECT_EQ(text, route);
  }
}

TEST_F(RouteNameFixture, ConfigFolderFromSettingElseProgramData) {
  EXPECT_EQ(GetVASPConfigDirectory(), config_ + "/");
  char buffer[kQuillonPathSize];
  GetVASPConfigDirectory(buffer);
  EXPECT_EQ(std::string(buffer), config_ + "/");

  ASSERT_TRUE(WriteTextFile(dir_.File("EMPTY.INI"), "[ORLIX]\r\n"));
  // Binding another file changes the next answer, so the folder found before must not be
  // remembered.
  ORLIXIniSetFilename(dir_.File("EMPTY.INI").c_str());
  EXPECT_EQ(GetVASPConfigDirectory(), ProgramDataDirectory());
}

TEST(RouteNameSyntax, PhoneNumberTable) {
  struct Case {
    const char* text;
    bool number;
  };
  // A colon needs a digit before it, so "+:12" fails, and the part up to a second colon is still
  // tested, so "12:3a" fails.
  const Case cases[] = {
      {"", true},
      {"+", true},
      {"+447700900123", true},
      {"+44:5505", true},
      {"12:34:abc", true},  // the second colon ends the test
      {"12::", true},
      {"12a", false},
      {"12 34", false},
      {":12", false},
      {"+:12", false},
      {"++1", false},
      {"Shop", false},
      {"12:3a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CheckPhoneNumberSyntax(c.text) == 0, c.number);
  }
  EXPECT_EQ(CheckPhoneNumberSyntax(nullptr), 0);
}

}  // namespace
