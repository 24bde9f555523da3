// Settings rows: what each kind makes of hostile text, how absent, empty, [TOLLAN], fallback
// and computed defaults resolve, the checks that refuse an unsound table, records filled by
// use, and the sample file's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/settings/sample_settings.h"
#include "platform/settings/setting_rows.h"
#include "tests/support/fake_settings.h"

namespace {

constexpr SettingSection kTollan = kTollanSection;
constexpr SettingSection kOwn = kConnectionSection;
constexpr SettingChoice kVersions[] = {{"v3.4", 0x34}, {"v3.3", 0x33}};

std::string Wrapped(std::string_view text) { return "<" + std::string(text) + ">"; }

// ---- Kinds --------------------------------------------------------------------------------

struct KindCase {
  const char* name;
  SettingDecl decl;
  const char* text;
  int64_t number;
  int64_t second;
  const char* stored;  // kText
};

const SettingDecl kYes = YesNoSetting(kTollan, "Flag", "Yes", "n");
const SettingDecl kBounded = NumberSetting(kTollan, "Count", "10", "n").AtLeast(5).AtMost(100);
const SettingDecl kPlain = NumberSetting(kTollan, "Plain", "7", "n");
const SettingDecl kCount = NumberSetting(kTollan, "Count", "1", "n").NotANumberIsDefault();
const SettingDecl kLimit = LimitSetting(kTollan, "Limit", "n");
const SettingDecl kHex = HexByteSetting(kTollan, "Dcs", "F5", "n");
const SettingDecl kByte = ByteSetting(kOwn, "DestTON", "n");
const SettingDecl kPorts = PortPairSetting(kOwn, "SenderPort", "n");
const SettingDecl kVersion = ChoiceSetting(kOwn, "SMPPVersion", "v3.4", kVersions, "n");
const SettingDecl kShort = TextSetting(kTollan, "Name", 6, "", "n");
const SettingDecl kWrapped = TextSetting(kTollan, "Name", 6, "", "n").Filter(Wrapped);
const SettingDecl kPort = NumberSetting(kTollan, "WebPort", "8800", "n").AtLeast(1).NotANumberIsDefault().Port();
const SettingDecl kTextPort = TextSetting(kTollan, "SMTPPort", 16, "25", "n").Port();
const SettingDecl kTextNumber = TextSetting(kTollan, "RetryDelay", 16, "", "n").NumberWhenSet();

const KindCase kKindCases[] = {
    {"yes word", kYes, "Yes", 1, 0, ""},
    {"y", kYes, "y", 1, 0, ""},
    {"one", kYes, "1", 1, 0, ""},
    {"true any case", kYes, "tRUE", 1, 0, ""},
    {"on", kYes, "ON", 1, 0, ""},
    {"on with more", kYes, "On2", 0, 0, ""},
    {"t alone", kYes, "T", 0, 0, ""},
    {"empty is no, not the default", kYes, "", 0, 0, ""},
    {"anything else is no", kYes, "maybe", 0, 0, ""},
    {"leading digits", kBounded, "25ms", 25, 0, ""},
    {"blanks before digits", kBounded, " \t7", 7, 0, ""},
    {"not a number is 0, below the least", kBounded, "x7", 10, 0, ""},
    {"below the least is the default", kBounded, "4", 10, 0, ""},
    {"the least itself", kBounded, "5", 5, 0, ""},
    {"above the most is held", kBounded, "101", 100, 0, ""},
    {"huge is held at the most", kBounded, "99999999999999999999", 100, 0, ""},
    {"unbounded huge saturates", kPlain, "99999999999", 4294967295, 0, ""},
    {"unbounded garbage is 0", kPlain, "x5", 0, 0, ""},
    {"unbounded empty is 0", kPlain, "", 0, 0, ""},
    {"not a number is the default where said", kCount, "many", 1, 0, ""},
    {"0 is kept where only garbage defaults", kCount, "0", 0, 0, ""},
    {"limit 0 is none", kLimit, "0", -1, 0, ""},
    {"limit garbage is none", kLimit, "none", -1, 0, ""},
    {"limit kept", kLimit, "250", 250, 0, ""},
    {"limit held at INT_MAX", kLimit, "3000000000", 2147483647, 0, ""},
    {"hex two digits", kHex, "04", 0x04, 0, ""},
    {"hex one digit", kHex, "F", 0x0F, 0, ""},
    {"hex leading digits", kHex, "7fz", 0x7F, 0, ""},
    {"hex only two", kHex, "123", 0x12, 0, ""},
    {"hex garbage is the default", kHex, "G1", 0xF5, 0, ""},
    {"hex empty is the default", kHex, "", 0xF5, 0, ""},
    {"byte", kByte, "7", 7, 0, ""},
    {"byte with blanks and sign", kByte, " +5 ", 5, 0, ""},
    {"byte largest", kByte, "255", 255, 0, ""},
    {"byte too large is refused", kByte, "256", -1, 0, ""},
    {"byte negative is refused", kByte, "-1", -1, 0, ""},
    {"byte with text is refused", kByte, "7x", -1, 0, ""},
    {"byte empty is unset", kByte, "", -1, 0, ""},
    {"port pair", kPorts, "5000:2776", 5000, 2776, ""},
    {"remote only", kPorts, ":2777", 0, 2777, ""},
    {"local only", kPorts, "6000", 6000, 0, ""},
    {"no such port is none", kPorts, "70000:1", 0, 1, ""},
    {"choice any case", kVersion, "V3.3", 0x33, 0, ""},
    {"choice unknown is the default", kVersion, "3.3", 0x34, 0, ""},
    {"choice empty is the default", kVersion, "", 0x34, 0, ""},
    {"port", kPort, "8801", 8801, 0, ""},
    {"largest port", kPort, "65535", 65535, 0, ""},
    {"no such port is the default", kPort, "65536", 8800, 0, ""},
    {"text port", kTextPort, " 587", 587, 0, " 587"},
    {"text port empty is none", kTextPort, "", 0, 0, ""},
    {"text port garbage is none", kTextPort, "smtp", 0, 0, "smtp"},
    {"no such text port is the default", kTextPort, "70000", 25, 0, "70000"},
    {"number when set", kTextNumber, " 45s", 45, 0, " 45s"},
    {"number when set, unset", kTextNumber, "", 0, 0, ""},
    {"text cut to size - 1", kShort, "abcdefgh", 0, 0, "abcde"},
    {"filter after the cut", kWrapped, "abcdefgh", 0, 0, "<abcde>"},
};

TEST(SettingKinds, ReadTheirText) {
  for (const KindCase& c : kKindCases) {
    SCOPED_TRACE(c.name);
    const SettingValue value = ParseSettingText(c.decl, c.text);
    EXPECT_EQ(value.number, c.number);
    EXPECT_EQ(value.second, c.second);
    EXPECT_EQ(value.text, c.stored);
  }
}

// A value its row reads otherwise than written is named with what is read instead; a value
// read as written, and an empty one that reads as the absent key would, is not.
TEST(SettingKinds, AValueNotReadAsWrittenIsNamedWithWhatIsRead) {
  const SettingDecl fallsBack = NumberSetting(kTollan, "Other", "3", "n").FallBackTo(&kPlain);
  const struct {
    const char* name;
    SettingDecl decl;
    const char* text;
    const char* mistake;
  } cases[] = {
      {"yes", kYes, "yes", ""},
      {"off", kYes, "Off", ""},
      {"false", kYes, "false", ""},
      {"no word at all", kYes, "enabled", "is neither Yes nor No; it reads as No"},
      {"blank ahead of yes", kYes, " Yes", "is neither Yes nor No; it reads as No"},
      {"empty where absent is yes", kYes, "", "is empty and reads as No; without the line it is Yes"},
      {"number", kBounded, " 25 ", ""},
      {"0 asks for the default", kBounded, "0", ""},
      {"word", kBounded, "ten", "is not a whole number; it reads as 10"},
      {"sign", kPlain, "-5", "is not a whole number; it reads as 0"},
      {"thousands mark", kPlain, "1,000", "is not a whole number; it reads as 1"},
      {"word where the default stands in", kCount, "lots", "is not a whole number; it reads as 1"},
      {"below the least", kBounded, "4", "is below its least value 5; it reads as 10"},
      {"above the most", kBounded, "101", "is above its largest value 100; it reads as 100"},
      {"beyond any number", kPlain, "99999999999999999999", "is above its largest value 4294967295; it reads as 4294967295"},
      {"empty where absent is 7", kPlain, "", "is empty and reads as 0; without the line it is 7"},
      {"empty with a fallback", fallsBack, "", ""},
      {"limit", kLimit, "0", ""},
      {"limit word", kLimit, "none", "is not a whole number; it reads as 0 (no limit)"},
      {"hex", kHex, "f", ""},
      {"hex with more", kHex, "7fz", "is not one or two hexadecimal digits; it reads as 7F"},
      {"hex empty", kHex, "", ""},
      {"byte", kByte, "255", ""},
      {"byte too large", kByte, "256", "is not a whole number from 0 to 255; it reads as nothing (not set)"},
      {"ports", kPorts, "5000:2776", ""},
      {"port too large", kPorts, "70000:1", "is not a port or local:remote ports from 0 to 65535; it reads as 0:1"},
      {"choice", kVersion, "V3.3", ""},
      {"no choice", kVersion, "3.3", "is none of v3.4, v3.3; it reads as v3.4"},
      {"port", kPort, "65535", ""},
      {"no such port", kPort, "65536", "is above 65535, the largest port; it reads as 8800"},
      {"text port", kTextPort, "0", ""},
      {"text port empty", kTextPort, "", ""},
      {"no such text port", kTextPort, "100000", "is above 65535, the largest port; it reads as 25"},
      {"text port word", kTextPort, "smtp", "is not a whole number; it reads as 0"},
      {"number when set", kTextNumber, "45", ""},
      {"number unset", kTextNumber, "", ""},
      {"number with a unit", kTextNumber, "45s", "is not a whole number; it reads as 45"},
      {"text that fits", kShort, "abcde", ""},
      {"text too long", kShort, "abcdef", "is longer than 5 characters; only the first 5 are read"},
  };
  for (const auto& c : cases) EXPECT_EQ(SettingTextMistake(c.decl, c.text), c.mistake) << c.name;
}

// ---- Resolving text -----------------------------------------------------------------------

class SettingText : public ::testing::Test {
 protected:
  std::string Resolve(const SettingDecl& decl, unsigned index = 0, const std::string& connection = "LINK") {
    return ResolveSettingText(decl, fake_.Source(connection), index);
  }
  FakeSettings fake_;
};

TEST_F(SettingText, AbsentReadsTheDefaultAndEmptyReadsAsWritten) {
  EXPECT_EQ(Resolve(kYes), "Yes");
  fake_.Set(SettingsFile::kTollan, "tollan", "FLAG", "");
  EXPECT_EQ(Resolve(kYes), "");
  EXPECT_FALSE(ReadSetting(kYes, fake_.Source()).Yes());
}

TEST_F(SettingText, EmptyIsDefaultTakesAbsentAndEmptyAlike) {
  const SettingDecl keepAlive = NumberSetting(kOwn, "KeepAlive", "58", "n").EmptyIsDefault();
  EXPECT_EQ(Resolve(keepAlive), "58");
  fake_.Set(SettingsFile::kTollan, "LINK", "KeepAlive", "");
  EXPECT_EQ(Resolve(keepAlive), "58");
  fake_.Set(SettingsFile::kTollan, "LINK", "KeepAlive", "0");
  EXPECT_EQ(ReadSetting(keepAlive, fake_.Source("LINK")).number, 0);
}

// A fallback of a row without emptyIsDefault answers only for a value present but empty.
TEST_F(SettingText, FallbackOfAPresentEmptyValue) {
  static constexpr SettingDecl kBinary = HexByteSetting(kTollanSection, "BinaryDCS", "F5", "n").FallbackOnly();
  const SettingDecl push = HexByteSetting(kTollan, "PushDCS", "F5", "n").FallBackTo(&kBinary);
  fake_.Set(SettingsFile::kTollan, "TOLLAN", "BinaryDCS", "04");
  EXPECT_EQ(ReadSetting(push, fake_.Source()).number, 0xF5) << "absent: the default, not the fallback";
  fake_.Set(SettingsFile::kTollan, "TOLLAN", "PushDCS", "");
  EXPECT_EQ(ReadSetting(push, fake_.Source()).number, 0x04);
  fake_.Clear();
  fake_.Set(SettingsFile::kTollan, "TOLLAN", "PushDCS", "");
  EXPECT_EQ(ReadSetting(push, fake_.Source()).number, 0xF5) << "the fallback's own default";
}

// Day key here, then [TOLLAN], then the general key here, then [TOLLAN], then the default.
TEST_F(SettingText, ChainOfTollanAndFallback) {
  static constexpr SettingDecl kGeneral =
      NumberSetting(kConnectionSection, "QuietStart", "0", "n").OrTollan().FallbackOnly();
  const SettingDecl day =
      NumberSetting(kOwn, "QuietDay%uStart", "0", "n").Numbered(1, 7).OrTollan().FallBackTo(&kGeneral);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> sectionAndKeyValues;  // "SECTION/Key" -> value
    int64_t expected;
  };
  const Case cases[] = {
      {"nothing set", {}, 0},
      {"general of [TOLLAN]", {{"TOLLAN/QuietStart", "4"}}, 4},
      {"general here", {{"TOLLAN/QuietStart", "4"}, {"LINK/QuietStart", "3"}}, 3},
      {"day of [TOLLAN]", {{"LINK/QuietStart", "3"}, {"TOLLAN/QuietDay3Start", "2"}}, 2},
      {"day here", {{"TOLLAN/QuietDay3Start", "2"}, {"LINK/QuietDay3Start", "1"}}, 1},
      {"empty here goes on", {{"LINK/QuietDay3Start", ""}, {"TOLLAN/QuietDay3Start", "2"}}, 2},
      {"another day does not count", {{"LINK/QuietDay4Start", "9"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.Clear();
    for (const auto& [place, value] : c.sectionAndKeyValues) {
      const size_t slash = place.find('/');
      fake_.Set(SettingsFile::kTollan, place.substr(0, slash), place.substr(slash + 1), value);
    }
    EXPECT_EQ(ReadSetting(day, fake_.Source("LINK"), 3).number, c.expected);
  }
}

TEST_F(SettingText, WithoutAConnectionOnlyTollanAnswers) {
  const SettingDecl codes = TextSetting(kOwn, "RejectCodes", 500, "", "n").OrTollan();
  fake_.Set(SettingsFile::kTollan, "LINK", "RejectCodes", "45");
  fake_.Set(SettingsFile::kTollan, "TOLLAN", "RejectCodes", "46");
  EXPECT_EQ(ReadSetting(codes, fake_.Source("LINK")).text, "45");
  EXPECT_EQ(ReadSetting(codes, fake_.Source("")).text, "46");
}

TEST_F(SettingText, DefaultFromAnotherRowAndComputedDefault) {
  static constexpr SettingDecl kCache = YesNoSetting(kTollanSection, "UseCache", "Yes", "n");
  const SettingDecl onSubmit = YesNoSetting(kTollan, "UseCacheOnSubmit", "Yes", "n").DefaultFrom(&kCache);
  EXPECT_TRUE(ReadSetting(onSubmit, fake_.Source()).Yes());
  fake_.Set(SettingsFile::kTollan, "TOLLAN", "UseCache", "No");
  EXPECT_FALSE(ReadSetting(onSubmit, fake_.Source()).Yes());
  fake_.Set(SettingsFile::kTollan, "TOLLAN", "UseCacheOnSubmit", "Yes");
  EXPECT_TRUE(ReadSetting(onSubmit, fake_.Source()).Yes());

  const SettingDecl computed =
      YesNoSetting(kTollan, "Computed", "No", "n").AbsentDefault([]() -> const char* { return "Yes"; });
  EXPECT_TRUE(ReadSetting(computed, fake_.Source()).Yes());
  EXPECT_FALSE(DefaultSettingValue(computed).Yes()) << "a record's default never asks the machine";
  fake_.Set(SettingsFile::kTollan, "TOLLAN", "Computed", "");
  EXPECT_FALSE(ReadSetting(computed, fake_.Source()).Yes());
}

TEST_F(SettingText, FilesAndSectionsAreKeptApart) {
  const SettingDecl orlix = TextSetting(kOrlixSection, "HostName", 500, "", "n");
  fake_.Set(SettingsFile::kTollan, "ORLIX", "HostName", "wrong file");
  fake_.Set(SettingsFile::kOrlix, "TOLLAN", "HostName", "wrong section");
  EXPECT_EQ(ReadSetting(orlix, fake_.Source()).text, "");
  fake_.Set(SettingsFile::kOrlix, "orlix", "HOSTNAME", "relay");
  EXPECT_EQ(ReadSetting(orlix, fake_.Source()).text, "relay");
  // No read call for a file: every default.
  SettingsSource none;
  EXPECT_EQ(ReadSetting(kBounded, none).number, 10);
  EXPECT_TRUE(ReadSettingSection(SectionSetting("SMPPOptions", "n"), none).empty());
}

// A section of ORLIX.INI is read key by key from that file, never as TOLLAN.INI's section of
// the same name.
TEST_F(SettingText, SectionOfAnotherFileIsReadFromThatFile) {
  const SettingDecl notify = SectionSetting("IPNotify", "n", SettingsFile::kOrlix);
  EXPECT_EQ(setting_checks::DeclProblem(notify), nullptr);
  fake_.Set(SettingsFile::kTollan, "IPNotify", "+4477", "wrong file");
  EXPECT_EQ(ReadSectionKey(notify, fake_.Source(), "+4477", 250, "none"), "none");
  EXPECT_TRUE(ReadSettingSection(notify, fake_.Source()).empty());
  fake_.Set(SettingsFile::kOrlix, "ipnotify", "+4477", "10.0.0.1");
  EXPECT_EQ(ReadSectionKey(notify, fake_.Source(), "+4477", 250, "none"), "10.0.0.1");
  EXPECT_EQ(ReadSectionKey(notify, fake_.Source(), "+4477", 5, "none"), "10.0") << "cut to the size given";
  EXPECT_EQ(ReadSettingSection(notify, fake_.Source()),
            (std::vector<std::pair<std::string, std::string>>{{"+4477", "10.0.0.1"}}))
      << "read whole from its own file";
}

TEST_F(SettingText, SectionLines) {
  fake_.Set(SettingsFile::kTollan, "SMPPOptions", "Charge", "0x1403,cstring");
  fake_.Set(SettingsFile::kTollan, "SMPPOptions", "Zone", "0x1404");
  fake_.Set(SettingsFile::kTollan, "Other", "Charge", "no");
  const auto lines = ReadSettingSection(SectionSetting("SMPPOptions", "n"), fake_.Source());
  EXPECT_EQ(lines,
            (std::vector<std::pair<std::string, std::string>>{{"Charge", "0x1403,cstring"}, {"Zone", "0x1404"}}));
}

// ---- Checks -------------------------------------------------------------------------------

struct Record {
  bool flag;
  unsigned count;
  int limit;
  std::string name;
  unsigned short local;
  unsigned short remote;
};

TEST(SettingChecks, SoundRowsPass) {
  static constexpr SettingRow<Record> rows[] = {
      {YesNoSetting(kTollan, "Flag", "Yes", "n"), &Record::flag},
      {NumberSetting(kTollan, "Count", "3", "n").AtLeast(1), &Record::count},
      {LimitSetting(kTollan, "Limit", "n"), &Record::limit},
      {TextSetting(kOwn, "Name", 10, "abc", "n"), &Record::name},
      {PortPairSetting(kOwn, "Ports", "n"), &Record::local, &Record::remote},
      {TextSetting(kTollan, "Read%u", 10, "", "n").Numbered(1, 0).EachCall()},
      {SectionSetting("Options", "n")},
  };
  static_assert(FindUnsoundSettingRow(rows) < 0);
}

TEST(SettingChecks, UnsoundRowsAreFound) {
  struct Case {
    const char* name;
    SettingRow<Record> row;
  };
  const Case cases[] = {
      {"default not a number", {NumberSetting(kTollan, "Count", "ten", "n"), &Record::count}},
      {"default below the least", {NumberSetting(kTollan, "Count", "0", "n").AtLeast(1), &Record::count}},
      {"default not a yes/no word", {YesNoSetting(kTollan, "Flag", "True", "n"), &Record::flag}},
      {"default longer than the text", {TextSetting(kTollan, "Name", 3, "abc", "n"), &Record::name}},
      {"member of another type", {YesNoSetting(kTollan, "Flag", "No", "n"), &Record::count}},
      {"loaded row without a member", {YesNoSetting(kTollan, "Flag", "No", "n")}},
      {"each-call row with a member", {YesNoSetting(kTollan, "Flag", "No", "n").EachCall(), &Record::flag}},
      {"port pair with one member", {PortPairSetting(kOwn, "Ports", "n"), &Record::local}},
      {"no note", {YesNoSetting(kTollan, "Flag", "No", ""), &Record::flag}},
      {"bounds on a text", {TextSetting(kTollan, "Name", 10, "", "n").AtLeast(1), &Record::name}},
      {"[TOLLAN] fallback of a [TOLLAN] row", {NumberSetting(kTollan, "Count", "1", "n").OrTollan(), &Record::count}},
      {"numbered key without its number", {TextSetting(kTollan, "Read%u", 10, "", "n").EachCall()}},
      {"number without %u", {TextSetting(kTollan, "Read", 10, "", "n").Numbered(1, 0).EachCall()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(setting_checks::RowProblem(c.row), nullptr);
  }
  const SettingRow<Record> twice[] = {
      {YesNoSetting(kTollan, "Flag", "No", "n"), &Record::flag},
      {NumberSetting(kTollan, "FLAG", "1", "n"), &Record::count},
  };
  EXPECT_EQ(FindUnsoundSettingRow(twice), 1) << "one key declared twice";
}

// ---- Records ------------------------------------------------------------------------------

constexpr SettingRow<Record> kRecordRows[] = {
    {YesNoSetting(kTollan, "Flag", "Yes", "n"), &Record::flag},
    {NumberSetting(kTollan, "Count", "3", "n").AtStart(), &Record::count},
    {LimitSetting(kTollan, "Limit", "n"), &Record::limit},
    {TextSetting(kOwn, "Name", 10, "abc", "n"), &Record::name},
    {PortPairSetting(kOwn, "Ports", "n"), &Record::local, &Record::remote},
};

TEST(SettingRecords, DefaultsLoadsByUseAndCopies) {
  Record record{false, 99, 99, "x", 9, 9};
  ApplySettingDefaults<Record>(kRecordRows, &record);
  EXPECT_TRUE(record.flag);
  EXPECT_EQ(record.count, 3u);
  EXPECT_EQ(record.limit, -1);
  EXPECT_EQ(record.name, "abc");
  EXPECT_EQ(record.local, 0);
  EXPECT_EQ(record.remote, 0);

  FakeSettings fake;
  fake.SetIni(SettingsFile::kTollan,
              "[TOLLAN]\nFlag=No\nCount=8\nLimit=5\n[LINK]\nName=link name too long\nPorts=1:2\n");
  LoadSettingRows<Record>(kRecordRows, fake.Source("LINK"), &record);
  EXPECT_FALSE(record.flag);
  EXPECT_EQ(record.count, 3u) << "a start-only row waits for its own load";
  EXPECT_EQ(record.limit, 5);
  EXPECT_EQ(record.name, "link name");
  EXPECT_EQ(record.local, 1);
  EXPECT_EQ(record.remote, 2);
  LoadSettingRows<Record>(kRecordRows, fake.Source("LINK"), &record, SettingUse::kAtStart);
  EXPECT_EQ(record.count, 8u);

  Record reloaded{};
  ApplySettingDefaults<Record>(kRecordRows, &reloaded);
  CopySettingMembers<Record>(kRecordRows, record, &reloaded, SettingUse::kAtStart);
  EXPECT_EQ(reloaded.count, 8u);
  EXPECT_TRUE(reloaded.flag) << "only the rows of that use are copied";
}

// ---- Sample file --------------------------------------------------------------------------

TEST(SettingSample, CommentedKeysWithTheirDefaultsSectionBySection) {
  static constexpr SettingDecl kLong = TextSetting(
      kTollanSection, "Long", 500, "",
      "A note long enough to need a second line in the sample file, since no comment line there may be wider than "
      "the ninety-six characters the writer allows.");
  const SettingDecl decls[] = {
      YesNoSetting(kTollan, "Flag", "Yes", "Says yes."),
      NumberSetting(kOwn, "Timeout", "120", "Seconds.").AtLeast(1).AtMost(86400),
      kLong,
      TextSetting(kOrlixSection, "Elsewhere", 500, "", "Not in this file."),
      NumberSetting(kOwn, "Day%uStart", "0", "Hours.").Numbered(1, 7).OrTollan(),
      SectionSetting("Options", "Lines name=value."),
      TextSetting(SettingSection{SettingsFile::kTollan, "IPRestrictions"}, "Allowed%u", 150, "", "Clients.")
          .Numbered(1, 0)
          .EachCall(),
  };
  std::vector<const SettingDecl*> list;
  for (const SettingDecl& decl : decls) list.push_back(&decl);
  const std::string text = SampleSettingsText(SettingsFile::kTollan, list, "; header\n", "LINK - x:1");
  const std::string expected =
      "; header\n"
      "\n[TOLLAN]\n"
      "\n; Says yes.\n;Flag=Yes\n"
      "\n; A note long enough to need a second line in the sample file, since no comment line there may\n"
      "; be wider than the ninety-six characters the writer allows.\n;Long=\n"
      "\n[LINK - x:1]\n"
      "\n; Seconds. 0 reads as the default. Held at 86400 at most.\n;Timeout=120\n"
      "\n; Hours. Numbered from 1 to 7. Empty here: the same key under [TOLLAN].\n;Day1Start=0\n"
      "\n[Options]\n"
      "; Lines name=value. Read at each use.\n"
      "\n[IPRestrictions]\n"
      "\n; Clients. Numbered from 1 on. At most 149 characters. Read at each use.\n;Allowed1=\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(SampleSettingsText(SettingsFile::kOrlix, list, "", "LINK"),
            "\n[ORLIX]\n\n; Not in this file.\n;Elsewhere=\n");
}

}  // namespace
