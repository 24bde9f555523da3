// Settings declared once, as rows of a table: where a setting lives (file, section, key), how
// its text is read (kind, bounds, what an empty value means, where it falls back to), its
// default and the member of a record it fills. A record's loader, its defaults, the sample
// settings files and the tests all come from its table; nothing else names a key.
//
// Subtle: a default is written once, as the text a settings file would hold, and the typed
// default is that text read by the row's own rules. So an absent key, a default-constructed
// record and the sample file can never disagree, and a table whose default text its own row
// would not read back cleanly does not compile (CheckSettingRows).
#pragma once

#include <climits>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// ---- Where a setting lives ----------------------------------------------------------------

enum class SettingsFile : uint8_t { kTollan, kOrlix, kSharedVolume };
constexpr int kSettingsFileCount = 3;
// "TOLLAN.INI", "ORLIX.INI", "SHAREDVOLUME.INI".
const char* SettingsFileName(SettingsFile file);

struct SettingSection {
  SettingsFile file = SettingsFile::kTollan;
  const char* name = nullptr;  // null: a connection's own section, named by the source
};

inline constexpr SettingSection kTollanSection{SettingsFile::kTollan, "TOLLAN"};
inline constexpr SettingSection kOrlixSection{SettingsFile::kOrlix, "ORLIX"};
inline constexpr SettingSection kSharedVolumeSection{SettingsFile::kSharedVolume, "SharedVolume"};
inline constexpr SettingSection kConnectionSection{SettingsFile::kTollan, nullptr};

// ---- How its text is read -----------------------------------------------------------------

enum class SettingKind : uint8_t {
  kYesNo,     // bool: text starting with Y, y or 1, or "True" or "On" (any case); else No
  kNumber,    // unsigned: the leading decimal digits (after blanks), held at the largest value
  kLimit,     // int: a number where 0 means "no limit" (-1); held at INT_MAX
  kHexByte,   // unsigned char: one or two leading hexadecimal digits, else the default
  kByte,      // int: a whole decimal number 0..255; anything else is refused (-1, not set)
  kPortPair,  // "local:remote", each 0..65535 (another value is 0, none): two members
  kChoice,    // int: one of the row's words (any case); another text reads as the default
  kText,      // std::string, cut to size - 1 bytes, then the row's filter if it has one
  kSection,   // a whole section of name=value lines (no key)
};

// Who reads a setting, and when.
enum class SettingUse : uint8_t {
  kLoaded,    // every load of its record fills its member
  kAtStart,   // read once at start-up into its member; reloads keep that value
  kEachCall,  // read where it is used, at each use, through its row (no member)
  kFallback,  // read only in place of another row (no member)
};

struct SettingChoice {
  const char* word;
  int value;
};

// Longest value kept is one less (the settings files' usual buffer).
constexpr unsigned kSettingTextSize = 500;

// One setting's declaration. Build it with the *Setting functions below and the modifiers.
struct SettingDecl {
 private:
  // Ahead of the modifiers that call it: clang 14 cannot evaluate a constant that calls a
  // member template defined further down the class.
  template <typename Field, typename Value>
  constexpr SettingDecl With(Field SettingDecl::*field, Value value) const {
    SettingDecl copy = *this;
    copy.*field = value;
    return copy;
  }

