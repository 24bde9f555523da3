// The HTTP links' settings: the rows of their own keys, the load with the template's [Send]
// fallback, the re-check, and the answer-text checks.
#include "gateway/smsc/http/http_settings.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/http_smsc_templates.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/settings/routes/route_name_settings.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/inbound/inbound_settings.h"
#include "gateway/smsc/frame/link_settings.h"
#include "gateway/smsc/frame/smsc_settings.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"

namespace {

constexpr const char* kHttpSettingsTag = "CheckReloadHttpSet";
constexpr SettingSection kOwn = kConnectionSection;
constexpr size_t kLongestFirstSender = 149;
constexpr unsigned kParseTextSize = 500;
constexpr unsigned kMostNumberedParseKeys = 199;

constexpr SettingDecl kTemplateText =
    TextSetting(kOwn, "TemplateText", 500, "/?PhoneNumber=@@PhoneNumber@@&Sender=@@Sender@@&Text=@@Text@@",
                "HTTP SMS centre: URL of a text message (a GET without the type's SENDTEXT.TXT).")
        .EmptyIsDefault();
constexpr SettingDecl kTemplateBinary =
    TextSetting(kOwn, "TemplateBinary", 500,
                "/?PhoneNumber=@@PhoneNumber@@&Sender=@@Sender@@&Binary=1&Data=@@Data@@&UDH=@@UDH@@&pid=@@pid@@&"
                "dcs=@@dcs@@",
                "HTTP SMS centre: URL of a binary message.")
        .EmptyIsDefault();
constexpr SettingDecl kCdmaTemplateWap =
    TextSetting(kOwn, "CDMATemplateWap", 500, "",
                "HTTP SMS centre: URL of port-addressed binary messages, sent in CDMA parts.");
constexpr SettingDecl kHttpProxy =
    TextSetting(kOwn, "HTTPProxy", 500, "", "HTTP SMS centre: proxy as host with optional :port (80).");
constexpr SettingDecl kHttpUseAuth =
    YesNoSetting(kOwn, "HTTPUseAuth", "No", "HTTP SMS centre: requests carry Basic authorization of UserName.");
constexpr SettingDecl kRemovePlus =
    YesNoSetting(kOwn, "RemovePlus", "No", "HTTP SMS centre: a leading + is dropped from recipient and sender.");
constexpr SettingDecl kSendLongMessage =
    YesNoSetting(kOwn, "SendLongMessage", "No",
                 "HTTP SMS centre: the segments of a long message go in one request (companion devices: Yes).");
constexpr SettingDecl kCdmaSizeLimit =
    NumberSetting(kOwn, "CDMASizeLimit", "112", "HTTP SMS centre: octets per CDMA part; 0 means 112.")
        .EmptyIsDefault();
constexpr SettingDecl kDisableDeliveryReceipt =
    YesNoSetting(kOwn, "DisableDeliveryReceipt", "No", "Older name of BlockDeliveryReceiptRequest.").FallbackOnly();
constexpr SettingDecl kTrackHttpReceipts =
    YesNoSetting(kOwn, "TrackHTTPReceipts", "No", "HTTP SMS centre: message ids are kept for delivery receipts.");
constexpr SettingDecl kUseKeepAlive =
    YesNoSetting(kOwn, "UseKeepAlive", "No", "HTTP SMS centre: the connection stays open between messages.");
constexpr SettingDecl kLongTextAsText =
    YesNoSetting(kOwn, "LongTextAsText", "No",
                 "HTTP SMS centre: segmented 7-bit messages go as text (companion devices: Yes).");
constexpr SettingDecl kUnicodeAsText =
    YesNoSetting(kOwn, "UnicodeAsText", "No", "HTTP SMS centre: UCS-2 messages go as UTF-8 text (companion devices: Yes).");
constexpr SettingDecl kMessageIdResponsePrefix =
    TextSetting(kOwn, "MessageIDResponsePrefix", 100, "",
                "HTTP SMS centre: text before the message id in an answer (the template's default: MessageID=).");
constexpr SettingDecl kMessageIdResponseXml =
    TextSetting(kOwn, "MessageIDResponseXML", 100, "", "HTTP SMS centre: XML element of the message id in an answer.");
constexpr SettingDecl kPollInterval =
    NumberSetting(kOwn, "PollInterval", "0", "HTTP SMS centre: seconds between receive polls; 0 none.");
constexpr SettingDecl kRootUrl =
    TextSetting(kOwn, "RootURL", 250, "", "HTTP SMS centre: path put in front of every request target.");
constexpr SettingDecl kCharset =
    TextSetting(kOwn, "Charset", 50, "", "HTTP SMS centre: character set of message texts; empty: UTF-8.");
constexpr SettingDecl kPduModePrefix =
    TextSetting(kOwn, "PDUModePrefix", 50, "",
                "Companion device: text before a PDU; set, messages that need it go as PDUs in the Text field.");
constexpr SettingDecl kRawXmlValues =
    YesNoSetting(kOwn, "RawXmlValues", "No",
                 "HTTP SMS centre: place-holders go into an XML request body as they are, not XML-escaped.");
constexpr SettingDecl kParseFailure =
    TextSetting(kOwn, "ParseFailure", kParseTextSize, "",
                "HTTP SMS centre: an answer whose body holds this text refuses the message; more in "
                "ParseFailure1, ParseFailure2 ...")
        .EachCall();
constexpr SettingDecl kParseFailureNumbered =
    TextSetting(kOwn, "ParseFailure%u", kParseTextSize, "", "Further refusal texts, up to the first empty one.")
        .Numbered(1, kMostNumberedParseKeys)
        .EachCall();
constexpr SettingDecl kParseSuccess =
    TextSetting(kOwn, "ParseSuccess", kParseTextSize, "",
                "HTTP SMS centre: when set, an answer is accepted only when its body holds this text (or one of "
                "ParseSuccess1, ParseSuccess2 ...).")
        .EachCall();
constexpr SettingDecl kParseSuccessNumbered =
    TextSetting(kOwn, "ParseSuccess%u", kParseTextSize, "", "Further acceptance texts, up to the first empty one.")
        .Numbered(1, kMostNumberedParseKeys)
        .EachCall();

constexpr const SettingDecl* kDecls[] = {
    &kTemplateText,    &kTemplateBinary,  &kCdmaTemplateWap,         &kHttpProxy,
    &kHttpUseAuth,     &kRemovePlus,      &kSendLongMessage,         &kCdmaSizeLimit,
    &kTrackHttpReceipts, &kUseKeepAlive,  &kLongTextAsText,          &kUnicodeAsText,
    &kMessageIdResponsePrefix, &kMessageIdResponseXml, &kPollInterval, &kRootUrl,
    &kCharset,         &kPduModePrefix,   &kRawXmlValues,            &kParseFailure,
    &kParseFailureNumbered, &kParseSuccess, &kParseSuccessNumbered,  &kLinkUseSslSetting,
    &kLinkReceiveSmsSetting, &kServerTypeSetting, &kDeviceNameSetting, &kDeviceIdSetting,
};

// The connection's section, with the raw text of a key (absent and empty alike give "").
struct ConnectionReader {
  SettingsSource source;
  std::string section;
  std::string templateFile;
  bool companion = false;

