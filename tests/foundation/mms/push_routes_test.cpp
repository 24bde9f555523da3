// The WAP push roads shared by both programs: push PDU text into octets and the push body
// the proxy request files carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/mms/push_routes.h"

namespace {

TEST(WapPushRoutes, BodyOfThePushProxyFileSkipsTheUintvarHeaders) {
  // Headers of one octet, and of 130 octets (a two-octet uintvar 81 02).
  EXPECT_EQ(PushPduBodyHex("0106" "01" "AE" "0102"), "0102");
  std::string long130 = "2A06" "8102" + std::string(260, 'A') + "C0FFEE";
  EXPECT_EQ(PushPduBodyHex(long130), "C0FFEE");
  EXPECT_EQ(PushPduBodyHex("0106" "05" "AE"), "");  // shorter than its headers
  EXPECT_EQ(PushPduBodyHex("01"), "");
}

TEST(WapPushRoutes, HexTurnsIntoOctetsUpToTheFirstNonDigitOrTheLimit) {
  EXPECT_EQ(PushHexToOctets("0A0B0C", 10), (std::vector<unsigned char>{0x0A, 0x0B, 0x0C}));
  EXPECT_EQ(PushHexToOctets("0A0BZZ0C", 10), (std::vector<unsigned char>{0x0A, 0x0B}));
  EXPECT_EQ(PushHexToOctets("0A0B0", 10), (std::vector<unsigned char>{0x0A, 0x0B, 0x00}));
  EXPECT_EQ(PushHexToOctets("0A0B0C", 2), (std::vector<unsigned char>{0x0A, 0x0B}));
}

}  // namespace
