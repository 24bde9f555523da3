// Message-identifier records the store cannot take (its server stopped): kept, found by the
// receipts that need them, written when the server answers again, beyond the memory's bound
// and at shutdown in a file of the private folder, which two processes may share; records
// written ahead into a thread's journal outlive a kill of their writer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/quillon/dated_database.h"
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
    ProgramMessageIdBacklog().ResetForTest();
  }
  void TearDown() override {
    if (server_ != nullptr) server_->Start();
    ProgramMessageIdBacklog().ResetForTest();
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
  EXPECT_TRUE(ProgramMessageIdBacklog().Waiting());
  std::vector<MessageIdRecord> again = Records("DURING-", 1);
  again[0].localId = "MSG1-AGAIN";
  EXPECT_TRUE(AddMessageIds(kBacklogConnection, again));
  EXPECT_EQ(LocalIdOf("DURING-7"), "MSG7");
  EXPECT_EQ(LocalIdOf("DURING-1"), "MSG1-AGAIN");
  EXPECT_FALSE(ProgramMessageIdBacklog().WriteKept());

  ASSERT_TRUE(server_->Start());
  // A failed write is tried again a second later (program clock).
  EXPECT_FALSE(ProgramMessageIdBacklog().WriteKept());
  clock_.AdvanceMs(1000);
  EXPECT_TRUE(ProgramMessageIdBacklog().WriteKept());
  EXPECT_FALSE(ProgramMessageIdBacklog().Waiting());

  // What the store holds now, with nothing kept in memory any more.
  ProgramMessageIdBacklog().ResetForTest();
  EXPECT_EQ(LocalIdOf("BEFORE-2"), "MSG2");
  for (int i = 2; i <= 40; ++i) EXPECT_EQ(LocalIdOf("DURING-" + std::to_string(i)), "MSG" + std::to_string(i));
  EXPECT_EQ(LocalIdOf("DURING-1"), "MSG1-AGAIN");
}

// A gateway stopped during the outage saves what it kept in its private folder; after the
// next start that file is written as soon as the server answers, and then removed.
TEST_F(MessageIdBacklog, IdsKeptAtShutdownAreWrittenAfterTheNextStart) {
  ASSERT_TRUE(server_->Stop());
  ASSERT_TRUE(AddMessageIds(kBacklogConnection, Records("SAVED-", 25)));
  ProgramMessageIdBacklog().Save();
  const std::string file = private_.File("KEPTIDS.DAT");
  ASSERT_TRUE(std::filesystem::exists(file));

  ProgramMessageIdBacklog().ResetForTest();  // as a new process finds it
  EXPECT_TRUE(ProgramMessageIdBacklog().Waiting());
  ASSERT_TRUE(server_->Start());
  EXPECT_TRUE(ProgramMessageIdBacklog().WriteKept());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(ProgramMessageIdBacklog().Waiting());
  for (int i = 1; i <= 25; ++i) EXPECT_EQ(LocalIdOf("SAVED-" + std::to_string(i)), "MSG" + std::to_string(i));
}

// Beyond the memory's bound the records wait in the file, in order: a key added again once
// the file holds records is answered from neither (the receipt waits for it) rather than
// from its older record in memory, and the last add wins when all is written.
TEST_F(MessageIdBacklog, RecordsBeyondTheMemoryBoundWaitInTheFileAndKeepTheirOrder) {
  ::MessageIdBacklog backlog("SMALL.DAT", PrivateDataDirectory, 10);
  const std::string folder = DatedStoreFolder(MessageIdTrackingDirectory(), "", kBacklogConnection);
  ASSERT_TRUE(server_->Stop());
  backlog.Add(folder, Records("K-", 25));
  std::vector<MessageIdRecord> again = Records("K-", 3);
  again.erase(again.begin(), again.begin() + 2);
  again[0].localId = "MSG3-AGAIN";
  backlog.Add(folder, again);
  EXPECT_TRUE(std::filesystem::exists(private_.File("SMALL.DAT")));
  MessageIdRecord found;
  EXPECT_TRUE(backlog.Find(folder, "K-7", &found));
  EXPECT_EQ(found.localId, "MSG7");
  EXPECT_FALSE(backlog.Find(folder, "K-3", &found)) << found.localId;
  EXPECT_FALSE(backlog.Find(folder, "K-20", &found));  // in the file
  EXPECT_FALSE(backlog.WriteKept());

  ASSERT_TRUE(server_->Start());
  clock_.AdvanceMs(1000);
  EXPECT_TRUE(backlog.WriteKept());
  EXPECT_FALSE(backlog.Waiting());
  EXPECT_FALSE(std::filesystem::exists(private_.File("SMALL.DAT")));
  for (int i = 1; i <= 25; ++i) {
    EXPECT_EQ(LocalIdOf("K-" + std::to_string(i)), i == 3 ? "MSG3-AGAIN" : "MSG" + std::to_string(i));
  }
}

