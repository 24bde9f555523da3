// Encoding of the header fields and the multipart body.
//
// Subtle: every value comes from a text file that users can shape (the gateway's
// "MMSNotificationHeaders"), so a value is written only in the form its field takes; a
// value that does not fit is left out with a warning rather than written in a form a phone
// would misread. Texts end at their zero octet, so no value can carry one into the PDU.
#include "programs/kestro/mms_encoder.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <utility>
#include <string_view>

#include "foundation/base/line_escaping.h"
#include "foundation/mime/content_types.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/mime/wsp_writers.h"
#include "programs/kestro/encoded_words.h"

namespace kestro {

namespace {

// ---- Field codes and value forms

constexpr unsigned char kFieldBcc = 0x81;
constexpr unsigned char kFieldCc = 0x82;
constexpr unsigned char kFieldContentType = 0x84;
constexpr unsigned char kFieldDate = 0x85;
constexpr unsigned char kFieldFrom = 0x89;
constexpr unsigned char kFieldMessageType = 0x8C;
constexpr unsigned char kFieldVersion = 0x8D;
constexpr unsigned char kFieldTo = 0x97;
constexpr unsigned char kFieldTransactionId = 0x98;
constexpr unsigned char kFieldRetrievalMode = 0xB4;
constexpr unsigned char kFieldRetrievalModeText = 0xB5;
constexpr unsigned char kFirstVersion13Field = 0xB7;  // the applic-id group and later fields

constexpr unsigned char kPartContentLocation = 0x8E;
constexpr unsigned char kPartContentId = 0xC0;
constexpr unsigned char kParameterCharset = 0x81;
constexpr unsigned char kParameterName = 0x85;
constexpr unsigned char kParameterType = 0x89;
constexpr unsigned char kParameterStart = 0x8A;

constexpr unsigned char kMessageTypeSendReq = 0x80;
constexpr unsigned char kMessageTypeNotificationInd = 0x82;
constexpr unsigned char kMessageTypeRetrieveConf = 0x84;
constexpr unsigned char kMessageTypeDeliveryInd = 0x86;
constexpr unsigned char kMessageTypeReadOrigInd = 0x88;
constexpr unsigned char kVersion12 = 0x92;
constexpr unsigned char kVersion13 = 0x93;

constexpr unsigned char kWspRelated = 0x80 | 0x33;  // application/vnd.wap.multipart.related
constexpr unsigned char kWspMixed = 0x80 | 0x23;    // application/vnd.wap.multipart.mixed
constexpr const char* kSmilType = "application/smil";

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

// ---- Small text helpers

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameNoCase(text.substr(0, prefix.size()), prefix);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string ToLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = Lower(c);
  return lower;
}

std::string_view WithoutMmsPrefix(std::string_view name) {
  return StartsNoCase(name, "X-Mms-") ? name.substr(6) : name;
}

const Field* FindField(std::string_view name) {
  name = WithoutMmsPrefix(name);
  for (const Field& field : kFields) {
    std::string_view names = field.names;
    while (!names.empty()) {
      const size_t bar = names.find('|');
      if (SameNoCase(names.substr(0, bar), name)) return &field;
      names = bar == std::string_view::npos ? std::string_view() : names.substr(bar + 1);
    }
  }
  return nullptr;
}

// A decimal number of at most 32 bits, nothing else but blanks around it.
bool ParseNumber(std::string_view text, uint32_t* value) {
  text = Trim(text);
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
  std::string copy(Trim(text));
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
  } else if (!SameNoCase(zone, "GMT") && !SameNoCase(zone, "UTC")) {
    return false;
  }
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int monthIndex = -1;
  for (int i = 0; i < 12; ++i) {
    if (SameNoCase(month, kMonths[i])) monthIndex = i;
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
  name = Trim(name);
  for (size_t i = 0; i < list.count; ++i) {
    if (SameNoCase(list.tokens[i].name, name)) {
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

// ---- Value writers

void AppendLongInteger(std::string& out, uint32_t value) {
  unsigned char scratch[8];
  uint32_t position = 0;
  WSPEncodeLongInteger(value, scratch, position);
  out.append(reinterpret_cast<const char*>(scratch), position);
}

void AppendInteger(std::string& out, uint32_t value) {
  unsigned char scratch[8];
  uint32_t position = 0;
  WSPEncodeInteger(value, scratch, position);
  out.append(reinterpret_cast<const char*>(scratch), position);
}

void AppendUintvar(std::string& out, uint32_t value) {
  unsigned char scratch[8];
  uint32_t position = 0;
  WSPEncodeUintvar(value, scratch, position);
  out.append(reinterpret_cast<const char*>(scratch), position);
}

void AppendValueLength(std::string& out, size_t length) {
  if (length <= 30) {
    out += static_cast<char>(length);
  } else {
    out += '\x1F';
    AppendUintvar(out, static_cast<uint32_t>(length));
  }
}

// A Value-length and the value.
void AppendWithLength(std::string& out, const std::string& value) {
  AppendValueLength(out, value.size());
  out += value;
}

// A Text-string: the quote octet before a first octet from 0x80 up, the text to its first
// zero without control bytes (a line break would give the relay's text form a line of the
// sender's choosing when it decodes the message), the zero.
void AppendText(std::string& out, std::string_view text) {
  const std::string clean = RemoveControlBytes(text.substr(0, text.find('\0')));
  if (!clean.empty() && static_cast<unsigned char>(clean.front()) >= 0x80) out += '\x7F';
  out += clean;
  out += '\0';
}

// An Encoded-string-value of a header value with its encoded words decoded: the house
// writer for plain and UTF-8 text, the word's own charset for another known one.
void AppendEncodedString(std::string& out, std::string_view value) {
  const DecodedWords decoded = DecodeEncodedWords(value);
  const uint32_t mibenum = decoded.charset.empty() ? 0 : GetCharsetMIBenum(decoded.charset.c_str());
  const uint32_t kUtf8 = 106;
  const uint32_t kUsAscii = 3;
  if (!decoded.charset.empty() && mibenum == 0) {
    // A charset the tables do not know: the value goes as written, nothing is lost.
    std::vector<unsigned char> buffer(value.size() + 16);
    uint32_t position = 0;
    WSPEncodeEncodedString(buffer.data(), position, RemoveControlBytes(value.substr(0, value.find('\0'))));
    out.append(reinterpret_cast<const char*>(buffer.data()), position);
    return;
  }
  if (mibenum == 0 || mibenum == kUtf8 || mibenum == kUsAscii) {
    std::vector<unsigned char> buffer(decoded.text.size() + 16);
    uint32_t position = 0;
    WSPEncodeEncodedString(buffer.data(), position, RemoveControlBytes(decoded.text));
    out.append(reinterpret_cast<const char*>(buffer.data()), position);
    return;
  }
  std::string inner;
  AppendInteger(inner, mibenum);
  AppendText(inner, decoded.text);
  AppendWithLength(out, inner);
}

// "a,b" split at its first comma.
bool SplitPair(std::string_view value, std::string_view* first, std::string_view* second) {
  const size_t comma = value.find(',');
  if (comma == std::string_view::npos) return false;
  *first = Trim(value.substr(0, comma));
  *second = Trim(value.substr(comma + 1));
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
      if (value.empty() || SameNoCase(value, "Insert-address-token") || SameNoCase(value, "#insert")) {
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
      if (field.form != Form::kTokenOrText || Trim(value).empty()) return false;
      AppendText(out, Trim(value));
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

// "1.2" gives 0x92, "1" gives 0x9F (no minor number); major 0..7, minor 0..14.
bool ParseVersion(std::string_view text, unsigned char* octet) {
  text = Trim(text);
  const size_t dot = text.find('.');
  uint32_t major = 0;
  uint32_t minor = 15;
  if (!ParseNumber(text.substr(0, dot), &major) || major > 7) return false;
  if (dot != std::string_view::npos && (!ParseNumber(text.substr(dot + 1), &minor) || minor > 14)) return false;
  *octet = static_cast<unsigned char>(0x80 | (major << 4) | minor);
  return true;
}

// ---- Content types

struct ContentType {
  std::string media;
  std::vector<TextPartParameter> parameters;
};

ContentType ParseContentType(std::string_view text) {
  ContentType type;
  bool first = true;
  while (true) {
    const size_t semicolon = text.find(';');
    const std::string_view field = Trim(text.substr(0, semicolon));
    if (first) {
      type.media = std::string(field);
      first = false;
    } else if (!field.empty()) {
      const size_t equals = field.find('=');
      TextPartParameter parameter;
      parameter.name = std::string(Trim(field.substr(0, equals)));
      if (equals != std::string_view::npos) {
        std::string_view parameterValue = Trim(field.substr(equals + 1));
        if (parameterValue.size() >= 2 && parameterValue.front() == '"' && parameterValue.back() == '"') {
          parameterValue = parameterValue.substr(1, parameterValue.size() - 2);
        }
        parameter.value = std::string(parameterValue);
      }
      if (!parameter.name.empty()) type.parameters.push_back(std::move(parameter));
    }
    if (semicolon == std::string_view::npos) break;
    text.remove_prefix(semicolon + 1);
  }
  return type;
}

bool IsSmil(std::string_view media) { return SameNoCase(Trim(media), kSmilType); }

// The multipart types that MMS writes with the WAP codes; 0 when the media is not one.
unsigned char MultipartCode(std::string_view media) {
  const std::string lower = ToLower(Trim(media));
  if (lower == "multipart/related" || lower == "application/vnd.wap.multipart.related") return kWspRelated;
  if (lower == "multipart/mixed" || lower == "application/vnd.wap.multipart.mixed") return kWspMixed;
  if (lower == "multipart/alternative" || lower == "application/vnd.wap.multipart.alternative") return 0x80 | 0x26;
  return 0;
}

void AppendMedia(std::string& out, std::string_view media) {
  const unsigned char multipart = MultipartCode(media);
  if (multipart != 0) {
    out += static_cast<char>(multipart);
    return;
  }
  const std::string text(Trim(media));
  // A well-known code only where the shared name table gives the type back: the readers of
  // both programs name codes up to 0x46, and a later one would reach them as "unknown".
  const uint32_t code = text.empty() ? 0xFF : GetWSPContentTypeCode(text.c_str());
  char name[kWSPNameSize] = {};
  if (code <= 0x7F) GetWSPContentTypeName(code, name, sizeof name);
  if (code <= 0x7F && SameNoCase(name, text)) {
    out += static_cast<char>(0x80 | code);
  } else {
    AppendText(out, text.empty() ? "application/octet-stream" : text);
  }
}

// A Content-type-value: the bare media when there are no parameters, else the general form.
void AppendContentType(std::string& out, const ContentType& type) {
  std::string parameters;
  for (const TextPartParameter& parameter : type.parameters) {
    const std::string name = ToLower(parameter.name);
    if (name == "charset") {
      const uint32_t mibenum = GetCharsetMIBenum(parameter.value.c_str());
      if (mibenum != 0) {
        parameters += static_cast<char>(kParameterCharset);
        AppendInteger(parameters, mibenum);
        continue;
      }
    } else if (name == "name") {
      parameters += static_cast<char>(kParameterName);
      AppendText(parameters, parameter.value);
      continue;
    } else if (name == "type") {
      parameters += static_cast<char>(kParameterType);
      AppendText(parameters, parameter.value);
      continue;
    } else if (name == "start") {
      parameters += static_cast<char>(kParameterStart);
      AppendText(parameters, parameter.value);
      continue;
    }
    // Any other parameter (and an unknown charset) as an untyped one: name and text.
    std::string token(parameter.name);
    while (!token.empty() && static_cast<unsigned char>(token.front()) <= 0x20) token.erase(0, 1);
    if (token.empty() || static_cast<unsigned char>(token.front()) >= 0x80) continue;
    AppendText(parameters, token);
    AppendText(parameters, parameter.value);
  }
  if (parameters.empty()) {
    AppendMedia(out, type.media);
    return;
  }
  std::string inner;
  AppendMedia(inner, type.media);
  inner += parameters;
  AppendWithLength(out, inner);
}

std::string WithAngleBrackets(std::string_view id) {
  id = Trim(id);
  if (!id.empty() && id.front() == '<') return std::string(id);
  return "<" + std::string(id) + ">";
}

std::string WithoutAngleBrackets(std::string_view id) {
  id = Trim(id);
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return std::string(id);
}

// The "src" values of a SMIL document (quoted or bare), in order.
std::vector<std::string> SmilReferences(std::string_view smil) {
  std::vector<std::string> references;
  const std::string lower = ToLower(smil);
  size_t at = 0;
  while ((at = lower.find("src", at)) != std::string::npos) {
    at += 3;
    size_t i = at;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t' || lower[i] == '\r' || lower[i] == '\n')) ++i;
    if (i >= lower.size() || lower[i] != '=') continue;
    ++i;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t' || lower[i] == '\r' || lower[i] == '\n')) ++i;
    if (i >= lower.size()) break;
    const char quote = lower[i];
    size_t end;
    if (quote == '"' || quote == '\'') {
      ++i;
      end = lower.find(quote, i);
    } else {
      end = lower.find_first_of(" \t\r\n/>", i);
    }
    if (end == std::string::npos) end = lower.size();
    references.emplace_back(smil.substr(i, end - i));
    at = end;
  }
  return references;
}

bool SmilRefersTo(const std::vector<std::string>& references, const PartData& part) {
  const std::string id = WithoutAngleBrackets(part.contentId);
  for (const std::string& reference : references) {
    if (SameNoCase(reference, part.fileName)) return true;
    if (!id.empty() && StartsNoCase(reference, "cid:") && SameNoCase(std::string_view(reference).substr(4), id)) {
      return true;
    }
  }
  return false;
}

std::string NewTransactionId() {
  std::random_device source;
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(source()));
  return text;
}

// The type for a part file's name: the few MMS types the shared lists leave out, then the
// shared look-up (built-in list, ORLIXTYPE.INI, the system's list).
std::string PartTypeForFile(std::string_view fileName) {
  static const std::pair<const char*, const char*> kMmsTypes[] = {
      {".dm", "application/vnd.oma.drm.message"},
      {".dcf", "application/vnd.oma.drm.content"},
      {".smi", kSmilType},
      {".sml", kSmilType},
  };
  const size_t dot = fileName.rfind('.');
  if (dot != std::string_view::npos) {
    for (const auto& [extension, type] : kMmsTypes) {
      if (SameNoCase(fileName.substr(dot), extension)) return type;
    }
  }
  return ContentTypeForFile(fileName);
}

// ---- Body

void AppendPart(std::string& body, const PartData& part) {
  ContentType type;
  type.media = part.contentType;
  if (!part.charset.empty()) type.parameters.push_back({"charset", part.charset});
  if (!part.fileName.empty()) type.parameters.push_back({"name", part.fileName});
  for (const TextPartParameter& parameter : part.parameters) {
    if (!SameNoCase(parameter.name, "name")) type.parameters.push_back(parameter);
  }
  std::string headers;
  AppendContentType(headers, type);
  if (!part.fileName.empty()) {
    headers += static_cast<char>(kPartContentLocation);
    AppendText(headers, part.fileName);
  }
  if (!Trim(part.contentId).empty()) {
    headers += static_cast<char>(kPartContentId);
    headers += '"';
    AppendText(headers, WithAngleBrackets(part.contentId));
  }
  for (const TextHeader& extra : part.extraHeaders) {
    if (extra.name.empty() || static_cast<unsigned char>(extra.name.front()) < 0x20 ||
        static_cast<unsigned char>(extra.name.front()) >= 0x80) {
      continue;
    }
    AppendText(headers, extra.name);
    AppendText(headers, extra.value);
  }
  AppendUintvar(body, static_cast<uint32_t>(headers.size()));
  AppendUintvar(body, static_cast<uint32_t>(part.bytes.size()));
  body += headers;
  body += part.bytes;
}

}  // namespace

EncodedMms EncodeMms(const std::vector<TextHeader>& headers, std::vector<PartData> parts) {
  EncodedMms result;
  std::string& pdu = result.pdu;

  // Types from the file names; the SMIL part (the first one) goes first.
  for (PartData& part : parts) {
    if (Trim(part.contentType).empty()) part.contentType = PartTypeForFile(part.fileName);
  }
  size_t smil = parts.size();
  for (size_t i = 0; i < parts.size() && smil == parts.size(); ++i) {
    if (IsSmil(parts[i].contentType)) smil = i;
  }
  if (smil != parts.size() && smil != 0) {
    PartData moved = std::move(parts[smil]);
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(smil));
    parts.insert(parts.begin(), std::move(moved));
  }
  const bool haveSmil = smil != parts.size();
  if (haveSmil) {
    const std::vector<std::string> references = SmilReferences(parts[0].bytes);
    if (Trim(parts[0].contentId).empty()) parts[0].contentId = parts[0].fileName;
    for (size_t i = 1; i < parts.size(); ++i) {
      if (Trim(parts[i].contentId).empty() && SmilRefersTo(references, parts[i])) {
        parts[i].contentId = parts[i].fileName;
      }
    }
  }

  // The three leading fields, found first.
  std::string messageType;
  std::string transactionId;
  std::string version;
  bool haveFrom = false;
  bool version13Field = false;
  const TextHeader* contentType = nullptr;
  for (const TextHeader& header : headers) {
    const Field* field = FindField(header.name);
    if (SameNoCase(header.name, "Content-Type")) {
      if (contentType == nullptr) contentType = &header;
    } else if (field == nullptr) {
      continue;
    } else if (field->code == kFieldMessageType) {
      if (messageType.empty()) messageType = header.value;
    } else if (field->code == kFieldTransactionId) {
      if (transactionId.empty()) transactionId = header.value;
    } else if (field->code == kFieldVersion) {
      if (version.empty()) version = header.value;
    } else {
      haveFrom = haveFrom || field->code == kFieldFrom;
      version13Field = version13Field || field->code >= kFirstVersion13Field;
    }
  }

  unsigned char type = kMessageTypeSendReq;
  if (!messageType.empty() && !FindToken(List(kMessageTypes), messageType, &type)) {
    result.warnings.push_back("unknown message type \"" + EscapeLineValue(messageType) + "\", m-send-req written");
    type = kMessageTypeSendReq;
  }
  pdu += static_cast<char>(kFieldMessageType);
  pdu += static_cast<char>(type);
  if (transactionId.empty() && (type == kMessageTypeSendReq || type == kMessageTypeNotificationInd)) {
    transactionId = NewTransactionId();
  }
  if (!transactionId.empty()) {
    pdu += static_cast<char>(kFieldTransactionId);
    AppendText(pdu, transactionId);
  }
  unsigned char versionOctet = version13Field ? kVersion13 : kVersion12;
  if (!version.empty() && !SameNoCase(Trim(version), "Auto") && !ParseVersion(version, &versionOctet)) {
    result.warnings.push_back("MMS version \"" + EscapeLineValue(version) + "\" is not a version number, Auto written");
  }
  pdu += static_cast<char>(kFieldVersion);
  pdu += static_cast<char>(versionOctet);
  if (type == kMessageTypeSendReq && !haveFrom) {
    pdu += static_cast<char>(kFieldFrom);
    pdu += "\x01\x81";
  }

  // The other fields in file order; application headers for unknown names.
  std::vector<unsigned char> written;
  for (const TextHeader& header : headers) {
    if (header.name.empty() || SameNoCase(header.name, "Content-Type")) continue;
    if (StartsNoCase(header.name, "X-SarvoMMS-")) continue;  // the text form's own lines
    const Field* field = FindField(header.name);
    if (field == nullptr) {
      if (static_cast<unsigned char>(header.name.front()) >= 0x80) {
        result.warnings.push_back("header name \"" + EscapeLineValue(header.name) + "\" is not ASCII, left out");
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
      if (SameNoCase(Trim(header.value), "Manual")) {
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
        result.warnings.push_back("repeated header \"" + EscapeLineValue(header.name + ": " + header.value) + "\" left out");
        continue;
      }
    }
    std::string value;
    if (!EncodeValue(*field, header.value, value)) {
      result.warnings.push_back("header \"" + EscapeLineValue(header.name + ": " + header.value) +
                                "\" has a value its field cannot take, left out");
      continue;
    }
    pdu += static_cast<char>(code);
    pdu += value;
    written.push_back(code);
  }

  // The types whose Date is mandatory get the time of encoding when the file gives none.
  bool haveDate = false;
  for (const unsigned char each : written) haveDate = haveDate || each == kFieldDate;
  if (!haveDate && (type == kMessageTypeRetrieveConf || type == kMessageTypeDeliveryInd ||
                    type == kMessageTypeReadOrigInd)) {
    pdu += static_cast<char>(kFieldDate);
    AppendLongInteger(pdu, static_cast<uint32_t>(std::time(nullptr)));
  }

  // Content-Type last, then the body.
  ContentType bodyType;
  if (contentType != nullptr) bodyType = ParseContentType(contentType->value);
  if (contentType != nullptr && !parts.empty() && MultipartCode(bodyType.media) == 0) {
    result.warnings.push_back("Content-Type \"" + EscapeLineValue(contentType->value) +
                              "\" is not multipart, a multipart type written");
    bodyType = ContentType();
  }
  if (contentType == nullptr && parts.empty()) return result;
  if (bodyType.media.empty()) bodyType.media = haveSmil ? "multipart/related" : "multipart/mixed";
  if (haveSmil && MultipartCode(bodyType.media) == kWspRelated) {
    bool haveType = false;
    bool haveStart = false;
    for (const TextPartParameter& parameter : bodyType.parameters) {
      haveType = haveType || SameNoCase(parameter.name, "type");
      haveStart = haveStart || SameNoCase(parameter.name, "start");
    }
    if (!haveStart) bodyType.parameters.insert(bodyType.parameters.begin(), {"start", WithAngleBrackets(parts[0].contentId)});
    if (!haveType) bodyType.parameters.insert(bodyType.parameters.begin(), {"type", kSmilType});
  }
  pdu += static_cast<char>(kFieldContentType);
  AppendContentType(pdu, bodyType);
  if (MultipartCode(bodyType.media) == 0) return result;
  AppendUintvar(pdu, static_cast<uint32_t>(parts.size()));
  for (const PartData& part : parts) AppendPart(pdu, part);
  return result;
}

}  // namespace kestro
