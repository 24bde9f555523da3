// Character sets: GSM 7-bit round trips and limits, septet packing with header fill bits,
// lenient UTF-8 decoding, hex UCS-2, Windows code pages through iconv, the Unicode decision
// and QUILLON's GSM7ToUTF8String.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/charset/charset.h"
#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Built from a byte range, not from a C string, so a 0x00 byte stays in the result. That matters
// because 0x00 is the GSM code of '@'; a string made from a pointer would end there and the
// comparison would miss what follows.
std::string Text(const Bytes& gsm) { return std::string(gsm.begin(), gsm.end()); }

// The count passed to UTF8ToGSM7 goes in as the limit and comes back as the number of characters
// written; 0 sets no limit. The result may be one longer than the maximum, since an escape pair is
// not split.
Bytes ToGSM(const std::string& text, unsigned maximum = 0) {
  Bytes gsm(kGSM7UnlimitedOutputSize + 1);
  unsigned count = maximum;
  UTF8ToGSM7(text.c_str(), gsm.data(), &count);
  gsm.resize(count);
  return gsm;
}

std::string FromGSM(const Bytes& gsm) {
  // Two bytes for each GSM character are enough: letters of the alphabet take at most two bytes in
  // UTF-8, and the euro takes three but uses up two GSM characters. The extra byte is for the
  // terminator.
  std::vector<char> text(2 * gsm.size() + 1);
  GSM7ToUTF8(gsm.data(), static_cast<unsigned>(gsm.size()), text.data(),
             static_cast<unsigned>(text.size()));
  return text.data();
}

// The header length matters because packed text starts on a septet boundary counted from the start
// of the header. Six octets are 48 bits and the next multiple of 7 is 49, so one fill bit goes in
// front; seven octets are 56 bits and need none.
std::string Pack(const std::string& gsm, unsigned headerOctets) {
  char hex[1024];
  PackSeptetsToHex(reinterpret_cast<const unsigned char*>(gsm.data()),
                   static_cast<unsigned>(gsm.size()), hex, sizeof(hex), headerOctets);
  return hex;
}

std::string Unpack(const std::string& hex, unsigned headerOctets) {
  unsigned char gsm[1024];
  // In: the most characters to unpack, kept below the array size because a zero is written after
  // the last one. Out: the number unpacked, which sets the string's length so that 0x00 characters
  // are kept.
  unsigned count = 1000;
  UnpackSeptetsFromHex(hex.c_str(), gsm, &count, headerOctets);
  return std::string(reinterpret_cast<char*>(gsm), count);
}

// The maximum includes the terminator, so at most maxUnits - 1 units come back and units[count] is
// inside the vector. The 0xEEEE filling makes a terminator that was not written show up as a
// failure.
std::vector<uint16_t> ToUnits(const std::string& text, unsigned maxUnits = 64) {
  std::vector<uint16_t> units(maxUnits, 0xEEEE);
  const unsigned count = UTF8ToUCS2(text.c_str(), units.data(), maxUnits);
  EXPECT_EQ(units[count], 0);  // zero-terminated right after the units
  units.resize(count);
  return units;
}

// Data folder with a debug log that is on, and TOLLAN.INI bound to a file of the test's.
class Charset : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SARVO_DATA_DIR", dir_.path().c_str(), 1);
    ResetDataDirectoriesForTest();
    ResetDebugLogForTest();
    mkdir(dir_.File("LOGS").c_str(), 0770);
    // Nothing is changed, so debug logging is on and the other options keep their defaults; LogHas
    // depends on the log being on.
    PublishOptions([](GatewayOptions&) {});
    // An empty section leaves settings at their built-in defaults, for example the Greek
    // translation on, until a test writes a file of its own.
    WriteIni("");
  }
  // The log state, the options and the INI binding are set through free functions and would
  // outlast the fixture, so they are put back for the tests that run next in the same process.
  void TearDown() override {
    ResetDebugLogForTest();
    PublishGatewayOptions(nullptr);
    SMSIniSetFilename(nullptr);
  }

  // Starts from fresh default options at each call, so nothing set by an earlier call carries
  // over. Debug is switched on before the change runs, so a change could still switch it off.
  template <typename Change>
  void PublishOptions(Change change) {
    auto options = std::make_shared<GatewayOptions>();
    options->debug = true;
    change(*options);
    PublishGatewayOptions(options);
  }

  // Each call writes a new file, so no cached copy of an earlier one is read.
  void WriteIni(const std::string& tollanSection) {
    const std::string path = dir_.File("TOLLAN" + std::to_string(++iniCount_) + ".INI");
    // A failed ASSERT leaves this helper, not the test that called it: the test is marked as
    // failed but runs on with the INI file bound before.
    ASSERT_TRUE(WriteTextFile(path, "[TOLLAN]\r\n" + tollanSection));
    SMSIniSetFilename(path.c_str());
  }

  std::string DebugLog() const { return ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG")); }
  // Reads the whole log again at each call, with the lines of earlier steps still in it. A check
  // that a line is absent must therefore come before anything writes it, or the file must be
  // deleted first, as UnicodeDecisionSettings does.
  bool LogHas(const std::string& text) const { return DebugLog().find(text) != std::string::npos; }

  TempDir dir_;
  int iniCount_ = 0;
};