 public:
  SettingSection section;
  const char* key = nullptr;  // "%u" stands for the number of a numbered key (Modem%u)
  SettingKind kind = SettingKind::kText;
  const char* defaultText = "";  // what an absent key reads as
  const char* note = "";         // one sentence for the sample settings file
  SettingUse use = SettingUse::kLoaded;
  unsigned size = kSettingTextSize;
  unsigned minimum = 0;         // kNumber: a smaller value reads as the default
  unsigned maximum = UINT_MAX;  // kNumber: a larger value is held at this one
  bool notANumberIsDefault = false;  // kNumber: text without a leading digit reads as the
                                     // default instead of as 0
  // An empty value, and an absent key, go on to [TOLLAN] (orTollan), then to the fallback,
  // and then read as the default. Without it an absent key reads as the default and only
  // an empty value present in the file goes on to the fallback.
  bool emptyIsDefault = false;
  bool orTollan = false;  // connection rows: the same key under [TOLLAN]
  // A declaration or function a row points at lives in the unnamed namespace of the table's source
  // file, with the declarations that point at it: with -fsanitize=null, GCC cannot compare the address
  // of an inline or extern one with null in a constant expression.
  const SettingDecl* fallback = nullptr;
  const SettingDecl* defaultFrom = nullptr;  // an absent key reads as that setting's text
  const char* (*absentDefault)() = nullptr;  // an absent key reads as this text (computed)
  std::string (*filter)(std::string_view) = nullptr;  // kText: the form kept of the value
  std::span<const SettingChoice> choices{};
  unsigned firstIndex = 0;  // numbered keys: the numbers in use, lastIndex 0 = no limit
  unsigned lastIndex = 0;
  // kText: the file holds the value's stored (scrambled) form, never the clear text, so a
  // value that is not such a form is a mistake the start-up check names.
  bool scrambled = false;
  // kText: a number whose absence (an empty value) means something else; a value present is
  // read by its leading digits (none: 0) into the value's number.
  bool numberWhenSet = false;
  // kNumber and kText: a TCP or UDP port. A number above 65535 is no port and reads as the
  // default; a text row's port is its value's number, as with numberWhenSet.
  bool port = false;

  constexpr SettingDecl AtLeast(unsigned value) const { return With(&SettingDecl::minimum, value); }
  constexpr SettingDecl AtMost(unsigned value) const { return With(&SettingDecl::maximum, value); }
  constexpr SettingDecl NotANumberIsDefault() const { return With(&SettingDecl::notANumberIsDefault, true); }
  constexpr SettingDecl EmptyIsDefault() const { return With(&SettingDecl::emptyIsDefault, true); }
  constexpr SettingDecl OrTollan() const { return With(&SettingDecl::orTollan, true).EmptyIsDefault(); }
  constexpr SettingDecl FallBackTo(const SettingDecl* other) const { return With(&SettingDecl::fallback, other); }
  constexpr SettingDecl DefaultFrom(const SettingDecl* other) const {
    return With(&SettingDecl::defaultFrom, other);
  }
  constexpr SettingDecl AbsentDefault(const char* (*compute)()) const {
    return With(&SettingDecl::absentDefault, compute);
  }
  constexpr SettingDecl Filter(std::string (*clean)(std::string_view)) const {
    return With(&SettingDecl::filter, clean);
  }
  constexpr SettingDecl Numbered(unsigned first, unsigned last) const {
    return With(&SettingDecl::firstIndex, first).With(&SettingDecl::lastIndex, last);
  }
  constexpr SettingDecl StoredScrambled() const { return With(&SettingDecl::scrambled, true); }
  constexpr SettingDecl NumberWhenSet() const { return With(&SettingDecl::numberWhenSet, true); }
  constexpr SettingDecl Port() const { return With(&SettingDecl::port, true); }
  constexpr SettingDecl Use(SettingUse how) const { return With(&SettingDecl::use, how); }
  constexpr SettingDecl EachCall() const { return Use(SettingUse::kEachCall); }
  constexpr SettingDecl AtStart() const { return Use(SettingUse::kAtStart); }
  constexpr SettingDecl FallbackOnly() const { return Use(SettingUse::kFallback); }

};

constexpr SettingDecl YesNoSetting(SettingSection section, const char* key, const char* defaultText,
                                   const char* note) {
  SettingDecl decl;
  decl.section = section;
  decl.key = key;
  decl.kind = SettingKind::kYesNo;
  decl.defaultText = defaultText;
  decl.note = note;
  return decl;
}

