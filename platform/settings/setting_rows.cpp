// Reading one declared setting: its text through the row's rules, then its kind.
//
// Subtle: whether a key is absent or present but empty decides between the default and the
// fallback, and the settings read call only returns text. A row that must tell them apart
// asks for the key with its default (absent) text and sees empty only when the file says so.
#include "platform/settings/setting_rows.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr unsigned kSectionStartSize = 8192;
constexpr unsigned kSectionLargestSize = 8192 * 64;
constexpr unsigned kSectionSpareRoom = 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

// The leading decimal digits after blanks, held at UINT_MAX; has tells whether there was one.
unsigned LeadingNumber(std::string_view text, bool* has) {
  text = SkipBlanks(text);
  *has = !text.empty() && IsDigit(text.front());
  unsigned long long value = 0;
  for (char c : text) {
    if (!IsDigit(c)) break;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > UINT_MAX) return UINT_MAX;
  }
  return static_cast<unsigned>(value);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

unsigned short Port(std::string_view text) {
  bool has = false;
  const unsigned value = LeadingNumber(text, &has);
  return value <= 65535 ? static_cast<unsigned short>(value) : 0;
}

// A whole decimal number with an optional sign and blanks around it; false for anything else.
bool WholeSignedNumber(std::string_view text, long long* value) {
  text = SkipBlanks(text);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 18) return false;
  long long number = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    number = number * 10 + (c - '0');
  }
  *value = negative ? -number : number;
  return true;
}

std::string ReadKey(const SettingsSource& source, SettingsFile file, const char* section, const std::string& key,
                    const char* absentText, unsigned size) {
  const ProfileGetter read = source.files[static_cast<int>(file)];
  if (read == nullptr || section == nullptr || size == 0) return absentText;
  // Rows read per message are short: those use the stack, not a fresh zeroed buffer each time.
  constexpr unsigned kStackSize = 512;
  char stackBuffer[kStackSize];
  std::unique_ptr<char[]> heapBuffer;
  char* buffer = stackBuffer;
  if (size > kStackSize) {
    heapBuffer = std::make_unique<char[]>(size);
    buffer = heapBuffer.get();
  }
  buffer[0] = '\0';
  read(section, key.c_str(), absentText, buffer, size);
  buffer[size - 1] = '\0';
  return std::string(buffer);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (setting_checks::Lower(a[i]) != setting_checks::Lower(b[i])) return false;
  }
  return true;
}

const char* SectionOf(const SettingDecl& decl, const SettingsSource& source) {
  if (decl.section.name != nullptr) return decl.section.name;
  return source.connectionSection.empty() ? nullptr : source.connectionSection.c_str();
}

// The text an absent key reads as, for a row without emptyIsDefault.
std::string AbsentText(const SettingDecl& decl, const SettingsSource* source) {
  if (decl.absentDefault != nullptr && source != nullptr) return decl.absentDefault();
  if (decl.defaultFrom != nullptr) {
    return source != nullptr ? ResolveSettingText(*decl.defaultFrom, *source) : decl.defaultFrom->defaultText;
  }
  return decl.defaultText;
}

}  // namespace

const char* SettingsFileName(SettingsFile file) {
  switch (file) {
    case SettingsFile::kTollan: return "TOLLAN.INI";
    case SettingsFile::kOrlix: return "ORLIX.INI";
    case SettingsFile::kSharedVolume: return "SHAREDVOLUME.INI";
  }
  return "";
}

bool SettingTextIsYes(std::string_view text) {
  if (text.empty()) return false;
  if (text[0] == 'Y' || text[0] == 'y' || text[0] == '1') return true;
  return EqualsNoCase(text, "TRUE") || EqualsNoCase(text, "On");
}

std::string SettingKey(const SettingDecl& decl, unsigned index) {
  std::string key = decl.key != nullptr ? decl.key : "";
  const size_t mark = key.find("%u");
  if (mark != std::string::npos) key.replace(mark, 2, std::to_string(index));
  return key;
}

bool SettingKeyMatches(const SettingDecl& decl, std::string_view key) {
  if (decl.kind == SettingKind::kSection || decl.key == nullptr) return false;
  const std::string_view pattern = decl.key;
  const size_t mark = pattern.find("%u");
  if (mark == std::string_view::npos) return setting_checks::SameNoCase(std::string(pattern).c_str(), std::string(key).c_str());
  const std::string_view before = pattern.substr(0, mark);
  const std::string_view after = pattern.substr(mark + 2);
  if (key.size() <= before.size() + after.size()) return false;
  const std::string head(key.substr(0, before.size()));
  const std::string tail(key.substr(key.size() - after.size()));
  if (!setting_checks::SameNoCase(head.c_str(), std::string(before).c_str()) ||
      !setting_checks::SameNoCase(tail.c_str(), std::string(after).c_str())) {
    return false;
  }
  const std::string_view digits = key.substr(before.size(), key.size() - before.size() - after.size());
  unsigned long long number = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
    if (number > UINT_MAX) return false;
  }
  return number >= decl.firstIndex && (decl.lastIndex == 0 || number <= decl.lastIndex);
}

