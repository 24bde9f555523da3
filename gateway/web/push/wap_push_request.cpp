// SI, SL, advanced push and bookmark branches of the URL interface.
//
// Subtle: the SI and SL documents are written token by token here, not compiled from XML,
// so the URL and the text go in as inline strings exactly as the request gave them (no XML
// escaping applies); only the size of the finished PDU is checked.
#include "gateway/web/push/wap_push_request.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/charset/charset.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/server/request_params.h"
#include "gateway/wap/push_pdu.h"
#include "gateway/wap/wap_settings.h"
#include "gateway/wap/wbxml_compilers.h"
#include "gateway/wap/wbxml_text.h"
#include "gateway/wap/wsp_push_headers.h"
#include "gateway/web/push/push_delivery.h"

namespace {

constexpr char kWapPushRequestTag[] = "ThreadProcessConnection";
constexpr size_t kUrlLength = 1023;
// The SI and SL PDU text is held in at most this many characters.
constexpr size_t kServicePduHexLimit = 4096;
// Name and URL octets a bookmark may carry (its PDU text then fits the same limit).
constexpr size_t kBookmarkValueLimit = 1977;
// Largest advanced push PDU and its body.
constexpr uint32_t kAdvancedPduLimit = 32768;
constexpr size_t kAdvancedContentLength = 32767;

void AppendHexOctet(std::string* hex, unsigned value) {
  char pair[3];
  std::snprintf(pair, sizeof(pair), "%02X", value & 0xFF);
  hex->append(pair, 2);
}

void AppendHexText(std::string* hex, std::string_view text) {
  for (const char c : text) AppendHexOctet(hex, static_cast<unsigned char>(c));
}

// An inline string: 0x03, the octets, 0x00.
void AppendInlineString(std::string* hex, std::string_view text) {
  hex->append("03");
  AppendHexText(hex, text);
  hex->append("00");
}

bool WapPushRequestStartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (a != prefix[i]) return false;
  }
  return true;
}

bool WapPushRequestEqualsNoCase(std::string_view text, std::string_view word) {
  return text.size() == word.size() && WapPushRequestStartsWithNoCase(text, word);
}

struct HrefToken {
  std::string_view prefix;
  unsigned token;
};

// The href start token chosen by the URL's beginning, then the rest as an inline string.
void AppendHref(std::string* hex, std::string_view url, const HrefToken (&tokens)[4], unsigned other) {
  for (const HrefToken& token : tokens) {
    if (WapPushRequestStartsWithNoCase(url, token.prefix)) {
      AppendHexOctet(hex, token.token);
      AppendInlineString(hex, url.substr(token.prefix.size()));
      return;
    }
  }
  AppendHexOctet(hex, other);
  AppendInlineString(hex, url);
}

// The document head: version, public id, charset, empty string table.
void AppendDocumentHead(std::string* hex, unsigned publicId, bool utf8) {
  AppendHexOctet(hex, WapPushWbxmlVersionOctet());
  AppendHexOctet(hex, publicId);
  AppendHexOctet(hex, utf8 ? 0x6A : 0x04);
  hex->append("00");
}

// An opaque date attribute: token, 0xC3, the count and the packed octets; nothing when the
// text has no digits.
void AppendDate(std::string* hex, unsigned token, const std::string& text) {
  std::vector<char> packed(text.begin(), text.end());
  packed.push_back(0);
  const unsigned count = PackBCDDateTime(packed.data());
  if (count == 0) return;
  AppendHexOctet(hex, token);
  hex->append("C3");
  AppendHexOctet(hex, count);
  AppendHexText(hex, std::string_view(packed.data(), count));
}

std::string Parameter(UrlSubmission& submission, const char* name, size_t maxLength) {
  std::string value;
  GetRequestParameter(submission.request, name, &value, maxLength);
  return value;
}

bool UseUtf8() { return ReadGatewaySetting(kWapPushUseUtf8Setting).Yes(); }

}  // namespace

std::string CompletePushUrl(std::string url) {
  if (url.find("://") == std::string::npos) url.insert(0, "http://");
  if (url.size() > kUrlLength) url.resize(kUrlLength);
  return url;
}

