// The PDU builders: SMS-SUBMIT octet by octet (one table, also read back by node-pdu in
// modem_pdu_peers_test), the user data that does not fit, the program-wide message
// reference under threads, and the CDMA submit form case by case.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "foundation/base/settings_source.h"
#include "gateway/smsc/pdu/modem_pdu.h"
#include "platform/modem/codec/pdu_fields.h"
#include "tests/gateway/smsc/pdu/modem_pdu_rows.h"
#include "tests/support/fake_settings.h"

namespace {

class GsmPdu : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.Set(SettingsFile::kTollan, "TOLLAN", "TestZeroMR", "Yes");
    source_ = settings_.Source();
    SetGatewaySettingsSourceForTest(&source_);
  }
  void TearDown() override { SetGatewaySettingsSourceForTest(nullptr); }

  FakeSettings settings_;
  SettingsSource source_;
};

TEST_F(GsmPdu, SubmitPdusAreBuiltOctetByOctet) {
  for (const SubmitRow& row : SubmitRows()) {
    SCOPED_TRACE(row.name);
    BuiltPdu built;
    ASSERT_TRUE(BuildSubmitPDU(row.Request(), &built)) << built.error;
    EXPECT_EQ(built.pdu, row.pdu);
    EXPECT_EQ(built.tpduLength, row.tpduLength);
  }
}

TEST_F(GsmPdu, UserDataBeyondOnePduFailsWithAReason) {
  SubmitRow row;
  row.userData = std::string(161, 'a');
  BuiltPdu built;
  EXPECT_FALSE(BuildSubmitPDU(row.Request(), &built));
  EXPECT_NE(built.error.find("161"), std::string::npos) << built.error;
  EXPECT_TRUE(built.pdu.empty());

  row.userData = std::string(160, 'a');  // exactly one PDU: 140 octets
  ASSERT_TRUE(BuildSubmitPDU(row.Request(), &built)) << built.error;
  EXPECT_EQ(built.pdu.substr(16, 2), "A0");
  EXPECT_EQ(built.pdu.size(), 18u + 280u);

  row.textMode = false;  // 141 octets of hex
  row.dcs = 0x04;
  row.userData = std::string(282, '4');
  EXPECT_FALSE(BuildSubmitPDU(row.Request(), &built));
}

TEST_F(GsmPdu, MessageReferenceRunsFrom1To255AndNeverGives0) {
  settings_.Set(SettingsFile::kTollan, "TOLLAN", "TestZeroMR", "No");
  std::vector<std::thread> threads;
  std::vector<std::vector<uint8_t>> seen(4);
  for (auto& mine : seen) {
    threads.emplace_back([&mine] {
      SubmitRow row;
      for (int i = 0; i < 300; ++i) {
        BuiltPdu built;
        if (!BuildSubmitPDU(row.Request(), &built)) continue;
        mine.push_back(static_cast<uint8_t>(std::stoul(built.pdu.substr(2, 2), nullptr, 16)));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& mine : seen) {
    ASSERT_EQ(mine.size(), 300u);
    EXPECT_EQ(std::count(mine.begin(), mine.end(), 0), 0);
  }

  // One thread: each reference is the one before plus 1, and 255 is followed by 1.
  uint8_t previous = modem::NextPduMessageReference();
  bool wrapped = false;
  for (int i = 0; i < 600; ++i) {
    const uint8_t next = modem::NextPduMessageReference();
    EXPECT_EQ(next, previous == 255 ? 1 : previous + 1);
    wrapped = wrapped || previous == 255;
    previous = next;
  }
  EXPECT_TRUE(wrapped);
}

struct CdmaRow {
  const char* name;
  const char* callback;
  const char* destination;
  uint8_t dcs;
  const char* udh;
  const char* data;
  bool binary;
  const char* pdu;
  unsigned length;
};

// Destination +15551234: 05 91 51 55 21 43. Callback 5550000: 05 80 55 05 00 F0 (81 is
// written 80). Then teleservice, 00, encoding, length and body; the length reported counts
// from the callback field on.
const CdmaRow kCdmaRows[] = {
    // Text: "Hi" packed seven bits each, high bit first: 1001000 1101001 -> 91 A4.
    {"text", "5550000", "+15551234", 0, "", "Hi", false,
     "059151552143" "0580550500F0" "1002" "00" "02" "02" "91A4", 13},
    // Text beyond Latin: "é" is E9 in code page 1252, from 80 up it becomes "?" (3F):
    // 1001000 0111111 -> 90 FC. No callback: 00.
    {"text with a byte from 80", "", "+15551234", 0, "", "H\xC3\xA9", false,
     "059151552143" "00" "1002" "00" "02" "02" "90FC", 8},
    // UCS-2 without a header: the octets as they are, encoding 04.
    {"UCS-2", "5550000", "+15551234", 0x08, "", "00480069", true,
     "059151552143" "0580550500F0" "1002" "00" "04" "04" "00480069", 15},
    // 7-bit after a 6-octet header (one fill bit): "Hi" is 90 69; unpacked, passed through
    // code page 1252 and packed again the same way; teleservice 1005.
    {"7-bit with a header", "5550000", "+15551234", 0x00, "050003010201", "9069", true,
     "059151552143" "0580550500F0" "1005" "00" "02" "08" "050003010201" "9069", 19},
    // 8-bit without a header: encoding 00.
    {"8-bit", "5550000", "+15551234", 0x04, "", "0102", true,
     "059151552143" "0580550500F0" "1002" "00" "00" "02" "0102", 13},
    // WAP push (destination port 0B84 = 2948), segment 1 of 2: teleservice 1004 and the
    // 7-octet header 00, total, number, source port 23F0, destination port 0B84.
    {"WAP push", "5550000", "+15551234", 0x04, "0B05040B8423F00003070201", "AABB", true,
     "059151552143" "0580550500F0" "1004" "00" "00" "09" "0002" "01" "23F0" "0B84" "AABB", 20},
    // Any other header goes first in the body; UCS-2 keeps encoding 04.
    {"other header, UCS-2", "5550000", "+15551234", 0x08, "050003010201", "0048", true,
     "059151552143" "0580550500F0" "1005" "00" "04" "08" "050003010201" "0048", 19},
    {"other header, 8-bit", "5550000", "+15551234", 0x04, "050003010201", "0048", true,
     "059151552143" "0580550500F0" "1005" "00" "00" "08" "050003010201" "0048", 19},
};

TEST(CdmaPdu, EachCaseBuildsItsFields) {
  for (const CdmaRow& row : kCdmaRows) {
    SCOPED_TRACE(row.name);
    CdmaSubmitRequest request;
    request.callback = row.callback;
    request.destination = row.destination;
    request.dcs = row.dcs;
    request.udh = row.udh;
    request.data = row.data;
    request.binary = row.binary;
    BuiltPdu built;
    ASSERT_TRUE(BuildCDMASubmitPDU(request, &built)) << built.error;
    EXPECT_EQ(built.pdu, row.pdu);
    EXPECT_EQ(built.tpduLength, row.length);
  }
}

TEST(CdmaPdu, BodyBeyondOnePduFails) {
  CdmaSubmitRequest request;
  request.destination = "+15551234";
  request.dcs = 0x04;
  const std::string data(282, 'A');
  request.data = data;
  request.binary = true;
  BuiltPdu built;
  EXPECT_FALSE(BuildCDMASubmitPDU(request, &built));
  EXPECT_FALSE(built.error.empty());
}

}  // namespace