constexpr SettingDecl NumberSetting(SettingSection section, const char* key, const char* defaultText,
                                    const char* note) {
  SettingDecl decl = YesNoSetting(section, key, defaultText, note);
  decl.kind = SettingKind::kNumber;
  return decl;
}

constexpr SettingDecl LimitSetting(SettingSection section, const char* key, const char* note) {
  SettingDecl decl = NumberSetting(section, key, "0", note);
  decl.kind = SettingKind::kLimit;
  return decl;
}

constexpr SettingDecl HexByteSetting(SettingSection section, const char* key, const char* defaultText,
                                     const char* note) {
  SettingDecl decl = NumberSetting(section, key, defaultText, note);
  decl.kind = SettingKind::kHexByte;
  return decl;
}

constexpr SettingDecl ByteSetting(SettingSection section, const char* key, const char* note) {
  SettingDecl decl = NumberSetting(section, key, "", note);
  decl.kind = SettingKind::kByte;
  return decl;
}

constexpr SettingDecl PortPairSetting(SettingSection section, const char* key, const char* note) {
  SettingDecl decl = NumberSetting(section, key, "", note);
  decl.kind = SettingKind::kPortPair;
  return decl;
}

constexpr SettingDecl ChoiceSetting(SettingSection section, const char* key, const char* defaultText,
                                    std::span<const SettingChoice> choices, const char* note) {
  SettingDecl decl = NumberSetting(section, key, defaultText, note);
  decl.kind = SettingKind::kChoice;
  decl.choices = choices;
  return decl;
}

constexpr SettingDecl TextSetting(SettingSection section, const char* key, unsigned size,
                                  const char* defaultText, const char* note) {
  SettingDecl decl = NumberSetting(section, key, defaultText, note);
  decl.kind = SettingKind::kText;
  decl.size = size;
  return decl;
}

// A whole section (read at each use), or a section whose keys are data (a recipient, a
// keyword): read one of them with ReadSectionKey. Only TOLLAN.INI's sections are read whole;
// a section of another file is read key by key.
constexpr SettingDecl SectionSetting(const char* sectionName, const char* note,
                                     SettingsFile file = SettingsFile::kTollan) {
  SettingDecl decl;
  decl.section = SettingSection{file, sectionName};
  decl.kind = SettingKind::kSection;
  decl.note = note;
  decl.use = SettingUse::kEachCall;
  return decl;
}

// ---- Reading ------------------------------------------------------------------------------

// The settings files' read call (SMSIniGetProfileString's form): the value, else the
// default, cut to size - 1 bytes; returns the length.
using ProfileGetter = unsigned (*)(const char* section, const char* key, const char* defaultValue,
                                   char* buffer, unsigned size);
// Every "key=value" of a section, each ended by a zero byte (SMSIniGetProfileSection's form).
using SectionGetter = unsigned (*)(const char* section, char* buffer, unsigned size);

// Where the rows are read from. A file without a getter reads as empty (every default).
struct SettingsSource {
  ProfileGetter files[kSettingsFileCount] = {};
  SectionGetter sections[kSettingsFileCount] = {};
  std::string connectionSection;  // connection rows; empty: only their [TOLLAN] fallback
};

// A setting's value as its kind gives it.
struct SettingValue {
  int64_t number = 0;  // kYesNo 0 or 1, and every numeric kind; kPortPair: the local port;
                       // a kText row's number (numberWhenSet) or port
  int64_t second = 0;  // kPortPair: the remote port
  std::string text;    // kText (after the filter)
  bool Yes() const { return number != 0; }
};

