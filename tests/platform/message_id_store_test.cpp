// The message-identifier store and the MMS notification store: values back exactly per
// connection, dated databases searched newest first within the retention, many writers at
// once (threads, and processes creating the same day's file together), files an independent
// sqlite3 reader finds intact, idle connections closed.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/quillon/dated_database.h"
#include "platform/quillon/message_id_store.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/test_support.h"

namespace {

// Held in 64 bits because tests multiply it: 40 days come to 3,456,000,000 ms, more than a 32-bit
// int can hold.
constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;

// A fresh program data folder with its own TOLLAN.INI, bound for the store.
class DataFolder {
 public:
  // The settings go under [TOLLAN] as they stand, so each one must be a whole line with its own
  // "\r\n". Connections cached for an earlier folder are closed before the data directory moves,
  // and the INI file is written before its name is handed over.
  explicit DataFolder(const std::string& tollanSettings = "") {
    CloseMessageIdStores();
    setenv("SARVO_DATA_DIR", dir_.path().c_str(), 1);
    ResetDataDirectoriesForTest();
    WriteTextFile(dir_.File("TOLLAN.INI"), "[TOLLAN]\r\n" + tollanSettings);
    SMSIniSetFilename(dir_.File("TOLLAN.INI").c_str());
  }
  // A destructor's body runs before its members are destroyed, so the stores are closed while dir_
  // still exists.
  ~DataFolder() { CloseMessageIdStores(); }
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;

  const std::string& path() const { return dir_.path(); }
  // A database of the default tracking folder.
  std::string Database(const std::string& folder, const std::string& date) const {
    // Takes the folder name as it is on disk, not the connection name: "SMPP - host:99" is stored
    // under "SMPP - host-99". The date is written as YYYYMMDD.
    return dir_.path() + "/SMPPData/" + folder + "/" + date + ".DB";
  }

 private:
  TempDir dir_;
};

// True for a directory as well as a file; a failing stat, whatever its cause, counts as absent.
bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// The output buffers of one lookup, each of the size the store's functions expect, starting empty.
struct Entry {
  char localId[kMessageIdFieldSize] = "";
  char account[kMessageIdFieldSize] = "";
  char sender[kMessageIdFieldSize] = "";
  char recipient[kMessageIdFieldSize] = "";
  FileTime added = 0;
};

bool Lookup(const char* connection, const char* key, Entry* entry) {
  return SMSCMessageIdGet2(connection, key, entry->localId, entry->account, entry->sender,
                           entry->recipient, &entry->added) != 0;
}

// Runs the sqlite3 shell on a database and gives its output.
std::string RunSqliteShell(const std::string& database, const std::string& sql) {
  // Both arguments sit inside single quotes for the shell, so neither may contain one. Error
  // output is merged into the result, so a failure to open or read the database shows up in the
  // compared text.
  const std::string command = "/usr/bin/sqlite3 '" + database + "' '" + sql + "' 2>&1";
  FILE* shell = popen(command.c_str(), "r");
  if (shell == nullptr) return "popen failed";
  std::string output;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), shell)) > 0) output.append(buffer, n);
  pclose(shell);
  return output;
}

// Each test gets its own data folder and a clock that moves only when told. It starts at noon on
// 10 March 2026, which is why the expected files are named 20260310 and why advances of a few
// minutes stay within that day.
class MessageIdStore : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetLocal(2026, 3, 10, 12, 0, 0);
    InstallClock(&clock_);
    data_ = std::make_unique<DataFolder>();
  }
  // The folder goes first, closing the stores while the manual clock is still installed; the clock
  // is then taken out before the clock_ member it points to is destroyed.
  void TearDown() override {
    data_.reset();
    InstallClock(nullptr);
  }

  ManualClock clock_;
  std::unique_ptr<DataFolder> data_;
};

