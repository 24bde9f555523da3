// The README's samples as an operator copies them, checked without starting either program:
// every settings sample reads without a finding of the start-up check, every "tollans --set"
// command is taken as printed, and every /PROVISION example names only fields that
// "tollans --provision-parameters" lists for its Type (or for the relay's own requests).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "foundation/settings/routes/connection_names.h"
#include "foundation/upkeep/settings_check.h"
#include "gateway/main/settings_tables.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

std::vector<std::string> ReadmeLines() {
  const std::string text = ReadTextFile(SourceDir() + "/README.md");
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

struct SettingsSample {
  SettingsFile file;
  std::string text;  // without the README's indentation
};

// The indented blocks that begin with "[TOLLAN]" or "[ORLIX]": samples of those files, up to
// the next line of prose (blank lines between their sections belong to them).
std::vector<SettingsSample> ReadmeSettingsSamples() {
  const std::vector<std::string> lines = ReadmeLines();
  std::vector<SettingsSample> samples;
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool tollan = lines[i] == "    [TOLLAN]";
    if (!tollan && lines[i] != "    [ORLIX]") continue;
    SettingsSample sample{tollan ? SettingsFile::kTollan : SettingsFile::kOrlix, ""};
    for (; i < lines.size() && (lines[i].empty() || lines[i].rfind("    ", 0) == 0); ++i) {
      sample.text += (lines[i].empty() ? "" : lines[i].substr(4)) + "\n";
    }
    samples.push_back(sample);
  }
  return samples;
}

std::string Findings(const std::vector<std::string>& findings) {
  std::string text;
  for (const std::string& finding : findings) text += "\n  " + finding;
  return text;
}

TEST(ReadmeSamples, SettingsSamplesReadWithoutAFinding) {
  const std::vector<SettingsSample> samples = ReadmeSettingsSamples();
  ASSERT_GE(samples.size(), 4u) << "the README's settings samples were not found";
  const std::vector<const SettingDecl*> gateway = AllSettingDecls();
  const std::vector<const SettingDecl*> relay = SharedSettingDecls();
  const std::regex connection("(^|\n)Modem[0-9]+=([^\n]+)");
  for (const SettingsSample& sample : samples) {
    SettingsCheck check;
    check.file = sample.file;
    check.decls = sample.file == SettingsFile::kTollan ? std::span<const SettingDecl* const>(gateway)
                                                       : std::span<const SettingDecl* const>(relay);
    for (std::sregex_iterator it(sample.text.begin(), sample.text.end(), connection), end; it != end; ++it) {
      check.connectionSections.push_back(EncodeConnectionName((*it)[2].str()));
    }
    check.connectionSections.push_back(EncodeConnectionName("SDKLINK - VirtualSMSC"));
    EXPECT_EQ(Findings(CheckSettingsText(check, sample.text)), "") << sample.text;
  }
}

// Each "build/bin/tollans --set ..." line, run by a shell in a fresh data folder in the
// README's order, the programs of this tree standing in for build/bin.
TEST(ReadmeSamples, SetCommandsAreTakenAsPrinted) {
  TempDir data;
  std::string script = "export SARVO_DATA_DIR='" + data.path() + "'\ncd '" + data.path() + "'\n";
  size_t commands = 0;
  for (std::string line : ReadmeLines()) {
    line.erase(0, std::min(line.find_first_not_of(' '), line.size()));
    if (line.rfind("build/bin/tollans --set ", 0) != 0) continue;
    for (size_t at = 0; (at = line.find("build/bin/", at)) != std::string::npos;) {
      line.replace(at, 10, BuildBinDir() + "/");
      at += BuildBinDir().size() + 1;
    }
    script += line + " 2>&1 || echo \"refused: " + std::to_string(++commands) + "\"\n";
  }
  ASSERT_GE(commands, 5u) << "the README's --set commands were not found";
  ASSERT_TRUE(WriteTextFile(data.File("set.sh"), script));
  int status = -1;
  const std::string output = RunAndCapture({"/bin/bash", data.File("set.sh")}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output.find("refused:"), std::string::npos) << output;
}

// The part of the listing under a heading, up to the next blank line.
std::string ListingPart(const std::string& listing, const std::string& heading) {
  const size_t start = listing.find(heading);
  if (start == std::string::npos) return "";
  return listing.substr(start, listing.find("\n\n", start) - start) + "\n";
}

TEST(ReadmeSamples, ProvisionExamplesUseFieldsTheProgramLists) {
  int status = -1;
  const std::string listing = RunAndCapture({BuildBinDir() + "/tollans", "--provision-parameters"}, &status);
  ASSERT_EQ(status, 0) << listing;
  const std::string relayListing = listing.substr(std::min(listing.find("/PROVISION? on the relay"), listing.size()));
  const std::string everyRequest = ListingPart(listing, "Every request:");

  std::string text;
  for (const std::string& line : ReadmeLines()) text += line + "\n";
  const std::regex request(":(8800|8080)/PROVISION\\?([^'\"` \n]+)");
  size_t examples = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), request), end; it != end; ++it, ++examples) {
    const std::string query = (*it)[2].str();
    std::vector<std::string> fields;
    std::string type;
    for (size_t start = 0; start <= query.size();) {
      const size_t amp = std::min(query.find('&', start), query.size());
      const std::string pair = query.substr(start, amp - start);
      const std::string name = pair.substr(0, pair.find('='));
      if (name == "Type") type = pair.substr(name.size() + 1);
      fields.push_back(name);
      start = amp + 1;
    }
    const bool relay = (*it)[1].str() == "8080";
    const std::string listed = relay ? ListingPart(relayListing, "Fields:")
                                     : everyRequest + ListingPart(listing, "Type=" + type + ",");
    ASSERT_TRUE(relay || !type.empty()) << "a gateway example without its Type: " << query;
    for (const std::string& field : fields) {
      EXPECT_NE(listed.find("\n  " + field + " "), std::string::npos) << field << " in " << query;
    }
  }
  EXPECT_GE(examples, 8u) << "the README's /PROVISION examples were not found";
}

}  // namespace
