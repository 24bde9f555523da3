// The program's arguments: the usage with status 0 for --help and status 2 for anything not understood
// (and the built program then leaves its data folder alone), the sample settings files, and
// running with no argument.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gateway/main/command_line.h"
#include "gateway/main/settings_tables.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon_internal.h"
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

// "--set": keys written into the data folder's file and read back by the settings reader,
// every other line kept; what the start-up check would name is refused and nothing written.
class SetCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SARVO_DATA_DIR", dir_.File("data").c_str(), 1);
    ResetDataDirectoriesForTest();
    mask_ = umask(022);
  }
  void TearDown() override {
    umask(mask_);
    unsetenv("SARVO_DATA_DIR");
    ResetDataDirectoriesForTest();
  }
  std::string File(const char* name) { return dir_.File(std::string("data/") + name); }
  TempDir dir_;
  mode_t mask_ = 0;
};

TEST_F(SetCommand, WritesKeysAndKeepsEveryOtherLine) {
  const Outcome first = Obey({"--set", "TOLLAN.INI", "TOLLAN", "WebPort=8801", "Modem1=SMPP - 127.0.0.1:2775"});
  EXPECT_EQ(first.result.exitStatus, 0) << first.err;
  EXPECT_FALSE(first.result.runGateway);
  EXPECT_EQ(IniGetStringUncached(File("TOLLAN.INI"), "TOLLAN", "WebPort", ""), "8801");
  struct stat info {};
  ASSERT_EQ(stat(File("TOLLAN.INI").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 007, 0u) << "the file may hold passwords";

  ASSERT_TRUE(WriteTextFile(File("TOLLAN.INI"), ReadTextFile(File("TOLLAN.INI")) + "; kept\r\n"));
  // The connection named above now has a section whose keys are the connection's.
  const Outcome second = Obey({"--set", "tollan.ini", "SMPP - 127.0.0.1:2775", "UserName=gw", "Password=a=b"});
  EXPECT_EQ(second.result.exitStatus, 0) << second.err;
  EXPECT_EQ(IniGetStringUncached(File("TOLLAN.INI"), "SMPP - 127.0.0.1:2775", "Password", ""), "a=b");
  EXPECT_NE(ReadTextFile(File("TOLLAN.INI")).find("; kept\r\n"), std::string::npos);
  EXPECT_EQ(Obey({"--set", "ORLIX.INI", "ORLIX", "HostName=relay.example"}).result.exitStatus, 0);
  EXPECT_EQ(IniGetStringUncached(File("ORLIX.INI"), "ORLIX", "HostName", ""), "relay.example");
}

TEST_F(SetCommand, RefusesWhatTheSettingsCheckWouldNameAndWritesNothing) {
  ASSERT_EQ(Obey({"--set", "TOLLAN.INI", "TOLLAN", "Modem1=SMPP - 127.0.0.1:2775"}).result.exitStatus, 0);
  const std::string before = ReadTextFile(File("TOLLAN.INI"));
  const struct {
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {{"--set", "TOLLAN.INI", "TOLLAN", "WebPort=1", "WebPrt=2"}, "unknown key \"WebPrt\" in [TOLLAN]"},
      {{"--set", "TOLLAN.INI", "TOLLAN", "AdminPassword=secret"}, "AdminPassword holds a password in clear"},
      {{"--set", "TOLLAN.INI", "SMPP - 127.0.0.1:2775", "Pasword=x"}, "unknown key \"Pasword\""},
      {{"--set", "ORLIX.INI", "ORLIX", "Modem1=x"}, "unknown key \"Modem1\" in [ORLIX]"},
      {{"--set", "TOLLAN.INI", "TOLLAN", "WebPort"}, "\"WebPort\" is not KEY=VALUE"},
      {{"--set", "TOLLAN.INI", "TOLLAN"}, "--set takes TOLLAN.INI or ORLIX.INI"},
      {{"--set", "SHAREDVOLUME.INI", "SharedVolume", "MessageIDPrefix=A"}, "--set takes TOLLAN.INI or ORLIX.INI"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Obey(c.arguments);
    EXPECT_EQ(outcome.result.exitStatus, 2) << c.says;
    EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
  }
  EXPECT_EQ(ReadTextFile(File("TOLLAN.INI")), before);
  EXPECT_EQ(ReadTextFile(File("ORLIX.INI")), "");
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
