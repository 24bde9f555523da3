// The program's arguments: the usage with status 0 for --help and status 2 for anything not understood
// (and the built program then leaves its data folder alone), the sample settings files, and
// running with no argument.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/state/gateway_state.h"
#include "foundation/upkeep/settings_check.h"
#include "gateway/main/command_line.h"
#include "gateway/main/settings_tables.h"
#include "gateway/main/settings_warnings.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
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
    g_Gateway.tollanIniPath.clear();
    SMSIniSetFilename(nullptr);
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

// One table for both: each line the start-up check names is refused by "--set" with the same
// words and nothing is written, and each line it passes is written. A modem's section before
// the key that names it, and a web port without logins, are named at start but written.
TEST_F(SetCommand, TheStartCheckAndSetAgreeOnEachLine) {
  const std::string tollan = "[TOLLAN]\r\nModem1=SMPP - 127.0.0.1:2775\r\nModem2=/dev/ttyUSB0\r\n";
  const struct {
    const char* file;
    const char* section;
    const char* line;
    bool written;
    const char* named;  // by both, or by the start-up check alone when written; "" none
  } cases[] = {
      {"TOLLAN.INI", "TOLLAN", "WebPort=8801", true, ""},
      {"TOLLAN.INI", "TOLLAN", "SSLCertificateFile=/etc/sarvo/tls/server.crt", true, ""},
      {"TOLLAN.INI", "TOLLAN", "Modem3=COM2:", true, ""},
      {"TOLLAN.INI", "SMPP - 127.0.0.1:2775", "WindowSize=10", true, ""},
      {"ORLIX.INI", "ORLIX", "Debug=Yes", true, ""},
      {"TOLLAN.INI", "TOLAN", "AdminUser=admin", false,
       "no settings table names the section [TOLAN], so none of its keys are read (is it [TOLLAN]?)"},
      {"TOLLAN.INI", "/dev/ttyUSB0", "PIN=1234", false,
       "[/dev/ttyUSB0] is not read: the settings of the connection \"/dev/ttyUSB0\" go under [Modem - /dev/ttyUSB0]"},
      {"TOLLAN.INI", "TOLLAN", "WebPort=notanumber", false,
       "[TOLLAN] WebPort=notanumber is not a whole number; it reads as 8800"},
      {"TOLLAN.INI", "TOLLAN", "MaxWebConnections=lots", false,
       "[TOLLAN] MaxWebConnections=lots is not a whole number; it reads as 1000"},
      {"TOLLAN.INI", "SMPP - 127.0.0.1:2775", "WindowSize=ten", false,
       "[SMPP - 127.0.0.1:2775] WindowSize=ten is not a whole number; it reads as 0"},
      {"TOLLAN.INI", "SMPP - 127.0.0.1:2775", "KeepAlive=-5", false,
       "[SMPP - 127.0.0.1:2775] KeepAlive=-5 is not a whole number; it reads as 0"},
      {"TOLLAN.INI", "TOLLAN", "Modem3=SMMP - 127.0.0.1:3", false,
       "Modem3=SMMP - 127.0.0.1:3 is of no connection kind this gateway knows"},
      {"TOLLAN.INI", "TOLLAN", "WebPrt=1", false, "unknown key \"WebPrt\" in [TOLLAN]"},
      {"TOLLAN.INI", "TOLLAN", "AdminPassword=secret", false, "[TOLLAN] AdminPassword holds a password in clear"},
      {"TOLLAN.INI", "SMPP - 127.0.0.1:2775", "Pasword=x", false, "unknown key \"Pasword\""},
      {"ORLIX.INI", "ORLX", "HostName=relay", false, "the section [ORLX], so none of its keys are read (is it [ORLIX]?)"},
      {"ORLIX.INI", "ORLIX", "Modem1=x", false, "unknown key \"Modem1\" in [ORLIX]"},
      {"ORLIX.INI", "ORLIX", "Debug=enabled", false, "[ORLIX] Debug=enabled is neither Yes nor No; it reads as No"},
      {"TOLLAN.INI", "Modem - ttyACM0", "DevicePath=/dev/ttyACM0", true,
       "[Modem - ttyACM0] is not read: no [TOLLAN] Modem<n> key names this connection"},
      {"TOLLAN.INI", "TOLLAN", "WebAuth=No", true, "WebAuth=No: the web port takes every request without a login"},
      {"TOLLAN.INI", "Modem - SDKLINK - VirtualSMSC", "TemplateText=/sms?to=@@PhoneNumber@@", true, ""},
      {"TOLLAN.INI", "TOLLAN", "WebPort=65536", false,
       "[TOLLAN] WebPort=65536 is above 65535, the largest port; it reads as 8800"},
      {"ORLIX.INI", "ORLIX", "WebPort=70000", false,
       "[ORLIX] WebPort=70000 is above 65535, the largest port; it reads as 8080"},
      {"ORLIX.INI", "ORLIX", "SMTPPort=0", true, ""},
      {"ORLIX.INI", "ORLIX", "SMTPPort=100000", false,
       "[ORLIX] SMTPPort=100000 is above 65535, the largest port; it reads as 25"},
      {"ORLIX.INI", "ORLIX", "POP3Port=pop3", false, "[ORLIX] POP3Port=pop3 is not a whole number; it reads as 0"},
      {"ORLIX.INI", "ORLIX", "RetryDelay=ten", false, "[ORLIX] RetryDelay=ten is not a whole number; it reads as 0"},
      {"TOLLAN.INI", "SMPP - 127.0.0.1:2775", "InitRetryDelay=1m", false,
       "[SMPP - 127.0.0.1:2775] InitRetryDelay=1m is not a whole number; it reads as 1"},
  };
  const std::vector<const SettingDecl*> relayDecls = SharedSettingDecls();
  ASSERT_EQ(mkdir(File("").c_str(), 0700), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + " " + c.line);
    const std::string path = File(c.file);
    const bool ofTollan = std::string(c.file) == "TOLLAN.INI";
    ASSERT_TRUE(WriteTextFile(File("TOLLAN.INI"), tollan));
    ASSERT_TRUE(WriteTextFile(File("ORLIX.INI"), ""));
    const std::string before = ReadTextFile(path);

    const Outcome set = Obey({"--set", c.file, c.section, c.line});
    const std::string line = c.line;
    const std::string key = line.substr(0, line.find('='));
    if (c.written) {
      EXPECT_EQ(set.result.exitStatus, 0) << set.err;
      EXPECT_EQ(IniGetStringUncached(path, c.section, key, "(none)"), line.substr(line.find('=') + 1));
      EXPECT_EQ(set.out, "tollans: wrote [" + std::string(c.section) + "] " + key + " to " + path + "\n");
      if (*c.named == '\0') EXPECT_EQ(set.err, "");
    } else {
      EXPECT_EQ(set.result.exitStatus, 2);
      EXPECT_NE(set.err.find(c.named), std::string::npos) << set.err;
      EXPECT_EQ(ReadTextFile(path), before);
    }

    // The start-up check of the file with the line in it.
    const std::string section = "[" + std::string(c.section) + "]\r\n";
    std::vector<std::string> findings;
    if (ofTollan) {
      ASSERT_TRUE(WriteTextFile(path, tollan + (std::string(c.section) == "TOLLAN" ? "" : section) + line + "\r\n"));
      IniDropCache(path);  // written within the cache's interval of the last look
      g_Gateway.tollanIniPath = path;
      SMSIniSetFilename(path.c_str());
      findings = FindGatewaySettingsMistakes();
    } else {
      ASSERT_TRUE(WriteTextFile(path, section + line + "\r\n"));
      SettingsCheck check;
      check.file = SettingsFile::kOrlix;
      check.decls = relayDecls;
      findings = CheckSettingsFile(check, path);
    }
    if (*c.named == '\0') {
      EXPECT_TRUE(findings.empty()) << findings[0];
    } else {
      ASSERT_EQ(findings.size(), 1u);
      EXPECT_NE(findings[0].find(c.named), std::string::npos) << findings[0];
    }
  }
}

