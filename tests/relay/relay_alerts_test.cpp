// The relay's alerts: mail files and mail under the relay's name, once-a-day reports and the
// route error markers the status page shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/files/link_status.h"
#include "foundation/log/event_log.h"
#include "foundation/state/product_banner.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/relay_alerts.h"
#include "tests/support/scripted_smtp_peer.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class RelayAlerts : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEventSyslogForTest(false);
    Tollan("AlertEMailRecip=ops@example.test, noc@example.test\r\n");
    const std::string orlix = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(orlix, "[ORLIX]\r\n"));
    ORLIXIniSetFilename(orlix.c_str());
    clock_.SetLocal(2026, 3, 10, 12, 0, 0);
    InstallClock(&clock_);
  }
  void TearDown() override { InstallClock(nullptr); }

  void Tollan(const std::string& lines) {
    ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\n" + lines));
    IniDropCache(dir_.File("TOLLAN.INI"));
  }

  std::vector<std::string> MailFiles() {
    std::vector<std::string> files;
    const fs::path folder = fs::path(dir_.path()) / "ORLIXOUT";
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".RFC") files.push_back(ReadAll(entry.path()));
    }
    return files;
  }

  TempDir dir_;
  ManualClock clock_;
};

TEST_F(RelayAlerts, WithoutServerOneMailFilePerRecipient) {
  ReportEventToLog(kEventError, "Route Gold failed.");
  std::vector<std::string> files = MailFiles();
  ASSERT_EQ(files.size(), 2u);
  std::sort(files.begin(), files.end());
  EXPECT_NE(files[0].find("To: noc@example.test\r\nX-ORLIX-RCPT-TO: noc@example.test\r\n"), std::string::npos);
  EXPECT_NE(files[1].find("To: ops@example.test\r\n"), std::string::npos);
  EXPECT_NE(files[0].find("From: sarvosms@sarvosms\r\n"), std::string::npos);
  EXPECT_NE(files[0].find("Subject:  SarvoSMS Alert - ERROR\r\n\r\nRoute Gold failed.\r\n"), std::string::npos);

  // Information mail switched off: the event is logged, no mail.
  Tollan("AlertEMailRecip=ops@example.test\r\nAlertEMailSendInfo=No\r\n");
  ReportRouteRecovered("Gold");
  EXPECT_EQ(MailFiles().size(), 2u);
  Tollan("");
  ReportEventToLog(kEventError, "nobody hears this");
  EXPECT_EQ(MailFiles().size(), 2u);
}

TEST_F(RelayAlerts, OncePerDayPerMarker) {
  RelayReportEventOncePerDay("VASPIN-shop-QUOTA.ERR", kEventWarning, "Quota exceeded for shop");
  RelayReportEventOncePerDay("VASPIN-shop-QUOTA.ERR", kEventWarning, "Quota exceeded for shop");
  EXPECT_EQ(MailFiles().size(), 2u);  // one report, two recipients
  clock_.AdvanceMs(24 * 3600 * 1000LL);
  RelayReportEventOncePerDay("VASPIN-shop-QUOTA.ERR", kEventWarning, "Quota exceeded for shop");
  EXPECT_EQ(MailFiles().size(), 4u);
}

TEST_F(RelayAlerts, RouteMarkerHoldsTheLastErrorOnly) {
  SetRouteErrorMarker("Gold:1", "Connection refused by the VASP's server");
  const std::string path = BuildLinkStatusPath("ORLIXROUTE--Gold:1");
  EXPECT_EQ(fs::path(path).filename(), "ORLIXROUTE--Gold-1.ERR");
  EXPECT_EQ(ReadAll(path), "Connection refused by the VASP's server");
  SetRouteErrorMarker("Gold:1", "Timeout");
  EXPECT_EQ(ReadAll(path), "Timeout");
  EXPECT_FALSE(IsConnectionErrorFree("ORLIXROUTE--Gold:1"));
  SetRouteErrorMarker("Gold:1", "");
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(RelayAlerts, MailOverSmtpNamesTheRelay) {
  InstallClock(nullptr);  // the scripted server answers in real time
  SmtpPeerScript script;
  script.replies = {"250 hello", "250 sender ok", "250 rcpt ok", "250 rcpt ok", "354 go on", "250 queued",
                    "221 bye"};
  ScriptedSmtpPeer peer(script);
  ASSERT_NE(peer.Port(), 0);
  Tollan("AlertEMailRecip=ops@example.test,noc@example.test\r\nAlertEMailSMTPServer=127.0.0.1\r\n"
         "AlertEMailSMTPPort=" + std::to_string(peer.Port()) + "\r\nAlertEMailSender=relay@example.test\r\n");
  ReportRouteInitError("Gold", "no answer");
  ASSERT_TRUE(peer.WaitDone(10000));
  const std::vector<std::string> lines = peer.Lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0].rfind("HELO ", 0), 0u);
  EXPECT_EQ(lines[1], "MAIL FROM:<relay@example.test>");
  EXPECT_EQ(lines[2], "RCPT TO:<ops@example.test>");
  EXPECT_EQ(lines[3], "RCPT TO:<noc@example.test>");
  const std::string data = peer.Data();
  EXPECT_NE(data.find(std::string("X-Mailer: ") + kRelayBanner + "\r\n"), std::string::npos);
  EXPECT_NE(data.find("To: ops@example.test, noc@example.test\r\n"), std::string::npos);
  EXPECT_NE(data.find("Error initializing ORLIX Route 'Gold'.  no answer\r\n"), std::string::npos);
  EXPECT_TRUE(MailFiles().empty());
}

}  // namespace
