// The walk over a binary MMS body: per part its headers length and data length, the content
// type with its Name and Charset parameters, then the remaining part headers.
//
// Subtle: both lengths are checked together against what is left before a part is taken,
// in 64 bits, so a hostile pair can neither reach past the PDU nor wrap around. The lenient
// reader and the damage check share one walk, so what the check calls whole is exactly what
// the reader reads whole.
#include "foundation/mms/mms_body_parts.h"

#include <cstdint>
#include <cstring>

#include "foundation/mime/wsp_readers.h"

namespace {

using Octet = unsigned char;

constexpr Octet kContentTypeCode = 0x84;
constexpr Octet kNameParameter = 0x85;
constexpr Octet kNameParameterNew = 0x97;  // the same parameter as encoded from WSP 1.4 on
constexpr Octet kCharsetParameter = 0x81;
constexpr Octet kContentLocationHeader = 0x8E;
constexpr Octet kContentIdHeader = 0xC0;

bool IsTextStart(Octet octet) { return octet >= 0x20 && octet <= 0x7F; }

// A Text-string at cursor up to its zero or `end`, cut to `limit` characters; the cursor
// stands after it.
std::string ReadText(const Octet*& cursor, const Octet* end, std::size_t limit) {
  const Octet* start = cursor;
  while (cursor < end && *cursor != 0) ++cursor;
  std::size_t length = static_cast<std::size_t>(cursor - start);
  if (length > limit) length = limit;
  if (cursor < end) ++cursor;
  return std::string(reinterpret_cast<const char*>(start), length);
}

std::string CutAtBlankOrControl(std::string text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Octet octet = static_cast<Octet>(text[i]);
    if (octet <= 0x20 || octet == 0x7F) {
      text.resize(i);
      break;
    }
  }
  return text;
}

void ReadContentTypeParameters(const Octet* cursor, const Octet* end, MmsBodyPart* part) {
  while (cursor < end) {
    const Octet code = *cursor;
    const Octet* valueStart = SkipWSPFieldValue(cursor, end);
    const Octet* valueEnd = SkipWSPFieldValue(valueStart, end);
    if ((code == kNameParameter || code == kNameParameterNew) && valueStart < end &&
        IsTextStart(*valueStart)) {
      part->name = ReadText(valueStart, valueEnd, kMmsPartNameMax);
    } else if (code == kCharsetParameter && valueStart < end) {
      char charset[kWSPNameSize];
      GetCharsetName(WSPDecodeInteger(valueStart, end), charset, sizeof(charset));
      part->charset = std::string(charset) == "unknown" ? "" : charset;
    }
    cursor = valueEnd;
  }
}

// The content type at the start of the headers; returns where the other headers begin.
const Octet* ReadContentType(const Octet* cursor, const Octet* end, MmsBodyPart* part) {
  if (cursor >= end) return end;
  char name[kWSPNameSize];
  if (*cursor >= 0x80) {
    GetWSPContentTypeName(*cursor, name, sizeof(name));
    part->contentType = name;
    return cursor + 1;
  }
  const Octet* typeEnd = nullptr;  // set in the value-length form
  if (*cursor == 0x1F) {
    ++cursor;
    const std::uint32_t length = WSPDecodeValueLength(cursor, end);
    typeEnd = cursor + length;
  } else if (*cursor < 0x1F) {
    const std::size_t left = static_cast<std::size_t>(end - cursor - 1);
    const std::size_t length = *cursor < left ? *cursor : left;
    ++cursor;
    typeEnd = cursor + length;
  }
  const Octet* mediaEnd = typeEnd != nullptr ? typeEnd : end;
  if (cursor < mediaEnd && *cursor >= 0x80) {
    GetWSPContentTypeName(*cursor++, name, sizeof(name));
    part->contentType = name;
  } else if (cursor < mediaEnd) {
    part->contentType = CutAtBlankOrControl(ReadText(cursor, mediaEnd, kMmsPartContentTypeMax));
  }
  if (typeEnd == nullptr) return cursor;
  ReadContentTypeParameters(cursor, typeEnd, part);
  return typeEnd;
}

bool IsTextualXHeader(const Octet* cursor, const Octet* end) {
  return end - cursor >= 2 && (cursor[0] == 'X' || cursor[0] == 'x') && cursor[1] == '-';
}

void CollectXHeader(std::string line, MmsBodyPart* part) {
  if (line.size() > kMmsPartHeaderLineMax) line.resize(kMmsPartHeaderLineMax);
  std::size_t total = 0;
  for (const std::string& kept : part->xHeaders) total += kept.size() + 1;  // LF between
  if (total + line.size() > kMmsPartHeadersMax) return;
  part->xHeaders.push_back(std::move(line));
}

