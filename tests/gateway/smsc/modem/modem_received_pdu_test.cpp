// Received PDUs decoded and handed to the real inbound entry: messages (numeric and
// alphanumeric senders, 7-bit, UCS-2, 8-bit, concatenated), the SMS centre's time zone,
// truncated PDUs, and status reports that become receipts of the message they report on.
// Every PDU is assembled by hand, field by field, from TS 23.040; the checks read the
// message files back with the real reader.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "gateway/smsc/modem/modem_receive.h"
#include "gateway/smsc/pdu/modem_refs.h"
#include "tests/support/modem_test_folder.h"

namespace {

constexpr char kConnection[] = "/dev/ttyUSB0";
constexpr char kOwnNumber[] = "+15550000";

// SMSC +447785016005: 07 octets follow, type 91, digits swapped.
const std::string kSmsc = "07914477581006" "50";
// Originator +15551234567: 11 digits, type 91, 51 55 21 43 65 F7.
const std::string kSender = "0B915155214365F7";
// 2026-12-15 10:00:00, zone 00 (each field's digits swapped).
const std::string kScts = "62215101000000";

class ReceivedPdu : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }

  // Decodes the PDU; the result of the call.
  bool Decode(const std::string& pdu, bool* notStored = nullptr) {
    return ModemDecodeReceivedPDU(port_, kConnection, kOwnNumber, pdu, nullptr, notStored);
  }

  ModemTestFolder folder_{"[Modem - /dev/ttyUSB0]\r\n"};
  ModemPort port_;
};

struct DeliverRow {
  const char* name;
  std::string pdu;
  const char* sender;
  const char* data;
  unsigned binary;
  const char* udh;
  unsigned dcs;
};

TEST_F(ReceivedPdu, MessagesBecomeInboundFiles) {
  const DeliverRow rows[] = {
      // 04 SMS-DELIVER, sender, PID 00, DCS 00, SCTS, UDL 0B, "hello world" packed.
      {"numeric sender, 7-bit", kSmsc + "04" + kSender + "0000" + kScts + "0B" + "E8329BFD06DDDF723619",
       "+15551234567", "hello world", 0, "", 0},
      // Alphanumeric sender "Alpha": 9 semi-octets, type D0, five septets in 5 octets.
      {"alphanumeric sender", kSmsc + "04" + "09D0" + "41361C1D06" + "0000" + kScts + "02" + "E834",
       "Alpha", "hi", 0, "", 0},
      // "abcdefgh": eight septets fill seven octets; the UDL says the eighth is text.
      {"full eighth septet", kSmsc + "04" + kSender + "0000" + kScts + "08" + "61F1985C369FD1",
       "+15551234567", "abcdefgh", 0, "", 0},
      // UCS-2 (DCS 08): handed on as hex.
      {"UCS-2", kSmsc + "04" + kSender + "0008" + kScts + "04" + "00480069", "+15551234567", "00480069", 1, "", 8},
      // 8-bit (DCS 04).
      {"8-bit", kSmsc + "04" + kSender + "0004" + kScts + "02" + "0102", "+15551234567", "0102", 1, "", 4},
      // 44: TP-UDHI. Header 05 00 03 A7 02 01, one fill bit, "Hi" (90 69); UDL 7 + 2 septets.
      {"concatenated 7-bit", kSmsc + "44" + kSender + "0000" + kScts + "09" + "050003A70201" + "9069",
       "+15551234567", "9069", 1, "050003A70201", 0},
      // No SMSC field (length 00): no "ReceivedSMSC=".
      {"no SMSC field", "00" "04" + kSender + "0000" + kScts + "02" + "E834", "+15551234567", "hi", 0, "", 0},
  };
  for (const DeliverRow& row : rows) {
    SCOPED_TRACE(row.name);
    bool notStored = true;
    EXPECT_TRUE(Decode(row.pdu, &notStored));
    EXPECT_FALSE(notStored);
    const auto files = folder_.TakeInbound();
    ASSERT_EQ(files.size(), 1u);
    const SmsMessageRecord& m = *files[0];
    EXPECT_STREQ(m.Sender, row.sender);
    EXPECT_STREQ(m.PhoneNumber, kOwnNumber);
    EXPECT_STREQ(m.Data, row.data);
    EXPECT_EQ(m.Binary, row.binary);
    EXPECT_STREQ(m.UDH, row.udh);
    EXPECT_EQ(m.Dcs, row.dcs);
    EXPECT_STREQ(m.ModemName, kConnection);
    EXPECT_STREQ(m.ReceivedSMSC, row.pdu.starts_with("00") ? "" : "+447785016005");
    EXPECT_STREQ(m.SCTS, "20261215100000");
  }
}

TEST_F(ReceivedPdu, AlphaSenderAddressBugReadsTheLengthInOctets) {
  // The faulty modem counts the type octet and the address octets: 06 = D0 + 5 octets.
  folder_.Configure("[Modem - /dev/ttyUSB0]\r\nAlphaSenderAddressBug=Yes\r\n");
  EXPECT_TRUE(Decode(kSmsc + "04" + "06D0" + "41361C1D06" + "0000" + kScts + "02" + "E834"));
  const auto files = folder_.TakeInbound();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_STREQ(files[0]->Sender, "Alpha");
  EXPECT_STREQ(files[0]->Data, "hi");
}

TEST_F(ReceivedPdu, TimeZoneWestOfUtcIsAddedBeforeLocalTime) {
  // Zone octet 4A: sign bit 08 set, digits 2 and 4: 24 quarter hours behind UTC.
  EXPECT_TRUE(Decode(kSmsc + "04" + kSender + "0000" + "6221510100004A" + "02" + "E834"));
  const auto files = folder_.TakeInbound();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_STREQ(files[0]->SCTS, "20261215160000");
}

