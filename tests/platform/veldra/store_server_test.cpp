// test-exports
// test-whole-program: VeldraStoreServer
// The shared stores on a PostgreSQL server: two data folders (two machines) naming one
// server share the bridge's stores and the SMS accounts; a server that goes away is answered as an unreadable file is,
// with an event-log line, and the next call after its return works again.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock/log_hook.h"
#include "platform/orlixdll/index_files.h"
#include "platform/quillon/dated_database.h"
#include "platform/quillon/postgres_database.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "platform/veldra/veldra.h"
#include "tests/support/child_process.h"
#include "tests/support/postgres_server.h"
#include "tests/support/test_support.h"
#include "tests/support/veldra_module.h"

namespace {

using SarGet = int (*)(const char*, const char*, unsigned, unsigned, unsigned, unsigned*);
using SarAdd = int (*)(const char*, const char*, unsigned, unsigned, unsigned, unsigned);
using IdAdd = int (*)(const char*, const char*, const char*, const char*, const char*, const char*);
using IdGet = int (*)(const char*, const char*, char*, char*, char*, char*, uint64_t*);
using UserAdd = int (*)(const unsigned char*);
using LocalIdAdd = int (*)(const char*, const char*, const char*);
using LocalIdGet = int (*)(const char*, char*, char*);
using RemoteIdAdd = int (*)(const char*, const char*);
using RemoteIdGet = int (*)(char*);
using UserCount = int (*)();

struct Events {
  std::mutex lock;
  std::vector<std::string> lines;
};

Events& Seen() {
  static Events events;
  return events;
}

void Record(int kind, const char* text) {
  std::lock_guard<std::mutex> hold(Seen().lock);
  Seen().lines.push_back(std::to_string(kind) + " " + text);
}

std::vector<std::string> TakeEvents() {
  std::lock_guard<std::mutex> hold(Seen().lock);
  return std::exchange(Seen().lines, {});
}

class VeldraStoreServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = PostgresServer::Shared();
    if (server_ == nullptr) GTEST_SKIP() << "PostgreSQL could not start: " << PostgresServer::Why();
    connection_ = server_->NewDatabase();
    ASSERT_FALSE(connection_.empty());
    SetPlatformEventFunction(Record);
    TakeEvents();
  }
  void TearDown() override {
    SetPlatformEventFunction(nullptr);
    SetStoreServerSource(nullptr);
    CloseDatedDatabases();
  }

  std::string Settings() const { return "\r\n[SQL]\r\nConnection=" + connection_ + "\r\n"; }

  PostgresServer* server_ = nullptr;
  std::string connection_;
};

TEST_F(VeldraStoreServer, TwoDataFoldersOnOneServerShareTheirStores) {
  std::array<unsigned char, kOrlixUserRecordSize> user{};
  std::memcpy(user.data(), "+4790000001", 11);
  {
    VeldraModule first(Settings());
    ASSERT_EQ(first.Entry<SarAdd>("sqlSARIDAdd")("acme", "+4790000001", 7, 2, 1, 40001), 1);
    ASSERT_EQ(first.Entry<IdAdd>("sqlSMSCMessageIdAdd")("SMPP - a", "K1", "MSG1", "acme", "", ""), 1);
    ASSERT_EQ(first.Entry<UserAdd>("sqlORLIXAddUser")(user.data()), 1);
  }
  VeldraModule second(Settings());
  unsigned reference = 0;
  EXPECT_EQ(second.Entry<SarGet>("sqlSARIDGet")("ACME", "+4790000001", 7, 2, 2, &reference), 1);
  EXPECT_EQ(reference, 40001u);
  char localId[kVeldraFieldSize] = "";
  EXPECT_EQ(second.Entry<IdGet>("sqlSMSCMessageIdGet2")("SMPP - a", "K1", localId, nullptr,
                                                         nullptr, nullptr, nullptr),
            1);
  EXPECT_STREQ(localId, "MSG1");
  EXPECT_EQ(second.Entry<UserCount>("sqlORLIXGetUserCount")(), 1);
}

