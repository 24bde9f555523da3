// test-exports
// Segment references of the SMPP server: the first segment records the group, the others
// find it; a reused client reference starts a new group; groups last a day.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/veldra_module.h"

namespace {

using GetFunction = int (*)(const char*, const char*, unsigned, unsigned, unsigned, unsigned*);
using AddFunction = int (*)(const char*, const char*, unsigned, unsigned, unsigned, unsigned);

class VeldraSegmentReferences : public ::testing::Test {
 protected:
  // The gateway's reference of the group, 0 when the store does not know it.
  unsigned Get(const char* account, const char* recipient, unsigned reference, unsigned count,
               unsigned number) {
    unsigned mapped = 0;
    return get_(account, recipient, reference, count, number, &mapped) != 0 ? mapped : 0;
  }

  VeldraModule module_;
  GetFunction get_ = module_.Entry<GetFunction>("sqlSARIDGet");
  AddFunction add_ = module_.Entry<AddFunction>("sqlSARIDAdd");
};

TEST_F(VeldraSegmentReferences, LaterSegmentsOfTheGroupGetTheRecordedReference) {
  EXPECT_EQ(Get("acme", "+4790000001", 7, 3, 1), 0u);
  ASSERT_EQ(add_("acme", "+4790000001", 7, 3, 1, 50001), 1);
  EXPECT_EQ(Get("acme", "+4790000001", 7, 3, 2), 50001u);
  EXPECT_EQ(Get("ACME", "+4790000001", 7, 3, 3), 50001u);  // accounts ignore letter case
  struct Case {
    const char* what;
    const char* account;
    const char* recipient;
    unsigned reference, count;
  } others[] = {
      {"another account", "other", "+4790000001", 7, 3},
      {"another recipient", "acme", "+4790000002", 7, 3},
      {"another reference", "acme", "+4790000001", 8, 3},
      {"another count", "acme", "+4790000001", 7, 4},
  };
  for (const Case& c : others) {
    EXPECT_EQ(Get(c.account, c.recipient, c.reference, c.count, 2), 0u) << c.what;
  }
}

TEST_F(VeldraSegmentReferences, ReusedClientReferenceStartsANewGroup) {
  ASSERT_EQ(add_("acme", "+4790000001", 200, 2, 1, 60001), 1);
  EXPECT_EQ(Get("acme", "+4790000001", 200, 2, 2), 60001u);
  // 256 messages later the client's reference comes round again for the same recipient.
  EXPECT_EQ(Get("acme", "+4790000001", 200, 2, 1), 0u);
  ASSERT_EQ(add_("acme", "+4790000001", 200, 2, 1, 60002), 1);
  EXPECT_EQ(Get("acme", "+4790000001", 200, 2, 2), 60002u);
  // Segments may come in any order: the first seen records the group.
  ASSERT_EQ(add_("acme", "+4790000003", 9, 2, 2, 60003), 1);
  EXPECT_EQ(Get("acme", "+4790000003", 9, 2, 1), 60003u);
}

TEST_F(VeldraSegmentReferences, GroupsSurviveARestartAndLastADay) {
  ASSERT_EQ(add_("acme", "+4790000001", 7, 4, 1, 50001), 1);
  module_.Reopen();
  EXPECT_EQ(Get("acme", "+4790000001", 7, 4, 2), 50001u);
  module_.clock().AdvanceMs(24LL * 60 * 60 * 1000 - 1);
  EXPECT_EQ(Get("acme", "+4790000001", 7, 4, 3), 50001u);
  module_.clock().AdvanceMs(2);
  EXPECT_EQ(Get("acme", "+4790000001", 7, 4, 4), 0u);
  // The expired group does not stand in the way of a new one.
  ASSERT_EQ(add_("acme", "+4790000001", 7, 4, 1, 50002), 1);
  EXPECT_EQ(Get("acme", "+4790000001", 7, 4, 2), 50002u);
}

TEST_F(VeldraSegmentReferences, BadArgumentsAreRefused) {
  const std::string longText(1024, '9');
  struct Case {
    const char* what;
    const char* account;
    const char* recipient;
    unsigned reference, count, number;
  } cases[] = {
      {"null recipient", "acme", nullptr, 7, 2, 1},
      {"recipient of 1024 characters", "acme", longText.c_str(), 7, 2, 1},
      {"account of 1024 characters", longText.c_str(), "+47", 7, 2, 1},
      {"count 0", "acme", "+47", 7, 0, 1},
      {"count above 255", "acme", "+47", 7, 256, 1},
      {"number above 255", "acme", "+47", 7, 2, 256},
      {"reference above 16 bits", "acme", "+47", 65536, 2, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(add_(c.account, c.recipient, c.reference, c.count, c.number, 1), 0) << c.what;
    EXPECT_EQ(Get(c.account, c.recipient, c.reference, c.count, c.number), 0u) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(module_.File("SMPPData/SARID.DB")));
  ASSERT_EQ(add_("acme", "+47", 7, 2, 1, 1), 1);
  EXPECT_EQ(get_("acme", "+47", 7, 2, 2, nullptr), 0);
}

}  // namespace