TEST_F(SetCommand, ACommandNotUnderstoodIsRefusedWithTheUsage) {
  const struct {
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {{"--set", "TOLLAN.INI", "TOLLAN", "WebPort"}, "\"WebPort\" is not KEY=VALUE"},
      {{"--set", "TOLLAN.INI", "TOLLAN"}, "--set takes TOLLAN.INI or ORLIX.INI"},
      {{"--set", "SHAREDVOLUME.INI", "SharedVolume", "MessageIDPrefix=A"}, "--set takes TOLLAN.INI or ORLIX.INI"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Obey(c.arguments);
    EXPECT_EQ(outcome.result.exitStatus, 2) << c.says;
    EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("Usage: tollans"), std::string::npos);
  }
  EXPECT_FALSE(PathExists(File("TOLLAN.INI")));
}

// Written into a data folder that was not there, the file is named as a new one.
TEST_F(SetCommand, ANewFileIsNamedAsNew) {
  const Outcome outcome = Obey({"--set", "TOLLAN.INI", "TOLLAN", "WebPort=8801", "AdminUser=admin"});
  EXPECT_EQ(outcome.result.exitStatus, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "tollans: wrote [TOLLAN] WebPort, AdminUser to " + File("TOLLAN.INI") + " (a new file)\n");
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