// The store server row as the programs read it.
std::string StoreServerRow() {
  std::vector<char> buffer(1024, '\0');
  SMSIniGetProfileString("SQL", "Connection", "", buffer.data(), static_cast<unsigned>(buffer.size()));
  return buffer.data();
}

TEST_F(VeldraStoreServer, TwoGatewaysOnOneServerShareTheirAccounts) {
  TempDir first;
  TempDir second;
  SetStoreServerSource(StoreServerRow);
  // Each gateway with its own data folder and TOLLAN.INI naming the one server.
  auto useFolder = [&](const TempDir& folder) {
    setenv("SARVO_DATA_DIR", folder.path().c_str(), 1);
    ResetDataDirectoriesForTest();
    ASSERT_TRUE(WriteTextFile(folder.File("TOLLAN.INI"), "[TOLLAN]\r\n" + Settings()));
    SMSIniSetFilename(folder.File("TOLLAN.INI").c_str());
  };
  std::array<unsigned char, kSmsAccountRecordSize> account{};
  std::memcpy(account.data(), "Shared", 6);
  useFolder(first);
  SmsUserFile* writer = nullptr;
  ASSERT_EQ(SMSOpenUserFile(&writer, 1), 1);
  EXPECT_EQ(SMSAddUser(writer, account.data()), 1);
  SMSCloseUserFile(writer);

  useFolder(second);
  SmsUserFile* reader = nullptr;
  ASSERT_EQ(SMSOpenUserFile(&reader, 0), 1);
  std::array<unsigned char, kSmsAccountRecordSize> found{};
  EXPECT_EQ(SMSFindUserRecord(reader, "SHARED", found.data()), 1);
  EXPECT_EQ(found, account);
  SMSCloseUserFile(reader);
  EXPECT_FALSE(std::filesystem::exists(first.File("SMSUSERS.DB")));
}

TEST_F(VeldraStoreServer, LostServerFailsCallsWithAnEventAndIsUsedAgainOnItsReturn) {
  VeldraModule module(Settings());
  const auto add = module.Entry<SarAdd>("sqlSARIDAdd");
  const auto get = module.Entry<SarGet>("sqlSARIDGet");
  ASSERT_EQ(add("acme", "+4790000001", 9, 3, 1, 50001), 1);
  EXPECT_TRUE(TakeEvents().empty());

  ASSERT_TRUE(server_->Stop());
  unsigned reference = 0;
  EXPECT_EQ(get("acme", "+4790000001", 9, 3, 2, &reference), 0);
  EXPECT_EQ(add("acme", "+4790000002", 9, 3, 1, 50002), 0);
  const std::vector<std::string> lost = TakeEvents();
  ASSERT_EQ(lost.size(), 1u);  // one line for the loss, not one per call
  EXPECT_EQ(lost[0].rfind("1 The store server cannot be reached", 0), 0u) << lost[0];

  ASSERT_TRUE(server_->Start());
  EXPECT_EQ(get("acme", "+4790000001", 9, 3, 2, &reference), 1);
  EXPECT_EQ(reference, 50001u);
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"0 The store server is reached again"});
}