// ---- Tables ------------------------------------------------------------------------------

TEST_F(Charset, TablesAgreeBothWays) {
  for (unsigned code = 0; code < 128; ++code) {
    const unsigned char latin = GsmToLatin1Table[code];
    // 0x10 and 0x12 to 0x1A are Greek capitals and 0x1B is the escape, none of which Latin-1 has,
    // so they read as '-'. 0x11 lies between them but is the underscore, which does read back.
    const bool greekOrEscape = code == 0x10 || (code >= 0x12 && code <= 0x1B);
    SCOPED_TRACE(code);
    if (greekOrEscape) {
      EXPECT_EQ(latin, '-');
    } else {
      EXPECT_EQ(Latin1ToGsmTable[latin], code);  // every letter of the alphabet reads back
    }
  }
  // Escape pairs: both tables name the same second byte.
  for (unsigned latin = 0; latin < 256; ++latin) {
    if (Latin1ToGsmTable[latin] != 0x1B) continue;
    const unsigned char second = Latin1ToGsmEscapeTable[latin];
    SCOPED_TRACE(latin);
    // Two bytes share an escape code with a plain ASCII character, and reading back gives the
    // plain one. 0x98 is sent as 0x1B 0x3D, which reads as '~'; 0xA6 reads back as '|' in the same
    // way. Other bytes with an escape pair must return to themselves.
    const unsigned expected = latin == 0x98 ? '~' : latin == 0xA6 ? '|' : latin;
    EXPECT_EQ(GsmEscapeTable[second], expected);
  }
  EXPECT_EQ(GsmEscapeTable[0x0A], '-');  // the form feed reads as an unknown escape
}

// Bytes 0x80 to 0x9F are taken as Windows-1252 has them: 0x92 and 0x93 are curly quotes, 0x85 the
// ellipsis, cut to one dot so that one byte stays one character. Control bytes such as 0x0C turn
// into '-', but line feed and carriage return pass unchanged.
TEST_F(Charset, LookAlikesOfLatin1) {
  struct Case {
    unsigned char latin;
    unsigned char gsm;
  };
  for (const Case& c : {Case{0x60, '\''}, Case{0x92, '\''}, Case{0x93, '"'}, Case{0x85, '.'},
                        Case{0xA0, ' '}, Case{0x83, 'f'}, Case{0x8A, 'S'}, Case{0xAE, 'R'},
                        Case{0xB9, '1'}, Case{0xC1, 'A'}, Case{0xCB, 'E'}, Case{0xD7, 'x'},
                        Case{0xE1, 'a'}, Case{0xE7, 0x09}, Case{0xFF, 'y'}, Case{0x0C, '-'},
                        Case{0x7F, '-'}, Case{0xFE, '-'}, Case{0x0A, 0x0A}, Case{0x0D, 0x0D},
                        Case{'@', 0x00}, Case{'$', 0x02}, Case{'_', 0x11}, Case{0xA4, 0x24}}) {
    // The cast makes the message show the byte's hex number; an unsigned char would be printed as
    // a raw character.
    EXPECT_EQ(Latin1ToGsmTable[c.latin], c.gsm) << std::hex << unsigned(c.latin);
  }
}

// ---- UTF-8 to GSM and back ---------------------------------------------------------------

