// Text and binary SMS encoding: the path each content takes, segment counts at the length
// limits, reassembly of every split message (escape pairs and surrogate pairs kept whole),
// the request UDH's elements with a new concatenation element, national shift tables, the
// UCS-2 data coding rule, one reference per message and the refusal of an over-long UDH.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/charset/charset.h"
#include "gateway/messaging/file/sms_encoding.h"
#include "gateway/smsc/pdu/modem_pdu.h"
#include "platform/gsm7/segments.h"
#include "platform/gsm7/text_forms.h"
#include "platform/quillon/shift_tables.h"
#include "tests/support/sms_centre_text.h"
#include "tests/support/test_support.h"

namespace {

using Septets = std::vector<unsigned char>;

std::string Repeat(const std::string& piece, unsigned times) {
  std::string text;
  for (unsigned i = 0; i < times; ++i) text += piece;
  return text;
}

const std::string kCyrillic = "\xD0\x96";          // one UCS-2 unit
const std::string kEmoji = "\xF0\x9F\x98\x80";     // a surrogate pair
const std::string kEuro = "\xE2\x82\xAC";          // an escape pair in GSM
const std::string kTurkishS = "\xC5\x9F";          // s with cedilla

unsigned UdhOctets(const SmsSegment& segment) {
  return static_cast<unsigned>(segment.udh.size() / 2);
}

// Septets of packed hex behind a header of headerOctets octets, read independently of the
// gateway's unpacker: a final blank that only fills seven spare bits is padding.
Septets Unpack(const std::string& hex, unsigned headerOctets) {
  const unsigned octets = static_cast<unsigned>(hex.size() / 2);
  const unsigned fill = (7 - headerOctets % 7) % 7;
  if (8 * octets < fill + 7) return {};
  unsigned count = (8 * octets - fill) / 7;
  Septets septets;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned bit = fill + 7 * i;
    unsigned value = 0;
    for (unsigned b = 0; b < 7; ++b) {
      const unsigned position = bit + b;
      const unsigned octet = std::stoul(hex.substr(2 * (position / 8), 2), nullptr, 16);
      value |= ((octet >> (position % 8)) & 1u) << b;
    }
    septets.push_back(static_cast<unsigned char>(value));
  }
  if (count > 0 && (fill + 7 * (count - 1) + 7) / 8 == octets && septets.back() == 0x20) {
    septets.pop_back();
  }
  return septets;
}

Septets ToGSM(const std::string& text) {
  Septets gsm(kGSM7UnlimitedOutputSize + 1);
  unsigned count = 0;
  UTF8ToGSM7(text.c_str(), gsm.data(), &count);
  gsm.resize(count);
  return gsm;
}

std::string FromGSM(const Septets& gsm) {
  std::vector<char> text(4 * gsm.size() + 1);
  GSM7ToUTF8(gsm.data(), static_cast<unsigned>(gsm.size()), text.data(),
             static_cast<unsigned>(text.size()));
  return text.data();
}

std::string FromUnitsHex(const std::string& hex) {
  std::vector<char> text(2 * hex.size() + 8);
  HexUCS2ToUTF8(hex.c_str(), text.data(), static_cast<unsigned>(text.size()));
  return text.data();
}

// Septets of each 7-bit segment (behind its own UDH; after the carriage return with the
// alternative layout).
std::vector<Septets> SegmentSeptets(const SmsSegmentPlan& plan, bool altLongText = false) {
  std::vector<Septets> all;
  for (const SmsSegment& segment : plan.segments) {
    if (altLongText) {
      EXPECT_EQ(Unpack(segment.data.substr(0, 2), UdhOctets(segment)), Septets{0x0D});
      all.push_back(Unpack(segment.data.substr(2), 0));
    } else {
      all.push_back(Unpack(segment.data, UdhOctets(segment)));
    }
  }
  return all;
}

// The concatenation element of a segment: reference, total and number (8 or 16-bit form).
struct Concat {
  unsigned reference = 0, total = 0, number = 0;
};
Concat ConcatOf(const std::string& udh) {
  Concat c;
  unsigned length = 0;
  if (udh.compare(2, 4, "0003") == 0) {
    sscanf(udh.c_str(), "%2x0003%2x%2x%2x", &length, &c.reference, &c.total, &c.number);
  } else if (udh.compare(2, 4, "0804") == 0) {
    sscanf(udh.c_str(), "%2x0804%4x%2x%2x", &length, &c.reference, &c.total, &c.number);
  }
  return c;
}