// The relay's MMS ids added while the server is down are kept by the bridge (the adds answer
// success, the lookups find them), saved in the private folder when the program stops, and
// written after the next start once the server answers again.
TEST_F(VeldraStoreServer, MmsIdsAddedWhileTheServerIsDownAreKeptAndWrittenAfterARestart) {
  VeldraModule module(Settings());
  const auto localAdd = module.Entry<LocalIdAdd>("sqlMMSLocalIDAdd");
  const auto localGet = module.Entry<LocalIdGet>("sqlMMSLocalIDGet");
  const auto remoteAdd = module.Entry<RemoteIdAdd>("sqlMMSRemoteIDAdd");
  const auto remoteGet = module.Entry<RemoteIdGet>("sqlMMSRemoteIDGet");
  const auto yield = module.Entry<void (*)(const char*)>("sqlSMSCMessageIdYield");
  const auto local = [&](const char* id) {
    char sender[kVeldraFieldSize] = "";
    char route[kVeldraFieldSize] = "";
    return localGet(id, sender, route) != 0 ? std::string(sender) + "|" + route : std::string();
  };
  const auto remote = [&](const char* id) {
    char buffer[kVeldraFieldSize] = "";
    std::strncpy(buffer, id, sizeof(buffer) - 1);
    return remoteGet(buffer) != 0 ? std::string(buffer) : std::string();
  };
  ASSERT_EQ(localAdd("20240303-12-0000AAAA@mms", "+4790000001", nullptr), 1);

  ASSERT_TRUE(server_->Stop());
  EXPECT_EQ(localAdd("20240303-12-0000ABCD@mms", "+4790000002", "AcmeVasp"), 1);
  EXPECT_EQ(remoteAdd("peer-77", "20240303-12-0000ABCD@mms"), 1);
  EXPECT_EQ(local("20240303-12-0000ABCD@mms"), "+4790000002|AcmeVasp");
  EXPECT_EQ(remote("peer-77"), "20240303-12-0000ABCD@mms");
  module.Reopen();  // the relay stops
  const std::string kept = PrivateDataDirectory() + "KEPTSQLIDS.DAT";
  EXPECT_TRUE(std::filesystem::exists(kept));

  ASSERT_TRUE(server_->Start());
  module.clock().AdvanceMs(1000);
  yield("MMSRoute-Local");  // the relay's yield after its next start
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_EQ(local("20240303-12-0000ABCD@mms"), "+4790000002|AcmeVasp");
  EXPECT_EQ(remote("peer-77"), "20240303-12-0000ABCD@mms");
  EXPECT_EQ(local("20240303-12-0000AAAA@mms"), "+4790000001|");
}

// Two kinds of store whose tables differ in a column's type, used by the same statement text.
constexpr const char* kNumbers = "CREATE TABLE IF NOT EXISTS t(k TEXT PRIMARY KEY, v BIGINT);";
constexpr const char* kWords = "CREATE TABLE IF NOT EXISTS t(k TEXT PRIMARY KEY, v TEXT);";
constexpr const char* kPut = "INSERT INTO t(k, v) VALUES(?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v";
constexpr const char* kGet = "SELECT v FROM t WHERE k = ?1";

// The value under key in a store, as text; "" when the call or the row fails.
std::string Get(const std::string& server, const std::string& store, const char* schema,
                const std::string& key) {
  std::string value;
  WithServerStore(server, store, schema, false, [&](DatedDatabase& db) {
    StoreStatement* get = db.Statement(kGet);
    get->BindText(1, key);
    if (get->Step() != StepResult::kRow) return false;
    value = schema == kNumbers ? std::to_string(get->ColumnInt(0)) : get->ColumnText(0);
    return true;
  });
  return value;
}

bool Put(const std::string& server, const std::string& store, const char* schema,
         const std::string& key, const std::string& value) {
  return WithServerStore(server, store, schema, true, [&](DatedDatabase& db) {
    StoreStatement* put = db.Statement(kPut);
    put->BindText(1, key);
    if (schema == kNumbers) {
      put->BindInt(2, std::stoll(value));
    } else {
      put->BindText(2, value);
    }
    return put->Step() == StepResult::kDone;
  });
}

// The server's count of statements prepared on the connection a call gets, whose text is sql
// (in the server's form of parameters, $1 for ?1).
int PreparedCount(const std::string& server, const std::string& store, const char* schema,
                  const char* sql) {
  std::string text = sql;
  for (size_t at = text.find('?'); at != std::string::npos; at = text.find('?', at)) text[at] = '$';
  int count = -1;
  WithServerStore(server, store, schema, false, [&](DatedDatabase& db) {
    StoreStatement* select =
        db.Statement("SELECT count(*)::int8 FROM pg_prepared_statements WHERE statement = ?1");
    select->BindText(1, text);
    if (select->Step() != StepResult::kRow) return false;
    count = static_cast<int>(select->ColumnInt(0));
    return true;
  });
  return count;
}