// The key with the number of a numbered key filled in.
std::string SettingKey(const SettingDecl& decl, unsigned index = 0);
// Whether a key of a file is the row's key (any letter case; for a numbered key, with one of
// the row's numbers). A section row matches no key.
bool SettingKeyMatches(const SettingDecl& decl, std::string_view key);
// The text the row reads (absent, empty, [TOLLAN], fallback and default rules applied),
// before its kind reads it.
std::string ResolveSettingText(const SettingDecl& decl, const SettingsSource& source, unsigned index = 0);
// Text read by the row's kind, bounds and filter.
SettingValue ParseSettingText(const SettingDecl& decl, std::string_view text);
SettingValue ReadSetting(const SettingDecl& decl, const SettingsSource& source, unsigned index = 0);
// The value of an absent key with nothing else set: the default text, or what the row
// takes its default from (a computed default is not asked).
SettingValue DefaultSettingValue(const SettingDecl& decl);
// The lines of a kSection row's section in file order (empty without a section getter for
// the row's file).
std::vector<std::pair<std::string, std::string>> ReadSettingSection(const SettingDecl& decl,
                                                                    const SettingsSource& source);

// One key of a kSection row's section, the key being data rather than a declared name: its
// text cut to size - 1 bytes, or defaultText when absent.
std::string ReadSectionKey(const SettingDecl& decl, const SettingsSource& source, std::string_view key,
                           unsigned size = kSettingTextSize, const char* defaultText = "");

// The yes/no rule of the settings files.
bool SettingTextIsYes(std::string_view text);
// Whether a text is written as a yes or a no (Y, N, 1, 0 at its start, or True, False, On,
// Off), rather than a word the yes/no rule reads as No without its writer meaning it.
bool SettingTextIsYesOrNo(std::string_view text);

// A value as the settings files would write it: "Yes", "1000", "F5", a choice's word, ...
std::string SettingValueText(const SettingDecl& decl, const SettingValue& value);
// Whether the row's kind reads a present value as it is written. Empty when it does; else what
// is wrong with it and the value read instead ("is not a whole number; it reads as 8800"). An
// empty value is named only where it reads otherwise than an absent key and no other row or
// default stands in for it.
std::string SettingTextMistake(const SettingDecl& decl, std::string_view text);

// ---- Records ------------------------------------------------------------------------------

template <typename Record>
using SettingMember = std::variant<std::monostate, bool Record::*, unsigned Record::*, int Record::*,
                                   unsigned char Record::*, unsigned short Record::*, std::string Record::*>;

template <typename Record>
struct SettingRow {
  SettingDecl decl;
  SettingMember<Record> member{};
  unsigned short Record::*remote = nullptr;  // kPortPair: the member of the remote port
};

template <typename Record>
void StoreSetting(const SettingRow<Record>& row, const SettingValue& value, Record* record) {
  std::visit(
      [&](auto member) {
        using Member = decltype(member);
        if constexpr (std::is_same_v<Member, std::monostate>) {
          return;
        } else if constexpr (std::is_same_v<Member, std::string Record::*>) {
          record->*member = value.text;
        } else if constexpr (std::is_same_v<Member, bool Record::*>) {
          record->*member = value.Yes();
        } else {
          using Target = std::remove_reference_t<decltype(record->*member)>;
          record->*member = static_cast<Target>(value.number);
        }
      },
      row.member);
  if (row.remote != nullptr) record->*(row.remote) = static_cast<unsigned short>(value.second);
}

// Every member the table fills, at its default.
template <typename Record>
void ApplySettingDefaults(std::span<const SettingRow<Record>> rows, Record* record) {
  for (const SettingRow<Record>& row : rows) {
    if (row.member.index() != 0) StoreSetting(row, DefaultSettingValue(row.decl), record);
  }
}

// Fills the members of the rows of that use from the source; index is the number of the
// numbered keys among them.
template <typename Record>
void LoadSettingRows(std::span<const SettingRow<Record>> rows, const SettingsSource& source, Record* record,
                     SettingUse use = SettingUse::kLoaded, unsigned index = 0) {
  for (const SettingRow<Record>& row : rows) {
    if (row.member.index() != 0 && row.decl.use == use) StoreSetting(row, ReadSetting(row.decl, source, index), record);
  }
}

