// Diameter bytes and request templates: AVP and header layouts byte for byte, the answer to
// a peer's watchdog, the Result-Code reader, the tokens of template values, repetition and
// multiplication per recipient, groups, and the template cache's recheck rule.
#include "relay/delivery/diameter/diameter_codec.h"

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/diameter/diameter_peers.h"
#include "relay/delivery/diameter/diameter_templates.h"
#include "tests/support/test_support.h"

namespace {

// The loop variable is unsigned so that a byte such as 0xC0 prints as two digits; as a negative
// char it would be widened and print as FFFFFFC0, cut short by the buffer.
std::string Hex(std::string_view bytes) {
  std::string out;
  char pair[4];
  for (unsigned char c : bytes) {
    snprintf(pair, sizeof pair, "%02X", c);
    out += pair;
  }
  return out;
}

// Built from integers because the messages contain zero bytes, at which a std::string made from a
// plain C string literal would end.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// The pointer is borrowed from the string and holds only while that string lives unchanged, so
// callers pass named strings and not temporaries.
const uint8_t* Data(const std::string& bytes) { return reinterpret_cast<const uint8_t*>(bytes.data()); }

// ---- Encoding ----------------------------------------------------------------------------

TEST(DiameterCodec, EncodesAVPsByType) {
  // An AVP is a 4-byte code, one flag byte, a 3-byte length, a vendor id if there is one, the
  // data, and zeros up to a multiple of four. The length leaves the padding out: "hello" gives 8 +
  // 5 = 13, 0x0D, and with a vendor id 17, 0x11. The flag byte is 0x40 for mandatory, 0x80 for a
  // vendor id and 0xC0 for both.
  const struct {
    const char* type;
    const char* value;
    // Zero means no vendor: the flag stays clear and the 4-byte vendor field is left out.
    uint32_t vendor;
    bool mandatory;
    const char* hex;  // "" for nothing emitted
  } cases[] = {
      {"UTF8String", "hello", 0, true, "00000107" "4000000D" "68656C6C6F000000"},
      {"utf8string", "hello", 10415, false, "00000107" "80000011" "000028AF" "68656C6C6F000000"},
      {"UTF8String", "hello", 10415, true, "00000107" "C0000011" "000028AF" "68656C6C6F000000"},
      {"Unsigned32", "4294967294", 0, false, "00000107" "0000000C" "FFFFFFFE"},
      {"Integer32", " -2", 0, false, "00000107" "0000000C" "FFFFFFFE"},
      {"Unsigned32", "abc", 0, false, "00000107" "0000000C" "00000000"},
      {"Integer64", "-1", 0, false, "00000107" "00000010" "FFFFFFFFFFFFFFFF"},
      {"Unsigned64", "4294967296", 0, false, "00000107" "00000010" "0000000100000000"},
      {"OctetString", "0A0B0", 0, false, "00000107" "0000000A" "0A0B0000"},
      {"IPAddress", "192.0.2.1", 0, false, "00000107" "0000000E" "0001C0000201" "0000"},
      {"Grouped", "", 0, false, ""},
      {"Time", "1", 0, false, ""},
  };
  for (const auto& c : cases) {
    std::string avps;
    // The rows also fix how odd input is taken. Type names ignore case, a number may have a
    // leading space, and "abc" becomes 0. The unpaired last digit of "0A0B0" is dropped, leaving
    // two bytes. An IPv4 address is preceded by the two-byte family 0001, so its length is 8 + 6 =
    // 14.
    const bool emitted = AddDiameterAVPTyped(&avps, 263, c.mandatory, c.vendor, c.type, c.value);
    // The result tells whether anything was appended. For a type this function does not encode it
    // must be false and the buffer must stay empty.
    EXPECT_EQ(emitted, *c.hex != '\0') << c.type;
    EXPECT_EQ(Hex(avps), c.hex) << c.type << " " << c.value;
  }
  std::string digits;
  // Digits are packed two to a byte in reading order after the plus sign is dropped, and F fills
  // the odd place: 12 34 5F. That is a length of 8 + 3 = 11 and one byte of padding.
  AddDiameterAVPDigits(&digits, 1, false, 0, "+12345");
  EXPECT_EQ(Hex(digits), "00000001" "0000000B" "12345F00");
}

TEST(DiameterCodec, HeadersAndWatchdogAnswer) {
  std::string avps;
  AddDiameterAVPUnsigned32(&avps, 258, true, 0, 4);
  const std::string cer = BuildDiameterMessage(257, 0, 0x11223344, 0x55667788, avps);
  // The length 0x20 is the 20-byte header plus one 12-byte AVP. Flags 0x80 mark a request, and
  // command 257 is 0x101.
  EXPECT_EQ(Hex(cer.substr(0, 20)), "01000020" "80000101" "00000000" "11223344" "55667788");
  // Credit-Control requests can pass through proxies, so the builder adds the proxiable bit, 0x40,
  // and the flags become 0xC0.
  const std::string ccr = BuildDiameterMessage(272, 4, 1, 2, avps);
  EXPECT_EQ(Hex(ccr.substr(0, 8)), "01000020" "C0000110");

  // A peer's Device-Watchdog request: the answer keeps its code, application and ids.
  const std::string dwr = Bytes({1, 0, 0, 20, 0x80, 0, 1, 0x18, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 1, 2, 3, 4});
  const std::string dwa = BuildDiameterPeerAnswer(Data(dwr), "relay.example", "example");
  DiameterHeader header;
  ASSERT_TRUE(ReadDiameterHeader(Data(dwa), dwa.size(), &header));
  // The request bit of the incoming message must be gone. If it were copied along with the other
  // header fields, the peer would take the answer for a new request.
  EXPECT_EQ(header.flags, 0);
  EXPECT_EQ(header.command, kDiameterDeviceWatchdog);
  EXPECT_EQ(header.hopByHop, 0xAABBCCDDu);
  EXPECT_EQ(header.endToEnd, 0x01020304u);
  EXPECT_EQ(header.length, dwa.size());
  std::vector<DiameterAvp> read;
  // The AVP decoder expects the bytes after the header, hence the 20 skipped at the front and
  // taken off the size.
  ASSERT_TRUE(DecodeDiameterAVPs(Data(dwa) + 20, dwa.size() - 20, &read));
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(ParseDiamterResultCode(Data(dwa), dwa.size()), 2001u);
  EXPECT_EQ(read[1].code, kDiameterOriginHostAvp);
  EXPECT_EQ(read[1].data, "relay.example");
  EXPECT_EQ(read[2].code, kDiameterOriginRealmAvp);
  // 0x40 alone means mandatory with no vendor id.
  EXPECT_EQ(read[2].flags, 0x40);
}

TEST(DiameterCodec, ReadsTheTopLevelResultCode) {
  // With a vendor id, code 268 names a different attribute from the base protocol's Result-Code,
  // so the reader must pass over it even though the number is the same.
  auto resultCode = [](uint32_t vendor, uint32_t value) {
    std::string avp;
    AddDiameterAVPUnsigned32(&avp, 268, true, vendor, value);
    return avp;
  };
  std::string grouped;
  AddDiameterAVPBuffer(&grouped, 297, true, 0, resultCode(0, 2001));  // Experimental-Result
  std::string hostAvp;
  AddDiameterAVPString(&hostAvp, 264, true, 0, "peer");
  // A length below the 8 bytes of an AVP header gives no sound place to go on from, so the valid
  // 2001 that follows is not reached and the result is 0.
  std::string broken = Bytes({0, 0, 1, 12, 0x40, 0, 0, 4});  // length 4: below 8
  // The length claims 40 bytes where 12 are present. The value 0x07D1, 2001, is there to be read,
  // yet an AVP running past the end must not count.
  std::string overlong = Bytes({0, 0, 1, 12, 0x40, 0, 0, 40, 0, 0, 7, 0xD1});
  const struct {
    const char* name;
    std::string avps;
    uint32_t code;
  } cases[] = {
      {"plain", hostAvp + resultCode(0, 2001), 2001},
      {"later wins", resultCode(0, 4012) + resultCode(0, 2001), 2001},
      {"vendor-specific only", resultCode(10415, 2001), 0},
      {"grouped only", grouped, 0},
      {"malformed length ends the walk", broken + resultCode(0, 2001), 0},
      {"one past the message end", overlong, 0},
      {"none", hostAvp, 0},
  };
  for (const auto& c : cases) {
    // The message is built as a request, and the reader still finds the code: it goes by the AVPs
    // and not by the request bit.
    const std::string message = BuildDiameterMessage(272, 4, 1, 1, c.avps);
    EXPECT_EQ(ParseDiamterResultCode(Data(message), message.size()), c.code) << c.name;
  }
}

// ---- Templates ---------------------------------------------------------------------------

class DiameterTemplates : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings("Origin-Host=relay.example\r\nOrigin-Realm=example\r\nCC-Money=1.25\r\n"
             "EmailAddressNumber=447700900000\r\nSupportedExtensionSets=Money, other\r\n");
    connection_ = AddDiameterConnection("templates-test");
  }
  void TearDown() override {
    ORLIXIniSetFilename("");
    SetDiameterTemplateFolderForTest("");
  }
  // Replaces the whole section, so keys from an earlier call do not remain. The cached copy is
  // dropped after the write so that the new text is what gets read.
  void Settings(const std::string& keys) {
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[MM9Diameter-templates-test]\r\n" + keys));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
  }
  // Works on its own copy of the text. A null context stands for building outside a charge, and
  // the index picks the recipient that the Recip tokens refer to.
  std::string Replace(std::string value, const DiameterChargeContext* context, size_t index = 0) {
    ReplaceDiameterTemplateTokens(connection_, &value, context, index);
    return value;
  }
  // The AVPs built from the text after the first `diameter` tag, described "code=value"
  // (grouped ones "code{...}").
  std::string Build(const std::string& avps, const DiameterChargeContext* context) {
    const std::string text = "<diameter>" + avps + "</diameter><avp code=\"9\" type=\"UTF8String\" value=\"after\"/>";
    const std::vector<DiameterTemplateElement> elements = ListDiameterElements(text, 272, 4);
    EXPECT_EQ(elements.size(), 1u);
    std::string bytes;
    const size_t end = BuildDiameterAVPsFromTemplate(connection_, text, elements[0].avpPosition, &bytes, context, false, 0);
    // The next '<' at or after the returned position must be the one that opens the trailing AVP,
    // so the end tag has to be consumed already.
    EXPECT_EQ(text.find("<avp code=\"9\""), text.find('<', end)) << "the walk stopped elsewhere than the end tag";
    return Describe(bytes);
  }
  static std::string Describe(const std::string& bytes) {
    // The encoded bytes do not say whether an AVP is a group, so the codes used as groups in these
    // tests are listed here. A new grouped code must be added, or its children will be printed as
    // raw data.
    static const std::set<uint32_t> kGrouped = {443, 873, 877, 1201};
    std::vector<DiameterAvp> avps;
    EXPECT_TRUE(DecodeDiameterAVPs(Data(bytes), bytes.size(), &avps));
    std::string out;
    for (const DiameterAvp& avp : avps) {
      if (!out.empty()) out += ' ';
      out += std::to_string(avp.code);
      if (kGrouped.count(avp.code) != 0) {
        out += "{" + Describe(avp.data) + "}";
      } else if (avp.data.size() == 4 && avp.data[0] == '\0') {
        out += "#" + std::to_string((static_cast<uint8_t>(avp.data[2]) << 8) | static_cast<uint8_t>(avp.data[3]));
      } else {
        out += "=" + avp.data;
      }
    }
    return out;
  }

  TempDir dir_;
  DiameterConnection* connection_ = nullptr;
};

