// The query text of the accounting callbacks: every item as "&Name=value" with the value
// URL-encoded, in the fixed order the callback servers read.
//
// Subtle: GSM 7-bit and UCS-2 binary messages go as readable UTF-8 "&Text=" (without
// "&Binary=1"), so a callback server never has to unpack septets; only other binary data
// goes as hexadecimal "&Data=". The SMPP option names and values are encoded too, or a
// value such as "1&From=other" would add parameters of its own.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/accounting/accounting.h"
#include "foundation/accounting/accounting_parts.h"
#include "foundation/log/activity_logs.h"
#include "foundation/charset/charset.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "foundation/text/udh.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr size_t kAccountingQueryOptionPartMax = 99;
constexpr unsigned kConverterOutputSize = 8192;
constexpr std::string_view kAccountingQueryOptionPrefix = "SMPPOption_";

class QueryText {
 public:
  explicit QueryText(std::string_view base) : text_(base) {
    text_ += base.find('?') != std::string_view::npos ? '&' : '?';
  }

  // Appends name (which carries its own "&" and "=") and the encoded value, when the value
  // is not empty.
  void Add(std::string_view name, std::string_view value) {
    if (value.empty()) return;
    text_ += name;
    AppendURLEncoded(text_, value);
  }
  void AddRaw(std::string_view text) { text_ += text; }
  void AddNumber(std::string_view name, const char* format, unsigned value) {
    char digits[16];
    std::snprintf(digits, sizeof(digits), format, value);
    text_ += name;
    text_ += digits;
  }

  std::string Finish() {
    if (text_.size() > kAccountingURLMax) {
      text_.resize(kAccountingURLMax);
      // An escape cut in half would send a wrong character: drop its start.
      const size_t percent = text_.rfind('%');
      if (percent != std::string::npos && percent + 3 > text_.size()) text_.resize(percent);
    }
    return std::move(text_);
  }

 private:
  std::string text_;
};

bool StartsWithPrefixNoCase(std::string_view text, size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (CharToLower(text[at + i]) != CharToLower(prefix[i])) return false;
  }
  return true;
}

// The message content and whether it goes as "&Text=" (true) or as hexadecimal "&Data=".
bool MessageContent(const AccountingMessage& message, std::string* content) {
  if (!message.binary) {
    content->assign(message.data);
    return true;
  }
  if (IsDCSDefaultAlphabet(message.dcs)) {
    const std::string udh(message.udh);
    const std::string packed(message.data);
    std::string text(kConverterOutputSize, '\0');
    const int written = GSM7ToUTF8String(udh.c_str(), packed.c_str(), text.data());
    text.resize(written > 0 ? std::min<size_t>(written, kConverterOutputSize - 1) : 0);
    *content = std::move(text);
    return true;
  }
  if (IsDCSUnicode(message.dcs)) {
    const std::string hex(message.data);
    std::string text(kConverterOutputSize, '\0');
    const unsigned written = HexUCS2ToUTF8(hex.c_str(), text.data(), kConverterOutputSize);
    text.resize(std::min<size_t>(written, kConverterOutputSize - 1));
    *content = std::move(text);
    return true;
  }
  content->assign(message.data);
  return false;
}

// "&Binary=1" through "&Data=" / "&Text=": the part both kinds share.
void AddMessageItems(QueryText& query, const AccountingMessage& message, bool* asText) {
  std::string content;
  *asText = MessageContent(message, &content);
  if (message.binary && !*asText) query.AddRaw("&Binary=1");
  if (message.pid != 0) query.AddNumber("&PID=", "%X", message.pid);
  if (message.dcs != 0) query.AddNumber("&DCS=", "%X", message.dcs);
  query.Add("&UDH=", message.udh);
  query.Add("&ServiceType=", AccountingText(message.serviceType));
  query.Add("&Validity=", AccountingText(message.validity));
  query.Add(*asText ? "&Text=" : "&Data=", content);
  if (message.receiptRequested) query.AddRaw("&ReceiptRequested=Yes");
}

