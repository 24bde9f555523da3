// The header field table and the writing of header lines as fields.
//
// Subtle: every value comes from a text file that users can shape (the gateway's
// "MMSNotificationHeaders"), so a value is written only in the form its field takes; a
// value that does not fit is left out with a warning rather than written in a form a phone
// would misread.
#include "programs/kestro/mms_fields.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>

#include "foundation/base/line_escaping.h"
#include "foundation/mime/mms_tokens.h"
#include "foundation/text/text_helpers.h"
#include "programs/kestro/wsp_values.h"

namespace kestro {

namespace {

// ---- Field codes and value forms

constexpr unsigned char kFieldBcc = 0x81;
constexpr unsigned char kFieldCc = 0x82;
constexpr unsigned char kFieldTo = 0x97;
constexpr unsigned char kFieldRetrievalMode = 0xB4;
constexpr unsigned char kFieldRetrievalModeText = 0xB5;
constexpr unsigned char kFirstVersion13Field = 0xB7;  // the applic-id group and later fields

enum class Form {
  kText,            // Text-string
  kEncodedString,   // Encoded-string-value, encoded words decoded
  kAddress,         // an address as an Encoded-string-value (To, Cc, Bcc)
  kFrom,            // Value-length, address-present token and address, or insert-address
  kLongInteger,     // a decimal number
  kInteger,         // Integer-value
  kDate,            // an HTTP date or seconds since 1970, as a Long-integer
  kTimeValue,       // Value-length, absolute date or relative seconds
  kToken,           // one of the field's names, else a decimal octet value
  kTokenOrText,     // one of the field's names, else the text (Message-class)
  kVersion,         // "Auto", "major" or "major.minor"
  kCountAndAddress, // "count,address" (Previously-sent-by)
  kCountAndDate,    // "count,date" (Previously-sent-date)
  kTokenAndText,    // "token,text" (MM-flags)
  kTokenAndNumber,  // "token,number" (Mbox-totals, Mbox-quotas)
  kRetrievalMode,   // "Manual" as a token, any other text as the mode text field
};

// A field's token names (foundation/mime/mms_tokens.h, shared with the gateway's reader).
struct TokenList {
  const MmsToken* tokens = nullptr;
  size_t count = 0;
};

template <size_t N>
constexpr TokenList List(const MmsToken (&tokens)[N]) {
  return {tokens, N};
}

struct Field {
  unsigned char code;
  const char* names;  // "|"-separated, compared without an "X-Mms-" prefix
  Form form;
  TokenList tokens = {};
  bool repeats = false;  // may occur more than once (addresses, flags)
};

const Field kFields[] = {
    {kFieldBcc, "Bcc", Form::kAddress, {}, true},
    {kFieldCc, "Cc|D-CC", Form::kAddress, {}, true},
    {0x83, "Content-Location", Form::kText},
    {kFieldDate, "Date", Form::kDate},
    {0x86, "Delivery-Report", Form::kToken, List(kMmsYesNo)},
    {0x87, "Delivery-Time", Form::kTimeValue},
    {0x88, "Expiry", Form::kTimeValue},
    {kFieldFrom, "From", Form::kFrom},
    {0x8A, "Message-Class", Form::kTokenOrText, List(kMmsMessageClasses)},
    {0x8B, "Message-ID", Form::kText},
    {kFieldMessageType, "Message-Type", Form::kToken, List(kMmsMessageTypes)},
    {kFieldVersion, "MMS-Version", Form::kVersion},
    {0x8E, "Message-Size", Form::kLongInteger},
    {0x8F, "Priority", Form::kToken, List(kMmsPriorities)},
    {0x90, "Read-Reply|Read-Report", Form::kToken, List(kMmsYesNo)},
    {0x91, "Report-Allowed", Form::kToken, List(kMmsYesNo)},
    {0x92, "Response-Status", Form::kToken, List(kMmsResponseStatuses)},
    {0x93, "Response-Text", Form::kEncodedString},
    {0x94, "Sender-Visibility", Form::kToken, List(kMmsVisibilities)},
    {0x95, "Status", Form::kToken, List(kMmsStatuses)},
    {0x96, "Subject", Form::kEncodedString},
    {kFieldTo, "To|D-TO", Form::kAddress, {}, true},
    {kFieldTransactionId, "Transaction-ID", Form::kText},
    {0x99, "Retrieve-Status", Form::kToken, List(kMmsRetrieveStatuses)},
    {0x9A, "Retrieve-Text", Form::kEncodedString},
    {0x9B, "Read-Status", Form::kToken, List(kMmsReadStatuses)},
    {0x9C, "Reply-Charging", Form::kToken, List(kMmsReplyCharging)},
    {0x9D, "Reply-Charging-Deadline", Form::kTimeValue},
    {0x9E, "Reply-Charging-ID", Form::kText},
    {0x9F, "Reply-Charging-Size", Form::kLongInteger},
    {0xA0, "Previously-Sent-By", Form::kCountAndAddress, {}, true},
    {0xA1, "Previously-Sent-Date", Form::kCountAndDate, {}, true},
    {0xA2, "Store", Form::kToken, List(kMmsYesNo)},
    {0xA3, "MM-State", Form::kToken, List(kMmsMmStates)},
    {0xA4, "MM-Flags", Form::kTokenAndText, List(kMmsFlagTokens), true},
    {0xA5, "Store-Status", Form::kToken, List(kMmsStoreStatuses)},
    {0xA6, "Store-Status-Text", Form::kEncodedString},
    {0xA7, "Stored", Form::kToken, List(kMmsYesNo)},
    {0xA9, "Totals", Form::kToken, List(kMmsYesNo)},
    {0xAA, "Mbox-Totals", Form::kTokenAndNumber, List(kMmsMboxTotals), true},
    {0xAB, "Quotas", Form::kToken, List(kMmsYesNo)},
    {0xAC, "Mbox-Quotas", Form::kTokenAndNumber, List(kMmsMboxQuotas), true},
    {0xAD, "Message-Count", Form::kInteger},
    {0xAF, "Start", Form::kInteger},
    {0xB1, "Distribution-Indicator", Form::kToken, List(kMmsYesNo)},
    {0xB3, "Limit", Form::kInteger},
    {kFieldRetrievalMode, "Recommended-Retrieval-Mode", Form::kRetrievalMode},
    {kFieldRetrievalModeText, "Recommended-Retrieval-Mode-Text", Form::kEncodedString},
    {0xB6, "Status-Text", Form::kEncodedString},
    {0xB7, "Applic-ID", Form::kText},
    {0xB8, "Reply-Applic-ID", Form::kText},
    {0xB9, "Aux-Applic-Info", Form::kText},
    {0xBA, "Content-Class", Form::kToken, List(kMmsContentClasses)},
    {0xBB, "DRM-Content", Form::kToken, List(kMmsYesNo)},
    {0xBC, "Adaptation-Allowed", Form::kToken, List(kMmsYesNo)},
    {0xBD, "Replace-ID", Form::kText},
    {0xBE, "Cancel-ID", Form::kText},
    {0xBF, "Cancel-Status", Form::kToken, List(kMmsCancelStatuses)},
};

std::string_view WithoutMmsPrefix(std::string_view name) {
  return StartsWithNoCase(name, "X-Mms-") ? name.substr(6) : name;
}

const Field* FindField(std::string_view name) {
  name = WithoutMmsPrefix(name);
  for (const Field& field : kFields) {
    std::string_view names = field.names;
    while (!names.empty()) {
      const size_t bar = names.find('|');
      if (EqualsNoCase(names.substr(0, bar), name)) return &field;
      names = bar == std::string_view::npos ? std::string_view() : names.substr(bar + 1);
    }
  }
  return nullptr;
}

// A decimal number of at most 32 bits, nothing else but blanks around it.
bool ParseNumber(std::string_view text, uint32_t* value) {
  text = TrimBlanks(text);
  if (text.empty() || text.size() > 10) return false;
  uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  if (number > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

// "Tue, 15 Dec 2026 21:00:00 GMT" (the day name optional), the form the decoder writes, or
// with a numeric zone ("+0100") as in headers copied from mail.
bool ParseHttpDate(std::string_view text, uint32_t* seconds) {
  std::string copy(TrimBlanks(text));
  const size_t comma = copy.find(',');
  if (comma != std::string::npos) copy.erase(0, comma + 1);
  int day = 0;
  char month[4] = {};
  int year = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  char zone[6] = {};
  if (std::sscanf(copy.c_str(), " %2d %3s %4d %2d:%2d:%2d %5s", &day, month, &year, &hour, &minute, &second,
                  zone) != 7) {
    return false;
  }
  // GMT or UTC, or a mail header's numeric zone ("+0100").
  int offset = 0;
  const std::string_view zoneText(zone);
  if (zoneText.size() == 5 && (zoneText[0] == '+' || zoneText[0] == '-')) {
    uint32_t hhmm = 0;
    if (!ParseNumber(zoneText.substr(1), &hhmm) || hhmm % 100 > 59 || hhmm / 100 > 23) return false;
    offset = static_cast<int>(hhmm / 100 * 3600 + hhmm % 100 * 60) * (zoneText[0] == '-' ? -1 : 1);
  } else if (!EqualsNoCase(zone, "GMT") && !EqualsNoCase(zone, "UTC")) {
    return false;
  }
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int monthIndex = -1;
  for (int i = 0; i < 12; ++i) {
    if (EqualsNoCase(month, kMonths[i])) monthIndex = i;
  }
  if (monthIndex < 0 || day < 1 || day > 31 || year < 1970 || hour > 23 || minute > 59 || second > 60) return false;
  std::tm calendar{};
  calendar.tm_year = year - 1900;
  calendar.tm_mon = monthIndex;
  calendar.tm_mday = day;
  calendar.tm_hour = hour;
  calendar.tm_min = minute;
  calendar.tm_sec = second;
  const time_t result = timegm(&calendar) - offset;
  if (result < 0 || static_cast<uint64_t>(result) > UINT32_MAX) return false;
  *seconds = static_cast<uint32_t>(result);
  return true;
}

bool ParseDate(std::string_view text, uint32_t* seconds) {
  return ParseNumber(text, seconds) || ParseHttpDate(text, seconds);
}

// The token's value for a name, any case; a decimal number 128..255 also names a value.
bool FindToken(const TokenList& list, std::string_view name, unsigned char* value) {
  name = TrimBlanks(name);
  for (size_t i = 0; i < list.count; ++i) {
    if (EqualsNoCase(list.tokens[i].name, name)) {
      *value = list.tokens[i].token;
      return true;
    }
  }
  uint32_t number = 0;
  if (ParseNumber(name, &number) && number >= 0x80 && number <= 0xFF) {
    *value = static_cast<unsigned char>(number);
    return true;
  }
  return false;
}

// "a,b" split at its first comma.
bool SplitPair(std::string_view value, std::string_view* first, std::string_view* second) {
  const size_t comma = value.find(',');
  if (comma == std::string_view::npos) return false;
  *first = TrimBlanks(value.substr(0, comma));
  *second = TrimBlanks(value.substr(comma + 1));
  return true;
}

// The value of one field in its form; false when the text does not fit the form.
bool EncodeValue(const Field& field, std::string_view value, std::string& out) {
  switch (field.form) {
    case Form::kText:
      AppendText(out, value);
      return true;
    case Form::kEncodedString:
    case Form::kAddress:
      AppendEncodedString(out, value);
      return true;
    case Form::kFrom: {
      std::string inner;
      if (value.empty() || EqualsNoCase(value, "Insert-address-token") || EqualsNoCase(value, "#insert")) {
        inner += '\x81';
      } else {
        inner += '\x80';
        AppendEncodedString(inner, value);
      }
      AppendWithLength(out, inner);
      return true;
    }
    case Form::kLongInteger: {
      uint32_t number = 0;
      if (!ParseNumber(value, &number)) return false;
      AppendLongInteger(out, number);
      return true;
    }
    case Form::kInteger: {
      uint32_t number = 0;
      if (!ParseNumber(value, &number)) return false;
      AppendInteger(out, number);
      return true;
    }
    case Form::kDate: {
      uint32_t seconds = 0;
      if (!ParseDate(value, &seconds)) return false;
      AppendLongInteger(out, seconds);
      return true;
    }
    case Form::kTimeValue: {
      // A bare number is a count of seconds from now (the relative form), a date absolute.
      uint32_t seconds = 0;
      std::string inner;
      if (ParseNumber(value, &seconds)) {
        inner += '\x81';
      } else if (ParseHttpDate(value, &seconds)) {
        inner += '\x80';
      } else {
        return false;
      }
      AppendLongInteger(inner, seconds);
      AppendWithLength(out, inner);
      return true;
    }
    case Form::kToken:
    case Form::kTokenOrText: {
      unsigned char token = 0;
      if (FindToken(field.tokens, value, &token)) {
        out += static_cast<char>(token);
        return true;
      }
      if (field.form != Form::kTokenOrText || TrimBlanks(value).empty()) return false;
      AppendText(out, TrimBlanks(value));
      return true;
    }
    case Form::kVersion:
      return false;  // written by EncodeMms itself
    case Form::kCountAndAddress:
    case Form::kCountAndDate: {
      std::string_view countText;
      std::string_view rest;
      uint32_t count = 0;
      if (!SplitPair(value, &countText, &rest) || !ParseNumber(countText, &count)) return false;
      std::string inner;
      AppendInteger(inner, count);
      if (field.form == Form::kCountAndAddress) {
        AppendEncodedString(inner, rest);
      } else {
        uint32_t seconds = 0;
        if (!ParseDate(rest, &seconds)) return false;
        AppendLongInteger(inner, seconds);
      }
      AppendWithLength(out, inner);
      return true;
    }
    case Form::kTokenAndText:
    case Form::kTokenAndNumber: {
      std::string_view tokenText;
      std::string_view rest;
      unsigned char token = 0;
      if (!SplitPair(value, &tokenText, &rest) || !FindToken(field.tokens, tokenText, &token)) return false;
      std::string inner(1, static_cast<char>(token));
      if (field.form == Form::kTokenAndText) {
        AppendEncodedString(inner, rest);
      } else {
        uint32_t number = 0;
        if (!ParseNumber(rest, &number)) return false;
        AppendInteger(inner, number);
      }
      AppendWithLength(out, inner);
      return true;
    }
    case Form::kRetrievalMode:
      return false;  // split by EncodeMms into the mode and the mode text
  }
  return false;
}

}  // namespace

LeadingFields ScanHeaderLines(const std::vector<TextHeader>& headers) {
  LeadingFields leading;
  for (const TextHeader& header : headers) {
    const Field* field = FindField(header.name);
    if (EqualsNoCase(header.name, "Content-Type")) {
      if (leading.contentType == nullptr) leading.contentType = &header;
    } else if (field == nullptr) {
      continue;
    } else if (field->code == kFieldMessageType) {
      if (leading.messageType.empty()) leading.messageType = header.value;
    } else if (field->code == kFieldTransactionId) {
      if (leading.transactionId.empty()) leading.transactionId = header.value;
    } else if (field->code == kFieldVersion) {
      if (leading.version.empty()) leading.version = header.value;
    } else {
      leading.haveFrom = leading.haveFrom || field->code == kFieldFrom;
      leading.version13Field = leading.version13Field || field->code >= kFirstVersion13Field;
    }
  }
  return leading;
}

bool FindMessageType(std::string_view name, unsigned char* value) {
  return FindToken(List(kMmsMessageTypes), name, value);
}

bool ParseVersion(std::string_view text, unsigned char* octet) {
  text = TrimBlanks(text);
  const size_t dot = text.find('.');
  uint32_t major = 0;
  uint32_t minor = 15;
  if (!ParseNumber(text.substr(0, dot), &major) || major > 7) return false;
  if (dot != std::string_view::npos && (!ParseNumber(text.substr(dot + 1), &minor) || minor > 14)) return false;
  *octet = static_cast<unsigned char>(0x80 | (major << 4) | minor);
  return true;
}

std::string NewTransactionId() {
  std::random_device source;
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(source()));
  return text;
}

std::vector<unsigned char> AppendHeaderFields(const std::vector<TextHeader>& headers, std::string& pdu,
                                              std::vector<std::string>* warnings) {
  std::vector<unsigned char> written;
  for (const TextHeader& header : headers) {
    if (header.name.empty() || EqualsNoCase(header.name, "Content-Type")) continue;
    if (StartsWithNoCase(header.name, "X-SarvoMMS-")) continue;  // the text form's own lines
    const Field* field = FindField(header.name);
    if (field == nullptr) {
      if (static_cast<unsigned char>(header.name.front()) >= 0x80) {
        warnings->push_back("header name \"" + EscapeLineValue(header.name) + "\" is not ASCII, left out");
        continue;
      }
      AppendText(pdu, header.name);
      AppendText(pdu, header.value);
      continue;
    }
    if (field->code == kFieldMessageType || field->code == kFieldTransactionId || field->code == kFieldVersion) {
      continue;
    }
    unsigned char code = field->code;
    if (code == kFieldRetrievalMode) {
      if (EqualsNoCase(TrimBlanks(header.value), "Manual")) {
        pdu += static_cast<char>(kFieldRetrievalMode);
        pdu += '\x80';
        continue;
      }
      code = kFieldRetrievalModeText;
      field = FindField("Recommended-Retrieval-Mode-Text");
    }
    if (!field->repeats) {
      bool seen = false;
      for (const unsigned char each : written) seen = seen || each == code;
      if (seen) {
        warnings->push_back("repeated header \"" + EscapeLineValue(header.name + ": " + header.value) + "\" left out");
        continue;
      }
    }
    std::string value;
    if (!EncodeValue(*field, header.value, value)) {
      warnings->push_back("header \"" + EscapeLineValue(header.name + ": " + header.value) +
                          "\" has a value its field cannot take, left out");
      continue;
    }
    pdu += static_cast<char>(code);
    pdu += value;
    written.push_back(code);
  }
  return written;
}

}  // namespace kestro