TEST_F(VeldraStoreServer, StatementsArePreparedOncePerConnectionAndServeEveryStore) {
  // Stores of one kind (days of a dated store) and of another kind whose column differs.
  for (int round = 0; round < 3; ++round) {
    for (const char* day : {"ids/20260101", "ids/20260102"}) {
      ASSERT_TRUE(Put(connection_, day, kNumbers, "k", std::to_string(round * 10 + day[11] - '0')));
    }
    ASSERT_TRUE(Put(connection_, "WORDS.DB", kWords, "k", "round " + std::to_string(round)));
    EXPECT_EQ(Get(connection_, "ids/20260101", kNumbers, "k"), std::to_string(round * 10 + 1));
    EXPECT_EQ(Get(connection_, "WORDS.DB", kWords, "k"), "round " + std::to_string(round));
    EXPECT_EQ(Get(connection_, "ids/20260102", kNumbers, "k"), std::to_string(round * 10 + 2));
  }
  // Parsed once per kind of store on the connection, not at every call.
  EXPECT_EQ(PreparedCount(connection_, "ids/20260101", kNumbers, kPut), 2);
  EXPECT_EQ(PreparedCount(connection_, "ids/20260101", kNumbers, kGet), 2);

  // A store that retention removed answers as missing; made again, it works from empty.
  DropServerStore(connection_, "ids/20260101");
  EXPECT_EQ(Get(connection_, "ids/20260101", kNumbers, "k"), "");
  EXPECT_FALSE(WithServerStore(connection_, "ids/20260101", kNumbers, false,
                               [](DatedDatabase&) { return true; }));
  ASSERT_TRUE(Put(connection_, "ids/20260101", kNumbers, "other", "7"));
  EXPECT_EQ(Get(connection_, "ids/20260101", kNumbers, "other"), "7");
  EXPECT_EQ(Get(connection_, "ids/20260101", kNumbers, "k"), "");
  EXPECT_TRUE(TakeEvents().empty());
}

// The server's own value of a setting, as a call of this side's connection sees it.
std::string ServerSettingSeen(const std::string& server, const char* name) {
  std::string value;
  WithServerStore(server, "WORDS.DB", kWords, true, [&](DatedDatabase& db) {
    StoreStatement* show = db.Statement("SELECT current_setting(?1)");
    show->BindText(1, name);
    if (show->Step() != StepResult::kRow) return false;
    value = show->ColumnText(0);
    return true;
  });
  return value;
}

// Every call carries a statement and an idle-in-transaction bound: the connection string's
// own (in its options), else the documented defaults.
TEST_F(VeldraStoreServer, CallsCarryTheBoundsOfTheConnectionString) {
  struct Case {
    const char* options;
    const char* statement;
    const char* idleInTransaction;
  };
  for (const Case& row : {Case{"", "10s", "30s"},
                          Case{" options='-c statement_timeout=300'", "300ms", "30s"},
                          Case{" options='-c idle_in_transaction_session_timeout=2s -c statement_timeout=1min'",
                               "1min", "2s"},
                          Case{" options=--statement_timeout=4500", "4500ms", "30s"}}) {
    SCOPED_TRACE(row.options);
    CloseServerConnections();
    const std::string server = connection_ + row.options;
    EXPECT_EQ(ServerSettingSeen(server, "statement_timeout"), row.statement);
    EXPECT_EQ(ServerSettingSeen(server, "idle_in_transaction_session_timeout"), row.idleInTransaction);
  }
  EXPECT_TRUE(TakeEvents().empty());
}

