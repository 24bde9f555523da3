// Every settings table of the program, row by row, through the tables' own loaders (a list of
// rows read where they are used, through each row's own rules): an absent key gives the
// default, garbage gives the default or is refused as the row says, the bounds hold, a value
// reaches its member, fallbacks answer where declared; the program's settings entry points
// read no key that no row declares and every row of a record is read by them; a key shared by
// two tables is one declaration; the sample files in docs/ are what the tables make, and read
// back as the defaults.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "foundation/settings/routes/connection_names.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "gateway/main/settings_tables.h"
#include "gateway/main/smsc_threads.h"
#include "gateway/smsc/http/http_settings.h"
#include "gateway/smsc/modem/modem_settings.h"
#include "gateway/smsc/smpp/session/smpp_settings.h"
#include "gateway/web/inbound/inbound_http_settings.h"
#include "gateway/web/listen/web_listener.h"
#include "platform/pondrel/connection_settings.h"
#include "tests/support/build_paths.h"
#include "tests/support/fake_settings.h"
#include "tests/support/test_support.h"

namespace {

const std::string kLink = "SMPP - 127.0.0.1:2775";  // also the sample file's example
constexpr unsigned kDay = 3;                        // the quiet-hour keys' number in a load

// What a record holds for a row, in one comparable form.
struct Held {
  // Signed and 64 bits wide, so that a member holding -1 and an unsigned one holding UINT_MAX stay
  // different when compared.
  int64_t number = 0;
  int64_t second = 0;
  std::string text;
  bool operator==(const Held&) const = default;
};

// gtest finds this operator through the argument's namespace and prints both sides of a failed
// comparison with it.
std::ostream& operator<<(std::ostream& out, const Held& held) {
  return out << "{" << held.number << ", " << held.second << ", \"" << held.text << "\"}";
}

Held FromValue(const SettingValue& value) { return Held{value.number, value.second, value.text}; }

// Reads the row's member out of the record through its member pointer: a string goes to text, any
// other type is cast into number, and a row without a member (std::monostate) leaves the result
// empty. WalkTable and the tests on defaults compare records through this.
template <typename Record>
Held HeldBy(const SettingRow<Record>& row, const Record& record) {
  Held held;
  std::visit(
      [&](auto member) {
        using Member = decltype(member);
        if constexpr (std::is_same_v<Member, std::string Record::*>) {
          held.text = record.*member;
        } else if constexpr (!std::is_same_v<Member, std::monostate>) {
          held.number = static_cast<int64_t>(record.*member);
        }
      },
      row.member);
  // A row that fills two members, as a pair like "1234:5678" needs, has the second one behind its
  // own pointer; left out, a wrong second half would go unnoticed.
  if (row.remote != nullptr) held.second = record.*(row.remote);
  return held;
}

Held Default(const SettingDecl& decl) {
  // absentDefault is a function that supplies the text for a missing key, and that text goes
  // through the row's own parsing like a written one. With emptyIsDefault set, the row's fixed
  // default is expected instead.
  if (decl.absentDefault != nullptr && !decl.emptyIsDefault)
    return FromValue(ParseSettingText(decl, decl.absentDefault()));
  return FromValue(DefaultSettingValue(decl));
}

Held Number(int64_t number, int64_t second = 0) { return Held{number, second, ""}; }
// The row's filter is applied to the expected text too, as the loaded text has passed through it.
// Cutting to the row's size is not done here; the caller passes text that already fits.
Held Text(const SettingDecl& decl, const std::string& text) {
  return Held{0, 0, decl.filter != nullptr ? decl.filter(text) : text};
}

// A value of the row's kind that is not its default, as text and as held.
std::pair<std::string, Held> OtherValue(const SettingDecl& decl) {
  const Held fallbackDefault = Default(decl);
  switch (decl.kind) {
    case SettingKind::kYesNo:
      return fallbackDefault.number != 0 ? std::pair{std::string("No"), Number(0)}
                                         : std::pair{std::string("Yes"), Number(1)};
    case SettingKind::kNumber: {
      // One above the default, lifted to the minimum if need be, and back to the minimum when that
      // passes the maximum. With a range of 1 to 5 and a default of 5, 6 is too large and the
      // probe uses 1.
      unsigned value = std::max(decl.minimum, static_cast<unsigned>(fallbackDefault.number) + 1);
      if (value > decl.maximum) value = decl.minimum;
      return {std::to_string(value), Number(value)};
    }
    case SettingKind::kLimit:
      return {"7", Number(7)};
    case SettingKind::kHexByte:
      return fallbackDefault.number == 0x7E ? std::pair{std::string("7d"), Number(0x7D)}
                                            : std::pair{std::string("7e"), Number(0x7E)};
    case SettingKind::kByte:
      return {"7", Number(7)};
    case SettingKind::kPortPair:
      return {"1234:5678", Number(1234, 5678)};
    case SettingKind::kChoice:
      // Takes the first word whose value differs from the default. A row whose words all stand for
      // the default finds none and ends in the failure below.
      for (const SettingChoice& choice : decl.choices) {
        if (choice.value != fallbackDefault.number) return {choice.word, Number(choice.value)};
      }
      break;
    case SettingKind::kText:
      return {"Some value", Text(decl, "Some value")};
    case SettingKind::kSection:
      break;
  }
  // Reached by a section row or a choice row without a second value. ADD_FAILURE marks the test as
  // failed but lets it run on, hence the empty pair returned.
  ADD_FAILURE() << decl.key << " has no other value";
  return {"", Held{}};
}

// What "?garbage!" reads as, as the row says.
Held Garbage(const SettingDecl& decl) {
  switch (decl.kind) {
    // Garbage means No even for a row whose default is Yes.
    case SettingKind::kYesNo:
      return Number(0);
    case SettingKind::kNumber:
      // Text without digits counts as 0. That 0 stands unless the row asks for its default on such
      // text, or has a minimum above 0, in which case 0 is too small and gives the default like
      // any number below the least.
      return decl.notANumberIsDefault || decl.minimum > 0 ? FromValue(DefaultSettingValue(decl)) : Number(0);
    case SettingKind::kLimit:
    case SettingKind::kByte:
      return Number(-1);
    case SettingKind::kHexByte:
    case SettingKind::kChoice:
      return FromValue(DefaultSettingValue(decl));
    case SettingKind::kPortPair:
      return Number(0, 0);
    case SettingKind::kText:
      return Text(decl, "?garbage!");
    case SettingKind::kSection:
      break;
  }
  return Held{};
}

// What a value present but empty reads as (nothing else set).
Held Empty(const SettingDecl& decl) {
  // The order matters: emptyIsDefault wins over a fallback. Otherwise an empty value passes on to
  // the fallback row, which is not set either, so that row's default text is read, but by the
  // rules of the row under test. Without a fallback the empty text itself is parsed.
  if (decl.emptyIsDefault) return FromValue(DefaultSettingValue(decl));
  if (decl.fallback != nullptr) return FromValue(ParseSettingText(decl, decl.fallback->defaultText));
  return FromValue(ParseSettingText(decl, ""));
}

// The section a row is written to in the fake files.
std::string SectionName(const SettingDecl& decl) { return decl.section.name != nullptr ? decl.section.name : kLink; }

// One probe: the keys written (declaration, text) and what the row must then hold.
struct Probe {
  std::string name;
  std::vector<std::pair<const SettingDecl*, std::string>> writes;
  // Kept apart from writes because the row is declared for another section: here its key is
  // written under [TOLLAN] by name.
  std::vector<std::pair<std::string, std::string>> tollanWrites;  // [TOLLAN] key, value
  Held expected;
};

// Builds the probes of a row: four that suit any kind, then the bounds of its kind, then the
// places it may take a value from when its own key gives none. The index spells the key for the
// [TOLLAN] writes only; Write numbers the other keys.
std::vector<Probe> ProbesOf(const SettingDecl& decl, unsigned index) {
  std::vector<Probe> probes;
  probes.push_back({"absent", {}, {}, Default(decl)});
  probes.push_back({"garbage", {{&decl, "?garbage!"}}, {}, Garbage(decl)});
  probes.push_back({"empty", {{&decl, ""}}, {}, Empty(decl)});
  const auto [text, held] = OtherValue(decl);
  probes.push_back({"other value " + text, {{&decl, text}}, {}, held});
  switch (decl.kind) {
    case SettingKind::kNumber:
      // The two bounds behave differently: a number below the minimum gives the default, while one
      // above the maximum is cut to the maximum. For a row from 5 to 10 with default 8, "4" reads
      // as 8, "5" as 5 and "11" as 10.
      if (decl.minimum > 0) {
        probes.push_back(
            {"below the least", {{&decl, std::to_string(decl.minimum - 1)}}, {}, FromValue(DefaultSettingValue(decl))});
        probes.push_back({"the least", {{&decl, std::to_string(decl.minimum)}}, {}, Number(decl.minimum)});
      }
      // A maximum of UINT_MAX has no larger unsigned value to probe. For the others the sum is
      // made in 64 bits, so adding 1 cannot wrap.
      if (decl.maximum != UINT_MAX) {
        probes.push_back(
            {"above the most", {{&decl, std::to_string(uint64_t{decl.maximum} + 1)}}, {}, Number(decl.maximum)});
      }
      // A port past 65535 is not cut to the nearest valid one but gives the default, so these rows
      // leave before the probe that expects cutting.
      if (decl.port) {
        probes.push_back({"no such port", {{&decl, "65536"}}, {}, FromValue(DefaultSettingValue(decl))});
        probes.push_back({"huge", {{&decl, "99999999999999999999"}}, {}, FromValue(DefaultSettingValue(decl))});
        break;
      }
      // Twenty nines do not fit in 64 bits either, so this shows that reading stops at the top
      // instead of wrapping: the result is UINT_MAX, or the row's maximum if that is lower.
      probes.push_back(
          {"huge", {{&decl, "99999999999999999999"}}, {}, Number(std::min<uint64_t>(UINT_MAX, decl.maximum))});
      break;
    case SettingKind::kLimit:
      // 3000000000 fits an unsigned int but not an int; it must be held at INT_MAX, 2147483647,
      // and not turn negative.
      probes.push_back({"huge", {{&decl, "3000000000"}}, {}, Number(INT_MAX)});
      break;
    case SettingKind::kByte:
      // 256 is one past the largest byte and reads as -1, the same as garbage, rather than
      // wrapping to 0.
      probes.push_back({"too large", {{&decl, "256"}}, {}, Number(-1)});
      break;
    case SettingKind::kPortPair:
      // The halves are judged one by one: 65536 is no port and becomes 0, while the valid 65535
      // beside it is kept.
      probes.push_back({"no such port", {{&decl, "65536:65535"}}, {}, Number(0, 65535)});
      break;
    case SettingKind::kText:
      // The size counts one place more than the text may fill: with a size of 16, 26 letters are
      // written and 15 are kept.
      probes.push_back({"longer than kept",
                        {{&decl, std::string(decl.size + 10, 'a')}},
                        {},
                        Text(decl, std::string(decl.size - 1, 'a'))});
      break;
    default:
      break;
  }
  // Two probes fix the order of the places: [TOLLAN] answers when the row's own section is silent,
  // and the own section wins when both are set. The garbage under [TOLLAN] would show in the
  // result if it were read first.
  if (decl.orTollan) {
    probes.push_back({"from [TOLLAN]", {}, {{SettingKey(decl, index), text}}, held});
    probes.push_back({"here before [TOLLAN]", {{&decl, text}}, {{SettingKey(decl, index), "?garbage!"}}, held});
  }
  if (decl.fallback != nullptr) {
    const auto [fallbackText, fallbackHeld] = OtherValue(*decl.fallback);
    // The fallback's text is parsed by the rules of this row, not by those of the fallback row, so
    // the value OtherValue gave for the fallback is not what is expected.
    const Held expected = FromValue(ParseSettingText(decl, fallbackText));
    std::vector<std::pair<const SettingDecl*, std::string>> writes = {{decl.fallback, fallbackText}};
    // Without emptyIsDefault a missing key keeps its own default, and only a key that is present
    // but empty turns to the fallback, so the empty key is added for the next probe. With
    // emptyIsDefault the missing key itself falls back, and the fallback alone is written.
    if (!decl.emptyIsDefault) {
      probes.push_back({"absent does not fall back", writes, {}, Default(decl)});
      writes.push_back({&decl, ""});
    }
    probes.push_back({"from the fallback", writes, {}, expected});
  }
  // Here the default is another row's value: that row is set, this key stays absent, and the
  // borrowed text is read by this row's rules.
  if (decl.defaultFrom != nullptr) {
    const auto [fromText, fromHeld] = OtherValue(*decl.defaultFrom);
    probes.push_back(
        {"default from its row", {{decl.defaultFrom, fromText}}, {}, FromValue(ParseSettingText(decl, fromText))});
  }
  return probes;
}

void Write(FakeSettings& fake, const Probe& probe, unsigned index) {
  // Starts from nothing, so that a key of the previous probe cannot answer for this one.
  fake.Clear();
  for (const auto& [decl, text] : probe.writes) {
    // A firstIndex of 0 marks a key without a number. A numbered key takes the index given, or its
    // first number when that is 0: with a firstIndex of 1, index 3 writes number 3 and index 0
    // writes number 1.
    fake.Set(decl->section.file, SectionName(*decl),
             SettingKey(*decl, index != 0 && decl->firstIndex != 0 ? index : decl->firstIndex), text);
  }
  for (const auto& [key, text] : probe.tollanWrites) fake.Set(SettingsFile::kTollan, "TOLLAN", key, text);
}

// A row of a record's table: loaded by the entry points below, and walked through its loader.
bool IsRecordRow(const SettingDecl& decl) {
  auto in = [&decl](auto rows) {
    for (const auto& row : rows) {
      // Compares addresses, not keys: a list table's own declaration of a key that a record also
      // has is a different object, so it is still walked by its own rules.
      if (&row.decl == &decl) return true;
    }
    return false;
  };
  return in(GatewayOptionRows()) || in(SmppSettingsRows()) || in(pondrel::ConnectionSettings::Rows()) ||
         in(ModemSettingsRows());
}

class SettingsTables : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UseDataFolder(dir_)); }
  void TearDown() override {
    // The settings source and the published options belong to the process. Left in place, the
    // source could point to an object of a finished test and the next test would see this one's
    // options.
    SetGatewaySettingsSourceForTest(nullptr);
    PublishGatewayOptions(nullptr);
  }

  // Every probe of one row; read gives what the row holds from a source.
  void WalkRow(const char* table, const SettingDecl& decl, unsigned index,
               const std::function<Held(const SettingsSource&, unsigned)>& read) {
    if (decl.kind == SettingKind::kSection) return;
    // The number has to be the same for building the probe, writing the key and reading it, so it
    // is settled once here; 0 stands for a key without a number.
    const unsigned number = decl.firstIndex != 0 ? (index != 0 ? index : decl.firstIndex) : 0;
    for (const Probe& probe : ProbesOf(decl, number)) {
      SCOPED_TRACE(std::string(table) + " " + SettingKey(decl, number) + ": " + probe.name);
      Write(fake_, probe, number);
      EXPECT_EQ(read(fake_.Source(kLink), number), probe.expected);
    }
  }

  // Every row of a table through its loader (rows with a member of that use), or read
  // where it is used (the others).
  template <typename Record>
  void WalkTable(const char* table, std::span<const SettingRow<Record>> rows, unsigned index,
                 const std::function<Record(const SettingsSource&)>& load,
                 const std::function<Record(const SettingsSource&)>& loadAtStart) {
    for (const SettingRow<Record>& row : rows) {
      const SettingDecl& decl = row.decl;
      WalkRow(table, decl, index, [&](const SettingsSource& source, unsigned number) {
        if (decl.use == SettingUse::kLoaded) return HeldBy(row, load(source));
        // A table that passes nullptr for loadAtStart must have no rows of this use: calling an
        // empty std::function throws, and the test fails.
        if (decl.use == SettingUse::kAtStart) return HeldBy(row, loadAtStart(source));
        return FromValue(ReadSetting(decl, source, number));
      });
    }
  }

  TempDir dir_;
  FakeSettings fake_;
};

