// The place-holders of the 2-way actions and the values the message gives them.
//
// Subtle: "@@RECEIPTVARS@@" is itself a little template: it is put in first, as is (its
// "&" replacing the one written before it), and its "@@RECEIPTMESSAGEID@@" is then filled in
// the same pass as every other place-holder, URL-encoded.
#include "gateway/messaging/inbound/two_way/two_way_placeholders.h"

#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/charset/charset.h"
#include "foundation/charset/charset_names.h"
#include "foundation/files/distribution_lists.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/inbound/segment_recombination.h"
#include "gateway/messaging/inbound/two_way/two_way_settings.h"
#include "platform/pondrel/connection_settings.h"
#include "platform/pondrel/message_flags.h"

namespace {

constexpr std::string_view kSmppOptionPrefix = "SMPPOption_";
constexpr std::string_view kAttachFileFolder = "/SMSAttachFile/";

std::string Hex2(unsigned value) {
  char text[4];
  snprintf(text, sizeof(text), "%02X", value & 0xFF);
  return text;
}

std::string Hex4(unsigned value) {
  char text[8];
  snprintf(text, sizeof(text), "%04X", value & 0xFFFF);
  return text;
}

// The text in the code page: converted through a buffer with room for the longer form.
std::string ToCodePage(const std::string& text, unsigned codePage) {
  std::vector<char> buffer(2 * text.size() + 16, '\0');
  text.copy(buffer.data(), text.size());
  if (!UTF8ToCodePage(buffer.data(), static_cast<unsigned>(buffer.size()), codePage)) return text;
  return buffer.data();
}

// "SMPPOption_<name>=<value>" items of the message's option list whose name is defined in
// [SMPPOptions]: name and value.
std::vector<std::pair<std::string, std::string>> DefinedSmppOptions(const SmsMessageRecord& record) {
  std::vector<std::pair<std::string, std::string>> items;
  const std::string_view options(record.SMPPOptions);
  size_t start = 0;
  while (start < options.size()) {
    size_t end = options.find(';', start);
    if (end == std::string_view::npos) end = options.size();
    std::string_view item = options.substr(start, end - start);
    start = end + 1;
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!StartsWithNoCase(item, kSmppOptionPrefix)) continue;
    item.remove_prefix(kSmppOptionPrefix.size());
    const size_t equals = item.find('=');
    if (equals == 0 || equals == std::string_view::npos) continue;
    const std::string name(item.substr(0, equals));
    if (ReadSectionKey(pondrel::kSmppOptionsSetting, GatewaySettingsSource(), name, 8).empty()) {
      continue;
    }
    items.emplace_back(name, std::string(item.substr(equals + 1)));
  }
  return items;
}

// "&ReceiptMessageId=@@RECEIPTMESSAGEID@@", the receipt's state and the receipt request.
std::string ReceiptVariables(const SmsMessageRecord& record) {
  std::string vars;
  if (record.ReceiptMessageId[0] != '\0') vars += "&ReceiptMessageId=@@RECEIPTMESSAGEID@@";
  if (record.Flags & kSmsFlagIsReceipt) {
    if (record.Flags & kSmsFlagReceiptIntransit) {
      vars += "&ReceiptIntransit=Yes";
    } else if (record.Flags & kSmsFlagReceiptFailed) {
      vars += "&ReceiptFailed=Yes";
    } else if (record.Flags & kSmsFlagReceiptDelivered) {
      vars += "&ReceiptDelivered=Yes";
    }
  }
  if (record.Flags & kSmsFlagReceiptRequested) vars += "&ReceiptRequested=Yes";
  return vars;
}

// Replaces every occurrence of token (ASCII case ignored) with value, as is.
void ReplaceAllNoCase(std::string* text, std::string_view token, const std::string& value) {
  size_t at = 0;
  for (;;) {
    const char* found = FindNoCase(text->c_str() + at, std::string(token).c_str());
    if (found == nullptr) return;
    const size_t position = static_cast<size_t>(found - text->c_str());
    text->replace(position, token.size(), value);
    at = position + value.size();
  }
}