TEST_F(Charset, GSMRoundTrips) {
  // In these rows requiresUnicode is true exactly when back differs from text, which is the rule
  // of the decision: convert to GSM, convert back, compare. "\xC3\xA1" comes back as "a" and needs
  // Unicode. The raw byte 0xA3 needs it too, although the pound sign survives, because it comes
  // back as two bytes.
  struct Case {
    const char* name;
    std::string text;
    Bytes gsm;
    std::string back;
    bool requiresUnicode;
  };
  const Case cases[] = {
      {"e acute survives", "\xC3\xA9", {0x05}, "\xC3\xA9", false},
      {"a acute becomes a", "\xC3\xA1", {'a'}, "a", true},
      {"euro is an escape pair", "\xE2\x82\xAC", {0x1B, 0x65}, "\xE2\x82\xAC", false},
      {"Greek Alpha has no code", "\xCE\x91", {'?'}, "?", true},
      {"right single quote", "\xE2\x80\x99", {'?'}, "?", true},
      {"Greek Delta is in the alphabet", "\xCE\x94", {0x10}, "\xCE\x94", false},
      {"brackets and tilde", "[~]", {0x1B, 0x3C, 0x1B, 0x3D, 0x1B, 0x3E}, "[~]", false},
      {"at, pound, dollar", "@\xC2\xA3$", {0x00, 0x01, 0x02}, "@\xC2\xA3$", false},
      {"line break", "a\r\nb", {'a', 0x0D, 0x0A, 'b'}, "a\r\nb", false},
      {"small tilde becomes tilde", "\xC2\x98", {0x1B, 0x3D}, "~", true},
      {"emoji: two units, two marks", "\xF0\x9F\x98\x80", {'?', '?'}, "??", true},
      {"raw Latin-1 byte below 0xC0 is its code point", "\xA3", {0x01}, "\xC2\xA3", true},
      {"raw Latin-1 byte 0xE9 is a cut form", "\xE9", {'-'}, "-", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes gsm = ToGSM(c.text);
    EXPECT_EQ(Text(gsm), Text(c.gsm));
    // The length counts GSM characters, not letters: the euro counts as two, and "[~]" as six.
    EXPECT_EQ(GetGSM7Length(c.text.c_str()), c.gsm.size());
    EXPECT_EQ(FromGSM(gsm), c.back);
    EXPECT_EQ(UTF8StringRequiresUnicodeEncoding(c.text.c_str()), c.requiresUnicode);
  }
  EXPECT_TRUE(LogHas("UTF8StringRequiresUnicodeEncoding:  Translate to/from GSM string results "
                     "in loss of data"));
}

// Texts of up to 8191 characters come back whole from the round trip, escape pairs (two GSM
// characters for one byte) as well as plain letters; a longer one is cut, so it must go out
// as Unicode.
TEST_F(Charset, GSMRoundTripKeepsTheLimitForEveryText) {
  // 8191 braces become 16382 GSM characters, so the step between the two conversions needs room
  // for twice the text. At 8192 the last character is cut, the text that comes back is shorter
  // than the one given, and the difference alone makes the answer Unicode.
  const struct {
    char repeated;
    size_t times;
    bool requiresUnicode;
  } cases[] = {{'{', 1, false},    {'{', 100, false},  {'{', 8191, false},
               {'{', 8192, true},  {'a', 8191, false}, {'a', 8192, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.repeated) + " x " + std::to_string(c.times));
    const std::string text(c.times, c.repeated);
    EXPECT_EQ(UTF8StringRequiresUnicodeEncoding(text.c_str()), c.requiresUnicode);
  }
}

// Alpha and Beta look like Latin A and B and are replaced in place, each shrinking from two bytes
// to one. Gamma stays, because GSM has it as 0x13. The result tells whether anything was changed.
TEST_F(Charset, GreekAlphaTranslatedFirstBecomesA) {
  char text[64] = "\xCE\x91\xCE\x92\xCE\x93\xC2\xA0x";  // Alpha Beta Gamma no-break-space x
  EXPECT_TRUE(TranslateGreekCharacters(text, sizeof(text)));
  EXPECT_STREQ(text, "AB\xCE\x93 x");
  // Without the translation Alpha would be sent as '?', as GSMRoundTrips shows; after it, no
  // character of this text is lost.
  EXPECT_EQ(Text(ToGSM(text)), Text({'A', 'B', 0x13, ' ', 'x'}));

  char nothingToDo[16] = "plain";
  EXPECT_FALSE(TranslateGreekCharacters(nothingToDo, sizeof(nothingToDo)));
  EXPECT_STREQ(nothingToDo, "plain");

  WriteIni("TranslateGreekCharacters=No\r\n");  // read at every call
  char untouched[16] = "\xCE\x91";
  EXPECT_FALSE(TranslateGreekCharacters(untouched, sizeof(untouched)));
  EXPECT_STREQ(untouched, "\xCE\x91");
}

TEST_F(Charset, GSMOutputNeverExceedsLimitPlusOne) {
  // The first literal is split after the euro because a hex escape takes in all the hex digits
  // that follow, and 'd', 'e' and 'f' are hex digits.
  const std::string texts[] = {"abc\xE2\x82\xAC" "def", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",
                               "a[b]c{d}e", "plain text only"};
  for (const std::string& text : texts) {
    for (unsigned limit = 1; limit <= 12; ++limit) {
      SCOPED_TRACE(text + " limit " + std::to_string(limit));
      // The bytes behind the output are filled with 0xEE and checked afterwards, so a write past
      // the returned count is seen even when the count itself is right.
      Bytes gsm(limit + 8, 0xEE);
      unsigned count = limit;
      UTF8ToGSM7(text.c_str(), gsm.data(), &count);
      // Callers must give room for limit + 1 characters. With limit 3 and "ab" written, there is
      // still room for one more, so the euro's pair is written whole and the count ends at 4.
      ASSERT_LE(count, limit + 1);
      for (unsigned i = count; i < gsm.size(); ++i) ASSERT_EQ(gsm[i], 0xEE) << i;
      // A limit shortens the output and does nothing else: what is written must be the beginning
      // of the unlimited conversion.
      EXPECT_EQ(Text(Bytes(gsm.begin(), gsm.begin() + count)),
                Text(ToGSM(text)).substr(0, count));
    }
  }
  // The pair started one below the limit ends one above it.
  EXPECT_EQ(Text(ToGSM("ab\xE2\x82\xAC", 3)), Text({'a', 'b', 0x1B, 0x65}));
}