  std::string Raw(const SettingDecl& decl, unsigned index = 0) const {
    const ProfileGetter get = source.files[static_cast<int>(SettingsFile::kTollan)];
    if (get == nullptr) return "";
    const unsigned size = decl.size != 0 ? decl.size : kSettingTextSize;
    std::string buffer(size, '\0');
    const std::string key = SettingKey(decl, index);
    const unsigned length = get(section.c_str(), key.c_str(), "", buffer.data(), size);
    buffer.resize(length < size ? length : size - 1);
    return buffer;
  }
  std::string FromTemplate(const char* key, unsigned size) const {
    if (templateFile.empty()) return "";
    std::string value = IniGetStringUncached(templateFile, "Send", key, "");
    if (size != 0 && value.size() > size - 1) value.resize(size - 1);
    return value;
  }
  // A template-backed key: the connection's text, else [Send]'s, else the default.
  SettingValue Backed(const SettingDecl& decl, const char* defaultText = nullptr,
                      const char* templateKey = nullptr) const {
    std::string text = Raw(decl);
    if (text.empty()) text = FromTemplate(templateKey != nullptr ? templateKey : decl.key, decl.size);
    if (text.empty()) {
      if (defaultText == nullptr) return DefaultSettingValue(decl);
      text = defaultText;
    }
    return ParseSettingText(decl, text);
  }
  SettingValue Own(const SettingDecl& decl, unsigned index = 0) const {
    SettingsSource own = source;
    own.connectionSection = section;
    return ReadSetting(decl, own, index);
  }
  bool Sets(const SettingDecl& decl) const { return !Raw(decl).empty(); }
};

ConnectionReader ReaderFor(const char* connectionName, const std::string& templateFile, bool companion) {
  ConnectionReader reader;
  reader.section = EncodeConnectionName(std::string_view(connectionName));
  reader.source = GatewaySettingsSource(reader.section);
  reader.templateFile = templateFile;
  reader.companion = companion;
  return reader;
}

const char* CompanionYes(const ConnectionReader& r) { return r.companion ? "Yes" : nullptr; }

// "updated when set" and "re-read" values, the ones a re-check takes over.
void ReadChangeable(const ConnectionReader& r, bool fromTemplate, HttpSettings* s) {
  // fromTemplate: the load (every template-backed key); else the re-check (only set keys).
  auto backedBool = [&](const SettingDecl& decl, bool* member, const char* def = nullptr) {
    if (fromTemplate) *member = r.Backed(decl, def).Yes();
    else if (r.Sets(decl)) *member = r.Own(decl).Yes();
  };
  auto backedText = [&](const SettingDecl& decl, std::string* member, const char* def = nullptr) {
    if (fromTemplate) *member = r.Backed(decl, def).text;
    else if (r.Sets(decl)) *member = r.Own(decl).text;
  };
  s->templateText = r.Own(kTemplateText).text;
  s->templateBinary = r.Own(kTemplateBinary).text;
  s->cdmaTemplateWap = r.Own(kCdmaTemplateWap).text;
  s->routeName = r.Own(kRouteNameSetting).text;
  s->cdmaSizeLimit = static_cast<unsigned>(r.Own(kCdmaSizeLimit).number);
  if (s->cdmaSizeLimit == 0) s->cdmaSizeLimit = 112;
  s->pduModePrefix = r.Own(kPduModePrefix).text;
  s->creditLimitMonth = static_cast<unsigned>(r.Own(kLinkCreditLimitMonthSetting).number);
  s->creditLimitDay = static_cast<unsigned>(r.Own(kLinkCreditLimitDaySetting).number);
  s->creditLimitResetDay = static_cast<unsigned>(r.Own(kLinkCreditLimitResetDaySetting).number);
  if (s->creditLimitResetDay == 0) s->creditLimitResetDay = 1;
  LocalTime now;
  GetLocalTime(&now);
  const unsigned day = now.dayOfWeek + 1u;  // 1 = Sunday
  s->quietHourStart = static_cast<unsigned>(r.Own(LinkQuietHourDayStartSetting(), day).number);
  s->quietHourEnd = static_cast<unsigned>(r.Own(LinkQuietHourDayEndSetting(), day).number);
  s->charset = r.Own(kCharset).text;

  backedBool(kRemovePlus, &s->removePlus);
  backedBool(kSendLongMessage, &s->sendLongMessage, CompanionYes(r));
  backedText(kSenderAddressSetting, &s->senderAddress);
  backedBool(kLinkUseSslSetting, &s->useSSL);
  backedBool(kLinkDeliveryReportEnrouteSetting, &s->deliveryReportEnroute);
  backedBool(kTrackHttpReceipts, &s->trackHTTPReceipts);
  backedBool(kLongTextAsText, &s->longTextAsText, CompanionYes(r));
  backedBool(kUnicodeAsText, &s->unicodeAsText, CompanionYes(r));
  backedText(kMessageIdResponseXml, &s->messageIDResponseXML);
  backedText(kLinkOutRecipPrefixConvertSetting, &s->outRecipPrefixConvert);
  backedText(kLinkOutSenderPrefixConvertSetting, &s->outSenderPrefixConvert);
  backedText(kRootUrl, &s->rootURL);
  backedBool(kRawXmlValues, &s->rawXmlValues);
  if (fromTemplate) {
    s->pollInterval = static_cast<unsigned>(r.Backed(kPollInterval).number);
    // The template's default prefix only counts when there is a template.
    s->messageIDResponsePrefix =
        r.Backed(kMessageIdResponsePrefix, r.templateFile.empty() ? nullptr : "MessageID=").text;
  } else {
    if (r.Sets(kPollInterval)) s->pollInterval = static_cast<unsigned>(r.Own(kPollInterval).number);
    if (r.Sets(kMessageIdResponsePrefix)) s->messageIDResponsePrefix = r.Own(kMessageIdResponsePrefix).text;
  }
  // A message's own sender may be used unless the connection or its template says No.
  s->senderAddressOverride = r.Backed(kLinkSenderAddressOverrideSetting, "Yes").Yes();
  // Receipt requests: the connection's key (or its older name), else the template's older name.
  if (fromTemplate || r.Sets(LinkBlockDeliveryReceiptRequestSetting()) || r.Sets(kDisableDeliveryReceipt)) {
    const bool own = r.Sets(LinkBlockDeliveryReceiptRequestSetting()) || r.Sets(kDisableDeliveryReceipt);
    s->blockDeliveryReceiptRequest =
        own ? r.Own(LinkBlockDeliveryReceiptRequestSetting()).Yes()
            : r.Backed(LinkBlockDeliveryReceiptRequestSetting(), nullptr, "DisableDeliveryReceipt").Yes();
  }
  if (fromTemplate || r.Sets(kLinkBlockDeliveryReceiptSetting))
    s->blockDeliveryReceipt = r.Own(kLinkBlockDeliveryReceiptSetting).Yes();
  // TLS checks: the connection's value, else [Send]'s, else [TOLLAN]'s.
  if (fromTemplate || r.Sets(kConnectionSslVerifyServerSetting)) {
    std::string verify = r.Raw(kConnectionSslVerifyServerSetting);
    if (verify.empty() && fromTemplate) verify = r.FromTemplate("SSLVerifyServer", 50);
    s->sslVerifyServer = verify.empty() ? TlsVerifyServerDefault() : IsTrueSetting(verify);
  }

  if (!s->rootURL.empty() && s->rootURL.front() != '/') s->rootURL.insert(0, "/");
  s->senderAddressFirst = s->senderAddress.substr(0, s->senderAddress.find(','));
  if (s->senderAddressFirst.size() > kLongestFirstSender) s->senderAddressFirst.resize(kLongestFirstSender);
}

bool EffectiveReceiveMms(const ConnectionReader& r, bool receiveSms) {
  return receiveSms && r.Own(kConnectionReceiveMmsSetting).Yes();
}

// The answer's body: the text after its header block ("" without a complete one).
std::string_view AnswerBody(const char* answer) {
  if (answer == nullptr) return {};
  const unsigned header = GetHttpHeaderLength(answer);
  if (header == 0) return {};
  return std::string_view(answer + header);
}

// The texts of the key and its numbered forms, up to the first missing or empty one.
std::vector<std::string> ParseTexts(const char* connectionName, const SettingDecl& first,
                                    const SettingDecl& numbered) {
  std::vector<std::string> texts;
  const ConnectionReader r = ReaderFor(connectionName != nullptr ? connectionName : "", "", false);
  std::string text = r.Raw(first);
  for (unsigned n = 1; !text.empty(); ++n) {
    texts.push_back(text);
    if (n > kMostNumberedParseKeys) break;
    text = r.Raw(numbered, n);
  }
  return texts;
}

bool BodyHolds(std::string_view body, const std::string& text) {
  const std::string copy(body);
  return FindNoCase(copy.c_str(), text.c_str()) != nullptr;
}

bool IsCompanionName(const char* name) { return StartsWithNoCase(name, "SarvoSMSModem - "); }

}  // namespace

