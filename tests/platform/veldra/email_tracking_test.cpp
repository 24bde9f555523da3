// test-exports
// E-mail reply tracking: a (sender number, phone number) pair gives back the mail it was last
// given to and when, whole up to the contract's sizes, to the relay's allocation and to the
// gateway's lookup of a reply.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gateway/messaging/inbound/inbound_entry.h"
#include "platform/clock/clock.h"
#include "platform/veldra/veldra.h"
#include "tests/support/veldra_module.h"

namespace {

using AddFunction = int (*)(const char*, const char*, const char*, const char*, const char*,
                            const char*);
using GetFunction = int (*)(const char*, const char*, char*, char*, char*, char*, void*);

// One lookup's answer copied out of the raw buffers, so tests can compare it after the buffers are
// gone.
struct Tracked {
  bool found = false;
  std::string email, subject, messageId, references;
  LocalTime recorded;
};

class VeldraEMailTracking : public ::testing::Test {
 protected:
  // Calls the module with buffers of exactly the contract's sizes, so a text of the greatest
  // length must fit together with its terminator.
  Tracked Get(const char* sender, const char* phone) {
    std::string email(kVeldraEMailFieldSize, '\0'), subject(kVeldraEMailFieldSize, '\0');
    std::string messageId(kVeldraEMailFieldSize, '\0'), references(kVeldraReferencesSize, '\0');
    // The time area as callers pass it: plain bytes, here deliberately not aligned.
    unsigned char area[1 + sizeof(LocalTime)] = {};
    Tracked result;
    result.found = get_(sender, phone, email.data(), subject.data(), messageId.data(),
                        references.data(), area + 1) != 0;
    // Going through c_str cuts each text at its terminator. Assigning the buffer itself would keep
    // the padding zeros, and no comparison with a shorter text would hold.
    result.email = email.c_str();
    result.subject = subject.c_str();
    result.messageId = messageId.c_str();
    result.references = references.c_str();
    // Copied bytewise because the area may not be aligned for a LocalTime, so it must not be read
    // through a cast pointer.
    std::memcpy(&result.recorded, area + 1, sizeof(LocalTime));
    return result;
  }

