// CIMD2 text conversion through the GSM default alphabet (platform/gsm7).
#include "platform/tovrin/codec/cimd_text.h"

#include <cstdint>

#include "platform/gsm7/alphabet.h"
#include "platform/gsm7/text_forms.h"

namespace tovrin {
namespace {

// One septet and the two characters that follow "_" for it. Both directions read the same table,
// so septets and pairs must each stay unique for a text to come back unchanged.
struct Combination {
  uint8_t septet;
  char first;
  char second;
};

// The GSM septets whose character ASCII lacks (or means otherwise), with their forms.
constexpr Combination kCombinations[] = {
    {0x00, 'O', 'a'},  {0x01, 'L', '-'},  {0x03, 'Y', '-'},  {0x04, 'e', '`'},  {0x05, 'e', '\''},
    {0x06, 'u', '`'},  {0x07, 'i', '`'},  {0x08, 'o', '`'},  {0x09, 'C', ','},  {0x0B, 'O', '/'},
    {0x0C, 'o', '/'},  {0x0E, 'A', '*'},  {0x0F, 'a', '*'},  {0x10, 'g', 'd'},  {0x11, '-', '-'},
    {0x12, 'g', 'f'},  {0x13, 'g', 'g'},  {0x14, 'g', 'l'},  {0x15, 'g', 'o'},  {0x16, 'g', 'p'},
    {0x17, 'g', 'i'},  {0x18, 'g', 's'},  {0x19, 'g', 't'},  {0x1A, 'g', 'x'},  {0x1B, 'X', 'X'},
    {0x1C, 'A', 'E'},  {0x1D, 'a', 'e'},  {0x1E, 's', 's'},  {0x1F, 'E', '\''}, {0x22, 'q', 'q'},
    {0x24, 'o', 'x'},  {0x40, '!', '!'},  {0x5B, 'A', '"'},  {0x5C, 'O', '"'},  {0x5D, 'N', '~'},
    {0x5E, 'U', '"'},  {0x5F, 's', 'o'},  {0x60, '?', '?'},  {0x7B, 'a', '"'},  {0x7C, 'o', '"'},
    {0x7D, 'n', '~'},  {0x7E, 'u', '"'},  {0x7F, 'a', '`'},
};

// Matches the GSM septet, not the ASCII code: 0x24 has a row although ASCII "$" is 0x24, because
// "$" is septet 0x02. Null means the character travels as itself.
const Combination* CombinationOf(uint8_t septet) {
  for (const Combination& entry : kCombinations) {
    if (entry.septet == septet) return &entry;
  }
  return nullptr;
}

// No match is -1 because 0 is a real septet ("Oa"). Case counts, so "oa" finds nothing.
int SeptetOf(char first, char second) {
  for (const Combination& entry : kCombinations) {
    if (entry.first == first && entry.second == second) return entry.septet;
  }
  return -1;
}

}  // namespace

// Clears cimd first, so text must not view that string, and a failure leaves it empty. "é1"
// becomes septets 0x05 0x31, then "_e'1".
bool Utf8ToCimdText(std::string_view text, std::string* cimd) {
  cimd->clear();
  std::string septets;
  if (!gsm7::Utf8ToGsm7(text, &septets)) return false;
  for (char c : septets) {
    const auto septet = static_cast<uint8_t>(c & 0x7F);
    if (const Combination* entry = CombinationOf(septet)) {
      *cimd += '_';
      *cimd += entry->first;
      *cimd += entry->second;
    } else {
      // Every other septet's character is ASCII (the letters, digits, signs, LF and CR).
      *cimd += static_cast<char>(gsm7::kDefaultAlphabet[septet]);
    }
  }
  return true;
}

std::string CimdTextToUtf8(std::string_view cimd) {
  std::string septets;
  for (size_t i = 0; i < cimd.size(); ++i) {
    const char c = cimd[i];
    int septet = -1;
    if (c == '_' && i + 2 < cimd.size()) {
      septet = SeptetOf(cimd[i + 1], cimd[i + 2]);
      // Skips the pair only on a match; otherwise the "_" stands alone and the next characters are
      // read normally.
      if (septet >= 0) i += 2;
    }
    if (septet < 0 && static_cast<unsigned char>(c) < 0x80) {
      septet = gsm7::DefaultSeptet(static_cast<char32_t>(static_cast<unsigned char>(c)));
    }
    if (septet < 0) septet = 0x3F;  // "?"
    septets += static_cast<char>(septet);
  }
  // An escape and its second septet meet only here: "_XXe" has become 0x1B 0x65, which together
  // give "€".
  return gsm7::Gsm7ToUtf8(septets);
}

}  // namespace tovrin