std::string ResolveSettingText(const SettingDecl& decl, const SettingsSource& source, unsigned index) {
  const std::string key = SettingKey(decl, index);
  if (!decl.emptyIsDefault) {
    const std::string absent = AbsentText(decl, &source);
    std::string text = ReadKey(source, decl.section.file, SectionOf(decl, source), key, absent.c_str(), decl.size);
    if (text.empty() && decl.fallback != nullptr) text = ResolveSettingText(*decl.fallback, source, index);
    return text;
  }
  std::string text = ReadKey(source, decl.section.file, SectionOf(decl, source), key, "", decl.size);
  if (text.empty() && decl.orTollan) text = ReadKey(source, SettingsFile::kTollan, "TOLLAN", key, "", decl.size);
  if (text.empty() && decl.fallback != nullptr) text = ResolveSettingText(*decl.fallback, source, index);
  if (text.empty()) text = decl.defaultText;
  return text;
}

SettingValue ParseSettingText(const SettingDecl& decl, std::string_view text) {
  SettingValue value;
  bool has = false;
  switch (decl.kind) {
    case SettingKind::kYesNo:
      value.number = SettingTextIsYes(text) ? 1 : 0;
      break;
    case SettingKind::kNumber: {
      const unsigned defaultValue = LeadingNumber(decl.defaultText, &has);
      unsigned number = LeadingNumber(text, &has);
      if (!has && decl.notANumberIsDefault) number = defaultValue;
      if (number < decl.minimum) number = defaultValue;
      if (number > decl.maximum) number = decl.maximum;
      value.number = number;
      break;
    }
    case SettingKind::kLimit: {
      const unsigned number = LeadingNumber(text, &has);
      value.number = number == 0 ? -1 : std::min<int64_t>(number, INT_MAX);
      break;
    }
    case SettingKind::kHexByte: {
      unsigned number = 0;
      size_t digits = 0;
      while (digits < 2 && digits < text.size() && HexDigit(text[digits]) >= 0) {
        number = number * 16 + static_cast<unsigned>(HexDigit(text[digits]));
        ++digits;
      }
      value.number = digits > 0 ? number : ParseSettingText(decl, decl.defaultText).number;
      break;
    }
    case SettingKind::kByte: {
      long long number = -1;
      value.number = WholeSignedNumber(text, &number) && number >= 0 && number <= 255 ? number : -1;
      break;
    }
    case SettingKind::kPortPair: {
      const size_t colon = text.find(':');
      value.number = Port(text.substr(0, colon));
      value.second = colon == std::string_view::npos ? 0 : Port(text.substr(colon + 1));
      break;
    }
    case SettingKind::kChoice: {
      const SettingChoice* chosen = nullptr;
      for (const SettingChoice& choice : decl.choices) {
        if (EqualsNoCase(choice.word, text)) chosen = &choice;
        if (chosen == nullptr && setting_checks::SameNoCase(choice.word, decl.defaultText)) {
          value.number = choice.value;
        }
      }
      if (chosen != nullptr) value.number = chosen->value;
      break;
    }
    case SettingKind::kText:
      value.text = std::string(text.substr(0, decl.size - 1));
      if (decl.filter != nullptr) value.text = decl.filter(value.text);
      break;
    case SettingKind::kSection:
      break;
  }
  return value;
}

SettingValue ReadSetting(const SettingDecl& decl, const SettingsSource& source, unsigned index) {
  return ParseSettingText(decl, ResolveSettingText(decl, source, index));
}

SettingValue DefaultSettingValue(const SettingDecl& decl) {
  return ParseSettingText(decl, decl.emptyIsDefault ? decl.defaultText : AbsentText(decl, nullptr));
}

std::vector<std::pair<std::string, std::string>> ReadSettingSection(const SettingDecl& decl,
                                                                    const SettingsSource& source) {
  std::vector<std::pair<std::string, std::string>> items;
  const SectionGetter readSection = source.sections[static_cast<int>(decl.section.file)];
  if (readSection == nullptr || decl.section.name == nullptr) return items;
  // Only whole items are listed: a list that nearly fills the buffer is read again larger.
  std::vector<char> buffer;
  unsigned used = 0;
  for (unsigned size = kSectionStartSize; size <= kSectionLargestSize; size *= 4) {
    buffer.assign(size, '\0');
    used = readSection(decl.section.name, buffer.data(), size);
    if (used + kSectionSpareRoom < size) break;
  }
  const size_t end = std::min<size_t>(used, buffer.size() - 1);
  buffer[end] = '\0';
  size_t position = 0;
  while (position < end && buffer[position] != '\0') {
    const std::string item(buffer.data() + position);
    position += item.size() + 1;
    const size_t equals = item.find('=');
    if (equals == std::string::npos) continue;
    items.emplace_back(item.substr(0, equals), item.substr(equals + 1));
  }
  return items;
}

std::string ReadSectionKey(const SettingDecl& decl, const SettingsSource& source, std::string_view key, unsigned size,
                           const char* defaultText) {
  if (decl.kind != SettingKind::kSection || key.empty()) return defaultText;
  return ReadKey(source, decl.section.file, decl.section.name, std::string(key), defaultText, size);
}
