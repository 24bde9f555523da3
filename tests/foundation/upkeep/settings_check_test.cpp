// The start-up check of a settings file over a small table of rows of its own: each kind of
// line the reader passes over is named once with its line, keys are held to the rows of
// their section and values to their row's kind, sections of data keys are left alone, a
// section no row names is named once (with the name it was likely meant to have), and a
// password row holds its stored form.
#include "foundation/upkeep/settings_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/text/password_scrambler.h"

namespace {

// Rows declared here stand in for a settings table, so each expected finding follows from rows in
// view. Check() puts them, the file kind and two connection names into a SettingsCheck, runs
// CheckSettingsText over a text held in memory and returns the findings in order. Joined()
// flattens that list, so a test can compare the whole outcome with one string. The tests share no
// state that changes: the rows are constants and Check() builds a new SettingsCheck per call.
// Changing a row's default, size or section changes the texts expected further down.
constexpr SettingSection kMain{SettingsFile::kTollan, "TOLLAN"};
constexpr SettingSection kStore{SettingsFile::kTollan, "SQL"};
constexpr SettingSection kRelay{SettingsFile::kOrlix, "ORLIX"};

// The default is part of a finding: WebPort=notanumber is expected to be reported as reading as
// 8800, so that text must change along with this row.
constexpr SettingDecl kPort = NumberSetting(kMain, "WebPort", "8800", "Port.").AtLeast(1).NotANumberIsDefault();
// The key is a pattern whose number starts at 1: Modem0 is an unknown key, while Modem1 and
// Modem12 match. The second argument of 0 therefore does not cap the number at 0.
constexpr SettingDecl kModem = TextSetting(kMain, "Modem%u", 100, "", "Connection.").Numbered(1, 0);
constexpr SettingDecl kPassword = TextSetting(kMain, "AdminPassword", 100, "", "Password.").StoredScrambled();
// A size of 100 leaves 99 characters that are read, so a value of 120 characters is reported as
// longer than 99.
constexpr SettingDecl kConnection = TextSetting(kStore, "Connection", 100, "", "Server.");
// This row has no OrTollan(), unlike RouteName, so UserName=gw under [TOLLAN] is an unknown key
// though the same line passes in a connection's section.
constexpr SettingDecl kUser = TextSetting(kConnectionSection, "UserName", 100, "", "Bind name.");
constexpr SettingDecl kRoute = TextSetting(kConnectionSection, "RouteName", 100, "", "Route.").OrTollan();
constexpr SettingDecl kWindow = NumberSetting(kConnectionSection, "WindowSize", "0", "Window.");
constexpr SettingDecl kRouting = SectionSetting("Inbound SMS Routing", "Account=patterns.");
// The key name is the same as kPort's on purpose: the file and section decide which of the two
// rows a WebPort line is held to.
constexpr SettingDecl kRelayPort = NumberSetting(kRelay, "WebPort", "8080", "Relay port.");
constexpr SettingDecl kMailbox = SectionSetting("Mailbox-<name>", "A mailbox.", SettingsFile::kOrlix);
// Rows of both files stand in one table, so a check of either file has to pick out its own.
constexpr const SettingDecl* kRows[] = {&kPort,   &kModem,   &kPassword,  &kConnection, &kUser,
                                        &kRoute,  &kWindow,  &kRouting,   &kRelayPort,  &kMailbox};

// The defaults suit the commonest case, a gateway file whose connections are already known; the
// relay tests pass the file, and the "--set" tests pass the flag as well.
std::vector<std::string> Check(const std::string& text, SettingsFile file = SettingsFile::kTollan,
                               bool connectionsToCome = false) {
  SettingsCheck check;
  check.file = file;
  check.decls = kRows;
  check.connectionSections = {"SMPP - 127.0.0.1:2775", "Modem - COM1"};
  check.connectionsToCome = connectionsToCome;
  return CheckSettingsText(check, text);
}

// Each finding ends in a newline, so an empty result means no findings, and an exact comparison
// with one finding must end in "\n" too.
std::string Joined(const std::vector<std::string>& findings) {
  std::string text;
  for (const std::string& finding : findings) text += finding + "\n";
  return text;
}

TEST(SettingsCheck, AFileAsTheReaderMeansItGivesNoFinding) {
  const std::string stored = ScramblePassword("qumbesk", "secret");
  // The text gathers what must be tolerated: a byte-order mark before the first comment, an empty
  // line, spaces around a key and its equals sign, keys and section names in another case, and a
  // last line ending in a bare "\n". If the mark were not skipped, the first line would not begin
  // with ";" and would be reported.
  const std::string text =
      "\xEF\xBB\xBF; comment\r\n"
      "\r\n"
      "[TOLLAN]\r\n"
      "  webport = 8801\r\n"
      "Modem1=SMPP - 127.0.0.1:2775\r\n"
      "Modem12=UCP - host:1\r\n"
      "RouteName=any\r\n"  // a connection row that [TOLLAN] may hold for every connection
      "AdminPassword=" + stored + "\r\n"
      "[smpp - 127.0.0.1:2775]\r\n"
      "UserName=gw\r\n"
      "[Inbound SMS Routing]\r\n"
      "alice=+47*\r\n"
      "[modem - com1]\r\n"
      "WindowSize=10\r\n"
      "[SQL]\r\n"
      "Connection=host=db\n";
  EXPECT_EQ(Joined(Check(text)), "");
  EXPECT_EQ(Joined(Check("[TOLLAN]\r\nAdminPassword=\r\n")), "") << "no password at all is no password in clear";
  EXPECT_EQ(Joined(Check("[ORLIX]\r\nWebPort=8081\r\n[Mailbox-sms]\r\nHost=x\r\n", SettingsFile::kOrlix)), "")
      << "a section that fills a section row's place-holder";
}

TEST(SettingsCheck, EachMistakeIsNamedOnceWithItsLine) {
  // Each text holds one mistake, or one that must silence those under it: below the second
  // [tollan], neither WebPort=2 nor the misspelt WebPrt=3 may add a finding. The texts are
  // std::string because the overlong value is built at run time.
  const struct {
    const char* what;
    std::string text;
    // It is searched for as a part of the finding, so a case may leave out the file name, the line
    // or the ending when these are not its point.
    std::string finding;  // the one finding expected
  } cases[] = {
      {"misspelt key", "[TOLLAN]\r\nWebPrt=1\r\n", "TOLLAN.INI line 2: unknown key \"WebPrt\" in [TOLLAN]; it is not read"},
      {"header without its bracket", "[TOLLAN\r\nWebPort=1\r\n",
       "TOLLAN.INI line 1: the section header \"[TOLLAN\" has no closing \"]\"; it is read as [TOLLAN]"},
      {"no equals sign", "[TOLLAN]\r\nWebPort 8801\r\n",
       "TOLLAN.INI line 2: \"WebPort 8801\" is not read: a setting is a key=value line under a [section], and a "
       "comment begins with \";\""},
      {"nothing before the equals sign", "[TOLLAN]\n=8801\n", "TOLLAN.INI line 2: \"=8801\" is not read"},
      {"a hash is no comment", "[TOLLAN]\n# port\n", "TOLLAN.INI line 2: \"# port\" is not read"},
      {"key before any section", "WebPort=1\r\n[TOLLAN]\r\n",
       "TOLLAN.INI line 1: \"WebPort=1\" comes before the first [section] and is not read"},
      {"second section of one name", "[TOLLAN]\r\nWebPort=1\r\n[SQL]\r\n[tollan]\r\nWebPort=2\r\nWebPrt=3\r\n",
       "TOLLAN.INI line 4: a second [tollan] section: only the first one (line 1) is read, so none of the keys below "
       "it are"},
      {"key set twice", "[TOLLAN]\r\nWebPort=1\r\nWEBPORT=2\r\n",
       "TOLLAN.INI line 3: [TOLLAN] WEBPORT is set again; only its first value (line 2) is read"},
      {"number out of the row's range", "[TOLLAN]\r\nModem0=x\r\n", "unknown key \"Modem0\" in [TOLLAN]"},
      {"connection key in the wrong place", "[TOLLAN]\r\nUserName=gw\r\n", "unknown key \"UserName\" in [TOLLAN]"},
      {"misspelt connection key", "[SMPP - 127.0.0.1:2775]\r\nPasword=x\r\n",
       "TOLLAN.INI line 2: unknown key \"Pasword\" in [SMPP - 127.0.0.1:2775]; it is not read"},
      {"[TOLLAN] key in a connection", "[SMPP - 127.0.0.1:2775]\r\nWebPort=1\r\n", "unknown key \"WebPort\""},
      {"password in clear", "[TOLLAN]\r\nAdminPassword=secret\r\n",
       "TOLLAN.INI line 2: [TOLLAN] AdminPassword holds a password in clear; it takes the stored form that "
       "\"tollans --scramble-password\" prints, and the password it holds now is not accepted"},
      {"half a stored pair", "[TOLLAN]\r\nAdminPassword=ALM\r\n", "AdminPassword holds a password in clear"},
      {"control bytes shown escaped", std::string("[TOLLAN]\r\nWeb\x01Port=1\r\n"), "unknown key \"Web Port\""},
      {"misspelt section, its keys unread", "[TOLAN]\r\nWebPrt=1\r\n",
       "TOLLAN.INI line 1: no settings table names the section [TOLAN], so none of its keys are read (is it "
       "[TOLLAN]?)"},
      {"section nothing resembles", "[Somebody Else's]\r\nAnything=goes\r\n",
       "TOLLAN.INI line 1: no settings table names the section [Somebody Else's], so none of its keys are read"},
      {"a modem's settings under its bare name", "[COM1]\r\nPIN=1234\r\n",
       "TOLLAN.INI line 1: [COM1] is not read: the settings of the connection \"COM1\" go under [Modem - COM1]"},
      {"a connection no key names", "[SMPP - 127.0.0.1:2776]\r\nUserName=gw\r\n",
       "TOLLAN.INI line 1: [SMPP - 127.0.0.1:2776] is not read: no [TOLLAN] Modem<n> key names this connection"},
      {"place-holder left empty", "[TOLLAN]\r\n[Mailbox-]\r\n", "the section [Mailbox-]"},
      {"not a number", "[TOLLAN]\r\nWebPort=notanumber\r\n",
       "TOLLAN.INI line 2: [TOLLAN] WebPort=notanumber is not a whole number; it reads as 8800"},
      {"a connection's number", "[SMPP - 127.0.0.1:2775]\r\nWindowSize=ten\r\n",
       "TOLLAN.INI line 2: [SMPP - 127.0.0.1:2775] WindowSize=ten is not a whole number; it reads as 0"},
      {"a text too long, not shown", "[SQL]\r\nConnection=" + std::string(120, 'x') + "\r\n",
       "TOLLAN.INI line 2: [SQL] Connection is longer than 99 characters; only the first 99 are read"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> findings = Check(c.text);
    // The count is asserted, not just expected, because findings[0] is read next and an empty list
    // would be indexed out of range. A failure here ends the test, so later cases do not run.
    ASSERT_EQ(findings.size(), 1u) << c.what << "\n" << Joined(findings);
    EXPECT_NE(findings[0].find(c.finding), std::string::npos) << c.what << "\n" << findings[0];
  }
}

// The relay's file is held to its own rows: a [TOLLAN] key written there is a mistake.
TEST(SettingsCheck, AFileIsHeldToTheRowsOfThatFile) {
  EXPECT_EQ(Joined(Check("[ORLIX]\r\nWebPort=8081\r\n", SettingsFile::kOrlix)), "");
  EXPECT_EQ(Joined(Check("[ORLIX]\r\nModem1=x\r\n", SettingsFile::kOrlix)),
            "ORLIX.INI line 2: unknown key \"Modem1\" in [ORLIX]; it is not read\n");
  // Check() still supplies this very connection name, yet the relay's file does not accept its
  // section. The key below it is unread and gets no finding of its own.
  EXPECT_EQ(Joined(Check("[SMPP - 127.0.0.1:2775]\r\nAnything=1\r\n", SettingsFile::kOrlix)),
            "ORLIX.INI line 1: no settings table names the section [SMPP - 127.0.0.1:2775], so none of its keys are "
            "read\n")
      << "connection sections are the gateway's";
}

// "--set" may write a connection's section before the key that names the connection: its keys
// are then held to the connection rows.
TEST(SettingsCheck, AConnectionToComeIsHeldToTheConnectionRows) {
  // This address is not among the names Check() supplies; without the flag its section would be
  // reported like the one on port 2776.
  EXPECT_EQ(Joined(Check("[SMPP - 10.0.0.1:1]\r\nUserName=gw\r\n", SettingsFile::kTollan, true)), "");
  EXPECT_EQ(Joined(Check("[Modem - ttyUSB0]\r\nPasword=x\r\n", SettingsFile::kTollan, true)),
            "TOLLAN.INI line 2: unknown key \"Pasword\" in [Modem - ttyUSB0]; it is not read\n");
  // The flag excuses only names with the form of a connection section, so a misspelt [TOLLAN] must
  // still be found.
  EXPECT_NE(Joined(Check("[TOLAN]\r\nWebPort=1\r\n", SettingsFile::kTollan, true)), "");
}

TEST(SettingsCheck, AFileThatIsNoSettingsFileGivesAFewFindingsAndACount) {
  std::string text = "[TOLLAN]\n";
  for (int i = 0; i < 500; ++i) text += "garbage line " + std::to_string(i) + "\n";
  const std::vector<std::string> findings = Check(text);
  // The closing count takes one place within the limit. Were the limit 20, 19 garbage lines would
  // be named and the last finding would count the other 481.
  ASSERT_EQ(findings.size(), kSettingsFindingLimit);
  EXPECT_NE(findings[0].find("line 2: \"garbage line 0\""), std::string::npos) << findings[0];
  EXPECT_EQ(findings.back(), "TOLLAN.INI: " + std::to_string(500 - (kSettingsFindingLimit - 1)) +
                                 " more lines like these are not listed");
}

}  // namespace