// Facts every split plan keeps: numbers 1..S with S in every element, one reference, and
// each segment within one SMS.
void ExpectSoundSegments(const SmsSegmentPlan& plan, unsigned maxOctets = 140) {
  const unsigned total = static_cast<unsigned>(plan.segments.size());
  for (unsigned k = 1; k <= total; ++k) {
    const SmsSegment& segment = plan.segments[k - 1];
    SCOPED_TRACE("segment " + std::to_string(k));
    const Concat c = ConcatOf(segment.udh);
    EXPECT_EQ(c.total, total);
    EXPECT_EQ(c.number, k);
    EXPECT_EQ(c.reference, ConcatOf(plan.segments[0].udh).reference);
    EXPECT_LE(UdhOctets(segment) + segment.data.size() / 2, maxOctets);
    EXPECT_EQ(segment.data.size() % 2, 0u);
  }
}

class SmsEncoding : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UseDataFolder(dir_)); }

  SmsSegmentPlan Plan(const SmsContent& content, const SmsEncodingSettings& settings = {}) {
    SmsSegmentPlan plan;
    std::string error;
    EXPECT_EQ(BuildSmsSegmentPlan(content, settings, &plan, &error), 0) << error;
    return plan;
  }

  static SmsContent Text(const std::string& text, uint8_t dcs = 0) {
    SmsContent content;
    content.text = text;
    content.dcs = dcs;
    return content;
  }

  static SmsContent Binary(const std::string& hex, const std::string& udh, uint8_t dcs) {
    SmsContent content;
    content.text = hex;
    content.udh = udh;
    content.binary = true;
    content.dcs = dcs;
    return content;
  }

  TempDir dir_;
};