TEST_F(SettingsTables, EveryRowThroughItsLoader) {
  WalkTable<GatewayOptions>(
      "gateway options", GatewayOptionRows(), 0,
      [](const SettingsSource& source) { return ReadGatewayOptions(source); },
      [](const SettingsSource& source) {
        // LoadStartupOnlyOptions takes no source and returns no record: it reads from the
        // installed one, and its result is picked up from the published snapshot. The source lives
        // only for this probe, so it is taken out again at once.
        SetGatewaySettingsSourceForTest(&source);
        LoadStartupOnlyOptions();
        SetGatewaySettingsSourceForTest(nullptr);
        return *GatewayOptionsSnapshot();
      });
  // kDay goes to WalkTable, which writes the numbered keys, and to the loader, which reads them.
  // Were the two different, the probes would set a key the loader does not ask for.
  WalkTable<SmppSettings>(
      "SMPP connection", SmppSettingsRows(), kDay,
      [](const SettingsSource& source) { return ReadSmppSettings(source, kDay); }, nullptr);
  WalkTable<pondrel::ConnectionSettings>(
      "SMPP engine", pondrel::ConnectionSettings::Rows(), 0,
      [](const SettingsSource& source) { return pondrel::ReadConnectionSettings(source); }, nullptr);
  WalkTable<ModemSettings>(
      "modem connection", ModemSettingsRows(), kDay,
      [](const SettingsSource& source) { return ReadModemSettings(source, kLink, kDay); }, nullptr);
}