std::string BuildSLPushPdu(uint8_t messageRef, const ServicePushValues& values) {
  static constexpr HrefToken kHref[4] = {
      {"http://www.", 0x0A}, {"http://", 0x09}, {"https://www.", 0x0C}, {"https://", 0x0B}};
  std::string hex;
  AppendHexOctet(&hex, messageRef);
  hex.append("06");
  BuildWAPPushHeaders(hex, "B0", values.initiatorUri.c_str(), values.pushFlag.c_str());
  AppendDocumentHead(&hex, 0x06, UseUtf8());
  hex.append("85");
  AppendHref(&hex, values.url, kHref, 0x08);
  if (WapPushRequestEqualsNoCase(values.action, "execute-low")) hex.append("05");
  if (WapPushRequestEqualsNoCase(values.action, "execute-high")) hex.append("06");
  if (WapPushRequestEqualsNoCase(values.action, "cache")) hex.append("07");
  hex.append("01");
  return hex;
}

std::string BuildSIPushPdu(uint8_t messageRef, const ServicePushValues& values) {
  static constexpr HrefToken kHref[4] = {
      {"http://www.", 0x0D}, {"http://", 0x0C}, {"https://www.", 0x0F}, {"https://", 0x0E}};
  static constexpr std::string_view kActions[] = {"signal-none", "signal-low", "signal-medium", "signal-high",
                                                  "delete"};
  const bool utf8 = UseUtf8();
  std::string text = values.text;
  const bool nonAscii = HasNonASCII(text.c_str());
  if (!utf8 && nonAscii) {
    std::vector<char> converted(text.begin(), text.end());
    converted.push_back(0);
    UTF8ToWindows1252(converted.data(), static_cast<unsigned>(converted.size()));
    text = converted.data();
  }
  std::string hex;
  AppendHexOctet(&hex, messageRef);
  hex.append("06");
  BuildWAPPushHeaders(hex, utf8 && nonAscii ? "03AE81EA" : "AE", values.initiatorUri.c_str(),
                      values.pushFlag.c_str());
  AppendDocumentHead(&hex, 0x05, utf8);
  hex.append("45C6");
  AppendHref(&hex, values.url, kHref, 0x0B);
  if (!values.siId.empty()) {
    hex.append("11");
    AppendInlineString(&hex, values.siId);
  }
  for (unsigned i = 0; i < std::size(kActions); ++i) {
    if (WapPushRequestEqualsNoCase(values.action, kActions[i])) AppendHexOctet(&hex, 0x05 + i);
  }
  AppendDate(&hex, 0x10, values.expires);
  AppendDate(&hex, 0x0A, values.created);
  hex.append("01");
  AppendInlineString(&hex, text);
  hex.append("0101");
  return hex;
}

std::string BuildBookmarkPdu(uint8_t messageRef, const std::string& name, const std::string& url) {
  std::string hex;
  AppendHexOctet(&hex, messageRef);
  hex.append("062D1F");
  hex.append("2B6170706C69636174696F6E2F782D7761702D70726F762E62726F777365722D626F6F6B6D61726B730081EA");
  hex.append("01016A0045C67F01");
  hex.append("87151103");
  AppendHexText(&hex, name);
  hex.append("0001");
  hex.append("87171103");
  AppendHexText(&hex, url);
  hex.append("0001");
  hex.append("0101");
  return hex;
}

void ProcessWapPushRequest(const WebConnection& connection, UrlSubmission& submission) {
  const uint8_t messageRef = GetNextMessageRef();
  ServicePushValues values;
  values.url = CompletePushUrl(Parameter(submission, "WAPURL", kUrlLength));
  const bool sl = !Parameter(submission, "WAPSL", kUrlLength).empty();
  values.action = Parameter(submission, sl ? "WAPSLACTION" : "WAPSIACTION", kUrlLength);
  values.siId = Parameter(submission, "WAPSIID", kUrlLength);
  values.expires = Parameter(submission, "WAPSIEXPIRES", kUrlLength);
  values.created = Parameter(submission, "WAPSICREATED", kUrlLength);
  values.initiatorUri = Parameter(submission, "WAPPushInitiatorURI", 249);
  values.pushFlag = Parameter(submission, "WAPPushFlag", 49);
  values.text = submission.text;

  const std::string pdu = sl ? BuildSLPushPdu(messageRef, values) : BuildSIPushPdu(messageRef, values);
  if (pdu.size() > kServicePduHexLimit) {
    WriteDebugLogF(kWapPushRequestTag, "%s (%zu hex digits)", kPushDataTooLarge, pdu.size());
    PushRequestFailed(connection, submission, kPushDataTooLarge);
    return;
  }
  PushDelivery push;
  push.pduHex = pdu;
  push.ports = kWapPushPorts;
  push.logType = "WAPPush";
  push.udpLimit = kPushUdpLimitSmall;
  push.proxyRoute = PushProxyRoute::kEvenWhenLocal;
  push.proxyContentType = sl ? "application/vnd.wap.slc" : "application/vnd.wap.sic";
  push.messageRef = messageRef;
  DeliverPushPdu(connection, submission, push);
}