std::span<const SettingDecl* const> HttpSmscSettingDecls() { return kDecls; }

unsigned ModemAppCheckIntervalSeconds() {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  return options != nullptr ? options->modemAppCheckInterval : 600u;
}

void LoadHttpSet(int /*connectionNumber*/, const char* connectionName, HttpSettings* settings) {
  if (settings == nullptr) return;
  const char* name = connectionName != nullptr ? connectionName : "";
  *settings = HttpSettings{};
  HttpSettings& s = *settings;
  s.companion = IsCompanionName(name);
  ConnectionReader r = ReaderFor(name, "", s.companion);
  s.serverType = r.Own(kServerTypeSetting).text;
  if (s.serverType.size() > 49) s.serverType.resize(49);
  s.templateFile = FindHttpSmscFile(s.serverType, "TEMPLATE.INI");
  r.templateFile = s.templateFile;

  s.userName = r.Backed(kConnectionUserNameSetting).text;
  s.password = r.Backed(kLinkPasswordSetting).text;
  s.bindIP = r.Own(kLinkBindIpSetting).text;
  s.httpProxy = r.Backed(kHttpProxy).text;
  s.httpUseAuth = r.Backed(kHttpUseAuth).Yes();
  s.useKeepAlive = r.Backed(kUseKeepAlive).Yes();
  s.receiveSMS = r.Own(kLinkReceiveSmsSetting).Yes();
  s.receiveMMS = EffectiveReceiveMms(r, s.receiveSMS);
  ReadChangeable(r, true, &s);
}