TEST_F(Charset, LongTextsAreCutAtTheWorkingArray) {
  const std::string longText(10000, 'a');
  // One unit of the working array goes to the terminator, hence the - 1.
  EXPECT_EQ(GetGSM7Length(longText.c_str()), kCharsetWorkUnits - 1);
  std::string euros;
  // A euro is one unit in the working array but two GSM characters, so a text cut by units can
  // still give about twice as many GSM characters. Both maximum sizes must hold for this case, or
  // buffers sized by them would be overrun.
  for (int i = 0; i < 9000; ++i) euros += "\xE2\x82\xAC";
  EXPECT_LE(GetGSM7Length(euros.c_str()), kMaxGSM7Length);
  EXPECT_LE(ToGSM(euros).size(), kGSM7UnlimitedOutputSize);
}

TEST_F(Charset, GSMToTextEdges) {
  struct Case {
    const char* name;
    Bytes gsm;
    std::string utf8;
    std::string latin1;
  };
  // An unknown pair is consumed as a whole and gives one '-', so 0x1B 0x0A 'b' reads "-b". An
  // escape with nothing after it also gives '-'. The length is passed in, so a 0x00 character is
  // '@' and does not end the text.
  const Case cases[] = {
      {"escape as last character", {'a', 0x1B}, "a-", "a-"},
      {"unknown escape (form feed)", {0x1B, 0x0A, 'b'}, "-b", "-b"},
      {"bytes above 0x7F skipped", {'a', 0x80, 0xFF, 'b'}, "ab", "ab"},
      {"euro", {0x1B, 0x65}, "\xE2\x82\xAC", "\x80"},
      {"Greek in Latin-1 reads -", {0x10, 0x1A}, "\xCE\x94\xCE\x9E", "--"},
      {"at sign and inverted question mark", {0x00, 0x60}, "@\xC2\xBF", "@\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FromGSM(c.gsm), c.utf8);
    char latin[32];
    GSM7ToLatin1(c.gsm.data(), static_cast<unsigned>(c.gsm.size()), latin, sizeof(latin));
    EXPECT_EQ(std::string(latin), c.latin1);
  }
  // A character that does not fit with the terminator is not written in part.
  const Bytes euro = {'x', 0x1B, 0x65};
  // 'x' and the three bytes of the euro would fill all four bytes and leave none for the
  // terminator, so the output stops before the euro.
  char small[4];
  GSM7ToUTF8(euro.data(), 3, small, sizeof(small));
  EXPECT_STREQ(small, "x");
}

// ---- Septets -----------------------------------------------------------------------------

TEST_F(Charset, PackingTable) {
  // An empty reversedHex means that the row does not check the order with the highest bit first.
  struct Case {
    const char* name;
    std::string gsm;
    unsigned headerOctets;
    std::string hex;
    std::string reversedHex;
  };
  // With one fill bit, 'h' (0x68) moves up one bit and the first octet is 0xD0. Seven characters
  // use 49 of 56 bits; the seven left over would read as an extra '@' if they were zero, so a
  // blank goes there: the top bit of 'g' plus 0x20 shifted by one gives the last octet, 0x41.
  const Case cases[] = {
      {"3GPP example", "hellohello", 0, "E8329BFD4697D9EC37", ""},
      {"one fill bit behind 6 header octets", "hello", 6, "D06536FB0D", "68CBB366F0"},
      {"seven characters padded with a blank", "abcdefg", 0, "61F1985C369F41", "C38B1E4CB9B3A0"},
      {"eight characters fill seven octets", "abcdefgh", 0, "61F1985C369FD1", ""},
      {"no fill bits behind 7 header octets", "hellohello", 7, "E8329BFD4697D9EC37", ""},
      {"msb first", "hello", 0, "E8329BFD06", "D19766CDE0"},
      {"empty", "", 5, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Pack(c.gsm, c.headerOctets), c.hex);
    if (!c.reversedHex.empty()) {
      char hex[64];
      PackSeptetsToHexReversed(reinterpret_cast<const unsigned char*>(c.gsm.data()),
                               static_cast<unsigned>(c.gsm.size()), hex, sizeof(hex),
                               c.headerOctets);
      EXPECT_EQ(std::string(hex), c.reversedHex);
    }
  }
}

// Ten characters are 70 bits in nine octets, which leaves two spare bits and no room for a false
// character, so nothing is padded. Seven characters leave exactly seven. The checks for absence
// run first because the log keeps its lines.
TEST_F(Charset, PaddingWithSpaceIsLogged) {
  EXPECT_FALSE(LogHas("Padding with space"));
  Pack("hellohello", 0);
  EXPECT_FALSE(LogHas("Padding with space"));
  Pack("abcdefg", 0);
  EXPECT_TRUE(LogHas("Debug:  Padding with space"));
}

TEST_F(Charset, PackingStopsAtWholeOctetsThatFit) {
  // Room for six digits and the terminator, which is three octets; the filling of 'Z' would show a
  // missing terminator.
  char hex[7];
  memset(hex, 'Z', sizeof(hex));
  const std::string gsm = "hellohello";
  PackSeptetsToHex(reinterpret_cast<const unsigned char*>(gsm.data()), 10, hex, sizeof(hex), 0);
  EXPECT_STREQ(hex, "E8329B");
}

TEST_F(Charset, UnpackingTable) {
  // 160 characters fill 140 octets exactly. 159 letters alone would give the same octets, since
  // their seven spare bits are padded with a blank, so the last blank is ambiguous; at this full
  // length it is kept as text.
  std::string blankAtEnd(159, 'a');
  blankAtEnd += ' ';
  const std::string packed160 = Pack(blankAtEnd, 0);
  ASSERT_EQ(packed160.size(), 280u);  // 140 octets

  struct Case {
    const char* name;
    std::string hex;
    unsigned headerOctets;
    std::string gsm;
  };
  // The row with '\0' packs an eighth character of value 0, which looks just like seven characters
  // whose spare bits were left at zero. It is read as spare bits and not as '@'.
  const Case cases[] = {
      {"3GPP example", "E8329BFD4697D9EC37", 0, "hellohello"},
      {"behind 6 header octets", "D06536FB0D", 6, "hello"},
      {"padding blank dropped", "61F1985C369F41", 0, "abcdefg"},
      {"seven zero spare bits dropped", Pack(std::string("abcdefg") + '\0', 0), 0, "abcdefg"},
      {"160 characters keep the final blank", packed160, 0, blankAtEnd},
      {"lower case hex", "e8329bfd4697d9ec37", 0, "hellohello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Unpack(c.hex, c.headerOctets), c.gsm);
  }

  // The maximum count stops the unpacking, and the output is zero-terminated after it.
  unsigned char gsm[8];
  memset(gsm, 0xEE, sizeof(gsm));
  unsigned count = 4;
  UnpackSeptetsFromHex("E8329BFD4697D9EC37", gsm, &count, 0);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(gsm), 4), "hell");
  EXPECT_EQ(gsm[4], 0);
}