void ProcessAdvancedWapPushRequest(const WebConnection& connection, UrlSubmission& submission) {
  const uint8_t messageRef = GetNextMessageRef();
  const std::string contentType = Parameter(submission, "WAPPUSHADV_CONTENT_TYPE", 499);
  const std::string content = Parameter(submission, "WAPPUSHADV_CONTENT", kAdvancedContentLength);
  const std::string encodingWord = Parameter(submission, "WAPPUSHADV_CONTENT_ENCODING", 1023);
  const std::string applicationId = Parameter(submission, "WAPPUSHADV_XWAPAPPID", 499);
  const std::string headers = Parameter(submission, "WAPPUSHADV_HEADERS", 2047);
  const std::string pin = Parameter(submission, "OTAPIN", 149);
  const std::string pinType = Parameter(submission, "OTAPINTYPE", 19);
  int encoding = 0;
  if (WapPushRequestEqualsNoCase(encodingWord, "hex")) encoding = kPushContentHex;
  if (WapPushRequestEqualsNoCase(encodingWord, "xml")) encoding = kPushContentXml;

  std::string errorText;
  std::vector<unsigned char> octets;
  uint32_t length = kAdvancedPduLimit;
  if (CreateWAPPushBinary(contentType.c_str(), content.c_str(), encoding, applicationId.c_str(), headers.c_str(),
                          pin.c_str(), pinType.c_str(), errorText, octets, length) == 0) {
    WriteDebugLogF(kWapPushRequestTag, "CreateWAPPushBinary failed: %s", EscapeLineValue(errorText).c_str());
    UrlErrorPage(connection, submission, "400 Bad Request", "Request Failed", errorText, errorText);
    return;
  }
  if (length > octets.size()) length = static_cast<uint32_t>(octets.size());
  std::string pdu;
  pdu.reserve(2 * static_cast<size_t>(length));
  for (uint32_t i = 0; i < length; ++i) AppendHexOctet(&pdu, octets[i]);

  PushDelivery push;
  push.pduHex = pdu;
  push.ports = kWapPushPorts;
  push.logType = "WAPPush";
  push.udpLimit = kPushUdpLimitLarge;
  push.proxyRoute = PushProxyRoute::kWhenNotLocal;
  push.proxyContentType = contentType;
  push.messageRef = messageRef;
  DeliverPushPdu(connection, submission, push);
}

void ProcessWapBookmarkRequest(const WebConnection& connection, UrlSubmission& submission) {
  const uint8_t messageRef = GetNextMessageRef();
  const std::string url = CompletePushUrl(Parameter(submission, "WAPBookmark", kUrlLength));
  const std::string& name = submission.text;
  if (name.size() + url.size() > kBookmarkValueLimit) {
    WriteDebugLogF(kWapPushRequestTag, "%s (bookmark of %zu octets)", kPushDataTooLarge, name.size() + url.size());
    PushRequestFailed(connection, submission, kPushDataTooLarge);
    return;
  }
  const std::string pdu = BuildBookmarkPdu(messageRef, name, url);
  PushDelivery push;
  push.pduHex = pdu;
  push.ports = kOtaBrowserPorts;
  push.logType = "WAPBookmark";
  push.udpLimit = kPushUdpLimitSmall;
  push.proxyRoute = PushProxyRoute::kNever;
  push.messageRef = messageRef;
  DeliverPushPdu(connection, submission, push);
}
