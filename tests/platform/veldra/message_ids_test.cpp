// test-exports
// The bridge's message-identifier store: the same records over the same files as QUILLON's
// (an id added by either is found by the other), replaced by a later add, searched within the
// retention, batches found before they are written and kept while the database is locked.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/quillon/message_id_store.h"
#include "platform/quillon/quillon.h"
#include "tests/support/veldra_module.h"

namespace {

using MessageIdAdd = int (*)(const char*, const char*, const char*, const char*, const char*,
                             const char*);
using MessageIdGet = int (*)(const char*, const char*, char*, char*, char*, char*, uint64_t*);
using NameFunction = int (*)(const char*);
using YieldFunction = void (*)(const char*);

struct Found {
  bool found = false;
  std::string localId, account, sender, recipient;
  uint64_t added = 0;
};

class VeldraMessageIds : public ::testing::Test {
 protected:
  Found Get(MessageIdGet get, const char* connection, const char* key) {
    char fields[4][256] = {};
    Found result;
    result.found = get(connection, key, fields[0], fields[1], fields[2], fields[3],
                       &result.added) != 0;
    if (result.found) {
      result.localId = fields[0];
      result.account = fields[1];
      result.sender = fields[2];
      result.recipient = fields[3];
    }
    return result;
  }
  // QUILLON's own lookup, as the program's receipt matching makes it.
  Found QuillonGet(const char* connection, const char* key) {
    return Get(
        [](const char* c, const char* k, char* l, char* a, char* s, char* r, uint64_t* t) {
          return SMSCMessageIdGet2(c, k, l, a, s, r, t);
        },
        connection, key);
  }

