// A worker's skip list through scan passes (entries added in a pass become searchable after
// its sort, unseen ones leave at its end, the room grows by 100 and keeps at most 200 spare),
// and the comma-list tests of status codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "relay/vasp/vasp_skip_list.h"

namespace {

std::string Name(unsigned i) {
  char name[32];
  std::snprintf(name, sizeof name, "%08X/%08X.MMS", i / 100, i);
  return name;
}

TEST(VaspSkipList, PassesOverAQueue) {
  VaspSkipList list;
  for (unsigned i = 350; i-- > 0;) VASPSkipQAdd(&list, Name(i));
  EXPECT_EQ(list.entries.size(), 350u);
  EXPECT_EQ(list.capacity, 400u);
  // Added in this pass: not searchable before the pass ends.
  EXPECT_EQ(VASPSkipQFind(&list, Name(7)), nullptr);
  VASPSkipQSort(&list);
  ASSERT_NE(VASPSkipQFind(&list, Name(7)), nullptr);
  EXPECT_EQ(VASPSkipQFind(&list, "00000000/00000007.mms"), nullptr);  // letter case counts

  // Next pass: only the first 20 files are still in the queue.
  VASPSkipQClearFlags(&list);
  for (unsigned i = 0; i < 20; ++i) ASSERT_NE(VASPSkipQFind(&list, Name(i)), nullptr) << i;
  VASPSkipQClean(&list);
  VASPSkipQSort(&list);
  EXPECT_EQ(list.entries.size(), 20u);
  EXPECT_EQ(list.capacity, 220u);
  EXPECT_EQ(VASPSkipQFind(&list, Name(300)), nullptr);
  EXPECT_NE(VASPSkipQFind(&list, Name(19)), nullptr);

  VASPSkipQDestroy(&list);
  EXPECT_EQ(list.entries.size(), 0u);
  EXPECT_EQ(list.capacity, 0u);
  EXPECT_EQ(list.searchable, 0u);
}

TEST(VaspSkipList, LongNames) {
  VaspSkipList list;
  VASPSkipQAdd(&list, std::string(81, 'a'));
  EXPECT_TRUE(list.entries.empty());
  VASPSkipQAdd(&list, std::string(80, 'b'));
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(std::string(list.entries[0].name), std::string(79, 'b'));
}

TEST(VaspSkipList, CommaLists) {
  struct Case {
    const char* list;
    const char* text;
    bool found;
  };
  const Case cases[] = {
      {"2001, 4000,4006", "4000", true},
      {"2001,\t4006", "4006", true},
      {" 4000,4006", "4000", false},  // the first entry is compared as it stands
      {"2001,4000 ,4006", "4000", false},
      {"2001,4000 ", "4000", false},
      {"abc,Def", "DEF", true},
      {"2001,4000,4006,4007", "400", false},
      {"", "", false},
      {"1000,", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTextInCommaList(c.list, c.text), c.found) << c.list << " / " << c.text;
  EXPECT_TRUE(IsNumberInCommaList("5030,5031", 5030));
  EXPECT_TRUE(IsNumberInCommaList("5030, 5031", 5031));
  EXPECT_FALSE(IsNumberInCommaList("5030,5031", 503));
}

}  // namespace
