// Readers of the WSP value forms and the charset and content-type tables.
//
// Subtle: every length read from the data is cut to what is left before `end` before it
// moves a pointer, so a hostile length can neither make a reader look past the data nor
// wrap a pointer around.
#include "foundation/mime/wsp_readers.h"

#include <strings.h>

#include <cstring>
#include <iterator>

namespace {

struct CharsetRow {
  uint32_t mibenum;
  const char* name;
};

constexpr CharsetRow kCharsets[] = {
    {3, "us-ascii"},     {4, "iso-8859-1"},  {5, "iso-8859-2"},    {6, "iso-8859-3"},
    {7, "iso-8859-4"},   {8, "iso-8859-5"},  {9, "iso-8859-6"},    {10, "iso-8859-7"},
    {11, "iso-8859-8"},  {12, "iso-8859-9"}, {17, "shift_JIS"},    {106, "utf-8"},
    {1000, "iso-10646-ucs-2"},               {2025, "gb2312"},     {2026, "big5"},
};

// The well-known content types by code, 0x00 onwards (WSP assignments, then the OMA
// registry); the index is the code.
constexpr const char* kContentTypes[] = {
    "*/*",                                         // 0x00
    "text/*",                                      // 0x01
    "text/html",                                   // 0x02
    "text/plain",                                  // 0x03
    "text/x-hdml",                                 // 0x04
    "text/x-ttml",                                 // 0x05
    "text/x-vCalendar",                            // 0x06
    "text/x-vCard",                                // 0x07
    "text/vnd.wap.wml",                            // 0x08
    "text/vnd.wap.wmlscript",                      // 0x09
    "text/vnd.wap.wta-event",                      // 0x0A
    "multipart/*",                                 // 0x0B
    "multipart/mixed",                             // 0x0C
    "multipart/form-data",                         // 0x0D
    "multipart/byteranges",                        // 0x0E
    "multipart/alternative",                       // 0x0F
    "application/*",                               // 0x10
    "application/java-vm",                         // 0x11
    "application/x-www-form-urlencoded",           // 0x12
    "application/x-hdmlc",                         // 0x13
    "application/vnd.wap.wmlc",                    // 0x14
    "application/vnd.wap.wmlscriptc",              // 0x15
    "application/vnd.wap.wta-eventc",              // 0x16
    "application/vnd.wap.uaprof",                  // 0x17
    "application/vnd.wap.wtls-ca-certificate",     // 0x18
    "application/vnd.wap.wtls-user-certificate",   // 0x19
    "application/x-x509-ca-cert",                  // 0x1A
    "application/x-x509-user-cert",                // 0x1B
    "image/*",                                     // 0x1C
    "image/gif",                                   // 0x1D
    "image/jpeg",                                  // 0x1E
    "image/tiff",                                  // 0x1F
    "image/png",                                   // 0x20
    "image/vnd.wap.wbmp",                          // 0x21
    "application/vnd.wap.multipart.*",             // 0x22
    "application/vnd.wap.multipart.mixed",         // 0x23
    "application/vnd.wap.multipart.form-data",     // 0x24
    "application/vnd.wap.multipart.byteranges",    // 0x25
    "application/vnd.wap.multipart.alternative",   // 0x26
    "application/xml",                             // 0x27
    "text/xml",                                    // 0x28
    "application/vnd.wap.wbxml",                   // 0x29
    "application/x-x968-cross-cert",               // 0x2A
    "application/x-x968-ca-cert",                  // 0x2B
    "application/x-x968-user-cert",                // 0x2C
    "text/vnd.wap.si",                             // 0x2D
    "application/vnd.wap.sic",                     // 0x2E
    "text/vnd.wap.sl",                             // 0x2F
    "application/vnd.wap.slc",                     // 0x30
    "text/vnd.wap.co",                             // 0x31
    "application/vnd.wap.coc",                     // 0x32
    "application/vnd.wap.multipart.related",       // 0x33
    "application/vnd.wap.sia",                     // 0x34
    "text/vnd.wap.connectivity-xml",               // 0x35
    "application/vnd.wap.connectivity-wbxml",      // 0x36
    "application/pkcs7-mime",                      // 0x37
    "application/vnd.wap.hashed-certificate",      // 0x38
    "application/vnd.wap.signed-certificate",      // 0x39
    "application/vnd.wap.cert-response",           // 0x3A
    "application/xhtml+xml",                       // 0x3B
    "application/wml+xml",                         // 0x3C
    "text/css",                                    // 0x3D
    "application/vnd.wap.mms-message",             // 0x3E
    "application/vnd.wap.rollover-certificate",    // 0x3F
    "application/vnd.wap.locc+wbxml",              // 0x40
    "application/vnd.wap.loc+xml",                 // 0x41
    "application/vnd.syncml.dm+wbxml",             // 0x42
    "application/vnd.syncml.dm+xml",               // 0x43
    "application/vnd.syncml.notification",         // 0x44
    "application/vnd.wap.xhtml+xml",               // 0x45
    "application/vnd.wv.csp.cir",                  // 0x46
};
static_assert(std::size(kContentTypes) == 0x47);

// Registry codes after 0x46 that only the code lookup knows (GetWSPContentTypeName stops at
// 0x46); index + 0x47 is the code.
constexpr const char* kLaterContentTypes[] = {
    "application/vnd.oma.dd+xml",              // 0x47
    "application/vnd.oma.drm.message",         // 0x48
    "application/vnd.oma.drm.content",         // 0x49
    "application/vnd.oma.drm.rights+xml",      // 0x4A
    "application/vnd.oma.drm.rights+wbxml",    // 0x4B
    "application/vnd.wv.csp+xml",              // 0x4C
    "application/vnd.wv.csp+wbxml",            // 0x4D
    "application/vnd.syncml.ds.notification",  // 0x4E
};

constexpr unsigned char kContentTypeField = 0x84;

void CopyName(const char* name, char* output, std::size_t outputSize) {
  if (output == nullptr || outputSize == 0) return;
  std::size_t length = std::strlen(name);
  if (length >= outputSize) length = outputSize - 1;
  std::memcpy(output, name, length);
  output[length] = '\0';
}

std::size_t OctetsLeft(const unsigned char* cursor, const unsigned char* end) {
  return cursor < end ? static_cast<std::size_t>(end - cursor) : 0;
}

}  // namespace