// The rows of the tables read where they are used (no record): each through its own rules.
TEST_F(SettingsTables, EveryListedRowByItsOwnRules) {
  for (const SettingsTable& table : AllSettingsTables()) {
    for (const SettingDecl* decl : table.decls) {
      // The records' rows were walked through their loaders in the test above, and a section row
      // has no single value to compare. A numbered key is probed at its first number only.
      if (decl->kind == SettingKind::kSection || IsRecordRow(*decl)) continue;
      for (const Probe& probe : ProbesOf(*decl, decl->firstIndex)) {
        SCOPED_TRACE(std::string(table.name) + " " + SettingKey(*decl, decl->firstIndex) + ": " + probe.name);
        Write(fake_, probe, decl->firstIndex);
        EXPECT_EQ(FromValue(ReadSetting(*decl, fake_.Source(kLink), decl->firstIndex)), probe.expected);
      }
    }
  }
}

// A new record holds what an absent key gives.
TEST_F(SettingsTables, NewRecordsHoldTheDefaults) {
  const GatewayOptions options;
  for (const auto& row : GatewayOptionRows()) {
    SCOPED_TRACE(row.decl.key);
    // The first alternative of the member is the empty one: such a row is read where it is used
    // and the record holds nothing for it.
    if (row.member.index() == 0) continue;
    EXPECT_EQ(HeldBy(row, options), FromValue(DefaultSettingValue(row.decl)));
  }
  const SmppSettings smpp;
  for (const auto& row : SmppSettingsRows()) {
    SCOPED_TRACE(row.decl.key);
    if (row.member.index() == 0) continue;
    EXPECT_EQ(HeldBy(row, smpp), FromValue(DefaultSettingValue(row.decl)));
  }
  const pondrel::ConnectionSettings engine;
  for (const auto& row : pondrel::ConnectionSettings::Rows()) {
    SCOPED_TRACE(row.decl.key);
    if (row.member.index() == 0) continue;
    EXPECT_EQ(HeldBy(row, engine), FromValue(DefaultSettingValue(row.decl)));
  }
  const ModemSettings modem;
  for (const auto& row : ModemSettingsRows()) {
    SCOPED_TRACE(row.decl.key);
    if (row.member.index() == 0) continue;
    EXPECT_EQ(HeldBy(row, modem), FromValue(DefaultSettingValue(row.decl)));
  }
}

