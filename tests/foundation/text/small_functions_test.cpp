// Small helpers of the foundation: text and file helpers, host and port texts, phone numbers
// and prefix rules, distribution lists, string list and byte buffer, MD5/HMAC/Base64, the
// hex dump and the account record layout.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/text/base64.h"
#include "foundation/text/byte_buffer.h"
#include "foundation/files/distribution_lists.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/file_time_math.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/base/hex_dump.h"
#include "foundation/http/socket/host_and_port.h"
#include "platform/digest/md5.h"
#include "foundation/base/memory.h"
#include "foundation/text/phone_numbers.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/text/string_list.h"
#include "foundation/text/text_helpers.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/test_support.h"

namespace {

// Runs the foundation's small helpers against tables of inputs and expected results, and against
// files in temporary folders where a helper works on disk. The fixture binds two nearly empty INI
// files in a fresh data folder and publishes default options. A test then changes a key through
// SetTollan or the options through SetOptions before it calls the helper, because several helpers
// look at that state during the call. Teardown puts the options, INI names and data folder back,
// so that one test's settings do not reach the next.
std::vector<std::string> ListTexts(StringList* list) {
  std::vector<std::string> texts;
  for (int i = 0; i < StringListCount(list); ++i) texts.emplace_back(StringListGet(list, i));
  return texts;
}

// Every test gets a data folder of its own with TOLLAN.INI and ORLIX.INI bound, and default
// options.
class SmallFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the reset, so that folders worked out afterwards start from this test's folder.
    setenv("SARVO_DATA_DIR", dir_.path().c_str(), 1);
    ResetDataDirectoriesForTest();
    // The section is there but holds no keys, so a helper sees its defaults until a test adds a
    // key.
    ASSERT_TRUE(WriteTextFile(TollanIni(), "[TOLLAN]\r\n"));
    ASSERT_TRUE(WriteTextFile(OrlixIni(), "[ORLIX]\r\n"));
    SMSIniSetFilename(TollanIni().c_str());
    ORLIXIniSetFilename(OrlixIni().c_str());
    PublishGatewayOptions(nullptr);
  }
  void TearDown() override {
    PublishGatewayOptions(nullptr);
    SMSIniSetFilename(nullptr);
    ORLIXIniSetFilename(nullptr);
    unsetenv("SARVO_DATA_DIR");
    ResetDataDirectoriesForTest();
  }

  std::string TollanIni() const { return dir_.File("TOLLAN.INI"); }
  std::string OrlixIni() const { return dir_.File("ORLIX.INI"); }
  // A failed ASSERT ends this helper only; the test that called it runs on with the key unset.
  void SetTollan(const char* key, const char* value) {
    ASSERT_TRUE(IniWriteString(TollanIni(), "TOLLAN", key, value));
  }
  // Starts from a fresh options object, so a call also puts back to default whatever an earlier
  // call had changed, and both switches have to be given each time.
  static void SetOptions(bool allowAlphaRecip, bool debug) {
    auto options = std::make_shared<GatewayOptions>();
    options->allowAlphaRecip = allowAlphaRecip;
    options->debug = debug;
    PublishGatewayOptions(options);
  }

  // DLists/Staff.TXT (global) and DLists/u/staff.txt (account "u"), plus a file outside
  // DLists that a path item could reach.
  void WriteLists() {
    ASSERT_EQ(mkdir(dir_.File("DLists").c_str(), 0770), 0);
    ASSERT_EQ(mkdir(dir_.File("DLists/u").c_str(), 0770), 0);
    // The content covers the reader's cases at once: a byte order mark, a blank and a tab as the
    // end of the number, an empty line, and an IPv4 address that must not be cleaned like a phone
    // number.
    ASSERT_TRUE(WriteTextFile(dir_.File("DLists/Staff.TXT"),
                              "\xEF\xBB\xBF+44111 - Alice\r\n+44222\tBob\r\n\r\n10.1.2.3 - relay\r\n"));
    // The part after the colon is expected in the suffix buffer and not in the recipient, so this
    // line gives 333 and suffix 9.
    ASSERT_TRUE(WriteTextFile(dir_.File("DLists/u/staff.txt"), "333:9\r\n444\r\n"));
    // Reachable only through "DLists/../x.TXT": must never be read.
    ASSERT_TRUE(WriteTextFile(dir_.File("x.TXT"), "999\r\n"));
  }

  // Runs one expansion and checks that the returned count equals the number of texts in the list.
  // The list starts as null and may stay so when nothing is added, which ListTexts copes with
  // because a null list counts 0. The texts are copied before the list is freed.
  std::vector<std::string> Expand(const char* text, const char* user, std::string* suffix = nullptr) {
    StringList* list = nullptr;
    char suffixBuffer[32] = "";
    const int added = ExpandDistributionLists(text, user, &list, suffixBuffer, sizeof suffixBuffer);
    std::vector<std::string> texts = ListTexts(list);
    EXPECT_EQ(added, static_cast<int>(texts.size()));
    StringListFree(&list);
    if (suffix != nullptr) *suffix = suffixBuffer;
    return texts;
  }

  TempDir dir_;
};

// Opens a file for reading and writing, creating it with the given content.
int OpenWithContent(const std::string& path, const std::string& content) {
  // Gives -1 when either the write or the open fails, so callers test for 0 or more. The
  // descriptor starts at offset 0 and the caller has to close it.
  if (!WriteTextFile(path, content)) return -1;
  return open(path.c_str(), O_RDWR | O_CLOEXEC);
}

// ---- Text helpers --------------------------------------------------------------------------