void ReadPartHeaders(const Octet* cursor, const Octet* end, MmsBodyPart* part) {
  while (cursor < end) {
    const Octet code = *cursor;
    const bool textual = IsTextualXHeader(cursor, end);
    const Octet* valueStart = SkipWSPFieldValue(cursor, end);
    const Octet* valueEnd = SkipWSPFieldValue(valueStart, end);
    const bool textValue = valueStart < end && IsTextStart(*valueStart);
    if (code == kContentLocationHeader && textValue) {
      part->name = ReadText(valueStart, valueEnd, kMmsPartNameMax);
    } else if (code == kContentIdHeader && textValue) {
      if (*valueStart == '"') ++valueStart;
      part->contentId = ReadText(valueStart, valueEnd, kMmsPartContentIdMax);
    } else if (textual && textValue) {
      const Octet* nameCursor = cursor;
      std::string line = ReadText(nameCursor, valueStart, kMmsPartHeaderLineMax);
      line += ": ";
      line += ReadText(valueStart, valueEnd, kMmsPartHeaderLineMax);
      CollectXHeader(std::move(line), part);
    }
    cursor = valueEnd;
  }
}


// A uintvar that ends before `end` (its last octet has the high bit clear).
bool ReadWholeUintvar(const Octet*& cursor, const Octet* end, std::uint32_t* value) {
  const Octet* start = cursor;
  *value = WSPDecodeUintvar(cursor, end);
  return cursor > start && (cursor[-1] & 0x80) == 0;
}

// The end of one encoded item at cursor (as SkipWSPFieldValue steps it), or null when the
// item runs past `end`.
const Octet* WholeItemEnd(const Octet* cursor, const Octet* end) {
  if (cursor >= end) return nullptr;
  const Octet first = *cursor++;
  if (first >= 0x80) return cursor;
  std::uint32_t length = first;
  if (first == 0x1F && !ReadWholeUintvar(cursor, end, &length)) return nullptr;
  if (first <= 0x1F) return length <= static_cast<std::size_t>(end - cursor) ? cursor + length : nullptr;
  const void* zero = std::memchr(cursor, 0, static_cast<std::size_t>(end - cursor));
  return zero != nullptr ? static_cast<const Octet*>(zero) + 1 : nullptr;
}

struct BodyWalk {
  std::vector<MmsBodyPart> parts;
  std::uint32_t entries = 0;  // what the entry count says
  std::string damage;         // "" when the walk read the body to its end
};

// The parts from `cursor` (the body: entry count, then the parts) to `end`.
BodyWalk WalkBody(const Octet* cursor, const Octet* end) {
  BodyWalk walk;
  if (cursor < end && !ReadWholeUintvar(cursor, end, &walk.entries)) walk.damage = "its entry count is cut short";
  for (unsigned number = 1; cursor < end; ++number) {
    std::uint32_t headersLength = 0;
    std::uint32_t dataLength = 0;
    const bool lengthsWhole = ReadWholeUintvar(cursor, end, &headersLength) && cursor < end &&
                              ReadWholeUintvar(cursor, end, &dataLength);
    const std::uint64_t left = static_cast<std::uint64_t>(end - cursor);
    if (!lengthsWhole || std::uint64_t{headersLength} + dataLength > left) {
      walk.damage = "body part #" + std::to_string(number) + " is cut short";
      break;
    }
    MmsBodyPart part;
    part.number = number;
    const Octet* headersEnd = cursor + headersLength;
    ReadPartHeaders(ReadContentType(cursor, headersEnd, &part), headersEnd, &part);
    part.data = headersEnd;
    part.dataLength = dataLength;
    cursor = headersEnd + dataLength;
    walk.parts.push_back(std::move(part));
  }
  return walk;
}

}  // namespace

std::size_t FindMMSBodyOffset(const unsigned char* pdu, std::size_t length) {
  if (pdu == nullptr) return 0;
  const Octet* cursor = pdu;
  const Octet* const end = pdu + length;
  while (cursor < end) {
    const Octet code = *cursor;
    cursor = SkipWSPFieldValue(SkipWSPFieldValue(cursor, end), end);
    if (code == kContentTypeCode) break;
  }
  return static_cast<std::size_t>(cursor - pdu);
}

std::vector<MmsBodyPart> ReadMMSBodyParts(const unsigned char* pdu, std::size_t length) {
  if (pdu == nullptr) return {};
  return WalkBody(pdu + FindMMSBodyOffset(pdu, length), pdu + length).parts;
}

std::string FindMMSDamage(const unsigned char* pdu, std::size_t length, bool bodyExpected) {
  if (pdu == nullptr || length == 0) return "the message is empty";
  const Octet* cursor = pdu;
  const Octet* const end = pdu + length;
  bool hasContentType = false;
  while (cursor < end && !hasContentType) {
    hasContentType = *cursor == kContentTypeCode;
    const Octet* valueStart = WholeItemEnd(cursor, end);
    cursor = valueStart != nullptr ? WholeItemEnd(valueStart, end) : nullptr;
    if (cursor == nullptr) return "its header fields are cut short";
  }
  if (!hasContentType) return bodyExpected ? "it has no Content-Type, so no body" : "";
  if (cursor == end) return bodyExpected ? "its body is missing" : "";
  const BodyWalk walk = WalkBody(cursor, end);
  if (!walk.damage.empty()) return walk.damage;
  if (walk.parts.size() < walk.entries) {
    return "its body holds " + std::to_string(walk.parts.size()) + " of " + std::to_string(walk.entries) + " parts";
  }
  return "";
}
