// QUILLON's UTF8ToShiftTableString and its way back: a UTF-8 text in GSM septets with the
// national language tables, choosing the table pair that needs the fewest septets.
//
// Subtle: the text is decoded strictly (a malformed sequence, a surrogate or a character
// beyond the tables makes the text inexpressible), so nothing is ever sent as a guess; and a
// text that does not fit the caller's room is refused whole rather than cut.
#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "platform/quillon/shift_tables.h"

namespace {

constexpr unsigned char kShiftTablesEscape = 0x1B;

// A table's characters sorted for lookup, each with the first code that holds it.
class ReverseTable {
 public:
  ReverseTable() = default;
  explicit ReverseTable(const char16_t* table) {
    if (table == nullptr) return;
    for (unsigned code = 0; code < 128; ++code) {
      if (table[code] == 0 || Find(table[code]) >= 0) continue;
      entries_.insert(std::upper_bound(entries_.begin(), entries_.end(),
                                       std::make_pair(table[code], static_cast<unsigned char>(0))),
                      {table[code], static_cast<unsigned char>(code)});
    }
  }
  bool empty() const { return entries_.empty(); }
  // The code of a character, -1 when the table lacks it.
  int Find(char32_t character) const {
    if (character > 0xFFFF) return -1;
    const auto at = std::lower_bound(
        entries_.begin(), entries_.end(), static_cast<char16_t>(character),
        [](const std::pair<char16_t, unsigned char>& entry, char16_t c) { return entry.first < c; });
    if (at == entries_.end() || at->first != character) return -1;
    return at->second;
  }

 private:
  std::vector<std::pair<char16_t, unsigned char>> entries_;
};

struct ReverseTables {
  std::array<ReverseTable, kLastNationalLanguage + 1> locking;
  std::array<ReverseTable, kLastNationalLanguage + 1> single;
};

const ReverseTables& Reverse() {
  static const ReverseTables tables = [] {
    ReverseTables built;
    for (unsigned language = 0; language <= kLastNationalLanguage; ++language) {
      built.locking[language] = ReverseTable(NationalLockingShiftTable(language));
      built.single[language] = ReverseTable(NationalSingleShiftTable(language));
    }
    return built;
  }();
  return tables;
}

// Strict UTF-8: false for a malformed or overlong form, a surrogate or a value past U+10FFFF.
bool DecodeUTF8(const char* text, std::vector<char32_t>* characters) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const unsigned char lead = *p++;
    char32_t value;
    unsigned following;
    if (lead < 0x80) {
      characters->push_back(lead);
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      value = lead & 0x1F;
      following = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      value = lead & 0x0F;
      following = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      value = lead & 0x07;
      following = 3;
    } else {
      return false;
    }
    for (unsigned i = 0; i < following; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;  // also stops at the terminator
      value = (value << 6) | (*p & 0x3F);
    }
    const char32_t smallest = following == 1 ? 0x80 : following == 2 ? 0x800 : 0x10000;
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    characters->push_back(value);
  }
  return true;
}

// Septets the text takes with one locking and one single shift table, -1 when some
// character is in neither. Writes them when output is not null (room checked by the caller).
int Express(const std::vector<char32_t>& characters, const ReverseTable& locking,
            const ReverseTable& single, unsigned char* output) {
  unsigned written = 0;
  for (const char32_t character : characters) {
    const int code = locking.Find(character);
    if (code >= 0) {
      if (output != nullptr) output[written] = static_cast<unsigned char>(code);
      written += 1;
      continue;
    }
    const int shifted = single.Find(character);
    if (shifted < 0) return -1;
    if (output != nullptr) {
      output[written] = kShiftTablesEscape;
      output[written + 1] = static_cast<unsigned char>(shifted);
    }
    written += 2;
  }
  return static_cast<int>(written);
}

const char16_t* TableOrDefault(const char16_t* table, bool locking) {
  if (table != nullptr) return table;
  return locking ? NationalLockingShiftTable(0) : NationalSingleShiftTable(0);
}

bool AppendUTF8(char32_t c, char* text, unsigned size, unsigned& written) {
  char bytes[3];
  unsigned length;
  if (c < 0x80) {
    bytes[0] = static_cast<char>(c);
    length = 1;
  } else if (c < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    length = 2;
  } else {
    bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    length = 3;
  }
  if (written + length + 1 > size) return false;
  for (unsigned i = 0; i < length; ++i) text[written++] = bytes[i];
  return true;
}

}  // namespace

extern "C" int UTF8ToShiftTableString(int language, const char* text, unsigned char* septets,
                                      unsigned* count) {
  if (count == nullptr) return 0;
  const unsigned room = septets != nullptr ? *count : 0;
  *count = 0;
  if (text == nullptr || language < static_cast<int>(kFirstNationalLanguage) ||
      language > static_cast<int>(kLastNationalLanguage)) {
    return 0;
  }
  std::vector<char32_t> characters;
  if (!DecodeUTF8(text, &characters)) return 0;

  const ReverseTables& tables = Reverse();
  const ReverseTable& nationalLocking = tables.locking[language];
  struct Choice {
    const ReverseTable* locking;
    const ReverseTable* single;
    int flags;
  };
  // In order of preference on a tie: one national table before two.
  const Choice choices[] = {
      {&tables.locking[0], &tables.single[language], kShiftTableSingleUsed},
      {&nationalLocking, &tables.single[0], kShiftTableLockingUsed},
      {&nationalLocking, &tables.single[language], kShiftTableSingleUsed | kShiftTableLockingUsed},
  };
  const Choice* best = nullptr;
  int bestSeptets = -1;
  for (const Choice& choice : choices) {
    if (choice.locking->empty()) continue;  // a language without a locking table
    const int septetsNeeded = Express(characters, *choice.locking, *choice.single, nullptr);
    if (septetsNeeded >= 0 && (best == nullptr || septetsNeeded < bestSeptets)) {
      best = &choice;
      bestSeptets = septetsNeeded;
    }
  }
  if (best == nullptr || static_cast<unsigned>(bestSeptets) > room) return 0;
  Express(characters, *best->locking, *best->single, septets);
  *count = static_cast<unsigned>(bestSeptets);
  return best->flags;
}

extern "C" unsigned ShiftTableStringToUTF8(int lockingLanguage, int singleLanguage,
                                           const unsigned char* septets, unsigned count,
                                           char* text, unsigned size) {
  if (text == nullptr || size == 0) return 0;
  auto known = [](int language) {
    return language >= 0 && language <= static_cast<int>(kLastNationalLanguage)
               ? static_cast<unsigned>(language)
               : 0u;
  };
  const char16_t* locking = TableOrDefault(NationalLockingShiftTable(known(lockingLanguage)), true);
  const char16_t* single = TableOrDefault(NationalSingleShiftTable(known(singleLanguage)), false);
  unsigned written = 0;
  for (unsigned i = 0; septets != nullptr && i < count; ++i) {
    const unsigned char code = septets[i] & 0x7F;
    char32_t character;
    if (code == kShiftTablesEscape) {
      if (i + 1 >= count) break;  // an escape with nothing after it
      const unsigned char shifted = septets[++i] & 0x7F;
      character = single[shifted] != 0 ? single[shifted] : locking[shifted];
    } else {
      character = locking[code];
    }
    if (character == 0) character = u' ';
    if (!AppendUTF8(character, text, size, written)) break;
  }
  text[written] = 0;
  return written;
}
