// Text codings of short messages (GSM 03.38, UCS-2, Latin-1), septet packing and hex.
//
// Subtle: decoding never fails and never reads past its input: odd octets, lone surrogates
// and dangling escapes become replacement characters, so anything a peer sends still gives
// a text. Encoding fails only where the target alphabet really lacks a character.
#include "platform/gsm7/text_forms.h"

#include "platform/gsm7/alphabet.h"
#include "platform/gsm7/packing.h"

namespace gsm7 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at text[i] and its code point, or 0.
size_t DecodeOneUtf8(std::string_view text, size_t i, char32_t* codePoint) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return length;
}

}  // namespace

std::string HexEncode(std::string_view octets) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(octets.size() * 2);
  for (char c : octets) {
    const auto octet = static_cast<uint8_t>(c);
    hex += kDigits[octet >> 4];
    hex += kDigits[octet & 0x0F];
  }
  return hex;
}

bool HexDecode(std::string_view hex, std::string* octets) {
  octets->clear();
  if (hex.size() % 2 != 0) return false;
  octets->reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigitValue(hex[i]);
    const int low = HexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) {
      octets->clear();
      return false;
    }
    *octets += static_cast<char>((high << 4) | low);
  }
  return true;
}

std::u32string DecodeUtf8(std::string_view text) {
  std::u32string codePoints;
  codePoints.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t codePoint = 0;
    const size_t length = DecodeOneUtf8(text, i, &codePoint);
    if (length == 0) {
      codePoints += static_cast<char32_t>(static_cast<uint8_t>(text[i]));
      ++i;
    } else {
      codePoints += codePoint;
      i += length;
    }
  }
  return codePoints;
}

void AppendUtf8(std::string* out, char32_t codePoint) {
  if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    codePoint = kReplacement;
  }
  if (codePoint < 0x80) {
    *out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    *out += static_cast<char>(0xC0 | (codePoint >> 6));
    *out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    *out += static_cast<char>(0xE0 | (codePoint >> 12));
    *out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (codePoint >> 18));
    *out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

bool Utf8ToGsm7(std::string_view text, std::string* septets) {
  septets->clear();
  for (char32_t codePoint : DecodeUtf8(text)) {
    const int septet = DefaultSeptet(codePoint);
    if (septet >= 0) {
      *septets += static_cast<char>(septet);
      continue;
    }
    const int extension = ExtensionSeptet(codePoint);
    if (extension < 0) return false;
    *septets += static_cast<char>(kEscape);
    *septets += static_cast<char>(extension);
  }
  return true;
}

std::string Gsm7ToUtf8(std::string_view septets) {
  std::string text;
  text.reserve(septets.size());
  for (size_t i = 0; i < septets.size(); ++i) {
    const uint8_t septet = static_cast<uint8_t>(septets[i]) & 0x7F;
    if (septet != kEscape) {
      AppendUtf8(&text, kDefaultAlphabet[septet]);
      continue;
    }
    if (i + 1 >= septets.size()) break;  // a dangling escape carries no character
    const uint8_t next = static_cast<uint8_t>(septets[++i]) & 0x7F;
    const char32_t extension = ExtensionCharacter(next);
    AppendUtf8(&text, extension != 0 ? extension : kDefaultAlphabet[next]);
  }
  return text;
}

long Gsm7Length(std::string_view text) {
  long length = 0;
  for (char32_t codePoint : DecodeUtf8(text)) {
    if (DefaultSeptet(codePoint) >= 0) {
      length += 1;
    } else if (ExtensionSeptet(codePoint) >= 0) {
      length += 2;
    } else {
      return -1;
    }
  }
  return length;
}

void Utf8ToUcs2(std::string_view text, std::string* ucs2) {
  ucs2->clear();
  const auto appendUnit = [ucs2](char32_t unit) {
    *ucs2 += static_cast<char>((unit >> 8) & 0xFF);
    *ucs2 += static_cast<char>(unit & 0xFF);
  };
  for (char32_t codePoint : DecodeUtf8(text)) {
    if (codePoint >= 0x10000) {
      const char32_t offset = codePoint - 0x10000;
      appendUnit(0xD800 + (offset >> 10));
      appendUnit(0xDC00 + (offset & 0x3FF));
    } else {
      appendUnit(codePoint);
    }
  }
}

std::string Ucs2ToUtf8(std::string_view ucs2) {
  std::string text;
  const size_t units = ucs2.size() / 2;
  const auto unitAt = [ucs2](size_t k) {
    return static_cast<char32_t>((static_cast<uint8_t>(ucs2[2 * k]) << 8) |
                                 static_cast<uint8_t>(ucs2[2 * k + 1]));
  };
  for (size_t k = 0; k < units; ++k) {
    const char32_t unit = unitAt(k);
    if (unit >= 0xD800 && unit <= 0xDBFF && k + 1 < units) {
      const char32_t low = unitAt(k + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(&text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++k;
        continue;
      }
    }
    // AppendUtf8 turns a lone surrogate into U+FFFD.
    AppendUtf8(&text, unit);
  }
  if (ucs2.size() % 2 != 0) AppendUtf8(&text, kReplacement);
  return text;
}

bool Utf8ToLatin1(std::string_view text, std::string* latin1) {
  latin1->clear();
  for (char32_t codePoint : DecodeUtf8(text)) {
    if (codePoint > 0xFF) return false;
    *latin1 += static_cast<char>(codePoint);
  }
  return true;
}

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string text;
  text.reserve(latin1.size());
  for (char c : latin1) AppendUtf8(&text, static_cast<uint8_t>(c));
  return text;
}

std::string UnpackSeptets(std::string_view packed, size_t headerOctets) {
  std::string septets = Unpack(packed, FillBits(headerOctets));
  if (!septets.empty() && LastSeptetMayBePadding(headerOctets, packed.size())) {
    if (MayBeFiller(static_cast<unsigned char>(septets.back()), headerOctets)) septets.pop_back();
  }
  return septets;
}

Alphabet AlphabetOfDataCoding(uint8_t dataCoding) {
  if (dataCoding < 0x10) {
    switch (dataCoding) {
      case 0x00: return Alphabet::kGsm7;
      case 0x01: return Alphabet::kAscii;
      case 0x02:
      case 0x04: return Alphabet::kEightBit;
      case 0x03: return Alphabet::kLatin1;
      case 0x08: return Alphabet::kUcs2;
      default: return Alphabet::kOther;
    }
  }
  if (dataCoding < 0x80) {
    // General data coding and automatic deletion groups: bit 5 compressed, bits 3-2 alphabet.
    if ((dataCoding & 0x20) != 0) return Alphabet::kOther;
    switch ((dataCoding >> 2) & 0x03) {
      case 1: return Alphabet::kEightBit;
      case 2: return Alphabet::kUcs2;
      default: return Alphabet::kGsm7;
    }
  }
  if (dataCoding < 0xC0) return Alphabet::kOther;   // reserved groups
  if (dataCoding < 0xE0) return Alphabet::kGsm7;    // message waiting, discard or store
  if (dataCoding < 0xF0) return Alphabet::kUcs2;    // message waiting, store, UCS-2
  return (dataCoding & 0x04) != 0 ? Alphabet::kEightBit : Alphabet::kGsm7;
}

}  // namespace gsm7
