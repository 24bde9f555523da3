// test-labels: stress
// Full-size runs of the receive side (bench/run, not CI; the CI versions are the blocked-centre
// and store-outage end-to-end tests of this folder), each printing its figures:
// - a single-threaded SMS centre with 4 KB socket buffers that writes 20,000 receipts with
//   blocking writes, reading only between its writes: every one answered, and how long after
//   its last write the last answer came;
// - the same centre stopping its reading for 30 s after 10,000: every one answered, and how
//   long after it read again;
// - 20,000 messages with receipts through a window, every fifth receipt sent twice, the store
//   server stopped for 30 s, and in another run frozen for 30 s, halfway: every receipt
//   answered, each message's receipt processed once.
// SARVO_RECEIPT_STRESS_SCALE (a percentage, default 100) shrinks the counts and waits for a
// quicker look.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "tests/support/clock_shift_file.h"
#include "tests/support/flooding_smsc.h"
#include "tests/support/gateway_run.h"
#include "tests/support/postgres_server.h"

namespace {

size_t Scaled(size_t full) {
  const char* text = std::getenv("SARVO_RECEIPT_STRESS_SCALE");
  const int percent = text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 100;
  return std::max<size_t>(1, full * static_cast<size_t>(percent) / 100);
}

class SmppReceiptsStress : public ::testing::Test, public GatewayRun {
 protected:
  void TearDown() override {
    if (server_ != nullptr) server_->Restore();
    Finish();
  }

  // The flooding centre's run against the program with a window; false when not every
  // receipt was answered within the limit.
  FloodReport Flood(const FloodPlan& plan) {
    FloodingSmsc centre(plan);
    port_ = centre.port();
    debugLog_ = false;
    WriteSettings({{"WindowSize", "10"}, {"CommandTimeout", "60"}}, "EnableReceiptProcessing=No\r\n");
    StartGateway();
    EXPECT_TRUE(centre.WaitAllAnswered(600000)) << Diagnostics();
    const FloodReport report = centre.Report();
    StopGateway();
    EXPECT_EQ(report.answeredOk, plan.receipts);
    EXPECT_FALSE(report.writeFailed);
    EXPECT_EQ(FilesUnder(InboundFolder(), {".rct"}).size(), plan.receipts);
    std::printf("receipts %zu written %zu answered %zu (ok %zu); last write at %lld ms, resumed at %lld ms, "
                "last answer at %lld ms\n",
                plan.receipts, report.written, report.answered, report.answeredOk,
                static_cast<long long>(report.lastWriteMs), static_cast<long long>(report.resumedMs),
                static_cast<long long>(report.lastAnswerMs));
    return report;
  }

  static std::string OutageId(size_t i) {
    char id[16];
    std::snprintf(id, sizeof(id), "RS%06zu", i);
    return id;
  }

  void Outage(bool frozen) {
    server_ = PostgresServer::Shared();
    if (server_ == nullptr) GTEST_SKIP() << "PostgreSQL could not start: " << PostgresServer::Why();
    const std::string database = server_->NewDatabase();
    ASSERT_FALSE(database.empty());
    ClockShiftFile shift(data_.File("clock-shift"));
    const size_t messages = Scaled(20000);
    const int outageSeconds = static_cast<int>(Scaled(30));
    ASSERT_NO_FATAL_FAILURE(StartSimulator({"--receipts", "delivered", "--receipts-twice-every", "5",
                                            "--redeliver-ms", "1000", "--quiet"}));
    debugLog_ = false;
    ASSERT_NO_FATAL_FAILURE(WriteSettings({{"WindowSize", "10"}, {"CommandTimeout", "60"}},
                                          "[SQL]\r\nConnection=" + database + "\r\n"));
    const auto queue = [&](size_t first, size_t count) {
      for (size_t i = first; i < first + count; ++i) {
        char number[32];
        std::snprintf(number, sizeof(number), "1555%07zu", i);
        QueueMessage(OutageId(i) + ".req", std::string("PhoneNumber=+") + number +
                                               "\r\nSender=12345\r\nReceiptRequested=Yes\r\nData=Stress\r\n");
      }
    };
    const auto stat = [&](const char* field) {
      const auto stats = simulator_.Stats();
      return stats ? (*stats)[field].Int() : -1;
    };
    queue(0, messages);
    ASSERT_NO_FATAL_FAILURE(StartGateway({shift.Environment()}));
    ASSERT_TRUE(WaitUntil(600000, [&] { return stat("submits_ok") >= static_cast<int64_t>(messages / 2); }));
    ASSERT_TRUE(frozen ? server_->Freeze() : server_->Stop());
    const auto away = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(outageSeconds));
    ASSERT_TRUE(frozen ? server_->Thaw() : server_->Start());
    const auto back = std::chrono::steady_clock::now();
    const int64_t receipts = static_cast<int64_t>(messages + messages / 5);
    ASSERT_TRUE(WaitUntil(600000, [&] {
      return stat("delivers_sent") >= receipts && stat("delivers_answered") >= stat("delivers_sent");
    })) << Diagnostics();
    const double answeredAfter =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
    const std::string prefix = "SMSCReceiptMsgId=";
    const auto processedAll = [&] {
      const std::string lines = ReadLogs("SMSIN");
      return CountLines(lines, prefix) >= messages && FilesUnder(InboundFolder(), {".rct"}).empty();
    };
    for (int minute = 0; minute < 30 && !processedAll(); ++minute) {
      if (!WaitUntil(20000, processedAll)) shift.AdvanceMs(60000);
    }
    // Each message's receipt lines, the log read once.
    std::map<std::string, size_t> perId;
    for (const std::string& line : SplitLines(ReadLogs("SMSIN"))) {
      const size_t at = line.find(prefix);
      if (at == std::string::npos) continue;
      const size_t start = at + prefix.size();
      ++perId[line.substr(start, line.find(';', start) - start)];
    }
    size_t once = 0;
    size_t twice = 0;
    for (size_t i = 0; i < messages; ++i) {
      const size_t count = perId[OutageId(i)];
      once += count == 1 ? 1 : 0;
      twice += count > 1 ? 1 : 0;
    }
    std::printf("%s %d s: %zu messages, %lld deliver_sm, %lld answered; all answered %.1f s after the server's return "
                "(%.1f s after it went); receipts processed once %zu, more than once %zu\n",
                frozen ? "frozen" : "stopped", outageSeconds, messages, static_cast<long long>(stat("delivers_sent")),
                static_cast<long long>(stat("delivers_answered")), answeredAfter,
                std::chrono::duration<double>(back - away).count(), once, twice);
    EXPECT_EQ(once, messages);
    EXPECT_EQ(twice, 0u);
  }

  PostgresServer* server_ = nullptr;
};

TEST_F(SmppReceiptsStress, BlockingCentreWithSmallBuffersHasEveryReceiptAnswered) {
  FloodPlan plan;
  plan.receipts = Scaled(20000);
  plan.pauseAfter = SIZE_MAX;
  Flood(plan);
}

TEST_F(SmppReceiptsStress, CentreThatStopsReadingForThirtySecondsHasEveryReceiptAnswered) {
  FloodPlan plan;
  plan.receipts = Scaled(20000);
  plan.pauseAfter = plan.receipts / 2;
  plan.pauseMs = static_cast<int>(Scaled(30000));
  Flood(plan);
}

TEST_F(SmppReceiptsStress, StoreServerStoppedThirtySeconds) { Outage(false); }
TEST_F(SmppReceiptsStress, StoreServerFrozenThirtySeconds) { Outage(true); }

}  // namespace
