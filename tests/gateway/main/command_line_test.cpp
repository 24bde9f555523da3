// The program's arguments: the usage with status 0 for --help and status 2 for anything not understood
// (and the built program then leaves its data folder alone), the sample settings files, and
// running with no argument.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gateway/main/command_line.h"
#include "gateway/main/settings_tables.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

// A stream in memory, read back whole.
class Captured {
 public:
  Captured() : file_(std::tmpfile()) {}
  ~Captured() { std::fclose(file_); }
  FILE* get() { return file_; }
  std::string Text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file_)) > 0) text.append(buffer, got);
    return text;
  }

 private:
  FILE* file_;
};

struct Outcome {
  CommandLineResult result;
  std::string out;
  std::string err;
};

Outcome Obey(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "tollans");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  Captured out;
  Captured err;
  Outcome outcome;
  outcome.result = ObeyCommandLine(static_cast<int>(arguments.size()), argv.data(), out.get(), err.get());
  outcome.out = out.Text();
  outcome.err = err.Text();
  return outcome;
}

TEST(CommandLine, UsageForHelpAndForMistakes) {
  struct Case {
    std::vector<std::string> arguments;
    bool onOut;  // --help prints on standard output with status 0, a mistake on standard error with 2
    const char* says;
  };
  const Case cases[] = {
      {{"--help"}, true, ""},
      {{"-h"}, true, ""},
      {{"start"}, false, "unknown argument \"start\""},
      {{"--sample-settings", "BOGUS.INI"}, false, "no settings file named \"BOGUS.INI\""},
      {{"--sample-settings", "TOLLAN.INI", "more"}, false, "too many arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    const Outcome outcome = Obey(c.arguments);
    EXPECT_FALSE(outcome.result.runGateway);
    EXPECT_EQ(outcome.result.exitStatus, c.onOut ? 0 : 2);
    const std::string& usage = c.onOut ? outcome.out : outcome.err;
    EXPECT_NE(usage.find("Usage: tollans\n"), std::string::npos) << usage;
    EXPECT_NE(usage.find("--sample-settings"), std::string::npos);
    EXPECT_NE(usage.find(c.says), std::string::npos) << usage;
    EXPECT_EQ((c.onOut ? outcome.err : outcome.out), "");
  }
}

TEST(CommandLine, SampleSettingsOfEachFile) {
  EXPECT_EQ(Obey({"--sample-settings"}).out, SampleSettingsFile(SettingsFile::kTollan));
  const Outcome orlix = Obey({"--sample-settings", "orlix.ini"});
  EXPECT_EQ(orlix.result.exitStatus, 0);
  EXPECT_FALSE(orlix.result.runGateway);
  EXPECT_EQ(orlix.out, SampleSettingsFile(SettingsFile::kOrlix));
  EXPECT_EQ(Obey({"--sample-settings", "SHAREDVOLUME.INI"}).out, SampleSettingsFile(SettingsFile::kSharedVolume));
}

TEST(CommandLine, NoArgumentRunsTheGateway) {
  const Outcome outcome = Obey({});
  EXPECT_TRUE(outcome.result.runGateway);
  EXPECT_EQ(outcome.out + outcome.err, "");
}

// The built program refuses before it touches anything: no second gateway starts.
TEST(CommandLine, TheProgramStopsBeforeTheDataFolder) {
  TempDir data;
  const std::string program = BuildBinDir() + "/tollans";
  for (const auto& [argument, expected] : {std::pair{"--bogus", 2}, std::pair{"--help", 0}}) {
    SCOPED_TRACE(argument);
    ChildProcess child;
    const std::string output = data.File(std::string("out") + argument);
    ASSERT_TRUE(child.Start(program, {argument}, {"SARVO_DATA_DIR=" + data.File("data")}, output));
    int status = -1;
    ASSERT_TRUE(child.Wait(10000, &status));
    EXPECT_EQ(status, expected) << ReadTextFile(output);
    EXPECT_NE(ReadTextFile(output).find("Usage: tollans"), std::string::npos);
  }
  EXPECT_EQ(ReadTextFile(data.File("data/TOLLAN.INI")), "");
  EXPECT_NE(access(data.File("data").c_str(), F_OK), 0) << "the data folder was created";
}

}  // namespace