// A server that accepts and never answers (every process stopped): the call waiting for it
// fails a second after the statement bound, as for a lost server, with one event-log line;
// the calls after it fail at once instead of waiting again; one line again at its return.
TEST_F(VeldraStoreServer, HungServerFailsCallsWithinTheBoundAndSaysSoOnce) {
  const std::string server = connection_ + " options='-c statement_timeout=200'";
  ASSERT_TRUE(Put(server, "WORDS.DB", kWords, "k", "before"));
  ASSERT_TRUE(server_->Freeze());
  EXPECT_EQ(Get(server, "WORDS.DB", kWords, "k"), "");
  EXPECT_TRUE(StoreServerUnreachable());
  EXPECT_FALSE(Put(server, "WORDS.DB", kWords, "k", "during"));
  EXPECT_EQ(Get(server, "WORDS.DB", kWords, "k"), "");
  EXPECT_EQ(TakeEvents(),
            std::vector<std::string>{"1 The store server cannot be reached: no answer within 1200 ms"});

  ASSERT_TRUE(server_->Thaw());
  EXPECT_TRUE(WaitUntil(20000, [&] { return Get(server, "WORDS.DB", kWords, "k") == "before"; }));
  EXPECT_FALSE(StoreServerUnreachable());
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"0 The store server is reached again"});
  EXPECT_TRUE(Put(server, "WORDS.DB", kWords, "k", "after"));
}

// With a store server, the stores that stayed SQLite files in the data folder live on the
// server too: the MMS notifications of a connection, and the relay's index files, which are
// told apart by folder (each user's "EMNAME.DTA").
TEST_F(VeldraStoreServer, NotificationAndIndexStoresLiveOnTheServerNotInTheDataFolder) {
  TempDir data;
  setenv("SARVO_DATA_DIR", data.path().c_str(), 1);
  ResetDataDirectoriesForTest();
  ASSERT_TRUE(WriteTextFile(data.File("TOLLAN.INI"), "[TOLLAN]\r\n" + Settings()));
  SMSIniSetFilename(data.File("TOLLAN.INI").c_str());
  SetStoreServerSource(StoreServerRow);

  EXPECT_EQ(MMSNotificationAdd("SMPP - a", "http://mmsc/abc"), 1);
  EXPECT_EQ(MMSNotificationExist("SMPP - a", "http://mmsc/abc"), 1);
  EXPECT_EQ(MMSNotificationExist("SMPP - a", "http://mmsc/ABC"), 0);
  EXPECT_EQ(MMSNotificationExist("SMPP - b", "http://mmsc/abc"), 0);

  struct Row {
    std::string path;
    const char* value;
  };
  const std::vector<Row> rows{{data.File("USERS/alice/EMNAME.DTA"), "Alice's friend"},
                              {data.File("USERS/bob/EMNAME.DTA"), "Bob's friend"},
                              {data.File("VASPOUT/ID202603.DTA"), "local-7"}};
  for (const Row& row : rows) {
    IndexFile store;
    ASSERT_EQ(IndexFileCreate(row.path.c_str(), kIndexRecordSize, kIndexKeySize - 1, &store), 1) << row.path;
    unsigned char record[kIndexRecordSize] = {};
    std::memcpy(record, "friend@example.com", 18);
    std::memcpy(record + kIndexValueOffset, row.value, std::strlen(row.value));
    EXPECT_EQ(IndexFileInsertRecord(&store, record), 1);
    IndexFileClose(&store);
  }
  for (const Row& row : rows) {
    IndexFile store;
    ASSERT_EQ(IndexFileOpen(row.path.c_str(), &store, false), 1) << row.path;
    unsigned char record[kIndexRecordSize] = {};
    ASSERT_EQ(IndexFileFindRecord(&store, "friend@example.com", record), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(record + kIndexValueOffset), row.value);
    IndexFileClose(&store);
  }
  IndexFile missing;
  EXPECT_EQ(IndexFileOpen(data.File("USERS/carol/EMNAME.DTA").c_str(), &missing, false), 0);
  EXPECT_TRUE(IndexFileRemove(rows[2].path.c_str()));
  EXPECT_EQ(IndexFileOpen(rows[2].path.c_str(), &missing, false), 0);

  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path())) {
    if (entry.is_regular_file() && entry.path().filename() != "TOLLAN.INI") files.push_back(entry.path());
  }
  EXPECT_TRUE(files.empty()) << files.front();
}

}  // namespace
