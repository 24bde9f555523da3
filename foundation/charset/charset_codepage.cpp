// Windows code pages through glibc iconv: the one table from Windows code page numbers to
// iconv names, and the in-place conversions between UTF-8 and a code page.
//
// Subtle: iconv stops at the first character it cannot map; we put "?" in its place and go
// on, one character at a time, never a best-fit guess (the Unicode decision relies on a lossy
// conversion showing). The five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D), which glibc refuses, stand for the code points of the same value in both directions,
// as on Windows. A descriptor is opened per call: iconv_t keeps state and is not thread-safe.
#include <errno.h>
#include <iconv.h>

#include <cstring>
#include <vector>

#include "foundation/charset/charset.h"
#include "foundation/base/debug_log.h"

namespace {

struct CodePageName {
  unsigned codePage;
  const char* iconvName;
};

constexpr CodePageName kCodePageNames[] = {
    {874, "CP874"},       {932, "CP932"},       {936, "CP936"},       {949, "CP949"},
    {950, "CP950"},       {1250, "CP1250"},     {1251, "CP1251"},     {1252, "CP1252"},
    {1253, "CP1253"},     {1254, "CP1254"},     {1255, "CP1255"},     {1256, "CP1256"},
    {1257, "CP1257"},     {1258, "CP1258"},     {437, "CP437"},       {850, "CP850"},
    {866, "CP866"},       {20127, "US-ASCII"},  {20866, "KOI8-R"},    {21866, "KOI8-U"},
    {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"}, {28593, "ISO-8859-3"}, {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"}, {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"}, {28600, "ISO-8859-10"}, {28601, "ISO-8859-11"},
    {28603, "ISO-8859-13"}, {28604, "ISO-8859-14"}, {28605, "ISO-8859-15"},
    {1200, "UTF-16LE"},   {1201, "UTF-16BE"},   {65001, "UTF-8"},
    {50220, "ISO-2022-JP"}, {51932, "EUC-JP"},  {51949, "EUC-KR"},
};

constexpr unsigned kWindows1252 = 1252;
constexpr unsigned kArabicCodePage = 1256;

// One iconv descriptor for the life of a call.
class IconvDescriptor {
 public:
  IconvDescriptor(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~IconvDescriptor() {
    if (IsOpen()) iconv_close(handle_);
  }
  IconvDescriptor(const IconvDescriptor&) = delete;
  IconvDescriptor& operator=(const IconvDescriptor&) = delete;
  bool IsOpen() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

bool IsUndefinedIn1252(uint32_t value) {
  return value == 0x81 || value == 0x8D || value == 0x8F || value == 0x90 || value == 0x9D;
}

// Length of the UTF-8 form that starts with this (valid) lead byte.
size_t UTF8FormLength(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

uint32_t DecodeUTF8Form(const unsigned char* form, size_t length) {
  if (length == 1) return form[0];
  uint32_t value = form[0] & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) value = (value << 6) | (form[i] & 0x3F);
  return value;
}

// Converts bytes with iconv. For each input character iconv refuses, standIn(position,
// bytes left, cut at end) writes a stand-in and returns the input bytes to skip, 0 when there
// is no room. Returns 0 or the errno that ended the conversion.
template <typename Unmappable>
int ConvertWithStandIns(iconv_t descriptor, const char* input, size_t inputLength, char*& output,
                        size_t& outputLeft, Unmappable standIn) {
  char* in = const_cast<char*>(input);
  size_t inLeft = inputLength;
  while (inLeft > 0) {
    if (iconv(descriptor, &in, &inLeft, &output, &outputLeft) != static_cast<size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) return errno;
    const bool cutAtEnd = errno == EINVAL;  // an incomplete form ends the input
    const size_t skipped = standIn(reinterpret_cast<const unsigned char*>(in), inLeft, cutAtEnd);
    if (skipped == 0) return E2BIG;
    in += skipped;
    inLeft -= skipped;
  }
  if (iconv(descriptor, nullptr, nullptr, &output, &outputLeft) == static_cast<size_t>(-1)) {
    return errno;
  }
  return 0;
}

// Puts "?" through the descriptor, so it has the target's own form. False when no room.
bool WriteQuestionMark(iconv_t descriptor, char*& output, size_t& outputLeft) {
  char mark[] = "?";
  char* in = mark;
  size_t inLeft = 1;
  return iconv(descriptor, &in, &inLeft, &output, &outputLeft) != static_cast<size_t>(-1);
}

bool FailToCodePage(unsigned error) {
  WriteDebugLogF("UTF8ToLocalString", "Error %u from WideCharToMultiByte", error);
  return false;
}

bool FailFromCodePage(unsigned error) {
  WriteDebugLogF("LocalStringToUTF8", "Error %u from MultiByteToWideChar", error);
  return false;
}

}  // namespace

const char* CodePageToIconvName(unsigned codePage) {
  for (const auto& entry : kCodePageNames) {
    if (entry.codePage == codePage) return entry.iconvName;
  }
  return nullptr;
}

bool UTF8ToCodePage(char* text, unsigned size, unsigned codePage) {
  if (text == nullptr || size == 0) return false;
  const char* name = CodePageToIconvName(codePage);
  if (name == nullptr) return FailToCodePage(EINVAL);

  // Decoded the lenient way of this gateway, then re-encoded: iconv sees valid UTF-8 only.
  uint16_t units[kCharsetWorkUnits];
  UTF8ToUCS2(text, units, kCharsetWorkUnits);
  if (codePage == kArabicCodePage) {
    for (uint16_t* unit = units; *unit != 0; ++unit) {
      if (*unit >= 0x0660 && *unit <= 0x0669) *unit = static_cast<uint16_t>('0' + *unit - 0x0660);
    }
  }
  std::vector<char> utf8(3 * kCharsetWorkUnits + 8);
  const unsigned utf8Length = UCS2ToUTF8(units, utf8.data(), static_cast<unsigned>(utf8.size()));

  IconvDescriptor descriptor(name, "UTF-8");
  if (!descriptor.IsOpen()) return FailToCodePage(errno);
  std::vector<char> converted(size);
  char* output = converted.data();
  size_t outputLeft = size - 1;
  const int error = ConvertWithStandIns(
      descriptor.get(), utf8.data(), utf8Length, output, outputLeft,
      [&](const unsigned char* form, size_t left, bool) -> size_t {
        size_t length = UTF8FormLength(form[0]);
        if (length > left) length = left;
        const uint32_t value = DecodeUTF8Form(form, length);
        if (codePage == kWindows1252 && IsUndefinedIn1252(value)) {
          if (outputLeft == 0) return 0;
          *output++ = static_cast<char>(value);
          --outputLeft;
        } else if (!WriteQuestionMark(descriptor.get(), output, outputLeft)) {
          return 0;
        }
        return length;
      });
  if (error != 0) return FailToCodePage(static_cast<unsigned>(error));
  *output = 0;
  memcpy(text, converted.data(), static_cast<size_t>(output - converted.data()) + 1);
  return true;
}

bool UTF8ToWindows1252(char* text, unsigned size) {
  return UTF8ToCodePage(text, size, kWindows1252);
}

bool CodePageToUTF8(char* text, unsigned size, unsigned codePage) {
  if (text == nullptr || size == 0) return false;
  const char* name = CodePageToIconvName(codePage);
  if (name == nullptr) return FailFromCodePage(EINVAL);
  IconvDescriptor descriptor("UTF-8", name);
  if (!descriptor.IsOpen()) return FailFromCodePage(errno);

  const size_t inputLength = strnlen(text, size);
  std::vector<char> utf8(4 * inputLength + 16);
  char* output = utf8.data();
  size_t outputLeft = utf8.size() - 1;
  const int error = ConvertWithStandIns(
      descriptor.get(), text, inputLength, output, outputLeft,
      [&](const unsigned char* bytes, size_t left, bool cutAtEnd) -> size_t {
        const bool sameValue = codePage == kWindows1252 && IsUndefinedIn1252(bytes[0]);
        if (outputLeft < 2) return 0;
        if (sameValue) {  // U+0081 and the like, in UTF-8
          *output++ = static_cast<char>(0xC2);
          *output++ = static_cast<char>(bytes[0]);
        } else {
          *output++ = '?';
        }
        outputLeft -= 2 - (sameValue ? 0 : 1);
        return cutAtEnd ? left : 1;
      });
  if (error != 0 && error != E2BIG) return FailFromCodePage(static_cast<unsigned>(error));
  *output = 0;

  uint16_t units[kCodePageWorkUnits];
  UTF8ToUCS2(utf8.data(), units, kCodePageWorkUnits);
  UCS2ToUTF8(units, text, size);
  return true;
}

bool Windows1252ToUTF8(char* text, unsigned size) {
  return CodePageToUTF8(text, size, kWindows1252);
}

namespace {

unsigned SystemCodePage(unsigned codePage) { return codePage == 0 ? kWindows1252 : codePage; }

}  // namespace

bool IsDBCSLeadByte(unsigned codePage, unsigned char byte) {
  switch (SystemCodePage(codePage)) {
    case 932:  // Shift-JIS
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:  // GBK
    case 949:  // Unified Hangul
    case 950:  // Big5
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return false;
  }
}

bool CodePageCharToUnit(unsigned codePage, const unsigned char* bytes, unsigned length, uint16_t* unit) {
  codePage = SystemCodePage(codePage);
  if (length == 0 || length > 2) return false;
  if (codePage == kWindows1252 && length == 1 && IsUndefinedIn1252(bytes[0])) {
    *unit = bytes[0];
    return true;
  }
  const char* name = CodePageToIconvName(codePage);
  if (name == nullptr) return false;
  IconvDescriptor descriptor("UTF-16LE", name);
  if (!descriptor.IsOpen()) return false;
  char input[2] = {static_cast<char>(bytes[0]), static_cast<char>(length > 1 ? bytes[1] : 0)};
  char* in = input;
  size_t inLeft = length;
  unsigned char converted[8];
  char* out = reinterpret_cast<char*>(converted);
  size_t outLeft = sizeof(converted);
  if (iconv(descriptor.get(), &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) return false;
  if (sizeof(converted) - outLeft < 2) return false;
  *unit = static_cast<uint16_t>(converted[0] | (converted[1] << 8));
  return true;
}

unsigned UnitToCodePageChar(unsigned codePage, uint16_t unit, unsigned char out[4]) {
  codePage = SystemCodePage(codePage);
  if (codePage == kWindows1252 && IsUndefinedIn1252(unit)) {
    out[0] = static_cast<unsigned char>(unit);
    return 1;
  }
  const char* name = CodePageToIconvName(codePage);
  if (name == nullptr) return 0;
  IconvDescriptor descriptor(name, "UTF-16LE");
  if (!descriptor.IsOpen()) return 0;
  char input[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  char* in = input;
  size_t inLeft = sizeof(input);
  char* output = reinterpret_cast<char*>(out);
  size_t outLeft = 4;
  if (iconv(descriptor.get(), &in, &inLeft, &output, &outLeft) == static_cast<size_t>(-1)) {
    // A unit the code page lacks (or a lone surrogate) becomes the mark Windows writes.
    output = reinterpret_cast<char*>(out);
    outLeft = 4;
    char mark[2] = {'?', 0};  // in UTF-16LE, like the input
    in = mark;
    inLeft = sizeof(mark);
    if (iconv(descriptor.get(), &in, &inLeft, &output, &outLeft) == static_cast<size_t>(-1)) return 0;
  }
  return static_cast<unsigned>(4 - outLeft);
}