TEST_F(SmsEncoding, GsmTextLimitsAndReassembly) {
  struct Case {
    const char* name;
    std::string text;
    bool reference16;
    bool altLongText;
    std::vector<unsigned> septetsPerSegment;
  };
  const std::string escapes = "\xE2\x82\xAC[]{}~^|\\";
  const Case cases[] = {
      {"161 characters", Repeat("a", 161), false, false, {153, 8}},
      {"16-bit reference", Repeat("b", 305), true, false, {152, 152, 1}},
      {"alternative layout", Repeat("c", 305), false, true, {152, 152, 1}},
      {"alternative layout, 16-bit reference", Repeat("c", 305), true, true, {150, 150, 5}},
      // The euro's escape would be septet 153: it moves whole into the next segment.
      // 152 septets would leave seven spare bits, whose filler a link may read as a blank.
      {"euro across the boundary", Repeat("d", 152) + kEuro + Repeat("e", 10), false, false,
       {151, 13}},
      {"euro inside the boundary", Repeat("d", 151) + kEuro + Repeat("e", 10), false, false,
       {153, 10}},
      {"escapes everywhere", Repeat(escapes, 30), false, false, {150, 150, 150, 90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmsEncodingSettings settings;
    settings.concatRef16Bit = c.reference16;
    settings.altLongText = c.altLongText;
    const SmsSegmentPlan plan = Plan(Text(c.text), settings);
    EXPECT_EQ(plan.path, SmsEncodingPath::LongText);
    EXPECT_STREQ(plan.kind, "LongText");
    EXPECT_TRUE(plan.binary);
    EXPECT_EQ(plan.admissionSegments, c.septetsPerSegment.size());
    ASSERT_EQ(plan.segments.size(), c.septetsPerSegment.size());
    ExpectSoundSegments(plan);
    Septets joined;
    const std::vector<Septets> parts = SegmentSeptets(plan, c.altLongText);
    for (size_t k = 0; k < parts.size(); ++k) {
      EXPECT_EQ(parts[k].size(), c.septetsPerSegment[k]) << "segment " << k + 1;
      EXPECT_TRUE(parts[k].empty() || parts[k].back() != 0x1B) << "segment " << k + 1;
      joined.insert(joined.end(), parts[k].begin(), parts[k].end());
    }
    EXPECT_EQ(FromGSM(joined), c.text);
    const char* udhStart = c.reference16 ? "060804" : "050003";
    EXPECT_EQ(plan.segments[0].udh.substr(0, 6), udhStart);
  }
}

// Every link reads a split's packed segments back as the septets they were cut from: the
// SMPP link's unpacker, the gateway's own (an HTTP SMS centre that takes long text as text,
// merged segments) and the user data length a modem sends, in septets.
TEST_F(SmsEncoding, EveryLinkReadsEachSegmentBackWhole) {
  for (const BoundaryText& row : SegmentBoundaryTexts()) {
    if (row.binary || row.dcs != 0x00) continue;
    for (const bool reference16 : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (reference16 ? ", 16-bit reference" : ""));
      SmsEncodingSettings settings;
      settings.concatRef16Bit = reference16;
      const SmsSegmentPlan plan = Plan(Text(row.content), settings);
      ASSERT_EQ(plan.path, SmsEncodingPath::LongText);
      std::string bySmppLink;
      std::string byGatewayReader;
      unsigned septetsSentByModem = 0;
      for (const SmsSegment& segment : plan.segments) {
        const unsigned header = UdhOctets(segment);
        std::string packed;
        ASSERT_TRUE(gsm7::HexDecode(segment.data, &packed));
        bySmppLink += gsm7::UnpackSeptets(packed, header);
        Septets septets(kGSM7UnlimitedOutputSize + 1);
        unsigned count = kGSM7UnlimitedOutputSize;
        UnpackSeptetsFromHex(segment.data.c_str(), septets.data(), &count, header);
        byGatewayReader.append(reinterpret_cast<const char*>(septets.data()), count);
        const std::string userData = segment.udh + segment.data;
        SubmitPduRequest request;
        request.destination = "4790000001";
        request.userData = userData;
        request.udhi = true;
        BuiltPdu built;
        ASSERT_TRUE(BuildSubmitPDU(request, &built)) << built.error;
        const size_t udl = built.pdu.size() - userData.size() - 2;
        septetsSentByModem += std::stoul(built.pdu.substr(udl, 2), nullptr, 16) - (8 * header + 6) / 7;
      }
      const Septets sent = ToGSM(row.content);
      EXPECT_EQ(bySmppLink, std::string(sent.begin(), sent.end()));
      EXPECT_EQ(byGatewayReader, std::string(sent.begin(), sent.end()));
      EXPECT_EQ(septetsSentByModem, sent.size());
    }
  }
}

TEST_F(SmsEncoding, UnsegmentedContent) {
  struct Case {
    const char* name;
    SmsContent content;
    bool asIs;
    std::string data;
    const char* kind;
    bool binary;
  };
  const std::string e = "\xC3\xA9";  // GSM has it; two bytes of UTF-8
  const Case cases[] = {
      {"160 characters", Text(Repeat("a", 160)), false, Repeat("a", 160), "Text", false},
      {"Greek look-alikes translated", Text("\xCE\x91\xCE\x92\xCE\x93"), false, "AB\xCE\x93",
       "Text", false},
      {"as is: 300 characters kept", Text(Repeat("a", 300)), true, Repeat("a", 300), "Text",
       false},
      {"as is: cut at 1023 bytes on a character", Text(Repeat(e, 600)), true, Repeat(e, 511),
       "Text", false},
      {"binary within one SMS", Binary(Repeat("AB", 134), "050003AA0201", 0xF5), false,
       Repeat("AB", 134), "Binary", true},
      {"binary as is cut at whole octets", Binary(Repeat("AB", 600), "", 0xF5), true,
       Repeat("AB", 511), "Binary", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmsEncodingSettings settings;
    settings.sendLongMessagesAsIs = c.asIs;
    const SmsSegmentPlan plan = Plan(c.content, settings);
    EXPECT_EQ(plan.path, SmsEncodingPath::Unsegmented);
    ASSERT_EQ(plan.segments.size(), 1u);
    EXPECT_EQ(plan.segments[0].data, c.data);
    EXPECT_EQ(plan.segments[0].udh, c.content.udh);
    EXPECT_STREQ(plan.kind, c.kind);
    EXPECT_EQ(plan.binary, c.binary);
    EXPECT_EQ(plan.admissionSegments, 1u);
  }
}

TEST_F(SmsEncoding, Ucs2TextLimitsAndReassembly) {
  struct Case {
    const char* name;
    std::string text;
    bool asIs;
    bool reference16;
    std::vector<unsigned> unitsPerSegment;  // one entry without a UDH: unsegmented
  };
  const Case cases[] = {
      {"70 units", Repeat(kCyrillic, 70), false, false, {70}},
      {"71 units", Repeat(kCyrillic, 71), false, false, {67, 4}},
      {"16-bit reference", Repeat(kCyrillic, 140), false, true, {66, 66, 8}},
      // The emoji's high half would be unit 67: the pair moves into the next segment.
      {"emoji across the boundary", Repeat(kCyrillic, 66) + kEmoji + Repeat(kCyrillic, 5), false,
       false, {66, 7}},
      {"emoji inside the boundary", Repeat(kCyrillic, 65) + kEmoji + Repeat(kCyrillic, 5), false,
       false, {67, 5}},
      {"as is: 100 units cut to 70", Repeat(kCyrillic, 100), true, false, {70}},
      {"as is: cut before an emoji", Repeat(kCyrillic, 69) + kEmoji, true, false, {69}},
      {"Cyrillic, CJK and emoji", Repeat(kCyrillic + "\xE4\xB8\xAD" + kEmoji, 75), false, false,
       {66, 67, 67, 66, 34}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmsEncodingSettings settings;
    settings.sendLongMessagesAsIs = c.asIs;
    settings.concatRef16Bit = c.reference16;
    const SmsSegmentPlan plan = Plan(Text(c.text), settings);
    EXPECT_EQ(plan.path, SmsEncodingPath::Unicode);
    EXPECT_STREQ(plan.kind, "Binary");
    EXPECT_TRUE(plan.binary);
    EXPECT_FALSE(plan.admissionBinary);
    EXPECT_EQ(plan.dcs, 0x08);
    ASSERT_EQ(plan.segments.size(), c.unitsPerSegment.size());
    std::string joined;
    for (size_t k = 0; k < plan.segments.size(); ++k) {
      EXPECT_EQ(plan.segments[k].data.size(), 4 * c.unitsPerSegment[k]) << "segment " << k + 1;
      joined += plan.segments[k].data;
    }
    if (plan.segments.size() == 1) {
      EXPECT_EQ(plan.segments[0].udh, "");
    } else {
      ExpectSoundSegments(plan);
      EXPECT_EQ(FromUnitsHex(joined), c.text);
    }
    if (!c.asIs) {
      EXPECT_EQ(FromUnitsHex(joined), c.text);
    }
  }
}

TEST_F(SmsEncoding, Ucs2DataCodingScheme) {
  const struct {
    uint8_t given, sent;
  } cases[] = {{0x00, 0x08}, {0x11, 0x19}, {0x4F, 0x4F}, {0x50, 0x08}, {0x61, 0x08},
               {0xBF, 0x08}, {0xC0, 0xC8}, {0xF1, 0xF9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.given));
    EXPECT_EQ(Plan(Text(kCyrillic, c.given)).dcs, c.sent);
  }
}

TEST_F(SmsEncoding, LongBinaryKeepsTheRequestElements) {
  struct Case {
    const char* name;
    std::string udh;
    bool repeat;
    std::vector<std::string> udhPrefixes;  // before the reference: length octet and element id
    std::vector<std::string> udhSuffixes;  // after the concatenation element
    std::vector<size_t> digits;
  };
  const std::string ports = "05040B8423F0";
  const Case cases[] = {
      {"no UDH", "", true, {"050003", "050003"}, {"", ""}, {268, 32}},
      {"concatenation element replaced", "0B" + ports + "0003AA0901", true,
       {"0B0003", "0B0003"}, {ports, ports}, {256, 44}},
      {"elements on the first segment only", "06" + ports, false, {"0B0003", "050003"},
       {ports, ""}, {256, 44}},
      {"element running past the end cuts the list", "0A" + ports + "7009AABB", true,
       {"0B0003", "0B0003"}, {ports, ports}, {256, 44}},
      {"length octet beyond its digits", "FF" + ports, true, {"0B0003", "0B0003"},
       {ports, ports}, {256, 44}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmsEncodingSettings settings;
    settings.repeatUdhAllSegments = c.repeat;
    const std::string data = Repeat("0123456789", 30);
    const SmsSegmentPlan plan = Plan(Binary(data, c.udh, 0xF5), settings);
    EXPECT_EQ(plan.path, SmsEncodingPath::LongBinary);
    EXPECT_TRUE(plan.perRecipientText);
    EXPECT_EQ(plan.dcs, 0xF5);
    ASSERT_EQ(plan.segments.size(), c.digits.size());
    ExpectSoundSegments(plan);
    std::string joined;
    for (size_t k = 0; k < plan.segments.size(); ++k) {
      const std::string& udh = plan.segments[k].udh;
      EXPECT_EQ(udh.substr(0, 6), c.udhPrefixes[k]);
      EXPECT_EQ(udh.substr(12), c.udhSuffixes[k]);
      EXPECT_EQ(plan.segments[k].data.size(), c.digits[k]);
      joined += plan.segments[k].data;
    }
    EXPECT_EQ(joined, data);
  }
}

TEST_F(SmsEncoding, LongSevenBitBinaryIsRepackedBehindEachUdh) {
  // 300 septets packed behind a 7-octet port UDH, as the parameter reader leaves them.
  const std::string udh = "0605040B8423F0";
  const Septets septets = ToGSM(Repeat("The quick brown fox ", 15));
  std::vector<char> hex(2 * septets.size() + 8);
  PackSeptetsToHex(septets.data(), static_cast<unsigned>(septets.size()), hex.data(),
                   static_cast<unsigned>(hex.size()), 7);
  const SmsSegmentPlan plan = Plan(Binary(hex.data(), udh, 0x00));
  ASSERT_EQ(plan.path, SmsEncodingPath::LongBinary);
  ExpectSoundSegments(plan);
  Septets joined;
  for (const Septets& part : SegmentSeptets(plan)) {
    EXPECT_LE(part.size(), 146u);  // 160 - ceil(8 x 12 / 7)
    joined.insert(joined.end(), part.begin(), part.end());
  }
  EXPECT_EQ(joined, septets);
}

TEST_F(SmsEncoding, NationalShiftTables) {
  struct Case {
    const char* name;
    std::string shiftTables;
    std::string text;
    std::string udh;  // of the unsegmented message
    int language;     // 0: UCS-2 expected
  };
  const std::string turkish = "G\xC3\xBCne\xC5\x9Fli bir g\xC3\xBCn, \xC4\xB0stanbul";
  const std::string hindi = "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87 OK";
  const Case cases[] = {
      {"Turkish", "1", turkish, "03250101", 1},
      {"Turkish after a table that cannot", "2, 1", turkish, "03250101", 1},
      {"Hindi with both tables", "6", hindi, "06240106250106", 6},
      {"Spanish single shift", "2", "ma\xC3\xB1" "ana \xC3\xA1", "03240102", 2},
      {"no table fits: UCS-2", "1,2,3", kCyrillic, "", 0},
      {"junk in the list", "x,0,256,99", turkish, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmsEncodingSettings settings;
    settings.shiftTables = c.shiftTables;
    const SmsSegmentPlan plan = Plan(Text(c.text), settings);
    if (c.language == 0) {
      EXPECT_EQ(plan.path, SmsEncodingPath::Unicode);
      continue;
    }
    EXPECT_EQ(plan.path, SmsEncodingPath::Unsegmented);
    EXPECT_TRUE(plan.binary);
    EXPECT_EQ(plan.dcs, 0x00);
    ASSERT_EQ(plan.segments.size(), 1u);
    EXPECT_EQ(plan.segments[0].udh, c.udh);
    const Septets septets = Unpack(plan.segments[0].data, UdhOctets(plan.segments[0]));
    const bool locking = c.udh.find("2501") != std::string::npos;
    const bool single = c.udh.find("2401") != std::string::npos;
    std::vector<char> back(4 * septets.size() + 1);
    ShiftTableStringToUTF8(locking ? c.language : 0, single ? c.language : 0, septets.data(),
                           static_cast<unsigned>(septets.size()), back.data(),
                           static_cast<unsigned>(back.size()));
    EXPECT_EQ(std::string(back.data()), c.text);
  }

  // A request UDH keeps its elements and gets the table element behind them.
  SmsContent withPorts = Text(turkish);
  withPorts.udh = "060504157D0000";
  SmsEncodingSettings settings;
  settings.shiftTables = "1";
  EXPECT_EQ(Plan(withPorts, settings).segments[0].udh, "09050415" "7D0000" "250101");
}

TEST_F(SmsEncoding, LongShiftTableTextSplitsWithoutLosingASeptet) {
  // Turkish text beyond one SMS goes the long binary way with its septets as they are.
  const std::string text = Repeat(kTurkishS + "ey ", 120) + "\xE2\x82\xAC";
  SmsEncodingSettings settings;
  settings.shiftTables = "1";
  const SmsSegmentPlan plan = Plan(Text(text), settings);
  ASSERT_EQ(plan.path, SmsEncodingPath::LongBinary);
  ExpectSoundSegments(plan);
  Septets joined;
  for (const SmsSegment& segment : plan.segments) {
    EXPECT_EQ(segment.udh.substr(12), "250101");
    const Septets part = Unpack(segment.data, UdhOctets(segment));
    EXPECT_LE(part.size(), 149u);  // 160 - ceil(8 x 9 / 7)
    joined.insert(joined.end(), part.begin(), part.end());
  }
  std::vector<char> back(4 * joined.size() + 1);
  ShiftTableStringToUTF8(1, 0, joined.data(), static_cast<unsigned>(joined.size()), back.data(),
                         static_cast<unsigned>(back.size()));
  EXPECT_EQ(std::string(back.data()), text);
}

TEST_F(SmsEncoding, OverLongUdhIsRefused) {
  struct Case {
    unsigned elementOctets;  // one element of this many octets with its two header octets
    uint8_t dcs;
    bool refused;
  };
  // 8-bit: 2 x 140 - 2 x (L' + 6) must stay above 0; 7-bit: 160 - ceil(8 (L' + 6) / 7).
  const Case cases[] = {{133, 0xF5, false}, {134, 0xF5, true}, {133, 0x00, false},
                        {134, 0x00, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.elementOctets << " dcs " << int(c.dcs));
    char head[8];
    snprintf(head, sizeof(head), "%02X70%02X", c.elementOctets, c.elementOctets - 2);
    const std::string udh = head + Repeat("00", c.elementOctets - 2);
    SmsSegmentPlan plan;
    std::string error;
    const int result =
        BuildSmsSegmentPlan(Binary(Repeat("41", 200), udh, c.dcs), {}, &plan, &error);
    if (c.refused) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(error, "Invalid format for UDH (too long for one SMS).");
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_FALSE(plan.segments.empty());
    }
  }
}

TEST_F(SmsEncoding, OneReferencePerMessage) {
  SmsEncodingSettings settings;
  const SmsSegmentPlan first = Plan(Text(Repeat("a", 400)), settings);
  Plan(Text("short"), settings);  // unsegmented: takes no reference
  const SmsSegmentPlan second = Plan(Text(Repeat(kCyrillic, 200)), settings);
  settings.concatRef16Bit = true;
  const SmsSegmentPlan third = Plan(Binary(Repeat("00", 300), "", 0x04), settings);
  ExpectSoundSegments(first);
  ExpectSoundSegments(second);
  ExpectSoundSegments(third);
  const unsigned a = ConcatOf(first.segments[0].udh).reference;
  const unsigned b = ConcatOf(second.segments[0].udh).reference;
  const unsigned c = ConcatOf(third.segments[0].udh).reference;
  EXPECT_EQ(b, (a + 1) % 256);
  EXPECT_EQ(c, (b + 1) % 256);
}

TEST_F(SmsEncoding, HundredSegmentCap) {
  // 16000 septets of escape pairs: 150 to a segment (152 would leave seven spare bits), so
  // 107 segments before the cap.
  const SmsSegmentPlan text = Plan(Text(Repeat(kEuro, 8000)));
  EXPECT_EQ(text.admissionSegments, 107u);
  EXPECT_EQ(text.segments.size(), kMaxSmsSegments);
  ExpectSoundSegments(text);
  const SmsSegmentPlan unicode = Plan(Text(Repeat(kCyrillic, 67 * 101)));
  EXPECT_EQ(unicode.admissionSegments, 101u);
  EXPECT_EQ(unicode.segments.size(), kMaxSmsSegments);
  EXPECT_EQ(unicode.segments.back().udh.substr(8), "6464");
}

TEST_F(SmsEncoding, LongTextDcsAndOtherSegmentLengths) {
  SmsEncodingSettings settings;
  settings.longTextDcs = 0xF0;
  EXPECT_EQ(Plan(Text(Repeat("a", 200)), settings).dcs, 0xF0);
  EXPECT_EQ(Plan(Text(Repeat("a", 200), 0x10), settings).dcs, 0x10);  // a given DCS stays

  settings = {};
  settings.maxSegmentLengthText = 64;
  settings.maxSegmentLengthBinary = 56;
  const SmsSegmentPlan text = Plan(Text(Repeat("a", 100)), settings);
  ASSERT_EQ(text.segments.size(), 2u);  // 57 + 43
  ExpectSoundSegments(text, 56);
  EXPECT_EQ(Unpack(text.segments[0].data, 6).size(), 57u);
  const SmsSegmentPlan unicode = Plan(Text(Repeat(kCyrillic, 31)), settings);
  ASSERT_EQ(unicode.segments.size(), 2u);  // 25 + 6
  ExpectSoundSegments(unicode, 56);
  EXPECT_EQ(unicode.segments[1].data.size(), 4u * 6);
}

TEST_F(SmsEncoding, SettingsFromOptionsAndTollanIni) {
  ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\nShiftTables=1,6\r\n"));
  GatewayOptions options;
  options.maxSMSSegmentLengthText = 39;
  options.maxSMSSegmentLengthBinary = 100;
  options.concatRef16Bit = true;
  options.repeatUDHAllSegments = false;
  options.longTextDCS = 0xF1;
  const SmsEncodingSettings settings = SmsEncodingSettingsNow(options);
  EXPECT_EQ(settings.maxSegmentLengthText, 160u);
  EXPECT_EQ(settings.maxSegmentLengthBinary, 100u);
  EXPECT_TRUE(settings.concatRef16Bit);
  EXPECT_FALSE(settings.repeatUdhAllSegments);
  EXPECT_EQ(settings.longTextDcs, 0xF1);
  EXPECT_EQ(settings.shiftTables, "1,6");
}

TEST_F(SmsEncoding, UdhElementsWithoutConcatenation) {
  const struct {
    const char* udh;
    const char* kept;
  } cases[] = {
      {"", ""},
      {"05", ""},
      {"050003AA0201", ""},
      {"060804AAAA0201", ""},
      {"0B05040B8423F00003AA0201", "05040B8423F0"},
      {"0B0003AA020105040B8423F0", "05040B8423F0"},
      {"0605040B84", ""},                 // the element runs past the digits given
      {"0805040B8423F07001", "05040B8423F0"},  // the last element has no room for its data
      {"0605040B8423F0ZZ", "05040B8423F0"},     // reading stops at the first non-hex digit
      {"0605040B8423F", ""},              // odd digits: the last half octet is not read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.udh);
    EXPECT_EQ(UdhElementsWithoutConcatenation(c.udh), c.kept);
  }
}

TEST_F(SmsEncoding, SlicesNeverSplitPairs) {
  const struct {
    Septets septets;
    unsigned per;
    std::vector<unsigned> ends;
  } septetCases[] = {
      {{1, 2, 3, 4, 5}, 2, {2, 4, 5}},
      {{1, 0x1B, 0x65, 4}, 2, {1, 3, 4}},
      {{0x1B, 0x1B, 0x1B, 0x65}, 3, {2, 4}},  // 1B 1B is a pair, so is 1B 65
      {{1, 2, 0x1B}, 2, {2, 3}},
  };
  for (const auto& c : septetCases) {
    const std::string_view septets(reinterpret_cast<const char*>(c.septets.data()), c.septets.size());
    EXPECT_EQ(gsm7::SliceSeptets(septets, {c.per, 6, 6}), c.ends);
  }
  const std::vector<uint16_t> units = {0x41, 0xD83D, 0xDE00, 0x42, 0xDC00, 0xD800};
  EXPECT_EQ(SliceUnits(units.data(), 6, 2), (std::vector<unsigned>{1, 3, 5, 6}));
}

}  // namespace