  // Declared before the entry points because members are initialised in this order and both are
  // looked up in the module. The three retention days are what the expiry test counts on.
  VeldraModule module_{"SMPPDataRetainDays=3\r\n",
                       "SMSEMailTrackSender=Yes\r\nSMSEMailSender=+4790000099\r\n"};
  AddFunction add_ = module_.Entry<AddFunction>("sqlSMSEMailTrackAdd");
  GetFunction get_ = module_.Entry<GetFunction>("sqlSMSEMailTrackGet");
};

TEST_F(VeldraEMailTracking, PairGivesTheLastMailAndWhenItWasRecorded) {
  ASSERT_EQ(
      add_("+4790000099", "+4790000001", "bob@example.com", "Figures", "<m1@x>", "<m0@x>"), 1);
  Tracked tracked = Get("+4790000099", "+4790000001");
  EXPECT_TRUE(tracked.found);
  EXPECT_EQ(tracked.email, "bob@example.com");
  EXPECT_EQ(tracked.subject, "Figures");
  EXPECT_EQ(tracked.messageId, "<m1@x>");
  EXPECT_EQ(tracked.references, "<m0@x>");
  EXPECT_EQ(tracked.recorded.year, VeldraModule::kYear);
  EXPECT_EQ(tracked.recorded.day, VeldraModule::kDay);
  EXPECT_EQ(tracked.recorded.hour, 12);

  // The number given to another mail later: the pair now stands for that one.
  module_.clock().AdvanceMs(90 * 60 * 1000);
  // Null texts are accepted here and stored as empty. The subject read back below is empty and not
  // Figures, so the new mail replaces the whole entry and does not fill in gaps from the old one.
  ASSERT_EQ(add_("+4790000099", "+4790000001", "carol@example.com", nullptr, nullptr, nullptr), 1);
  module_.Reopen();
  tracked = Get("+4790000099", "+4790000001");
  EXPECT_EQ(tracked.email, "carol@example.com");
  EXPECT_EQ(tracked.subject, "");
  // The first mail was recorded in hour 12; 90 minutes on from 12:00 gives 13:30, the time of the
  // second add.
  EXPECT_EQ(tracked.recorded.hour, 13);
  EXPECT_EQ(tracked.recorded.minute, 30);

  // Both halves of the pair must match: first the sender differs, then the phone number.
  EXPECT_FALSE(Get("+4790000098", "+4790000001").found);
  EXPECT_FALSE(Get("+4790000099", "+4790000002").found);
  // The relay's allocation asks with the address alone and three zero arguments.
  char email[2048] = "";
  unsigned char time[16] = {};
  EXPECT_EQ(get_("+4790000099", "+4790000001", email, nullptr, nullptr, nullptr, time), 1);
  EXPECT_STREQ(email, "carol@example.com");
}

TEST_F(VeldraEMailTracking, TextsUpToTheirSizesComeBackWholeAndLongerOnesAreRefused) {
  // One character below the field size, which leaves room for the terminator: the longest text
  // that can come back whole.
  const std::string references(kVeldraReferencesSize - 1, 'r');
  const std::string address(kVeldraEMailFieldSize - 1, 'a');
  // An empty sender is a valid half of the pair, unlike the null phone number refused below.
  ASSERT_EQ(add_("", "+4790000001", address.c_str(), "", "", references.c_str()), 1);
  const Tracked tracked = Get("", "+4790000001");
  EXPECT_EQ(tracked.email, address);
  EXPECT_EQ(tracked.references, references);
  // As long as the field itself, so the terminator no longer fits. Such a text is refused, not
  // shortened.
  const std::string tooLong(kVeldraReferencesSize, 'r');
  EXPECT_EQ(add_("", "+4790000002", "x@y", "", "", tooLong.c_str()), 0);
  EXPECT_EQ(add_("", "+4790000002", (address + "a").c_str(), "", "", ""), 0);
  EXPECT_EQ(add_("", "+4790000002", nullptr, "", "", ""), 0);
  EXPECT_EQ(add_("", nullptr, "x@y", "", "", ""), 0);
  // The refused adds for this number left no entry, not even a partial one.
  EXPECT_FALSE(Get("", "+4790000002").found);
}

TEST_F(VeldraEMailTracking, PairsLastAsLongAsTheTrackingFolderKeepsItsData) {
  ASSERT_EQ(add_("+4790000099", "+4790000001", "bob@example.com", "", "", ""), 1);
  module_.AdvanceDays(3);
  // The limit is inclusive: found at exactly three days, gone one millisecond later. This lookup
  // does not prolong the entry's life.
  EXPECT_TRUE(Get("+4790000099", "+4790000001").found);
  module_.clock().AdvanceMs(1);
  EXPECT_FALSE(Get("+4790000099", "+4790000001").found);
}

TEST_F(VeldraEMailTracking, GatewayFindsTheMailAReplyBelongsTo) {
  // 6 + 3000 + 6 characters, with a different identifier at each end, so a cut at either end would
  // show in the comparison.
  const std::string references = "<a@x> " + std::string(3000, 'r') + " <z@x>";
  ASSERT_EQ(add_("+4790000099", "+4790000001", "bob@example.com", "Figures", "<m1@x>",
                 references.c_str()),
            1);
  std::string email, subject, messageId, found;
  // The gateway's own lookup has to find what was stored through the module's entry point, with
  // the long references intact.
  ASSERT_TRUE(SMSEMailLookupEMail("+4790000099", "+4790000001", &email, &subject, &messageId,
                                  &found));
  EXPECT_EQ(email, "bob@example.com");
  EXPECT_EQ(messageId, "<m1@x>");
  EXPECT_EQ(found, references);
  EXPECT_FALSE(SMSEMailLookupEMail("+4790000099", "+4790000002", &email, &subject, &messageId,
                                   &found));
}

}  // namespace
