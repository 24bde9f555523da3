/*
 * Drives the queue scan over a temporary data folder and checks the alerts it raises, the counts
 * and flag it leaves in g_Gateway, and the id seed it saves. Fill plants small message files,
 * ScanQueueAlertsOnce runs one scan, and Record, installed as the alert sink, collects the alerts
 * in g_alerts. Time comes from a manual clock, so an hour passes by advancing it. g_Gateway and
 * g_alerts outlive each test, which is why the fixture or the test itself sets them to a known
 * state first.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/log/event_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/upkeep/housekeeping.h"
#include "foundation/base/thread_table.h"
#include "foundation/files/unique_files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "platform/thread/thread.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct Alert {
  int kind;
  std::string text;
};
std::vector<Alert> g_alerts;

void Record(int kind, const char* text) { g_alerts.push_back({kind, text}); }

class ScanAlerts : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SARVO_DATA_DIR", data_.path().c_str(), 1);
    ResetDataDirectoriesForTest();
    clock_.SetLocal(2026, 6, 1, 12, 0, 0);
    InstallClock(&clock_);
    const std::string ini = data_.File("TOLLAN.INI");
    // The tests' numbers hang on this limit: 1001 files are above it, 1000 are not.
    WriteTextFile(ini, "[TOLLAN]\r\nAlertEMailQueueSize=1000\r\n");
    SMSIniSetFilename(ini.c_str());
    g_Gateway.orlixIniPath = data_.File("ORLIX.INI");
    WriteTextFile(g_Gateway.orlixIniPath, "[ORLIX]\r\n");
    ORLIXIniSetFilename(g_Gateway.orlixIniPath.c_str());
    g_alerts.clear();
    ResetQueueAlertsForTest();
    SetQueueAlertSinkForTest(Record);
  }
  void TearDown() override {
    SetQueueAlertSinkForTest(nullptr);
    InstallClock(nullptr);
    g_Gateway.stopFlag = 0;  // a test that stopped its thread: a raised flag ends scans early
  }

  // Writes one file for each number from "from" up to but not including "to", so 0 and 600 give
  // 600 files. A repeated name in the same folder is the same file, so ranges must not overlap
  // there if the counts are to add up.
  void Fill(const std::string& folder, const char* extension, int from, int to) {
    fs::create_directories(data_.File(folder));
    for (int i = from; i < to; ++i) {
      WriteTextFile(data_.File(folder + "/" + std::to_string(i) + extension), "x");
    }
  }

  TempDir data_;
  ManualClock clock_;
};

TEST_F(ScanAlerts, OneAlertAnHourWhileAboveThenOneResolved) {
  // 600 files in Q itself plus 401 one folder down make 1001, one over the limit; the two
  // spellings of the extension both count.
  Fill("Q", ".req", 0, 600);
  Fill("Q/RT_-_SMPP - a-1_-_", ".REQ", 600, 1001);
  Fill("Q/RT_-_SMPP - a-1_-_/deeper", ".REQ", 0, 50);  // not counted: two levels down
  ScanQueueAlertsOnce();
  EXPECT_EQ(g_Gateway.outboundSmsQueueCount.load(), 1001u);
  ASSERT_EQ(g_alerts.size(), 1u);
  EXPECT_EQ(g_alerts[0].kind, kEventWarning);
  EXPECT_EQ(g_alerts[0].text, "Message Queue Size Alert:  1001 messages are in the outbound SMS queue");

  // One second short of an hour, so the scan stays silent; the next 2 seconds bring it to 3601 and
  // the alert repeats.
  clock_.AdvanceMs(3599 * 1000);
  ScanQueueAlertsOnce();
  EXPECT_EQ(g_alerts.size(), 1u);
  clock_.AdvanceMs(2000);
  ScanQueueAlertsOnce();
  EXPECT_EQ(g_alerts.size(), 2u);

  // Leaves exactly 1000, which no longer exceeds the limit; the scan after the resolved message
  // adds nothing.
  fs::remove(data_.File("Q/0.req"));
  ScanQueueAlertsOnce();
  ASSERT_EQ(g_alerts.size(), 3u);
  EXPECT_EQ(g_alerts[2].kind, kEventInformation);
  EXPECT_EQ(g_alerts[2].text,
            "Resolved:  Message Queue Size no longer exceeds threshold (1000 messages in outbound "
            "SMS queue)");
  ScanQueueAlertsOnce();
  EXPECT_EQ(g_alerts.size(), 3u);
}

TEST_F(ScanAlerts, VaspQueueAlertsOnItsOwn) {
  Fill("VASPQ/vasp1", ".mms", 0, 1001);
  ScanQueueAlertsOnce();
  EXPECT_EQ(g_Gateway.outboundMmsQueueCount.load(), 1001u);
  ASSERT_EQ(g_alerts.size(), 1u);
  EXPECT_EQ(g_alerts[0].text, "Message Queue Size Alert:  1001 messages are in the outbound MMS queue");
}

TEST_F(ScanAlerts, IpNotifySectionSetsTheRelayFlag) {
  g_Gateway.relayNotifiesOverIP = false;
  ScanQueueAlertsOnce();
  EXPECT_FALSE(g_Gateway.relayNotifiesOverIP.load());
  // The second scan must pick up the changed file by itself, since its name is not set again.
  WriteTextFile(g_Gateway.orlixIniPath, "[ORLIX]\r\n[IPNotify]\r\n+4477*=10.0.0.1\r\n");
  ScanQueueAlertsOnce();
  EXPECT_TRUE(g_Gateway.relayNotifiesOverIP.load());
}

TEST_F(ScanAlerts, UniqueIdSeedIsSavedAfterEachCycle) {
  ResetUniqueIdStateForTest();
  // The first number stores a reserve ahead of the counter; a cycle stores the counter.
  const uint32_t id = GetNextUniqueId();
  const std::string seed = data_.File("PRIVATE/UID.DAT");
  // The four bytes of the id, lowest first: 0x01020304 would be stored as 04 03 02 01.
  const std::string exact{static_cast<char>(id), static_cast<char>(id >> 8),
                          static_cast<char>(id >> 16), static_cast<char>(id >> 24)};
  // The file must differ now, or finding the exact bytes later would not prove that a cycle wrote
  // them.
  ASSERT_NE(ReadTextFile(seed), exact);
  g_Gateway.stopFlag = 0;
  BeginThread(ThreadScanAlerts, nullptr);
  ASSERT_TRUE([&] {
    // Each round moves the manual clock by a second and sleeps 2 ms of real time to let the thread
    // run.
    for (int i = 0; i < 2000; ++i) {
      if (ReadTextFile(seed) == exact) return true;
      clock_.AdvanceMs(1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }());
  SetShutdownFlag();
  // The worker has to be gone before the fixture takes away the clock and the folder.
  for (int i = 0; i < 2000 && GetRunningWorkerCount() > 0; ++i) {
    clock_.AdvanceMs(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(GetRunningWorkerCount(), 0);
}

}  // namespace