uint32_t WSPDecodeLongInteger(const unsigned char*& cursor, const unsigned char* end) {
  if (cursor >= end) return 0;
  unsigned count = *cursor++;
  uint32_t value = 0;
  while (count-- > 0 && cursor < end) value = (value << 8) | *cursor++;
  return value;
}

uint32_t WSPDecodeInteger(const unsigned char*& cursor, const unsigned char* end) {
  if (cursor >= end) return 0;
  if ((*cursor & 0x80) != 0) return *cursor++ & 0x7F;
  return WSPDecodeLongInteger(cursor, end);
}

uint32_t WSPDecodeUintvar(const unsigned char*& cursor, const unsigned char* end) {
  uint32_t value = 0;
  while (cursor < end && (*cursor & 0x80) != 0) value = (value << 7) | (*cursor++ & 0x7F);
  if (cursor < end) value = (value << 7) | *cursor++;
  return value;
}

uint32_t WSPDecodeValueLength(const unsigned char*& cursor, const unsigned char* end) {
  const uint32_t length = WSPDecodeUintvar(cursor, end);
  const std::size_t left = OctetsLeft(cursor, end);
  return length > left ? static_cast<uint32_t>(left) : length;
}

const unsigned char* WSPValueLengthEnd(const unsigned char*& cursor, const unsigned char* end) {
  if (cursor >= end) return end;
  if (*cursor == 0x1F) {
    ++cursor;
    const uint32_t length = WSPDecodeValueLength(cursor, end);
    return cursor + length;
  }
  const std::size_t length = *cursor++;
  const std::size_t left = OctetsLeft(cursor, end);
  return cursor + (length < left ? length : left);
}