// ---- Only declared keys are read, and every declared key is read ----------------------------

bool KeyMatches(const SettingDecl& decl, const std::string& key) {
  // A key without "%u" must match whole, ignoring case. With it, the text before and after must
  // match and the rest must be a number in the row's range. For a pattern "Day%uEnd" numbered 1 to
  // 7, "day3end" leaves "3" and matches, while "Day8End" is out of range.
  const std::string pattern = decl.key;
  const size_t mark = pattern.find("%u");
  if (mark == std::string::npos) return strcasecmp(pattern.c_str(), key.c_str()) == 0;
  const std::string before = pattern.substr(0, mark);
  const std::string after = pattern.substr(mark + 2);
  // Demands at least one character between the two parts; otherwise the digits would be empty, and
  // std::stoul throws on empty text.
  if (key.size() <= before.size() + after.size()) return false;
  if (strncasecmp(key.c_str(), before.c_str(), before.size()) != 0) return false;
  if (strcasecmp(key.c_str() + key.size() - after.size(), after.c_str()) != 0) return false;
  const std::string digits = key.substr(before.size(), key.size() - before.size() - after.size());
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long number = std::stoul(digits);
  // A lastIndex of 0 means that the numbers have no upper end.
  return number >= decl.firstIndex && (decl.lastIndex == 0 || number <= decl.lastIndex);
}

