// Decoding of MMS encapsulation header fields into their text lines, declared once as a
// table of field codes, line names and value forms.
//
// Subtle: every field consumes exactly one WSP item as its value (SkipWSPFieldValue), and the
// value is decoded only within that item, so a value in an unexpected form can neither
// desynchronise the fields after it nor read past the block.
#include "foundation/mms/mms_header_text.h"

#include <cstdio>
#include <ctime>
#include <iterator>

#include "foundation/base/line_escaping.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/mime/header_words.h"
#include "foundation/mime/mime.h"
#include "foundation/mime/mms_tokens.h"
#include "foundation/mime/wsp_readers.h"
#include "platform/clock/clock.h"

namespace {

using Octet = unsigned char;

constexpr Octet kMmsHeaderTextContentTypeCode = 0x84;
constexpr std::size_t kEncodedWordTextMax = 99;

// The value forms of the field table.
enum class Form {
  kNone,            // no line
  kText,            // Text-string
  kTextOrCharset,   // Encoded-string-value, written as its bare text in either form
  kTextNoCharset,   // Encoded-string-value, the charset form writes nothing
  kTextOrWord,      // Encoded-string-value, the charset form as an encoded-word
  kSubject,         // kTextOrWord, but utf-8 and us-ascii stay bare
  kDate,            // Long-integer seconds since 1970, as an HTTP date
  kYesNo,           // 0x80 Yes, 0x81 No
  kDateOrSeconds,   // value length, 0x80 + date or 0x81 + Integer-value
  kTokens,          // a Short-integer from the row's names, else nothing
  kTokensOrNumber,  // the same, else the octet in decimal
  kLongNumber,      // Long-integer only, in decimal
  kNumber,          // Integer-value in decimal
  kVersion,         // Short-integer major.minor
  kFrom,            // value length, 0x80 + address or 0x81 insert-address token
  kSentBy,          // value length, count, address
  kSentDate,        // value length, count, date
  kFlags,           // value length, token, keyword
  kTotals,          // value length, token, Integer-value
  kContentType,     // the Content-Type line with its parameters
};

// Token names are shared with the MMS encoder (foundation/mime/mms_tokens.h).
using TokenName = MmsToken;

struct FieldRow {
  Octet code;
  const char* name;  // the line's name, before ": "
  Form form;
  const TokenName* tokens = nullptr;
  std::size_t tokenCount = 0;
};

#define TOKENS(table) table, std::size(table)

constexpr FieldRow kFields[] = {
    {0x81, "Bcc", Form::kTextNoCharset},
    {0x82, "Cc", Form::kTextNoCharset},
    {0x83, "Content-location", Form::kText},
    {0x84, "Content-Type", Form::kContentType},
    {0x85, "Date", Form::kDate},
    {0x86, "Delivery-report", Form::kYesNo},
    {0x87, "Delivery-time", Form::kDateOrSeconds},
    {0x88, "Expiry", Form::kDateOrSeconds},
    {0x89, "From", Form::kFrom},
    {0x8A, "Message-class", Form::kTokens, TOKENS(kMmsMessageClasses)},
    {0x8B, "Message-id", Form::kText},
    {0x8C, "Message-type", Form::kTokens, TOKENS(kMmsMessageTypes)},
    {0x8D, "MMS-version", Form::kVersion},
    {0x8E, "Message-size", Form::kLongNumber},
    {0x8F, "Priority", Form::kTokens, TOKENS(kMmsPriorities)},
    {0x90, "Read-reply", Form::kYesNo},
    {0x91, "Report-allowed", Form::kYesNo},
    {0x92, "Response-status", Form::kTokensOrNumber, TOKENS(kMmsResponseStatuses)},
    {0x93, "Response-text", Form::kTextNoCharset},
    {0x94, "Sender-visibility", Form::kTokens, TOKENS(kMmsVisibilities)},
    {0x95, "Status", Form::kTokensOrNumber, TOKENS(kMmsStatuses)},
    {0x96, "Subject", Form::kSubject},
    {0x97, "To", Form::kTextOrCharset},
    {0x98, "Transaction-id", Form::kText},
    {0x99, "X-Mms-Retrieve-Status", Form::kTokensOrNumber, TOKENS(kMmsRetrieveStatuses)},
    {0x9A, "X-Mms-Retrieve-Text", Form::kTextOrWord},
    {0x9B, "X-Mms-Read-Status", Form::kTokens, TOKENS(kMmsReadStatuses)},
    {0x9C, "X-Mms-Reply-Charging", Form::kTokens, TOKENS(kMmsReplyCharging)},
    {0x9D, "X-Mms-Reply-Charging-Deadline", Form::kDateOrSeconds},
    {0x9E, "X-Mms-Reply-Charging-ID", Form::kText},
    {0x9F, "X-Mms-Reply-Charging-Size", Form::kLongNumber},
    {0xA0, "X-Mms-Previously-Sent-By", Form::kSentBy},
    {0xA1, "X-Mms-Previously-Sent-Date", Form::kSentDate},
    {0xA2, "X-Mms-Store", Form::kYesNo},
    {0xA3, "X-Mms-MM-State", Form::kTokens, TOKENS(kMmsMmStates)},
    {0xA4, "X-Mms-MM-Flags", Form::kFlags, TOKENS(kMmsFlagTokens)},
    {0xA5, "X-Mms-Store-Status", Form::kTokensOrNumber, TOKENS(kMmsStoreStatuses)},
    {0xA6, "X-Mms-Store-Status-Text", Form::kTextOrWord},
    {0xA7, "X-Mms-Stored", Form::kYesNo},
    {0xA9, "X-Mms-Totals", Form::kYesNo},
    {0xAA, "X-Mms-Mbox-Totals", Form::kTotals, TOKENS(kMmsMboxTotals)},
    {0xAB, "X-Mms-Quotas", Form::kYesNo},
    {0xAC, "X-Mms-Mbox-Quotas", Form::kTotals, TOKENS(kMmsMboxQuotas)},
    {0xAD, "X-Mms-Message-Count", Form::kNumber},
    {0xAF, "X-Mms-Start", Form::kNumber},
    {0xB1, "X-Mms-Distribution-Indicator", Form::kYesNo},
    {0xB3, "X-Mms-Limit", Form::kNumber},
    {0xB4, "X-Mms-Recommended-Retrieval-Mode", Form::kTokens, TOKENS(kMmsRetrievalModes)},
    // The text field is written under the mode field's name.
    {0xB5, "X-Mms-Recommended-Retrieval-Mode", Form::kTextOrWord},
    {0xB6, "X-Mms-Status-Text", Form::kTextOrWord},
    {0xB7, "X-Mms-Applic-ID", Form::kText},
    {0xB8, "X-Mms-Reply-Applic-ID", Form::kText},
    {0xB9, "X-Mms-Aux-Applic-Info", Form::kText},
    {0xBA, "X-Mms-Content-Class", Form::kTokensOrNumber, TOKENS(kMmsContentClasses)},
    {0xBB, "X-Mms-DRM-Content", Form::kYesNo},
    {0xBC, "X-Mms-Adaptation-Allowed", Form::kYesNo},
    {0xBD, "X-Mms-Replace-ID", Form::kText},
    {0xBE, "X-Mms-Cancel-ID", Form::kText},
    {0xBF, "X-Mms-Cancel-Status", Form::kTokens, TOKENS(kMmsCancelStatuses)},
};

#undef TOKENS

const FieldRow* FindRow(Octet code) {
  for (const FieldRow& row : kFields) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

const char* TokenNameOf(const FieldRow& row, Octet token) {
  for (std::size_t i = 0; i < row.tokenCount; ++i) {
    if (row.tokens[i].token == token) return row.tokens[i].name;
  }
  return nullptr;
}

// One item's octets: [begin, end).
struct Item {
  const Octet* begin;
  const Octet* end;
  bool Empty() const { return begin >= end; }
  Octet First() const { return *begin; }
};

bool MmsHeaderTextIsTextStart(Octet octet) { return octet >= 0x20 && octet <= 0x7F; }
bool IsShortInteger(Octet octet) { return octet >= 0x80; }
bool IsLengthStart(Octet octet) { return octet <= 0x1F; }

// The text of a Text-string at cursor (up to its zero or `end`); the cursor stands after it.
// The Quote octet (0x7F) that goes before a text beginning with an octet from 0x80 is not
// part of the text.
std::string MmsHeaderTextReadText(const Octet*& cursor, const Octet* end) {
  if (cursor < end && *cursor == 0x7F) ++cursor;
  const Octet* start = cursor;
  while (cursor < end && *cursor != 0) ++cursor;
  std::string text(reinterpret_cast<const char*>(start), static_cast<std::size_t>(cursor - start));
  if (cursor < end) ++cursor;
  return text;
}

// The end of a value-length value starting at cursor (0x00..0x1E, or 0x1F and a uintvar);
// the cursor stands at the value's first octet.
const Octet* ReadValueLength(const Octet*& cursor, const Octet* end) {
  if (cursor >= end) return end;
  const Octet first = *cursor++;
  std::uint32_t length = first;
  if (first == 0x1F) {
    length = WSPDecodeValueLength(cursor, end);
  } else if (static_cast<std::size_t>(end - cursor) < length) {
    length = static_cast<std::uint32_t>(end - cursor);
  }
  return cursor + length;
}

bool FormatDate(std::uint32_t seconds, std::string* out) {
  LocalTime utc;
  if (!FileTimeToUtcTime(PosixTimeToFileTime(static_cast<time_t>(seconds)), &utc)) return false;
  *out = FormatHttpDate(utc);
  return true;
}

// A Long-integer date item.
bool ReadDate(const Octet*& cursor, const Octet* end, std::string* out) {
  if (cursor >= end || *cursor > 30) return false;
  return FormatDate(WSPDecodeLongInteger(cursor, end), out);
}

// An Integer-value in decimal.
bool ReadNumber(const Octet*& cursor, const Octet* end, std::string* out) {
  if (cursor >= end || (*cursor > 30 && !IsShortInteger(*cursor))) return false;
  *out = std::to_string(WSPDecodeInteger(cursor, end));
  return true;
}

enum class CharsetForm { kBareText, kNoLine, kEncodedWord, kWordUnlessUnicode };

// An Encoded-string-value: a text, or a value length, a charset Integer-value and a text.
bool ReadEncodedString(const Octet*& cursor, const Octet* end, CharsetForm form,
                       const MmsHeaderTextOptions& options, std::string* out) {
  if (cursor >= end) return false;
  if (MmsHeaderTextIsTextStart(*cursor)) {
    *out = MmsHeaderTextReadText(cursor, end);
    return true;
  }
  if (!IsLengthStart(*cursor)) return false;
  const Octet* valueEnd = ReadValueLength(cursor, end);
  if (cursor >= valueEnd) return false;
  const std::uint32_t mibenum = WSPDecodeInteger(cursor, valueEnd);
  const std::string text = MmsHeaderTextReadText(cursor, valueEnd);
  cursor = valueEnd;
  char charset[kWSPNameSize];
  GetCharsetName(mibenum, charset, sizeof(charset));
  const std::string_view name = charset;
  switch (form) {
    case CharsetForm::kNoLine:
      return false;
    case CharsetForm::kBareText:
      *out = text;
      return true;
    case CharsetForm::kWordUnlessUnicode:
      if (name == "utf-8" || name == "us-ascii") {
        *out = text;
        return true;
      }
      [[fallthrough]];
    case CharsetForm::kEncodedWord:
      *out = options.relayForms ? MMSEncodedWordOfTextStart(name, text) : MMSEncodedWord(name, text);
      return true;
  }
  return false;
}

std::string VersionText(Octet octet) {
  const unsigned value = octet & 0x7F;
  const unsigned major = (value >> 4) & 0x07;
  const unsigned minor = value & 0x0F;
  std::string text = std::to_string(major);
  if (minor != 15) text += "." + std::to_string(minor);
  return text;
}

// The relay's Q text: q - 1 in two digits up to 100, else q - 100 in three.
std::string RelayQualityText(std::uint32_t q) {
  char text[16];
  if (q <= 100) std::snprintf(text, sizeof text, "%02u", q > 0 ? q - 1 : 0);
  else std::snprintf(text, sizeof text, "%03u", q - 100);
  return text;
}

// The relay writes Q, charset and untyped parameters only; the other assigned codes are
// stepped over, an unassigned one with a short integer or text after it.
void AppendRelayContentTypeParameters(const Octet* cursor, const Octet* end, std::string* out) {
  while (cursor < end) {
    const Octet first = *cursor;
    if (MmsHeaderTextIsTextStart(first) && first != 0x20) {
      const std::string name = MmsHeaderTextReadText(cursor, end);
      std::string value;
      if (cursor < end && MmsHeaderTextIsTextStart(*cursor)) value = MmsHeaderTextReadText(cursor, end);
      else if (cursor < end && !ReadNumber(cursor, end, &value)) cursor = SkipWSPFieldValue(cursor, end);
      *out += "; " + name + "=" + value;
      continue;
    }
    if (!IsShortInteger(first)) return;
    ++cursor;
    const Octet code = first & 0x7F;
    if (code == 0x00) {
      if (cursor >= end) return;
      *out += "; Q=0." + RelayQualityText(WSPDecodeUintvar(cursor, end));
      continue;
    }
    if (code == 0x01) {
      if (cursor >= end) return;
      if (*cursor <= 30 || IsShortInteger(*cursor)) {
        char charset[kWSPNameSize];
        GetCharsetName(WSPDecodeInteger(cursor, end), charset, sizeof(charset));
        *out += std::string("; charset=") + charset;
      } else {
        cursor = SkipWSPFieldValue(cursor, end);
      }
      continue;
    }
    const bool assigned = code == 0x02 || code == 0x03 || (code >= 0x05 && code <= 0x1D);
    if (assigned) {
      if (code == 0x10 && cursor < end && *cursor == 0) ++cursor;  // Secure: no value
      else cursor = SkipWSPFieldValue(cursor, end);
      continue;
    }
    if (cursor < end && (IsShortInteger(*cursor) || MmsHeaderTextIsTextStart(*cursor))) {
      cursor = SkipWSPFieldValue(cursor, end);
      continue;
    }
    return;
  }
}

// The parameters of a general-form Content-Type, up to `end`, appended to out.
void AppendContentTypeParameters(const Octet* cursor, const Octet* end, std::string* out) {
  while (cursor < end) {
    const Octet first = *cursor;
    std::string value;
    if (MmsHeaderTextIsTextStart(first)) {
      const std::string name = MmsHeaderTextReadText(cursor, end);
      if (cursor >= end) return;
      if (MmsHeaderTextIsTextStart(*cursor)) {
        value = MmsHeaderTextReadText(cursor, end);
      } else if (!ReadNumber(cursor, end, &value)) {
        return;
      }
      *out += "; " + name + "=" + value;
      continue;
    }
    if (!IsShortInteger(first)) return;
    ++cursor;
    const Octet code = first & 0x7F;
    if (code == 0x00) {  // Q: a uintvar of 1 to 1099
      if (cursor >= end) return;
      const std::uint32_t q = WSPDecodeUintvar(cursor, end);
      const std::uint32_t shown = q <= 100 ? (q > 0 ? q - 1 : 0) : q - 100;
      *out += "; Q=0." + std::to_string(shown);
      continue;
    }
    if (code == 0x10) {  // Secure: no value
      if (cursor < end && *cursor == 0) ++cursor;
      *out += "; secure";
      continue;
    }
    if (cursor >= end) return;
    const char* textName = nullptr;
    const char* numberName = nullptr;
    switch (code) {
      case 0x05: case 0x17: textName = "name"; break;
      case 0x06: case 0x18: textName = "filename"; break;
      case 0x0A: case 0x19: textName = "start"; break;
      case 0x0B: case 0x1A: textName = "start-info"; break;
      case 0x0C: case 0x1B: textName = "comment"; break;
      case 0x0D: case 0x1C: textName = "domain"; break;
      case 0x0F: case 0x1D: textName = "path"; break;
      case 0x12: textName = "MAC"; break;
      case 0x03: numberName = "type"; break;
      case 0x08: numberName = "padding"; break;
      case 0x0E: numberName = "max-age"; break;
      case 0x11: numberName = "SEC"; break;
      case 0x16: numberName = "size"; break;
      default: break;
    }
    const Octet* valueEnd = SkipWSPFieldValue(cursor, end);
    if (textName != nullptr) {
      if (MmsHeaderTextIsTextStart(*cursor)) *out += std::string("; ") + textName + "=" + MmsHeaderTextReadText(cursor, end);
    } else if (numberName != nullptr) {
      if (ReadNumber(cursor, end, &value)) *out += std::string("; ") + numberName + "=" + value;
    } else if (code == 0x01) {
      if (*cursor <= 30 || IsShortInteger(*cursor)) {
        char charset[kWSPNameSize];
        GetCharsetName(WSPDecodeInteger(cursor, end), charset, sizeof(charset));
        *out += std::string("; charset=") + charset;
      }
    } else if (code == 0x02) {
      if (IsShortInteger(*cursor)) *out += "; version=" + VersionText(*cursor);
      else if (MmsHeaderTextIsTextStart(*cursor)) *out += "; version=" + MmsHeaderTextReadText(cursor, end);
    } else if (code == 0x09) {
      if (IsShortInteger(*cursor)) {
        char type[kWSPNameSize];
        GetWSPContentTypeName(*cursor, type, sizeof(type));
        *out += std::string("; type=") + type;
      } else if (MmsHeaderTextIsTextStart(*cursor)) {
        *out += "; type=" + MmsHeaderTextReadText(cursor, end);
      }
    } else if (code >= 0x13 && code <= 0x15) {
      static constexpr const char* kDateNames[] = {"creation-date", "modification-date",
                                                   "read-date"};
      if (ReadDate(cursor, end, &value)) *out += std::string("; ") + kDateNames[code - 0x13] + "=" + value;
    } else if (code != 0x07 && !IsShortInteger(*cursor) && !MmsHeaderTextIsTextStart(*cursor)) {
      return;  // an unknown parameter in a form that cannot be stepped over safely
    }
    cursor = valueEnd;
  }
}

bool ContentTypeText(Item value, const MmsHeaderTextOptions& options, std::string* out) {
  const Octet* cursor = value.begin;
  const Octet first = value.First();
  char type[kWSPNameSize];
  if (IsShortInteger(first)) {
    GetWSPContentTypeName(first, type, sizeof(type));
    *out = type;
    return true;
  }
  if (MmsHeaderTextIsTextStart(first)) {
    *out = MmsHeaderTextReadText(cursor, value.end);
    return true;
  }
  const Octet* end = ReadValueLength(cursor, value.end);
  if (cursor >= end) return false;
  if (IsShortInteger(*cursor)) {
    GetWSPContentTypeName(*cursor++, type, sizeof(type));
    *out = type;
  } else if (MmsHeaderTextIsTextStart(*cursor)) {
    *out = MmsHeaderTextReadText(cursor, end);
  } else if (options.relayForms) {
    out->clear();
    cursor = SkipWSPFieldValue(cursor, end);
  } else {
    GetWSPContentTypeName(WSPDecodeLongInteger(cursor, end), type, sizeof(type));
    *out = type;
  }
  if (options.relayForms) AppendRelayContentTypeParameters(cursor, end, out);
  else AppendContentTypeParameters(cursor, end, out);
  return true;
}

// The value text of a known field, false when no line is written.
bool FieldValueText(const FieldRow& row, Item value, const MmsHeaderTextOptions& options,
                    std::string* out) {
  if (value.Empty()) return false;
  const Octet* cursor = value.begin;
  const Octet* const end = value.end;
  const Octet first = value.First();
  switch (row.form) {
    case Form::kNone:
      return false;
    case Form::kText:
      if (!MmsHeaderTextIsTextStart(first)) return false;
      *out = MmsHeaderTextReadText(cursor, end);
      return true;
    case Form::kTextOrCharset:
      return ReadEncodedString(cursor, end, CharsetForm::kBareText, options, out);
    case Form::kTextNoCharset:
      return ReadEncodedString(cursor, end, CharsetForm::kNoLine, options, out);
    case Form::kTextOrWord:
      return ReadEncodedString(cursor, end, CharsetForm::kEncodedWord, options, out);
    case Form::kSubject:
      if (options.relayForms && first == 0) {  // an empty text: its zero octet alone
        out->clear();
        return true;
      }
      return ReadEncodedString(cursor, end, CharsetForm::kWordUnlessUnicode, options, out);
    case Form::kDate:
      return ReadDate(cursor, end, out);
    case Form::kYesNo:
      if (first != 0x80 && first != 0x81) return false;
      *out = first == 0x80 ? "Yes" : "No";
      return true;
    case Form::kDateOrSeconds: {
      if (!IsLengthStart(first)) return false;
      const Octet* valueEnd = ReadValueLength(cursor, end);
      if (cursor >= valueEnd) return false;
      const Octet token = *cursor++;
      if (token == 0x80) return ReadDate(cursor, valueEnd, out);
      if (token == 0x81) return ReadNumber(cursor, valueEnd, out);
      return false;
    }
    case Form::kTokens:
    case Form::kTokensOrNumber: {
      if (!IsShortInteger(first)) return false;
      const char* name = TokenNameOf(row, first);
      if (name != nullptr) {
        *out = name;
        return true;
      }
      if (row.form == Form::kTokens) return false;
      *out = std::to_string(first);
      return true;
    }
    case Form::kLongNumber:
      if (first > 30) return false;
      *out = std::to_string(WSPDecodeLongInteger(cursor, end));
      return true;
    case Form::kNumber:
      return ReadNumber(cursor, end, out);
    case Form::kVersion:
      if (!IsShortInteger(first)) return false;
      *out = VersionText(first);
      return true;
    case Form::kFrom: {
      if (!IsLengthStart(first)) return false;
      const Octet* valueEnd = ReadValueLength(cursor, end);
      if (cursor >= valueEnd) return false;
      const Octet token = *cursor++;
      if (token == 0x81) {
        *out = "Insert-address-token";
        return true;
      }
      if (token != 0x80) return false;
      return ReadEncodedString(cursor, valueEnd, CharsetForm::kBareText, options, out);
    }
    case Form::kSentBy:
    case Form::kSentDate: {
      if (!IsLengthStart(first)) return false;
      const Octet* valueEnd = ReadValueLength(cursor, end);
      std::string count;
      std::string rest;
      if (!ReadNumber(cursor, valueEnd, &count)) return false;
      const bool read = row.form == Form::kSentBy
                            ? ReadEncodedString(cursor, valueEnd, CharsetForm::kEncodedWord, options, &rest)
                            : ReadDate(cursor, valueEnd, &rest);
      if (!read) return false;
      *out = count + "," + rest;
      return true;
    }
    case Form::kFlags:
    case Form::kTotals: {
      if (!IsLengthStart(first)) return false;
      const Octet* valueEnd = ReadValueLength(cursor, end);
      if (cursor >= valueEnd) return false;
      const char* name = TokenNameOf(row, *cursor++);
      if (name == nullptr) return false;
      std::string rest;
      const bool read = row.form == Form::kFlags
                            ? ReadEncodedString(cursor, valueEnd, CharsetForm::kEncodedWord, options, &rest)
                            : ReadNumber(cursor, valueEnd, &rest);
      if (!read) return false;
      *out = std::string(name) + "," + rest;
      return true;
    }
    case Form::kContentType:
      return ContentTypeText(value, options, out);
  }
  return false;
}

void AppendLine(std::string* text, std::string_view name, std::string_view value) {
  text->append(RemoveControlBytes(name));
  text->append(": ");
  text->append(RemoveControlBytes(value));
  text->append("\r\n");
}

}  // namespace

std::string MMSEncodedWord(std::string_view charset, std::string_view text) {
  std::string encoded = EncodedWordQText(text);
  std::size_t keep = encoded.size() < kEncodedWordTextMax ? encoded.size() : kEncodedWordTextMax;
  if (keep < encoded.size()) {
    // Never cut inside an "=XX" group.
    if (keep >= 1 && encoded[keep - 1] == '=') keep -= 1;
    else if (keep >= 2 && encoded[keep - 2] == '=') keep -= 2;
  }
  encoded.resize(keep);
  return "=?" + std::string(charset) + "?Q?" + encoded + "?=";
}

std::string MMSEncodedWordOfTextStart(std::string_view charset, std::string_view text) {
  return "=?" + std::string(charset) + "?Q?" + EncodedWordQText(text.substr(0, kEncodedWordTextMax)) + "?=";
}

// Fields whose line the caller writes itself.
bool OmittedByCaller(Octet code, const MmsHeaderTextOptions& options) {
  if (options.omitFrom && code == 0x89) return true;
  return options.omitRecipients && (code == 0x81 || code == 0x82 || code == 0x97);
}

std::string MMSHeaderText(const unsigned char* block, std::size_t length,
                          const MmsHeaderTextOptions& options) {
  std::string text;
  if (block == nullptr) return text;
  const Octet* cursor = block;
  const Octet* const end = block + length;
  while (cursor < end) {
    const Octet code = *cursor;
    const Octet* const nameEnd = SkipWSPFieldValue(cursor, end);
    const Item value{nameEnd, SkipWSPFieldValue(nameEnd, end)};
    std::string valueText;
    if (IsShortInteger(code)) {
      const FieldRow* row = FindRow(code);
      if (row != nullptr && !OmittedByCaller(code, options) &&
          FieldValueText(*row, value, options, &valueText)) {
        const bool relayLocation = options.relayForms && code == 0x83;
        AppendLine(&text, relayLocation ? "Content-Location" : row->name, valueText);
      }
    } else if (MmsHeaderTextIsTextStart(code)) {
      const Octet* nameCursor = cursor;
      const std::string name = MmsHeaderTextReadText(nameCursor, nameEnd);
      if (!value.Empty() && MmsHeaderTextIsTextStart(value.First())) {
        const Octet* valueCursor = value.begin;
        AppendLine(&text, name, MmsHeaderTextReadText(valueCursor, value.end));
      } else if (options.relayForms) {
        AppendLine(&text, name, "");
      }
    }
    cursor = value.end;
    if (code == kMmsHeaderTextContentTypeCode) break;
  }
  return text;
}