// The value of a place-holder name (without its "@@"), or false when the name is none of
// ours for this kind.
bool PlaceholderValue(std::string_view name, const TwoWayFillValues& values, TwoWayActionKind kind,
                      std::string* value) {
  const TwoWayActionRequest& request = *values.request;
  const SmsMessageRecord& record = *request.record;
  struct Simple {
    std::string_view name;
    std::function<std::string()> value;
  };
  const Simple simple[] = {
      {"SENDER", [&] { return std::string(record.Sender); }},
      {"RECIP", [&] { return std::string(record.PhoneNumber); }},
      {"SMSPREFIX", [&] { return values.firstWord; }},
      {"FULLSMS", [&] { return values.text; }},
      {"TEXT", [&] { return values.text; }},
      {"SMS", [&] { return TwoWayTextAfterFirstWord(values.text); }},
      {"Binary", [&] { return std::string(record.Binary != 0 ? "1" : "0"); }},
      {"UDH", [&] { return std::string(record.UDH); }},
      {"PID", [&] { return Hex2(record.Pid); }},
      {"DCS", [&] { return Hex2(record.Dcs); }},
      {"MESSAGEID", [&] { return request.messageId; }},
      {"RECEIPTMESSAGEID", [&] { return std::string(record.ReceiptMessageId); }},
      {"SERVICETYPE", [&] { return std::string(record.ServiceType); }},
      {"RECEIVEDSMSC", [&] { return std::string(record.ReceivedSMSC); }},
      {"SMSCROUTE", [&] { return std::string(record.RouteName); }},
      {"SMSCROUTEID", [&] { return std::string(record.ModemName); }},
      {"MSGDATE", [&] { return request.messageDate; }},
      {"MSGTIME", [&] { return request.messageTime; }},
      {"SCTS", [&] { return std::string(record.SCTS); }},
      {"SENDERFULLNAME",
       [&] {
         std::string fullName;
         LookupDistributionListName(record.Sender, record.RouteToLocalUser, &fullName);
         return fullName;
       }},
  };
  for (const Simple& entry : simple) {
    if (EqualsNoCase(name, entry.name)) {
      *value = entry.value();
      return true;
    }
  }
  if (kind == TwoWayActionKind::kProgram && EqualsNoCase(name, "SMPPOPTIONS")) {
    value->clear();
    for (const auto& [option, optionValue] : DefinedSmppOptions(record)) {
      if (!value->empty()) *value += ' ';
      *value += "/" + std::string(kSmppOptionPrefix) + option + "=" + optionValue;
    }
    return true;
  }
  return false;
}

}  // namespace

std::string TwoWayTextAfterFirstWord(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && static_cast<unsigned char>(text[at]) > 32) ++at;
  while (at < text.size() && static_cast<unsigned char>(text[at]) <= 32) ++at;
  return text.substr(at);
}

TwoWayFillValues TwoWayValuesForKind(const TwoWayActionRequest& request, TwoWayActionKind kind) {
  TwoWayFillValues values;
  values.request = &request;
  values.text = request.record->Data;
  values.firstWord = TwoWayFirstWord(values.text);
  if (kind == TwoWayActionKind::kMailTo) return values;

  const std::string charset = ReadGatewaySetting(kReceiveSmsCharsetSetting).text;
  if (!charset.empty() && !EqualsNoCase(charset, "utf-8")) {
    const unsigned codePage = GetCodePageForCharset(charset.c_str());
    if (codePage != 0) {
      WriteDebugLogF("GetProgramToExecute", "Converting character set for received SMS message to %s",
                     charset.c_str());
      values.firstWord = ToCodePage(values.firstWord, codePage);
      values.text = ToCodePage(values.text, codePage);
    }
  }
  if (kind != TwoWayActionKind::kUrl) {
    // A value of a program line or a reply never carries a control byte past the first word.
    const size_t blank = values.text.find(' ');
    for (size_t i = blank == std::string::npos ? values.text.size() : blank; i < values.text.size();
         ++i) {
      if (static_cast<unsigned char>(values.text[i]) < 32) values.text[i] = ' ';
    }
  }
  return values;
}

std::string FillTwoWayPlaceholders(const std::string& text, const TwoWayFillValues& values,
                                   TwoWayActionKind kind) {
  std::string source = text;
  if (kind == TwoWayActionKind::kUrl) {
    const std::string vars = ReceiptVariables(*values.request->record);
    ReplaceAllNoCase(&source, "&@@RECEIPTVARS@@", vars);
    ReplaceAllNoCase(&source, "@@RECEIPTVARS@@", vars);
  }
  const bool encode = kind == TwoWayActionKind::kUrl || kind == TwoWayActionKind::kMailTo;
  std::string out;
  out.reserve(source.size());
  size_t at = 0;
  while (at < source.size()) {
    const size_t open = source.find("@@", at);
    if (open == std::string::npos) break;
    const size_t close = source.find("@@", open + 2);
    if (close == std::string::npos) break;
    std::string value;
    if (!PlaceholderValue(std::string_view(source).substr(open + 2, close - open - 2), values, kind,
                          &value)) {
      out.append(source, at, open + 1 - at);  // not ours: look again one "@" further
      at = open + 1;
      continue;
    }
    out.append(source, at, open - at);
    if (encode) {
      AppendURLEncoded(out, value);
    } else {
      out += value;
    }
    at = close + 2;
  }
  out.append(source, at, std::string::npos);
  return out;
}

std::string TwoWayUrlVariables(const SmsMessageRecord& record) {
  std::string vars;
  auto add = [&vars](std::string_view name, std::string_view value) {
    vars += '&';
    AppendURLEncoded(vars, name);
    vars += '=';
    AppendURLEncoded(vars, value);
  };
  InboundUdhInfo udh;
  ReadInboundUDH(record.UDH, &udh);
  if (udh.hasPorts) {
    add("SourcePort", Hex4(udh.sourcePort));
    add("DestPort", Hex4(udh.destinationPort));
  }
  if (udh.concatenated && udh.count != 0 && udh.number != 0) {
    add("SegRef", std::to_string(udh.reference));
    add("SegCount", std::to_string(udh.count));
    add("SegNum", std::to_string(udh.number));
  }
  unsigned n = 0;
  for (const auto& attachment : record.AttachFile) {
    if (attachment[0] == '\0') continue;
    std::string path = std::string(kAttachFileFolder) + attachment;
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    add("AttachFile" + std::to_string(++n), path);
  }
  for (const auto& [name, value] : DefinedSmppOptions(record)) {
    add(std::string(kSmppOptionPrefix) + name, value);
  }
  return vars;
}