TEST_F(MessageIdStore, AddThenGetReturnsTheStoredValues) {
  // The clock stands still between this reading and the add, so the stored time can be compared
  // for equality.
  const FileTime addedAt = GetSystemTimeAsFileTime();
  ASSERT_TRUE(SMSCMessageIdAdd("SMPP - host:99", "0a1B2c", "4F3A0001", "alice", "+15550001",
                               "+15550002"));
  // Moves on so that a lookup answering with the current time instead of the stored one would
  // fail.
  clock_.AdvanceMs(5000);

  Entry entry;
  ASSERT_TRUE(Lookup("SMPP - host:99", "0a1B2c", &entry));
  EXPECT_STREQ(entry.localId, "4F3A0001");
  EXPECT_STREQ(entry.account, "alice");
  EXPECT_STREQ(entry.sender, "+15550001");
  EXPECT_STREQ(entry.recipient, "+15550002");
  EXPECT_EQ(entry.added, addedAt);
  EXPECT_TRUE(Exists(data_->Database("SMPP - host-99", "20260310")));

  // The added time is optional; the short form writes the stored recipient over the caller's.
  EXPECT_TRUE(SMSCMessageIdGet2("SMPP - host:99", "0a1B2c", entry.localId, entry.account,
                                entry.sender, entry.recipient, nullptr));
  char recipient[kMessageIdFieldSize] = "5550002";
  EXPECT_TRUE(SMSCMessageIdGet("SMPP - host:99", "0a1B2c", entry.localId, entry.account,
                               entry.sender, recipient));
  EXPECT_STREQ(recipient, "+15550002");
}

TEST_F(MessageIdStore, LookupsArePerConnectionWithExactKeys) {
  ASSERT_TRUE(SMSCMessageIdAdd("SMPP - a:1", "AbC", "L1", "u", "s", "r"));
  Entry entry;
  EXPECT_FALSE(Lookup("SMPP - b:1", "AbC", &entry));
  EXPECT_FALSE(Lookup("HTTP", "AbC", &entry));
  // Differs from the stored key only in case, so a case-insensitive comparison in the store would
  // wrongly find it.
  EXPECT_FALSE(Lookup("SMPP - a:1", "abc", &entry));
  // Shows that the record was there all along and that the misses above came from the name or the
  // key.
  EXPECT_TRUE(Lookup("SMPP - a:1", "AbC", &entry));
}

TEST_F(MessageIdStore, SecondAddOfAKeyReplacesTheFirst) {
  ASSERT_TRUE(SMSCMessageIdAdd("Modem - COM1", "0A-55501234", "OLD", "u1", "s1", "r1"));
  clock_.AdvanceMs(1000);
  const FileTime secondAt = GetSystemTimeAsFileTime();
  ASSERT_TRUE(SMSCMessageIdAdd("Modem - COM1", "0A-55501234", "NEW", "u2", "s2", "r2"));
  Entry entry;
  ASSERT_TRUE(Lookup("Modem - COM1", "0A-55501234", &entry));
  EXPECT_STREQ(entry.localId, "NEW");
  EXPECT_STREQ(entry.account, "u2");
  EXPECT_STREQ(entry.recipient, "r2");
  // The replacement takes the second add's time too; keeping the first would be off by the 1000 ms
  // advanced above.
  EXPECT_EQ(entry.added, secondAt);
}

TEST_F(MessageIdStore, EarlierDaysAreSearchedNewestFirst) {
  clock_.SetLocal(2026, 3, 9, 23, 59, 50);
  ASSERT_TRUE(SMSCMessageIdAdd("HTTP", "older", "L-older", "u", "s", "r"));
  ASSERT_TRUE(SMSCMessageIdAdd("HTTP", "again", "from the 9th", "u", "s", "r"));
  // Only twenty seconds later, but past midnight: the records lie in 20260309.DB while today is
  // the 10th.
  clock_.SetLocal(2026, 3, 10, 0, 0, 10);

  Entry entry;
  ASSERT_TRUE(Lookup("HTTP", "older", &entry));
  EXPECT_STREQ(entry.localId, "L-older");
  // A lookup creates no database for the new day.
  EXPECT_TRUE(Exists(data_->Database("HTTP", "20260309")));
  EXPECT_FALSE(Exists(data_->Database("HTTP", "20260310")));

  // The same key added again today wins over yesterday's.
  ASSERT_TRUE(SMSCMessageIdAdd("HTTP", "again", "from the 10th", "u", "s", "r"));
  EXPECT_TRUE(Exists(data_->Database("HTTP", "20260310")));
  ASSERT_TRUE(Lookup("HTTP", "again", &entry));
  EXPECT_STREQ(entry.localId, "from the 10th");
  EXPECT_TRUE(Lookup("HTTP", "older", &entry));
}