const unsigned char* SkipWSPFieldValue(const unsigned char* cursor, const unsigned char* end) {
  if (cursor >= end) return end;
  const unsigned char first = *cursor++;
  if (first >= 0x80) return cursor;
  if (first == 0x1F) {
    const uint32_t length = WSPDecodeValueLength(cursor, end);
    return cursor + length;
  }
  if (first < 0x1F) {
    const std::size_t left = OctetsLeft(cursor, end);
    return cursor + (first > left ? left : first);
  }
  // A text: up to and including its zero octet, or to the end without one.
  const void* zero = std::memchr(cursor, 0, OctetsLeft(cursor, end));
  return zero != nullptr ? static_cast<const unsigned char*>(zero) + 1 : end;
}

bool FindWSPHeaderField(const unsigned char* data, std::size_t length, unsigned char code,
                        unsigned char* output, std::size_t& outputLength,
                        std::size_t outputCapacity) {
  if (data == nullptr || length == 0) return false;
  const unsigned char* cursor = data;
  const unsigned char* const end = data + length;
  while (cursor < end) {
    const unsigned char* const fieldStart = cursor;
    cursor = SkipWSPFieldValue(cursor, end);
    if (cursor < end) cursor = SkipWSPFieldValue(cursor, end);
    if (*fieldStart == code) {
      const std::size_t fieldLength = static_cast<std::size_t>(cursor - fieldStart);
      if (fieldLength > outputCapacity || output == nullptr) return false;
      std::memcpy(output, fieldStart, fieldLength);
      outputLength = fieldLength;
      return true;
    }
    // Content-Type is the last header of an MMS PDU: what follows is the body.
    if (*fieldStart == kContentTypeField) return false;
  }
  return false;
}

void GetCharsetName(uint32_t mibenum, char* output, std::size_t outputSize) {
  for (const CharsetRow& row : kCharsets) {
    if (row.mibenum == mibenum) {
      CopyName(row.name, output, outputSize);
      return;
    }
  }
  CopyName("unknown", output, outputSize);
}

void GetWSPContentTypeName(uint32_t code, char* output, std::size_t outputSize) {
  // A well-known code is one octet; a longer integer is no well-known type at all.
  const uint32_t index = code & 0x7F;
  if (code > 0xFF || index >= std::size(kContentTypes)) {
    CopyName("application/unknown", output, outputSize);
    return;
  }
  CopyName(kContentTypes[index], output, outputSize);
}

const char* GetLaterWSPContentTypeName(uint32_t code) {
  if (code < std::size(kContentTypes)) return nullptr;
  const uint32_t index = code - static_cast<uint32_t>(std::size(kContentTypes));
  return index < std::size(kLaterContentTypes) ? kLaterContentTypes[index] : nullptr;
}

uint32_t GetCharsetMIBenum(const char* name) {
  if (name == nullptr) return 0;
  for (const CharsetRow& row : kCharsets) {
    if (strcasecmp(row.name, name) == 0) return row.mibenum;
  }
  return 0;
}

uint32_t GetWSPContentTypeCode(const char* text) {
  if (text == nullptr) return 0xFF;
  for (std::size_t code = 0; code < std::size(kContentTypes); ++code) {
    if (strcasecmp(kContentTypes[code], text) == 0) return static_cast<uint32_t>(code);
  }
  for (std::size_t index = 0; index < std::size(kLaterContentTypes); ++index) {
    if (strcasecmp(kLaterContentTypes[index], text) == 0) {
      return static_cast<uint32_t>(std::size(kContentTypes) + index);
    }
  }
  return 0xFF;
}