bool Declares(const SettingDecl& decl, const FakeSettings::Read& read, const std::string& connection) {
  if (decl.section.file != read.file) return false;
  // A section with a fixed name is compared ignoring case. A row without one belongs to the
  // connection, whose encoded name must match exactly.
  const bool ownSection = decl.section.name != nullptr ? strcasecmp(decl.section.name, read.section.c_str()) == 0
                                                       : read.section == connection;
  const bool tollanFallback = decl.orTollan && strcasecmp(read.section.c_str(), "TOLLAN") == 0;
  if (!ownSection && !tollanFallback) return false;
  if (decl.kind == SettingKind::kSection) return true;  // the whole section, or one of its data keys
  return !read.key.empty() && KeyMatches(decl, read.key);
}

TEST_F(SettingsTables, EntryPointsReadOnlyDeclaredKeysAndEveryDeclaredKeyIsRead) {
  // A value present but empty takes each chain to its end.
  fake_.Set(SettingsFile::kTollan, "TOLLAN", "PushDCS", "");
  const SettingsSource files = fake_.Source();
  SetGatewaySettingsSourceForTest(&files);
  // The entry points are given the plain name but ask for the section under its encoded form, so
  // the recorded reads are matched against that.
  const std::string connection = EncodeConnectionName(kLink);

  // What these calls return does not matter here; the fake source records the keys they ask for,
  // and the two loops below judge that record. An entry point that is new to the program has to be
  // added to this list to be covered.
  LoadGatewaySettings();
  LoadStartupOnlyOptions();
  LoadAllowedList();
  LoadBlockedList();
  GetLocalSystemPassword();
  SmppSettings settings;
  LoadSmppSet(1, kLink.c_str(), &settings);
  CheckReloadSmppSet(1, kLink.c_str(), &settings);
  IsSMPPRejectError(kLink.c_str(), 0x45);
  IsSMPPQFullError(kLink.c_str(), 0x45);
  GetAsyncCallbackThreads();
  IsSmppSubmitAsyncHelperThreadOn();
  IsDebugAsyncSMPPOn();
  HttpSettings http;
  LoadHttpSet(1, kLink.c_str(), &http);
  CheckReloadHttpSet(1, kLink.c_str(), &http);
  CheckParseFailure(kLink.c_str(), "HTTP/1.1 200 OK\r\n\r\nx");
  CheckParseSuccess(kLink.c_str(), "HTTP/1.1 200 OK\r\n\r\nx");
  ModemAppCheckIntervalSeconds();
  ModemSettings modem;
  LoadModemSet(1, kLink.c_str(), &modem);
  CheckReloadModemSet(1, kLink.c_str(), &modem);
  ModemDevicePath(kLink);
  // These two take a source instead of a connection name, so the encoded name is passed by hand
  // for their reads to count as the connection's.
  pondrel::ReadConnectionSettings(fake_.Source(connection));
  ReadSettingSection(pondrel::kSmppOptionsSetting, fake_.Source(connection));
  ReadSeatCount(kLink.c_str());
  ReadWebPortSetting();
  ReadSSLWebPortSetting();
  ReadDevicePortSetting();
  IsDeviceModemConfigured();
  ReadInboundConnectionSettings(kLink);
  SetGatewaySettingsSourceForTest(nullptr);
  // A process-wide request flag, lowered so that a later test does not start with it raised.
  g_Gateway.routeResetRequested = false;

  const std::vector<const SettingDecl*> declared = AllSettingDecls();
  const std::vector<FakeSettings::Read> asked = fake_.Asked();
  // First direction: each key that was asked for needs some row that declares it. The loop after
  // it goes the other way, from the rows to the reads.
  for (const FakeSettings::Read& read : asked) {
    bool found = false;
    for (const SettingDecl* decl : declared) found = found || Declares(*decl, read, connection);
    EXPECT_TRUE(found) << SettingsFileName(read.file) << " [" << read.section << "] " << read.key
                       << " is read but no table declares it";
  }
  // A row of a list is declared beside its one reader and read through it where it is used;
  // the rows of the records must each be read by one of the loaders above.
  for (const SettingDecl* decl : declared) {
    if (!IsRecordRow(*decl)) continue;
    bool read = false;
    for (const FakeSettings::Read& each : asked) read = read || Declares(*decl, each, connection);
    EXPECT_TRUE(read) << SettingsFileName(decl->section.file) << " " << SettingKey(*decl, decl->firstIndex)
                      << " is declared but nothing reads it";
  }
}

