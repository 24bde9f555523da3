// The engine's text codings and the mapping between message fields and SMPP PDUs. The
// gateway's own GSM converters are used as the reference for what the rest of the program
// writes and reads: packed GSM behind a UDH must cross the engine unchanged both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/charset/charset.h"
#include "platform/gsm7/packing.h"
#include "platform/pondrel/codec/message_mapping.h"
#include "platform/pondrel/codec/pdu.h"
#include "platform/pondrel/codec/text_coding.h"
#include "platform/pondrel/codec/validity.h"
#include "platform/quillon/quillon.h"

namespace {

using pondrel::Alphabet;
using pondrel::HexDecode;
using pondrel::HexEncode;
using pondrel::OptionDefinition;
using pondrel::ReceivedMessage;
using pondrel::SmppPdu;
using pondrel::SubmitInput;

// The decode is itself an expectation, so a typing mistake in a test's hex is reported with the
// offending string. The caller still goes on, with whatever the decoder left in octets, so the
// first failure shown is the one to look at.
std::string Octets(const std::string& hex) {
  std::string octets;
  EXPECT_TRUE(HexDecode(hex, &octets)) << hex;
  return octets;
}

// The text "(none)" cannot come out of HexEncode, so a TLV that is absent stays distinct from one
// that is present with an empty value, which reads as "".
std::string TlvHex(const SmppPdu& pdu, uint16_t tag) {
  const pondrel::Tlv* tlv = pondrel::FindTlv(pdu, tag);
  return tlv == nullptr ? "(none)" : HexEncode(tlv->value);
}

// What the gateway writes for GSM text behind a UDH: its own septets, packed after the
// header's fill bits.
std::string GatewayPackedHex(const std::string& text, unsigned headerOctets) {
  // One element holds one septet here, not packed bits. The buffer is sized by the converter's own
  // output limit because UTF8ToGSM7 is given no size to respect.
  std::vector<unsigned char> septets(kGSM7UnlimitedOutputSize + 1);
  unsigned count = 0;
  UTF8ToGSM7(text.c_str(), septets.data(), &count);
  // Two hex digits per septet are more than packing needs, and eight spare digits leave room for
  // fill bits. Fourteen septets behind a 6-octet header take 1 + 98 bits, so 13 octets or 26
  // digits, while the buffer has 36.
  std::string hex(2 * count + 8, '\0');
  const unsigned written =
      PackSeptetsToHex(septets.data(), count, hex.data(), static_cast<unsigned>(hex.size()),
                       headerOctets);
  // PackSeptetsToHex returns the number of digits written. Without the cut the unused zero
  // characters would stay in the string and every comparison would fail.
  hex.resize(written);
  return hex;
}

// What the gateway reads back from packed GSM behind a UDH.
std::string GatewayReadsPacked(const std::string& udhHex, const std::string& packedHex) {
  std::string text(8200, '\0');
  const int written = GSM7ToUTF8String(udhHex.c_str(), packedHex.c_str(), text.data());
  // A zero or negative result becomes an empty text. Cast directly, a negative count would turn
  // into an enormous size; this way a failed read shows up as an ordinary mismatch in the calling
  // test.
  text.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return text;
}

// Both addresses carry a "+", so by the address rule they go out with TON 1 and NPI 1, which the
// override test relies on. The data counts as text until a test sets binary; from then on the same
// field is read as hex.
SubmitInput TextMessage(const std::string& text, unsigned dcs = 0) {
  SubmitInput input;
  input.sender = "+4917011111";
  input.recipient = "+4917022222";
  input.dcs = dcs;
  input.data = text;
  return input;
}

// The source has TON 1, which makes the receive mapping put a "+" in front of it, while the
// destination keeps the default TON and is expected back as plain "12345". When esmClass contains
// 0x40, the hex must begin with a complete user data header, length octet included.
SmppPdu Deliver(const std::string& shortMessageHex, uint8_t dataCoding, uint8_t esmClass = 0) {
  SmppPdu pdu;
  pdu.commandId = pondrel::kDeliverSm;
  pdu.sourceAddr = "4917011111";
  pdu.sourceAddrTon = 1;
  pdu.destinationAddr = "12345";
  pdu.dataCoding = dataCoding;
  pdu.esmClass = esmClass;
  pdu.shortMessage = Octets(shortMessageHex);
  return pdu;
}

// ---- Text codings ---------------------------------------------------------------------------

TEST(SmppPdu, CodingGsm7BothWays) {
  struct Case {
    const char* text;
    const char* septetsHex;
  };
  const Case cases[] = {
      {"Hello", "48656C6C6F"},
      {"\xE2\x82\xAC", "1B65"},  // euro sign behind the escape
      {"@\xC2\xA3$\xC2\xA5", "00010203"},
      {"[]{}\\~^|", "1B3C1B3E1B281B291B2F1B3D1B141B40"},
      {"\xCE\x94\xCE\xA9 \xC3\x9F\xC3\x89", "1015201E1F"},  // Greek capitals, sharp s, E acute
      {"\xC2\xA1\xC2\xBF\xC3\xA0\xC2\xA7", "40607F5F"},
      {"a\r\nb", "610D0A62"},
      {"\f", "1B0A"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Septets are kept one per octet in a std::string. "@" is septet 0x00, so the size of the
    // string counts and a zero octet does not end it.
    std::string septets;
    ASSERT_TRUE(pondrel::Utf8ToGsm7(c.text, &septets)) << c.text;
    EXPECT_EQ(HexEncode(septets), c.septetsHex) << c.text;
    EXPECT_EQ(pondrel::Gsm7ToUtf8(septets), c.text) << c.septetsHex;
    // The length is in septets, not characters: the euro sign counts two, and the eight brackets
    // and symbols of the fourth case count sixteen. Code that splits or limits messages by this
    // number depends on that.
    EXPECT_EQ(pondrel::Gsm7Length(c.text), static_cast<long>(septets.size())) << c.text;
  }
}

// One character without a GSM form refuses the whole text, even behind valid characters as in the
// last case. Gsm7Length reports this as -1, which keeps it apart from the empty text, whose length
// is 0.
TEST(SmppPdu, CodingGsm7RefusesCharactersWithoutGsmForm) {
  const char* texts[] = {"\xC3\xA7",              // c cedilla: only the capital exists
                         "\xF0\x9F\x98\x80",      // emoji
                         "\xE4\xB8\xAD",          // CJK
                         "ok \xD0\x96"};          // Cyrillic after valid text
  for (const char* text : texts) {
    std::string septets;
    EXPECT_FALSE(pondrel::Utf8ToGsm7(text, &septets)) << text;
    EXPECT_EQ(pondrel::Gsm7Length(text), -1) << text;
  }
}

// Sending may refuse, but reading must produce a text from any octets. In the third case 0xC1 and
// 0xE2 lose their top bit and become 0x41 and 0x62, hence "Ab"; in the last one the two escapes
// together give a single blank.
TEST(SmppPdu, CodingGsm7ReadsWhateverThePeerSends) {
  struct Case {
    const char* septetsHex;
    const char* text;
  };
  const Case cases[] = {
      {"1B41", "A"},     // escape before a septet the extension table lacks: main table
      {"411B", "A"},     // a dangling escape carries nothing
      {"C1E2", "Ab"},    // high bits ignored
      {"1B1B", " "},     // escape of the escape reads as a blank
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pondrel::Gsm7ToUtf8(Octets(c.septetsHex)), c.text) << c.septetsHex;
  }
}

TEST(SmppPdu, CodingUcs2BothWays) {
  struct Case {
    const char* text;
    const char* ucs2Hex;
  };
  // A character above U+FFFF takes two 16-bit units. For U+1F600 the rest after subtracting
  // 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
  // Units are written high octet first.
  const Case cases[] = {
      {"\xC3\xA9\xE2\x82\xAC", "00E920AC"},          // e acute and euro
      {"\xF0\x9F\x98\x80", "D83DDE00"},              // emoji as a surrogate pair
      {"A\xF4\x8F\xBF\xBF", "0041DBFFDFFF"},         // the last code point
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string ucs2;
    pondrel::Utf8ToUcs2(c.text, &ucs2);
    EXPECT_EQ(HexEncode(ucs2), c.ucs2Hex) << c.text;
    EXPECT_EQ(pondrel::Ucs2ToUtf8(ucs2), c.text) << c.ucs2Hex;
  }
  // Broken input from a peer still reads: lone surrogates and an odd octet give U+FFFD.
  EXPECT_EQ(pondrel::Ucs2ToUtf8(Octets("D83D0041")), "\xEF\xBF\xBD" "A");
  // This is a low surrogate with no high one before it; the next line has a high surrogate where
  // the input ends before its partner. Each gives exactly one replacement character.
  EXPECT_EQ(pondrel::Ucs2ToUtf8(Octets("DE00")), "\xEF\xBF\xBD");
  EXPECT_EQ(pondrel::Ucs2ToUtf8(Octets("D83D")), "\xEF\xBF\xBD");
  // The complete unit 0041 is still read as "A", and only the left-over octet is replaced, so a
  // cut message loses nothing but its end.
  EXPECT_EQ(pondrel::Ucs2ToUtf8(Octets("004100")), "A\xEF\xBF\xBD");
}

TEST(SmppPdu, CodingLatin1AndLenientUtf8) {
  std::string latin1;
  ASSERT_TRUE(pondrel::Utf8ToLatin1("caf\xC3\xA9 \xC3\xBF", &latin1));
  EXPECT_EQ(HexEncode(latin1), "636166E920FF");
  EXPECT_EQ(pondrel::Latin1ToUtf8(latin1), "caf\xC3\xA9 \xC3\xBF");
  // The euro sign has no place in Latin-1, and the converter says so instead of putting in a
  // substitute.
  EXPECT_FALSE(pondrel::Utf8ToLatin1("\xE2\x82\xAC", &latin1));

  // Bytes that are not UTF-8 (legacy Latin-1 text, overlong forms, encoded surrogates,
  // a sequence cut short) stand for their own Latin-1 characters instead of failing.
  struct Case {
    // The expected result is given as code points, which shows each octet that fell back to its
    // own character and leaves the UTF-8 encoder out of the check.
    const char* input;
    std::u32string codePoints;
  };
  // The fallback works octet by octet. In the fourth case E2 82 starts a three-octet sequence
  // whose last octet is absent, so E2 and 82 become U+00E2 and U+0082, while the valid "a" before
  // them is read normally.
  const Case cases[] = {
      {"caf\xE9", U"caf\u00E9"},
      {"\xC0\xAF", U"\u00C0\u00AF"},
      {"\xED\xA0\x80", U"\u00ED\u00A0\u0080"},
      {"a\xE2\x82", U"a\u00E2\u0082"},
      {"\xF4\x90\x80\x80", U"\u00F4\u0090\u0080\u0080"},  // above U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(pondrel::DecodeUtf8(c.input), c.codePoints) << c.input;
}

TEST(SmppPdu, CodingHex) {
  // The explicit length is needed because the data begins with a zero octet; built from the bare
  // literal, the string would be empty.
  EXPECT_EQ(HexEncode(std::string("\x00\x7F\xAB\xFF", 4)), "007FABFF");
  std::string octets;
  ASSERT_TRUE(HexDecode("0aBf", &octets));
  EXPECT_EQ(octets, "\x0A\xBF");
  // An odd number of digits is refused, and the output is emptied as well: octets still held 0A BF
  // from the call before, and a caller must not find such leftovers after a failure.
  EXPECT_FALSE(HexDecode("ABC", &octets));
  EXPECT_TRUE(octets.empty());
  EXPECT_FALSE(HexDecode("0G", &octets));
  EXPECT_FALSE(HexDecode("0 1", &octets));
}

TEST(SmppPdu, CodingSeptetPackingMatchesTheGateway) {
  // Every length around the seven-octet boundaries, behind each header size the gateway uses.
  const std::string alphabet = "The quick brown fox jumps over the lazy dog 0123456789";
  // The header size decides the fill bits that bring the text to a septet boundary: 6 octets are
  // 48 bits and need 1 to reach 49, 7 octets are 56 bits and need none, 12 octets are 96 bits and
  // need 2 to reach 98.
  for (unsigned header : {0u, 6u, 7u, 12u}) {
    for (size_t length = 1; length <= 24; ++length) {
      const std::string text = alphabet.substr(0, length);
      if (text.back() == ' ') continue;  // a final blank on the boundary is padding by design
      std::string septets;
      ASSERT_TRUE(pondrel::Utf8ToGsm7(text, &septets));
      // Pack returns octets and takes the number of fill bits, whereas the gateway's function
      // writes hex and takes the header size. The two are therefore compared as hex, with FillBits
      // making the step between them.
      const std::string packed = gsm7::Pack(septets, gsm7::FillBits(header));
      EXPECT_EQ(HexEncode(packed), GatewayPackedHex(text, header))
          << "header " << header << " text \"" << text << "\"";
      // Unpacking has to recognise bits that carry no character. Seven septets without a header
      // use 49 of 56 bits, and the seven left over look just like an eighth septet; returning it
      // would add a character to the text.
      EXPECT_EQ(HexEncode(pondrel::UnpackSeptets(packed, header)), HexEncode(septets))
          << "header " << header << " text \"" << text << "\"";
    }
  }
  EXPECT_EQ(pondrel::UnpackSeptets("", 6), "");
  // The 23.038 padding (CR in the seven spare bits) is dropped as well.
  const std::string sevenWithCr = gsm7::Pack("ABCDEFG\r", 0);
  // Eight septets fill the seven octets exactly, and the CR in the last place is taken for
  // padding. A text that really ends in CR at this boundary loses it on reading, just as one
  // ending in a blank does.
  EXPECT_EQ(pondrel::UnpackSeptets(sevenWithCr, 0), "ABCDEFG");
}

TEST(SmppPdu, CodingAlphabetOfDataCoding) {
  struct Case {
    uint8_t dcs;
    Alphabet alphabet;
  };
  // From 0x10 up to 0x7F the bits 0x0C choose the alphabet: 0x15 has 0x04 and is 8-bit, 0x18 has
  // 0x08 and is UCS-2. Bit 0x20 marks compressed text, which makes 0x30 kOther. Values below 0x10
  // are single codes instead, so 0x01 is ASCII there while the low bits of 0x11 leave it GSM. In
  // the 0xF0 group bit 0x04 alone separates 8-bit from GSM.
  const Case cases[] = {
      {0x00, Alphabet::kGsm7},     {0x01, Alphabet::kAscii},    {0x02, Alphabet::kEightBit},
      {0x03, Alphabet::kLatin1},   {0x04, Alphabet::kEightBit}, {0x06, Alphabet::kOther},
      {0x08, Alphabet::kUcs2},     {0x0E, Alphabet::kOther},    {0x10, Alphabet::kGsm7},
      {0x11, Alphabet::kGsm7},     {0x15, Alphabet::kEightBit}, {0x18, Alphabet::kUcs2},
      {0x1C, Alphabet::kGsm7},     {0x30, Alphabet::kOther},    {0x40, Alphabet::kGsm7},
      {0x48, Alphabet::kUcs2},     {0x44, Alphabet::kEightBit}, {0x90, Alphabet::kOther},
      {0xC0, Alphabet::kGsm7},     {0xD8, Alphabet::kGsm7},     {0xE8, Alphabet::kUcs2},
      {0xF0, Alphabet::kGsm7},     {0xF1, Alphabet::kGsm7},     {0xF4, Alphabet::kEightBit},
      {0xF7, Alphabet::kEightBit},
  };
  for (const Case& c : cases) {
    // The value is widened to int for the message because a uint8_t would be streamed as a raw
    // character and not as a number.
    EXPECT_EQ(pondrel::AlphabetOfDataCoding(c.dcs), c.alphabet) << std::hex << int{c.dcs};
  }
}

// ---- Options and validity -------------------------------------------------------------------

TEST(SmppPdu, MappingParseSubmitOptions) {
  // Items are separated by semicolons, and blanks around names and values are dropped. The item
  // without "=" and the two without a usable name are skipped, and the rest of the line is still
  // read.
  const pondrel::SubmitOptions options = pondrel::ParseSubmitOptions(
      "SMPPOption_foo=0A0B; smppoption_bar =  two words ;junk;LocalUser=bob; "
      "ServiceType=CMT; Validity = 2d ;SMPPOption_=x; =y;");
  EXPECT_EQ(options.serviceType, "CMT");
  // The validity stays the text the user wrote. The parser does not turn it into SMPP's period
  // format, so a caller has to convert it before filling the submit field.
  EXPECT_EQ(options.validity, "2d");
  EXPECT_EQ(options.localUser, "bob");
  ASSERT_EQ(options.options.size(), 2u);
  // The prefix is removed and matches in any letter case, as the second item shows. Values are
  // still plain text at this point; "0A0B" becomes two octets only when the option's definition
  // supplies a type.
  EXPECT_EQ(options.options[0].name, "foo");
  EXPECT_EQ(options.options[0].value, "0A0B");
  EXPECT_EQ(options.options[1].name, "bar");
  EXPECT_EQ(options.options[1].value, "two words");

  const pondrel::SubmitOptions empty = pondrel::ParseSubmitOptions("");
  EXPECT_TRUE(empty.serviceType.empty() && empty.options.empty());
}

TEST(SmppPdu, MappingOptionForms) {
  struct Case {
    const char* value;
    bool valid;
    uint16_t tag;
    pondrel::OptionType type;
  };
  using pondrel::OptionType;
  // A form is "0x", one to four hex digits and, after a comma, an optional type, with octets as
  // the default. Five digits are refused because a tag has 16 bits; cutting 0x12345 down would
  // quietly address tag 0x2345. "Yes" is no form at all, which sends such a definition to the
  // standard names.
  const Case cases[] = {
      {"0x1400", true, 0x1400, OptionType::kOctets},
      {" 0X14ab , CSTRING ", true, 0x14AB, OptionType::kCString},
      {"0x1402,int1", true, 0x1402, OptionType::kInt1},
      {"0x1403,int2", true, 0x1403, OptionType::kInt2},
      {"0x1404,int4", true, 0x1404, OptionType::kInt4},
      {"0x5,octets", true, 0x0005, OptionType::kOctets},
      {"0x", false, 0, OptionType::kOctets},
      {"1400", false, 0, OptionType::kOctets},
      {"0x12345", false, 0, OptionType::kOctets},
      {"0x14G0", false, 0, OptionType::kOctets},
      {"0x1400,float", false, 0, OptionType::kOctets},
      {"Yes", false, 0, OptionType::kOctets},
      {"", false, 0, OptionType::kOctets},
  };
  for (const Case& c : cases) {
    pondrel::OptionForm form;
    ASSERT_EQ(pondrel::ParseOptionForm(c.value, &form), c.valid) << c.value;
    // After a refusal the contents of form are not part of the contract, so nothing more is
    // compared.
    if (!c.valid) continue;
    EXPECT_EQ(form.tag, c.tag) << c.value;
    EXPECT_EQ(form.type, c.type) << c.value;
  }

  pondrel::OptionForm form;
  // This lookup is what gives a definition like "user_message_reference=Yes" its tag and type. It
  // ignores letter case, and an unknown name is refused because there would be no tag to send it
  // under.
  ASSERT_TRUE(pondrel::FindStandardOption("User_Message_Reference", &form));
  EXPECT_EQ(form.tag, 0x0204);
  EXPECT_EQ(form.type, OptionType::kInt2);
  ASSERT_TRUE(pondrel::FindStandardOption("receipted_message_id", &form));
  EXPECT_EQ(form.tag, 0x001E);
  EXPECT_EQ(form.type, OptionType::kCString);
  EXPECT_FALSE(pondrel::FindStandardOption("made_up", &form));
}

TEST(SmppPdu, MappingOptionValuesBothWays) {
  using pondrel::OptionType;
  struct Case {
    OptionType type;
    const char* text;
    bool fits;
    const char* octetsHex;
    const char* readBack;
  };
  // Integers are range-checked against their type and not truncated: 256 as int1 is refused, where
  // cutting it would send 00. Hex input is accepted, but reading back is decimal, so 0x0B84
  // returns as 2948 and text does not always survive the round trip unchanged.
  const Case cases[] = {
      {OptionType::kOctets, "0a0B", true, "0A0B", "0A0B"},
      {OptionType::kOctets, "", true, "", ""},
      {OptionType::kOctets, "XYZ", false, "", ""},
      {OptionType::kCString, "hello", true, "68656C6C6F00", "hello"},
      {OptionType::kInt1, "255", true, "FF", "255"},
      {OptionType::kInt1, "256", false, "", ""},
      {OptionType::kInt2, "258", true, "0102", "258"},
      {OptionType::kInt2, "0x0B84", true, "0B84", "2948"},
      {OptionType::kInt4, "4294967295", true, "FFFFFFFF", "4294967295"},
      {OptionType::kInt4, "4294967296", false, "", ""},
      {OptionType::kInt4, "-1", false, "", ""},
      {OptionType::kInt2, "", false, "", ""},
  };
  for (const Case& c : cases) {
    // The tag is the same in all cases because the coding of a value depends only on the type.
    const pondrel::OptionForm form{0x1400, c.type};
    std::string octets;
    ASSERT_EQ(pondrel::EncodeOptionValue(form, c.text, &octets), c.fits) << c.text;
    if (!c.fits) continue;
    EXPECT_EQ(HexEncode(octets), c.octetsHex) << c.text;
    EXPECT_EQ(pondrel::DecodeOptionValue(form, octets), c.readBack) << c.text;
  }
  // Received integers of an unexpected size stay readable as hex; a cstring without its
  // terminator is taken whole.
  EXPECT_EQ(pondrel::DecodeOptionValue({1, OptionType::kInt2}, Octets("0102030405")),
            "0102030405");
  // For integers the size received counts, not the size defined: two octets under int1 are read as
  // 1 * 256 + 2 = 258. Only a size that is no usual integer, such as the five octets above, falls
  // back to hex.
  EXPECT_EQ(pondrel::DecodeOptionValue({1, OptionType::kInt1}, Octets("0102")), "258");
  EXPECT_EQ(pondrel::DecodeOptionValue({1, OptionType::kCString}, "abc"), "abc");
}

TEST(SmppPdu, MappingValidity) {
  struct Case {
    unsigned days, hours, minutes;
    const char* period;
  };
  // The period is written as YYMMDDhhmmss, then 000R. Minutes carry into hours and hours into
  // days: 90 minutes give 01 and 30, 25 hours give one day and one hour. Days stay as they are up
  // to 99; beyond that they are split into years of 365 and months of 30 days, so 400 is 1 year, 1
  // month and 5 days. What exceeds the field ends at 99 years, 11 months and 29 days.
  const Case cases[] = {
      {2, 0, 0, "000002000000000R"},    {0, 12, 0, "000000120000000R"},
      {0, 0, 90, "000000013000000R"},   {0, 25, 0, "000001010000000R"},
      {99, 23, 59, "000099235900000R"}, {400, 0, 0, "010105000000000R"},
      {0, 0, 0, "000000000000000R"},    {50000, 0, 0, "991129000000000R"},
  };
  for (const Case& c : cases) {
    const std::string period = pondrel::RelativeValidity(c.days, c.hours, c.minutes);
    EXPECT_EQ(period, c.period) << c.days << "d " << c.hours << "h " << c.minutes << "m";
    EXPECT_TRUE(pondrel::IsSmppTime(period));
  }
  // The check covers the shape only: 15 digits and a closing sign, absolute times included. The
  // three refusals are one digit too few, a letter among the digits and a digit where the sign
  // belongs.
  EXPECT_TRUE(pondrel::IsSmppTime("240101120000004+"));
  EXPECT_FALSE(pondrel::IsSmppTime("24010112000000+"));
  EXPECT_FALSE(pondrel::IsSmppTime("2401011200000A4+"));
  EXPECT_FALSE(pondrel::IsSmppTime("2401011200000040"));
}

// ---- Submit mapping -------------------------------------------------------------------------

TEST(SmppPdu, MappingSubmitAddresses) {
  struct Case {
    const char* address;
    const char* sent;
    uint8_t ton, npi;
  };
  // A leading "+" is removed and becomes TON 1 with NPI 1; digits alone give TON 0 with NPI 1; one
  // other character is enough for TON 5 with NPI 0, as in "12a45". Alphanumeric names are cut to
  // 11 characters, which is 12 octets for the name that begins with a two-octet letter. An empty
  // address keeps 0 and 0.
  const Case cases[] = {
      {"+4917012345", "4917012345", 1, 1},
      {"017012345", "017012345", 0, 1},
      {"Tollans", "Tollans", 5, 0},
      {"12a45", "12a45", 5, 0},
      {"VeryLongSenderName", "VeryLongSen", 5, 0},
      {"\xC3\x84rztehausXYZ", "\xC3\x84rztehausXY", 5, 0},  // cut by characters, not octets
      {"", "", 0, 0},
  };
  for (const Case& c : cases) {
    SubmitInput input = TextMessage("x");
    input.sender = c.address;
    // The same address is used on both sides because sender and recipient follow one rule.
    input.recipient = c.address;
    SmppPdu pdu;
    ASSERT_EQ(pondrel::BuildSubmitSm(input, &pdu, nullptr), 0) << c.address;
    EXPECT_EQ(pdu.commandId, pondrel::kSubmitSm);
    EXPECT_EQ(pdu.sourceAddr, c.sent) << c.address;
    EXPECT_EQ(pdu.sourceAddrTon, c.ton) << c.address;
    EXPECT_EQ(pdu.sourceAddrNpi, c.npi) << c.address;
    EXPECT_EQ(pdu.destinationAddr, c.sent) << c.address;
    EXPECT_EQ(pdu.destAddrTon, c.ton) << c.address;
    EXPECT_EQ(pdu.destAddrNpi, c.npi) << c.address;
  }
}

TEST(SmppPdu, MappingSubmitTonNpiOverrides) {
  // Each key changes its own field only; the rest keep the address rule (TON 1 / NPI 1).
  struct Case {
    const char* key;
    // Pointers to members let one loop set any input field and compare any PDU field. A new
    // override needs an entry in the cases and its PDU field in the list below.
    int SubmitInput::*field;
    uint8_t SmppPdu::*changed;
  };
  const Case cases[] = {
      {"SourceTON", &SubmitInput::sourceTon, &SmppPdu::sourceAddrTon},
      {"SourceNPI", &SubmitInput::sourceNpi, &SmppPdu::sourceAddrNpi},
      {"DestTON", &SubmitInput::destTon, &SmppPdu::destAddrTon},
      {"DestNPI", &SubmitInput::destNpi, &SmppPdu::destAddrNpi},
  };
  uint8_t SmppPdu::*const all[] = {&SmppPdu::sourceAddrTon, &SmppPdu::sourceAddrNpi,
                                   &SmppPdu::destAddrTon, &SmppPdu::destAddrNpi};
  for (const Case& c : cases) {
    // Zero is tested as well as 9 because it is a real TON and NPI value. An override of 0 has to
    // replace the rule's 1 and must not be mistaken for a field that was left unset.
    for (int value : {0, 9}) {
      SubmitInput input = TextMessage("x");
      input.*c.field = value;
      SmppPdu pdu;
      ASSERT_EQ(pondrel::BuildSubmitSm(input, &pdu, nullptr), 0);
      for (uint8_t SmppPdu::*member : all) {
        EXPECT_EQ(pdu.*member, member == c.changed ? value : 1) << c.key << "=" << value;
      }
      // Overriding the type does not touch the digits: the "+" is removed even when the TON sent
      // no longer says international.
      EXPECT_EQ(pdu.sourceAddr, "4917011111") << c.key;
    }
  }
}

TEST(SmppPdu, MappingSubmitFlagsAndFields) {
  struct Case {
    unsigned flags;
    const char* udhHex;
    uint8_t esmClass;
    uint8_t registeredDelivery;
  };
  // Flag 0x01 sets the reply path bit 0x80 and a header sets 0x40, so both together give 0xC0.
  // Flag 0x02 asks for a receipt in every case (1), 0x40 only for failures (2), and with both set
  // 0x02 wins. Flag 0x04 changes neither field.
  const Case cases[] = {
      {0x00, "", 0x00, 0},     {0x02, "", 0x00, 1},     {0x40, "", 0x00, 2},
      {0x42, "", 0x00, 1},     {0x01, "", 0x80, 0},     {0x00, "050003A70201", 0x40, 0},
      {0x03, "050003A70201", 0xC0, 1}, {0x04, "", 0x00, 0},
  };
  for (const Case& c : cases) {
    SubmitInput input = TextMessage("Hi");
    input.flags = c.flags;
    input.udhHex = c.udhHex;
    input.pid = 0x41;
    input.serviceType = "CMT";
    input.validityPeriod = "000002000000000R";
    SmppPdu pdu;
    ASSERT_EQ(pondrel::BuildSubmitSm(input, &pdu, nullptr), 0);
    EXPECT_EQ(pdu.esmClass, c.esmClass) << "flags " << c.flags << " udh " << c.udhHex;
    EXPECT_EQ(pdu.registeredDelivery, c.registeredDelivery) << "flags " << c.flags;
    EXPECT_EQ(pdu.protocolId, 0x41);
    EXPECT_EQ(pdu.dataCoding, 0x00);
    EXPECT_EQ(pdu.serviceType, "CMT");
    EXPECT_EQ(pdu.validityPeriod, "000002000000000R");
    // The header comes first and the GSM text follows with one septet per octet, not packed. For
    // "Hi" that is 4869 with or without a header.
    EXPECT_EQ(HexEncode(pdu.shortMessage), std::string(c.udhHex) + "4869");
  }
}

TEST(SmppPdu, MappingSubmitTextByDataCoding) {
  struct Case {
    unsigned dcs;
    const char* text;
    int result;
    const char* shortMessageHex;
  };
  // The 8-bit codings 0x04 and 0xF5 take text as Latin-1, which is why "caf\xC3\xA9" ends in E9.
  // Coding 0x06 belongs to no alphabet the mapping can write, so even plain letters are refused,
  // and 0x01 accepts ASCII only.
  const Case cases[] = {
      {0x00, "\xE2\x82\xAC", 0, "1B65"},
      {0xF1, "Hi@", 0, "486900"},
      {0x08, "\xC3\xA9\xE2\x82\xAC", 0, "00E920AC"},
      {0x08, "\xF0\x9F\x98\x80", 0, "D83DDE00"},
      {0x18, "A", 0, "0041"},
      {0x03, "caf\xC3\xA9", 0, "636166E9"},
      {0x04, "caf\xC3\xA9", 0, "636166E9"},
      {0xF5, "\xC3\xBF", 0, "FF"},
      {0x01, "plain", 0, "706C61696E"},
      // Characters outside the data coding's alphabet cannot be sent.
      {0x00, "\xF0\x9F\x98\x80", pondrel::kCannotEncode, ""},
      {0x00, "\xC3\xA7", pondrel::kCannotEncode, ""},
      {0x03, "\xE2\x82\xAC", pondrel::kCannotEncode, ""},
      {0x01, "caf\xC3\xA9", pondrel::kCannotEncode, ""},
      {0x06, "text", pondrel::kCannotEncode, ""},
  };
  for (const Case& c : cases) {
    SmppPdu pdu;
    std::string note;
    ASSERT_EQ(pondrel::BuildSubmitSm(TextMessage(c.text, c.dcs), &pdu, &note), c.result)
        << "dcs " << c.dcs << " " << c.text;
    if (c.result != 0) {
      // The note carries the reason for the refusal. The test looks for one word of it and leaves
      // the rest of the wording free.
      EXPECT_NE(note.find("alphabet"), std::string::npos) << note;
      continue;
    }
    EXPECT_EQ(HexEncode(pdu.shortMessage), c.shortMessageHex) << "dcs " << c.dcs;
    // The data coding goes out exactly as given, message class bits included: text for 0xF1 is
    // coded as GSM but still announced as 0xF1.
    EXPECT_EQ(pdu.dataCoding, c.dcs);
  }
}

TEST(SmppPdu, MappingSubmitBinaryData) {
  struct Case {
    unsigned dcs;
    const char* udhHex;
    std::string dataHex;
    int result;
    std::string shortMessageHex;
  };
  // The euro sign takes two septets, so this is 14 septets packed behind one fill bit. The submit
  // mapping has to undo that by the same header size, or every character would be shifted by a
  // bit.
  const std::string packedHello = GatewayPackedHex("Hello world \xE2\x82\xAC", 6);
  // In the refused headers the first octet disagrees with what follows: 06 announces six octets
  // and five are there, 05 announces five and one is there. Sent like that, the receiver would
  // take message text for header or the other way round.
  const Case cases[] = {
      // Octets go as they are, also GSM data without a header.
      {0x04, "", "0102FF", 0, "0102FF"},
      {0xF5, "0605040B8423F0", "DEADBEEF", 0, "0605040B8423F0DEADBEEF"},
      {0x00, "", "C8329BFD06", 0, "C8329BFD06"},
      {0x08, "050003A70201", "00E9", 0, "050003A7020100E9"},
      // Packed GSM behind a 6-octet header is unpacked to one septet per octet.
      {0x00, "050003A70201", packedHello, 0, "050003A7020148656C6C6F20776F726C64201B65"},
      // Broken hex or header: the message cannot be sent.
      {0x04, "", "01F", pondrel::kCannotEncode, ""},
      {0x04, "", "ZZ", pondrel::kCannotEncode, ""},
      {0x04, "060003A70201", "00", pondrel::kCannotEncode, ""},
      {0x04, "0500", "00", pondrel::kCannotEncode, ""},
      {0x04, "05XX03A70201", "00", pondrel::kCannotEncode, ""},
  };
  for (const Case& c : cases) {
    SubmitInput input = TextMessage(c.dataHex, c.dcs);
    // This switches data from text to hex digits, so it is decoded to octets and not converted to
    // the coding's alphabet.
    input.binary = true;
    input.udhHex = c.udhHex;
    SmppPdu pdu;
    std::string note;
    ASSERT_EQ(pondrel::BuildSubmitSm(input, &pdu, &note), c.result) << c.udhHex << c.dataHex;
    if (c.result != 0) {
      EXPECT_FALSE(note.empty());
      continue;
    }
    EXPECT_EQ(HexEncode(pdu.shortMessage), c.shortMessageHex) << c.udhHex << c.dataHex;
  }
}

TEST(SmppPdu, MappingSubmitLongMessageUsesPayload) {
  SubmitInput input = TextMessage(std::string(600, 'A'), 0x04);
  input.binary = true;  // 300 octets of 0xAA
  for (char& c : input.data) c = 'A';

  SmppPdu pdu;
  ASSERT_EQ(pondrel::BuildSubmitSm(input, &pdu, nullptr), 0);
  // Above 254 octets the content moves to message_payload as a whole and short_message stays
  // empty. Filling both would leave it open which one the peer should read.
  EXPECT_TRUE(pdu.shortMessage.empty());
  const pondrel::Tlv* payload = pondrel::FindTlv(pdu, 0x0424);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->value, std::string(300, '\xAA'));

  // A header travels inside the payload with it.
  input.udhHex = "050003A70201";
  // The PDU is used again without being cleared, here and further down. The calls rely on
  // BuildSubmitSm replacing everything from the build before.
  ASSERT_EQ(pondrel::BuildSubmitSm(input, &pdu, nullptr), 0);
  EXPECT_EQ(pdu.esmClass, 0x40);
  ASSERT_NE(pondrel::FindTlv(pdu, 0x0424), nullptr);
  EXPECT_EQ(HexEncode(pondrel::FindTlv(pdu, 0x0424)->value.substr(0, 6)), "050003A70201");

  // SMPP 3.3 has no message_payload.
  input.version = 0x33;
  std::string note;
  EXPECT_EQ(pondrel::BuildSubmitSm(input, &pdu, &note), pondrel::kCannotEncode);
  // The header counts towards the limit: 6 octets of header and 300 of data make the 306 in the
  // note.
  EXPECT_NE(note.find("306 octets"), std::string::npos) << note;

  // 254 octets still fit the short message, with either version.
  for (int version : {0x33, 0x34}) {
    input.version = version;
    input.udhHex.clear();
    // Two hex digits make one octet, so 508 digits are exactly the 254 that still fit.
    input.data = std::string(508, 'B');
    ASSERT_EQ(pondrel::BuildSubmitSm(input, &pdu, nullptr), 0);
    EXPECT_EQ(pdu.shortMessage.size(), 254u);
    // Besides the limit itself this shows that the payload TLV left by the earlier builds is gone;
    // had it stayed, the PDU would carry two contents.
    EXPECT_EQ(pondrel::FindTlv(pdu, 0x0424), nullptr);
  }
  // The count is of coded octets: 128 characters of UCS-2 are 256.
  input = TextMessage(std::string(128, 'x'), 0x08);
  ASSERT_EQ(pondrel::BuildSubmitSm(input, &pdu, nullptr), 0);
  EXPECT_TRUE(pdu.shortMessage.empty());
  EXPECT_EQ(pondrel::FindTlv(pdu, 0x0424)->value.size(), 256u);
}

TEST(SmppPdu, MappingSubmitUseTlv) {
  struct Case {
    const char* name;
    const char* udhHex;
    const char* keptUdhHex;
    const char* sarRef;
    const char* sarTotal;
    const char* sarSeq;
    const char* sourcePort;
    const char* destinationPort;
  };
  // The octet after UDHL is an element's identifier and the next one its length. In 050003A70302
  // element 00 holds reference A7, total 3 and part 2, and the reference is widened to 00A7. Port
  // elements name the destination first: 0B84, then source 23F0. In "other elements stay" the five
  // concatenation octets leave, 24 01 AA remains and the length octet is rewritten from 08 to 03.
  const Case cases[] = {
      {"8-bit concatenation", "050003A70302", "", "00A7", "03", "02", "(none)", "(none)"},
      {"16-bit concatenation", "060804BEEF0201", "", "BEEF", "02", "01", "(none)", "(none)"},
      {"16-bit ports", "0605040B8423F0", "", "(none)", "(none)", "(none)", "23F0", "0B84"},
      {"8-bit ports", "0404021020", "", "(none)", "(none)", "(none)", "0020", "0010"},
      {"ports and concatenation", "0B05040B8423F00003070201", "", "0007", "02", "01", "23F0",
       "0B84"},
      {"other elements stay", "080003A702012401AA", "032401AA", "00A7", "02", "01", "(none)",
       "(none)"},
      {"a concatenation of the wrong size stays", "0400020102", "0400020102", "(none)", "(none)",
       "(none)", "(none)", "(none)"},
      {"elements running past the header stay", "0400050102", "0400050102", "(none)", "(none)",
       "(none)", "(none)", "(none)"},
  };
  for (const Case& c : cases) {
    SubmitInput input = TextMessage("DEAD", 0x04);
    input.binary = true;
    input.udhHex = c.udhHex;
    input.useTlv = true;
    SmppPdu pdu;
    ASSERT_EQ(pondrel::BuildSubmitSm(input, &pdu, nullptr), 0) << c.name;
    EXPECT_EQ(HexEncode(pdu.shortMessage), std::string(c.keptUdhHex) + "DEAD") << c.name;
    // Once the last element has moved into TLVs the length octet goes too, and bit 0x40 must be
    // clear. Otherwise the receiver would take the first octet of data, DE, for a header length.
    EXPECT_EQ(pdu.esmClass, *c.keptUdhHex != 0 ? 0x40 : 0x00) << c.name;
    EXPECT_EQ(TlvHex(pdu, 0x020C), c.sarRef) << c.name;
    EXPECT_EQ(TlvHex(pdu, 0x020E), c.sarTotal) << c.name;
    EXPECT_EQ(TlvHex(pdu, 0x020F), c.sarSeq) << c.name;
    EXPECT_EQ(TlvHex(pdu, 0x020A), c.sourcePort) << c.name;
    EXPECT_EQ(TlvHex(pdu, 0x020B), c.destinationPort) << c.name;
  }

  // Packed GSM is unpacked by the header it was packed behind, not the shortened one.
  SubmitInput gsm = TextMessage(GatewayPackedHex("Hi there", 6), 0x00);
  gsm.binary = true;
  gsm.udhHex = "050003A70302";
  gsm.useTlv = true;
  SmppPdu pdu;
  ASSERT_EQ(pondrel::BuildSubmitSm(gsm, &pdu, nullptr), 0);
  EXPECT_EQ(pdu.shortMessage, "Hi there");
  EXPECT_EQ(pdu.esmClass, 0x00);

  // SMPP 3.3 has no TLVs: the header stays.
  gsm.version = 0x33;
  std::string note;
  // The message still goes out, because the header carries the same information as the TLVs would.
  // This differs from an oversized message under 3.3, which has no other way to travel and is
  // refused.
  ASSERT_EQ(pondrel::BuildSubmitSm(gsm, &pdu, &note), 0);
  EXPECT_EQ(HexEncode(pdu.shortMessage.substr(0, 6)), "050003A70302");
  EXPECT_EQ(pdu.esmClass, 0x40);
  EXPECT_TRUE(pdu.tlvs.empty());
  EXPECT_NE(note.find("UseTLV"), std::string::npos);
}

TEST(SmppPdu, MappingSubmitOptions) {
  const std::vector<OptionDefinition> definitions = {
      {"foo", "0x1400"},
      {"Bar", "0x1401,cstring"},
      {"n1", "0x1402, int1"},
      {"n4", "0x1404,int4"},
      {"user_message_reference", "Yes"},
      {"custom", "Yes"},
      {"blank", ""},
  };
  struct Case {
    const char* name;
    const char* value;
    uint16_t tag;  // 0: not sent
    const char* octetsHex;
    const char* noteText;
  };
  // Definitions are found in any letter case ("bar" for "Bar"), and "Yes" works only for a name
  // the standard list knows. The int4 value 65536 fills all four octets, 00010000, and int1
  // refuses 300.
  const Case cases[] = {
      {"foo", "0a0b", 0x1400, "0A0B", ""},
      {"bar", "hi", 0x1401, "686900", ""},
      {"n1", "7", 0x1402, "07", ""},
      {"n4", "65536", 0x1404, "00010000", ""},
      {"user_message_reference", "7", 0x0204, "0007", ""},
      {"custom", "1", 0, "", "SMPP option custom not sent: not in [SMPPOptions] form"},
      {"unlisted", "1", 0, "", "SMPP option unlisted not sent: not in [SMPPOptions] form"},
      {"blank", "1", 0, "", "SMPP option blank not sent: not in [SMPPOptions] form"},
      {"n1", "300", 0, "", "SMPP option n1 not sent: value \"300\" does not fit its type"},
      {"foo", "xyz", 0, "", "SMPP option foo not sent: value \"xyz\" does not fit its type"},
  };
  for (const Case& c : cases) {
    SubmitInput input = TextMessage("x");
    input.options = {{c.name, c.value}};
    input.definitions = definitions;
    SmppPdu pdu;
    std::string note;
    // An option that cannot be sent does not stop the message: the result stays 0, the option is
    // left out, and the note is the only trace of it.
    ASSERT_EQ(pondrel::BuildSubmitSm(input, &pdu, &note), 0) << c.name;
    EXPECT_EQ(note, c.noteText) << c.name;
    if (c.tag == 0) {
      EXPECT_TRUE(pdu.tlvs.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(pdu.tlvs.size(), 1u) << c.name;
    EXPECT_EQ(pdu.tlvs[0].tag, c.tag) << c.name;
    EXPECT_EQ(HexEncode(pdu.tlvs[0].value), c.octetsHex) << c.name;
  }

  // All together, in their order; SMPP 3.3 sends none and says so for each.
  SubmitInput input = TextMessage("x");
  // LocalUser goes through the same parser but is a setting of its own, so only two options come
  // out and only two TLVs are expected.
  const pondrel::SubmitOptions parsed =
      pondrel::ParseSubmitOptions("SMPPOption_foo=01; SMPPOption_n1=2; LocalUser=u");
  input.options = parsed.options;
  input.definitions = definitions;
  SmppPdu pdu;
  ASSERT_EQ(pondrel::BuildSubmitSm(input, &pdu, nullptr), 0);
  ASSERT_EQ(pdu.tlvs.size(), 2u);
  EXPECT_EQ(pdu.tlvs[0].tag, 0x1400);
  EXPECT_EQ(pdu.tlvs[1].tag, 0x1402);
  input.version = 0x33;
  std::string note;
  ASSERT_EQ(pondrel::BuildSubmitSm(input, &pdu, &note), 0);
  EXPECT_TRUE(pdu.tlvs.empty());
  // Each dropped option has its own line, with a line break between the lines and none at the end.
  EXPECT_EQ(note,
            "SMPP option foo not sent: SMPP 3.3 has no optional parameters\n"
            "SMPP option n1 not sent: SMPP 3.3 has no optional parameters");
}

// ---- Receive mapping ------------------------------------------------------------------------

TEST(SmppPdu, MappingReceiveMessages) {
  struct Case {
    const char* name;
    uint8_t dcs;
    uint8_t esmClass;
    const char* shortMessageHex;
    const char* udhHex;
    const char* data;
    bool binary;
    unsigned flags;
  };
  // Text stays text only if its alphabet is known and there is no header. With a header, or with
  // 8-bit or unknown codings such as 0x06, data is hex and binary is set; UCS-2 behind a header
  // therefore arrives as 0041 and not as "A". Header hex and content are written as separate
  // literals where both occur. Bit 0x80 returns as flag 0x01, the reverse of the submit side.
  const Case cases[] = {
      {"GSM text", 0x00, 0x00, "48656C6C6F201B65", "", "Hello \xE2\x82\xAC", false, 0},
      {"GSM class 1", 0xF1, 0x00, "4869", "", "Hi", false, 0},
      {"UCS-2 text", 0x08, 0x00, "00E920ACD83DDE00", "", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       false, 0},
      {"Latin-1 text", 0x03, 0x00, "636166E9", "", "caf\xC3\xA9", false, 0},
      {"IA5 text", 0x01, 0x00, "4869", "", "Hi", false, 0},
      {"8-bit data", 0x04, 0x00, "00FF10", "", "00FF10", true, 0},
      {"8-bit class", 0xF5, 0x00, "DEAD", "", "DEAD", true, 0},
      {"national coding", 0x06, 0x00, "C0C1", "", "C0C1", true, 0},
      {"UCS-2 behind a header", 0x08, 0x40, "050003010201" "0041", "050003010201", "0041", true,
       0},
      {"8-bit behind a header", 0x04, 0x40, "0605040B8423F0" "01", "0605040B8423F0", "01", true,
       0},
      {"reply path", 0x00, 0x80, "4869", "", "Hi", false, 0x01},
      {"header only", 0x04, 0x40, "0100", "0100", "", true, 0},
      {"zero characters are dropped", 0x03, 0x00, "4100420043", "", "ABC", false, 0},
  };
  for (const Case& c : cases) {
    SmppPdu pdu = Deliver(c.shortMessageHex, c.dcs, c.esmClass);
    pdu.protocolId = 0x41;
    ReceivedMessage message;
    ASSERT_TRUE(pondrel::MapReceivedMessage(pdu, {}, &message)) << c.name;
    EXPECT_EQ(message.sender, "+4917011111") << c.name;
    EXPECT_EQ(message.recipient, "12345") << c.name;
    EXPECT_EQ(message.pid, 0x41u) << c.name;
    EXPECT_EQ(message.dcs, c.dcs) << c.name;
    EXPECT_EQ(message.udhHex, c.udhHex) << c.name;
    EXPECT_EQ(message.data, c.data) << c.name;
    EXPECT_EQ(message.binary, c.binary) << c.name;
    EXPECT_EQ(message.messageFlags, c.flags) << c.name;
    EXPECT_TRUE(message.receiptMessageId.empty()) << c.name;
    // Without a receipt, a service type or a defined option there is nothing to add, so the field
    // stays empty.
    EXPECT_EQ(message.extraParameters, "") << c.name;
  }
}

TEST(SmppPdu, MappingReceiveAddressesAndPayload) {
  // An empty short_message is what makes the mapping turn to the payload TLV added below.
  SmppPdu pdu = Deliver("", 0x00);
  pdu.commandId = pondrel::kDataSm;
  pdu.sourceAddrTon = 0;
  pdu.destAddrTon = 1;
  pdu.destinationAddr = "4930123";
  pondrel::AddTlv(&pdu, 0x0424, "from the payload");
  ReceivedMessage message;
  ASSERT_TRUE(pondrel::MapReceivedMessage(pdu, {}, &message));
  // TON 0 leaves the number as it came, and only TON 1 adds the "+". Here the two addresses have
  // changed roles compared with the other receive tests.
  EXPECT_EQ(message.sender, "4917011111");
  EXPECT_EQ(message.recipient, "+4930123");
  EXPECT_EQ(message.data, "from the payload");

  // short_message wins when both are there; a "+" already present is not doubled.
  pdu.shortMessage = "short";
  pdu.sourceAddrTon = 1;
  pdu.sourceAddr = "+4917011111";
  ASSERT_TRUE(pondrel::MapReceivedMessage(pdu, {}, &message));
  EXPECT_EQ(message.data, "short");
  EXPECT_EQ(message.sender, "+4917011111");
}

TEST(SmppPdu, MappingReceivePacksGsmBehindTheHeader) {
  const char* texts[] = {"Hello world \xE2\x82\xAC", "A", "Seven!!", "abcdefghijklmn",
                         "[brackets] and {braces}", "Line\nbreak"};
  // The headers have 6, 7 and 12 octets and so need 1, 0 and 2 fill bits. The texts include 7
  // septets, which behind the 7-octet header leave seven spare bits that must not turn into a
  // character.
  for (const char* udhHex : {"050003A70201", "0605040B8423F0", "0B0504158215820003070201"}) {
    for (const char* text : texts) {
      std::string septets;
      ASSERT_TRUE(pondrel::Utf8ToGsm7(text, &septets));
      // On the SMPP side each septet has an octet of its own, even behind a header; the packed
      // form exists only between the mapping and the gateway.
      SmppPdu pdu = Deliver(std::string(udhHex) + HexEncode(septets), 0x00, 0x40);
      ReceivedMessage message;
      ASSERT_TRUE(pondrel::MapReceivedMessage(pdu, {}, &message)) << text;
      EXPECT_EQ(message.udhHex, udhHex);
      EXPECT_TRUE(message.binary);
      // Two hex digits are one header octet, so half the string's length is the header size that
      // the packing needs for its fill bits.
      EXPECT_EQ(message.data, GatewayPackedHex(text, static_cast<unsigned>(strlen(udhHex) / 2)))
          << udhHex << " " << text;
      EXPECT_EQ(GatewayReadsPacked(message.udhHex, message.data), text) << udhHex;

      // And back out: the engine's submit mapping restores the same septets.
      SubmitInput input = TextMessage(message.data, 0x00);
      input.binary = true;
      input.udhHex = message.udhHex;
      SmppPdu submit;
      ASSERT_EQ(pondrel::BuildSubmitSm(input, &submit, nullptr), 0);
      // The comparison covers header and text together, so any fill bit handled differently in the
      // two directions would show here.
      EXPECT_EQ(submit.shortMessage, pdu.shortMessage) << udhHex << " " << text;
    }
  }
}

TEST(SmppPdu, MappingReceiveConcatenationAndPortTlvsBecomeAHeader) {
  SmppPdu pdu = Deliver("4869", 0x00);
  // Reference 0xA7 fits one octet, so the mapping picks the 8-bit element: 00 03 A7 03 02 behind
  // length 05.
  pondrel::AddTlvInt(&pdu, 0x020C, 0xA7, 2);
  pondrel::AddTlvInt(&pdu, 0x020E, 3, 1);
  pondrel::AddTlvInt(&pdu, 0x020F, 2, 1);
  ReceivedMessage message;
  ASSERT_TRUE(pondrel::MapReceivedMessage(pdu, {}, &message));
  EXPECT_EQ(message.udhHex, "050003A70302");
  EXPECT_TRUE(message.binary);
  // A header built from TLVs has the same effect as a received one: the GSM text is packed behind
  // its six octets and handed over as hex.
  EXPECT_EQ(GatewayReadsPacked(message.udhHex, message.data), "Hi");

  SmppPdu ports = Deliver("BEEF", 0x04);
  pondrel::AddTlvInt(&ports, 0x020A, 0x23F0, 2);
  pondrel::AddTlvInt(&ports, 0x020B, 0x0B84, 2);
  // 0x1234 needs two octets, so the 16-bit element 08 04 is used. With the port element 05 04
  // after it that is 6 + 6 = 12 octets, hence the leading 0C. The destination port comes first in
  // the element although its TLV was added second.
  pondrel::AddTlvInt(&ports, 0x020C, 0x1234, 2);
  pondrel::AddTlvInt(&ports, 0x020E, 2, 1);
  pondrel::AddTlvInt(&ports, 0x020F, 1, 1);
  ASSERT_TRUE(pondrel::MapReceivedMessage(ports, {}, &message));
  EXPECT_EQ(message.udhHex, "0C0804123402010504" "0B8423F0");
  EXPECT_EQ(message.data, "BEEF");

  // Only part of a concatenation: no header is made up.
  SmppPdu partial = Deliver("4869", 0x00);
  pondrel::AddTlvInt(&partial, 0x020C, 1, 2);
  // A reference without total and part number cannot make a valid element. The message is still
  // accepted, as ordinary text.
  ASSERT_TRUE(pondrel::MapReceivedMessage(partial, {}, &message));
  EXPECT_EQ(message.udhHex, "");
  EXPECT_EQ(message.data, "Hi");
}

TEST(SmppPdu, MappingReceiveReceipts) {
  const std::string delivered =
      "id:M1 sub:001 dlvrd:001 submit date:2401011200 done date:2401011201 stat:DELIVRD "
      "err:000 text:hello";
  const auto withStat = [&delivered](const std::string& stat) {
    std::string text = delivered;
    // All status words used here have seven letters, so the replacement keeps the layout of the
    // receipt text.
    text.replace(text.find("DELIVRD"), 7, stat);
    return text;
  };
  struct Case {
    const char* name;
    uint8_t esmClass;
    std::string text;
    int messageState;           // -1: no TLV
    const char* receiptedId;    // null: no TLV
    unsigned flags;
    const char* receiptId;
  };
  // Every receipt gets flag 0x04, plus 0x08 if delivered, 0x10 if still under way or accepted, and
  // 0x20 otherwise, which includes a text without a stat; the sum for a delivered one is 0x0C. The
  // reply path adds 0x01, giving 0x0D. TLVs win over the text: with state 2 and stat UNDELIV the
  // message counts as delivered, and ABC123 replaces M1.
  const Case cases[] = {
      {"stat DELIVRD", 0x04, delivered, -1, nullptr, 0x0C, "M1"},
      {"stat ENROUTE", 0x04, withStat("ENROUTE"), -1, nullptr, 0x14, "M1"},
      {"stat ACCEPTD", 0x04, withStat("ACCEPTD"), -1, nullptr, 0x14, "M1"},
      {"stat UNDELIV", 0x04, withStat("UNDELIV"), -1, nullptr, 0x24, "M1"},
      {"stat REJECTD", 0x04, withStat("REJECTD"), -1, nullptr, 0x24, "M1"},
      {"no stat", 0x04, "id:77", -1, nullptr, 0x24, "77"},
      {"message_state delivered", 0x04, withStat("UNDELIV"), 2, "ABC123", 0x0C, "ABC123"},
      {"message_state enroute", 0x04, "", 1, "ABC123", 0x14, "ABC123"},
      {"message_state accepted", 0x04, "", 6, "ABC123", 0x14, "ABC123"},
      {"message_state undeliverable", 0x04, delivered, 5, "ABC123", 0x24, "ABC123"},
      {"message_state expired", 0x04, "", 3, "X", 0x24, "X"},
      {"intermediate notification", 0x20, withStat("ENROUTE"), -1, nullptr, 0x14, "M1"},
      {"reply path kept", 0x84, delivered, -1, nullptr, 0x0D, "M1"},
      {"receipt behind a header", 0x44, "", 2, "H1", 0x0C, "H1"},
  };
  for (const Case& c : cases) {
    SmppPdu pdu = Deliver("", 0x00, c.esmClass);
    // With the header bit set the content must start with a header, and the shortest one is a
    // single zero length octet. The length argument is needed because the literal alone would give
    // an empty string.
    pdu.shortMessage = (c.esmClass & 0x40) != 0 ? std::string("\x00", 1) : "";
    std::string septets;
    ASSERT_TRUE(pondrel::Utf8ToGsm7(c.text, &septets));
    pdu.shortMessage += septets;
    if (c.messageState >= 0) pondrel::AddTlvInt(&pdu, 0x0427, c.messageState, 1);
    // The id is a C string on the wire, so its terminator is part of the value. The mapping has to
    // drop it, or the id would not match the expected one.
    if (c.receiptedId != nullptr) pondrel::AddTlv(&pdu, 0x001E, std::string(c.receiptedId) + '\0');
    ReceivedMessage message;
    ASSERT_TRUE(pondrel::MapReceivedMessage(pdu, {}, &message)) << c.name;
    EXPECT_EQ(message.messageFlags, c.flags) << c.name;
    EXPECT_EQ(message.receiptMessageId, c.receiptId) << c.name;
    EXPECT_EQ(message.extraParameters, "ResolveReceiptID=Yes") << c.name;
  }

  // SME acknowledgements are not receipts.
  SmppPdu acknowledgement = Deliver(HexEncode(delivered), 0x00, 0x08);
  ReceivedMessage message;
  ASSERT_TRUE(pondrel::MapReceivedMessage(acknowledgement, {}, &message));
  EXPECT_EQ(message.messageFlags, 0u);
  EXPECT_EQ(message.receiptMessageId, "");
  EXPECT_EQ(message.extraParameters, "");
}

TEST(SmppPdu, MappingReceiveExtraParameters) {
  const std::vector<OptionDefinition> definitions = {
      {"foo", "0x1400"},
      {"bar", "0x1401,cstring"},
      {"n", "0x1402,int2"},
      {"user_message_reference", "Yes"},
      {"custom", "Yes"},      // not in form and not standard: never read
      {"missing", "0x1499"},  // not in this PDU
  };
  SmppPdu pdu = Deliver("4869", 0x00, 0x04);
  pdu.serviceType = "CMT";
  pondrel::AddTlv(&pdu, 0x1400, "\x0A\x0B");
  // The length of 3 keeps the terminator in the value, which a bare literal would lose.
  pondrel::AddTlv(&pdu, 0x1401, std::string("hi\0", 3));
  pondrel::AddTlvInt(&pdu, 0x1402, 258, 2);
  pondrel::AddTlvInt(&pdu, 0x0204, 7, 2);
  // This tag has no definition, so it must not appear in the result, not even as hex.
  pondrel::AddTlv(&pdu, 0x1500, "unlisted");
  ReceivedMessage message;
  ASSERT_TRUE(pondrel::MapReceivedMessage(pdu, definitions, &message));
  EXPECT_EQ(message.extraParameters,
            "ServiceType=CMT;SMPPOption_foo=0A0B;SMPPOption_bar=hi;SMPPOption_n=258;"
            "SMPPOption_user_message_reference=7;ResolveReceiptID=Yes");

  // A value from the peer cannot add an item or a line of its own.
  SmppPdu hostile = Deliver("4869", 0x00);
  hostile.serviceType = "a;b=c";
  pondrel::AddTlv(&hostile, 0x1401, "x;ResolveReceiptID=Yes\r\nData=evil");
  ASSERT_TRUE(pondrel::MapReceivedMessage(hostile, definitions, &message));
  EXPECT_EQ(message.extraParameters,
            "ServiceType=a,b=c;SMPPOption_bar=x,ResolveReceiptID=Yes\\r\\nData=evil");
  SmppPdu hostileReceipt = Deliver("", 0x00, 0x04);
  pondrel::AddTlv(&hostileReceipt, 0x001E, "id\r\n;x");
  ASSERT_TRUE(pondrel::MapReceivedMessage(hostileReceipt, {}, &message));
  EXPECT_EQ(message.receiptMessageId, "id\\r\\n,x");
}

TEST(SmppPdu, MappingReceiveRefusesWhatDoesNotHoldTogether) {
  struct Case {
    const char* name;
    uint32_t commandId;
    uint8_t esmClass;
    const char* shortMessageHex;
  };
  // The last two headers announce more octets than the message has: 05 with four following, FF
  // with two. With the header bit set and no content, even the length octet is absent. Nothing is
  // guessed in these cases; the whole PDU is refused.
  const Case cases[] = {
      {"not a message", pondrel::kSubmitSm, 0x00, "4869"},
      {"enquire_link", pondrel::kEnquireLink, 0x00, ""},
      {"UDHI without content", pondrel::kDeliverSm, 0x40, ""},
      {"UDH longer than the message", pondrel::kDeliverSm, 0x40, "0500030102"},
      {"UDH length 255", pondrel::kDeliverSm, 0x40, "FF0102"},
  };
  for (const Case& c : cases) {
    SmppPdu pdu = Deliver(c.shortMessageHex, 0x00, c.esmClass);
    pdu.commandId = c.commandId;
    ReceivedMessage message;
    EXPECT_FALSE(pondrel::MapReceivedMessage(pdu, {}, &message)) << c.name;
  }
}

// Arbitrary field values never make either direction fail badly: every result is either a
// refusal or a message within SMPP's limits and without characters that break its carriers.
TEST(SmppPdu, MappingSurvivesArbitraryInput) {
  // The fixed start value makes the sequence repeatable, so a failing round comes back on the next
  // run and can be stepped through.
  uint32_t state = 12345;
  const auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    // The upper bits are used because the lowest bits of such a generator repeat after very few
    // steps, and the tests below often take the result modulo 2.
    return (state >> 16) & 0x7FFF;
  };
  const auto randomOctets = [&next](size_t size) {
    std::string octets;
    for (size_t i = 0; i < size; ++i) octets += static_cast<char>(next() & 0xFF);
    return octets;
  };
  const std::vector<OptionDefinition> definitions = {
      {"a", "0x1400,int4"}, {"b", "0x1401,cstring"}, {"c", "0x0427,octets"}};
  // These are mostly tags the mapping interprets itself. With random sizes of 0 to 7 octets they
  // often have a length their meaning does not allow.
  const uint16_t tags[] = {0x0424, 0x0427, 0x001E, 0x020C, 0x020E, 0x020F,
                           0x020A, 0x020B, 0x1400, 0x1401};
  for (int round = 0; round < 3000; ++round) {
    SmppPdu pdu;
    pdu.commandId = next() % 2 ? pondrel::kDeliverSm : pondrel::kDataSm;
    pdu.esmClass = static_cast<uint8_t>(next());
    pdu.dataCoding = static_cast<uint8_t>(next());
    pdu.sourceAddrTon = static_cast<uint8_t>(next() % 3);
    pdu.serviceType = randomOctets(next() % 6);
    // One round in twenty has no short_message, so the payload TLV gets its turn; the others have
    // up to 254 octets.
    pdu.shortMessage = randomOctets(next() % 20 == 0 ? 0 : next() % 255);
    for (unsigned t = next() % 5; t > 0; --t) {
      pondrel::AddTlv(&pdu, tags[next() % 10], randomOctets(next() % 8));
    }
    ReceivedMessage message;
    // A refusal is a valid outcome, and it ends the round because the submit half is fed from the
    // received message.
    if (!pondrel::MapReceivedMessage(pdu, definitions, &message)) continue;
    EXPECT_EQ(message.data.find('\0'), std::string::npos);
    EXPECT_EQ(message.extraParameters.find_first_of("\r\n"), std::string::npos);
    // The explicit length of 3 makes the zero character part of the searched set.
    EXPECT_EQ(message.receiptMessageId.find_first_of(std::string("\r\n\0", 3)),
              std::string::npos);

    SubmitInput input;
    input.sender = randomOctets(next() % 12);
    input.recipient = message.sender;
    input.dcs = next() & 0xFF;
    input.binary = next() % 2 == 0;
    // Binary rounds send back what was just received, while text rounds send up to 299 random
    // octets. Those are mostly not UTF-8, and UCS-2 doubles their characters, so the lenient
    // decoding and the 254-octet limit are both reached.
    input.data = input.binary ? message.data : randomOctets(next() % 300);
    // The header is reused regardless of what the data is, so headers also meet data that did not
    // arrive with them.
    input.udhHex = next() % 3 == 0 ? message.udhHex : "";
    input.useTlv = next() % 2 == 0;
    input.version = next() % 2 ? 0x33 : 0x34;
    SmppPdu submit;
    const int result = pondrel::BuildSubmitSm(input, &submit, nullptr);
    ASSERT_TRUE(result == 0 || result == pondrel::kCannotEncode);
    if (result == 0) {
      // Anything longer must have gone to the payload TLV or been refused. The limit has to hold
      // for all versions, codings and headers that the loop mixes.
      EXPECT_LE(submit.shortMessage.size(), 254u);
    }
  }
}

}  // namespace