TEST_F(ReceivedPdu, TruncatedPdusAreLoggedRawAndNotProcessed) {
  const std::string truncated[] = {
      kSmsc + "04" + "0B9151552143",                          // sender longer than what is left
      kSmsc + "04" + kSender + "0000" + "622151",            // time stamp cut
      kSmsc + "44" + kSender + "0000" + kScts + "09" + "0B0003A70201",  // header longer than the data
      kSmsc + "06" + "2A" + "0B915155214365F7" + kScts,      // report without discharge time and status
  };
  for (const std::string& pdu : truncated) {
    SCOPED_TRACE(pdu);
    EXPECT_FALSE(Decode(pdu));
    EXPECT_TRUE(folder_.TakeInbound().empty());
    EXPECT_NE(folder_.InboundLog().find(pdu), std::string::npos);
  }
}

TEST_F(ReceivedPdu, StatusReportsBecomeReceiptsOfTheTrackedMessage) {
  ASSERT_EQ(TrackModemMessageRef(kConnection, "\r\n+CMGS: 42\r\n\r\nOK\r\n", "ABC123.req", "", "+15550009",
                                 "+15551234567"),
            1);
  struct Row {
    const char* status;
    const char* text;
    unsigned flags;
  } rows[] = {
      {"00", "id:ABC123 sub:001 dlvrd:001 submit date:2612151000 done date:2612151005 stat:DELIVRD err:000", 0x0C},
      {"46", "id:ABC123 sub:001 dlvrd:000 submit date:2612151000 done date:2612151005 stat:REJECTD err:046", 0x24},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    EXPECT_FALSE(Decode(kSmsc + "06" + "2A" + kSender + kScts + "62215101500000" + row.status));
    const auto files = folder_.TakeInbound();
    ASSERT_EQ(files.size(), 1u);
    const SmsMessageRecord& m = *files[0];
    EXPECT_STREQ(m.Data, row.text);
    EXPECT_EQ(m.Flags & 0x3C, row.flags);
    EXPECT_STREQ(m.ReceiptMessageId, "ABC123");
    // The parties of the report are those of the message it reports on, swapped.
    EXPECT_STREQ(m.Sender, "+15551234567");
    EXPECT_STREQ(m.PhoneNumber, "+15550009");
  }
}

TEST_F(ReceivedPdu, TemporaryStatusIsSuppressed) {
  folder_.NewDebugLines();
  EXPECT_FALSE(Decode(kSmsc + "06" + "2A" + kSender + kScts + "62215101500000" + "21"));
  EXPECT_TRUE(folder_.TakeInbound().empty());
  EXPECT_NE(folder_.NewDebugLines().find("Delivery report indicates temporary delivery error.  Delivery report "
                                         "suppressed."),
            std::string::npos);
}

TEST_F(ReceivedPdu, UnknownReferenceReportsFromTheRecipientToTheOwnNumber) {
  EXPECT_FALSE(Decode(kSmsc + "06" + "2B" + kSender + kScts + "62215101500000" + "00"));
  const auto files = folder_.TakeInbound();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(std::string(files[0]->Data).rfind("id:unknown sub:001 dlvrd:001", 0), 0u) << files[0]->Data;
  EXPECT_STREQ(files[0]->Sender, "+15551234567");
  EXPECT_STREQ(files[0]->PhoneNumber, kOwnNumber);
  EXPECT_STREQ(files[0]->ReceivedSMSC, "+447785016005");
}

TEST_F(ReceivedPdu, ReportWithoutSmscFieldIsRecognisedUnlessTheCheckIsOff) {
  // 06 2A 0B 91 ...: read as an SMSC field of 6 octets, "B019155512" is no phone number.
  const std::string pdu = std::string("06") + "2A" + kSender + kScts + "62215101500000" + "00";
  folder_.NewDebugLines();
  EXPECT_FALSE(Decode(pdu));
  EXPECT_NE(folder_.NewDebugLines().find("SMSC address missing/invalid in SMS-STATUS-REPORT PDU"), std::string::npos);
  auto files = folder_.TakeInbound();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(std::string(files[0]->Data).rfind("id:unknown", 0), 0u);
  EXPECT_STREQ(files[0]->ReceivedSMSC, "");

  // Unchecked, octet 7 (43) is taken as the first octet: message type 03.
  folder_.Configure("DisableInvalidStatusReportCheck=Yes\r\n");
  EXPECT_FALSE(Decode(pdu));
  EXPECT_NE(folder_.NewDebugLines().find("SMS Message type = 03"), std::string::npos);
  EXPECT_TRUE(folder_.TakeInbound().empty());
}

TEST_F(ReceivedPdu, OldReceiptFormatKeepsTheReadableTextCutToTheSegmentLength) {
  folder_.Configure("OldModemReceiptFormat=Yes\r\n");
  EXPECT_FALSE(Decode(kSmsc + "06" + "2B" + kSender + kScts + "62215101500000" + "00"));
  auto files = folder_.TakeInbound();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_STREQ(files[0]->Data,
               "Report: +15551234567 SMSC: +447785016005 Submitted: 2026-12-15 10:00:00 +0000 Reported: "
               "2026-12-15 10:05:00 +0000 Status: 00 (Delivered)");

  folder_.Configure("OldModemReceiptFormat=Yes\r\nMaxSMSSegmentLengthText=60\r\n");
  EXPECT_FALSE(Decode(kSmsc + "06" + "2B" + kSender + kScts + "62215101500000" + "00"));
  files = folder_.TakeInbound();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_STREQ(files[0]->Data, "Report: +15551234567 SMSC: +447785016005 Submitted: 2026-12)");
}

}  // namespace