TEST_F(SmallFunctions, IsTrueSettingYesNoTexts) {
  struct Case {
    const char* text;
    bool expected;
  };
  // A leading Y or 1 is enough, so "Yup" and "10" are true, while "true" and "on" must be the
  // whole text in any letter case: "T", "Onx" and "truE " with its trailing blank are false.
  // Leading blanks are not skipped, so " yes" is false too.
  const Case cases[] = {
      {"yes", true}, {"Y", true},    {"1", true},  {"true", true}, {"ON", true},    {"on", true},
      {"Yup", true}, {"10", true},   {"no", false}, {"0", false},  {"off", false}, {"T", false},
      {"", false},   {"Onx", false}, {"truE ", false}, {" yes", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTrueSetting(c.text), c.expected) << '"' << c.text << '"';
  // The cast picks the character pointer overload; a bare nullptr could also be meant for the
  // std::string one.
  EXPECT_FALSE(IsTrueSetting(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(IsTrueSetting(std::string("On")));
}

TEST_F(SmallFunctions, BlankAndControlCuttersCompareBytesUnsigned) {
  // The skippers differ in what they pass over: SkipBlanks stops at CR and LF,
  // SkipControlAndBlanks goes past them as well.
  EXPECT_STREQ(SkipBlanks(" \t x y"), "x y");
  EXPECT_STREQ(SkipBlanks("\r\nx"), "\r\nx");
  EXPECT_STREQ(SkipControlAndBlanks("\r\n\t x"), "x");
  // Where char is signed, the byte C3 is negative and a plain comparison with the space character
  // would take it for a control character. The UTF-8 rows in the table below guard the cutters
  // against the same mistake.
  EXPECT_STREQ(SkipLeadingBlanks("\x01 \xC3\xA9"), "\xC3\xA9");  // UTF-8 is not a blank
  EXPECT_EQ(SkipBlanks(static_cast<const char*>(nullptr)), nullptr);

  struct Case {
    void (*cut)(char*);
    const char* input;
    const char* expected;
  };
  // CutAtSpace looks for the space character alone, so the tab in "a\tb c" survives and the text
  // ends after b. CutAtBlank stops at a tab too, and CutAtControlChar keeps spaces but ends the
  // text at the CR.
  const Case cases[] = {
      {TrimTrailingSpace, "abc \t\r\n", "abc"},
      {TrimTrailingSpace, "ab\xC3\xA9", "ab\xC3\xA9"},
      {CutAtSpace, "a\tb c", "a\tb"},
      {CutAtBlank, "ab\tc d", "ab"},
      {CutAtBlank, "\xC3\xA9x y", "\xC3\xA9x"},
      {CutAtControlChar, "a b\r\nc", "a b"},
      {CutAtControlChar, "a\xC3\xA9\n", "a\xC3\xA9"},
  };
  for (const Case& c : cases) {
    std::string text = c.input;
    // The cutters write a terminator into the text, and the std::string keeps its old size. The
    // comparison therefore goes through c_str(), which ends at the new terminator.
    c.cut(text.data());
    EXPECT_STREQ(text.c_str(), c.expected) << c.input;
  }
}

TEST_F(SmallFunctions, FindNoCaseAndTokenRule) {
  const char* text = "Hello World";
  // World starts at offset 6. FindAfterNoCase gives the place behind the match, and "hello " is 6
  // characters long, so both calls arrive at the same pointer.
  EXPECT_EQ(FindNoCase(text, "WORLD"), text + 6);
  EXPECT_EQ(FindAfterNoCase(text, "hello "), text + 6);
  EXPECT_EQ(FindNoCase(text, "worlds"), nullptr);
  EXPECT_EQ(FindAfterNoCase(text, "xyz"), nullptr);
  EXPECT_EQ(FindNoCase(text, ""), text);

  // Tokens: matched at the last two "@" of a run, so a token right after another one's
  // closing "@@" is found.
  const char* tokens = "@@A@@@@Sender@@";
  // The run of four "@" covers offsets 3 to 6. The first two close the token A, the last two, from
  // offset 5, open Sender.
  EXPECT_EQ(FindNoCase(tokens, "@@sender@@"), tokens + 5);
  EXPECT_EQ(FindNoCase(tokens, "@@a@@"), tokens);
  const char* run = "x@@@Name@@";
  // Here the run is three long, offsets 1 to 3, so the match begins at 2 and the first "@" is left
  // as plain text.
  EXPECT_EQ(FindNoCase(run, "@@NAME@@"), run + 2);
  EXPECT_EQ(FindNoCase("@@Other@@", "@@Name@@"), nullptr);
  EXPECT_EQ(FindNoCase("abc", "@@"), nullptr);
}

TEST_F(SmallFunctions, HexAndCaseConversions) {
  EXPECT_EQ(CharToUpper('a'), 'A');
  EXPECT_EQ(CharToLower('Z'), 'z');
  EXPECT_EQ(CharToUpper('\xE9'), '\xE9');  // ASCII only
  EXPECT_EQ(HexDigitValue('7'), 7u);
  EXPECT_EQ(HexDigitValue('b'), 11u);
  EXPECT_EQ(HexCharValue('F'), 15u);
  // A character that is no hex digit gives 0, the same as the digit 0, so callers cannot tell the
  // two apart by the result.
  EXPECT_EQ(HexDigitValue('g'), 0u);
  EXPECT_EQ(HexDigitChar(10), 'A');
  EXPECT_EQ(HexDigitChar(16), '0');
  // Parsing ends at the first character that is no hex digit: 1 and f give 1 * 16 + 15 = 31, and
  // the 9 after the Z is not looked at.
  EXPECT_EQ(ParseHexNumber("1fZ9"), 0x1Fu);
  EXPECT_EQ(ParseHexNumber("x12"), 0u);
  // Nine digits are one too many for 32 bits. The ninth shifts the leading F out, which leaves the
  // last eight digits.
  EXPECT_EQ(ParseHexNumber("FFFFFFFF1"), 0xFFFFFFF1u);  // 32-bit, wrapping
  EXPECT_EQ(ParseHexNumber(nullptr), 0u);
}

TEST_F(SmallFunctions, IsInCommaListAndTrimmedCompare) {
  struct Case {
    const char* value;
    const char* list;
    bool expected;
  };
  // Blanks after a comma are skipped but those before the next comma belong to the item, so "b "
  // is not b. An empty value does not match the empty item in "a,,b", and items are compared
  // whole, so ab is not found in "a,b".
  const Case cases[] = {
      {"b", "a, b,c", true},  {"B", "a,\tb", true}, {"b", "a,b ,c", false},  // trailing blank counts
      {"c", "a,b,c", true},   {"d", "a,b,c", false}, {"", "a,,b", false},
      {"ab", "a,b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsInCommaList(c.value, c.list), c.expected) << c.value << " in " << c.list;

  const char* texts[] = {"  beta", "Alpha", "\tgamma", "ALPHA2"};
  // qsort hands the comparator the addresses of the array elements, so it receives pointers to
  // string pointers. Leading blanks and letter case do not count in the order, and the texts
  // themselves keep their blanks because only the pointers move.
  std::qsort(texts, 4, sizeof texts[0], CompareStringPointersTrimmed);
  EXPECT_STREQ(texts[0], "Alpha");
  EXPECT_STREQ(texts[1], "ALPHA2");
  EXPECT_STREQ(texts[2], "  beta");
  EXPECT_STREQ(texts[3], "\tgamma");
  DoNothing(0);
  EXPECT_FALSE(ReturnFalse(nullptr));
}

// ---- Phone numbers, validity, IPv4 and prefix rules ----------------------------------------

TEST_F(SmallFunctions, CleanPhoneNumber) {
  struct Case {
    const char* number;
    const char* suffixBefore;
    const char* expected;
    const char* expectedSuffix;
  };
  // For "+1 (2) 3-4:5" the part after the colon becomes the suffix 5, then blanks, brackets and
  // hyphen are dropped, leaving +1234. In "12:34:56" the last colon gives suffix 56 and the colon
  // that remains is dropped like other punctuation. Letters go as well, so "abc" becomes empty.
  const Case cases[] = {
      {"+1 (2) 3-4:5", "", "+1234", "5"},
      {"+1 (2) 3-4:5", "9", "+1234", "9"},  // a suffix already there stays
      {"*123#", "", "*123#", ""},           // "#" numbers untouched
      {"12:34:56", "", "1234", "56"},       // the last ":" splits
      {"4 4+1", "", "441", ""},             // only a leading "+" stays
      {"abc", "", "", ""},
  };
  for (const Case& c : cases) {
    char number[64];
    char suffix[16];
    std::strcpy(number, c.number);
    // The suffix is filled beforehand because the helper looks at it: a suffix that is not empty
    // must survive the call.
    std::strcpy(suffix, c.suffixBefore);
    CleanPhoneNumber(number, suffix, sizeof suffix);
    EXPECT_STREQ(number, c.expected) << c.number;
    EXPECT_STREQ(suffix, c.expectedSuffix) << c.number;
  }
  char number[] = "+44 (0) 1:2";
  // Without a suffix buffer the part after the colon is still cut off and simply lost, so ":2"
  // does not end up in the number.
  CleanPhoneNumber(number);
  EXPECT_STREQ(number, "+4401");

  // With alphabetic recipients allowed, the text passes through whole: blank, letters and even the
  // colon part stay.
  SetOptions(/*allowAlphaRecip=*/true, false);
  std::string alpha = "Info Desk:7";
  CleanPhoneNumber(&alpha);
  EXPECT_EQ(alpha, "Info Desk:7");
}

TEST_F(SmallFunctions, ParseValidityPeriod) {
  struct Case {
    const char* text;
    bool ok;
    unsigned days, hours, minutes;
  };
  // A period is a number followed by one of d, h or m in either letter case, after optional
  // blanks. A zero period is refused, as is a number without a unit, and 99999999999 is refused
  // because it does not fit in 32 bits.
  const Case cases[] = {
      {"2d", true, 2, 0, 0},  {"12H", true, 0, 12, 0}, {" \t30m", true, 0, 0, 30},
      {"0h", false, 0, 0, 0}, {"h", false, 0, 0, 0},   {"5x", false, 0, 0, 0},
      {"5", false, 0, 0, 0},  {"", false, 0, 0, 0},    {"99999999999d", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The outputs start at 7 so that a value left unwritten shows up. On failure all three must be
    // 0, and on success the two units not named must be 0 as well.
    unsigned days = 7, hours = 7, minutes = 7;
    EXPECT_EQ(ParseValidityPeriod(c.text, &days, &hours, &minutes), c.ok) << c.text;
    EXPECT_EQ(days, c.days) << c.text;
    EXPECT_EQ(hours, c.hours) << c.text;
    EXPECT_EQ(minutes, c.minutes) << c.text;
  }
}

TEST_F(SmallFunctions, ParseIPv4Address) {
  struct Case {
    const char* text;
    bool expected;
  };
  // The first part must be from 1 to 255, while later parts may be empty and then count as 0, so
  // "1..2.3" passes and ".1.2.3" does not. Blanks are allowed around the address but not inside
  // it, and leading zeros do no harm: "1.2.3.0004" ends in 4.
  const Case cases[] = {
      {"192.168.1.1", true}, {"  10.0.0.1\t", true}, {"1..2.3", true},   {"1.2.3.", true},
      {"255.255.255.255", true}, {"0.1.2.3", false}, {".1.2.3", false}, {"256.1.1.1", false},
      {"1.2.3", false},      {"1.2.3.4.5", false},  {"1.2.3.4a", false}, {"1. 2.3.4", false},
      {"", false},           {"+4412345", false},   {"1.2.3.0004", true}, {"1.2.3.99999", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseIPv4Address(c.text), c.expected) << '"' << c.text << '"';
  EXPECT_FALSE(ParseIPv4Address(static_cast<const char*>(nullptr)));
}

TEST_F(SmallFunctions, ApplyPrefixConvertRules) {
  struct Case {
    const char* number;
    const char* rules;
    bool applied;
    const char* expected;
  };
  // Rules are tried in list order, not by length of prefix. For 00123, "0:+44" removes one 0 and
  // puts +44 before the remaining 0123, while with "00:+" listed first both zeros go and +123
  // results. An empty number is left alone even by a rule with an empty prefix.
  const Case cases[] = {
      {"0123", "0:+44,00:+", true, "+44123"},
      {"00123", "0:+44,00:+", true, "+440123"},  // the first matching rule wins
      {"00123", "00:+,0:+44", true, "+123"},
      {"555", ":+1", true, "+1555"},             // empty prefix matches everything
      {"0123", "9:x, 01:", true, "23"},          // blank after comma skipped; empty replacement
      {"0123", "0+44,1:2", false, "0123"},       // a rule without ":" is ignored
      {"A12", "a:b", false, "A12"},              // prefixes are case-sensitive
      {"0123", "7:8", false, "0123"},
      {"", ":+1", false, ""},
      {"0123", "", false, "0123"},
      {"0123", "0 :+44", false, "0123"},         // a blank before ":" is part of the prefix
  };
  for (const Case& c : cases) {
    std::string number = c.number;
    EXPECT_EQ(ApplyPrefixConvert(&number, c.rules), c.applied) << c.number << " / " << c.rules;
    EXPECT_EQ(number, c.expected) << c.number << " / " << c.rules;

    // The buffer form must agree with the std::string form on each row.
    char buffer[32];
    std::strcpy(buffer, c.number);
    EXPECT_EQ(ApplyPrefixConvert(buffer, sizeof buffer, c.rules), c.applied);
    EXPECT_STREQ(buffer, c.expected);
  }
  // A rule beyond the first 999 characters of the list is never seen.
  std::string rules(997, 'x');
  // The comma is character 998 and the 1 is character 999, so the list is cut just before the
  // colon. What is left of the rule has no colon and is ignored.
  rules += ",1:2";
  std::string number = "15";
  EXPECT_FALSE(ApplyPrefixConvert(&number, rules));
  // A result that does not fit leaves the number as it was.
  char small[6] = "0123";
  // The result would be +4444123, which needs 9 bytes with its terminator, but the buffer has 6.
  EXPECT_FALSE(ApplyPrefixConvert(small, sizeof small, "0:+4444"));
  EXPECT_STREQ(small, "0123");
}

TEST_F(SmallFunctions, GlobalPrefixRulesReadAtEveryCall) {
  std::string number = "0123";
  EXPECT_FALSE(ApplyGlobalRecipPrefixConvert(&number));
  EXPECT_EQ(number, "0123");

  SetTollan("GlobalRecipPrefixConvert", "0:+44");
  // The empty prefix matches any sender that is not empty and puts 00 in front, so 49 becomes
  // 0049.
  SetTollan("GlobalSenderPrefixConvert", ":00");
  EXPECT_TRUE(ApplyGlobalRecipPrefixConvert(&number));
  EXPECT_EQ(number, "+44123");
  char sender[32] = "49";
  EXPECT_TRUE(ApplyGlobalSenderPrefixConvert(sender, sizeof sender));
  EXPECT_STREQ(sender, "0049");

  // The second value must take effect at once. Had the first one been remembered, 0456 would
  // become +44456.
  SetTollan("GlobalRecipPrefixConvert", "0:+33");
  char recipient[32] = "0456";
  EXPECT_TRUE(ApplyGlobalRecipPrefixConvert(recipient, sizeof recipient));
  EXPECT_STREQ(recipient, "+33456");
}

// ---- Distribution lists --------------------------------------------------------------------

TEST_F(SmallFunctions, GlobalAndUserLists) {
  WriteLists();
  using Texts = std::vector<std::string>;
  // Lines cut at their first blank; BOM skipped; an address is kept as it is.
  EXPECT_EQ(Expand("#Staff", nullptr), (Texts{"+44111", "+44222", "10.1.2.3"}));
  // The "#" asks for the global list, so the account's own staff.txt is passed over although user
  // u has one.
  EXPECT_EQ(Expand("#Staff", "u"), (Texts{"+44111", "+44222", "10.1.2.3"}));
  // The account's own list, its folder in lower case and the name found ignoring case.
  std::string suffix;
  EXPECT_EQ(Expand("Staff", "U", &suffix), (Texts{"333", "444"}));
  EXPECT_EQ(suffix, "9");
  // Without a user the item names the global list.
  EXPECT_EQ(Expand("staff", nullptr), (Texts{"+44111", "+44222", "10.1.2.3"}));
}

TEST_F(SmallFunctions, ItemsWithoutListAreRecipients) {
  WriteLists();
  using Texts = std::vector<std::string>;
  // Comma, semicolon and line end separate items, blanks do not, so "+1 (2) 3" stays one item.
  // Nobody matches no list and cleans to an empty text, which is not added, and "#Missing" adds
  // nothing either.
  EXPECT_EQ(Expand(" 555-1234 ; Nobody,+1 (2) 3\n#Missing", "u"), (Texts{"5551234", "+123"}));
  EXPECT_EQ(Expand(",,;\r\n", "u"), Texts{});
  EXPECT_EQ(Expand("", nullptr), Texts{});
}

TEST_F(SmallFunctions, PathItemsStayRecipients) {
  WriteLists();
  using Texts = std::vector<std::string>;
  // Alphabetic recipients are switched on so that a refused list name stays visible as a
  // recipient. If the path were followed, 999 from x.TXT would appear in its place.
  SetOptions(/*allowAlphaRecip=*/true, false);
  EXPECT_EQ(Expand("../x", nullptr), Texts{"../x"});
  EXPECT_EQ(Expand("#../x", nullptr), Texts{"#../x"});
  EXPECT_EQ(Expand("u/staff", nullptr), Texts{"u/staff"});
  EXPECT_EQ(Expand("u\\staff", nullptr), Texts{"u\\staff"});
  // A user name that is not a plain folder name reads no list either.
  EXPECT_EQ(Expand("Staff", "../DLists/u"), Texts{"Staff"});
  SetOptions(false, false);
  EXPECT_EQ(Expand("../x", nullptr), Texts{});  // cleaned to nothing; the file is not read
}

TEST_F(SmallFunctions, RecipientsGetGlobalPrefixRules) {
  WriteLists();
  SetTollan("GlobalRecipPrefixConvert", "4:0");
  // The rules apply to numbers from a list as well as to typed ones: 444 becomes 044, 4567 becomes
  // 0567, and 333 has no matching prefix.
  EXPECT_EQ(Expand("Staff,4567", "u"), (std::vector<std::string>{"333", "044", "0567"}));
}

// ---- Files ---------------------------------------------------------------------------------

TEST_F(SmallFunctions, ReadFileLineEndsAndLongLines) {
  TempDir dir;
  // CR CR: the first CR becomes a blank; CR LF, LF and a lone CR end lines; leading 0x1A
  // dropped.
  const int file = OpenWithContent(dir.File("lines.txt"), "a\r\r\nb\r\nc\nd\re\r\n\x1A\x1Agh\r\n\nlast");
  ASSERT_GE(file, 0);
  // One byte more than the longest piece, for the terminator.
  char line[kMaxFileLineLength + 1];
  std::vector<std::string> lines;
  while (ReadFileLine(file, line, sizeof line)) lines.emplace_back(line);
  // The empty text before last is a real line, which is why the end of the file is told by the
  // return value and not by an empty buffer. The final line has no line end and is still returned.
  EXPECT_EQ(lines, (std::vector<std::string>{"a ", "b", "c", "d", "e", "gh", "", "last"}));
  // The call that finds the end of the file also empties the buffer, so no text of the previous
  // line is left in it.
  EXPECT_STREQ(line, "");
  close(file);

  // A 5000-character line comes back in pieces, each cut after its last blank.
  std::string longLine;
  for (int i = 0; longLine.size() < 5000; ++i) longLine += "word" + std::to_string(i) + " ";
  // Cutting to exactly 5000 characters may split the last word, so the final piece need not end in
  // a blank.
  longLine.resize(5000);
  const int longFile = OpenWithContent(dir.File("long.txt"), longLine + "\r\nnext\r\n");
  ASSERT_GE(longFile, 0);
  std::string joined;
  int pieces = 0;
  while (ReadFileLine(longFile, line, sizeof line)) {
    const std::string piece = line;
    if (piece == "next") break;
    ++pieces;
    EXPECT_LE(piece.size(), kMaxFileLineLength);
    // Holds for pieces that leave some of the long line still to come; the last one is exempt.
    if (joined.size() + piece.size() < longLine.size()) {
      EXPECT_EQ(piece.back(), ' ');
    }
    joined += piece;
  }
  EXPECT_GE(pieces, 2);
  // Joining the pieces must give back the same text, so the blank at a cut is neither lost nor
  // returned twice.
  EXPECT_EQ(joined, longLine);
  EXPECT_STREQ(line, "next");
  close(longFile);

  // A line without blanks is returned in whole blocks; the size argument limits a block.
  const int solid = OpenWithContent(dir.File("solid.txt"), std::string(10, 'x') + "\n");
  ASSERT_GE(solid, 0);
  char small[5];
  ASSERT_TRUE(ReadFileLine(solid, small, sizeof small));
  EXPECT_STREQ(small, "xxxx");
  // With room for 4 characters, exactly 4 of the 10 are consumed. The next call would go on at the
  // fifth x.
  EXPECT_EQ(SetFilePosition(solid, 0, SEEK_CUR), 4u);
  close(solid);

  // A line exactly as long as the limit keeps its line end: no empty line follows it.
  for (const char* ending : {"\r\n", "\n", "\r"}) {
    const int exact = OpenWithContent(dir.File("exact.txt"), std::string("abcd") + ending + "next");
    ASSERT_GE(exact, 0);
    std::vector<std::string> got;
    while (ReadFileLine(exact, small, sizeof small)) got.emplace_back(small);
    EXPECT_EQ(got, (std::vector<std::string>{"abcd", "next"})) << "ending " << int(ending[0]);
    close(exact);
  }
}

TEST_F(SmallFunctions, ReadFileLineLeavesPositionAfterWhatItConsumed) {
  TempDir dir;
  const int file = OpenWithContent(dir.File("pos.txt"), "one\r\ntwo\r\n");
  ASSERT_GE(file, 0);
  char line[64];
  ASSERT_TRUE(ReadFileLine(file, line, sizeof line));
  // Offset 5 is the three characters of "one" plus CR and LF. The position is exact so that a
  // plain read() on the same descriptor goes on with the next line, as the code below does.
  EXPECT_EQ(SetFilePosition(file, 0, SEEK_CUR), 5u);
  char rest[8] = {};
  ASSERT_EQ(read(file, rest, 5), 5);
  EXPECT_STREQ(rest, "two\r\n");
  EXPECT_FALSE(ReadFileLine(file, line, sizeof line));
  close(file);

  // A CR as the last byte of a full block still swallows the LF that follows it.
  const int edge = OpenWithContent(dir.File("edge.txt"), "abc\r\nxyz");
  ASSERT_GE(edge, 0);
  char four[5];
  // The block holds "abc" and the CR; the LF is the fifth byte. If it stayed in the file, the next
  // call would return an empty line in place of xyz.
  ASSERT_TRUE(ReadFileLine(edge, four, sizeof four));
  EXPECT_STREQ(four, "abc");
  ASSERT_TRUE(ReadFileLine(edge, four, sizeof four));
  EXPECT_STREQ(four, "xyz");
  close(edge);
}

TEST_F(SmallFunctions, SkipUTF8BOMCopyAndTruncate) {
  TempDir dir;
  const int withBom = OpenWithContent(dir.File("bom.txt"), "\xEF\xBB\xBFhi");
  // Two of the three mark bytes followed by text: the bytes read for the test must be given back,
  // so the position returns to 0.
  const int without = OpenWithContent(dir.File("plain.txt"), "\xEF\xBBhi");
  ASSERT_GE(withBom, 0);
  ASSERT_GE(without, 0);
  EXPECT_TRUE(SkipUTF8BOM(withBom));
  EXPECT_EQ(SetFilePosition(withBom, 0, SEEK_CUR), 3u);
  EXPECT_FALSE(SkipUTF8BOM(without));
  EXPECT_EQ(SetFilePosition(without, 0, SEEK_CUR), 0u);
  close(withBom);
  close(without);

  // Copies from both current positions and cuts the target where the copy ended.
  std::string big(100000, 'q');
  const int source = OpenWithContent(dir.File("source"), "SKIP" + big);
  // The old target is longer than the copied data, so dashes would be left at the end if the file
  // were not cut.
  const int target = OpenWithContent(dir.File("target"), "keep" + std::string(200000, '-'));
  ASSERT_GE(source, 0);
  ASSERT_GE(target, 0);
  // Both files start at offset 4, so SKIP is not copied and keep is not overwritten. The target
  // shrinks from 200004 to 100004 bytes.
  SetFilePosition(source, 4, SEEK_SET);
  SetFilePosition(target, 4, SEEK_SET);
  EXPECT_TRUE(CopyFileContents(source, target));
  EXPECT_EQ(ReadTextFile(dir.File("target")), "keep" + big);

  EXPECT_TRUE(TruncateFile(target));
  EXPECT_EQ(ReadTextFile(dir.File("target")), "");
  // Truncating also moves the position back to the start; otherwise the next write would leave a
  // gap of zero bytes before its data.
  EXPECT_EQ(SetFilePosition(target, 0, SEEK_CUR), 0u);
  ASSERT_EQ(write(source, "x", 1), 1);
  EXPECT_TRUE(TruncateFileHandle(source));
  EXPECT_EQ(ReadTextFile(dir.File("source")), "");
  close(source);
  close(target);

  // A write that fails (read-only target) is reported.
  const int readOnlyTarget = open(dir.File("plain.txt").c_str(), O_RDONLY | O_CLOEXEC);
  const int again = OpenWithContent(dir.File("again"), "data");
  // The target was opened for reading, so write() fails although the source is readable.
  EXPECT_FALSE(CopyFileContents(again, readOnlyTarget));
  close(readOnlyTarget);
  close(again);
}

TEST_F(SmallFunctions, FileExistsWithWildcards) {
  TempDir dir;
  ASSERT_TRUE(WriteTextFile(dir.File("a.req"), "x"));
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0770), 0);
  ASSERT_EQ(mkdir(dir.File("empty").c_str(), 0770), 0);
  EXPECT_TRUE(FileExists(dir.File("a.req").c_str()));
  EXPECT_FALSE(FileExists(dir.File("A.REQ").c_str()));  // exact without wildcards
  // A pattern is matched ignoring letter case, in contrast to the exact name tested just before.
  EXPECT_TRUE(FileExists(dir.File("*.REQ").c_str()));
  EXPECT_TRUE(FileExists(dir.File("?.req").c_str()));
  EXPECT_FALSE(FileExists(dir.File("*.OUT").c_str()));
  EXPECT_FALSE(FileExists(dir.File("empty/*").c_str()));  // "." and ".." do not count
  // A folder counts as existing here but not as a regular file, as the checks below show for both
  // the plain name and a pattern.
  EXPECT_TRUE(FileExists(dir.File("sub").c_str()));
  EXPECT_FALSE(FileExists(dir.File("missing/*").c_str()));
  EXPECT_FALSE(FileExists(""));
  EXPECT_TRUE(IsRegularFile(dir.File("a.req").c_str()));
  EXPECT_TRUE(IsRegularFile(dir.File("*.req").c_str()));
  EXPECT_FALSE(IsRegularFile(dir.File("sub").c_str()));
  // The pattern does find sub, but that is a folder, so finding a match is not enough.
  EXPECT_FALSE(IsRegularFile(dir.File("su*").c_str()));
  EXPECT_FALSE(IsRegularFile(dir.File("missing").c_str()));
}

TEST_F(SmallFunctions, DeleteDirectoryTreeNeverFollowsLinks) {
  TempDir dir;
  // Both links in the tree lead to this folder or its file. If the deletion followed either of
  // them, precious would be gone.
  const std::string outside = dir.File("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0770), 0);
  ASSERT_TRUE(WriteTextFile(outside + "/precious", "keep me"));

  const std::string tree = dir.File("tree");
  ASSERT_EQ(mkdir(tree.c_str(), 0770), 0);
  ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0770), 0);
  // Names that begin with a dot have to be removed too, since a folder that still holds an entry
  // cannot be removed.
  ASSERT_EQ(mkdir((tree + "/sub/.hidden").c_str(), 0770), 0);
  ASSERT_TRUE(WriteTextFile(tree + "/a.req", "x"));
  ASSERT_TRUE(WriteTextFile(tree + "/sub/.hidden/b", "y"));
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/sub/linkdir").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/precious").c_str(), (tree + "/linkfile").c_str()), 0);

  // The trailing slash must not keep the tree from being deleted.
  EXPECT_TRUE(DeleteDirectoryTree((tree + "/").c_str()));
  struct stat status;
  // lstat looks at the name itself and does not follow a link, so a link left behind would still
  // be found.
  EXPECT_NE(lstat(tree.c_str(), &status), 0);
  EXPECT_EQ(ReadTextFile(outside + "/precious"), "keep me");

  // A path that is itself a link loses only the link.
  const std::string link = dir.File("link");
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  EXPECT_TRUE(DeleteDirectoryTree(link.c_str()));
  EXPECT_NE(lstat(link.c_str(), &status), 0);
  EXPECT_EQ(ReadTextFile(outside + "/precious"), "keep me");

  // An empty path and the root folder are refused before any harm is done, with false as the
  // answer.
  EXPECT_FALSE(DeleteDirectoryTree(""));
  EXPECT_FALSE(DeleteDirectoryTree("/"));
  EXPECT_FALSE(DeleteDirectoryTree((outside + "/precious").c_str()));  // not a folder
  EXPECT_EQ(ReadTextFile(outside + "/precious"), "keep me");
}

// ---- Host and port, URLs --------------------------------------------------------------------

TEST_F(SmallFunctions, ParseHostAndPort) {
  SetTollan("WebPort", "0");
  SetTollan("WebPortSSL", "8443");
  struct Case {
    const char* text;
    bool tls;
    const char* host;
    uint16_t port;  // the caller's port is 25 before the call
  };
  // Colons inside square brackets belong to the IPv6 address, and the brackets stay in the host
  // text. A port that is empty, not a number or above 65535 leaves the caller's 25 in place. The
  // name SarvoSMSLocal, in any letter case, becomes the loopback address with the port taken from
  // WebPortSSL for TLS and from WebPort without it.
  const Case cases[] = {
      {"[::1]:81", false, "[::1]", 81},
      {"[::1]", false, "[::1]", 25},
      {"[fe80::1]x", false, "[fe80::1]", 25},
      {"mail.example:587", false, "mail.example", 587},
      {"mail.example", false, "mail.example", 25},
      {"mail.example:", false, "mail.example", 25},
      {"mail.example:x", false, "mail.example", 25},
      {"mail.example:70000", false, "mail.example", 25},
      {"SarvoSMSLocal", true, "127.0.0.1", 8443},
      {"sarvosmslocal", false, "127.0.0.1", 8800},  // WebPort 0 means 8800
  };
  for (const Case& c : cases) {
    char host[64];
    // Set again for each row, because a text without a usable port must leave this very value.
    uint16_t port = 25;
    ParseHostAndPort(c.text, host, sizeof host, &port, c.tls);
    EXPECT_STREQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
  // The setting is read at each call: the same name gave port 8800 in the table and gives 8081
  // now.
  SetTollan("WebPort", "8081");
  std::string host;
  uint16_t port = 0;
  ParseHostAndPort("sarvosmslocal", &host, &port, false);
  EXPECT_EQ(port, 8081);
  char tiny[4];
  // Four bytes hold three characters and the terminator, so the host is cut and not refused.
  ParseHostAndPort("abcdef:1", tiny, sizeof tiny, &port, false);
  EXPECT_STREQ(tiny, "abc");
}

TEST_F(SmallFunctions, GetHostFromURL) {
  struct Case {
    const char* url;
    const char* host;
  };
  const Case cases[] = {
      {"http://example.com/path", "example.com"},
      {"HTTPS://example.com:8443/x", "example.com:8443"},
      {"example.com\\x/y", "example.com"},
      {"ftp://example.com/", "ftp:"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[64];
    GetHostFromURL(c.url, out, sizeof out);
    EXPECT_STREQ(out, c.host) << c.url;
    EXPECT_EQ(GetHostFromURL(std::string(c.url)), c.host);
  }
}

TEST_F(SmallFunctions, WAPPPGURLReadOnce) {
  // The first call fixes the address for the rest of the process, so this test needs the setting
  // written before any call and would fail if an earlier test had already asked for it.
  ASSERT_TRUE(IniWriteString(OrlixIni(), "WAPPPG", "URL", "http://ppg.example/pap"));
  EXPECT_STREQ(GetWAPPPGURL(), "http://ppg.example/pap");
  ASSERT_TRUE(IniWriteString(OrlixIni(), "WAPPPG", "URL", "http://other/"));
  EXPECT_STREQ(GetWAPPPGURL(), "http://ppg.example/pap");
}

TEST_F(SmallFunctions, FileTimeArithmetic) {
  // The unit is 100 nanoseconds, so one second is 10000000 units.
  FileTime time = 1000;
  FileTimeAddSeconds(&time, 2);
  EXPECT_EQ(time, 1000 + 2 * 10000000ull);
  FileTimeSubtractSeconds(&time, 2);
  EXPECT_EQ(time, 1000u);
  // A day of 1440 minutes is 864000000000 units, far beyond 32 bits, so the helper has to multiply
  // in 64 bits.
  FileTimeAddMinutes(&time, 1440);
  EXPECT_EQ(time, 1000 + 1440ull * 60 * 10000000ull);
  FileTimeSubtractMinutes(&time, 1440);
  EXPECT_EQ(time, 1000u);
}

// ---- String list and byte buffer -------------------------------------------------------------

TEST_F(SmallFunctions, StringListCapacitiesAndIndexes) {
  StringList* list = nullptr;
  // A null pointer is a valid empty list: counting, reading and searching it are allowed, and the
  // first add creates it.
  EXPECT_EQ(StringListCount(list), 0);
  EXPECT_EQ(StringListGet(list, 0), nullptr);
  EXPECT_FALSE(IsNameInList(list, "x"));

  ASSERT_NE(StringListAdd(&list, "0123456789"), nullptr);
  EXPECT_EQ(StringListCapacity(list), 2048);
  StringList* longList = nullptr;
  ASSERT_NE(StringListAdd(&longList, std::string(3000, 'L').c_str()), nullptr);
  // The first block is the text length plus 256, but at least 2048. 3000 gives 3256, and the two
  // edge lengths, 1791 and 1792, give 2047 and 2048, so both get the minimum.
  EXPECT_EQ(StringListCapacity(longList), 3256);
  StringList* edge = nullptr;
  ASSERT_NE(StringListAdd(&edge, std::string(1791, 'e').c_str()), nullptr);
  EXPECT_EQ(StringListCapacity(edge), 2048);
  // Freeing also sets the pointer to null, so the next add starts a new list.
  StringListFree(&edge);
  ASSERT_NE(StringListAdd(&edge, std::string(1792, 'e').c_str()), nullptr);
  EXPECT_EQ(StringListCapacity(edge), 2048);

  // An empty text is an entry of its own and takes an index.
  StringListAdd(&list, "");
  StringListAdd(&list, "third");
  ASSERT_EQ(StringListCount(list), 3);
  EXPECT_STREQ(StringListGet(list, 2), "third");
  EXPECT_STREQ(StringListGet(list, 0), "0123456789");
  EXPECT_STREQ(StringListGet(list, 1), "");
  EXPECT_STREQ(StringListGet(list, 3), "");  // end marker
  // The index equal to the count still gives the empty end marker; from one past it the result is
  // null. A loop must therefore go by the count.
  EXPECT_EQ(StringListGet(list, 4), nullptr);
  EXPECT_EQ(StringListGet(list, -1), nullptr);

  // Growth: × 1.5, or + length + 2 when that is not enough.
  StringListAdd(&edge, std::string(300, 'f').c_str());
  // The first text nearly fills the 2048 bytes, and another 300 do not fit. Half as much again is
  // 3072, which is enough.
  EXPECT_EQ(StringListCapacity(edge), 3072);
  StringListAdd(&edge, std::string(5000, 'g').c_str());
  // 3072 * 1.5 is 4608, too little for 5000 more characters, so the block grows by the length plus
  // 2, to 8074.
  EXPECT_EQ(StringListCapacity(edge), 3072 + 5002);
  EXPECT_EQ(std::string(StringListGet(edge, 2)), std::string(5000, 'g'));
  // The older texts must survive both growths, as the block may have moved.
  EXPECT_EQ(std::string(StringListGet(edge, 0)), std::string(1792, 'e'));

  StringListFree(&list);
  StringListFree(&longList);
  StringListFree(&edge);
  EXPECT_EQ(list, nullptr);
}

TEST_F(SmallFunctions, StringListWalksAndNameLookup) {
  StringList* list = nullptr;
  for (int i = 0; i < 10000; ++i) ASSERT_NE(StringListAdd(&list, std::to_string(i).c_str()), nullptr);
  // Reading in order is the common walk; the jumps below then check indexes before, at and after
  // the last one read.
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(StringListGet(list, i), std::to_string(i)) << i;
  // Jumps back and forth keep giving the right text whatever the cursor holds.
  for (int i : {9999, 5, 5, 6, 4000, 3999, 0, 10000}) {
    const char* text = StringListGet(list, i);
    ASSERT_NE(text, nullptr);
    // 10000 is the count, so this index gives the empty end marker and not a number.
    EXPECT_EQ(std::string(text), i == 10000 ? "" : std::to_string(i));
  }
  StringListFree(&list);

  StringListAdd(&list, "Route7 extra words");
  StringListAdd(&list, "other");
  // Both sides are compared up to their first blank and ignoring letter case, so the differing
  // words after Route7 do not matter. The names must have the same length, which rules out Route
  // and Route7x.
  EXPECT_TRUE(IsNameInList(list, "ROUTE7 something else"));
  EXPECT_TRUE(IsNameInList(list, "OTHER"));
  EXPECT_FALSE(IsNameInList(list, "Route"));
  EXPECT_FALSE(IsNameInList(list, "Route7x"));
  StringListFree(&list);
}

TEST_F(SmallFunctions, ByteBufferGrowthAndTerminator) {
  ByteBuffer* buffer = nullptr;
  EXPECT_EQ(ByteBufferLength(buffer), 0u);
  // Reading a null buffer gives an empty text and not null. The cast selects the overload for
  // constant buffers.
  EXPECT_STREQ(ByteBufferData(static_cast<const ByteBuffer*>(buffer)), "");

  // Appending nothing still creates the buffer, with its minimum capacity.
  ASSERT_NE(ByteBufferAppend(&buffer, "", 0), nullptr);
  EXPECT_EQ(ByteBufferCapacity(buffer), 4096u);
  EXPECT_EQ(ByteBufferLength(buffer), 0u);
  EXPECT_STREQ(ByteBufferData(buffer), "");

  ByteBufferAppendString(&buffer, "abc");
  ByteBufferAppend(&buffer, "\0z", 2);
  EXPECT_EQ(ByteBufferLength(buffer), 5u);
  // Six bytes are compared: the five stored, one of them zero, and the terminator kept behind
  // them. The length has to be asked for separately, since the zero byte would end a string
  // comparison early.
  EXPECT_EQ(std::string(ByteBufferData(buffer), 6), std::string("abc\0z\0", 6));

  // Growth takes the larger of × 1.5 and + length + 256.
  ByteBufferAppend(&buffer, std::string(4093, 'x').data(), 4093);
  // 4096 * 1.5 is 6144, while 4096 + 4093 + 256 is 8445, so the sum wins.
  EXPECT_EQ(ByteBufferCapacity(buffer), 4096u + 4093 + 256);
  ByteBufferAppend(&buffer, std::string(4000, 'y').data(), 4000);
  EXPECT_EQ(ByteBufferCapacity(buffer), 8445u);  // still fits
  ByteBufferAppend(&buffer, std::string(500, 'z').data(), 500);
  // The 8098 bytes in use and 500 more exceed 8445. This time the factor wins, with 12667 against
  // 8445 + 500 + 256 = 9201.
  EXPECT_EQ(ByteBufferCapacity(buffer), 8445u * 3 / 2);
  EXPECT_EQ(ByteBufferLength(buffer), 5u + 4093 + 4000 + 500);
  EXPECT_EQ(std::string(ByteBufferData(buffer) + 5, 4093), std::string(4093, 'x'));
  EXPECT_EQ(ByteBufferData(buffer)[ByteBufferLength(buffer)], '\0');
  ByteBufferFree(&buffer);

  ByteBufferAppend(&buffer, std::string(5000, 'w').data(), 5000);
  // A first append above the minimum gets its length plus 256.
  EXPECT_EQ(ByteBufferCapacity(buffer), 5256u);
  ByteBufferFree(&buffer);
  EXPECT_EQ(buffer, nullptr);
}

// ---- Digests ---------------------------------------------------------------------------------

TEST_F(SmallFunctions, MD5RfcVectors) {
  struct Case {
    const char* text;
    const char* digest;
  };
  // The 62-byte text leaves no room for the padding and length in its 64-byte block, and the
  // 80-byte text is longer than a block, so both need a second one.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    char hex[kMD5HexSize];
    MD5HexString(c.text, hex);
    EXPECT_STREQ(hex, c.digest) << c.text;
  }

  // Feeding the same bytes in pieces of any size gives the same digest.
  const std::string text(1000, 'm');
  unsigned char whole[kMD5DigestSize];
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, text.data(), text.size());
  MD5Final(whole, &context);
  // 63, 64 and 65 lie around the block size of 64, where leftover bytes from one call must be
  // joined with those of the next.
  for (size_t piece : {1u, 7u, 63u, 64u, 65u, 200u}) {
    unsigned char split[kMD5DigestSize];
    MD5Init(&context);
    for (size_t at = 0; at < text.size(); at += piece) {
      // The last piece may be short: with pieces of 7, it starts at 994 and has 6 bytes.
      MD5Update(&context, text.data() + at, std::min(piece, text.size() - at));
    }
    MD5Final(split, &context);
    EXPECT_EQ(std::memcmp(whole, split, sizeof whole), 0) << piece;
  }
  // The context is cleared after the final step.
  const MD5Context zero{};
  // The whole object is compared, so nothing of the hashed text may remain in any field.
  EXPECT_EQ(std::memcmp(&context, &zero, sizeof context), 0);
}

TEST_F(SmallFunctions, HmacMD5RfcVectors) {
  char hex[kMD5HexSize];
  // The text comes first and the key second.
  HmacMD5Hex("Hi There", std::string(16, '\x0b').c_str(), hex);
  EXPECT_STREQ(hex, "9294727a3638bb1c13f48ef8158bfc9d");
  HmacMD5Hex("what do ya want for nothing?", "Jefe", hex);
  EXPECT_STREQ(hex, "750c783e6ab0b503eaa86e310a5db738");
  const std::string dd(50, '\xdd');
  // This form takes the data with its length, so the data need not end in a zero byte; the key is
  // still a terminated string.
  HmacMD5HexData(dd.data(), dd.size(), std::string(16, '\xaa').c_str(), hex);
  EXPECT_STREQ(hex, "56be34521d144c88dbb8c733f0e8b3f6");

  // 80-byte keys are hashed first.
  const std::string longKey(80, '\xaa');
  HmacMD5Hex("Test Using Larger Than Block-Size Key - Hash Key First", longKey.c_str(), hex);
  EXPECT_STREQ(hex, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
  // This text is longer than 64 bytes as well, so both the key and the data go beyond one block.
  HmacMD5Hex("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
             longKey.c_str(), hex);
  EXPECT_STREQ(hex, "6f630fad67cda0ee1fb1f562db3aa53e");

  // Null text, key or output: nothing happens.
  unsigned char digest[kMD5DigestSize];
  // The fill pattern makes any write to the output visible.
  std::memset(digest, 0x5A, sizeof digest);
  HmacMD5(nullptr, 0, "k", 1, digest);
  HmacMD5("t", 1, nullptr, 0, digest);
  HmacMD5("t", 1, "k", 1, nullptr);
  for (unsigned char byte : digest) EXPECT_EQ(byte, 0x5A);
}

TEST_F(SmallFunctions, Base64Alphabet) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The two functions must be inverse to each other for all 64 values, with the position in the
  // alphabet as the value.
  for (unsigned value = 0; value < 64; ++value) {
    EXPECT_EQ(Base64EncodeChar(value), alphabet[value]);
    EXPECT_EQ(Base64DecodeChar(alphabet[value]), value);
  }
  // 255 marks a character outside the alphabet, which includes the padding sign, the two signs of
  // the URL form and line ends. The bytes 80 and FF are negative where char is signed, so they
  // must not be used as an index directly.
  for (char c : std::string("=-_ .\n\x80\xff")) EXPECT_EQ(Base64DecodeChar(c), 255) << int(c);
  // Tested apart from the others because a zero byte would end the literal above.
  EXPECT_EQ(Base64DecodeChar('\0'), 255);
}

// ---- Hex dump -----------------------------------------------------------------------------------

TEST_F(SmallFunctions, HexDumpLineLayout) {
  const unsigned char bytes[] = {'H', 'i', 0x00, 0x7F, 0x20, 0x41, 0x0A, 0xFF,
                                 '0', '1', '2', '3', '4', '5', '6', '~'};
  const std::string full = FormatHexDumpLine(bytes, 16);
  EXPECT_EQ(full,
            "48 69 00 7F 20 41 0A FF   30 31 32 33 34 35 36 7E           Hi   A  0123456~");
  // Each group of 8 bytes takes 23 characters, with 3 blanks between the groups, which makes 49.
  // Blanks fill up to column 60, where the 16 text characters start. Bytes that cannot be printed,
  // here 00, 7F, 0A and FF, show as blanks.
  EXPECT_EQ(full.size(), 76u);
  EXPECT_EQ(full.find("Hi"), 60u);

  const std::string shortLine = FormatHexDumpLine(bytes, 3);
  // A short line is padded so that its text starts in the same column: 8 characters of hex and 52
  // blanks make 60.
  EXPECT_EQ(shortLine, "48 69 00" + std::string(52, ' ') + "Hi ");
}

TEST_F(SmallFunctions, HexDumpGoesToDebugLogOnlyWithDebug) {
  std::vector<unsigned char> packet(20);
  for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<unsigned char>('a' + i);

  // If this call wrote anything, more than the three texts expected below would be found.
  DebugLogHexDump("HexTest", packet.data(), packet.size());  // debug off: nothing
  SetOptions(false, /*debug=*/true);
  DebugLogHexDump("HexTest", packet.data(), packet.size());

  const std::string log = ReadTextFile(LogDirectory() + "SMSDEBUG.LOG");
  std::vector<std::string> texts;
  const std::string marker = " HexTest:  ";
  // Collects what follows the marker up to the line end, so the stamp before it does not enter the
  // comparison.
  for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    const size_t start = at + marker.size();
    texts.push_back(log.substr(start, log.find("\r\n", start) - start));
  }
  ASSERT_EQ(texts.size(), 3u) << log;
  EXPECT_EQ(texts[0], "Packet Length is 20 bytes");
  EXPECT_EQ(texts[1], FormatHexDumpLine(packet.data(), 16));
  EXPECT_EQ(texts[2], FormatHexDumpLine(packet.data() + 16, 4));
  // The 20 bytes split into 16 and 4. The second line starts with a + 16, which is q or hex 71,
  // and its 11 characters of hex need 49 blanks to reach column 60.
  EXPECT_EQ(texts[2], "71 72 73 74" + std::string(49, ' ') + "qrst");
}

