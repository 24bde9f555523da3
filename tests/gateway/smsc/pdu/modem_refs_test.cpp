// Message references of modem sends: what is stored under which key, what is not stored,
// and the order of the look-ups, through the real message-identifier store.
#include <gtest/gtest.h>

#include <string>

#include "gateway/smsc/pdu/modem_refs.h"
#include "platform/quillon/quillon.h"
#include "tests/support/modem_test_folder.h"

namespace {

constexpr char kConnection[] = "/dev/ttyUSB0";

class ModemRef : public ::testing::Test {
 protected:
  // The local id stored under the key, empty when the key is unknown.
  std::string Stored(const char* key) {
    char localId[kMessageIdFieldSize] = "", user[kMessageIdFieldSize] = "", sender[kMessageIdFieldSize] = "";
    char recipient[kMessageIdFieldSize] = "";
    return SMSCMessageIdGet(kConnection, key, localId, user, sender, recipient) ? localId : "";
  }

  ModemTestFolder folder_;
};

TEST_F(ModemRef, ReferenceAndLastEightDigitsMakeTheKey) {
  // Eleven characters: the key keeps the last eight.
  EXPECT_EQ(TrackModemMessageRef(kConnection, "\r\n+CMGS: 255\r\n\r\nOK\r\n", "MSG1.req.tmp", "alice", "+1555",
                                 "+4412345678"),
            1);
  EXPECT_EQ(Stored("FF-12345678"), "MSG1");
  // Five digits are used whole.
  EXPECT_EQ(TrackModemMessageRef(kConnection, "+CMGS: 10", "MSG2.req", "", "", "12345"), 1);
  EXPECT_EQ(Stored("0A-12345"), "MSG2");
}

TEST_F(ModemRef, NoReferenceStoresNothing) {
  for (const char* reply : {"+CMGS: 0", "+CMGS: 256", "+CMGS:", "OK", "+CMGS: x"}) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(TrackModemMessageRef(kConnection, reply, "MSG3.req", "", "", "+4412345678"), 0);
  }
  EXPECT_EQ(Stored("00-12345678"), "");
}

TEST_F(ModemRef, LookupTriesTheIdentifierTextBeforeTheReference) {
  ASSERT_EQ(TrackModemMessageRef(kConnection, "+CMGS: 7", "BYREF.req", "bob", "+1555", "+4412345678"), 1);
  ASSERT_EQ(SMSCMessageIdAdd(kConnection, "6221510100000000-12345678", "BYTEXT", "carol", "+1666", "+4412345678"), 1);

  ModemMessageRecord record;
  record.recipient = "+4412345678";
  ASSERT_TRUE(LookupModemMessageRef(kConnection, "6221510100000000", 7, &record));
  EXPECT_EQ(record.localId, "BYTEXT");
  EXPECT_EQ(record.user, "carol");

  record.recipient = "+4412345678";
  ASSERT_TRUE(LookupModemMessageRef(kConnection, "0000000000000000", 7, &record));
  EXPECT_EQ(record.localId, "BYREF");
  EXPECT_EQ(record.sender, "+1555");

  // Reference 0 is looked up by the identifier text only.
  record.recipient = "+4412345678";
  EXPECT_FALSE(LookupModemMessageRef(kConnection, "", 0, &record));
}

}  // namespace