void AddUDHItems(QueryText& query, std::string_view udhText) {
  if (udhText.empty()) return;
  const std::string udh(udhText);
  uint16_t reference = 0;
  uint8_t total = 0;
  uint8_t sequence = 0;
  uint16_t destinationPort = 0;
  uint16_t sourcePort = 0;
  const bool concatenated =
      ParseUDHConcat(udh.c_str(), &reference, &total, &sequence, &destinationPort, &sourcePort);
  if (destinationPort != 0 || sourcePort != 0) {
    query.AddNumber("&SourcePort=", "%04X", sourcePort);
    query.AddNumber("&DestPort=", "%04X", destinationPort);
  }
  if (concatenated) {
    query.AddNumber("&SegRef=", "%u", reference);
    query.AddNumber("&SegCount=", "%u", total);
    query.AddNumber("&SegNum=", "%u", sequence);
  }
}

// Every "SMPPOption_" entry of the list as "&name=value".
void AddSMPPOptions(QueryText& query, std::string_view options) {
  size_t at = 0;
  while (at < options.size()) {
    if (!StartsWithPrefixNoCase(options, at, kAccountingQueryOptionPrefix)) {
      ++at;
      continue;
    }
    const size_t nameEnd = options.find_first_of("=;", at);
    if (nameEnd == std::string_view::npos || options[nameEnd] != '=') {
      at += kAccountingQueryOptionPrefix.size();
      continue;
    }
    const std::string_view name = options.substr(at, std::min(nameEnd - at, kAccountingQueryOptionPartMax));
    size_t valueStart = nameEnd + 1;
    while (valueStart < options.size() && (options[valueStart] == ' ' || options[valueStart] == '\t')) {
      ++valueStart;
    }
    size_t valueEnd = options.find(';', valueStart);
    if (valueEnd == std::string_view::npos) valueEnd = options.size();
    std::string_view value = options.substr(valueStart, valueEnd - valueStart);
    while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ') value.remove_suffix(1);
    if (value.size() > kAccountingQueryOptionPartMax) value = value.substr(0, kAccountingQueryOptionPartMax);
    query.AddRaw("&");
    query.Add("", name);
    query.AddRaw("=");
    query.Add("", value);
    at = valueEnd;
  }
}

}  // namespace

std::string BuildPreAuthQuery(std::string_view baseURL, const AccountingMessage& message,
                              unsigned messageCount, std::string_view route) {
  QueryText query(baseURL);
  query.AddRaw("PreAuth=Yes&Type=");
  query.Add("", message.event);
  query.Add("&From=", message.account);
  query.Add("&To=", AccountingText(message.recipient));
  query.AddNumber("&MsgCount=", "%u", messageCount);
  query.Add("&SubmitIP=", message.submitIP);
  query.Add("&SMSCRoute=", route);
  query.Add("&Sender=", AccountingText(message.sender));
  bool asText = true;
  AddMessageItems(query, message, &asText);
  query.Add("&AcctInfo=", message.acctInfo);
  AddUDHItems(query, message.udh);
  AddSMPPOptions(query, AccountingText(message.smppOptions));
  return query.Finish();
}

std::string BuildEventQuery(std::string_view baseURL, const AccountingMessage& message,
                            const AccountingEventReport& report, std::string_view connectionName,
                            std::string_view routeName) {
  QueryText query(baseURL);
  query.AddRaw("Type=");
  query.Add("", message.event);
  // For a received message the account is the local user that receives it.
  query.Add(EqualsNoCase(message.event, "SMSIn") ? "&ReceiptUser=" : "&From=", message.account);
  query.Add("&To=", AccountingText(message.recipient));
  query.Add("&MessageID=", report.messageId);
  query.Add("&SubmitIP=", message.submitIP);
  query.Add("&Sender=", AccountingText(message.sender));
  bool asText = true;
  AddMessageItems(query, message, &asText);
  query.Add("&SMSCRouteName=", routeName);
  query.Add("&SMSCRoute=", report.routeGiven);
  query.Add("&SMSCMsgId=", report.smscMessageId);
  query.Add("&SMSCReceiptMsgId=", report.smscReceiptId);
  query.Add("&SMSCReceiptMsgIdOrig=", report.originalSmscReceiptId);
  query.Add("&SMSCName=", connectionName);
  query.Add("&Status=", report.statusText);
  query.Add("&AcctInfo=", message.acctInfo);
  query.Add("&RouteCharge=", report.routeCharge);
  query.Add("&UserData=", AccountingText(report.userData));
  AddUDHItems(query, message.udh);
  if (!report.extraQuery.empty()) {
    query.AddRaw("&");
    query.AddRaw(report.extraQuery);
  }
  AddSMPPOptions(query, AccountingText(message.smppOptions));
  return query.Finish();
}
