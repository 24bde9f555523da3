// test-exports
// Short links of the relay: an id stands for the path it was added with, never replaced,
// exact in letter case; in URL.DB of the relay's data folder; cleaned up after the relay's
// retention.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/veldra/veldra.h"
#include "tests/support/veldra_module.h"

namespace {

using ShortLinkAdd = int (*)(const char*, const char*);
using ShortLinkGet = int (*)(const char*, char*);
using CleanUpFunction = void (*)();

class VeldraShortLinks : public ::testing::Test {
 protected:
  explicit VeldraShortLinks(const std::string& orlixSettings = "") : module_("", orlixSettings) {}

  std::string Path(const char* id) {
    char path[kVeldraLongPathSize] = "";
    return get_(id, path) != 0 ? path : "";
  }

  VeldraModule module_;
  ShortLinkAdd add_ = module_.Entry<ShortLinkAdd>("sqlShortURLAdd");
  ShortLinkGet get_ = module_.Entry<ShortLinkGet>("sqlShortURLGet");
  CleanUpFunction cleanUp_ = module_.Entry<CleanUpFunction>("sqlShortURLCleanUp");
};

TEST_F(VeldraShortLinks, IdStandsForItsFirstPathExactly) {
  ASSERT_EQ(add_("abcdEFGH", "/20240303/12/0000ABCD.htm?id=%2b4790000001"), 1);
  EXPECT_EQ(add_("abcdEFGH", "/other.htm"), 0);
  ASSERT_EQ(add_("ABCDefgh", "/second.htm"), 1);
  module_.Reopen();
  EXPECT_EQ(Path("abcdEFGH"), "/20240303/12/0000ABCD.htm?id=%2b4790000001");
  EXPECT_EQ(Path("ABCDefgh"), "/second.htm");
  EXPECT_EQ(Path("abcdefgh"), "");
  // Whether an id is free, asked without an output; and the answer into the id's own buffer.
  EXPECT_EQ(get_("abcdEFGH", nullptr), 1);
  EXPECT_EQ(get_("zzzzzzzz", nullptr), 0);
  char target[kVeldraLongPathSize] = "ABCDefgh";
  EXPECT_EQ(get_(target, target), 1);
  EXPECT_STREQ(target, "/second.htm");
  EXPECT_EQ(std::filesystem::exists(module_.File("ORLIXDATA/URL.DB")), !module_.OnStoreServer());
}

TEST_F(VeldraShortLinks, BadArgumentsAreRefused) {
  EXPECT_EQ(add_(nullptr, "/p"), 0);
  EXPECT_EQ(add_("", "/p"), 0);
  EXPECT_EQ(add_("id", nullptr), 0);
  EXPECT_EQ(add_("id", ""), 0);
  EXPECT_EQ(add_(std::string(kVeldraShortIdSize, 'i').c_str(), "/p"), 0);
  EXPECT_EQ(add_("id", ("/" + std::string(kVeldraLongPathSize - 1, 'p')).c_str()), 0);
  const std::string longest = "/" + std::string(kVeldraLongPathSize - 2, 'p');
  ASSERT_EQ(add_("id", longest.c_str()), 1);
  EXPECT_EQ(Path("id"), longest);
  EXPECT_EQ(get_(nullptr, nullptr), 0);
}

TEST_F(VeldraShortLinks, CleanUpRemovesLinksOlderThanTheDefaultRetention) {
  ASSERT_EQ(add_("old", "/old.htm"), 1);
  module_.AdvanceDays(15);
  ASSERT_EQ(add_("new", "/new.htm"), 1);
  cleanUp_();
  EXPECT_EQ(Path("old"), "/old.htm");
  module_.clock().AdvanceMs(1);
  cleanUp_();
  EXPECT_EQ(Path("old"), "");
  EXPECT_EQ(Path("new"), "/new.htm");
  ASSERT_EQ(add_("old", "/reused.htm"), 1);  // a cleaned-up id is free again
}

class VeldraShortLinksConfigured : public VeldraShortLinks {
 protected:
  VeldraShortLinksConfigured() : VeldraShortLinks("DataDir=relaydata\r\nDataRetainDays=7\r\n") {}
};

TEST_F(VeldraShortLinksConfigured, StoreAndRetentionFollowTheRelaysSettings) {
  ASSERT_EQ(add_("id", "/page.htm"), 1);
  EXPECT_EQ(std::filesystem::exists(module_.File("relaydata/URL.DB")), !module_.OnStoreServer());
  module_.AdvanceDays(7);
  module_.clock().AdvanceMs(1);
  cleanUp_();
  EXPECT_EQ(Path("id"), "");
}

}  // namespace
