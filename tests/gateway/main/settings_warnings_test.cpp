// The start-up check against the real settings tables: the sample files with every key set
// give no finding in either program (so the tables declare every key they list, and the relay
// knows every key of its file), and the gateway's start-up warnings reach the event log, one
// line for each mistake of its settings file.
#include "gateway/main/settings_warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/log/event_log.h"
#include "foundation/state/gateway_state.h"
#include "foundation/upkeep/settings_check.h"
#include "gateway/main/settings_tables.h"
#include "platform/quillon/quillon.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_support.h"

namespace {

const char kExampleConnection[] = "SMPP - 127.0.0.1:2775";  // the samples' connection section

// The sample with every ";key=value" line taken in, as an operator uncommenting it would:
// every key at its default, and a key listed twice is set twice.
std::string EveryKeySet(const std::string& sample) {
  std::string text;
  size_t start = 0;
  while (start < sample.size()) {
    const size_t end = std::min(sample.find('\n', start), sample.size());
    std::string line = sample.substr(start, end - start);
    start = end + 1;
    if (line.size() > 1 && line[0] == ';' && line[1] != ' ' && line.find('=') != std::string::npos) line.erase(0, 1);
    text += line + "\n";
  }
  return text;
}

std::string Joined(const std::vector<std::string>& findings) {
  std::string text;
  for (const std::string& finding : findings) text += finding + "\n";
  return text;
}

TEST(SettingsWarnings, TheSampleFilesWithEveryKeySetGiveNoFinding) {
  const std::vector<const SettingDecl*> gateway = AllSettingDecls();
  SettingsCheck tollan;
  tollan.file = SettingsFile::kTollan;
  tollan.decls = gateway;
  tollan.connectionSections = {kExampleConnection};
  const std::string tollanSample = EveryKeySet(ReadTextFile(SourceDir() + "/docs/TOLLAN.INI"));
  ASSERT_NE(tollanSample.find("\nWebPort=8800\n"), std::string::npos);
  EXPECT_EQ(Joined(CheckSettingsText(tollan, tollanSample)), "");

  // The relay knows its file from the tables both programs are built with.
  const std::vector<const SettingDecl*> relay = SharedSettingDecls();
  SettingsCheck orlix;
  orlix.file = SettingsFile::kOrlix;
  orlix.decls = relay;
  const std::string orlixSample = EveryKeySet(ReadTextFile(SourceDir() + "/docs/ORLIX.INI"));
  ASSERT_NE(orlixSample.find("\nWebPort=8080\n"), std::string::npos);
  EXPECT_EQ(Joined(CheckSettingsText(orlix, orlixSample)), "");
}

// Every ORLIX.INI row of the gateway's tables is one the relay knows, so a key the relay
// warns about is one that neither program reads.
TEST(SettingsWarnings, TheRelayKnowsEveryRowOfItsFile) {
  const std::vector<const SettingDecl*> relay = SharedSettingDecls();
  for (const SettingDecl* decl : AllSettingDecls()) {
    if (decl->section.file != SettingsFile::kOrlix) continue;
    bool known = false;
    for (const SettingDecl* shared : relay) {
      known = known || (decl->kind == SettingKind::kSection ? shared == decl : setting_checks::SamePlace(*decl, *shared));
    }
    EXPECT_TRUE(known) << "[" << (decl->section.name ? decl->section.name : "") << "] "
                       << (decl->key ? decl->key : "(section)") << " is not among SharedSettingDecls()";
  }
}

class GatewaySettingsWarnings : public ::testing::Test {
 protected:
  void SetUp() override { SetEventSyslogForTest(false); }
  void TearDown() override {
    SetEventSyslogForTest(true);
    g_Gateway.tollanIniPath.clear();
    SMSIniSetFilename(nullptr);
  }
  TempDir dir_;
};

TEST_F(GatewaySettingsWarnings, EachMistakeOfTheFileIsOneNamedLineOfTheEventLog) {
  ASSERT_TRUE(UseDataFolder(dir_,
                            "[TOLLAN]\r\n"
                            "WebPrt=8801\r\n"
                            "Modem1=SMPPP - 127.0.0.1:2775\r\n"
                            "Modem2=SMPP - 127.0.0.1:2776\r\n"
                            "Modem3=/dev/ttyUSB0\r\n"
                            "[SMPP - 127.0.0.1:2776\r\n"
                            "UserName=gw\r\n"));
  g_Gateway.tollanIniPath = dir_.File("TOLLAN.INI");
  ReportGatewaySettingsMistakes();

  const std::string events = ReadTextFile(dir_.File("LOGS/EVENTLOG.LOG"));
  std::vector<std::string> lines;
  for (size_t start = 0; start < events.size();) {
    const size_t end = events.find('\n', start);
    lines.push_back(events.substr(start, end - start));
    start = end == std::string::npos ? events.size() : end + 1;
  }
  const char* const expected[] = {
      "Warning,SarvoSMS,TOLLAN.INI line 2: unknown key \"WebPrt\" in [TOLLAN]; it is not read",
      "Warning,SarvoSMS,TOLLAN.INI line 6: the section header \"[SMPP - 127.0.0.1:2776\" has no closing \"]\"",
      "Warning,SarvoSMS,TOLLAN.INI: Modem1=SMPPP - 127.0.0.1:2775 is of no connection kind this gateway knows (a name "
      "begins with \"SMPP - \",",
  };
  ASSERT_EQ(lines.size(), std::size(expected)) << events;
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
}

}  // namespace
