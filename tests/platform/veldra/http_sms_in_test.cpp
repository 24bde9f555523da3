// test-exports
// Identifiers polled from HTTP SMS centres: known per connection across restarts, for 7 days
// after their last add, then gone from the file too.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/quillon/quillon.h"
#include "tests/support/postgres_server.h"
#include "tests/support/veldra_module.h"

namespace {

using HttpSmsInGet = int (*)(const char*, const char*, uint64_t*);
using HttpSmsInAdd = int (*)(const char*, const char*);
constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;

class VeldraHttpSmsIn : public ::testing::Test {
 protected:
  bool Known(const char* connection, const char* id) { return get_(connection, id, nullptr) != 0; }

  // Rows in the store, read by a connection of the test's own.
  int Rows() {
    if (module_.OnStoreServer()) return ServerTableRows(module_.StoreServer(), "HTTPSMSIN.DB", "received");
    sqlite3* db = nullptr;
    sqlite3_open(module_.File("SMPPData/HTTPSMSIN.DB").c_str(), &db);
    sqlite3_stmt* count = nullptr;
    int rows = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM received", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
      rows = sqlite3_column_int(count, 0);
    }
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
  }

  VeldraModule module_;
  HttpSmsInGet get_ = module_.Entry<HttpSmsInGet>("sqlHttpSmsInGet");
  HttpSmsInAdd add_ = module_.Entry<HttpSmsInAdd>("sqlHttpSmsInAdd");
};

TEST_F(VeldraHttpSmsIn, IdentifiersAreKnownPerConnectionAcrossRestarts) {
  EXPECT_FALSE(Known("HTTP - centre", "m-1"));
  // A lookup makes no file.
  EXPECT_FALSE(std::filesystem::exists(module_.File("SMPPData/HTTPSMSIN.DB")));
  const uint64_t now = GetSystemTimeAsFileTime();
  ASSERT_EQ(add_("HTTP - centre", "m-1"), 1);
  module_.Reopen();
  uint64_t received = 0;
  EXPECT_EQ(get_("HTTP - centre", "m-1", &received), 1);
  EXPECT_EQ(received, now);
  EXPECT_TRUE(Known("http - CENTRE", "m-1"));  // connection names ignore letter case
  EXPECT_FALSE(Known("HTTP - centre", "M-1"));  // identifiers are exact
  EXPECT_FALSE(Known("HTTP - other", "m-1"));
  EXPECT_EQ(add_(nullptr, "m-2"), 0);
  EXPECT_EQ(add_("HTTP - centre", ""), 0);
  EXPECT_EQ(add_("HTTP - centre", std::string(1024, 'x').c_str()), 0);
}

TEST_F(VeldraHttpSmsIn, IdentifiersExpireSevenDaysAfterTheirLastAdd) {
  ASSERT_EQ(add_("HTTP - centre", "m-1"), 1);
  ASSERT_EQ(add_("HTTP - centre", "m-2"), 1);
  module_.clock().AdvanceMs(6 * kDayMs);
  ASSERT_EQ(add_("HTTP - centre", "m-2"), 1);  // taken again, as a duplicate is
  module_.clock().AdvanceMs(kDayMs + 1);
  EXPECT_FALSE(Known("HTTP - centre", "m-1"));
  EXPECT_TRUE(Known("HTTP - centre", "m-2"));
  // The next add after an hour deletes the expired row from the file.
  EXPECT_EQ(Rows(), 2);
  ASSERT_EQ(add_("HTTP - centre", "m-3"), 1);
  EXPECT_EQ(Rows(), 2);
}

}  // namespace