TEST_F(MessageIdStore, LookupsReachBackAsFarAsTheRetention) {
  // "SMPPDataRetainDays" 0 or empty means 15 days; the day count crosses a year here.
  struct Case {
    const char* settings;
    int daysLater;
    bool found;
  };
  // The limit is inclusive: with 3 days, a record of 25 December is found on the 28th and not on
  // the 29th. By default the last day is 9 January. The "40 days" case shows that text after the
  // number is ignored.
  const Case cases[] = {
      {"", 15, true},
      {"", 16, false},
      {"SMPPDataRetainDays=0\r\n", 15, true},
      {"SMPPDataRetainDays=3\r\n", 3, true},
      {"SMPPDataRetainDays=3\r\n", 4, false},
      {"SMPPDataRetainDays=40 days\r\n", 40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " after " + std::to_string(c.daysLater) + " days");
    // The new folder is built before the old one is destroyed, so the old destructor closes the
    // stores after the switch. That does no damage, since nothing has been opened in the new
    // folder yet and the destructor leaves the environment alone.
    data_ = std::make_unique<DataFolder>(c.settings);
    clock_.SetLocal(2025, 12, 25, 12, 0, 0);
    ASSERT_TRUE(SMSCMessageIdAdd("SMPP - x", "key", "L", "u", "s", "r"));
    clock_.AdvanceMs(c.daysLater * kDayMs);
    Entry entry;
    EXPECT_EQ(Lookup("SMPP - x", "key", &entry), c.found);
  }
}

TEST_F(MessageIdStore, ManyThreadsAddingAtOnceLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kAddsPerThread = 2000;
  // Failures are counted here and checked once after the join, rather than asserted inside the
  // threads.
  std::atomic<int> failedAdds{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t, &failedAdds] {
      for (int i = 0; i < kAddsPerThread; ++i) {
        const std::string key = "id-" + std::to_string(t) + "-" + std::to_string(i);
        // Unique over all threads: thread 3 at step 5 writes "L6005" (3 * 2000 + 5), so a value
        // stored under another writer's key is noticed.
        const std::string local = "L" + std::to_string(t * kAddsPerThread + i);
        if (!SMSCMessageIdAdd("SMPP - load", key.c_str(), local.c_str(), "acct", "snd", "rcp")) {
          ++failedAdds;
        }
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(failedAdds.load(), 0);

  int missing = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kAddsPerThread; ++i) {
      const std::string key = "id-" + std::to_string(t) + "-" + std::to_string(i);
      Entry entry;
      if (!Lookup("SMPP - load", key.c_str(), &entry) ||
          entry.localId != "L" + std::to_string(t * kAddsPerThread + i)) {
        ++missing;
      }
    }
  }
  EXPECT_EQ(missing, 0);

  // An independent reader, while our connection is still open, finds the file intact.
  const std::string database = data_->Database("SMPP - load", "20260310");
  EXPECT_EQ(RunSqliteShell(database, "PRAGMA integrity_check"), "ok\n");
  // 8 threads times 2000 adds, one row for each key. The clock does not move, so all of them are
  // in this one day's file.
  EXPECT_EQ(RunSqliteShell(database, "SELECT count(*) FROM ids"), "16000\n");
}