TEST_F(Charset, PackThenUnpackIsTheIdentity) {
  const std::string alphabet = "The quick brown fox jumps over the lazy dog 0123456789";
  // Header lengths 0 to 8 cover all fill widths from 0 to 6 bits, and 30 lengths cover every
  // position in which a text can end within an octet.
  for (unsigned header = 0; header <= 8; ++header) {
    for (unsigned length = 1; length <= 30; ++length) {
      const std::string gsm = alphabet.substr(0, length);
      if (gsm.back() == ' ') continue;  // a final blank of a padded text is dropped
      SCOPED_TRACE("header " + std::to_string(header) + " length " + std::to_string(length));
      EXPECT_EQ(Unpack(Pack(gsm, header), header), gsm);
    }
  }
}

TEST_F(Charset, HexPairsAndAddresses) {
  struct Case {
    const char* hex;
    unsigned value;
    unsigned advance;
  };
  // The pointer moves by the digits read and does not pass the terminator: "A" gives 0xA0, the
  // missing low digit counting as 0, and moves by one; an empty string does not move it. A
  // character that is no hex digit counts as 0 but is still stepped over.
  for (const Case& c : {Case{"4a", 0x4A, 2}, Case{"G1", 0x01, 2}, Case{"A", 0xA0, 1},
                        Case{"", 0, 0}, Case{"FF00", 0xFF, 2}}) {
    const char* position = c.hex;
    EXPECT_EQ(HexPairToByte(&position), c.value) << c.hex;
    EXPECT_EQ(static_cast<unsigned>(position - c.hex), c.advance) << c.hex;
  }

  // An alphanumeric sender: seven characters (padded), and one with the euro.
  char address[32];
  // The blank that fills up seven characters must not become part of the sender's name. The
  // address comes out in Windows-1252, so the euro in the second one is the single byte 0x80.
  UnpackSeptetsAddress(Pack("Tollans", 0).c_str(), address, sizeof(address), 0);
  EXPECT_STREQ(address, "Tollans");
  UnpackSeptetsAddress(Pack("Info\x1B\x65", 0).c_str(), address, sizeof(address), 0);
  EXPECT_STREQ(address, "Info\x80");
}

// ---- Unicode -----------------------------------------------------------------------------

