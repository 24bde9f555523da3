// The program's quoted-printable form: every "=", control byte and byte from 0x80 escaped,
// no soft line breaks on encoding; the decoder undoes escapes and soft breaks.
//
// Subtle: ESC (0x1B) is deliberately left unescaped (character-set switching sequences pass
// through), and the in-place encoder never cuts an escape in half at the buffer's end.
#include "foundation/mime/mime.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/mime/header_words.h"
#include "foundation/text/text_helpers.h"

namespace {

constexpr char kEscape = 0x1B;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool NeedsEscape(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (c == kEscape) return false;
  return c == '=' || byte < 0x20 || byte >= 0x80;
}

void AppendEncoded(std::string& out, std::string_view text) {
  for (char c : text) {
    if (NeedsEscape(c)) {
      const unsigned char byte = static_cast<unsigned char>(c);
      out += '=';
      out += HexDigitChar(byte >> 4);
      out += HexDigitChar(byte & 0x0F);
    } else {
      out += c;
    }
  }
}

// Decodes text[0, length) into out (which may be text itself: the output never overtakes
// the input). Returns the bytes written.
size_t DecodeInto(const char* text, size_t length, char* out) {
  size_t w = 0;
  size_t r = 0;
  while (r < length) {
    const char c = text[r];
    if (c != '=') {
      out[w++] = c;
      ++r;
    } else if (r + 2 < length && IsHexDigit(text[r + 1]) && IsHexDigit(text[r + 2])) {
      out[w++] = static_cast<char>(HexDigitValue(text[r + 1]) * 16 + HexDigitValue(text[r + 2]));
      r += 3;
    } else if (r + 1 < length && text[r + 1] == '\r') {
      r += (r + 2 < length && text[r + 2] == '\n') ? 3 : 2;  // soft break: CR LF or lone CR
    } else if (r + 1 < length && text[r + 1] == '\n') {
      r += 2;  // soft break: LF
    } else {
      out[w++] = c;  // any other "=" stays
      ++r;
    }
  }
  return w;
}

}  // namespace

void QuotedPrintableEncode(char* text, size_t size) {
  if (text == nullptr || size == 0) return;
  const size_t length = strnlen(text, size - 1);
  std::string encoded;
  try {
    encoded.reserve(length * 3);
    AppendEncoded(encoded, std::string_view(text, length));
  } catch (const std::bad_alloc&) {
    return;  // no working memory: the text stays as it is
  }
  size_t keep = std::min(encoded.size(), size - 1);
  // Cut before an escape that would not fit whole.
  if (keep < encoded.size()) {
    if (keep >= 1 && encoded[keep - 1] == '=') keep -= 1;
    else if (keep >= 2 && encoded[keep - 2] == '=') keep -= 2;
  }
  std::memcpy(text, encoded.data(), keep);
  text[keep] = '\0';
}

std::string QuotedPrintableEncode(std::string_view text) {
  std::string encoded;
  encoded.reserve(text.size());
  AppendEncoded(encoded, text);
  return encoded;
}

size_t QuotedPrintableDecode(char* text) {
  if (text == nullptr) return 0;
  const size_t length = DecodeInto(text, std::strlen(text), text);
  text[length] = '\0';
  return length;
}

std::string QuotedPrintableDecode(std::string_view text) {
  std::string out(text);
  out.resize(DecodeInto(text.data(), text.size(), out.data()));
  return out;
}

std::string DecodeQEncodedWord(std::string_view word) {
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '_') {
      out += ' ';
    } else if (word[i] == '=' && i + 2 < word.size() && HexDigitOrNone(word[i + 1]) >= 0 &&
               HexDigitOrNone(word[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitOrNone(word[i + 1]) * 16 + HexDigitOrNone(word[i + 2]));
      i += 2;
    } else {
      out += word[i];
    }
  }
  return out;
}

size_t QuotedPrintableDecodeToBuffer(const char* data, size_t length, char* output) {
  size_t written = 0;
  size_t i = 0;
  while (i < length && data[i] != '\0') {
    if (data[i] != '=') {
      output[written++] = data[i++];
      continue;
    }
    ++i;
    if (i + 1 < length && HexDigitOrNone(data[i]) >= 0 && HexDigitOrNone(data[i + 1]) >= 0) {
      output[written++] = static_cast<char>(HexDigitOrNone(data[i]) * 16 + HexDigitOrNone(data[i + 1]));
      i += 2;
    } else if (i < length && (data[i] == '\r' || data[i] == '\n')) {
      while (i < length && (data[i] == '\r' || data[i] == '\n')) ++i;
    } else if (i < length && data[i] != '\0') {
      output[written++] = data[i++];  // a stray "=" is dropped, the byte after it kept
    }
  }
  output[written] = '\0';
  return written;
}

// The text of an RFC 2047 Q word (kept with the other Q encoding, so the MMS header writers
// need no charset tables).
std::string EncodedWordQText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ') {
      out += '_';
    } else if (byte > 0x20 && byte < 0x7F && c != '=' && c != '?' && c != '_') {
      out += c;
    } else {
      out += '=';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}
