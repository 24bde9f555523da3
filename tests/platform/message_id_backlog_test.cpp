// Message-identifier records the store cannot take (its server stopped): kept, found by the
// receipts that need them, written when the server answers again, and saved in the private
// folder at shutdown to be written after the next start.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/quillon/dated_database.h"
#include "platform/quillon/message_id_backlog.h"
#include "platform/quillon/message_id_store.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/postgres_server.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* kBacklogConnection = "SMPP - 127.0.0.1-2775";

std::string BacklogStoreServerRow() {
  std::vector<char> buffer(1024, '\0');
  SMSIniGetProfileString("SQL", "Connection", "", buffer.data(), static_cast<unsigned>(buffer.size()));
  return buffer.data();
}

class MessageIdBacklog : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = PostgresServer::Shared();
    if (server_ == nullptr) GTEST_SKIP() << "PostgreSQL could not start: " << PostgresServer::Why();
    const std::string connection = server_->NewDatabase();
    ASSERT_FALSE(connection.empty());
    clock_.SetLocal(2026, 3, 14, 10, 30, 0);
    InstallClock(&clock_);
    setenv("SARVO_DATA_DIR", data_.path().c_str(), 1);
    setenv("SARVO_PRIVATE_DIR", private_.path().c_str(), 1);
    ResetDataDirectoriesForTest();
    ASSERT_TRUE(WriteTextFile(data_.File("TOLLAN.INI"),
                              "[TOLLAN]\r\n[SQL]\r\nConnection=" + connection + "\r\n"));
    SMSIniSetFilename(data_.File("TOLLAN.INI").c_str());
    SetStoreServerSource(BacklogStoreServerRow);
    ResetKeptMessageIdsForTest();
  }
  void TearDown() override {
    if (server_ != nullptr) server_->Start();
    ResetKeptMessageIdsForTest();
    SetStoreServerSource(nullptr);
    CloseMessageIdStores();
    unsetenv("SARVO_PRIVATE_DIR");
    ResetDataDirectoriesForTest();
    InstallClock(nullptr);
  }

  static std::vector<MessageIdRecord> Records(const std::string& prefix, int count) {
    std::vector<MessageIdRecord> records;
    for (int i = 1; i <= count; ++i) {
      MessageIdRecord& record = records.emplace_back();
      record.key = prefix + std::to_string(i);
      record.localId = "MSG" + std::to_string(i);
      record.account = "carol";
      record.sender = "1234";
      record.recipient = "+447700900" + std::to_string(100 + i);
    }
    return records;
  }

  // The local id the store gives for key ("" when not found).
  static std::string LocalIdOf(const std::string& key) {
    char localId[kMessageIdFieldSize] = "";
    if (SMSCMessageIdGet2(kBacklogConnection, key.c_str(), localId, nullptr, nullptr, nullptr,
                          nullptr) == 0) {
      return "";
    }
    return localId;
  }

  PostgresServer* server_ = nullptr;
  TempDir data_;
  TempDir private_;
  ManualClock clock_;
};

// The server stops while a window's answers are recorded: the add still succeeds, the
// receipts of those messages map at once from what is kept, later adds wait behind them
// (the last add of a key wins), and all is on the server once it answers again.
TEST_F(MessageIdBacklog, IdsAddedWhileTheServerIsDownAreKeptFoundAndWrittenOnItsReturn) {
  ASSERT_TRUE(AddMessageIds(kBacklogConnection, Records("BEFORE-", 2)));
  ASSERT_TRUE(server_->Stop());

  EXPECT_TRUE(AddMessageIds(kBacklogConnection, Records("DURING-", 40)));
  EXPECT_TRUE(MessageIdsWaiting());
  std::vector<MessageIdRecord> again = Records("DURING-", 1);
  again[0].localId = "MSG1-AGAIN";
  EXPECT_TRUE(AddMessageIds(kBacklogConnection, again));
  EXPECT_EQ(LocalIdOf("DURING-7"), "MSG7");
  EXPECT_EQ(LocalIdOf("DURING-1"), "MSG1-AGAIN");
  EXPECT_FALSE(WriteKeptMessageIds());

  ASSERT_TRUE(server_->Start());
  // A failed write is tried again a second later (program clock).
  EXPECT_FALSE(WriteKeptMessageIds());
  clock_.AdvanceMs(1000);
  EXPECT_TRUE(WriteKeptMessageIds());
  EXPECT_FALSE(MessageIdsWaiting());

  // What the store holds now, with nothing kept in memory any more.
  ResetKeptMessageIdsForTest();
  EXPECT_EQ(LocalIdOf("BEFORE-2"), "MSG2");
  for (int i = 2; i <= 40; ++i) EXPECT_EQ(LocalIdOf("DURING-" + std::to_string(i)), "MSG" + std::to_string(i));
  EXPECT_EQ(LocalIdOf("DURING-1"), "MSG1-AGAIN");
}

// A gateway stopped during the outage saves what it kept in its private folder; after the
// next start that file is written as soon as the server answers, and then removed.
TEST_F(MessageIdBacklog, IdsKeptAtShutdownAreWrittenAfterTheNextStart) {
  ASSERT_TRUE(server_->Stop());
  ASSERT_TRUE(AddMessageIds(kBacklogConnection, Records("SAVED-", 25)));
  SaveKeptMessageIds();
  const std::string file = private_.File("KEPTIDS.DAT");
  ASSERT_TRUE(std::filesystem::exists(file));

  ResetKeptMessageIdsForTest();  // as a new process finds it
  EXPECT_TRUE(MessageIdsWaiting());
  ASSERT_TRUE(server_->Start());
  EXPECT_TRUE(WriteKeptMessageIds());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(MessageIdsWaiting());
  for (int i = 1; i <= 25; ++i) EXPECT_EQ(LocalIdOf("SAVED-" + std::to_string(i)), "MSG" + std::to_string(i));
}

}  // namespace