// ---- One declaration per key ------------------------------------------------------------

bool SameDeclaration(const SettingDecl& a, const SettingDecl& b) {
  auto same = [](const char* x, const char* y) {
    // A missing text equals only another missing one; it is not the same as an empty text, and
    // std::string must not be built from a null pointer.
    return (x == nullptr || y == nullptr) ? x == y : std::string(x) == y;
  };
  // The texts are compared by content, but fallback, defaultFrom, the functions and the choice
  // list by address: two tables have to share those objects, and equal copies count as different.
  // A field added to SettingDecl must be added here too, or a difference in it goes unseen.
  return a.section.file == b.section.file && same(a.section.name, b.section.name) && same(a.key, b.key) &&
         a.kind == b.kind && same(a.defaultText, b.defaultText) && same(a.note, b.note) && a.use == b.use &&
         a.size == b.size && a.minimum == b.minimum && a.maximum == b.maximum &&
         a.notANumberIsDefault == b.notANumberIsDefault && a.emptyIsDefault == b.emptyIsDefault &&
         a.orTollan == b.orTollan && a.fallback == b.fallback && a.defaultFrom == b.defaultFrom &&
         a.absentDefault == b.absentDefault && a.filter == b.filter && a.choices.data() == b.choices.data() &&
         a.firstIndex == b.firstIndex && a.lastIndex == b.lastIndex && a.scrambled == b.scrambled &&
         a.numberWhenSet == b.numberWhenSet && a.port == b.port;
}