  VeldraModule module_;
  MessageIdAdd add_ = module_.Entry<MessageIdAdd>("sqlSMSCMessageIdAdd");
  MessageIdGet get2_ = module_.Entry<MessageIdGet>("sqlSMSCMessageIdGet2");
  MessageIdGet quick_ = module_.Entry<MessageIdGet>("sqlSMSCMessageIdGetQuick");
  NameFunction begin_ = module_.Entry<NameFunction>("sqlSMSCMessageIdAddBegin");
  NameFunction end_ = module_.Entry<NameFunction>("sqlSMSCMessageIdAddEnd");
  YieldFunction yield_ = module_.Entry<YieldFunction>("sqlSMSCMessageIdYield");
};

TEST_F(VeldraMessageIds, RecordsAreSharedWithQuillonAndSurviveARestart) {
  ASSERT_EQ(add_("SMPP - a:1", "0A1b", "MSG1", "alice", "+4790000001", "+4790000002"), 1);
  const uint64_t now = GetSystemTimeAsFileTime();
  EXPECT_EQ(SMSCMessageIdAdd("SMPP - a:1", "0a1B", "MSG2", "bob", "", ""), 1);

  // Keys are exact: two ids differing by letter case are two entries.
  const Found bridge = Get(get2_, "SMPP - a:1", "0A1b");
  EXPECT_TRUE(bridge.found);
  EXPECT_EQ(bridge.localId, "MSG1");
  EXPECT_EQ(bridge.account, "alice");
  EXPECT_EQ(bridge.sender, "+4790000001");
  EXPECT_EQ(bridge.recipient, "+4790000002");
  EXPECT_EQ(bridge.added, now);  // the program's clock, which the module follows
  EXPECT_EQ(QuillonGet("SMPP - a:1", "0A1b").localId, "MSG1");
  EXPECT_EQ(Get(get2_, "SMPP - a:1", "0a1B").localId, "MSG2");
  EXPECT_FALSE(Get(get2_, "SMPP - b:2", "0A1b").found);

  // A second add replaces the first, whoever makes it.
  ASSERT_EQ(add_("SMPP - a:1", "0a1B", "MSG3", "carol", "", ""), 1);
  EXPECT_EQ(QuillonGet("SMPP - a:1", "0a1B").account, "carol");

  module_.Reopen();
  CloseMessageIdStores();
  EXPECT_EQ(Get(get2_, "SMPP - a:1", "0A1b").localId, "MSG1");
  EXPECT_EQ(Get(quick_, "SMPP - a:1", "0a1B").localId, "MSG3");
}

TEST_F(VeldraMessageIds, QuickLookupsStayOnTodayAndOthersWithinTheRetention) {
  ASSERT_EQ(add_("HTTP", "id-1", "MSG1", "", "", ""), 1);
  module_.AdvanceDays(1);
  EXPECT_TRUE(Get(get2_, "HTTP", "id-1").found);
  EXPECT_FALSE(Get(quick_, "HTTP", "id-1").found);
  module_.AdvanceDays(14);  // 15 days back: the default retention still reaches it
  EXPECT_TRUE(Get(get2_, "HTTP", "id-1").found);
  module_.AdvanceDays(1);
  EXPECT_FALSE(Get(get2_, "HTTP", "id-1").found);
  EXPECT_FALSE(QuillonGet("HTTP", "id-1").found);
}

TEST_F(VeldraMessageIds, BadArgumentsAreRefusedAndMakeNoFile) {
  const std::string longText(256, 'x');
  struct Case {
    const char* what;
    const char* connection;
    const char* key;
    const char* localId;
  } cases[] = {
      {"null key", "HTTP", nullptr, "MSG"},
      {"empty key", "HTTP", "", "MSG"},
      {"key of 256 characters", "HTTP", longText.c_str(), "MSG"},
      {"value of 256 characters", "HTTP", "k", longText.c_str()},
      {"null connection", nullptr, "k", "MSG"},
      {"connection that is no folder name", "..", "k", "MSG"},
      {"connection of 256 characters", longText.c_str(), "k", "MSG"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(add_(c.connection, c.key, c.localId, "", "", ""), 0) << c.what;
    EXPECT_FALSE(Get(get2_, c.connection, c.key).found) << c.what;
  }
  EXPECT_EQ(begin_(nullptr), 0);
  EXPECT_EQ(begin_(".."), 0);
  EXPECT_EQ(end_(longText.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(module_.File("SMPPData")));
  // The longest that fits comes back whole.
  const std::string longest(255, 'y');
  ASSERT_EQ(add_("HTTP", longest.c_str(), longest.c_str(), "", "", ""), 1);
  EXPECT_EQ(Get(get2_, "HTTP", longest.c_str()).localId, longest);
}

TEST_F(VeldraMessageIds, BatchIsFoundAtOnceAndWrittenInOneGoAtItsEnd) {
  ASSERT_EQ(begin_("SMPP - c:3"), 1);
  for (int i = 0; i < 2500; ++i) {
    const std::string key = "b" + std::to_string(i);
    ASSERT_EQ(add_("SMPP - c:3", key.c_str(), ("L" + std::to_string(i)).c_str(), "", "", ""), 1);
  }
  // Found by the bridge at once; by the other program once written (every 1,000 and at End).
  EXPECT_EQ(Get(get2_, "SMPP - c:3", "b2499").localId, "L2499");
  EXPECT_EQ(QuillonGet("SMPP - c:3", "b1999").localId, "L1999");
  EXPECT_FALSE(QuillonGet("SMPP - c:3", "b2499").found);
  // An add of a key already in the batch replaces it there too.
  ASSERT_EQ(add_("SMPP - c:3", "b2499", "again", "", "", ""), 1);
  EXPECT_EQ(Get(get2_, "SMPP - c:3", "b2499").localId, "again");
  ASSERT_EQ(end_("SMPP - c:3"), 1);
  EXPECT_EQ(QuillonGet("SMPP - c:3", "b2499").localId, "again");
  EXPECT_EQ(QuillonGet("SMPP - c:3", "b0").localId, "L0");
  // After the end, adds are written at once again.
  ASSERT_EQ(add_("SMPP - c:3", "single", "S", "", "", ""), 1);
  EXPECT_TRUE(QuillonGet("SMPP - c:3", "single").found);
}

TEST_F(VeldraMessageIds, IdsAddedTogetherAreStoredAsOneByOne) {
  // More records than one statement takes, a key given twice and an empty key left out.
  std::vector<MessageIdRecord> records;
  for (int i = 0; i < 40; ++i) {
    records.push_back({"t" + std::to_string(i), "L" + std::to_string(i), "acme", "S", "R", 0});
  }
  records.push_back({"t7", "later", "other", "", "", 0});
  records.push_back({"", "no key", "", "", "", 0});
  ASSERT_TRUE(AddMessageIds("SMPP - c:5", records));
  for (int i = 0; i < 40; ++i) {
    const Found found = Get(get2_, "SMPP - c:5", ("t" + std::to_string(i)).c_str());
    ASSERT_TRUE(found.found) << i;
    EXPECT_EQ(found.localId, i == 7 ? "later" : "L" + std::to_string(i));
    EXPECT_EQ(found.account, i == 7 ? "other" : "acme");
    EXPECT_EQ(found.recipient, i == 7 ? "" : "R");
    EXPECT_NE(found.added, 0u);
  }
  EXPECT_FALSE(QuillonGet("SMPP - c:5", "").found);
  EXPECT_TRUE(AddMessageIds("SMPP - c:5", {}));
}

TEST_F(VeldraMessageIds, BatchThatMeetsALockedDatabaseIsKeptForTheNextEnd) {
  ASSERT_EQ(add_("SMPP - d:4", "first", "F", "", "", ""), 1);  // makes today's database
  ASSERT_EQ(begin_("SMPP - d:4"), 1);
  ASSERT_EQ(add_("SMPP - d:4", "pending", "P", "", "", ""), 1);

  // The other program holds the write lock for longer than the busy timeout.
  const std::string today = module_.File("SMPPData/SMPP - d-4/20240303.DB");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(today.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(end_("SMPP - d:4"), 1);  // kept, not lost
  EXPECT_EQ(Get(get2_, "SMPP - d:4", "pending").localId, "P");
  EXPECT_FALSE(QuillonGet("SMPP - d:4", "pending").found);
  // A later add of the key goes behind the kept one, never overtaken by it.
  EXPECT_EQ(add_("SMPP - d:4", "pending", "newer", "", "", ""), 1);
  EXPECT_EQ(Get(get2_, "SMPP - d:4", "pending").localId, "newer");

  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  module_.clock().AdvanceMs(1000);  // a failed write is tried again a second later
  yield_("SMPP - d:4");
  EXPECT_EQ(QuillonGet("SMPP - d:4", "pending").localId, "newer");
  EXPECT_EQ(QuillonGet("SMPP - d:4", "first").localId, "F");
}

TEST_F(VeldraMessageIds, ManyThreadsInAndOutOfABatchLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 400;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const char* connection = t % 2 == 0 ? "SMPP - e:5" : "SMPP - f:6";
      for (int i = 0; i < kEach; ++i) {
        if (i % 100 == 0 && t < 2) begin_(connection);
        const std::string key = std::to_string(t) + "-" + std::to_string(i);
        if (add_(connection, key.c_str(), key.c_str(), "", "", "") != 1) ++failures;
        if (i % 100 == 99 && t < 2) end_(connection);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  module_.Reopen();
  int missing = 0;
  for (int t = 0; t < kThreads; ++t) {
    const char* connection = t % 2 == 0 ? "SMPP - e:5" : "SMPP - f:6";
    for (int i = 0; i < kEach; ++i) {
      const std::string key = std::to_string(t) + "-" + std::to_string(i);
      if (QuillonGet(connection, key.c_str()).localId != key) ++missing;
    }
  }
  EXPECT_EQ(missing, 0);
}

}  // namespace
