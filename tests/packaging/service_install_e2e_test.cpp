// test-labels: e2e
// test-resource-lock: cmake-install
// The service install of the README, run the way its systemd units run the programs: the tree
// installed into a staging folder whose program folder is root's and read-only, each program
// started as an unprivileged user with its unit's data folder, working folder and umask. The
// relay sends a queued MMS to an MM7 provider (the MM7 sink), the gateway an SMS through an SMS
// centre (the simulator), and nothing is written beside the programs. Setting that up takes
// root (CI runs as root); elsewhere the test is skipped and says why.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/packaging/installed_tree.h"
#include "tests/relay/vasp/recording_sink.h"
#include "tests/support/child_process.h"
#include "tests/support/mms_octets.h"
#include "tests/support/smsc_simulator.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 60000;
constexpr const char* kSetpriv = "/usr/bin/setpriv";

std::string Key(const std::map<std::string, std::string>& keys, const std::string& name) {
  return keys.count(name) ? keys.at(name) : "";
}

// Every file and folder below the folder, as relative paths.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ServiceInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root: the test installs the tree root-owned and starts the programs as an "
                      "unprivileged user (CI runs it as root)";
    }
    if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << kSetpriv << " (util-linux) is missing";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user \"nobody\" to run the programs as";
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
    ASSERT_EQ(chmod(stage_.path().c_str(), 0755), 0);
  }

  // The unit's program, started as the unprivileged user in its working folder and umask,
  // with its environment (paths under the staging folder).
  void Start(ChildProcess* process, const std::string& unitName, const std::string& output) {
    const std::map<std::string, std::string> unit =
        ServiceKeys(ReadTextFile(stage_.path() + "/opt/sarvo/lib/systemd/system/" + unitName + ".service"));
    const std::string environment = Key(unit, "Environment");
    ASSERT_EQ(environment.rfind("SARVO_DATA_DIR=", 0), 0u) << environment;
    ASSERT_EQ(stage_.path() + environment.substr(15), data_) << "both units name the data folder";
    ASSERT_EQ(stage_.path() + Key(unit, "WorkingDirectory"), data_);
    ASSERT_EQ(Key(unit, "User"), "sarvo");
    ASSERT_TRUE(process->Start(kSetpriv,
                               {"--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_), "--clear-groups",
                                "--", "/bin/sh", "-c", "cd \"$1\" && umask \"$2\" && exec \"$3\"", "sh",
                                stage_.path() + Key(unit, "WorkingDirectory"), Key(unit, "UMask"),
                                stage_.path() + Key(unit, "ExecStart")},
                               {"SARVO_DATA_DIR=" + data_, "SARVO_PRIVATE_DIR=", "SARVO_PROGRAM_DIR=", "HOME=" + data_},
                               output));
  }

  void Write(const std::string& relative, const std::string& text) {
    fs::create_directories(fs::path(data_ + "/" + relative).parent_path());
    ASSERT_TRUE(WriteTextFile(data_ + "/" + relative, text));
  }

  // The data folder as systemd makes it for the unit's user (StateDirectoryMode 0770).
  void HandOverDataFolder() {
    for (const auto& entry : fs::recursive_directory_iterator(data_)) {
      ASSERT_EQ(lchown(entry.path().c_str(), uid_, gid_), 0) << entry.path();
    }
    ASSERT_EQ(chown(data_.c_str(), uid_, gid_), 0);
    ASSERT_EQ(chmod(data_.c_str(), 0770), 0);
  }

  TempDir stage_;
  std::string data_ = stage_.path() + "/var/lib/sarvo";
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(ServiceInstall, EveryRoadWorksAsTheServiceUserFromARootOwnedProgramFolder) {
  std::string output;
  ASSERT_TRUE(InstallBuildTree(stage_, "/opt/sarvo", &output)) << output;
  const std::string program = stage_.path() + "/opt/sarvo/bin";
  // Root's and read-only, like a packaged /opt under ProtectSystem.
  ASSERT_EQ(RunAndCapture({"chmod", "-R", "a-w", stage_.path() + "/opt"}), "");
  const std::vector<std::string> installed = Listing(program);

  RecordingSink provider;
  ASSERT_TRUE(provider.Start("mm7-sink.py"));
  SmscSimulator centre;
  ASSERT_TRUE(centre.Start()) << centre.Error();
  const unsigned short webPort = FindFreePort();
  unsigned short relayPort = FindFreePort();
  while (relayPort == webPort) relayPort = FindFreePort();

  const std::string connection = "SMPP - 127.0.0.1:" + std::to_string(centre.Port());
  Write("TOLLAN.INI", "[TOLLAN]\r\nWebPort=" + std::to_string(webPort) + "\r\nWebAuth=No\r\nModem1=" + connection +
                          "\r\n\r\n[" + connection + "]\r\nUserName=gw\r\nPassword=secret\r\n");
  Write("ORLIX.INI", "[ORLIX]\r\nWebPort=" + std::to_string(relayPort) +
                         "\r\nSMTPPort=0\r\nHostName=relay.example\r\nIPAddress=127.0.0.1\r\n");
  Write("VASPOUT/provider/VASP.INI",
        "[VASP]\r\nProtocol=MM7\r\nServer=http://127.0.0.1:" + std::to_string(provider.port) + "/mm7\r\n");
  const MmsOctets pdu = TextSendReq("+447700900789", "Service road", "Queued before the start");
  Write("VASPQ/00000001.MMS", std::string(pdu.begin(), pdu.end()));
  Write("VASPQ/00000001.INI", "[Routing]\r\nMessageID=00000001@relay.example\r\nSenderAddress=+447700900001/TYPE=PLMN"
                              "\r\n\r\n[Recipients]\r\n1=+447700900789/TYPE=VASP:provider\r\n");
  HandOverDataFolder();

  ChildProcess gateway;
  ASSERT_NO_FATAL_FAILURE(Start(&gateway, "tollans", stage_.File("tollans.out")));
  ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return ReadTextFile(stage_.File("tollans.out")).find(" running.") != std::string::npos; }))
      << ReadTextFile(stage_.File("tollans.out"));
  ChildProcess relay;
  ASSERT_NO_FATAL_FAILURE(Start(&relay, "orlix", stage_.File("orlix.out")));

  // The queued MMS reaches the provider and leaves the queue.
  EXPECT_TRUE(WaitUntil(kWaitMs, [&] { return provider.Count() >= 1 && !fs::exists(data_ + "/VASPQ/00000001.INI"); }))
      << ReadTextFile(stage_.File("orlix.out")) << ReadTextFile(data_ + "/LOGS/EVENTLOG.LOG");
  EXPECT_NE(ReadTextFile(provider.Record(1)).find("+447700900789"), std::string::npos);
  EXPECT_TRUE(fs::exists(data_ + "/PRIVATE/VASPLOCK/provider.LCK")) << "the route's worker holds its lock";

  // An SMS through the SMS centre.
  int status = -1;
  const std::string answer =
      RunAndCapture({"curl", "-s", "http://127.0.0.1:" + std::to_string(webPort) + "/", "--data-urlencode",
                     "PhoneNumber=+4790000001", "--data-urlencode", "Text=Service road"},
                    &status);
  EXPECT_NE(answer.find("MessageID="), std::string::npos) << answer;
  EXPECT_TRUE(centre.WaitForEvent("submit_sm", kWaitMs, FieldIs("text", "Service road")))
      << centre.Transcript() << ReadTextFile(data_ + "/LOGS/EVENTLOG.LOG");

  relay.Signal(SIGTERM);
  ASSERT_TRUE(relay.Wait(kWaitMs, &status));
  EXPECT_EQ(status, 0) << ReadTextFile(stage_.File("orlix.out"));
  gateway.Signal(SIGTERM);
  ASSERT_TRUE(gateway.Wait(kWaitMs, &status));
  EXPECT_EQ(status, 0) << ReadTextFile(stage_.File("tollans.out"));

  EXPECT_EQ(Listing(program), installed) << "nothing is written beside the programs";
  const std::string events = ReadTextFile(data_ + "/LOGS/EVENTLOG.LOG");
  EXPECT_EQ(events.find(",Error,"), std::string::npos) << events;
  struct stat info {};
  ASSERT_EQ(stat((data_ + "/PRIVATE/VASPLOCK").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, uid_) << "made by the service's user";

  centre.Stop();
  provider.Stop();
}

}  // namespace
