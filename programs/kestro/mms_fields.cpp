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

// Token names from 0x80 upwards ("" for an unassigned value), or value and name pairs.
struct Token {
  unsigned char value;
  const char* name;
};

constexpr Token kYesNo[] = {{0x80, "Yes"}, {0x81, "No"}};
constexpr Token kMessageTypes[] = {
    {0x80, "m-send-req"},        {0x81, "m-send-conf"},        {0x82, "m-notification-ind"},
    {0x83, "m-notifyresp-ind"},  {0x84, "m-retrieve-conf"},    {0x85, "m-acknowledge-ind"},
    {0x86, "m-delivery-ind"},    {0x87, "m-read-rec-ind"},     {0x88, "m-read-orig-ind"},
    {0x89, "m-forward-req"},     {0x8A, "m-forward-conf"},     {0x8B, "m-mbox-store-req"},
    {0x8C, "m-mbox-store-conf"}, {0x8D, "m-mbox-view-req"},    {0x8E, "m-mbox-view-conf"},
    {0x8F, "m-mbox-upload-req"}, {0x90, "m-mbox-upload-conf"}, {0x91, "m-mbox-delete-req"},
    {0x92, "m-mbox-delete-conf"}, {0x93, "m-mbox-descr"}};
constexpr Token kMessageClasses[] = {
    {0x80, "Personal"}, {0x81, "Advertisement"}, {0x82, "Informational"}, {0x83, "Auto"}};
constexpr Token kPriorities[] = {{0x80, "Low"}, {0x81, "Normal"}, {0x82, "High"}};
constexpr Token kVisibilities[] = {{0x80, "Hide"}, {0x81, "Show"}};
constexpr Token kResponseStatuses[] = {
    {0x80, "Ok"},
    {0x81, "Error-unspecified"},
    {0x82, "Error-service-denied"},
    {0x83, "Error-message-format-corrupt"},
    {0x84, "Error-sending-address-unresolved"},
    {0x85, "Error-message-not-found"},
    {0x86, "Error-network-problem"},
    {0x87, "Error-content-not-accepted"},
    {0x88, "Error-unsupported-message"},
    {0xC0, "Error-transient-failure"},
    {0xC1, "Error-transient-sending-address-unresolved"},
    {0xC2, "Error-transient-message-not-found"},
    {0xC3, "Error-transient-network-problem"},
    {0xC4, "Error-transient-partial-success"},
    {0xE0, "Error-permanent-failure"},
    {0xE1, "Error-permanent-service-denied"},
    {0xE2, "Error-permanent-message-format-corrupt"},
    {0xE3, "Error-permanent-sending-address-unresolved"},
    {0xE4, "Error-permanent-message-not-found"},
    {0xE5, "Error-permanent-content-not-accepted"},
    {0xE6, "Error-permanent-reply-charging-limitations-not-met"},
    {0xE7, "Error-permanent-reply-charging-request-not-accepted"},
    {0xE8, "Error-permanent-reply-charging-forwarding-denied"},
    {0xE9, "Error-permanent-reply-charging-not-supported"},
    {0xEA, "Error-permanent-address-hiding-not-supported"}};
constexpr Token kStatuses[] = {{0x80, "Expired"},  {0x81, "Retrieved"},    {0x82, "Rejected"},
                               {0x83, "Deferred"}, {0x84, "Unrecognised"}, {0x85, "Indeterminate"},
                               {0x86, "Forwarded"}, {0x87, "Unreachable"}, {0x84, "Unrecognized"}};
constexpr Token kRetrieveStatuses[] = {{0x80, "Ok"},
                                       {0xC0, "Error-transient-failure"},
                                       {0xC1, "Error-transient-message-not-found"},
                                       {0xC2, "Error-transient-network-problem"},
                                       {0xE0, "Error-permanent-failure"},
                                       {0xE1, "Error-permanent-service-denied"},
                                       {0xE2, "Error-permanent-message-not-found"},
                                       {0xE3, "Error-permanent-content-unsupported"}};
constexpr Token kReadStatuses[] = {{0x80, "Read"}, {0x81, "Deleted"}};
constexpr Token kReplyCharging[] = {
    {0x80, "Requested"}, {0x81, "Requested-text"}, {0x82, "Accepted"}, {0x83, "Accepted-text"}};
constexpr Token kMmStates[] = {
    {0x80, "Draft"}, {0x81, "Sent"}, {0x82, "New"}, {0x83, "Retrieved"}, {0x84, "Forwarded"}};
constexpr Token kFlagTokens[] = {{0x80, "Add-token"}, {0x81, "Remove-token"}, {0x82, "Filter-token"}};
constexpr Token kStoreStatuses[] = {{0x80, "Success"},
                                    {0xC0, "Error-transient-failure"},
                                    {0xC1, "Error-transient-network-problem"},
                                    {0xE0, "Error-permanent-failure"},
                                    {0xE1, "Error-permanent-service-denied"},
                                    {0xE2, "Error-permanent-message-format-corrupt"},
                                    {0xE3, "Error-permanent-message-not-found"},
                                    {0xE4, "Error-permanent-mmbox-full"}};