TEST_F(SettingsTables, AKeyOfTwoTablesIsOneDeclaration) {
  const std::vector<SettingsTable> tables = AllSettingsTables();
  std::vector<std::pair<const char*, const SettingDecl*>> all;
  for (const SettingsTable& table : tables) {
    for (const SettingDecl* decl : table.decls) {
      EXPECT_EQ(setting_checks::DeclProblem(*decl), nullptr) << table.name << " " << SettingKey(*decl);
      all.push_back({table.name, decl});
    }
  }
  size_t shared = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    // Starting below i takes each pair once and keeps a row from being compared with itself.
    for (size_t j = 0; j < i; ++j) {
      if (all[i].second->kind == SettingKind::kSection || !setting_checks::SamePlace(*all[i].second, *all[j].second))
        continue;
      ++shared;
      // The std::string on the left makes this a comparison of the names' text and not of two
      // pointers.
      EXPECT_NE(std::string(all[i].first), all[j].first) << "declared twice in one table: " << all[i].second->key;
      EXPECT_TRUE(SameDeclaration(*all[i].second, *all[j].second))
          << all[i].second->key << " is declared differently by " << all[j].first << " and " << all[i].first;
    }
  }
  // Without a single shared key the comparison above would pass having checked nothing.
  EXPECT_GT(shared, 0u) << "the engine's keys are rows of the connection table too";
}

// ---- The sample files ---------------------------------------------------------------------

