// test-resource-lock: cmake-install
// The systemd unit against what "cmake --install" puts in place (into a staging folder):
// the program it starts and the modules beside it, the user it runs as, the data folder
// systemd makes for it, and its restart policy; at the default prefix the installed unit is
// packaging/systemd/tollans.service itself.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "tests/packaging/installed_tree.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

bool IsExecutable(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Installs the build tree under stage with that prefix; the installed unit's text.
std::string Install(const TempDir& stage, const std::string& prefix, const std::string& program = "tollans") {
  std::string output;
  EXPECT_TRUE(InstallBuildTree(stage, prefix, &output)) << output;
  return ReadTextFile(stage.path() + prefix + "/lib/systemd/system/" + program + ".service");
}

TEST(SystemdUnit, MatchesWhatTheInstallPutsInPlace) {
  TempDir stage;
  const std::string unit = Install(stage, "/opt/sarvo");
  ASSERT_FALSE(unit.empty());
  EXPECT_EQ(unit, ReadTextFile(SourceDir() + "/packaging/systemd/tollans.service"));

  const std::map<std::string, std::string> keys = ServiceKeys(unit);
  const std::string program = keys.count("ExecStart") ? keys.at("ExecStart") : "";
  ASSERT_FALSE(program.empty());
  EXPECT_TRUE(IsExecutable(stage.path() + program)) << program;
  const std::string folder = program.substr(0, program.rfind('/') + 1);
  for (const char* module : {"libpondrel.so", "libbrenta.so", "libsekrin.so", "libveldra.so"}) {
    EXPECT_EQ(access((stage.path() + folder + module).c_str(), R_OK), 0) << module << " beside the program";
  }

  // The user is the one the installed declaration makes.
  const std::string users = ReadTextFile(stage.path() + "/opt/sarvo/lib/sysusers.d/sarvo.conf");
  const std::string user = keys.count("User") ? keys.at("User") : "(none)";
  EXPECT_NE(users.find("\nu " + user + " "), std::string::npos) << users;
  EXPECT_EQ(keys.count("Group") ? keys.at("Group") : "", user);

  // The data folder is the one systemd makes for the user.
  const std::string data = "/var/lib/" + (keys.count("StateDirectory") ? keys.at("StateDirectory") : std::string());
  EXPECT_EQ(keys.count("Environment") ? keys.at("Environment") : "", "SARVO_DATA_DIR=" + data);
  EXPECT_EQ(keys.count("WorkingDirectory") ? keys.at("WorkingDirectory") : "", data);
  EXPECT_NE(users.find(" " + data), std::string::npos) << "the user's home is the data folder";

  EXPECT_EQ(keys.count("Restart") ? keys.at("Restart") : "", "always");
  EXPECT_EQ(keys.count("KillSignal") ? keys.at("KillSignal") : "", "SIGTERM");
}

// The relay's unit runs as the same user on the same data folder, from the same folder.
TEST(SystemdUnit, RelayRunsBesideTheGateway) {
  TempDir stage;
  const std::string unit = Install(stage, "/opt/sarvo", "orlix");
  ASSERT_FALSE(unit.empty());
  EXPECT_EQ(unit, ReadTextFile(SourceDir() + "/packaging/systemd/orlix.service"));
  const std::map<std::string, std::string> relay = ServiceKeys(unit);
  const std::map<std::string, std::string> gateway =
      ServiceKeys(ReadTextFile(stage.path() + "/opt/sarvo/lib/systemd/system/tollans.service"));
  ASSERT_TRUE(relay.count("ExecStart"));
  EXPECT_EQ(relay.at("ExecStart"), "/opt/sarvo/bin/orlix");
  EXPECT_TRUE(IsExecutable(stage.path() + relay.at("ExecStart")));
  for (const char* key : {"User", "Group", "StateDirectory", "Environment", "WorkingDirectory", "Restart",
                          "KillSignal", "UMask"}) {
    EXPECT_EQ(relay.count(key) ? relay.at(key) : "", gateway.count(key) ? gateway.at(key) : "(none)") << key;
  }
  // The relay's SMTP server takes port 25 by default: the unprivileged user may bind it.
  EXPECT_EQ(relay.count("AmbientCapabilities") ? relay.at("AmbientCapabilities") : "", "CAP_NET_BIND_SERVICE");
  EXPECT_EQ(relay.count("CapabilityBoundingSet") ? relay.at("CapabilityBoundingSet") : "", "CAP_NET_BIND_SERVICE");
}

TEST(SystemdUnit, FollowsAnotherPrefix) {
  TempDir stage;
  const std::map<std::string, std::string> keys = ServiceKeys(Install(stage, "/usr/local/sarvo"));
  ASSERT_TRUE(keys.count("ExecStart"));
  EXPECT_EQ(keys.at("ExecStart"), "/usr/local/sarvo/bin/tollans");
  EXPECT_TRUE(IsExecutable(stage.path() + keys.at("ExecStart")));
}

}  // namespace