constexpr Token kTotalTokens[] = {{0x80, "Message-total-token"}, {0x81, "Size-total-token"}};
constexpr Token kQuotaTokens[] = {{0x80, "Message-quota-token"}, {0x81, "Size-quota-token"}};
constexpr Token kContentClasses[] = {{0x80, "text"},        {0x81, "image-basic"},   {0x82, "image-rich"},
                                     {0x83, "video-basic"}, {0x84, "video-rich"},    {0x85, "megapixel"},
                                     {0x86, "content-basic"}, {0x87, "content-rich"}};
constexpr Token kCancelStatuses[] = {
    {0x80, "Cancel Request Successfully received"}, {0x81, "Cancel Request corrupted"}};

struct TokenList {
  const Token* tokens = nullptr;
  size_t count = 0;
};

template <size_t N>
constexpr TokenList List(const Token (&tokens)[N]) {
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
    {0x86, "Delivery-Report", Form::kToken, List(kYesNo)},
    {0x87, "Delivery-Time", Form::kTimeValue},
    {0x88, "Expiry", Form::kTimeValue},
    {kFieldFrom, "From", Form::kFrom},
    {0x8A, "Message-Class", Form::kTokenOrText, List(kMessageClasses)},
    {0x8B, "Message-ID", Form::kText},
    {kFieldMessageType, "Message-Type", Form::kToken, List(kMessageTypes)},
    {kFieldVersion, "MMS-Version", Form::kVersion},
    {0x8E, "Message-Size", Form::kLongInteger},
    {0x8F, "Priority", Form::kToken, List(kPriorities)},
    {0x90, "Read-Reply|Read-Report", Form::kToken, List(kYesNo)},
    {0x91, "Report-Allowed", Form::kToken, List(kYesNo)},
    {0x92, "Response-Status", Form::kToken, List(kResponseStatuses)},
    {0x93, "Response-Text", Form::kEncodedString},
    {0x94, "Sender-Visibility", Form::kToken, List(kVisibilities)},
    {0x95, "Status", Form::kToken, List(kStatuses)},
    {0x96, "Subject", Form::kEncodedString},
    {kFieldTo, "To|D-TO", Form::kAddress, {}, true},
    {kFieldTransactionId, "Transaction-ID", Form::kText},
    {0x99, "Retrieve-Status", Form::kToken, List(kRetrieveStatuses)},
    {0x9A, "Retrieve-Text", Form::kEncodedString},
    {0x9B, "Read-Status", Form::kToken, List(kReadStatuses)},
    {0x9C, "Reply-Charging", Form::kToken, List(kReplyCharging)},
    {0x9D, "Reply-Charging-Deadline", Form::kTimeValue},
    {0x9E, "Reply-Charging-ID", Form::kText},
    {0x9F, "Reply-Charging-Size", Form::kLongInteger},
    {0xA0, "Previously-Sent-By", Form::kCountAndAddress, {}, true},
    {0xA1, "Previously-Sent-Date", Form::kCountAndDate, {}, true},
    {0xA2, "Store", Form::kToken, List(kYesNo)},
    {0xA3, "MM-State", Form::kToken, List(kMmStates)},
    {0xA4, "MM-Flags", Form::kTokenAndText, List(kFlagTokens), true},
    {0xA5, "Store-Status", Form::kToken, List(kStoreStatuses)},
    {0xA6, "Store-Status-Text", Form::kEncodedString},
    {0xA7, "Stored", Form::kToken, List(kYesNo)},
    {0xA9, "Totals", Form::kToken, List(kYesNo)},
    {0xAA, "Mbox-Totals", Form::kTokenAndNumber, List(kTotalTokens), true},
    {0xAB, "Quotas", Form::kToken, List(kYesNo)},
    {0xAC, "Mbox-Quotas", Form::kTokenAndNumber, List(kQuotaTokens), true},
    {0xAD, "Message-Count", Form::kInteger},
    {0xAF, "Start", Form::kInteger},
    {0xB1, "Distribution-Indicator", Form::kToken, List(kYesNo)},
    {0xB3, "Limit", Form::kInteger},
    {kFieldRetrievalMode, "Recommended-Retrieval-Mode", Form::kRetrievalMode},
    {kFieldRetrievalModeText, "Recommended-Retrieval-Mode-Text", Form::kEncodedString},
    {0xB6, "Status-Text", Form::kEncodedString},
    {0xB7, "Applic-ID", Form::kText},
    {0xB8, "Reply-Applic-ID", Form::kText},
    {0xB9, "Aux-Applic-Info", Form::kText},
    {0xBA, "Content-Class", Form::kToken, List(kContentClasses)},
    {0xBB, "DRM-Content", Form::kToken, List(kYesNo)},
    {0xBC, "Adaptation-Allowed", Form::kToken, List(kYesNo)},
    {0xBD, "Replace-ID", Form::kText},
    {0xBE, "Cancel-ID", Form::kText},
    {0xBF, "Cancel-Status", Form::kToken, List(kCancelStatuses)},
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
      *value = list.tokens[i].value;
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
  return FindToken(List(kMessageTypes), name, value);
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
