// test-labels: peers
// The push proxy client against Debian's kannel: bearerbox with wapbox's push proxy gateway
// and kannel's fake SMS centre. A queued MMS notification leaves the relay's queue over PAP,
// kannel accepts it, and the SMS centre receives it as a WAP push SMS carrying the body.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/base/settings_source.h"
#include "foundation/mms/push_routes.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/notify/pap_push_client.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/child_process.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* kBearerbox = "/usr/sbin/bearerbox";
constexpr const char* kWapbox = "/usr/sbin/wapbox";
constexpr const char* kFakeSmsc = "/usr/lib/kannel/test/fakesmsc";
constexpr int kReadyLimitMs = 20000;

// bearerbox, wapbox with its PPG, and fakesmsc as the SMS centre, in the test's folder.
class KannelPpg {
 public:
  explicit KannelPpg(std::string folder) : folder_(std::move(folder)) {}
  ~KannelPpg() {
    StopPeerProcess(&smsc_);
    StopPeerProcess(&wapbox_);
    StopPeerProcess(&bearerbox_);
  }

  bool Start(std::string* error) {
    for (const char* program : {kBearerbox, kWapbox, kFakeSmsc}) {
      if (access(program, X_OK) != 0) {
        *error = std::string(program) + " is missing: run scripts/setup (packages kannel, kannel-extras)";
        return false;
      }
    }
    std::filesystem::create_directories(folder_ + "/spool");
    unsigned short ports[5];
    for (unsigned i = 0; i < 5; ++i) {
      bool taken;
      do {
        ports[i] = FindFreePort();
        taken = false;
        for (unsigned j = 0; j < i; ++j) taken = taken || ports[j] == ports[i];
      } while (taken);
    }
    const unsigned short admin = ports[0], wapboxPort = ports[1], smsboxPort = ports[2], smscPort = ports[3];
    ppgPort_ = ports[4];
    std::ostringstream text;
    text << "group = core\nadmin-port = " << admin << "\nadmin-interface = 127.0.0.1\nadmin-password = test\n"
         << "wapbox-port = " << wapboxPort << "\nsmsbox-port = " << smsboxPort << "\nsmsbox-interface = 127.0.0.1\n"
         << "box-allow-ip = 127.0.0.1\nlog-file = \"" << folder_ << "/bearerbox.log\"\nlog-level = 0\n"
         << "store-type = spool\nstore-location = \"" << folder_ << "/spool\"\n\n"
         << "group = smsc\nsmsc = fake\nsmsc-id = fake\nport = " << smscPort << "\nconnect-allow-ip = 127.0.0.1\n\n"
         << "group = smsbox\nbearerbox-host = 127.0.0.1\n\n"
         << "group = wapbox\nbearerbox-host = 127.0.0.1\nlog-file = \"" << folder_ << "/wapbox.log\"\n"
         << "log-level = 0\nsyslog-level = none\n\n"
         << "group = ppg\nppg-url = /wappush\nppg-port = " << ppgPort_ << "\nconcurrent-pushes = 10\nusers = 10\n"
         << "trusted-pi = true\nppg-allow-ip = 127.0.0.1\nservice-name = ppg\n";
    const std::string configuration = folder_ + "/kannel.conf";
    if (!WriteTextFile(configuration, text.str())) {
      *error = "cannot write " + configuration;
      return false;
    }
    if (!bearerbox_.Start(kBearerbox, {"-v", "4", configuration}, {}, folder_ + "/bearerbox.out") ||
        !WaitUntil(kReadyLimitMs, [&] { return !bearerbox_.Running() || LoopbackPortAccepts(admin); }) ||
        !bearerbox_.Running()) {
      *error = "bearerbox did not start: " + ReadTextFile(folder_ + "/bearerbox.out");
      return false;
    }
    if (!wapbox_.Start(kWapbox, {"-v", "4", configuration}, {}, folder_ + "/wapbox.out") ||
        !WaitUntil(kReadyLimitMs, [&] { return !wapbox_.Running() || LoopbackPortAccepts(ppgPort_); }) ||
        !wapbox_.Running()) {
      *error = "wapbox did not start: " + ReadTextFile(folder_ + "/wapbox.out");
      return false;
    }
    // One mobile-originated message at start, then an hour's pause: the centre stays connected.
    if (!smsc_.Start(kFakeSmsc, {"-H", "127.0.0.1", "-r", std::to_string(smscPort), "-i", "3600", "-m", "1",
                                 "100 200 text hello"},
                     {}, folder_ + "/fakesmsc.out") ||
        !WaitUntil(kReadyLimitMs, [&] { return SmscOutput().find("sent message 1") != std::string::npos; })) {
      *error = "fakesmsc did not connect: " + SmscOutput();
      return false;
    }
    return true;
  }

  unsigned short ppgPort() const { return ppgPort_; }
  std::string SmscOutput() const { return ReadTextFile(folder_ + "/fakesmsc.out"); }
  std::string Logs() const {
    return ReadTextFile(folder_ + "/bearerbox.log") + ReadTextFile(folder_ + "/wapbox.log") + SmscOutput();
  }

 private:
  std::string folder_;
  ChildProcess bearerbox_;
  ChildProcess wapbox_;
  ChildProcess smsc_;
  unsigned short ppgPort_ = 0;
};

TEST(RelayPapClientPeers, KannelAcceptsTheQueuedPushAndSendsItAsWapPushSms) {
  TempDir dir;
  ASSERT_TRUE(UseDataFolder(dir));
  std::filesystem::create_directories(dir.path() + "/kannel");
  KannelPpg kannel(dir.path() + "/kannel");
  std::string error;
  ASSERT_TRUE(kannel.Start(&error)) << error;

  const std::string ini = dir.File("ORLIX.INI");
  ASSERT_TRUE(WriteTextFile(ini, "[ORLIX]\r\nHostName=mms.example\r\n[WAPPPG]\r\nURL=http://127.0.0.1:" +
                                     std::to_string(kannel.ppgPort()) +
                                     "/wappush\r\nUser=pusher\r\nPassword=s3cret\r\nPushAddressDomain=ppg.example\r\n"));
  IniDropCache(ini);
  ORLIXIniSetFilename(ini.c_str());
  PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));

  // An m-notification-ind body behind a push PDU's headers, queued as the delivery stage does.
  std::string path;
  ASSERT_TRUE(WritePpgQueueFile("+447700900123", "application/vnd.wap.mms-message", "0106" "01" "BE" "8C82986162",
                                &path, "x-wap-application:mms.ua"));
  ProcessPpgQueueOnce();
  EXPECT_FALSE(std::filesystem::exists(path)) << kannel.Logs();

  // The centre receives a binary SMS to the phone with the WAP push port header; its data
  // ends with the body the relay queued.
  ASSERT_TRUE(WaitUntil(kReadyLimitMs, [&] { return kannel.SmscOutput().find("Got message") != std::string::npos; }))
      << kannel.Logs();
  const std::string received = kannel.SmscOutput().substr(kannel.SmscOutput().find("Got message"));
  EXPECT_NE(received.find("+447700900123 udh %06%05%04%0B%84%23%F0 data"), std::string::npos) << received;
  EXPECT_NE(received.find("application%2Fvnd.wap.mms-message"), std::string::npos) << received;
  EXPECT_NE(received.find("%8C%82%98ab>"), std::string::npos) << received;
  PublishRelayOptions(nullptr);
}

}  // namespace