TEST_F(DiameterTemplates, TokensTakeSettingsAndChargeValues) {
  DiameterChargeContext charge;
  charge.sender = "+447700900001";
  charge.senderAddressType = "1";
  charge.recipients = {"447700900123", "a@b.example"};
  charge.messageSize = "2048";
  // A token is known as written, all lower case or all upper case, and another mix stays in the
  // text. An amount of 1.25 splits into digits 125 and exponent -2, which as an unsigned 32-bit
  // number is 4294967294. An e-mail recipient takes the EmailAddressNumber setting for Recip, and
  // an index past the last recipient gives blanks.
  const struct {
    const char* value;
    bool withCharge;
    size_t index;
    const char* replaced;
  } cases[] = {
      {"@@Config-Origin-Host@@|@@config-origin-host@@|@@CONFIG-ORIGIN-HOST@@|@@Config-origin-Host@@", false, 0,
       "relay.example|relay.example|relay.example|@@Config-origin-Host@@"},
      {"@@Config-CC-Money-Value-Digits@@/@@Config-CC-Money-Exponent@@/@@Config-CC-Money@@", false, 0,
       "125/4294967294/1.25"},
      {"@@Config-Product-Name@@ @@Config-Service-Context-Id@@", false, 0, "ORLIX 32270@3gpp.org"},
      {"@@Recip@@|@@Recip-Address-Type@@|@@RecipNumber@@|@@RecipEMail@@", true, 0, "447700900123|1|447700900123|"},
      {"@@Recip@@|@@Recip-Address-Type@@|@@RecipNumber@@|@@RecipEMail@@", true, 1, "447700900000|1||a@b.example"},
      {"@@Recip@@|@@Recip-Address-Type@@|@@RecipNumber@@|@@RecipEMail@@", true, 7, "|||"},
      {"@@Sender@@,@@SENDER-ADDRESS-TYPE@@,@@MsgSize@@,@@SGSNMCCMNC@@", true, 0, "447700900001,1,2048,"},
      {"[@@Sender@@][@@TimeStamp@@][@@Recip@@]", false, 0, "[][][]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Replace(c.value, c.withCharge ? &charge : nullptr, c.index), c.replaced) << c.value;
  }
  // The counter rises once for each replaced token, 1 and then 2. Its lower-case spelling is left
  // alone and does not count.
  connection_->requestCounter = 0;
  EXPECT_EQ(Replace("@@RequestCounter@@,@@requestcounter@@", nullptr), "1,@@requestcounter@@");
  EXPECT_EQ(Replace("@@RequestCounter@@", nullptr), "2");
}

TEST_F(DiameterTemplates, RecipientsRepeatAndMultiply) {
  DiameterChargeContext charge;
  charge.recipients = {"447700900001", "447700900002", "a@b.example"};
  const std::string repeated =
      "<avp code=\"1\" type=\"UTF8String\" value=\"@@Recip@@\" multiplereciprepeat=\"Yes\"/>"
      "<avp code=\"2\" type=\"Unsigned32\" value=\"5\" multiplerecipmultiply=\"1\"/>"
      "<avp code=\"1201\" type=\"Grouped\" multiplereciprepeat=\"Yes\">"
      "  <avp code=\"897\" type=\"UTF8String\" value=\"@@RecipNumber@@\" multiplereciprepeat=\"Yes\" omitifblank=\"Yes\"/>"
      "  <avp code=\"899\" type=\"Unsigned32\" value=\"@@Recip-Address-Type@@\"/>"
      "</avp>"
      "<avp code=\"3\" type=\"UTF8String\" value=\"end\"/>";
  // AVP 1 appears once per recipient, and 5 times 3 recipients gives 15. Inside the repeated group
  // the child's own repeat is not applied again, as it uses the group's current recipient. The
  // e-mail recipient has no number, so 897 is omitted and 899 remains.
  EXPECT_EQ(Build(repeated, &charge),
            "1=447700900001 1=447700900002 1=447700900000 2#15 "
            "1201{897=447700900001 899#1} 1201{897=447700900002 899#1} 1201{899#1} 3=end");
  // No recipients: the repeated AVPs and the repeated group with its children are left out.
  DiameterChargeContext none;
  // The multiplied AVP is still sent, with 5 times 0 as its value.
  EXPECT_EQ(Build(repeated, &none), "2#0 3=end");
}

TEST_F(DiameterTemplates, GroupsExtensionSetsAndOmissions) {
  const std::string avps =
      "<avp code=\"443\" type=\"grouped\" mandatory=\"Yes\">"
      "  <avp code=\"450\" type=\"Integer32\" value=\"0\"/>"
      "  <avp code=\"444\" type=\"UTF8String\" value=\"@@Config-Origin-Realm@@\"/>"
      "</avp>"
      "<avp code=\"873\" type=\"grouped\" vendor=\"10415\">"
      "  <avp code=\"4\" type=\"UTF8String\" value=\"\" omitifblank=\"yes\"/>"
      "</avp>"
      "<avp code=\"5\" type=\"UTF8String\" value=\"money\" extensionset=\"x, MONEY\"/>"
      "<avp code=\"6\" type=\"UTF8String\" value=\"gold\" extensionset=\"gold\"/>"
      "<avp code=\"877\" type=\"grouped\" extensionset=\"gold\">"
      "  <avp code=\"7\" type=\"UTF8String\" value=\"inside\"/>"
      "</avp>"
      "<avp code=\"8\" type=\"Float32\" value=\"1\"/>"
      "<avp code=\"10\" type=\"UTF8String\" value=\"last\"/>";
  // Group 873 loses its only child to omitifblank and disappears with it. Extension sets match
  // without regard to case, and one shared name is enough, so "x, MONEY" is kept. "gold" is not
  // supported, which also drops all of group 877. Float32 has no encoder and adds nothing.
  EXPECT_EQ(Build(avps, nullptr), "443{450#0 444=example} 5=money 10=last");
}

TEST_F(DiameterTemplates, TemplateElementsAndCache) {
  // Time is moved by hand so that the recheck interval can be tested to the second without
  // waiting.
  ManualClock clock;
  InstallClock(&clock);
  SetDiameterTemplateFolderForTest(dir_.path());
  EXPECT_EQ(LoadCreditControlTemplate(), nullptr);
  const std::string path = dir_.File(kCreditControlTemplateName);
  ASSERT_TRUE(WriteTextFile(path, "<!-- first --><diameter/><diameter command-code=\"300\" application-id=\"16777238\" "
                                  "result-code-ok=\"2001, 4012\"><avp/></diameter>"));
  // The clock has not moved since the failed load, so finding no file does not hold back the next
  // look.
  const std::shared_ptr<const std::string> first = LoadCreditControlTemplate();
  ASSERT_NE(first, nullptr);
  // Attributes missing from a tag take the defaults passed in, 272 and 4, and "2001" as the
  // accepted result. The self-closed first tag still counts as an element, and the comment before
  // it does not.
  const std::vector<DiameterTemplateElement> elements = ListDiameterElements(*first, 272, 4);
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0].commandCode, 272u);
  EXPECT_EQ(elements[0].applicationId, 4u);
  EXPECT_EQ(elements[0].resultCodeOk, "2001");
  EXPECT_EQ(elements[1].commandCode, 300u);
  EXPECT_EQ(elements[1].applicationId, 16777238u);
  EXPECT_TRUE(IsDiameterCodeInList(4012, elements[1].resultCodeOk));
  EXPECT_FALSE(IsDiameterCodeInList(4012, elements[0].resultCodeOk));

  ASSERT_TRUE(WriteTextFile(path, "<diameter/>"));
  // At 15 seconds the old text must still be served; one more second reaches 16 and the file is
  // read again.
  clock.AdvanceMs(15000);
  EXPECT_EQ(*LoadCreditControlTemplate(), *first) << "looked at again before 16 s";
  clock.AdvanceMs(1000);
  EXPECT_EQ(*LoadCreditControlTemplate(), "<diameter/>");
  // The cache replaces its shared pointer and leaves the old string as it was, so a caller may go
  // on using positions found in a text it still holds.
  EXPECT_EQ(ListDiameterElements(*first, 272, 4).size(), 2u) << "a reader's text changed under it";
  std::remove(path.c_str());
  clock.AdvanceMs(20000);
  ASSERT_NE(LoadCreditControlTemplate(), nullptr) << "the last text is kept while the file is missing";
  EXPECT_EQ(*LoadCreditControlTemplate(), "<diameter/>");
  // The clock is a local object, so it is uninstalled before it goes out of scope.
  InstallClock(nullptr);
}

// The expected values fit a count of quarter hours with its two hex digits swapped, the top bit
// set for zero or west, and a closing 00. For -330, 22 quarters are 0x16, giving 61; for 300, 20
// quarters are 0x14, giving 41 and with the top bit C1.
TEST(DiameterTemplatesZone, TimeZoneText) {
  const struct {
    int minutesWest;
    const char* text;
  } cases[] = {{0, "8000"}, {-60, "4000"}, {60, "C000"}, {-330, "6100"}, {300, "C100"}};
  for (const auto& c : cases) EXPECT_EQ(DiameterTimeZoneText(c.minutesWest), c.text) << c.minutesWest;
}

}  // namespace