// The first line where two texts differ (1-based), 0 when they are equal.
size_t FirstDifferentLine(const std::string& a, const std::string& b, std::string* lineA, std::string* lineB) {
  size_t line = 1;
  size_t at = 0;
  while (at < a.size() || at < b.size()) {
    // Without a further newline find gives npos, which min turns into the end of the text, so a
    // last line without one is handled as well.
    const size_t endA = std::min(a.find('\n', at), a.size());
    const size_t endB = std::min(b.find('\n', at), b.size());
    *lineA = at < a.size() ? a.substr(at, endA - at) : "(end)";
    *lineB = at < b.size() ? b.substr(at, endB - at) : "(end)";
    if (*lineA != *lineB || endA != endB) return line;
    at = endA + 1;
    ++line;
  }
  return 0;
}

TEST_F(SettingsTables, DocsHoldTheSampleFilesTheTablesMake) {
  // The files in docs/ are output of the tables, so a changed row, default or note that shows in a
  // sample calls for writing the sample again with the command in the message.
  for (SettingsFile file : {SettingsFile::kTollan, SettingsFile::kOrlix, SettingsFile::kSharedVolume}) {
    const std::string name = SettingsFileName(file);
    std::string committed;
    std::string made;
    const size_t line =
        FirstDifferentLine(ReadTextFile(SourceDir() + "/docs/" + name), SampleSettingsFile(file), &committed, &made);
    EXPECT_EQ(line, 0u) << "docs/" << name << " differs from the settings tables at line " << line
                        << ":\n  docs:   " << committed << "\n  tables: " << made
                        << "\nWrite it again with: build/bin/tollans --sample-settings " << name << " > docs/" << name;
  }
}

// Every key of the samples set as shown reads as the record's default.
TEST_F(SettingsTables, SampleValuesAreTheDefaults) {
  for (SettingsFile file : {SettingsFile::kTollan, SettingsFile::kOrlix, SettingsFile::kSharedVolume}) {
    std::string uncommented;
    const std::string sample = SampleSettingsFile(file);
    size_t start = 0;
    size_t keys = 0;
    while (start < sample.size()) {
      const size_t end = sample.find('\n', start);
      std::string line = sample.substr(start, end - start);
      start = end + 1;
      // A semicolon directly followed by a key is a setting shown commented out, and loses the
      // semicolon; one followed by a blank is prose and stays a comment. So ";Name=5" becomes
      // "Name=5", while "; Name=5 means five" is left alone.
      if (line.size() > 1 && line[0] == ';' && line[1] != ' ' && line.find('=') != std::string::npos) {
        line.erase(0, 1);
        ++keys;
      }
      uncommented += line + "\n";
    }
    // A sample in which no key was recognised would leave everything absent, and the comparisons
    // below would pass without testing a value.
    EXPECT_GT(keys, 0u);
    fake_.SetIni(file, uncommented);
  }
  // The files are all in place before the first read, since a row may take its value from another
  // file's section. The connection's rows are found because the sample uses kLink as its example
  // section.
  const SettingsSource source = fake_.Source(kLink);
  const GatewayOptions defaults;
  const GatewayOptions loaded = ReadGatewayOptions(source);
  for (const auto& row : GatewayOptionRows()) {
    SCOPED_TRACE(row.decl.key);
    // Rows without a member need no skipping here: HeldBy gives an empty result for both records,
    // and these are equal.
    EXPECT_EQ(HeldBy(row, loaded), HeldBy(row, defaults));
  }
  const SmppSettings smppDefaults;
  const SmppSettings smpp = ReadSmppSettings(source, kDay);
  for (const auto& row : SmppSettingsRows()) {
    SCOPED_TRACE(row.decl.key);
    EXPECT_EQ(HeldBy(row, smpp), HeldBy(row, smppDefaults));
  }
  const ModemSettings modemDefaults;
  const ModemSettings modem = ReadModemSettings(source, kLink, kDay);
  for (const auto& row : ModemSettingsRows()) {
    SCOPED_TRACE(row.decl.key);
    EXPECT_EQ(HeldBy(row, modem), HeldBy(row, modemDefaults));
  }
  const pondrel::ConnectionSettings engineDefaults;
  const pondrel::ConnectionSettings engine = pondrel::ReadConnectionSettings(source);
  for (const auto& row : pondrel::ConnectionSettings::Rows()) {
    SCOPED_TRACE(row.decl.key);
    EXPECT_EQ(HeldBy(row, engine), HeldBy(row, engineDefaults));
  }
}

}  // namespace
