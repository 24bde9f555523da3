// test-labels: e2e
// The durability bar of the SMPP road: the program is killed (SIGKILL) twice while it sends
// queued files, through the window and one at a time, and after the last start every
// message has reached the SMS centre, none lost and none sent twice beyond what was in
// flight at each kill, and every message's SMS centre id maps back to it for its receipt;
// what a killed writer leaves in the queue (a staging file, the lock of a segment group it
// finished) is gone after the restart, and a lock someone holds stays.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"

namespace {

constexpr size_t kFiles = 3000;

class SmppKillRestart : public ::testing::TestWithParam<unsigned>, public GatewayRun {
 protected:
  void TearDown() override { Finish(); }

  // The simulator's stats once `field` reached at least `least` (fails after a generous
  // limit: the count only measures progress, never speed).
  int64_t WaitForCount(const char* field, int64_t least) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    for (;;) {
      const auto stats = simulator_.Stats();
      if (!stats) {
        ADD_FAILURE() << "the simulator stopped answering" << Diagnostics();
        return -1;
      }
      const int64_t value = (*stats)[field].Int();
      if (value >= least) return value;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << field << " stayed at " << value << " of " << least << Diagnostics();
        return value;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void Kill() {
    gateway_.Signal(SIGKILL);
    int status = 0;
    gateway_.Wait(10000, &status);
    gatewayRunning_ = false;
  }
};

TEST_P(SmppKillRestart, TwoKillsUnderLoadLoseNothingAndRepeatOnlyWhatWasInFlight) {
  const unsigned window = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--fast"}));
  debugLog_ = false;
  ASSERT_NO_FATAL_FAILURE(WriteSettings({{"WindowSize", std::to_string(window)},
                                         {"TransmitterCount", "1"},
                                         {"ReceiverCount", "0"}}));
  std::error_code error;
  std::filesystem::create_directories(QueueFolder(), error);
  for (size_t i = 0; i < kFiles; ++i) {
    char name[32];
    char number[32];
    std::snprintf(name, sizeof(name), "KR%06zu.req", i);
    std::snprintf(number, sizeof(number), "1555%07zu", i);
    ASSERT_TRUE(WriteTextFile(QueueFolder() + name, std::string("[SMS]\r\nPhoneNumber=") + number +
                                                        "\r\nSender=12345\r\nReceiptRequested=Yes\r\nData=Kill " +
                                                        std::to_string(i) + "\r\n"));
  }

  ASSERT_NO_FATAL_FAILURE(StartGateway());
  ASSERT_GE(WaitForCount("submits", kFiles / 4), 0);
  Kill();
  // A writer killed in the middle of a long message leaves its staging file and the lock of
  // a group whose last segment it had sent; a group lock still held by its sender stays.
  const std::string staging = QueueFolder() + ".SAR-K1-7F-2-1.req.~tmp";
  const std::string finished = QueueFolder() + "SAR-K1-80.LCK";
  const std::string held = QueueFolder() + "SAR-K1-81.LCK";
  ASSERT_TRUE(WriteTextFile(staging, ""));
  ASSERT_TRUE(WriteTextFile(finished, "SMPP - 127.0.0.1"));
  SharedFile holding;
  ASSERT_EQ(HoldLockFile(held, &holding), FileStatus::kOk);
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  ASSERT_GE(WaitForCount("submits", kFiles / 2), 0);
  Kill();
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  ASSERT_GE(WaitForCount("recipients", kFiles), 0);
  EXPECT_TRUE(WaitUntil(30000, [&] {
    return !std::filesystem::exists(staging) && !std::filesystem::exists(finished);
  })) << "left after the restarts" << Diagnostics();
  EXPECT_TRUE(std::filesystem::exists(held));
  holding.Abandon();
  StopGateway();

  const auto stats = simulator_.Stats();
  ASSERT_TRUE(stats);
  EXPECT_EQ((*stats)["recipients"].Int(), static_cast<int64_t>(kFiles)) << Diagnostics();
  // A kill may leave what was in flight answered but not yet recorded: at most a full
  // window (an answered entry keeps its place until its file is done); one at a time, the
  // one file just answered. Those go again after the restart, and nothing else does.
  const int64_t inFlight = window != 0 ? window : 1;
  EXPECT_LE((*stats)["duplicates"].Int(), 2 * inFlight) << Diagnostics();
  EXPECT_TRUE(FilesUnder(QueueFolder(), {".req"}).empty()) << "every file sent and gone";

  // The SMS centre numbered its answers M1, M2, ...: every message has the id of at least
  // one of them recorded, also those whose files were finished just before a kill.
  ASSERT_EQ(::setenv("SARVO_DATA_DIR", data_.path().c_str(), 1), 0);
  ResetDataDirectoriesForTest();
  std::set<std::string> mapped;
  for (int64_t i = 1; i <= (*stats)["submits"].Int(); ++i) {
    char localId[kMessageIdFieldSize] = {};
    if (SMSCMessageIdGet(Connection().c_str(), ("M" + std::to_string(i)).c_str(), localId, nullptr,
                         nullptr, nullptr) != 0) {
      mapped.insert(localId);
    }
  }
  ::unsetenv("SARVO_DATA_DIR");
  ResetDataDirectoriesForTest();
  size_t unmapped = 0;
  for (size_t i = 0; i < kFiles; ++i) {
    char localId[32];
    std::snprintf(localId, sizeof(localId), "KR%06zu", i);
    if (mapped.count(localId) == 0) ++unmapped;
  }
  EXPECT_EQ(unmapped, 0u) << Diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Windows, SmppKillRestart, ::testing::Values(0u, 10u),
                         [](const auto& info) { return "Window" + std::to_string(info.param); });

}  // namespace
