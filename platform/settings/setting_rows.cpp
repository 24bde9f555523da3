// Reading one declared setting: its text through the row's rules, then its kind.
//
// Subtle: whether a key is absent or present but empty decides between the default and the
// fallback, and the settings read call only returns text. A row that must tell them apart
// asks for the key with its default (absent) text and sees empty only when the file says so.
#include "platform/settings/setting_rows.h"

#include <algorithm>
#include <climits>
#include <cstdio>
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

constexpr unsigned kLargestPort = 65535;

unsigned short Port(std::string_view text) {
  bool has = false;
  const unsigned value = LeadingNumber(text, &has);
  return value <= kLargestPort ? static_cast<unsigned short>(value) : 0;
}

// A text row's number: its leading digits (none: 0); a port above 65535, the default's.
unsigned TextNumber(const SettingDecl& decl, std::string_view text) {
  bool has = false;
  const unsigned value = LeadingNumber(text, &has);
  return !decl.port || value <= kLargestPort ? value : LeadingNumber(decl.defaultText, &has);
}

bool IsNumberText(const SettingDecl& decl) {
  return decl.kind == SettingKind::kText && (decl.numberWhenSet || decl.port);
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

bool SettingTextIsYesOrNo(std::string_view text) {
  if (text.empty()) return false;
  const char first = text.front();
  return first == 'Y' || first == 'y' || first == '1' || first == 'N' || first == 'n' || first == '0' ||
         EqualsNoCase(text, "TRUE") || EqualsNoCase(text, "FALSE") || EqualsNoCase(text, "On") ||
         EqualsNoCase(text, "Off");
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
      if (decl.port && number > kLargestPort) number = defaultValue;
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
      if (IsNumberText(decl)) value.number = TextNumber(decl, value.text);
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

namespace {

std::string_view TrimBlanks(std::string_view text) {
  text = SkipBlanks(text);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Digits only (at least one); the value held at ULLONG_MAX / 10 so that it cannot wrap.
bool AllDigits(std::string_view text, unsigned long long* value) {
  *value = 0;
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    if (*value < ULLONG_MAX / 10) *value = *value * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

bool SameValue(const SettingValue& a, const SettingValue& b) {
  return a.number == b.number && a.second == b.second && a.text == b.text;
}

std::string NumberMistake(const SettingDecl& decl, std::string_view text) {
  unsigned long long number = 0;
  if (!AllDigits(TrimBlanks(text), &number)) return "is not a whole number";
  if (decl.port && number > kLargestPort) return "is above 65535, the largest port";
  if (number > decl.maximum) return "is above its largest value " + std::to_string(decl.maximum);
  // 0 is the files' usual way to ask for the default; below the least it reads as that.
  if (number < decl.minimum && number != 0) return "is below its least value " + std::to_string(decl.minimum);
  return "";
}

std::string ChoiceWords(const SettingDecl& decl) {
  std::string words;
  for (const SettingChoice& choice : decl.choices) words += std::string(words.empty() ? "" : ", ") + choice.word;
  return words;
}

bool PortNumber(std::string_view text) {
  unsigned long long port = 0;
  return AllDigits(TrimBlanks(text), &port) && port <= kLargestPort;
}

// What is wrong with a present, non-empty value, or empty.
std::string KindMistake(const SettingDecl& decl, std::string_view text) {
  switch (decl.kind) {
    case SettingKind::kYesNo:
      // Read as written: a blank ahead of "Yes" makes it No.
      return SettingTextIsYesOrNo(text) ? "" : "is neither Yes nor No";
    case SettingKind::kNumber:
      return NumberMistake(decl, text);
    case SettingKind::kLimit: {
      unsigned long long number = 0;
      return AllDigits(TrimBlanks(text), &number) ? "" : "is not a whole number";
    }
    case SettingKind::kHexByte: {
      const bool hex = !text.empty() && text.size() <= 2 && HexDigit(text[0]) >= 0 &&
                       (text.size() == 1 || HexDigit(text[1]) >= 0);
      return hex ? "" : "is not one or two hexadecimal digits";
    }
    case SettingKind::kByte: {
      long long number = -1;
      return WholeSignedNumber(text, &number) && number >= 0 && number <= 255 ? ""
                                                                                : "is not a whole number from 0 to 255";
    }
    case SettingKind::kPortPair: {
      const size_t colon = text.find(':');
      const bool ports = PortNumber(text.substr(0, colon)) &&
                         (colon == std::string_view::npos || PortNumber(text.substr(colon + 1)));
      return ports ? "" : "is not a port or local:remote ports from 0 to 65535";
    }
    case SettingKind::kChoice:
      for (const SettingChoice& choice : decl.choices) {
        if (EqualsNoCase(choice.word, text)) return "";
      }
      return "is none of " + ChoiceWords(decl);
    case SettingKind::kText:
    case SettingKind::kSection:
      return "";
  }
  return "";
}

}  // namespace

std::string SettingValueText(const SettingDecl& decl, const SettingValue& value) {
  switch (decl.kind) {
    case SettingKind::kYesNo:
      return value.Yes() ? "Yes" : "No";
    case SettingKind::kLimit:
      return value.number < 0 ? "0 (no limit)" : std::to_string(value.number);
    case SettingKind::kHexByte: {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "%02X", static_cast<unsigned>(value.number & 0xFF));
      return hex;
    }
    case SettingKind::kByte:
      return value.number < 0 ? "nothing (not set)" : std::to_string(value.number);
    case SettingKind::kPortPair:
      return std::to_string(value.number) + ":" + std::to_string(value.second);
    case SettingKind::kChoice:
      for (const SettingChoice& choice : decl.choices) {
        if (choice.value == value.number) return choice.word;
      }
      return std::to_string(value.number);
    case SettingKind::kText:
      return value.text;
    case SettingKind::kNumber:
    case SettingKind::kSection:
      break;
  }
  return std::to_string(value.number);
}

std::string SettingTextMistake(const SettingDecl& decl, std::string_view text) {
  if (IsNumberText(decl) && !TrimBlanks(text).empty()) {
    const std::string mistake = NumberMistake(decl, text);
    if (mistake.empty()) return "";
    return mistake + "; it reads as " + std::to_string(ParseSettingText(decl, text).number);
  }
  if (decl.kind == SettingKind::kText) {
    if (text.size() < decl.size) return "";
    return "is longer than " + std::to_string(decl.size - 1) + " characters; only the first " +
           std::to_string(decl.size - 1) + " are read";
  }
  if (TrimBlanks(text).empty()) {
    // Another row, [TOLLAN] or a computed default may stand in for an empty value.
    const bool standIn = decl.emptyIsDefault || decl.fallback != nullptr || decl.defaultFrom != nullptr ||
                         decl.absentDefault != nullptr;
    const SettingValue empty = ParseSettingText(decl, "");
    const SettingValue absent = ParseSettingText(decl, decl.defaultText);
    if (standIn || SameValue(empty, absent)) return "";
    return "is empty and reads as " + SettingValueText(decl, empty) + "; without the line it is " +
           SettingValueText(decl, absent);
  }
  const std::string mistake = KindMistake(decl, text);
  if (mistake.empty()) return "";
  return mistake + "; it reads as " + SettingValueText(decl, ParseSettingText(decl, text));
}