// Two processes of one machine naming one file (both programs load the SQL bridge) while the
// server is down: one keeps records into it while the other, again and again, takes records
// off its front and saves them back (a start and a stop); no record is lost between a
// rewrite of the file and an append to it.
TEST_F(MessageIdBacklog, TwoBacklogsOnOneFileLoseNothing) {
  const std::string folder = DatedStoreFolder(MessageIdTrackingDirectory(), "", kBacklogConnection);
  ASSERT_TRUE(server_->Stop());
  constexpr int kRecords = 3000;
  ::MessageIdBacklog keeper("SHARED.DAT", PrivateDataDirectory, 5);
  std::atomic<bool> kept{false};
  std::thread churning([&] {
    while (!kept.load()) {
      ::MessageIdBacklog other("SHARED.DAT", PrivateDataDirectory, 5);
      other.WriteKept();
      other.Save();
    }
  });
  for (const MessageIdRecord& record : Records("S-", kRecords)) keeper.Keep(folder, {&record, 1});
  kept = true;
  churning.join();
  keeper.Save();

  ASSERT_TRUE(server_->Start());
  ::MessageIdBacklog restarted("SHARED.DAT", PrivateDataDirectory, 1000);
  EXPECT_TRUE(restarted.WriteKept());
  int missing = 0;
  for (int i = 1; i <= kRecords; ++i) {
    if (LocalIdOf("S-" + std::to_string(i)) != "MSG" + std::to_string(i)) ++missing;
  }
  EXPECT_EQ(missing, 0);
}

// A writer journals a batch, finishes its messages and is killed before the store has the
// ids: the next start takes its journal in and writes them. A journal whose writer lives is
// left alone, and emptied once its batch is stored.
TEST_F(MessageIdBacklog, JournaledIdsOutliveAKilledWriter) {
  const std::string folder = DatedStoreFolder(MessageIdTrackingDirectory(), "", kBacklogConnection);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::MessageIdBacklog backlog("AHEAD.DAT", PrivateDataDirectory);
    _exit(backlog.Journal(folder, Records("J-", 30)) ? 0 : 1);  // killed: nothing after it runs
  }
  int status = -1;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto journals = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(private_.path())) {
      if (entry.path().extension() == ".JNL") names.push_back(entry.path().filename());
    }
    return names;
  };
  ASSERT_EQ(journals().size(), 1u);
  EXPECT_EQ(LocalIdOf("J-1"), "");

  ::MessageIdBacklog restarted("AHEAD.DAT", PrivateDataDirectory);
  EXPECT_TRUE(restarted.Waiting());
  EXPECT_TRUE(journals().empty());
  EXPECT_TRUE(restarted.WriteKept());
  for (int i = 1; i <= 30; ++i) EXPECT_EQ(LocalIdOf("J-" + std::to_string(i)), "MSG" + std::to_string(i));

  // This thread's own journal, while its batch is under way, is nobody else's to take in.
  std::vector<MessageIdRecord> batch = Records("L-", 5);
  ASSERT_TRUE(restarted.Journal(folder, batch));
  ASSERT_EQ(journals().size(), 1u);
  ::MessageIdBacklog other("AHEAD.DAT", PrivateDataDirectory);
  EXPECT_FALSE(other.Waiting());
  restarted.AddJournaled(folder, batch);
  EXPECT_EQ(LocalIdOf("L-5"), "MSG5");
  // Emptied: a writer killed now leaves nothing to write again.
  ASSERT_EQ(journals().size(), 1u);
  const std::string journal = private_.File(journals().at(0));
  const std::string copy = private_.File("AHEAD-copy.JNL");
  std::filesystem::copy_file(journal, copy);
  ::MessageIdBacklog afterAKill("AHEAD.DAT", PrivateDataDirectory);
  EXPECT_FALSE(afterAKill.Waiting());
  EXPECT_FALSE(std::filesystem::exists(copy));
}

}  // namespace