// Copies the members of the rows of that use (a reload keeps what start-up read).
template <typename Record>
void CopySettingMembers(std::span<const SettingRow<Record>> rows, const Record& from, Record* to, SettingUse use) {
  for (const SettingRow<Record>& row : rows) {
    if (row.decl.use != use) continue;
    std::visit(
        [&](auto member) {
          if constexpr (!std::is_same_v<decltype(member), std::monostate>) to->*member = from.*member;
        },
        row.member);
    if (row.remote != nullptr) to->*(row.remote) = from.*(row.remote);
  }
}

// ---- Checks (at compile time, and by the tests with the row named) ------------------------

namespace setting_checks {

constexpr char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

constexpr bool SameNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (Lower(*a) != Lower(*b)) return false;
  }
  return *a == *b;
}

constexpr unsigned Length(const char* text) {
  unsigned length = 0;
  while (text != nullptr && text[length] != '\0') ++length;
  return length;
}

constexpr bool HasIndexMark(const char* key) {
  for (unsigned i = 0; key != nullptr && key[i] != '\0'; ++i) {
    if (key[i] == '%' && key[i + 1] == 'u') return true;
  }
  return false;
}

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whole decimal text; false when empty, not all digits or beyond UINT_MAX.
constexpr bool WholeNumber(const char* text, unsigned long long* value) {
  *value = 0;
  if (text == nullptr || *text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (!IsDigit(*text)) return false;
    *value = *value * 10 + static_cast<unsigned>(*text - '0');
    if (*value > UINT_MAX) return false;
  }
  return true;
}

// The default text is exactly what the row's kind reads back as that value.
constexpr bool CleanDefault(const SettingDecl& decl) {
  const char* text = decl.defaultText;
  if (text == nullptr) return false;
  unsigned long long value = 0;
  switch (decl.kind) {
    case SettingKind::kYesNo:
      return SameNoCase(text, "Yes") || SameNoCase(text, "No");
    case SettingKind::kNumber:
      return WholeNumber(text, &value) && value >= decl.minimum && value <= decl.maximum;
    case SettingKind::kLimit:
      return WholeNumber(text, &value) && value <= INT_MAX;
    case SettingKind::kHexByte:
      return Length(text) >= 1 && Length(text) <= 2 && IsHexDigit(text[0]) &&
             (text[1] == '\0' || IsHexDigit(text[1]));
    case SettingKind::kByte:
      return *text == '\0' || (WholeNumber(text, &value) && value <= 255);
    case SettingKind::kPortPair:
      return *text == '\0';
    case SettingKind::kChoice:
      for (const SettingChoice& choice : decl.choices) {
        if (SameNoCase(choice.word, text)) return true;
      }
      return false;
    case SettingKind::kText:
      return Length(text) < decl.size;
    case SettingKind::kSection:
      return *text == '\0';
  }
  return false;
}

// The variant alternative a kind fills (0: none).
constexpr size_t MemberIndexFor(SettingKind kind) {
  switch (kind) {
    case SettingKind::kYesNo: return 1;
    case SettingKind::kNumber: return 2;
    case SettingKind::kLimit:
    case SettingKind::kByte:
    case SettingKind::kChoice: return 3;
    case SettingKind::kHexByte: return 4;
    case SettingKind::kPortPair: return 5;
    case SettingKind::kText: return 6;
    case SettingKind::kSection: return 0;
  }
  return 0;
}

constexpr bool SamePlace(const SettingDecl& a, const SettingDecl& b) {
  return a.section.file == b.section.file && SameNoCase(a.section.name, b.section.name) &&
         SameNoCase(a.key, b.key);
}

