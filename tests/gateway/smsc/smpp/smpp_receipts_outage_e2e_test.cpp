// test-labels: e2e
// The built tollans program with its stores on the test's PostgreSQL server, sending through
// a window to the SMS centre simulator, which sends a receipt for every message and every
// fifth one twice. Halfway the server is stopped, or frozen (it accepts and never answers),
// and later brought back: every receipt the centre sent is answered whatever the server does,
// and once it is back every message's receipt is mapped to it and processed exactly once
// (one SMS-IN line), the repeats dropped.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/clock_shift_file.h"
#include "tests/support/gateway_run.h"
#include "tests/support/postgres_server.h"

namespace {

constexpr size_t kHalf = 60;

enum class Outage { kStopped, kFrozen };

class SmppReceiptsOutage : public ::testing::TestWithParam<Outage>, public GatewayRun {
 protected:
  void TearDown() override {
    if (server_ != nullptr) server_->Restore();
    Finish();
  }

  void QueueHalf(size_t first) {
    for (size_t i = first; i < first + kHalf; ++i) {
      char number[32];
      std::snprintf(number, sizeof(number), "1555%07zu", i);
      QueueMessage(LocalId(i) + ".req", std::string("PhoneNumber=+") + number +
                                            "\r\nSender=12345\r\nReceiptRequested=Yes\r\nData=Outage " +
                                            std::to_string(i) + "\r\n");
    }
  }
  static std::string LocalId(size_t i) {
    char id[16];
    std::snprintf(id, sizeof(id), "RO%04zu", i);
    return id;
  }
  // The simulator's count of a field once it reached least (a generous limit: counts only
  // measure progress).
  bool WaitForStat(const char* field, int64_t least) {
    return WaitUntil(60000, [&] {
      const auto stats = simulator_.Stats();
      return stats && (*stats)[field].Int() >= least;
    });
  }
  // How many SMS-IN lines carry each message's receipt, mapped to its own id.
  std::vector<size_t> ReceiptLines() {
    const std::string lines = ReadLogs("SMSIN");
    std::vector<size_t> counts;
    for (size_t i = 0; i < 2 * kHalf; ++i) counts.push_back(CountLines(lines, "SMSCReceiptMsgId=" + LocalId(i) + ";"));
    return counts;
  }

  PostgresServer* server_ = nullptr;
};

TEST_P(SmppReceiptsOutage, EveryReceiptIsAnsweredAndProcessedOnce) {
  server_ = PostgresServer::Shared();
  if (server_ == nullptr) GTEST_SKIP() << "PostgreSQL could not start: " << PostgresServer::Why();
  const std::string database = server_->NewDatabase();
  ASSERT_FALSE(database.empty());
  ClockShiftFile shift(data_.File("clock-shift"));
  ASSERT_TRUE(shift.Valid());
  // Refused receipts come again, as SMS centres send them again.
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--receipts", "delivered", "--receipts-twice-every", "5",
                                          "--redeliver-ms", "500", "--quiet"}));
  ASSERT_NO_FATAL_FAILURE(WriteSettings({{"WindowSize", "10"}, {"CommandTimeout", "30"}},
                                        "[SQL]\r\nConnection=" + database + "\r\n"));
  QueueHalf(0);
  ASSERT_NO_FATAL_FAILURE(StartGateway({shift.Environment()}));
  ASSERT_TRUE(WaitForStat("delivers_answered", kHalf)) << Diagnostics();

  const bool frozen = GetParam() == Outage::kFrozen;
  ASSERT_TRUE(frozen ? server_->Freeze() : server_->Stop());
  QueueHalf(kHalf);
  // Every message goes and every receipt is answered while the server is away (a frozen one
  // holds the store's first call for its bounds, past ten seconds, before it counts as hung).
  const int64_t receipts = static_cast<int64_t>(2 * kHalf + 2 * kHalf / 5);
  ASSERT_TRUE(WaitForStat("submits_ok", 2 * kHalf)) << Diagnostics();
  ASSERT_TRUE(WaitForStat("delivers_sent", receipts)) << Diagnostics();
  ASSERT_TRUE(WaitForStat("delivers_answered", receipts)) << Diagnostics();
  ASSERT_TRUE(frozen ? server_->Thaw() : server_->Start());

  // The receipts that waited for the store look at it again within minutes of the program's
  // clock.
  bool processed = false;
  for (int minute = 0; minute < 12 && !processed; ++minute) {
    processed = WaitUntil(4000, [&] {
      for (size_t count : ReceiptLines()) {
        if (count == 0) return false;
      }
      return FilesUnder(InboundFolder(), {".rct"}).empty();
    });
    if (!processed) shift.AdvanceMs(60000);
  }
  ASSERT_TRUE(processed) << Diagnostics();
  const auto stats = simulator_.Stats();
  ASSERT_TRUE(stats);
  EXPECT_EQ((*stats)["delivers_answered"].Int(), (*stats)["delivers_sent"].Int());
  const std::vector<size_t> counts = ReceiptLines();
  for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], 1u) << LocalId(i);
}

INSTANTIATE_TEST_SUITE_P(Outages, SmppReceiptsOutage, ::testing::Values(Outage::kStopped, Outage::kFrozen),
                         [](const auto& info) { return info.param == Outage::kStopped ? "Stopped" : "Frozen"; });

}  // namespace
