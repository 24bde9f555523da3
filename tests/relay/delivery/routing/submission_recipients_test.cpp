// Repeated recipients of one submission: merged by address and route (case ignored), the
// first entry kept in place, shown-only entries left alone, and the cap counted after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay/delivery/routing/submission_recipients.h"
#include "tests/support/relay_request_driver.h"

namespace {

using List = std::vector<std::string>;

// MergeRepeatedRecipients edits the list in place and returns how many recipients count for
// delivery, so the cases check the remaining entries and the returned number separately.
TEST(SubmissionRecipients, RepeatedAddressesAreMergedIntoTheFirst) {
  struct Case {
    const char* name;
    List in;
    List out;
    // Can be smaller than the size of out: two D-TO entries and one BCC of the same number leave
    // three entries, but only the BCC counts, giving 1.
    size_t delivered;
  };
  const Case cases[] = {
      {"fifty times one number",
       List(50, "TO: +447700900001/TYPE=PLMN"), {"TO: +447700900001/TYPE=PLMN"}, 1},
      {"TO, CC and BCC of one address: the first stays",
       {"CC: +447700900001/TYPE=PLMN", "TO: +447700900002/TYPE=PLMN", "BCC: +447700900001/type=plmn"},
       {"CC: +447700900001/TYPE=PLMN", "TO: +447700900002/TYPE=PLMN"}, 2},
      {"mail addresses ignore case", {"TO: Ann@Example.test", " to:ann@example.TEST"}, {"TO: Ann@Example.test"}, 1},
      {"another route is another recipient",
       {"TO: +447700900001/TYPE=PLMN", "TO: +447700900001/TYPE=WAPP"},
       {"TO: +447700900001/TYPE=PLMN", "TO: +447700900001/TYPE=WAPP"}, 2},
      {"shown-only entries stay and do not count",
       {"D-TO: +447700900001/TYPE=PLMN", "D-TO: +447700900001/TYPE=PLMN", "BCC: +447700900001/TYPE=PLMN"},
       {"D-TO: +447700900001/TYPE=PLMN", "D-TO: +447700900001/TYPE=PLMN", "BCC: +447700900001/TYPE=PLMN"}, 1},
      {"bare entries", {"+447700900001", "+447700900001", "x@y"}, {"+447700900001", "x@y"}, 2},
  };
  for (const Case& c : cases) {
    // The table is const and the merge rewrites its argument, so it works on a copy.
    List list = c.in;
    EXPECT_EQ(MergeRepeatedRecipients(&list), c.delivered) << c.name;
    EXPECT_EQ(list, c.out) << c.name;
  }
}

TEST(SubmissionRecipients, TheCapCountsDistinctRecipients) {
  RelayTestFolder folder;
  // Read before this test writes a setting of its own, so this is the default cap.
  EXPECT_EQ(SubmissionRecipientLimit(), 1000u);
  folder.Orlix("MMSMaxRecipients=2\r\n");
  // Three entries but two distinct numbers. With the cap at 2 this passes only because the
  // repeated TO is merged before the count; counting first would see 3 and refuse.
  List two = {"TO: +447700900001/TYPE=PLMN", "TO: +447700900001/TYPE=PLMN", "CC: +447700900002/TYPE=PLMN"};
  EXPECT_TRUE(MergeWithinRecipientLimit(&two));
  EXPECT_EQ(two.size(), 2u);
  // Three distinct numbers leave nothing to merge, so 3 exceeds 2 and the call returns false.
  List three = {"TO: +447700900001/TYPE=PLMN", "TO: +447700900002/TYPE=PLMN", "TO: +447700900003/TYPE=PLMN"};
  EXPECT_FALSE(MergeWithinRecipientLimit(&three));
  // The text quotes the cap in force, so it has to be read while the setting is still 2.
  EXPECT_EQ(TooManyRecipientsText(), "Too many recipients (at most 2)");
  folder.Orlix("MMSMaxRecipients=0\r\n");  // no way around the cap: 0 reads as the default
  EXPECT_EQ(SubmissionRecipientLimit(), 1000u);
}

}  // namespace