// Why one declaration is unsound, or null.
constexpr const char* DeclProblem(const SettingDecl& decl) {
  if (decl.kind == SettingKind::kSection) {
    if (decl.key != nullptr || decl.section.name == nullptr) return "a section row names its section, no key";
    if (decl.use != SettingUse::kEachCall) return "a section is read at each use";
    return nullptr;
  }
  if (decl.key == nullptr || decl.key[0] == '\0') return "no key";
  if (decl.note == nullptr || decl.note[0] == '\0') return "no note for the sample file";
  if (!CleanDefault(decl)) return "the default text does not read back as itself";
  if (decl.size < 2 || decl.size > 4096) return "text size out of range";
  if (decl.minimum > decl.maximum) return "minimum above maximum";
  if ((decl.minimum != 0 || decl.maximum != UINT_MAX || decl.notANumberIsDefault) &&
      decl.kind != SettingKind::kNumber) {
    return "bounds belong to numbers";
  }
  if (decl.filter != nullptr && decl.kind != SettingKind::kText) return "a filter belongs to texts";
  if (decl.scrambled && decl.kind != SettingKind::kText) return "a stored scrambled value belongs to texts";
  if (decl.port && decl.kind != SettingKind::kNumber && decl.kind != SettingKind::kText) {
    return "a port is a number or a text";
  }
  if (decl.numberWhenSet && decl.kind != SettingKind::kText) return "a number when set belongs to texts";
  if (!decl.choices.empty() != (decl.kind == SettingKind::kChoice)) return "choices belong to choice rows";
  if (decl.orTollan && (decl.section.name != nullptr || !decl.emptyIsDefault)) {
    return "only a connection row falls back to [TOLLAN], and only when empty";
  }
  if (decl.fallback != nullptr && decl.fallback->kind != decl.kind) return "the fallback is of another kind";
  if (decl.defaultFrom != nullptr &&
      (decl.defaultFrom->kind != decl.kind || !SameNoCase(decl.defaultFrom->defaultText, decl.defaultText))) {
    return "the default comes from a row of another kind or default";
  }
  if ((decl.defaultFrom != nullptr || decl.absentDefault != nullptr) && decl.emptyIsDefault) {
    return "a computed default of an absent key needs absent keys to read as the default";
  }
  if (HasIndexMark(decl.key) != (decl.firstIndex != 0)) return "a numbered key has %u and its first number";
  return nullptr;
}

template <typename Record>
constexpr const char* RowProblem(const SettingRow<Record>& row) {
  if (const char* problem = DeclProblem(row.decl)) return problem;
  const bool hasMember = row.member.index() != 0;
  const bool needsMember = row.decl.use == SettingUse::kLoaded || row.decl.use == SettingUse::kAtStart;
  if (hasMember != needsMember) return "loaded rows fill a member, the others none";
  if (hasMember && row.member.index() != MemberIndexFor(row.decl.kind)) return "the member's type is not the kind's";
  if ((row.remote != nullptr) != (hasMember && row.decl.kind == SettingKind::kPortPair)) {
    return "a port pair fills two members";
  }
  return nullptr;
}

}  // namespace setting_checks

// Appends the row unless the list holds one of the same place already (a row that two tables
// share is kept from the first); section rows are all kept.
inline void AddSettingDeclOnce(const SettingDecl* decl, std::vector<const SettingDecl*>* list) {
  for (const SettingDecl* seen : *list) {
    if (decl->kind != SettingKind::kSection && setting_checks::SamePlace(*decl, *seen)) return;
  }
  list->push_back(decl);
}

// The first unsound row of a table, or -1: a member of the wrong type, a default text its
// own row reads differently, two rows for one key.
template <typename Record, size_t N>
constexpr int FindUnsoundSettingRow(const SettingRow<Record> (&rows)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (setting_checks::RowProblem(rows[i]) != nullptr) return static_cast<int>(i);
    for (size_t j = 0; j < i; ++j) {
      if (rows[i].decl.kind != SettingKind::kSection && setting_checks::SamePlace(rows[i].decl, rows[j].decl)) {
        return static_cast<int>(i);
      }
    }
  }
  return -1;
}