TEST_F(Charset, LenientUTF8Decoding) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<uint16_t> units;
  };
  // A bad form gives one '-' for the whole form, and decoding goes on behind it. Continuation
  // bytes lend their low six bits unchecked: 0xC3 0x29 gives 0xC0 + 0x29 = 0xE9. An overlong zero
  // must not come out as 0, which would end the text early.
  const Case cases[] = {
      {"ASCII", "Hi", {'H', 'i'}},
      {"two-byte form", "\xC3\xA9", {0xE9}},
      {"stray continuation byte is its own value", "\x80x", {0x80, 'x'}},
      {"truncated three-byte form", "a\xE2\x82", {'a', '-'}},
      {"four-byte form as a surrogate pair", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"five-byte form above 0x10FFFF", "\xF8\x88\x80\x80\x80", {'-'}},
      {"six-byte form above 0x10FFFF", "\xFC\x84\x80\x80\x80\x80" "b", {'-', 'b'}},
      {"overlong zero", "\xC0\x80", {'-'}},
      {"continuations not checked", "\xC3\x29", {0xE9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToUnits(c.text), c.units);
  }
  // At most maximum - 1 units, and never half a surrogate pair.
  EXPECT_EQ(ToUnits("abcdef", 4), (std::vector<uint16_t>{'a', 'b', 'c'}));
  // Three units leave room for two besides the terminator. 'a' takes one and the pair needs two,
  // so the pair is left out whole.
  EXPECT_EQ(ToUnits("a\xF0\x9F\x98\x80", 3), (std::vector<uint16_t>{'a'}));
}

