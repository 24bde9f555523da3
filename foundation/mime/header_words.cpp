// RFC 2047 encoded words of header texts to UTF-8.
#include "foundation/mime/header_words.h"

#include <algorithm>

#include "foundation/charset/charset_to_utf8.h"
#include "foundation/mime/mime.h"

namespace {

constexpr size_t kCharsetMax = 100;
constexpr size_t kWordTextMax = 4095;

// Whole groups of four decoded; a shorter group at the end stays as written.
std::string DecodeB(const std::string& word) {
  const size_t whole = word.size() / 4 * 4;
  return Base64DecodeString(std::string_view(word).substr(0, whole)) + word.substr(whole);
}

}  // namespace

void DecodeMIMEHeaderWords(std::string* text) {
  std::string shifted = *text;
  if (ConvertISO2022JPToShiftJIS(&shifted)) {
    std::string charset = "shift-jis";
    if (ConvertCharsetToUTF8(&charset, &shifted)) *text = std::move(shifted);
    return;
  }
  size_t from = 0;
  for (;;) {
    const size_t open = text->find("=?", from);
    if (open == std::string::npos) return;
    const size_t nameEnd = text->find('?', open + 2);
    if (nameEnd == std::string::npos || nameEnd + 2 >= text->size() || (*text)[nameEnd + 2] != '?') return;
    std::string charset = text->substr(open + 2, std::min(nameEnd - open - 2, kCharsetMax));
    const char letter = (*text)[nameEnd + 1];
    const size_t wordStart = nameEnd + 3;
    size_t wordEnd = text->find('?', wordStart);
    if (wordEnd == std::string::npos) wordEnd = text->size();
    const std::string word = text->substr(wordStart, std::min(wordEnd - wordStart, kWordTextMax));
    size_t removeEnd = wordEnd;
    if (text->compare(wordEnd, 2, "?=") == 0) removeEnd += 2;
    std::string decoded = letter == 'B' || letter == 'b' ? DecodeB(word) : DecodeQEncodedWord(word);
    if (!decoded.empty()) ConvertCharsetToUTF8(&charset, &decoded);
    text->replace(open, removeEnd - open, decoded);
    from = open + decoded.size();
  }
}