// Both programs may make the same day's database at the same instant; SQLite answers one
// of them "busy" at once while both switch the fresh file to WAL. Every process starts each
// round's add together (each waits for its own go, sent once all are ready), each round on a
// store nobody has made yet.
TEST_F(MessageIdStore, ProcessesCreatingAStoreTogetherAllAdd) {
  constexpr int kProcesses = 4;
  constexpr int kRounds = 40;
  // The children share this pipe to report ready. Their bytes are alike, so the parent only has to
  // count them.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // One pipe for each process: on a shared one, a fast child could come round again and take the
  // byte meant for a slower one, which would then miss the common start.
  int go[kProcesses][2];
  for (auto& pipeEnds : go) ASSERT_EQ(pipe(pipeEnds), 0);
  std::vector<pid_t> children;
  for (int process = 0; process < kProcesses; ++process) {
    // No store has been opened at this point, so the children inherit no SQLite connection; one
    // must not be carried across a fork.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failures = 0;
      for (int round = 0; round < kRounds; ++round) {
        char token = 'r';
        // Reports ready, then blocks until the parent's byte arrives. Exit code 100 stands for a
        // broken pipe and cannot be mistaken for a failure count, which is at most 40.
        if (write(ready[1], &token, 1) != 1 || read(go[process][0], &token, 1) != 1) _exit(100);
        const std::string connection = "fresh " + std::to_string(round);
        const std::string key = std::to_string(process);
        if (!SMSCMessageIdAdd(connection.c_str(), key.c_str(), key.c_str(), "", "", "")) {
          ++failures;
        }
      }
      // _exit skips destructors and exit handlers, so the child does not tear down its copy of the
      // fixture, whose folder the parent and the other children still use.
      _exit(failures);
    }
    children.push_back(child);
  }
  // With the parent's write end closed, the read below returns 0 once all children are gone, and
  // the test fails instead of waiting for ever.
  close(ready[1]);
  for (int round = 0; round < kRounds; ++round) {
    for (int gathered = 0; gathered < kProcesses; ++gathered) {
      char token = 0;
      ASSERT_EQ(read(ready[0], &token, 1), 1);
    }
    // Sent only after all four have reported, so nobody starts a round while another is still busy
    // with the previous one.
    for (auto& pipeEnds : go) ASSERT_EQ(write(pipeEnds[1], "g", 1), 1);
  }
  close(ready[0]);
  for (auto& pipeEnds : go) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
  }
  for (pid_t child : children) {
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Rules out a child ended by a signal, for which the exit status below would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed adds in process " << child;
  }

  // An add may report success and still be lost, so the parent looks up all 160 records (40
  // stores, 4 keys each) itself.
  int missing = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string connection = "fresh " + std::to_string(round);
    for (int process = 0; process < kProcesses; ++process) {
      const std::string key = std::to_string(process);
      Entry entry;
      if (!Lookup(connection.c_str(), key.c_str(), &entry) || entry.localId != key) ++missing;
    }
  }
  EXPECT_EQ(missing, 0);
}