bool CheckReloadHttpSet(int connectionNumber, const char* connectionName, HttpSettings* settings) {
  const char* name = connectionName != nullptr ? connectionName : "";
  if (LinkEntryReplaced(connectionNumber, name, kHttpSettingsTag)) return true;
  if (settings == nullptr) return false;
  HttpSettings& s = *settings;
  const ConnectionReader r = ReaderFor(name, s.templateFile, s.companion);
  bool reconnect = false;
  // Reconnect when it differs.
  std::string serverType = r.Own(kServerTypeSetting).text;
  if (serverType.size() > 49) serverType.resize(49);
  reconnect |= !EqualsNoCase(serverType, s.serverType);
  reconnect |= !EqualsNoCase(r.Own(kLinkBindIpSetting).text, s.bindIP);
  // Reconnect when set and different (credentials compared exactly).
  auto setAndDifferent = [&](const SettingDecl& decl, const std::string& now) {
    return r.Sets(decl) && r.Own(decl).text != now;
  };
  auto setAndDifferentBool = [&](const SettingDecl& decl, bool now) {
    return r.Sets(decl) && r.Own(decl).Yes() != now;
  };
  reconnect |= setAndDifferent(kConnectionUserNameSetting, s.userName);
  reconnect |= setAndDifferent(kLinkPasswordSetting, s.password);
  reconnect |= setAndDifferent(kHttpProxy, s.httpProxy);
  reconnect |= setAndDifferentBool(kHttpUseAuth, s.httpUseAuth);
  reconnect |= setAndDifferentBool(kUseKeepAlive, s.useKeepAlive);
  // The receive switches: stored and reconnected when they change.
  const bool receiveSms = r.Own(kLinkReceiveSmsSetting).Yes();
  if (receiveSms != s.receiveSMS) {
    s.receiveSMS = receiveSms;
    reconnect = true;
  }
  const bool receiveMms = EffectiveReceiveMms(r, s.receiveSMS);
  if (receiveMms != s.receiveMMS) {
    s.receiveMMS = receiveMms;
    reconnect = true;
  }
  ReadChangeable(r, false, &s);
  if (!reconnect) return false;
  WriteDebugLog(kHttpSettingsTag, "Connection settings have changed, requiring a reconnection");
  return true;
}

bool CheckParseFailure(const char* connectionName, const char* answer) {
  const std::string_view body = AnswerBody(answer);
  for (const std::string& text : ParseTexts(connectionName, kParseFailure, kParseFailureNumbered)) {
    if (BodyHolds(body, text)) return true;
  }
  return false;
}

bool CheckParseSuccess(const char* connectionName, const char* answer) {
  const std::vector<std::string> texts = ParseTexts(connectionName, kParseSuccess, kParseSuccessNumbered);
  if (texts.empty()) return true;
  const std::string_view body = AnswerBody(answer);
  for (const std::string& text : texts) {
    if (BodyHolds(body, text)) return true;
  }
  return false;
}