TEST_F(Charset, UTF16ToUTF8) {
  struct Case {
    const char* name;
    std::vector<uint16_t> units;
    std::string text;
  };
  const Case cases[] = {
      {"one to three bytes", {'A', 0xE9, 0x20AC}, "A\xC3\xA9\xE2\x82\xAC"},
      {"surrogate pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"lone high surrogate", {0xD83D, 'x'}, "-x"},
      {"lone low surrogate", {0xDE00}, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> units = c.units;
    // The conversion takes no length and reads up to a zero unit, so one is added here.
    units.push_back(0);
    char text[64];
    EXPECT_EQ(UCS2ToUTF8(units.data(), text, sizeof(text)), c.text.size());
    EXPECT_EQ(std::string(text), c.text);
  }
  // Stops while fewer than 8 bytes of room remain.
  const std::vector<uint16_t> many(20, 'a');
  std::vector<uint16_t> terminated = many;
  terminated.push_back(0);
  // With 10, 9 and 8 bytes left an 'a' is written; with 7 left the conversion stops, so the text
  // is "aaa" although more would fit.
  char text[10];
  UCS2ToUTF8(terminated.data(), text, sizeof(text));
  EXPECT_STREQ(text, "aaa");
}

TEST_F(Charset, HexUCS2) {
  struct Case {
    const char* hex;
    std::string text;
  };
  // Reading ends at the first group that is not hex, so the 0065 behind "zz" is not reached. A
  // short last group is taken by its value: "48" is 0x48. A lone surrogate gives '-'.
  for (const Case& c : {Case{"00480065006C006C006F", "Hello"}, Case{"20ac", "\xE2\x82\xAC"},
                        Case{"D83DDE00", "\xF0\x9F\x98\x80"}, Case{"0048zz0065", "H"},
                        Case{"48", "H"}, Case{"", ""}, Case{"D800", "-"}}) {
    char text[64];
    HexUCS2ToUTF8(c.hex, text, sizeof(text));
    EXPECT_EQ(std::string(text), c.text) << c.hex;
  }
  // At most 8000 units, and at most 8000 bytes whatever the buffer.
  std::string hex;
  for (int i = 0; i < 9000; ++i) hex += "0041";
  std::vector<char> text(20000);
  HexUCS2ToUTF8(hex.c_str(), text.data(), static_cast<unsigned>(text.size()));
  EXPECT_LT(strlen(text.data()), 8000u);
  EXPECT_GT(strlen(text.data()), 7990u);
}

TEST_F(Charset, HasNonASCII) {
  // 0x7F is the last ASCII value and must not count; non-ASCII begins at 0x80.
  EXPECT_FALSE(HasNonASCII("plain\x7F"));
  EXPECT_TRUE(HasNonASCII("caf\xC3\xA9"));
  EXPECT_FALSE(HasNonASCII(""));
}

// ---- Code pages --------------------------------------------------------------------------

TEST_F(Charset, CodePageRoundTrips) {
  struct Case {
    const char* name;
    unsigned codePage;
    std::string text;
    std::string encoded;
    std::string back;
  };
  // Some rows do not come back as they went in. Arabic-Indic digits become ASCII digits.
  // Characters missing from the code page become one '?' each, the emoji too, whereas UTF8ToGSM7
  // writes two for it.
  const Case cases[] = {
      {"Cyrillic 1251", 1251, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
       "\xCF\xF0\xE8\xE2\xE5\xF2", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"Arabic 1256 with Arabic-Indic digits", 1256,
       "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD9\xA0\xD9\xA1\xD9\xA9",
       "\xE3\xD1\xCD\xC8\xC7 019", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 019"},
      {"Windows-1252", 1252, "caf\xC3\xA9 \xE2\x82\xAC", "caf\xE9 \x80",
       "caf\xC3\xA9 \xE2\x82\xAC"},
      {"unmappable characters one by one", 1252, "a\xCE\xA9\xF0\x9F\x98\x80" "b", "a??b", "a??b"},
      {"undefined 1252 bytes keep their value", 1252, "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D",
       "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"Japanese 932", 932, "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B",
       "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"KOI8-R", 20866, "\xD0\x94\xD0\xB0", "\xE4\xC1", "\xD0\x94\xD0\xB0"},
      {"ISO-8859-15", 28605, "\xE2\x82\xAC", "\xA4", "\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both conversions work in place, so the buffer must also hold the longer UTF-8 form when the
    // text is turned back.
    char text[128];
    snprintf(text, sizeof(text), "%s", c.text.c_str());
    ASSERT_TRUE(UTF8ToCodePage(text, sizeof(text), c.codePage));
    EXPECT_EQ(std::string(text), c.encoded);
    ASSERT_TRUE(CodePageToUTF8(text, sizeof(text), c.codePage));
    EXPECT_EQ(std::string(text), c.back);
  }

  char text[16] = "\x80\x81x";
  ASSERT_TRUE(Windows1252ToUTF8(text, sizeof(text)));
  EXPECT_STREQ(text, "\xE2\x82\xAC\xC2\x81x");
  ASSERT_TRUE(UTF8ToWindows1252(text, sizeof(text)));
  EXPECT_STREQ(text, "\x80\x81x");
}

TEST_F(Charset, UnknownCodePageFailsWithTheDebugLine) {
  EXPECT_EQ(CodePageToIconvName(99999), nullptr);
  EXPECT_STREQ(CodePageToIconvName(1256), "CP1256");
  EXPECT_STREQ(CodePageToIconvName(65001), "UTF-8");
  char text[16] = "abc";
  // A failed conversion leaves the buffer as it was, in both directions, so a caller still has its
  // text.
  EXPECT_FALSE(UTF8ToCodePage(text, sizeof(text), 99999));
  EXPECT_STREQ(text, "abc");
  EXPECT_TRUE(LogHas("UTF8ToLocalString:  Error "));
  EXPECT_TRUE(LogHas(" from WideCharToMultiByte"));
  EXPECT_FALSE(CodePageToUTF8(text, sizeof(text), 99999));
  EXPECT_STREQ(text, "abc");
}

TEST_F(Charset, EveryTableCodePageOpensInIconv) {
  const unsigned codePages[] = {874,   932,   936,   949,   950,   1250,  1251,  1252,  1253,
                                1254,  1255,  1256,  1257,  1258,  437,   850,   866,   20127,
                                20866, 21866, 28591, 28592, 28595, 28599, 28605, 1200,  1201,
                                65001};
  for (unsigned codePage : codePages) {
    // UTF-16 (1200 and 1201) doubles the text to ten bytes, which still fit here; a failure thus
    // points to the code page and not to the room.
    char text[32] = "Hello";
    EXPECT_TRUE(UTF8ToCodePage(text, sizeof(text), codePage)) << codePage;
  }
}

TEST_F(Charset, CodePageOutputTooSmallFails) {
  // UTF-16 doubles the ASCII text: no room, the text stays as it was.
  char text[8] = "abcdef";
  // Six characters become twelve bytes of UTF-16, more than the eight there are. The text must
  // survive, so the buffer may not be written before the result is known to fit.
  EXPECT_FALSE(UTF8ToCodePage(text, sizeof(text), 1200));
  EXPECT_STREQ(text, "abcdef");
}

// ---- The Unicode decision ----------------------------------------------------------------

TEST_F(Charset, UnicodeDecisionSettings) {
  struct Case {
    const char* name;
    bool disable;
    bool testISO88591;
    bool testASCII;
    std::string text;
    bool requiresUnicode;
    const char* logLine;
  };
  // The disable option overrides both tests and the loss check. The other two options add checks
  // to the GSM one: Delta survives GSM but fails the ISO test, and e acute passes both of those
  // but fails the ASCII test. A row with no logLine must leave the log empty.
  const Case cases[] = {
      {"GSM loss", false, false, false, "\xC3\xA1", true,
       "Translate to/from GSM string results in loss of data"},
      {"disabled", true, true, true, "\xC3\xA1", false, nullptr},
      {"e acute with no test", false, false, false, "\xC3\xA9", false, nullptr},
      {"e acute with the ISO test", false, true, false, "\xC3\xA9", false, nullptr},
      {"e acute with the ASCII test", false, false, true, "\xC3\xA9", true,
       "Unicode encoding forced by TestUnicodeSMSForASCII setting"},
      {"Delta with the ISO test", false, true, false, "\xCE\x94", true,
       "Translate to/from iso-8859-1 string results in loss of data"},
      {"plain ASCII with both tests", false, true, true, "Hello {world}", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDebugLogForTest();
    // The log would otherwise still hold the lines of earlier rows, and both the search for a line
    // and the check for an empty log would judge the wrong row.
    unlink(dir_.File("LOGS/SMSDEBUG.LOG").c_str());
    PublishOptions([&](GatewayOptions& options) {
      options.disableHttpUnicodeSMS = c.disable;
      options.testUnicodeSMSForISO88591 = c.testISO88591;
      options.testUnicodeSMSForASCII = c.testASCII;
    });
    EXPECT_EQ(UTF8StringRequiresUnicodeEncoding(c.text.c_str()), c.requiresUnicode);
    if (c.logLine != nullptr) {
      EXPECT_TRUE(LogHas(std::string("UTF8StringRequiresUnicodeEncoding:  ") + c.logLine))
          << DebugLog();
    } else {
      EXPECT_EQ(DebugLog(), "");
    }
  }
}

// ---- QUILLON ------------------------------------------------------------------------------

TEST_F(Charset, GSM7ToUTF8StringBehindAHeader) {
  // The first octet says that five more follow, so the header is six octets long; the text must be
  // packed with the same 6, or it would be read one bit off.
  const std::string udh = "050003010201";  // concatenation, reference 1, part 1 of 2
  const std::string packed = Pack("hello \x1B\x65\x10", 6);
  char output[8192];
  // The result is the length in bytes: six for "hello ", three for the euro and two for Delta.
  EXPECT_EQ(GSM7ToUTF8String(udh.c_str(), packed.c_str(), output), 11);
  EXPECT_STREQ(output, "hello \xE2\x82\xAC\xCE\x94");

  // The output may be the input.
  char shared[8192];
  snprintf(shared, sizeof(shared), "%s", packed.c_str());
  GSM7ToUTF8String(udh.c_str(), shared, shared);
  EXPECT_STREQ(shared, "hello \xE2\x82\xAC\xCE\x94");

  // Without a header: no fill bits.
  GSM7ToUTF8String("", "E8329BFD4697D9EC37", output);
  EXPECT_STREQ(output, "hellohello");
  GSM7ToUTF8String(nullptr, "E8329BFD4697D9EC37", output);
  EXPECT_STREQ(output, "hellohello");

  // Bad hex gives text, never a fault; a very long input is cut inside the output.
  GSM7ToUTF8String(udh.c_str(), "zz", output);
  std::string huge;
  // 20000 hex digits are 10000 octets, or more than 11000 characters. The call is told no buffer
  // size, so it must keep to a limit of its own that fits the 8192 bytes used here.
  for (int i = 0; i < 5000; ++i) huge += "8060";  // packed inverted question marks
  GSM7ToUTF8String("", huge.c_str(), output);
  EXPECT_LT(strlen(output), sizeof(output));
}


TEST_F(Charset, SingleCharactersOfCodePages) {
  struct Lead {
    unsigned codePage;
    unsigned char byte;
    bool lead;
  };
  // The bytes sit at the edges of the lead ranges: in 932 the range stops at 0x9F and starts again
  // at 0xE0, so 0xA0 is a single character. 1252 and code page 0 have no lead bytes.
  const Lead leads[] = {{932, 0x81, true},  {932, 0x9F, true},  {932, 0xA0, false}, {932, 0xE0, true},
                        {932, 0xFD, false}, {936, 0x81, true},  {936, 0xFE, true},  {936, 0xFF, false},
                        {949, 0x80, false}, {950, 0xA4, true},  {1252, 0x81, false}, {0, 0xE0, false}};
  for (const Lead& l : leads) EXPECT_EQ(IsDBCSLeadByte(l.codePage, l.byte), l.lead) << l.codePage << " " << +l.byte;

  uint16_t unit = 0;
  const unsigned char euro = 0x80;
  // Code page 0 is accepted and reads 0x80 as the euro, as 1252 does.
  ASSERT_TRUE(CodePageCharToUnit(0, &euro, 1, &unit));
  EXPECT_EQ(unit, 0x20AC);
  // The second byte, 0x5C, is a backslash in ASCII, so the two bytes must be converted together
  // and not one by one.
  const unsigned char kanji[] = {0x95, 0x5C};
  ASSERT_TRUE(CodePageCharToUnit(932, kanji, 2, &unit));
  EXPECT_EQ(unit, 0x8868);
  EXPECT_FALSE(CodePageCharToUnit(12345, &euro, 1, &unit));

  unsigned char bytes[4];
  ASSERT_EQ(UnitToCodePageChar(1252, 0x20AC, bytes), 1u);
  EXPECT_EQ(bytes[0], 0x80);
  ASSERT_EQ(UnitToCodePageChar(932, 0x8868, bytes), 2u);
  EXPECT_EQ(bytes[0], 0x95);
  EXPECT_EQ(bytes[1], 0x5C);
  ASSERT_EQ(UnitToCodePageChar(1252, 0x4E00, bytes), 1u);  // not in 1252: the mark Windows writes
  EXPECT_EQ(bytes[0], '?');
  // 0 bytes means that the code page is unknown, which keeps it apart from a character the page
  // lacks, where one byte, '?', is written.
  EXPECT_EQ(UnitToCodePageChar(12345, 0x41, bytes), 0u);
}

}  // namespace