TEST_F(MessageIdStore, OutputsAreCutToTheirFieldSize) {
  const std::string longId(400, 'x');
  // The empty account and the null sender are both accepted, and both read back as empty strings.
  ASSERT_TRUE(SMSCMessageIdAdd("HTTP", "long", longId.c_str(), "", nullptr, "r"));
  struct {
    char field[kMessageIdFieldSize];
    char guard[8];
  } local;
  // Char arrays have no padding between them, so guard follows field directly and a write past the
  // field's end would change its '#' characters.
  std::memset(&local, '#', sizeof(local));
  // Filled beforehand to show that an empty stored value is written out, not skipped.
  char account[kMessageIdFieldSize] = "unchanged";
  char sender[kMessageIdFieldSize] = "unchanged";
  char recipient[kMessageIdFieldSize] = "";
  ASSERT_TRUE(SMSCMessageIdGet2("HTTP", "long", local.field, account, sender, recipient, nullptr));
  // One character less than the buffer, which leaves room for the terminating null.
  EXPECT_EQ(std::string(local.field), longId.substr(0, kMessageIdFieldSize - 1));
  EXPECT_EQ(std::string(local.guard, sizeof(local.guard)), std::string(8, '#'));
  EXPECT_STREQ(account, "");
  EXPECT_STREQ(sender, "");
  // Output buffers the caller does not want may be null.
  EXPECT_TRUE(SMSCMessageIdGet2("HTTP", "long", nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(MessageIdStore, ConnectionNamesThatAreNoFolderNameAreRefused) {
  // The literal is split after \x01 because a hex escape takes every hex digit that follows:
  // "\x01b" would be a single character.
  for (const char* name : {"", ".", "..", "a\x01" "b", "tab\there"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(SMSCMessageIdAdd(name, "k", "L", "u", "s", "r"));
    Entry entry;
    EXPECT_FALSE(Lookup(name, "k", &entry));
    EXPECT_FALSE(MMSNotificationAdd(name, "http://mmsc/1"));
    EXPECT_FALSE(MMSNotificationExist(name, "http://mmsc/1"));
  }
  // A missing connection or key is refused, unlike a missing sender, because these two decide
  // where the record goes and how it is found.
  EXPECT_FALSE(SMSCMessageIdAdd(nullptr, "k", "L", "u", "s", "r"));
  EXPECT_FALSE(SMSCMessageIdAdd("HTTP", "", "L", "u", "s", "r"));
  EXPECT_FALSE(SMSCMessageIdAdd("HTTP", nullptr, "L", "u", "s", "r"));
  EXPECT_FALSE(MMSNotificationAdd("HTTP", ""));

  // Separators become "-", so a name cannot climb out of the tracking folder.
  ASSERT_TRUE(SMSCMessageIdAdd("../outside", "k", "L", "u", "s", "r"));
  EXPECT_TRUE(Exists(data_->Database("..-outside", "20260310")));
  EXPECT_FALSE(Exists(data_->path() + "/outside"));
}

TEST_F(MessageIdStore, TrackingFolderFollowsTheSetting) {
  TempDir elsewhere;
  struct Case {
    std::string setting;
    std::string folderUnderData;  // empty: the absolute folder below
  };
  // Covers the default, a relative path with a backslash, one already ending in a slash, and an
  // absolute path. The result ends in exactly one slash each time: "track\ids" becomes
  // "track/ids/" under the data folder.
  const Case cases[] = {
      {"", "SMPPData/"},
      {"track\\ids", "track/ids/"},
      {"track/ids/", "track/ids/"},
      {elsewhere.path(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    data_ = std::make_unique<DataFolder>(
        c.setting.empty() ? "" : "MessageIDTrackingDir=" + c.setting + "\r\n");
    const std::string expected = c.folderUnderData.empty() ? elsewhere.path() + "/"
                                                           : data_->path() + "/" + c.folderUnderData;
    EXPECT_EQ(MessageIdTrackingDirectory(), expected);
    ASSERT_TRUE(SMSCMessageIdAdd("HTTP", "k", "L", "u", "s", "r"));
    EXPECT_TRUE(Exists(expected + "HTTP/20260310.DB"));
    ASSERT_TRUE(MMSNotificationAdd("HTTP", "http://mmsc/1"));
    EXPECT_TRUE(Exists(expected + "MMSNOTIFY-HTTP/20260310.DB"));
  }
}

TEST_F(MessageIdStore, IdleConnectionsAreClosedAfterFiveMinutes) {
  // SQLite removes a database's "-wal" file when its last connection closes.
  const std::string first = data_->Database("SMPP - a", "20260310") + "-wal";
  const std::string second = data_->Database("SMPP - b", "20260310") + "-wal";
  ASSERT_TRUE(SMSCMessageIdAdd("SMPP - a", "k", "L", "u", "s", "r"));
  EXPECT_TRUE(Exists(first));

  clock_.AdvanceMs(4 * 60 * 1000);
  ASSERT_TRUE(SMSCMessageIdAdd("SMPP - b", "k", "L", "u", "s", "r"));
  EXPECT_TRUE(Exists(first));  // not idle long enough

  // Six minutes after its last use the first connection is over the limit, while the second has
  // been idle for only two.
  clock_.AdvanceMs(2 * 60 * 1000);
  ASSERT_TRUE(SMSCMessageIdAdd("SMPP - b", "k2", "L", "u", "s", "r"));
  EXPECT_FALSE(Exists(first));
  EXPECT_TRUE(Exists(second));

  CloseMessageIdStores();
  EXPECT_FALSE(Exists(second));
  Entry entry;
  EXPECT_TRUE(Lookup("SMPP - a", "k", &entry));  // reopened on demand
}

TEST_F(MessageIdStore, OpenConnectionsStayBoundedAcrossManyStores) {
  // Each open connection keeps its "-wal" file; many connections must not exhaust descriptors.
  const int stores = static_cast<int>(kMaxOpenDatedDatabases) + 4;
  for (int n = 0; n < stores; ++n) {
    const std::string connection = "SMPP - " + std::to_string(n);
    // The connection's name doubles as the local id, so a lookup answered from another store's
    // database would be caught below.
    ASSERT_TRUE(SMSCMessageIdAdd(connection.c_str(), "k", connection.c_str(), "u", "s", "r"));
  }
  int open = 0;
  for (int n = 0; n < stores; ++n) {
    open += Exists(data_->Database("SMPP - " + std::to_string(n), "20260310") + "-wal") ? 1 : 0;
  }
  EXPECT_LE(open, static_cast<int>(kMaxOpenDatedDatabases));
  // Stores whose connection was closed to stay within the limit must still answer.
  for (int n = 0; n < stores; ++n) {
    const std::string connection = "SMPP - " + std::to_string(n);
    Entry entry;
    ASSERT_TRUE(Lookup(connection.c_str(), "k", &entry));
    EXPECT_EQ(entry.localId, connection);
  }
}

TEST_F(MessageIdStore, DatabaseRemovedUnderAnOpenConnectionIsCreatedAgain) {
  // Retention or the integrity check may remove a file while its connection is cached; a
  // later add must not go into the removed file.
  const std::string database = data_->Database("HTTP", "20260310");
  ASSERT_TRUE(SMSCMessageIdAdd("HTTP", "first", "L1", "u", "s", "r"));
  // On Linux an unlinked file lives on while it is open, so the cached connection could go on
  // writing into a file that no longer has a name.
  for (const char* suffix : {"", "-wal", "-shm"}) unlink((database + suffix).c_str());

  ASSERT_TRUE(SMSCMessageIdAdd("HTTP", "second", "L2", "u", "s", "r"));
  EXPECT_TRUE(Exists(database));
  // Forces the lookups to open the database by its path, so they see what is in the new file and
  // not what a cached connection still holds.
  CloseMessageIdStores();
  Entry entry;
  EXPECT_TRUE(Lookup("HTTP", "second", &entry));
  // This record went with the removed file; finding it would mean the old database was still in
  // use.
  EXPECT_FALSE(Lookup("HTTP", "first", &entry));
}

TEST_F(MessageIdStore, MmsNotificationsAreKnownPerConnection) {
  EXPECT_FALSE(MMSNotificationExist("MMSC - a", "http://mmsc/get?id=1"));
  ASSERT_TRUE(MMSNotificationAdd("MMSC - a", "http://mmsc/get?id=1"));
  EXPECT_TRUE(MMSNotificationExist("MMSC - a", "http://mmsc/get?id=1"));
  // Only the end of the address differs, so the whole of it counts as the key.
  EXPECT_FALSE(MMSNotificationExist("MMSC - a", "http://mmsc/get?id=2"));
  EXPECT_FALSE(MMSNotificationExist("MMSC - b", "http://mmsc/get?id=1"));
  EXPECT_TRUE(Exists(data_->Database("MMSNOTIFY-MMSC - a", "20260310")));

  // A repeat the next day is still known.
  clock_.AdvanceMs(kDayMs);
  // Today's database does not exist yet, so the answer comes from the file of the 10th.
  EXPECT_TRUE(MMSNotificationExist("MMSC - a", "http://mmsc/get?id=1"));
  // Adding a known one again is harmless.
  EXPECT_TRUE(MMSNotificationAdd("MMSC - a", "http://mmsc/get?id=1"));
  EXPECT_TRUE(MMSNotificationExist("MMSC - a", "http://mmsc/get?id=1"));
}

}  // namespace
