// The address books: the display name of a number from the owner's book, then the global one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "foundation/files/distribution_lists.h"
#include "tests/support/test_support.h"

namespace {

class DistributionListName : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    ASSERT_EQ(mkdir(dir_.File("DLists").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir_.File("DLists/alice").c_str(), 0700), 0);
    ASSERT_TRUE(WriteTextFile(dir_.File("DLists/ADDRESS.LST"),
                              "\xEF\xBB\xBF+447700900123 - Global Gary\r\n"
                              "no dash here\r\n"
                              "+15550002 - Both Books\r\n"
                              "   +15550003   -   Spaced Sam  \r\n"));
    ASSERT_TRUE(WriteTextFile(dir_.File("DLists/alice/address.lst"), "+15550002 - Alice's Bob\r\n"));
  }

  std::string Lookup(const char* address, const char* owner) {
    std::string name = "stale";
    const bool found = LookupDistributionListName(address, owner, &name);
    EXPECT_EQ(found, !name.empty()) << address;
    return name;
  }

  TempDir dir_;
};

TEST_F(DistributionListName, OwnerBookFirstThenTheGlobalOne) {
  struct Case {
    const char* address;
    const char* owner;
    const char* name;
  };
  const Case cases[] = {
      {"+15550002", "Alice", "Alice's Bob"},       // owner folder in lower case, book in other case
      {"+15550002", nullptr, "Both Books"},
      {"+15550002", "", "Both Books"},
      {"+15550002", "carol", "Both Books"},        // no book of her own
      {"+447700900123", "alice", "Global Gary"},   // not in hers: the global one
      {"07700900123", nullptr, "Global Gary"},     // the last ten characters compare
      {"447700900123", nullptr, "Global Gary"},
      {"+15550003", nullptr, "Spaced Sam"},
      {"+15550009", nullptr, ""},
      {"", nullptr, ""},
      {"+15550002", "../DLists", "Both Books"},    // an owner that is no folder name is ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " / " + (c.owner != nullptr ? c.owner : "(none)"));
    EXPECT_EQ(Lookup(c.address, c.owner), c.name);
  }
}

}  // namespace