// ---- Account record ---------------------------------------------------------------------------

TEST_F(SmallFunctions, SmsAccountRecordLayout) {
  SmsAccountRecord record;
  // A fill that is not zero shows which bytes a setter touches and which it leaves.
  std::memset(record.data(), 0xEE, sizeof record.bytes);

  const std::string fifty(50, 'n');
  // The field holds 50 characters and a terminator in bytes 0 to 50. A name of 51 is refused, and
  // the stored one stays as it was.
  ASSERT_TRUE(record.SetUserName(fifty));
  EXPECT_EQ(record.UserName(), fifty);
  EXPECT_EQ(record.bytes[50], 0);
  EXPECT_EQ(record.bytes[51], 0xEE);  // the password field is not touched
  EXPECT_FALSE(record.SetUserName(std::string(51, 'n')));
  EXPECT_EQ(record.UserName(), fifty);

  record.SetMessageLimitPerDay(-1);
  record.SetMessageLimitPerMonth(0x01020304);
  EXPECT_EQ(record.MessageLimitPerDay(), -1);
  EXPECT_EQ(record.MessageLimitPerMonth(), 0x01020304);
  // Numbers are stored with the lowest byte first: 04 at offset 210, 01 at 213.
  EXPECT_EQ(record.bytes[210], 0x04);
  EXPECT_EQ(record.bytes[213], 0x01);

  record.SetReceiveEnabled(true);
  record.SetAdminEnabled(false);
  EXPECT_EQ(record.bytes[421], 1);
  EXPECT_EQ(record.bytes[420], 0);
  // No setter was called for this switch, so it still holds the fill byte.
  EXPECT_TRUE(record.EnableSmppLogin());  // 0xEE is non-zero: on
  ASSERT_TRUE(record.SetThrottleSpeed("10/1/2"));
  EXPECT_EQ(record.ThrottleSpeed(), "10/1/2");
  EXPECT_FALSE(record.SetForcedSenderAddress(std::string(21, 's')));

  // Bytes no field names are kept as stored.
  for (size_t offset : {214u, 224u, 300u, 408u, 422u, 511u}) EXPECT_EQ(record.bytes[offset], 0xEE) << offset;
  // A field without a terminator never reads past its last byte.
  EXPECT_EQ(record.FullName().size(), 100u);
  // These fields still hold nothing but the fill byte, so there is no zero to stop at and the size
  // read back is the width of the field.
  EXPECT_EQ(record.RestrictIPAddress().size(), 50u);
}

}  // namespace
