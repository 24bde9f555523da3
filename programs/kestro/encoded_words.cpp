// Decoding of RFC 2047 encoded words with the MIME decoders of foundation/mime.
//
// Subtle: a word's bytes may hold anything ("=0D=0A", "=00"); the writer of the WSP value
// leaves control bytes out, and a decoded zero ends the text here.
#include "programs/kestro/encoded_words.h"

#include <cstddef>

#include "foundation/mime/mime.h"

namespace kestro {

namespace {

struct Word {
  size_t length = 0;  // of the whole "=?...?=" text
  std::string charset;
  std::string bytes;
};

// The encoded word at the start of text, or false.
bool ReadWord(std::string_view text, Word* word) {
  if (text.substr(0, 2) != "=?") return false;
  const size_t charsetEnd = text.find('?', 2);
  if (charsetEnd == std::string_view::npos || charsetEnd == 2 || charsetEnd + 2 >= text.size()) return false;
  if (text[charsetEnd + 2] != '?') return false;
  const char encoding = text[charsetEnd + 1];
  const size_t dataStart = charsetEnd + 3;
  const size_t end = text.find("?=", dataStart);
  if (end == std::string_view::npos) return false;
  const std::string_view data = text.substr(dataStart, end - dataStart);
  // Header files written before their words were strict hold blanks inside Q words; a blank
  // there can only be meant as a blank. In a B word it is not Base64.
  const bool blanks = data.find_first_of(" \t") != std::string_view::npos;
  std::string_view charset = text.substr(2, charsetEnd - 2);
  charset = charset.substr(0, charset.find('*'));  // RFC 2231 language suffix
  if (encoding == 'Q' || encoding == 'q') {
    std::string underscoresAsBlanks(data);
    for (char& c : underscoresAsBlanks) {
      if (c == '_') c = ' ';
    }
    word->bytes = QuotedPrintableDecode(underscoresAsBlanks);
  } else if ((encoding == 'B' || encoding == 'b') && !blanks) {
    word->bytes = Base64DecodeString(data);
  } else {
    return false;
  }
  word->charset = std::string(charset);
  word->length = end + 2;
  return true;
}

}  // namespace

DecodedWords DecodeEncodedWords(std::string_view value) {
  DecodedWords decoded;
  std::string pendingBlanks;  // blanks after an encoded word, dropped when another follows
  bool afterWord = false;
  size_t i = 0;
  while (i < value.size()) {
    Word word;
    if (ReadWord(value.substr(i), &word)) {
      if (!afterWord) decoded.text += pendingBlanks;
      pendingBlanks.clear();
      if (decoded.charset.empty()) decoded.charset = word.charset;
      decoded.text += word.bytes;
      afterWord = true;
      i += word.length;
      continue;
    }
    const char c = value[i++];
    if (c == ' ' || c == '\t') {
      pendingBlanks += c;
      continue;
    }
    decoded.text += pendingBlanks;
    pendingBlanks.clear();
    decoded.text += c;
    afterWord = false;
  }
  decoded.text += pendingBlanks;
  const size_t zero = decoded.text.find('\0');
  if (zero != std::string::npos) decoded.text.resize(zero);
  return decoded;
}

}  // namespace kestro
